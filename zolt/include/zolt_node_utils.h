/**
 * @file zolt_node_utils.h
 * @brief Places inside a node: positions, attached and leaf indices.
 */
#ifndef ZOLT_NODE_UTILS_H
#define ZOLT_NODE_UTILS_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_node
 * @{ */

/** @name Positions inside a node
 *  A node of a w-bit stride numbers its places as one complete binary tree of
 *  depth w in heap order: the prefix of n bits with value v sits at position
 *  2^n - 1 + v.  Positions 0 .. 2^w - 2 are the attached positions (LPM only),
 *  2^w - 1 .. 2^(w+1) - 2 the leaf positions; an exact-match database numbers its
 *  leaf entries by v directly.  Indices are 16-bit; ZOLT_NODE_IDX_INVALID (-1)
 *  means "no place".  Counts of a stride stop the process on a stride index out of
 *  range; the validity tests never do.
 * @{ */

/** @brief Positions of a node of the stride: 2^(w+1) - 1 (LPM) or 2^w (exact match). */
ZOLT_API int16_t zolt_internal_nodes_at_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Attached entries of a node of the stride: 2^w - 1. */
ZOLT_API int16_t zolt_attached_nodes_at_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Leaf entries of a node of the stride: 2^w. */
ZOLT_API int16_t zolt_leaf_nodes_at_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Largest position: 2^(w+1) - 2. */
ZOLT_API int16_t zolt_maxvalof_node_idx_at_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Largest attached position: 2^w - 2. */
ZOLT_API int16_t zolt_maxvalof_attached_node_idx_at_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Largest leaf position: 2^(w+1) - 2. */
ZOLT_API int16_t zolt_maxvalof_leaf_node_idx_at_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Per-position counters a node of the stride carries: its position count with node statistics on, else 0. */
ZOLT_API int16_t zolt_node_stats_n_get(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Valid attached + valid leaf + valid child entries of the node. */
ZOLT_API int16_t zolt_node_valid_nodes(zolt_db_t *mdb, zolt_node_t *node);

/** @brief ZOLT_TRUE when 0 <= stride_idx < the database's stride count. */
ZOLT_API int zolt_node_stride_idx_valid(zolt_db_t *mdb, int16_t stride_idx);
/** @brief ZOLT_TRUE when 0 <= node_idx < the positions of the stride. */
ZOLT_API int zolt_node_idx_valid(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx);
/** @brief ZOLT_TRUE when 0 <= attached_node_idx < the attached entries of the stride. */
ZOLT_API int zolt_attached_node_idx_valid(zolt_db_t *mdb, int16_t attached_node_idx, int16_t stride_idx);
/** @brief ZOLT_TRUE when 0 <= leaf_node_idx < the leaf entries of the stride. */
ZOLT_API int zolt_leaf_node_idx_valid(zolt_db_t *mdb, int16_t leaf_node_idx, int16_t stride_idx);

/** @brief The position of an attached index (the same number). */
ZOLT_API int16_t zolt_attached_node_idx_to_node_idx(zolt_db_t *mdb, int16_t attached_node_idx, int16_t stride_idx);
/** @brief LPM only: the attached index of an attached position. */
ZOLT_API int16_t zolt_node_idx_to_attached_node_idx(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx);
/** @brief The position of a leaf index: 2^w - 1 + leaf index. */
ZOLT_API int16_t zolt_leaf_node_idx_to_node_idx(zolt_db_t *mdb, int16_t leaf_node_idx, int16_t stride_idx);
/** @brief The leaf index of a position: LPM (position + 1) mod 2^w; exact match the index itself. */
ZOLT_API int16_t zolt_node_idx_to_leaf_node_idx(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx);

/** @brief Position of the key's bits in the stride (as many as it has there, at most w). */
ZOLT_API int16_t zolt_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx);
/** @brief Attached index of a key ending inside the stride (LPM only); its position goes to *r_node_idx when set. */
ZOLT_API int16_t zolt_attached_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, int16_t *r_node_idx);
/** @brief Leaf index of a key running through the stride; its position goes to *r_node_idx when set. */
ZOLT_API int16_t zolt_leaf_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, int16_t *r_node_idx);

/** @brief Left child position in the node's tree; -1 past the largest position. */
ZOLT_API int16_t zolt_node_left_child_node_idx(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx);
/** @brief Right child position in the node's tree; -1 past the largest position.  Note the
 *  argument order: stride before position. */
ZOLT_API int16_t zolt_node_right_child_node_idx(zolt_db_t *mdb, int16_t stride_idx, int16_t node_idx);
/** @brief Left child of an attached index among the attached indices; -1 past the largest. */
ZOLT_API int16_t zolt_attached_node_left_child_node_idx(zolt_db_t *mdb, int16_t attached_node_idx,
                                                        int16_t stride_idx);
/** @brief Right child of an attached index among the attached indices; -1 past the largest. */
ZOLT_API int16_t zolt_attached_node_right_child_node_idx(zolt_db_t *mdb, int16_t attached_node_idx,
                                                         int16_t stride_idx);

/** @brief ZOLT_TRUE when node_idx is an attached position of the node's stride. */
ZOLT_API int zolt_node_idx_falls_at_attached_node(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);
/** @brief ZOLT_TRUE when node_idx is a leaf position of the node's stride. */
ZOLT_API int zolt_node_idx_falls_at_leaf_node(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);
/** @brief The node's attached entry at an attached index; the array must exist (else the process stops). */
ZOLT_API zolt_attached_node_t *zolt_attached_node_at_node_idx(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);
/** @brief The node's leaf entry at a leaf index; the array must exist (else the process stops). */
ZOLT_API zolt_leaf_node_t *zolt_leaf_node_at_node_idx(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);

/** @brief Adds delta to the node's counter at node_idx and, in an LPM database, to every ancestor
 *  position; nothing happens for a node without statistics. */
ZOLT_API void zolt_node_status_stats_counters_update(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx,
                                                     int64_t delta);
/** @} */

/** @} */

#ifdef __cplusplus
}
#endif

#endif
