/**
 * @file hash_table_dt.h
 * @brief Tagged hash table (libkelda).
 */
#ifndef KELDA_HASH_TABLE_DT_H
#define KELDA_HASH_TABLE_DT_H

#include <stdint.h>

#include "hash_table.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup kelda
 * @{ */

/** @name Tagged hash table
 *  The hash table of hash_table.h with a one-bit mark per entry, the tag, and
 *  walks restricted to tagged or untagged entries (mark and sweep: tag all,
 *  untag what is confirmed, delete what is still tagged).  Inside each bucket
 *  all untagged entries come before all tagged ones and the table remembers
 *  where the tagged part begins, so tagging costs no memory per entry.  Tag and
 *  untag keep keys and values but may move an entry to another node.
 *
 *  Options: use_bitsets keeps per-bucket bitsets so restricted walks skip
 *  buckets without wanted entries; tagging enables tags at all (without it,
 *  adding tagged adds untagged and hash_table_dt_tag() returns 0); lazy_alloc
 *  releases the bucket arrays whenever the table, or its tagged part, becomes
 *  empty.  No lock: callers serialise all use of one table.  Allocation failure
 *  aborts the process.
 * @{ */

struct bitset64;

/** @brief Options, each 0 or 1.  Defaults (no record given): use_bitsets 1, tagging 0, lazy_alloc 0. */
typedef struct hash_table_dt_config {
    uint8_t use_bitsets; /**< keep per-bucket bitsets for restricted walks */
    uint8_t tagging;     /**< enable tags */
    uint8_t lazy_alloc;  /**< release bucket arrays whenever the table or its tagged part is empty */
} hash_table_dt_config;

/** @brief A tagged table. */
typedef struct hash_table_dt {
    hash_table ht_super;               /**< the plain table; buckets may be null in lazy mode */
    uint32_t tagged_count;             /**< tagged entries */
    hash_node **tagged_nodes;          /**< per bucket: first tagged node, or null */
    struct bitset64 *tagged_buckets;   /**< buckets that may hold tagged entries */
    struct bitset64 *untagged_buckets; /**< buckets that may hold untagged entries */
    struct hash_table_dt_config hash_table_dt_config; /**< the options */
} hash_table_dt;

/** @brief Creates an empty table of size (> 0) buckets with the options in config
 * (null for the defaults).  Release it with hash_table_dt_free, then free(). */
KELDA_API hash_table_dt *hash_table_dt_alloc(uint32_t size, const hash_table_dt_config *config);

/** @brief Deletes every entry, calling release (when not null) once with each value,
 * and frees the arrays.  The record itself stays allocated: the caller
 * releases it with free(). */
KELDA_API void hash_table_dt_free(hash_table_dt *ht_dt, hash_table_release_fn release);

/** @brief Adds a copy of key (key_size > 0 bytes) with value, tagged when tagged is non-zero and the
 *  table has tagging.
 *  @retval 1 added.
 *  @retval 0 the key was already present (value and tag stay). */
KELDA_API int hash_table_dt_add(hash_table_dt *ht_dt, const void *key, uint32_t key_size,
                                void *value, int tagged);

/** @brief Looks key up.
 *  @param ht_dt the table.
 *  @param key the key bytes.
 *  @param key_size bytes of the key.
 *  @param value when not null, receives its value, or null when missing.
 *  @retval 1 present.
 *  @retval 0 missing. */
KELDA_API int hash_table_dt_find(hash_table_dt *ht_dt, const void *key, uint32_t key_size,
                                 void **value);

/** @brief Removes key; the value is not released.
 *  @param ht_dt the table.
 *  @param key the key bytes.
 *  @param key_size bytes of the key.
 *  @param value when not null, receives the removed value, or null when missing.
 *  @retval 1 removed.
 *  @retval 0 missing. */
KELDA_API int hash_table_dt_delete(hash_table_dt *ht_dt, const void *key, uint32_t key_size,
                                   void **value);

/** @brief Tags the entry of key.  Returns 1 when an untagged entry became tagged; 0
 * when missing, already tagged, or the table has no tagging. */
KELDA_API int hash_table_dt_tag(hash_table_dt *ht_dt, const void *key, uint32_t key_size);

/** @brief Untags the entry of key.  Returns 1 when a tagged entry became untagged. */
KELDA_API int hash_table_dt_untag(hash_table_dt *ht_dt, const void *key, uint32_t key_size);

/** @brief Walks every entry with cb(value, user); results CONTINUE, DELETE, STOP. */
KELDA_API void hash_table_dt_foreach(hash_table_dt *ht_dt, hash_table_foreach_fn cb, void *user);
/** @brief Walks every entry with cb(key, key_size, value, user); results CONTINUE, DELETE, STOP. */
KELDA_API void hash_table_dt_foreach_kv(hash_table_dt *ht_dt, hash_table_foreach_kv_fn cb,
                                        void *user);

/** @brief Walks the tagged entries with cb(value, user); results CONTINUE, DELETE, STOP and UNTAG. */
KELDA_API void hash_table_dt_foreach_tagged(hash_table_dt *ht_dt, hash_table_foreach_fn cb,
                                            void *user);
/** @brief Walks the tagged entries with cb(key, key_size, value, user); results CONTINUE, DELETE, STOP and UNTAG. */
KELDA_API void hash_table_dt_foreach_kv_tagged(hash_table_dt *ht_dt, hash_table_foreach_kv_fn cb,
                                               void *user);

/** @brief Walks the untagged entries with cb(value, user); results CONTINUE, DELETE, STOP and TAG (TAG
 *  continues without effect on a table without tagging). */
KELDA_API void hash_table_dt_foreach_untagged(hash_table_dt *ht_dt, hash_table_foreach_fn cb,
                                              void *user);
/** @brief Walks the untagged entries with cb(key, key_size, value, user); as hash_table_dt_foreach_untagged(). */
KELDA_API void hash_table_dt_foreach_kv_untagged(hash_table_dt *ht_dt,
                                                 hash_table_foreach_kv_fn cb, void *user);

/** @brief Tags every entry.  Returns 1, or 0 when the table is empty or has no
 * tagging. */
KELDA_API int hash_table_dt_tag_all(hash_table_dt *ht_dt);

/** @brief Untags every entry.  Returns 1, or 0 when nothing was tagged. */
KELDA_API int hash_table_dt_untag_all(hash_table_dt *ht_dt);

/** @brief Number of entries. */
KELDA_API uint32_t hash_table_dt_count(hash_table_dt *ht_dt);
/** @brief Number of tagged entries. */
KELDA_API uint32_t hash_table_dt_tagged_count(hash_table_dt *ht_dt);
/** @brief Number of untagged entries. */
KELDA_API uint32_t hash_table_dt_untagged_count(hash_table_dt *ht_dt);

/** @} */

/** @} */

#ifdef __cplusplus
}
#endif

#endif
