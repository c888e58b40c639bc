/**
 * @file zolt_lookup.h
 * @brief Finding the entry that answers a key (exact or longest-prefix match), and the lookup's callbacks.
 */
#ifndef ZOLT_LOOKUP_H
#define ZOLT_LOOKUP_H

#include "zolt_node_callbacks.h"
#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_lookup
 * @brief Finds the entry that answers a key (zolt_db_lookup() is the façade's form).
 *
 * An exact lookup answers with the entry stored under exactly the key; a
 * longest-prefix lookup (LPM databases) with the entry of the longest stored
 * prefix of the key.  The user data returned is borrowed: it stays valid while
 * the entry is stored.  A lookup counts in the database's lookups (success) or
 * failed_lookups (no entry) when it is counted: zolt_lookup() always is, the
 * functions taking zolt_lookup_result_args_t when update_stats is set.
 * @{ */

/** @brief Arguments of zolt_lookup() (see struct zolt_lookup_args). */
typedef struct zolt_lookup_args zolt_lookup_args_t;

/** @brief A data callback's view of one tested entry. */
typedef struct zolt_lookup_data_callback_context {
    zolt_lookup_args_t *args; /**< the lookup's arguments */
    zolt_node_t *node;        /**< the node holding the entry */
    uint8_t leaf;             /**< 1: leaf entry; 0: attached entry */
    /** @brief The entry. */
    union {
        void *data_node;                     /**< the entry untyped */
        zolt_leaf_node_t *leaf_node;         /**< the leaf entry (leaf 1) */
        zolt_attached_node_t *attached_node; /**< the attached entry (leaf 0) */
    } u;
} zolt_lookup_data_callback_context_t;

/** @brief A path trace's view of one step of a lookup. */
typedef struct zolt_lookup_path_trace_callback_context {
    zolt_lookup_args_t *args;                      /**< the lookup's arguments */
    zolt_node_path_trace_callback_context_t trace; /**< the node or entry passed */
} zolt_lookup_path_trace_callback_context_t;

/** @brief The data callback of a lookup: ZOLT_TRUE to go on, anything else stops the lookup and is its result. */
typedef int (*zolt_lookup_data_cb_t)(zolt_lookup_data_callback_context_t *context);
/** @brief The path trace of a lookup: ZOLT_TRUE to go on. */
typedef int (*zolt_lookup_path_trace_cb_t)(zolt_lookup_path_trace_callback_context_t *context);

/** @brief The callbacks of a lookup; empty slots count as ZOLT_TRUE. */
typedef struct zolt_lookup_callback_config {
    zolt_lookup_data_cb_t data_cb;             /**< each entry tested */
    void *data_cb_data;                        /**< stored, never read */
    zolt_lookup_path_trace_cb_t path_trace_cb; /**< each node and entry passed */
    void *path_trace_cb_data;                  /**< stored, never read */
} zolt_lookup_callback_config_t;

/** @brief How the lookup's path trace prints. */
typedef zolt_node_path_trace_config_t zolt_lookup_path_trace_config_t;

/** @brief Callback configuration of a lookup. */
typedef struct zolt_lookup_config {
    zolt_lookup_callback_config_t callbacks;    /**< the callbacks */
    zolt_lookup_path_trace_config_t path_trace; /**< how the path trace prints */
} zolt_lookup_config_t;

/** @brief Arguments of zolt_lookup() and the other lookups. */
struct zolt_lookup_args {
    zolt_db_t *mdb;               /**< the database */
    zolt_key_t *key;              /**< the key looked up; stays the caller's */
    void *r_data;                 /**< out; what it receives depends on the entry point */
    zolt_lookup_config_t *config; /**< null: no callback at all */
    uint8_t exact_match;          /**< 1 exact, 0 longest prefix (LPM databases only) */
};

/** @brief Arguments of the lookups that answer with more than the user data. */
typedef struct zolt_lookup_result_args {
    zolt_lookup_args_t lookup_args; /**< the lookup */
    uint8_t update_stats;           /**< count this lookup in the database's and nodes' lookup counters */
} zolt_lookup_result_args_t;

/** @brief Where the answer sits; cleared: mdb, node and node_data null, idx -1, attached 0. */
typedef struct zolt_lookup_result {
    zolt_db_t *mdb;              /**< the database */
    int16_t idx;                 /**< attached or leaf index */
    zolt_node_t *node;           /**< the node holding the entry */
    uint8_t attached;            /**< 1: an attached entry; 0: a leaf entry */
    zolt_node_data_t *node_data; /**< the entry's data */
} zolt_lookup_result_t;

/** @brief Looks a key up; always counted.
 *  @param args database, key, config, exact_match; r_data receives the user data of the answer
 *              (borrowed), null on every failure.
 *  @retval ZOLT_SUCCESS found.
 *  @retval ZOLT_ENOTFOUND no entry answers the key.
 *  @retval ZOLT_EFAIL the database is empty, or a path trace stopped the descent.
 *  @retval ZOLT_FALSE the arguments are refused.
 *  @return otherwise the value of the data callback that stopped the lookup. */
ZOLT_API zolt_result_t zolt_lookup(zolt_lookup_args_t *args);
/** @brief As zolt_lookup(), with lookup_args.r_data receiving the answer's zolt_node_data_t; counted when update_stats is set. */
ZOLT_API zolt_result_t zolt_lookup_node_data(zolt_lookup_result_args_t *args);
/** @brief As zolt_lookup(), filling the zolt_lookup_result_t that lookup_args.r_data points to (cleared on
 *  failure; a null r_data gives ZOLT_FALSE); counted when update_stats is set. */
ZOLT_API zolt_result_t zolt_lookup_result(zolt_lookup_result_args_t *args);
/** @brief lookup_args.r_data receives the deepest node on the key's path: where an add of the key would store it.
 *  @return ZOLT_SUCCESS, ZOLT_FALSE for refused arguments, or the failure of the descent. */
ZOLT_API zolt_result_t zolt_lookup_longest_stride_node(zolt_lookup_result_args_t *args);

/** @brief ZOLT_TRUE when the result holds an answer (database, node and node data valid, an index set). */
ZOLT_API int zolt_lookup_result_t_valid(zolt_lookup_result_t *result);
/** @brief ZOLT_TRUE when the result holds no answer: the negation of zolt_lookup_result_t_valid(). */
ZOLT_API int zolt_lookup_result_t_invalid(zolt_lookup_result_t *result);

/** @brief Zeroes config and sets the defaults: no data callback, the default path trace to standard output. */
ZOLT_API void zolt_lookup_config_default_set(zolt_lookup_config_t *config);
/** @brief Empties the data slot and sets path_trace_cb to the default lookup path trace. */
ZOLT_API void zolt_lookup_callback_default_set(zolt_lookup_callback_config_t *callbacks);
/** @brief The default lookup path trace, which prints every node and entry passed. */
ZOLT_API zolt_lookup_path_trace_cb_t zolt_lookup_path_trace_callback_default_get(void);

/** @brief Calls the data callback for an entry (ZOLT_TRUE when empty or args->config is null); returns its result. */
ZOLT_API int zolt_lookup_data_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);
/** @brief Calls the path trace for a node or entry (ZOLT_TRUE when empty); returns its result. */
ZOLT_API int zolt_lookup_path_trace_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf,
                                             void *entry);
