/* Update: replaces the user data stored under exactly one key.  The shape of
 * the trie never changes; the old user data stays the caller's (the data
 * callbacks see it in their context). */
#ifndef ZOLT_UPDATE_H
#define ZOLT_UPDATE_H

#include "zolt_types.h"
#include "zolt_lookup.h"
#include "zolt_node_callbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

struct zolt_update_config;

typedef struct zolt_update_args {
    zolt_db_t *mdb;
    zolt_key_t *key;                    /* read only; the caller's */
    void *data;                         /* the new user data, not null */
    struct zolt_update_config *config;  /* null: no callback at all */
} zolt_update_args_t;

/* Context of a data callback; valid only during the call.  During the pre callback the entry
 * still holds the old user data, during the inline and post callbacks already the new. */
typedef struct zolt_update_data_callback_context {
    zolt_update_args_t *args;
    zolt_node_t *node;  /* the node holding the entry */
    uint8_t leaf;       /* 1: leaf entry; 0: attached entry */
    union {
        void *data_node; /* the zolt_leaf_node_t or zolt_attached_node_t */
        zolt_leaf_node_t *leaf_node;
        zolt_attached_node_t *attached_node;
    } u;
    void *data;         /* the user data the entry held before the update */
} zolt_update_data_callback_context_t;

typedef struct zolt_update_path_trace_callback_context {
    zolt_update_args_t *args;
    zolt_node_path_trace_callback_context_t trace;
} zolt_update_path_trace_callback_context_t;

typedef int (*zolt_update_data_cb_t)(zolt_update_data_callback_context_t *context);
typedef int (*zolt_update_path_trace_cb_t)(zolt_update_path_trace_callback_context_t *context);

/* After the replacement the inline callback runs; when it is empty (or returns ZOLT_ENOTFOUND)
 * the post callback runs instead. */
typedef struct zolt_update_callback_config {
    zolt_update_data_cb_t data_pre_cb;
    void *data_pre_cb_data;
    zolt_update_data_cb_t data_post_cb;
    void *data_post_cb_data;
    zolt_update_data_cb_t data_inline_cb;
    void *data_inline_cb_data;
    zolt_update_path_trace_cb_t path_trace_cb;
    void *path_trace_cb_data;
} zolt_update_callback_config_t;

typedef zolt_node_path_trace_config_t zolt_update_path_trace_config_t;

typedef struct zolt_update_config {
    zolt_update_callback_config_t callbacks;
    zolt_update_path_trace_config_t path_trace;
} zolt_update_config_t;

/* Stores args->data in the entry stored under exactly args->key.  ZOLT_SUCCESS; ZOLT_ENOTFOUND when
 * the key is not stored (also when a callback stops the search); ZOLT_FALSE for bad args; ZOLT_EFAIL
 * from inside a walk of the same database; else the result of the callback that stopped it.  A pre
 * callback's veto leaves the old data; after the replacement nothing is rolled back. */
ZOLT_API zolt_result_t zolt_update(zolt_update_args_t *args);

/* Zeroes config, sets the default path trace and the default callbacks. */
ZOLT_API void zolt_update_config_default_set(zolt_update_config_t *config);
/* Empties the slots and sets path_trace_cb to the default update path trace. */
ZOLT_API void zolt_update_callback_default_set(zolt_update_callback_config_t *callbacks);
ZOLT_API zolt_update_path_trace_cb_t zolt_update_path_trace_callback_default_get(void);

/* Dispatchers (a null args->config calls nothing).  With pre set: the pre callback.  Otherwise the
 * inline callback, or the post callback when that gives ZOLT_ENOTFOUND, then the path trace. */
ZOLT_API int zolt_update_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry, void *data,
                                  uint8_t pre);
/* Empty pre and post slots give ZOLT_TRUE, an empty inline slot ZOLT_ENOTFOUND. */
ZOLT_API int zolt_update_data_pre_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                           void *data);
ZOLT_API int zolt_update_data_post_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                            void *data);
ZOLT_API int zolt_update_data_inline_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                              void *data);
ZOLT_API int zolt_update_path_trace_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);

/* Validators: ZOLT_TRUE when the record is usable.  A key's byte size must be max(1, (bits + 7) / 8). */
ZOLT_API int zolt_update_args_t_validate(zolt_update_args_t *args);
ZOLT_API int zolt_update_config_t_validate(zolt_update_config_t *config);
ZOLT_API int zolt_update_callback_config_t_validate(zolt_update_callback_config_t *callbacks);
ZOLT_API int zolt_update_path_trace_config_t_validate(zolt_update_path_trace_config_t *path_trace);
ZOLT_API int zolt_update_data_callback_context_t_validate(zolt_update_data_callback_context_t *context);
ZOLT_API int zolt_update_path_trace_callback_context_t_validate(zolt_update_path_trace_callback_context_t *context);
/* ZOLT_TRUE when the requested key and the found entry's key have the same sizes and bits. */
ZOLT_API int zolt_update_key_validate(zolt_update_args_t *args, zolt_lookup_result_t *lookup_result);

#ifdef __cplusplus
}
#endif

#endif
