/**
 * @file zolt_update.h
 * @brief Update: replaces the user data stored under exactly one key.
 */
#ifndef ZOLT_UPDATE_H
#define ZOLT_UPDATE_H

#include "zolt_types.h"
#include "zolt_lookup.h"
#include "zolt_node_callbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_update
 * @brief Replaces the user data of a stored key (zolt_db_update() is the façade's form).
 *
 * The shape of the trie never changes; the old user data stays the caller's
 * (the data callbacks see it in their context).
 * @{ */

struct zolt_update_config;

/** @brief Arguments of zolt_update(). */
typedef struct zolt_update_args {
    zolt_db_t *mdb;                     /**< the database */
    zolt_key_t *key;                    /**< read only; the caller's */
    void *data;                         /**< the new user data, not null */
    struct zolt_update_config *config;  /**< null: no callback at all */
} zolt_update_args_t;

/** @brief Context of a data callback; valid only during the call.  During the pre callback the entry
 * still holds the old user data, during the inline and post callbacks already the new. */
typedef struct zolt_update_data_callback_context {
    zolt_update_args_t *args; /**< the operation's arguments */
    zolt_node_t *node;  /**< the node holding the entry */
    uint8_t leaf;       /**< 1: leaf entry; 0: attached entry */
    /** @brief The entry. */
    union {
        void *data_node; /**< the zolt_leaf_node_t or zolt_attached_node_t */
        zolt_leaf_node_t *leaf_node;         /**< the leaf entry (leaf 1) */
        zolt_attached_node_t *attached_node; /**< the attached entry (leaf 0) */
    } u;
    void *data;         /**< the user data the entry held before the update */
} zolt_update_data_callback_context_t;

/** @brief A path trace's view of one step. */
typedef struct zolt_update_path_trace_callback_context {
    zolt_update_args_t *args;                         /**< the operation's arguments */
    zolt_node_path_trace_callback_context_t trace; /**< the node or entry passed */
} zolt_update_path_trace_callback_context_t;

/** @brief A data callback: ZOLT_TRUE to go on, anything else stops the operation and is its result. */
typedef int (*zolt_update_data_cb_t)(zolt_update_data_callback_context_t *context);
/** @brief The path trace: ZOLT_TRUE to go on. */
typedef int (*zolt_update_path_trace_cb_t)(zolt_update_path_trace_callback_context_t *context);

/** @brief The callbacks of an update.  After the replacement the inline callback runs; when it is
 *  empty (or returns ZOLT_ENOTFOUND) the post callback runs instead. */
typedef struct zolt_update_callback_config {
    zolt_update_data_cb_t data_pre_cb;         /**< before the replacement (the entry still holds the old data); a veto leaves it */
    void *data_pre_cb_data;                 /**< stored, never read */
    zolt_update_data_cb_t data_post_cb;        /**< after the change; a failure is returned, nothing is rolled back */
    void *data_post_cb_data;                /**< stored, never read */
    zolt_update_data_cb_t data_inline_cb;       /**< after the replacement, in place of the post callback */
    void *data_inline_cb_data;                  /**< stored, never read */
    zolt_update_path_trace_cb_t path_trace_cb; /**< each node and entry passed */
    void *path_trace_cb_data;               /**< stored, never read */
} zolt_update_callback_config_t;

/** @brief How the path trace prints. */
typedef zolt_node_path_trace_config_t zolt_update_path_trace_config_t;

/** @brief Callback configuration. */
typedef struct zolt_update_config {
    zolt_update_callback_config_t callbacks;    /**< the callbacks */
    zolt_update_path_trace_config_t path_trace; /**< how the path trace prints */
} zolt_update_config_t;

/** @brief Stores args->data in the entry stored under exactly args->key.
 *
 *  Counted in updates or failed_updates once the arguments are accepted.  A pre callback's veto
 *  leaves the old data; after the replacement nothing is rolled back.
 *  @param args database, key, the new data (not null), config.
 *  @retval ZOLT_SUCCESS replaced.
 *  @retval ZOLT_ENOTFOUND the key is not stored (also in an empty database, and when a callback stops the search).
 *  @retval ZOLT_EFAIL called from a walk of the same database.
 *  @retval ZOLT_FALSE the arguments are refused.
 *  @return otherwise the result of the callback that stopped it. */
ZOLT_API zolt_result_t zolt_update(zolt_update_args_t *args);

/** @brief Zeroes config, sets the default path trace (standard output) and the default callbacks. */
ZOLT_API void zolt_update_config_default_set(zolt_update_config_t *config);
/** @brief Empties the slots and sets path_trace_cb to the default update path trace. */
ZOLT_API void zolt_update_callback_default_set(zolt_update_callback_config_t *callbacks);
/** @brief The default update path trace, which prints every node and entry passed. */
ZOLT_API zolt_update_path_trace_cb_t zolt_update_path_trace_callback_default_get(void);

/** @brief Dispatches an update step (a null args->config calls nothing).  With pre: the pre callback.
 *  Otherwise the inline callback, or the post callback when that gives ZOLT_ENOTFOUND, then the path trace.
 *  @return ZOLT_TRUE, or the result of the callback that stopped the update. */
ZOLT_API int zolt_update_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry, void *data,
                                  uint8_t pre);
/** @brief Calls the pre callback; ZOLT_TRUE when empty. */
ZOLT_API int zolt_update_data_pre_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                           void *data);
/** @brief Calls the post callback; ZOLT_TRUE when empty. */
ZOLT_API int zolt_update_data_post_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                            void *data);
/** @brief Calls the inline callback; ZOLT_ENOTFOUND when empty (so that the post callback runs). */
ZOLT_API int zolt_update_data_inline_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                              void *data);
/** @brief Calls the path trace for a node or entry; ZOLT_TRUE when empty. */
ZOLT_API int zolt_update_path_trace_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);

/** @brief ZOLT_TRUE when the arguments are usable: a valid database, a stored-size key (byte size max(1, (bits + 7) / 8)), new data set, a valid configuration or none. */
ZOLT_API int zolt_update_args_t_validate(zolt_update_args_t *args);
/** @brief ZOLT_TRUE when the configuration is usable. */
ZOLT_API int zolt_update_config_t_validate(zolt_update_config_t *config);
/** @brief ZOLT_TRUE when the callback record is set. */
ZOLT_API int zolt_update_callback_config_t_validate(zolt_update_callback_config_t *callbacks);
/** @brief ZOLT_TRUE when the path-trace configuration is usable. */
ZOLT_API int zolt_update_path_trace_config_t_validate(zolt_update_path_trace_config_t *path_trace);
/** @brief ZOLT_TRUE when a data callback's context is usable. */
ZOLT_API int zolt_update_data_callback_context_t_validate(zolt_update_data_callback_context_t *context);
/** @brief ZOLT_TRUE when a path trace's context is usable. */
ZOLT_API int zolt_update_path_trace_callback_context_t_validate(zolt_update_path_trace_callback_context_t *context);
/** @brief ZOLT_TRUE when the requested key and the found entry's key have the same sizes and bits. */
ZOLT_API int zolt_update_key_validate(zolt_update_args_t *args, zolt_lookup_result_t *lookup_result);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
