/**
 * @file zolt_add.h
 * @brief Adding a key with user data to a database, and the add's callbacks.
 */
#ifndef ZOLT_ADD_H
#define ZOLT_ADD_H

#include "zolt_node_callbacks.h"
#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_add
 * @brief Stores a key with user data (zolt_db_add() is the façade's form).
 *
 * The add finds the deepest node on the key's path and stores a copy of the
 * key there: in an attached entry when the key ends inside that node's stride
 * (LPM only), else in the leaf entry of its leaf index.  The root is made by the
 * first add; an occupied leaf is split into a new node, and an intermediate node
 * is put above a path-compressed child, as needed.
 * @{ */

/** @brief Arguments of zolt_add() (see struct zolt_add_args). */
typedef struct zolt_add_args zolt_add_args_t;

/** @brief A data callback's view of the entry being filled. */
typedef struct zolt_add_data_callback_context {
    zolt_add_args_t *args; /**< the add's arguments */
    zolt_node_t *node;     /**< the node holding the entry */
    uint8_t leaf;          /**< 1: leaf entry; 0: attached entry */
    /** @brief The entry. */
    union {
        void *data_node;                     /**< the entry untyped */
        zolt_leaf_node_t *leaf_node;         /**< the leaf entry (leaf 1) */
        zolt_attached_node_t *attached_node; /**< the attached entry (leaf 0) */
    } u;
} zolt_add_data_callback_context_t;

/** @brief A path trace's view of one step of an add. */
typedef struct zolt_add_path_trace_callback_context {
    zolt_add_args_t *args;                         /**< the add's arguments */
    zolt_node_path_trace_callback_context_t trace; /**< the node or entry passed */
} zolt_add_path_trace_callback_context_t;

/** @brief A data callback of an add: ZOLT_TRUE to go on, anything else stops the add and is its result. */
typedef int (*zolt_add_data_cb_t)(zolt_add_data_callback_context_t *context);
/** @brief The path trace of an add: ZOLT_TRUE to go on. */
typedef int (*zolt_add_path_trace_cb_t)(zolt_add_path_trace_callback_context_t *context);

/** @brief The callbacks of an add; empty slots count as ZOLT_TRUE. */
typedef struct zolt_add_callback_config {
    zolt_add_data_cb_t data_pre_cb;         /**< before the data is stored; a veto leaves the trie as it was */
    void *data_pre_cb_data;                 /**< stored, never read */
    zolt_add_data_cb_t data_post_cb;        /**< after the data is stored; a failure leaves it stored */
    void *data_post_cb_data;                /**< stored, never read */
    zolt_add_path_trace_cb_t path_trace_cb; /**< each node and entry passed */
    void *path_trace_cb_data;               /**< stored, never read */
} zolt_add_callback_config_t;

/** @brief How the add's path trace prints. */
typedef zolt_node_path_trace_config_t zolt_add_path_trace_config_t;

/** @brief Callback configuration of an add. */
typedef struct zolt_add_config {
    zolt_add_callback_config_t callbacks;    /**< the callbacks */
    zolt_add_path_trace_config_t path_trace; /**< how the path trace prints */
} zolt_add_config_t;

/** @brief Arguments of zolt_add(). */
struct zolt_add_args {
    zolt_db_t *mdb;            /**< the database */
    zolt_key_t *key;           /**< stays the caller's; the database stores a copy */
    void *data;                /**< the user data, never null; never freed by the library */
    zolt_add_config_t *config; /**< null: no callback at all */
};

/** @brief Stores key with data.
 *
 *  Counted in the database's adds or failed_adds (refused arguments of a valid database included).
 *  A failed add leaves the trie as it was, except that a failing post callback leaves the data stored.
 *  @param args database, key (LPM: 0 up to the bits the strides cover; exact match: exactly that many;
 *              byte size max(1, (bits + 7) / 8)), data, config.
 *  @retval ZOLT_SUCCESS the key is stored.
 *  @retval ZOLT_EEXISTS the key is stored already; its data stays.
 *  @retval ZOLT_ENOMEM memory ran short.
 *  @retval ZOLT_EFAIL called from a walk of the same database.
 *  @retval ZOLT_FALSE the arguments are refused (null data, a key the layout cannot hold, a bad configuration).
 *  @return otherwise the value of the callback that stopped the add. */
ZOLT_API zolt_result_t zolt_add(zolt_add_args_t *args);

/** @brief Zeroes config and sets the defaults: no data callbacks, the default path trace to standard output. */
ZOLT_API void zolt_add_config_default_set(zolt_add_config_t *config);
/** @brief Empties the data slots and sets path_trace_cb to the default add path trace. */
ZOLT_API void zolt_add_callback_default_set(zolt_add_callback_config_t *callbacks);
/** @brief The default add path trace, which prints every node and entry passed. */
ZOLT_API zolt_add_path_trace_cb_t zolt_add_path_trace_callback_default_get(void);

/** @brief Calls the pre callback (ZOLT_TRUE when empty or args->config is null); returns its result. */
ZOLT_API int zolt_add_data_pre_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
/** @brief Calls the post callback (ZOLT_TRUE when empty or args->config is null); returns its result. */
ZOLT_API int zolt_add_data_post_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
/** @brief Calls the path trace for a node or entry (ZOLT_TRUE when empty); returns its result. */
ZOLT_API int zolt_add_path_trace_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
/** @brief Dispatches an add step: with pre the pre callback; else the post callback, then the path trace.
 *  With push (data being moved down into a new node) only the path trace.
 *  @return ZOLT_TRUE, or the result of the callback that stopped the add. */
ZOLT_API int zolt_add_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry, uint8_t pre,
                               uint8_t push);

/** @brief ZOLT_TRUE when the add's arguments are usable: a valid database, a key its layout holds, data set, a valid configuration or none. */
ZOLT_API int zolt_add_args_t_validate(zolt_add_args_t *args);
/** @brief ZOLT_TRUE when the callback record is set. */
ZOLT_API int zolt_add_callback_config_t_validate(zolt_add_callback_config_t *callbacks);
/** @brief ZOLT_TRUE when the path-trace configuration is usable. */
ZOLT_API int zolt_add_path_trace_config_t_validate(zolt_add_path_trace_config_t *path_trace);
/** @brief ZOLT_TRUE when the configuration is usable. */
ZOLT_API int zolt_add_config_t_validate(zolt_add_config_t *config);
/** @brief ZOLT_TRUE when a data callback's context is usable. */
ZOLT_API int zolt_add_data_callback_context_t_validate(zolt_add_data_callback_context_t *context);
/** @brief ZOLT_TRUE when a path trace's context is usable. */
ZOLT_API int zolt_add_path_trace_callback_context_t_validate(zolt_add_path_trace_callback_context_t *context);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
