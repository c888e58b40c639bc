/**
 * @file zolt_walk.h
 * @brief Walk: visits every node and stored entry of a database, or of the sub-trie under one stored prefix.
 */
#ifndef ZOLT_WALK_H
#define ZOLT_WALK_H

#include "zolt_types.h"
#include "zolt_node_callbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_walk
 * @brief Visits nodes and entries (zolt_db_walk() is the façade's form).
 *
 * Post-order: children first, the root last; at each node the node itself,
 * then its attached entries, then its leaf entries holding data.  The walk
 * changes nothing and counts nothing.  It follows the live links of the trie, so
 * its callbacks must not change the database being walked: while a walk runs,
 * zolt_add(), zolt_remove() and zolt_update() on that database from the walking
 * thread are refused with @ref ZOLT_EFAIL.  To remove what a walk finds, copy the
 * keys (node data key bytes and bit size) in the data callback and remove them
 * after zolt_walk() returns.
 * @{ */

struct zolt_walk_config;

/** @brief Arguments of zolt_walk(). */
typedef struct zolt_walk_args {
    zolt_db_t *mdb;                   /**< the database */
    zolt_key_t *key;                  /**< null: the whole trie; set: the sub-trie under this stored prefix (LPM) */
    struct zolt_walk_config *config;  /**< required */
} zolt_walk_args_t;

/** @brief Context of a data callback; valid only during the call. */
typedef struct zolt_walk_data_callback_context {
    zolt_walk_args_t *args; /**< the walk's arguments */
    zolt_node_t *node;  /**< the node visited or holding the entry */
    uint8_t leaf;       /**< 1: leaf entry; 0: attached entry or the node itself */
    /** @brief The entry visited. */
    union {
        void *data_node; /**< the zolt_leaf_node_t or zolt_attached_node_t, null for the node itself */
        zolt_leaf_node_t *leaf_node;         /**< the leaf entry (leaf 1) */
        zolt_attached_node_t *attached_node; /**< the attached entry (leaf 0, data_node set) */
    } u;
} zolt_walk_data_callback_context_t;

/** @brief A path trace's view of one visit. */
typedef struct zolt_walk_path_trace_callback_context {
    zolt_walk_args_t *args;                        /**< the walk's arguments */
    zolt_node_path_trace_callback_context_t trace; /**< the node or entry visited */
} zolt_walk_path_trace_callback_context_t;

/** @brief The data callback of a walk: ZOLT_TRUE to go on. */
typedef int (*zolt_walk_data_cb_t)(zolt_walk_data_callback_context_t *context);
/** @brief The path trace of a walk: ZOLT_TRUE to go on. */
typedef int (*zolt_walk_path_trace_cb_t)(zolt_walk_path_trace_callback_context_t *context);

/** @brief The callbacks of a walk; an empty slot counts as ZOLT_TRUE. */
typedef struct zolt_walk_callback_config {
    zolt_walk_data_cb_t data_cb;             /**< each node and entry visited */
    void *data_cb_data;                      /**< stored, never read */
    zolt_walk_path_trace_cb_t path_trace_cb; /**< each node and entry visited, after data_cb */
    void *path_trace_cb_data;                /**< stored, never read */
} zolt_walk_callback_config_t;

/** @brief How the walk's path trace prints. */
typedef zolt_node_path_trace_config_t zolt_walk_path_trace_config_t;

/** @brief Callback configuration of a walk. */
typedef struct zolt_walk_config {
    zolt_walk_callback_config_t callbacks;   /**< the callbacks: at least one set */
    /** how the path trace prints; checked whether or not path_trace_cb is set, as by every
     *  operation: a zeroed record is refused */
    zolt_walk_path_trace_config_t path_trace;
} zolt_walk_config_t;

/** @brief Walks the trie (key null) or the sub-trie under a stored LPM prefix.
 *
 *  A failing node visit stops the walk; a failing entry visit lets the node's other entries be
 *  visited first.  A full walk of an empty database calls nothing and succeeds.
 *  @param args database, key (null or a stored prefix), config (required).
 *  @retval ZOLT_SUCCESS every visit let the walk go on.
 *  @retval ZOLT_ENOTFOUND the prefix is not stored (or the database is empty).
 *  @retval ZOLT_FALSE the arguments are refused.
 *  @return otherwise the first callback result other than ZOLT_TRUE. */
ZOLT_API zolt_result_t zolt_walk(zolt_walk_args_t *args);

/** @brief Zeroes config, sets the default path trace (standard output) and the default callbacks. */
ZOLT_API void zolt_walk_config_default_set(zolt_walk_config_t *config);
/** @brief Empties both slots and sets path_trace_cb to the default walk path trace, which prints every
 *  node and entry visited. */
ZOLT_API void zolt_walk_callback_default_set(zolt_walk_callback_config_t *callbacks);
/** @brief The default walk path trace, which prints every node and entry visited. */
ZOLT_API zolt_walk_path_trace_cb_t zolt_walk_path_trace_callback_default_get(void);

/** @brief Dispatches a visit: the data callback, then (when it gave ZOLT_TRUE) the path trace; empty slots
 *  count as ZOLT_TRUE.  entry is the zolt_leaf_node_t (leaf 1) or zolt_attached_node_t, or null for the node.
 *  @return ZOLT_TRUE, or the result of the callback that stopped. */
ZOLT_API int zolt_walk_callback(zolt_walk_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
/** @brief Calls the data callback for a visit; ZOLT_TRUE when empty. */
ZOLT_API int zolt_walk_data_callback(zolt_walk_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
/** @brief Calls the path trace for a visit; ZOLT_TRUE when empty. */
ZOLT_API int zolt_walk_path_trace_callback(zolt_walk_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);

/** @brief ZOLT_TRUE when the arguments are usable: a valid database and configuration, and no key or (LPM only) a key the layout holds. */
ZOLT_API int zolt_walk_args_t_validate(zolt_walk_args_t *args);
/** @brief ZOLT_TRUE when the configuration is usable: set, with at least one callback. */
ZOLT_API int zolt_walk_config_t_validate(zolt_walk_config_t *config);
/** @brief ZOLT_TRUE when the callback record is set. */
ZOLT_API int zolt_walk_callback_config_t_validate(zolt_walk_callback_config_t *callbacks);
/** @brief ZOLT_TRUE when the path-trace configuration is usable. */
ZOLT_API int zolt_walk_path_trace_config_t_validate(zolt_walk_path_trace_config_t *path_trace);
/** @brief ZOLT_TRUE when a data callback's context is usable. */
ZOLT_API int zolt_walk_data_callback_context_t_validate(zolt_walk_data_callback_context_t *context);
/** @brief ZOLT_TRUE when a path trace's context is usable. */
ZOLT_API int zolt_walk_path_trace_callback_context_t_validate(zolt_walk_path_trace_callback_context_t *context);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
