/**
 * @file zolt_node_callbacks.h
 * @brief What every trie operation shares for its callbacks: path traces and the node renderers.
 */
#ifndef ZOLT_NODE_CALLBACKS_H
#define ZOLT_NODE_CALLBACKS_H

#include <stdio.h>

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_callbacks
 * @brief Data and path-trace callbacks of the operations, and the node renderers.
 *
 * Every operation (add, lookup, remove, update, walk) takes an optional
 * configuration of callbacks: data callbacks that see the entry being changed or
 * found, and a path-trace callback that sees each node and entry the operation
 * passes.  A callback takes one pointer to its context and returns
 * @ref ZOLT_TRUE to let the operation go on; any other value stops the operation
 * and becomes its result.  Each callback slot is followed by a data word the
 * library stores and never reads.  Contexts live on the library's stack for one
 * call only.  The default path trace prints the rows of the trace table
 * (@ref zolt_string) to standard output and never stops an operation.
 * @{ */

/** @brief How a path trace prints. */
typedef struct zolt_node_path_trace_config {
    FILE *fp;                                          /**< stream to print to */
    uint8_t leaf_only;                                 /**< bit 0: print leaf entries only */
    zolt_object_t_string_args_t string_args;           /**< how to render (default: the trace-table row) */
    zolt_string_buffer_config_t *string_buffer_config; /**< buffer to render into; null: the renderers' own static buffers */
} zolt_node_path_trace_config_t;

/** @brief One step of an operation, as a path trace sees it: a node, or an entry of it. */
typedef struct zolt_node_path_trace_callback_context {
    zolt_db_t *mdb;                           /**< the database */
    zolt_node_t *node;                        /**< the node passed */
    uint8_t leaf;                             /**< 1: entry is a zolt_leaf_node_t; 0: a zolt_attached_node_t */
    void *entry;                              /**< the entry, or null for the node itself */
    zolt_node_path_trace_config_t path_trace; /**< the operation's path-trace configuration */
} zolt_node_path_trace_callback_context_t;

/** @brief A path trace: returns ZOLT_TRUE to let the operation go on. */
typedef int (*zolt_node_path_trace_cb_t)(zolt_node_path_trace_callback_context_t *context);

/** @brief Context of node_cb.node_data_to_string_buffer_cb: renders node_data. */
typedef struct zolt_node_data_to_string_buffer_callback_context {
    zolt_db_t *mdb;                                   /**< the database */
    zolt_node_data_t *node_data;                      /**< the node data to render */
    zolt_object_t_string_args_t string_args;          /**< how to render */
    zolt_string_buffer_config_t string_buffer_config; /**< where to append */
} zolt_node_data_to_string_buffer_callback_context_t;

/** @brief Context of node_cb.node_to_string_buffer_cb: renders the entry when set, else the node. */
typedef struct zolt_node_to_string_buffer_callback_context {
    zolt_db_t *mdb;                                   /**< the database */
    zolt_node_t *node;                                /**< the node */
    uint8_t leaf;                                     /**< 1: entry is a zolt_leaf_node_t; 0: a zolt_attached_node_t */
    void *entry;                                      /**< the entry, or null for the node */
    zolt_object_t_string_args_t string_args;          /**< how to render */
    zolt_string_buffer_config_t string_buffer_config; /**< where to append */
} zolt_node_to_string_buffer_callback_context_t;

/** @brief Installs the default node-data and node renderers; the _data words stay as they are. */
ZOLT_API void zolt_node_callback_default_set(zolt_node_callback_config_t *node_cb);
/** @brief Zeroes the record and sets the defaults: standard output, all entries, trace-table rows. */
ZOLT_API void zolt_node_path_trace_config_default_set(zolt_node_path_trace_config_t *path_trace);
/** @brief The default path trace: prints the node or entry as its renderer gives it; never stops an operation. */
ZOLT_API zolt_node_path_trace_cb_t zolt_node_path_trace_callback_default_get(void);

/** @brief Renders node data through the database's node_cb.
 *  @return the text in string_buffer_config's buffer, or null when the context is refused. */
ZOLT_API char *zolt_node_data_to_string_buffer_callback(zolt_db_t *mdb, zolt_node_data_t *node_data,
                                                        zolt_object_t_string_args_t *string_args,
                                                        zolt_string_buffer_config_t *string_buffer_config);
/** @brief Renders a node, or its entry when set, through the database's node_cb.
 *  @return the text in string_buffer_config's buffer, or null when the context is refused. */
ZOLT_API char *zolt_node_to_string_buffer_callback(zolt_db_t *mdb, zolt_node_t *node, uint8_t leaf, void *entry,
                                                   zolt_object_t_string_args_t *string_args,
                                                   zolt_string_buffer_config_t *string_buffer_config);

/** @brief ZOLT_TRUE when a path-trace configuration is usable (stream set, string arguments valid). */
ZOLT_API int zolt_node_path_trace_config_t_validate(zolt_node_path_trace_config_t *path_trace);
/** @brief ZOLT_TRUE when a path-trace context is usable. */
ZOLT_API int zolt_node_path_trace_callback_context_t_validate(zolt_node_path_trace_callback_context_t *context);
/** @brief ZOLT_TRUE when a node-data renderer's context is usable. */
ZOLT_API int zolt_node_data_to_string_buffer_callback_context_t_validate(
    zolt_node_data_to_string_buffer_callback_context_t *context);
/** @brief ZOLT_TRUE when a node renderer's context is usable. */
ZOLT_API int zolt_node_to_string_buffer_callback_context_t_validate(
    zolt_node_to_string_buffer_callback_context_t *context);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
