/**
 * @file zolt_remove.h
 * @brief Remove: takes the entry stored under exactly one key out of a database and hands back its user data.
 */
#ifndef ZOLT_REMOVE_H
#define ZOLT_REMOVE_H

#include "zolt_types.h"
#include "zolt_lookup.h"
#include "zolt_node_callbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_remove
 * @brief Takes an entry out and hands back its user data (zolt_db_remove() is the façade's form).
 *
 * Arrays left empty are released, a node left with a single entry is folded
 * into its parent, a node left with none is released, and the root goes when
 * the database becomes empty.  The library never frees user data.
 * @{ */

struct zolt_remove_config;

/** @brief Arguments of zolt_remove(). */
typedef struct zolt_remove_args {
    zolt_db_t *mdb;                     /**< the database */
    zolt_key_t *key;                    /**< read only; the caller's */
    void *r_data;                       /**< out: the removed entry's user data, written once the entry is taken out */
    struct zolt_remove_config *config;  /**< null: no callback at all */
} zolt_remove_args_t;

/** @brief Context of a data callback; valid only during the call. */
typedef struct zolt_remove_data_callback_context {
    zolt_remove_args_t *args; /**< the operation's arguments */
    zolt_node_t *node;  /**< the node holding the entry */
    uint8_t leaf;       /**< 1: leaf entry; 0: attached entry */
    /** @brief The entry. */
    union {
        void *data_node; /**< the zolt_leaf_node_t or zolt_attached_node_t */
        zolt_leaf_node_t *leaf_node;         /**< the leaf entry (leaf 1) */
        zolt_attached_node_t *attached_node; /**< the attached entry (leaf 0) */
    } u;
    void *data;         /**< the user data the entry held before the removal */
} zolt_remove_data_callback_context_t;

/** @brief A path trace's view of one step. */
typedef struct zolt_remove_path_trace_callback_context {
    zolt_remove_args_t *args;                         /**< the operation's arguments */
    zolt_node_path_trace_callback_context_t trace; /**< the node or entry passed */
} zolt_remove_path_trace_callback_context_t;

/** @brief A data callback: ZOLT_TRUE to go on, anything else stops the operation and is its result. */
typedef int (*zolt_remove_data_cb_t)(zolt_remove_data_callback_context_t *context);
/** @brief The path trace: ZOLT_TRUE to go on. */
typedef int (*zolt_remove_path_trace_cb_t)(zolt_remove_path_trace_callback_context_t *context);

/** @brief The callbacks of a remove; empty slots count as ZOLT_TRUE. */
typedef struct zolt_remove_callback_config {
    zolt_remove_data_cb_t data_pre_cb;         /**< before the change; a veto leaves everything unchanged */
    void *data_pre_cb_data;                 /**< stored, never read */
    zolt_remove_data_cb_t data_post_cb;        /**< after the change; a failure is returned, nothing is rolled back */
    void *data_post_cb_data;                /**< stored, never read */
    zolt_remove_path_trace_cb_t path_trace_cb; /**< each node and entry passed */
    void *path_trace_cb_data;               /**< stored, never read */
} zolt_remove_callback_config_t;

/** @brief How the path trace prints. */
typedef zolt_node_path_trace_config_t zolt_remove_path_trace_config_t;

/** @brief Callback configuration. */
typedef struct zolt_remove_config {
    zolt_remove_callback_config_t callbacks;    /**< the callbacks */
    zolt_remove_path_trace_config_t path_trace; /**< how the path trace prints */
} zolt_remove_config_t;

/** @brief Removes the entry stored under exactly args->key (in LPM, never a shorter covering prefix).
 *
 *  Counted in removes or failed_removes once the arguments are accepted.  A pre callback's veto
 *  leaves everything unchanged.  Once the entry is cleared the removal is always finished (r_data
 *  set, trie tidied), also when the post callback then fails: its result is returned.
 *  @param args database, key, config; r_data receives the removed user data, which is the caller's again.
 *  @retval ZOLT_SUCCESS removed.
 *  @retval ZOLT_ENOTFOUND the key is not stored (also in an empty database, and when a callback stops the search).
 *  @retval ZOLT_EFAIL called from a walk of the same database.
 *  @retval ZOLT_FALSE the arguments are refused.
 *  @return otherwise the result of the callback that stopped it. */
ZOLT_API zolt_result_t zolt_remove(zolt_remove_args_t *args);

/** @brief Zeroes config, sets the default path trace (standard output) and the default callbacks. */
ZOLT_API void zolt_remove_config_default_set(zolt_remove_config_t *config);
/** @brief Empties the slots and sets path_trace_cb to the default remove path trace. */
ZOLT_API void zolt_remove_callback_default_set(zolt_remove_callback_config_t *callbacks);
/** @brief The default remove path trace, which prints every node and entry passed. */
ZOLT_API zolt_remove_path_trace_cb_t zolt_remove_path_trace_callback_default_get(void);

/** @brief Dispatches a remove step (empty slots count as ZOLT_TRUE; a null args->config calls nothing).
 *  With pre: the pre callback, then the path trace with the entry; otherwise the post callback.
 *  @return ZOLT_TRUE, or the result of the callback that stopped the remove. */
ZOLT_API int zolt_remove_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry, void *data,
                                  uint8_t pre);
/** @brief Calls the pre callback; ZOLT_TRUE when empty. */
ZOLT_API int zolt_remove_data_pre_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                           void *data);
/** @brief Calls the post callback; ZOLT_TRUE when empty. */
ZOLT_API int zolt_remove_data_post_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                            void *data);
/** @brief Calls the path trace for a node or entry; ZOLT_TRUE when empty. */
ZOLT_API int zolt_remove_path_trace_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);

/** @brief ZOLT_TRUE when the arguments are usable: a valid database, a stored-size key (byte size max(1, (bits + 7) / 8)), a valid configuration or none. */
ZOLT_API int zolt_remove_args_t_validate(zolt_remove_args_t *args);
/** @brief ZOLT_TRUE when the configuration is usable. */
ZOLT_API int zolt_remove_config_t_validate(zolt_remove_config_t *config);
/** @brief ZOLT_TRUE when the callback record is set. */
ZOLT_API int zolt_remove_callback_config_t_validate(zolt_remove_callback_config_t *callbacks);
/** @brief ZOLT_TRUE when the path-trace configuration is usable. */
ZOLT_API int zolt_remove_path_trace_config_t_validate(zolt_remove_path_trace_config_t *path_trace);
/** @brief ZOLT_TRUE when a data callback's context is usable. */
ZOLT_API int zolt_remove_data_callback_context_t_validate(zolt_remove_data_callback_context_t *context);
/** @brief ZOLT_TRUE when a path trace's context is usable. */
ZOLT_API int zolt_remove_path_trace_callback_context_t_validate(zolt_remove_path_trace_callback_context_t *context);
/** @brief ZOLT_TRUE when the requested key and the found entry's key have the same sizes and bits. */
ZOLT_API int zolt_remove_key_validate(zolt_remove_args_t *args, zolt_lookup_result_t *lookup_result);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
