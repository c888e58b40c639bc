/**
 * @file zolt_node.h
 * @brief The database record and the objects of its trie.
 */
#ifndef ZOLT_NODE_H
#define ZOLT_NODE_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_node
 * @brief The objects a database is made of, how they are created, destroyed and checked.
 *
 * A node covers one stride of width w.  In an LPM database it has 2^w - 1
 * attached entries, one per prefix of 0..w-1 bits of the stride (the place of a
 * key that ends inside the stride), and in both kinds 2^w leaf entries, one per
 * full w-bit value: empty, the data of a key that runs through the stride, or a
 * child node covering a deeper stride (path compression: the child's base key
 * holds the bits it skips).  The arrays are made when first needed.  The
 * database owns its configuration, status, context and root; a node owns its
 * base key, arrays and status, not the node data and children its entries point
 * to.  These functions are what the operations use; an application reads the
 * records (see @ref zolt_overview) and changes them only through the operations.
 * Validators return @ref ZOLT_TRUE when the object obeys the trie's invariants,
 * else @ref ZOLT_FALSE.
 * @{ */

/** @brief Creates an empty database (configuration, status, context; no root).
 *  @return the database, or null when args are refused (stride widths 1..14) or memory is short. */
ZOLT_API zolt_db_t *zolt_db_t_create(zolt_db_t_create_args_t *args);
/** @brief Destroys context, configuration and status, then the record; refused (nothing done) while a root node exists. */
ZOLT_API void zolt_db_t_destroy(zolt_db_t_destroy_args_t *args);

/** @brief Creates the per-stride tables of a database; null when args are refused or memory is short. */
ZOLT_API zolt_context_t *zolt_context_t_object_create(zolt_context_t_object_create_args_t *args);
/** @brief Releases the per-stride tables. */
ZOLT_API void zolt_context_t_object_destroy(zolt_context_t_object_destroy_args_t *args);
/** @brief Creates a node with the arrays asked for (and its status when node statistics are on); null on failure.
 *  The node owns its base key, entry arrays and node status, not what the entries point to. */
ZOLT_API zolt_node_t *zolt_node_t_object_create(zolt_node_t_object_create_args_t *args);
/** @brief Releases a node with its base key, arrays and status; what the entries point to is left alone. */
ZOLT_API void zolt_node_t_object_destroy(zolt_node_t_object_destroy_args_t *args);
/** @brief Creates an attached array of n_nodes empty elements numbered 0, 1, ...; null on failure. */
ZOLT_API zolt_attached_node_t *zolt_attached_node_t_object_create(zolt_attached_node_t_object_create_args_t *args);
/** @brief Releases an attached array; the node data its elements point to is left alone. */
ZOLT_API void zolt_attached_node_t_object_destroy(zolt_attached_node_t_object_destroy_args_t *args);
/** @brief Creates a leaf array of n_nodes empty elements numbered 0, 1, ...; null on failure. */
ZOLT_API zolt_leaf_node_t *zolt_leaf_node_t_object_create(zolt_leaf_node_t_object_create_args_t *args);
/** @brief Releases a leaf array; the node data and children its elements point to are left alone. */
ZOLT_API void zolt_leaf_node_t_object_destroy(zolt_leaf_node_t_object_destroy_args_t *args);
/** @brief Creates node data: a database copy of the key and the caller's user data (never freed); null on failure. */
ZOLT_API zolt_node_data_t *zolt_node_data_t_object_create(zolt_node_data_t_object_create_args_t *args);
/** @brief Releases node data and its key; the user data is left alone. */
ZOLT_API void zolt_node_data_t_object_destroy(zolt_node_data_t_object_destroy_args_t *args);
/** @brief Creates a node status, with statistics of stride_size counters when node statistics are on; null on failure. */
ZOLT_API zolt_node_status_t *zolt_node_status_t_object_create(zolt_node_status_t_object_create_args_t *args);
/** @brief Releases a node status and its statistics. */
ZOLT_API void zolt_node_status_t_object_destroy(zolt_node_status_t_object_destroy_args_t *args);

/** @brief ZOLT_TRUE for a database: its configuration, status and context valid. */
ZOLT_API int zolt_db_t_validate(zolt_db_t *mdb);
/** @brief ZOLT_TRUE for a context: stride count matching the configuration, tables present. */
ZOLT_API int zolt_context_t_validate(zolt_context_t *context, zolt_db_t *mdb);
/** @brief ZOLT_TRUE for a node: stride, position, parent and counts consistent with the database. */
ZOLT_API int zolt_node_t_validate(zolt_node_t *node, zolt_db_t *mdb);
/** @brief ZOLT_TRUE for an attached entry of an LPM database. */
ZOLT_API int zolt_attached_node_t_validate(zolt_attached_node_t *anode, zolt_db_t *mdb);
/** @brief ZOLT_TRUE for a leaf entry. */
ZOLT_API int zolt_leaf_node_t_validate(zolt_leaf_node_t *lnode, zolt_db_t *mdb);
/** @brief ZOLT_TRUE for node data: a valid key and user data set. */
ZOLT_API int zolt_node_data_t_validate(zolt_node_data_t *node_data);
/** @brief ZOLT_TRUE for a node status for a node of stride_idx. */
ZOLT_API int zolt_node_status_t_validate(zolt_node_status_t *node_status, zolt_db_t *mdb, int16_t stride_idx);
/** @brief ZOLT_TRUE when the arguments of zolt_db_t_create() are usable. */
ZOLT_API int zolt_db_t_create_args_t_validate(zolt_db_t_create_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_db_t_destroy() are usable. */
ZOLT_API int zolt_db_t_destroy_args_t_validate(zolt_db_t_destroy_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_context_t_object_create() are usable. */
ZOLT_API int zolt_context_t_object_create_args_t_validate(zolt_context_t_object_create_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_context_t_object_destroy() are usable. */
ZOLT_API int zolt_context_t_object_destroy_args_t_validate(zolt_context_t_object_destroy_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_node_t_object_create() are usable. */
ZOLT_API int zolt_node_t_object_create_args_t_validate(zolt_node_t_object_create_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_node_t_object_destroy() are usable. */
ZOLT_API int zolt_node_t_object_destroy_args_t_validate(zolt_node_t_object_destroy_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_attached_node_t_object_create() are usable. */
ZOLT_API int zolt_attached_node_t_object_create_args_t_validate(zolt_attached_node_t_object_create_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_attached_node_t_object_destroy() are usable. */
ZOLT_API int zolt_attached_node_t_object_destroy_args_t_validate(zolt_attached_node_t_object_destroy_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_leaf_node_t_object_create() are usable. */
ZOLT_API int zolt_leaf_node_t_object_create_args_t_validate(zolt_leaf_node_t_object_create_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_leaf_node_t_object_destroy() are usable. */
ZOLT_API int zolt_leaf_node_t_object_destroy_args_t_validate(zolt_leaf_node_t_object_destroy_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_node_data_t_object_create() are usable. */
ZOLT_API int zolt_node_data_t_object_create_args_t_validate(zolt_node_data_t_object_create_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_node_data_t_object_destroy() are usable. */
ZOLT_API int zolt_node_data_t_object_destroy_args_t_validate(zolt_node_data_t_object_destroy_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_node_status_t_object_create() are usable. */
ZOLT_API int zolt_node_status_t_object_create_args_t_validate(zolt_node_status_t_object_create_args_t *args);
/** @brief ZOLT_TRUE when the arguments of zolt_node_status_t_object_destroy() are usable. */
ZOLT_API int zolt_node_status_t_object_destroy_args_t_validate(zolt_node_status_t_object_destroy_args_t *args);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
