/* Tagged hash table (libkelda).
 *
 * The hash table of hash_table.h with a one-bit mark per entry, the tag, and
 * walks restricted to tagged or untagged entries (mark and sweep: tag all,
 * untag what is confirmed, delete what is still tagged).  Inside each bucket
 * all untagged entries come before all tagged ones and the table remembers
 * where the tagged part begins, so tagging costs no memory per entry.  Tag and
 * untag keep keys and values but may move an entry to another node.
 *
 * Options: use_bitsets keeps per-bucket bitsets so restricted walks skip
 * buckets without wanted entries; tagging enables tags at all (without it,
 * adding tagged and hash_table_dt_tag add untagged and return 0 respectively);
 * lazy_alloc releases the bucket arrays whenever the table, or its tagged part,
 * becomes empty.  No lock: callers serialise all use of one table.  Allocation
 * failure aborts the process. */
#ifndef KELDA_HASH_TABLE_DT_H
#define KELDA_HASH_TABLE_DT_H

#include <stdint.h>

#include "hash_table.h"

#ifdef __cplusplus
extern "C" {
#endif

struct bitset64;

/* Options, each 0 or 1.  Defaults (no record given): use_bitsets 1,
 * tagging 0, lazy_alloc 0. */
typedef struct hash_table_dt_config {
    uint8_t use_bitsets;
    uint8_t tagging;
    uint8_t lazy_alloc;
} hash_table_dt_config;

typedef struct hash_table_dt {
    hash_table ht_super;               /* buckets may be null in lazy mode */
    uint32_t tagged_count;
    hash_node **tagged_nodes;          /* per bucket: first tagged node, or null */
    struct bitset64 *tagged_buckets;   /* buckets that may hold tagged entries */
    struct bitset64 *untagged_buckets; /* buckets that may hold untagged entries */
    struct hash_table_dt_config hash_table_dt_config;
} hash_table_dt;

/* Creates an empty table of size (> 0) buckets with the options in config
 * (null for the defaults).  Release it with hash_table_dt_free, then free(). */
KELDA_API hash_table_dt *hash_table_dt_alloc(uint32_t size, const hash_table_dt_config *config);

/* Deletes every entry, calling release (when not null) once with each value,
 * and frees the arrays.  The record itself stays allocated: the caller
 * releases it with free(). */
KELDA_API void hash_table_dt_free(hash_table_dt *ht_dt, hash_table_release_fn release);

/* Adds a copy of key (key_size > 0 bytes) with value, tagged when tagged is
 * non-zero and the table has tagging.  Returns 1 when added, 0 when the key
 * was already present (value and tag stay). */
KELDA_API int hash_table_dt_add(hash_table_dt *ht_dt, const void *key, uint32_t key_size,
                                void *value, int tagged);

/* Returns 1 when key is present; *value (when not null) receives its value, or
 * null when missing. */
KELDA_API int hash_table_dt_find(hash_table_dt *ht_dt, const void *key, uint32_t key_size,
                                 void **value);

/* Removes key.  Returns 1 when removed; *value (when not null) receives the
 * removed value, or null when missing.  The value is not released. */
KELDA_API int hash_table_dt_delete(hash_table_dt *ht_dt, const void *key, uint32_t key_size,
                                   void **value);

/* Tags the entry of key.  Returns 1 when an untagged entry became tagged; 0
 * when missing, already tagged, or the table has no tagging. */
KELDA_API int hash_table_dt_tag(hash_table_dt *ht_dt, const void *key, uint32_t key_size);

/* Untags the entry of key.  Returns 1 when a tagged entry became untagged. */
KELDA_API int hash_table_dt_untag(hash_table_dt *ht_dt, const void *key, uint32_t key_size);

/* Walks every entry; callback results CONTINUE, DELETE, STOP. */
KELDA_API void hash_table_dt_foreach(hash_table_dt *ht_dt, hash_table_foreach_fn cb, void *user);
KELDA_API void hash_table_dt_foreach_kv(hash_table_dt *ht_dt, hash_table_foreach_kv_fn cb,
                                        void *user);

/* Walks the tagged entries; results CONTINUE, DELETE, STOP and UNTAG. */
KELDA_API void hash_table_dt_foreach_tagged(hash_table_dt *ht_dt, hash_table_foreach_fn cb,
                                            void *user);
KELDA_API void hash_table_dt_foreach_kv_tagged(hash_table_dt *ht_dt, hash_table_foreach_kv_fn cb,
                                               void *user);

/* Walks the untagged entries; results CONTINUE, DELETE, STOP and TAG (TAG
 * continues without effect on a table without tagging). */
KELDA_API void hash_table_dt_foreach_untagged(hash_table_dt *ht_dt, hash_table_foreach_fn cb,
                                              void *user);
KELDA_API void hash_table_dt_foreach_kv_untagged(hash_table_dt *ht_dt,
                                                 hash_table_foreach_kv_fn cb, void *user);

/* Tags every entry.  Returns 1, or 0 when the table is empty or has no
 * tagging. */
KELDA_API int hash_table_dt_tag_all(hash_table_dt *ht_dt);

/* Untags every entry.  Returns 1, or 0 when nothing was tagged. */
KELDA_API int hash_table_dt_untag_all(hash_table_dt *ht_dt);

/* Number of entries, of tagged entries, and of untagged entries. */
KELDA_API uint32_t hash_table_dt_count(hash_table_dt *ht_dt);
KELDA_API uint32_t hash_table_dt_tagged_count(hash_table_dt *ht_dt);
KELDA_API uint32_t hash_table_dt_untagged_count(hash_table_dt *ht_dt);

#ifdef __cplusplus
}
#endif

#endif