/** @brief The data callback, then (when it let the lookup go on) the path trace; ZOLT_TRUE or the stopping result. */
ZOLT_API int zolt_lookup_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry);

/** @brief ZOLT_TRUE when the lookup's arguments are usable: a valid database, a key its layout holds, a valid configuration or none, exact_match 1 in an exact-match database. */
ZOLT_API int zolt_lookup_args_t_validate(zolt_lookup_args_t *args);
/** @brief ZOLT_TRUE when the result arguments are usable (their lookup arguments valid). */
ZOLT_API int zolt_lookup_result_args_t_validate(zolt_lookup_result_args_t *args);
/** @brief ZOLT_TRUE when a result record is set and consistent. */
ZOLT_API int zolt_lookup_result_t_validate(zolt_lookup_result_t *result);
/** @brief ZOLT_TRUE when the callback record is set. */
ZOLT_API int zolt_lookup_callback_config_t_validate(zolt_lookup_callback_config_t *callbacks);
/** @brief ZOLT_TRUE when the path-trace configuration is usable. */
ZOLT_API int zolt_lookup_path_trace_config_t_validate(zolt_lookup_path_trace_config_t *path_trace);
/** @brief ZOLT_TRUE when the configuration is usable. */
ZOLT_API int zolt_lookup_config_t_validate(zolt_lookup_config_t *config);
/** @brief ZOLT_TRUE when a data callback's context is usable. */
ZOLT_API int zolt_lookup_data_callback_context_t_validate(zolt_lookup_data_callback_context_t *context);
/** @brief ZOLT_TRUE when a path trace's context is usable. */
ZOLT_API int zolt_lookup_path_trace_callback_context_t_validate(zolt_lookup_path_trace_callback_context_t *context);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
