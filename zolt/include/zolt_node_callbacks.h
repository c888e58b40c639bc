/* What every trie operation shares for its callbacks: the path-trace
 * configuration and context, the default path trace that prints the nodes and
 * entries an operation passes, and the two node renderers of the trie
 * configuration (node_cb) with their dispatchers.
 *
 * A callback takes one pointer to its context and returns ZOLT_TRUE to let the
 * operation go on; any other value stops the operation and becomes its result.
 * Contexts live on the library's stack for one call only. */
#ifndef ZOLT_NODE_CALLBACKS_H
#define ZOLT_NODE_CALLBACKS_H

#include <stdio.h>

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a path trace prints: to fp, with string_args (default: the trace-table row), into
 * string_buffer_config when set (else through the renderers' own static buffers). */
typedef struct zolt_node_path_trace_config {
    FILE *fp;
    uint8_t leaf_only; /* bit 0: print leaf entries only */
    zolt_object_t_string_args_t string_args;
    zolt_string_buffer_config_t *string_buffer_config;
} zolt_node_path_trace_config_t;

/* One step of an operation: a node, or an entry of it (leaf 1: a zolt_leaf_node_t, 0: a
 * zolt_attached_node_t; entry null for the node itself). */
typedef struct zolt_node_path_trace_callback_context {
    zolt_db_t *mdb;
    zolt_node_t *node;
    uint8_t leaf;
    void *entry;
    zolt_node_path_trace_config_t path_trace;
} zolt_node_path_trace_callback_context_t;

typedef int (*zolt_node_path_trace_cb_t)(zolt_node_path_trace_callback_context_t *context);

/* Context of node_cb.node_data_to_string_buffer_cb: renders node_data. */
typedef struct zolt_node_data_to_string_buffer_callback_context {
    zolt_db_t *mdb;
    zolt_node_data_t *node_data;
    zolt_object_t_string_args_t string_args;
    zolt_string_buffer_config_t string_buffer_config;
} zolt_node_data_to_string_buffer_callback_context_t;

/* Context of node_cb.node_to_string_buffer_cb: renders the entry when set, else the node. */
typedef struct zolt_node_to_string_buffer_callback_context {
    zolt_db_t *mdb;
    zolt_node_t *node;
    uint8_t leaf;
    void *entry;
    zolt_object_t_string_args_t string_args;
    zolt_string_buffer_config_t string_buffer_config;
} zolt_node_to_string_buffer_callback_context_t;

/* Installs the default node-data and node renderers; the _data words stay as they are. */
ZOLT_API void zolt_node_callback_default_set(zolt_node_callback_config_t *node_cb);
/* Zeroes the record and sets the defaults: standard output, all entries, trace-table rows. */
ZOLT_API void zolt_node_path_trace_config_default_set(zolt_node_path_trace_config_t *path_trace);
/* The default path trace: prints the node or entry as its renderer gives it; never stops an operation. */
ZOLT_API zolt_node_path_trace_cb_t zolt_node_path_trace_callback_default_get(void);

/* Render through the database's node_cb; null when a context fails validation.  The text lives
 * in string_buffer_config's buffer. */
ZOLT_API char *zolt_node_data_to_string_buffer_callback(zolt_db_t *mdb, zolt_node_data_t *node_data,
                                                        zolt_object_t_string_args_t *string_args,
                                                        zolt_string_buffer_config_t *string_buffer_config);
ZOLT_API char *zolt_node_to_string_buffer_callback(zolt_db_t *mdb, zolt_node_t *node, uint8_t leaf, void *entry,
                                                   zolt_object_t_string_args_t *string_args,
                                                   zolt_string_buffer_config_t *string_buffer_config);

ZOLT_API int zolt_node_path_trace_config_t_validate(zolt_node_path_trace_config_t *path_trace);
ZOLT_API int zolt_node_path_trace_callback_context_t_validate(zolt_node_path_trace_callback_context_t *context);
ZOLT_API int zolt_node_data_to_string_buffer_callback_context_t_validate(
    zolt_node_data_to_string_buffer_callback_context_t *context);
ZOLT_API int zolt_node_to_string_buffer_callback_context_t_validate(
    zolt_node_to_string_buffer_callback_context_t *context);

#ifdef __cplusplus
}
#endif

#endif
