/* Finding the entry that answers a key (exact or longest-prefix match), and the
 * lookup's callbacks. */
#ifndef ZOLT_LOOKUP_H
#define ZOLT_LOOKUP_H

#include "zolt_node_callbacks.h"
#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zolt_lookup_args zolt_lookup_args_t;

/* A data callback's view of one tested entry: leaf 1 for a zolt_leaf_node_t, 0 for a
 * zolt_attached_node_t. */
typedef struct zolt_lookup_data_callback_context {
    zolt_lookup_args_t *args;
    zolt_node_t *node;
    uint8_t leaf;
    union {
        void *data_node;
        zolt_leaf_node_t *leaf_node;
        zolt_attached_node_t *attached_node;
    } u;
} zolt_lookup_data_callback_context_t;

typedef struct zolt_lookup_path_trace_callback_context {
    zolt_lookup_args_t *args;
    zolt_node_path_trace_callback_context_t trace;
} zolt_lookup_path_trace_callback_context_t;

typedef int (*zolt_lookup_data_cb_t)(zolt_lookup_data_callback_context_t *context);
typedef int (*zolt_lookup_path_trace_cb_t)(zolt_lookup_path_trace_callback_context_t *context);

typedef struct zolt_lookup_callback_config {
    zolt_lookup_data_cb_t data_cb;
    void *data_cb_data;
    zolt_lookup_path_trace_cb_t path_trace_cb;
    void *path_trace_cb_data;
} zolt_lookup_callback_config_t;

typedef zolt_node_path_trace_config_t zolt_lookup_path_trace_config_t;

typedef struct zolt_lookup_config {
    zolt_lookup_callback_config_t callbacks;
    zolt_lookup_path_trace_config_t path_trace;
} zolt_lookup_config_t;

struct zolt_lookup_args {
    zolt_db_t *mdb;
    zolt_key_t *key;
    void *r_data;                 /* out; what it receives depends on the entry point */
    zolt_lookup_config_t *config; /* null: no callback at all */
    uint8_t exact_match;          /* 1 exact, 0 longest prefix (LPM databases only) */
};

typedef struct zolt_lookup_result_args {
    zolt_lookup_args_t lookup_args;
    uint8_t update_stats; /* count this lookup in the database's and nodes' lookup counters */
} zolt_lookup_result_args_t;

/* Where the answer sits; cleared: mdb, node and node_data null, idx -1, attached 0. */
typedef struct zolt_lookup_result {
    zolt_db_t *mdb;
    int16_t idx; /* attached or leaf index */
    zolt_node_t *node;
    uint8_t attached;
    zolt_node_data_t *node_data;
} zolt_lookup_result_t;

/* r_data <- the user data of the answer.  ZOLT_SUCCESS, ZOLT_ENOTFOUND, ZOLT_EFAIL (empty database
 * or a path trace stopping the descent), ZOLT_FALSE (invalid arguments) or a callback's result;
 * r_data is null on every failure. */
ZOLT_API zolt_result_t zolt_lookup(zolt_lookup_args_t *args);
/* As zolt_lookup, with lookup_args.r_data <- the answer's zolt_node_data_t. */
ZOLT_API zolt_result_t zolt_lookup_node_data(zolt_lookup_result_args_t *args);
/* Fills the zolt_lookup_result_t that lookup_args.r_data points to (cleared on failure). */
ZOLT_API zolt_result_t zolt_lookup_result(zolt_lookup_result_args_t *args);
/* lookup_args.r_data <- the deepest node on the key's path. */
ZOLT_API zolt_result_t zolt_lookup_longest_stride_node(zolt_lookup_result_args_t *args);

ZOLT_API int zolt_lookup_result_t_valid(zolt_lookup_result_t *result);
ZOLT_API int zolt_lookup_result_t_invalid(zolt_lookup_result_t *result);

/* Defaults: no data callback and the default path trace to standard output. */
ZOLT_API void zolt_lookup_config_default_set(zolt_lookup_config_t *config);
ZOLT_API void zolt_lookup_callback_default_set(zolt_lookup_callback_config_t *callbacks);
ZOLT_API zolt_lookup_path_trace_cb_t zolt_lookup_path_trace_callback_default_get(void);

/* Dispatchers used by the lookup; each returns ZOLT_TRUE or the callback's stopping result. */
ZOLT_API int zolt_lookup_data_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
ZOLT_API int zolt_lookup_path_trace_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf,
                                             void *entry);
/* The data callback, then (when it let the lookup go on) the path trace. */
ZOLT_API int zolt_lookup_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);

ZOLT_API int zolt_lookup_args_t_validate(zolt_lookup_args_t *args);
ZOLT_API int zolt_lookup_result_args_t_validate(zolt_lookup_result_args_t *args);
ZOLT_API int zolt_lookup_result_t_validate(zolt_lookup_result_t *result);
ZOLT_API int zolt_lookup_callback_config_t_validate(zolt_lookup_callback_config_t *callbacks);
ZOLT_API int zolt_lookup_path_trace_config_t_validate(zolt_lookup_path_trace_config_t *path_trace);
ZOLT_API int zolt_lookup_config_t_validate(zolt_lookup_config_t *config);
ZOLT_API int zolt_lookup_data_callback_context_t_validate(zolt_lookup_data_callback_context_t *context);
ZOLT_API int zolt_lookup_path_trace_callback_context_t_validate(zolt_lookup_path_trace_callback_context_t *context);

#ifdef __cplusplus
}
#endif

#endif
