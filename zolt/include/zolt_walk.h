/* Walk: visits every node and stored entry of a database (post-order, children
 * first, the root last), or in an LPM database the part of the trie under one
 * stored prefix.  The walk changes nothing and counts nothing.
 *
 * A walk follows the live links of the trie, so its callbacks must not change
 * the database being walked: while a walk runs, zolt_add, zolt_remove and
 * zolt_update on that database from the walking thread are refused with
 * ZOLT_EFAIL.  To remove what a walk finds, copy the keys (node data key bytes
 * and bit size) in the data callback and remove them after zolt_walk returns. */
#ifndef ZOLT_WALK_H
#define ZOLT_WALK_H

#include "zolt_types.h"
#include "zolt_node_callbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

struct zolt_walk_config;

typedef struct zolt_walk_args {
    zolt_db_t *mdb;
    zolt_key_t *key;                  /* null: the whole trie; set: the sub-trie under this stored prefix (LPM) */
    struct zolt_walk_config *config;  /* required */
} zolt_walk_args_t;

/* Context of a data callback; valid only during the call. */
typedef struct zolt_walk_data_callback_context {
    zolt_walk_args_t *args;
    zolt_node_t *node;  /* the node visited or holding the entry */
    uint8_t leaf;       /* 1: leaf entry; 0: attached entry or the node itself */
    union {
        void *data_node; /* the zolt_leaf_node_t or zolt_attached_node_t, null for the node itself */
        zolt_leaf_node_t *leaf_node;
        zolt_attached_node_t *attached_node;
    } u;
} zolt_walk_data_callback_context_t;

typedef struct zolt_walk_path_trace_callback_context {
    zolt_walk_args_t *args;
    zolt_node_path_trace_callback_context_t trace;
} zolt_walk_path_trace_callback_context_t;

typedef int (*zolt_walk_data_cb_t)(zolt_walk_data_callback_context_t *context);
typedef int (*zolt_walk_path_trace_cb_t)(zolt_walk_path_trace_callback_context_t *context);

typedef struct zolt_walk_callback_config {
    zolt_walk_data_cb_t data_cb;
    void *data_cb_data;
    zolt_walk_path_trace_cb_t path_trace_cb;
    void *path_trace_cb_data;
} zolt_walk_callback_config_t;

typedef zolt_node_path_trace_config_t zolt_walk_path_trace_config_t;

typedef struct zolt_walk_config {
    zolt_walk_callback_config_t callbacks; /* at least one callback set */
    /* Checked whether or not path_trace_cb is set, as by every operation: a zeroed record is refused. */
    zolt_walk_path_trace_config_t path_trace;
} zolt_walk_config_t;

/* Walks the trie (key null) or the sub-trie under a stored LPM prefix.  ZOLT_SUCCESS, ZOLT_ENOTFOUND
 * when the prefix is not stored (or the database is empty), ZOLT_FALSE for bad args, else the first
 * callback result other than ZOLT_TRUE.  A failing node visit stops the walk; a failing entry visit
 * lets the node's other entries be visited first.  A full walk of an empty database calls nothing. */
ZOLT_API zolt_result_t zolt_walk(zolt_walk_args_t *args);

/* Zeroes config, sets the default path trace (standard output) and the default callbacks. */
ZOLT_API void zolt_walk_config_default_set(zolt_walk_config_t *config);
/* Empties both slots and sets path_trace_cb to the default walk path trace, which prints every
 * node and entry visited. */
ZOLT_API void zolt_walk_callback_default_set(zolt_walk_callback_config_t *callbacks);
ZOLT_API zolt_walk_path_trace_cb_t zolt_walk_path_trace_callback_default_get(void);

/* Dispatchers: the data callback, then (when it gave ZOLT_TRUE) the path trace; empty slots count
 * as ZOLT_TRUE.  entry is the zolt_leaf_node_t (leaf 1) or zolt_attached_node_t, or null. */
ZOLT_API int zolt_walk_callback(zolt_walk_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
ZOLT_API int zolt_walk_data_callback(zolt_walk_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
ZOLT_API int zolt_walk_path_trace_callback(zolt_walk_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);

/* Validators: ZOLT_TRUE when the record is usable. */
ZOLT_API int zolt_walk_args_t_validate(zolt_walk_args_t *args);
ZOLT_API int zolt_walk_config_t_validate(zolt_walk_config_t *config);
ZOLT_API int zolt_walk_callback_config_t_validate(zolt_walk_callback_config_t *callbacks);
ZOLT_API int zolt_walk_path_trace_config_t_validate(zolt_walk_path_trace_config_t *path_trace);
ZOLT_API int zolt_walk_data_callback_context_t_validate(zolt_walk_data_callback_context_t *context);
ZOLT_API int zolt_walk_path_trace_callback_context_t_validate(zolt_walk_path_trace_callback_context_t *context);

#ifdef __cplusplus
}
#endif

#endif
