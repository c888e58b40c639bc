/* Adding a key with user data to a database, and the add's callbacks. */
#ifndef ZOLT_ADD_H
#define ZOLT_ADD_H

#include "zolt_node_callbacks.h"
#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zolt_add_args zolt_add_args_t;

/* A data callback's view of one entry being filled: leaf 1 for a zolt_leaf_node_t, 0 for a
 * zolt_attached_node_t. */
typedef struct zolt_add_data_callback_context {
    zolt_add_args_t *args;
    zolt_node_t *node;
    uint8_t leaf;
    union {
        void *data_node;
        zolt_leaf_node_t *leaf_node;
        zolt_attached_node_t *attached_node;
    } u;
} zolt_add_data_callback_context_t;

typedef struct zolt_add_path_trace_callback_context {
    zolt_add_args_t *args;
    zolt_node_path_trace_callback_context_t trace;
} zolt_add_path_trace_callback_context_t;

typedef int (*zolt_add_data_cb_t)(zolt_add_data_callback_context_t *context);
typedef int (*zolt_add_path_trace_cb_t)(zolt_add_path_trace_callback_context_t *context);

/* Empty slots count as ZOLT_TRUE; the _data words are stored, never read. */
typedef struct zolt_add_callback_config {
    zolt_add_data_cb_t data_pre_cb;
    void *data_pre_cb_data;
    zolt_add_data_cb_t data_post_cb;
    void *data_post_cb_data;
    zolt_add_path_trace_cb_t path_trace_cb;
    void *path_trace_cb_data;
} zolt_add_callback_config_t;

typedef zolt_node_path_trace_config_t zolt_add_path_trace_config_t;

typedef struct zolt_add_config {
    zolt_add_callback_config_t callbacks;
    zolt_add_path_trace_config_t path_trace;
} zolt_add_config_t;

struct zolt_add_args {
    zolt_db_t *mdb;
    zolt_key_t *key;           /* stays the caller's; the database stores a copy */
    void *data;                /* never null */
    zolt_add_config_t *config; /* null: no callback at all */
};

/* Stores key with data.  ZOLT_SUCCESS; ZOLT_EEXISTS when the key is stored already; ZOLT_ENOMEM;
 * ZOLT_FALSE for invalid arguments; or the value of the callback that stopped the add.  A failed
 * add leaves the trie as it was, except that a failing post callback leaves the data stored. */
ZOLT_API zolt_result_t zolt_add(zolt_add_args_t *args);

/* Defaults: no data callbacks and the default path trace to standard output. */
ZOLT_API void zolt_add_config_default_set(zolt_add_config_t *config);
ZOLT_API void zolt_add_callback_default_set(zolt_add_callback_config_t *callbacks);
ZOLT_API zolt_add_path_trace_cb_t zolt_add_path_trace_callback_default_get(void);

/* Dispatchers used by the add's steps; each returns ZOLT_TRUE or the callback's stopping result. */
ZOLT_API int zolt_add_data_pre_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
ZOLT_API int zolt_add_data_post_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
ZOLT_API int zolt_add_path_trace_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
/* pre: the pre callback; else the post callback then the path trace.  push (data being moved):
 * no data callbacks, the path trace only. */
ZOLT_API int zolt_add_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry, uint8_t pre,
                               uint8_t push);

ZOLT_API int zolt_add_args_t_validate(zolt_add_args_t *args);
ZOLT_API int zolt_add_callback_config_t_validate(zolt_add_callback_config_t *callbacks);
ZOLT_API int zolt_add_path_trace_config_t_validate(zolt_add_path_trace_config_t *path_trace);
ZOLT_API int zolt_add_config_t_validate(zolt_add_config_t *config);
ZOLT_API int zolt_add_data_callback_context_t_validate(zolt_add_data_callback_context_t *context);
ZOLT_API int zolt_add_path_trace_callback_context_t_validate(zolt_add_path_trace_callback_context_t *context);

#ifdef __cplusplus
}
#endif

#endif
