/**
 * @file hash_table.h
 * @brief Chained hash table with byte-string keys (libkelda).
 */
#ifndef KELDA_HASH_TABLE_H
#define KELDA_HASH_TABLE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup kelda libkelda
 * @brief Chained hash tables with byte-string keys: plain (hash_table.h) and tagged (hash_table_dt.h).
 *
 * The bucket count is fixed at creation; a table never grows or rehashes, so
 * an operation costs one chain walk.  The table keeps its own copy of every
 * key; values are opaque pointer-sized words that the table never owns,
 * interprets or frees (except through the release function given to a free).
 * Within a bucket the most recently added key comes first.  Results are 1 or 0.
 * A table has no lock: callers serialise all use of one table, walks included.
 * Allocation failure aborts the process.
 * @{
 */

#ifndef KELDA_API
/** @brief Marks a function exported by libkelda. */
#define KELDA_API __attribute__((visibility("default")))
#endif

/** @name Walk callback results
 *  Any other value continues like HASH_TABLE_CB_CONTINUE.
 * @{ */
/** @brief Keep the entry, go on. */
#define HASH_TABLE_CB_CONTINUE 0
/** @brief Remove the entry (its value is untouched), go on. */
#define HASH_TABLE_CB_DELETE 1
/** @brief End the walk at once. */
#define HASH_TABLE_CB_STOP 2
/** @brief Tagged table, untagged walks: tag the entry. */
#define HASH_TABLE_CB_TAG 3
/** @brief Tagged table, tagged walks: untag the entry. */
#define HASH_TABLE_CB_UNTAG 4
/** @} */

/** @brief One entry. */
typedef struct hash_node {
    void *key;              /**< the table's own copy of the key bytes */
    uint32_t key_size;      /**< bytes of the key */
    void *data;             /**< the value */
    struct hash_node *next; /**< next entry of the bucket */
} hash_node;

/** @brief A table. */
typedef struct hash_table {
    uint32_t size;        /**< number of buckets, fixed at creation */
    uint32_t count;       /**< number of entries */
    uint32_t reserved;    /**< never read or written by the library; 0 */
    hash_node **buckets;  /**< size chain heads */
} hash_table;

/** @brief Initialiser for hash_table_alloc_v2: returns false to refuse the table. */
typedef bool (*hash_table_init_fn)(hash_table *table, void *user);
/** @brief Finaliser for hash_table_free_v2, called before the entries are released. */
typedef void (*hash_table_fini_fn)(hash_table *table);
/** @brief Releases one value when a table is freed (free() itself fits). */
typedef void (*hash_table_release_fn)(void *value);
/** @brief Walk callback on values; returns one of the HASH_TABLE_CB_* results and must not add or
 *  delete entries itself. */
typedef int (*hash_table_foreach_fn)(void *value, void *user);
/** @brief Walk callback on keys and values; as hash_table_foreach_fn. */
typedef int (*hash_table_foreach_kv_fn)(const void *key, uint32_t key_size, void *value,
                                        void *user);

/** @brief Creates an empty table of size (> 0) buckets; free it with hash_table_free. */
KELDA_API hash_table *hash_table_alloc(uint32_t size);

/** @brief Creates a table and, when init is not null, calls init(table, user); returns
 * null (with nothing left allocated) when init returns false. */
KELDA_API hash_table *hash_table_alloc_v2(uint32_t size, hash_table_init_fn init, void *user);

/** @brief Deletes every entry, calling release (when not null) once with each value,
 * and frees the table. */
KELDA_API void hash_table_free(hash_table *table, hash_table_release_fn release);

/** @brief Calls fini(table) when not null, then hash_table_free(table, release). */
KELDA_API void hash_table_free_v2(hash_table *table, hash_table_fini_fn fini,
                                  hash_table_release_fn release);

/** @brief Adds a copy of key (key_size > 0 bytes) with value.
 *  @retval 1 added.
 *  @retval 0 the key was already present (its stored value stays). */
KELDA_API int hash_table_add(hash_table *table, const void *key, uint32_t key_size, void *value);

/** @brief Looks key up.
 *  @param table the table.
 *  @param key the key bytes.
 *  @param key_size bytes of the key.
 *  @param value when not null, receives the stored value, or null when the key is missing.
 *  @retval 1 found.
 *  @retval 0 missing. */
KELDA_API int hash_table_find(hash_table *table, const void *key, uint32_t key_size,
                              void **value);

/** @brief Removes key; the value is not released.
 *  @param table the table.
 *  @param key the key bytes.
 *  @param key_size bytes of the key.
 *  @param value when not null, receives the removed value, or null when the key was missing.
 *  @retval 1 removed.
 *  @retval 0 missing. */
KELDA_API int hash_table_delete(hash_table *table, const void *key, uint32_t key_size,
                                void **value);

/** @brief Calls cb(value, user) for every entry, bucket by bucket, and acts on its
 * result (HASH_TABLE_CB_CONTINUE, _DELETE, _STOP). */
KELDA_API void hash_table_foreach(hash_table *table, hash_table_foreach_fn cb, void *user);

/** @brief As hash_table_foreach with cb(key, key_size, value, user); key is the
 * table's copy, valid until the entry is deleted. */
KELDA_API void hash_table_foreach_keyval(hash_table *table, hash_table_foreach_kv_fn cb,
                                         void *user);

/** @brief Number of entries. */
KELDA_API uint32_t hash_table_count(hash_table *table);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
