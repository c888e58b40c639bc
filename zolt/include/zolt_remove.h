/* Remove: takes the entry stored under exactly one key out of a database and
 * hands back its user data.  Arrays left empty are released, a node left with
 * a single entry is folded into its parent, a node left with none is released,
 * and the root goes when the database becomes empty. */
#ifndef ZOLT_REMOVE_H
#define ZOLT_REMOVE_H

#include "zolt_types.h"
#include "zolt_lookup.h"
#include "zolt_node_callbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

struct zolt_remove_config;

typedef struct zolt_remove_args {
    zolt_db_t *mdb;
    zolt_key_t *key;                    /* read only; the caller's */
    void *r_data;                       /* out: the removed entry's user data, written once the entry is taken out */
    struct zolt_remove_config *config;  /* null: no callback at all */
} zolt_remove_args_t;

/* Context of a data callback; valid only during the call. */
typedef struct zolt_remove_data_callback_context {
    zolt_remove_args_t *args;
    zolt_node_t *node;  /* the node holding the entry */
    uint8_t leaf;       /* 1: leaf entry; 0: attached entry */
    union {
        void *data_node; /* the zolt_leaf_node_t or zolt_attached_node_t */
        zolt_leaf_node_t *leaf_node;
        zolt_attached_node_t *attached_node;
    } u;
    void *data;         /* the user data the entry held before the removal */
} zolt_remove_data_callback_context_t;

typedef struct zolt_remove_path_trace_callback_context {
    zolt_remove_args_t *args;
    zolt_node_path_trace_callback_context_t trace;
} zolt_remove_path_trace_callback_context_t;

typedef int (*zolt_remove_data_cb_t)(zolt_remove_data_callback_context_t *context);
typedef int (*zolt_remove_path_trace_cb_t)(zolt_remove_path_trace_callback_context_t *context);

typedef struct zolt_remove_callback_config {
    zolt_remove_data_cb_t data_pre_cb;
    void *data_pre_cb_data;
    zolt_remove_data_cb_t data_post_cb;
    void *data_post_cb_data;
    zolt_remove_path_trace_cb_t path_trace_cb;
    void *path_trace_cb_data;
} zolt_remove_callback_config_t;

typedef zolt_node_path_trace_config_t zolt_remove_path_trace_config_t;

typedef struct zolt_remove_config {
    zolt_remove_callback_config_t callbacks;
    zolt_remove_path_trace_config_t path_trace;
} zolt_remove_config_t;

/* Removes the entry stored under exactly args->key (in LPM, never a shorter covering prefix).
 * ZOLT_SUCCESS; ZOLT_ENOTFOUND when the key is not stored (also when a callback stops the search);
 * ZOLT_FALSE for bad args; ZOLT_EFAIL from inside a walk of the same database; else the result of
 * the callback that stopped it.  A pre callback's veto leaves everything unchanged.  Once the entry
 * is cleared the removal is always finished (r_data set, trie tidied), also when the post callback
 * then fails: its result is returned.  The library never frees user data. */
ZOLT_API zolt_result_t zolt_remove(zolt_remove_args_t *args);

/* Zeroes config, sets the default path trace and the default callbacks. */
ZOLT_API void zolt_remove_config_default_set(zolt_remove_config_t *config);
/* Empties the slots and sets path_trace_cb to the default remove path trace. */
ZOLT_API void zolt_remove_callback_default_set(zolt_remove_callback_config_t *callbacks);
ZOLT_API zolt_remove_path_trace_cb_t zolt_remove_path_trace_callback_default_get(void);

/* Dispatchers (empty slots count as ZOLT_TRUE; a null args->config calls nothing).  With pre set:
 * the pre callback, then the path trace with the entry; otherwise the post callback. */
ZOLT_API int zolt_remove_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry, void *data,
                                  uint8_t pre);
ZOLT_API int zolt_remove_data_pre_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                           void *data);
ZOLT_API int zolt_remove_data_post_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                            void *data);
ZOLT_API int zolt_remove_path_trace_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);

/* Validators: ZOLT_TRUE when the record is usable.  A key's byte size must be max(1, (bits + 7) / 8). */
ZOLT_API int zolt_remove_args_t_validate(zolt_remove_args_t *args);
ZOLT_API int zolt_remove_config_t_validate(zolt_remove_config_t *config);
ZOLT_API int zolt_remove_callback_config_t_validate(zolt_remove_callback_config_t *callbacks);
ZOLT_API int zolt_remove_path_trace_config_t_validate(zolt_remove_path_trace_config_t *path_trace);
ZOLT_API int zolt_remove_data_callback_context_t_validate(zolt_remove_data_callback_context_t *context);
ZOLT_API int zolt_remove_path_trace_callback_context_t_validate(zolt_remove_path_trace_callback_context_t *context);
/* ZOLT_TRUE when the requested key and the found entry's key have the same sizes and bits. */
ZOLT_API int zolt_remove_key_validate(zolt_remove_args_t *args, zolt_lookup_result_t *lookup_result);

#ifdef __cplusplus
}
#endif

#endif
