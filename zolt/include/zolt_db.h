/* The database façade: what an application of libzolt is meant to use.  Keys
 * are given as bytes (most significant bit of the first byte first) and a bit
 * count; the façade fills in the defaults the application leaves out and calls
 * the operations.
 *
 * Ownership:
 * - key bytes stay the caller's: the database keeps its own copy of every key
 *   it stores, so a key buffer may be reused as soon as a call returns;
 * - user data is never freed by the library; it comes back to the caller only
 *   through zolt_db_remove (r_data), also when a remove callback fails after
 *   the entry was taken out.  Lookup's r_data is borrowed: it stays valid while
 *   the entry is stored;
 * - app_name is kept by pointer and must outlive the database; the strides and
 *   the callback records are copied at creation;
 * - every call's records belong to the caller and are read during the call only.
 *
 * Walks: a walk follows the trie's live links, so its callbacks must not add,
 * update or remove entries of the database being walked (such calls from the
 * walking thread are refused with ZOLT_EFAIL).  The safe pattern is to collect
 * copies of the keys (bytes and bit count) in the walk's data callback and to
 * remove them after zolt_db_walk returns.
 *
 * A database is used by one thread at a time; nothing here locks. */
#ifndef ZOLT_DB_H
#define ZOLT_DB_H

#include <stdio.h>

#include "zolt_types.h"
#include "zolt_add.h"
#include "zolt_lookup.h"
#include "zolt_remove.h"
#include "zolt_update.h"
#include "zolt_walk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zolt_db_create_args {
    uint8_t lpm;               /* 1: longest-prefix match; 0: exact match */
    const char *app_name;      /* kept by pointer */
    uint8_t node_stats_enable; /* keep per-node statistics */
    zolt_stride_t *strides;    /* stride widths, copied */
    int16_t n_strides;
    int16_t key_bitsize;
    int16_t key_bytesize;
    zolt_key_callback_config_t *key_cb_config;       /* null: the default key callbacks */
    zolt_node_callback_config_t *node_cb_config;     /* null: the default node renderers */
    zolt_memory_callback_config_t *memory_cb_config; /* null: the default accounted allocator */
    void *app_data;            /* handed to the application's callbacks through the configuration */
} zolt_db_create_args_t;

typedef struct zolt_db_destroy_args {
    zolt_db_t *mdb;
} zolt_db_destroy_args_t;

typedef struct zolt_db_add_args {
    zolt_db_t *mdb;
    const uint8_t *key;
    int16_t key_bitsize;
    void *data;                /* not null */
    zolt_add_config_t *config; /* null: no callbacks */
} zolt_db_add_args_t;

typedef struct zolt_db_update_args {
    zolt_db_t *mdb;
    const uint8_t *key;
    int16_t key_bitsize;
    void *data;                   /* the new user data, not null */
    zolt_update_config_t *config; /* null: no callbacks */
} zolt_db_update_args_t;

typedef struct zolt_db_remove_args {
    zolt_db_t *mdb;
    const uint8_t *key;
    int16_t key_bitsize;
    zolt_remove_config_t *config; /* null: no callbacks */
    void *r_data;                 /* out: the removed user data; null when nothing was removed */
} zolt_db_remove_args_t;

typedef struct zolt_db_lookup_args {
    zolt_db_t *mdb;
    const uint8_t *key;
    int16_t key_bitsize;
    void *r_data;                 /* out: the found user data (borrowed); null on failure */
    zolt_lookup_config_t *config; /* null: no callbacks */
} zolt_db_lookup_args_t;

typedef struct zolt_db_walk_args {
    zolt_db_t *mdb;
    zolt_key_t *key;            /* null: the whole trie; set: the sub-trie under this stored LPM prefix */
    zolt_walk_config_t *config; /* required */
} zolt_db_walk_args_t;

typedef struct zolt_db_to_string_args {
    zolt_db_t *mdb;
    FILE *fp;
    uint8_t full_dump; /* 1: also one line per node and entry (a full walk) */
    uint8_t leaf_only; /* full dump: leaf entries only */
    zolt_object_t_string_args_t string_args;
    zolt_string_buffer_config_t *string_buffer_config; /* null: the database renderer's own buffer */
} zolt_db_to_string_args_t;

/* New empty database; null (after an error line) when the arguments are refused or memory is short.
 * The stride widths must add up to at least key_bitsize (wider strides leave bits unused). */
ZOLT_API zolt_db_t *zolt_db_create(zolt_db_create_args_t *args);
/* Exact match with key_bytesize * 8 bit keys. */
ZOLT_API zolt_db_t *zolt_db_create_exact_match(const char *app_name, uint8_t node_stats_enable, zolt_stride_t *strides,
                                               int16_t n_strides, int16_t key_bytesize,
                                               zolt_key_callback_config_t *key_cb_config,
                                               zolt_node_callback_config_t *node_cb_config,
                                               zolt_memory_callback_config_t *memory_cb_config, void *app_data);
/* Longest-prefix match with key_bitsize bit keys. */
ZOLT_API zolt_db_t *zolt_db_create_lpm_match(const char *app_name, uint8_t node_stats_enable, zolt_stride_t *strides,
                                             int16_t n_strides, int16_t key_bitsize,
                                             zolt_key_callback_config_t *key_cb_config,
                                             zolt_node_callback_config_t *node_cb_config,
                                             zolt_memory_callback_config_t *memory_cb_config, void *app_data);

/* Destroys an empty database: ZOLT_SUCCESS when it was released, ZOLT_EFAIL when it was refused
 * (entries still stored, bad args); remove every key first. */
ZOLT_API zolt_result_t zolt_db_destroy(zolt_db_destroy_args_t *args);
ZOLT_API zolt_result_t zolt_db_destroy_exact_match(zolt_db_t *mdb);
ZOLT_API zolt_result_t zolt_db_destroy_lpm_match(zolt_db_t *mdb);

/* The operations with the key converted; each returns the operation's result (zolt_add.h,
 * zolt_update.h, zolt_remove.h, zolt_lookup.h, zolt_walk.h).  Lookup is exact in an exact-match
 * database and longest-prefix in an LPM one. */
ZOLT_API zolt_result_t zolt_db_add(zolt_db_add_args_t *args);
ZOLT_API zolt_result_t zolt_db_update(zolt_db_update_args_t *args);
ZOLT_API zolt_result_t zolt_db_remove(zolt_db_remove_args_t *args);
ZOLT_API zolt_result_t zolt_db_lookup(zolt_db_lookup_args_t *args);
ZOLT_API zolt_result_t zolt_db_walk(zolt_db_walk_args_t *args);

/* Prints the database (configuration and status) to fp and, with full_dump, one line per node and
 * entry.  Without a full dump: ZOLT_SUCCESS when text was rendered, ZOLT_EFAIL when none could be;
 * with it, the walk's result.  Without a buffer it shares the renderer's static buffer. */
ZOLT_API zolt_result_t zolt_db_to_string(zolt_db_to_string_args_t *args);

#ifdef __cplusplus
}
#endif

#endif
