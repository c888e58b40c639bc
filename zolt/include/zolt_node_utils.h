/* Places inside a node.  A node of a w-bit stride numbers its places as one
 * complete binary tree of depth w in heap order: the prefix of n bits with
 * value v sits at position 2^n - 1 + v.  Positions 0 .. 2^w - 2 are the
 * attached positions (LPM only), 2^w - 1 .. 2^(w+1) - 2 the leaf positions;
 * an exact-match database numbers its leaf entries by v directly.  Indices
 * are 16-bit; ZOLT_NODE_IDX_INVALID (-1) means "no place". */
#ifndef ZOLT_NODE_UTILS_H
#define ZOLT_NODE_UTILS_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- counts of a stride (a stride index out of range stops the process) ---- */

/* Positions (LPM: 2^(w+1) - 1; exact match: 2^w), attached entries (2^w - 1), leaf entries (2^w). */
ZOLT_API int16_t zolt_internal_nodes_at_stride(zolt_db_t *mdb, int16_t stride_idx);
ZOLT_API int16_t zolt_attached_nodes_at_stride(zolt_db_t *mdb, int16_t stride_idx);
ZOLT_API int16_t zolt_leaf_nodes_at_stride(zolt_db_t *mdb, int16_t stride_idx);
/* Largest position (2^(w+1) - 2), largest attached position (2^w - 2), largest leaf position (2^(w+1) - 2). */
ZOLT_API int16_t zolt_maxvalof_node_idx_at_stride(zolt_db_t *mdb, int16_t stride_idx);
ZOLT_API int16_t zolt_maxvalof_attached_node_idx_at_stride(zolt_db_t *mdb, int16_t stride_idx);
ZOLT_API int16_t zolt_maxvalof_leaf_node_idx_at_stride(zolt_db_t *mdb, int16_t stride_idx);
/* Per-position counters a node of the stride carries: its position count with node statistics on, else 0. */
ZOLT_API int16_t zolt_node_stats_n_get(zolt_db_t *mdb, int16_t stride_idx);
/* valid attached + valid leaf + valid child entries of the node. */
ZOLT_API int16_t zolt_node_valid_nodes(zolt_db_t *mdb, zolt_node_t *node);

/* ---- validity (ZOLT_TRUE / ZOLT_FALSE, never stops the process on the index) ---- */

ZOLT_API int zolt_node_stride_idx_valid(zolt_db_t *mdb, int16_t stride_idx);
/* True when 0 <= index < the count of its kind at the stride. */
ZOLT_API int zolt_node_idx_valid(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx);
ZOLT_API int zolt_attached_node_idx_valid(zolt_db_t *mdb, int16_t attached_node_idx, int16_t stride_idx);
ZOLT_API int zolt_leaf_node_idx_valid(zolt_db_t *mdb, int16_t leaf_node_idx, int16_t stride_idx);

/* ---- conversions between positions, attached indices and leaf indices ---- */

ZOLT_API int16_t zolt_attached_node_idx_to_node_idx(zolt_db_t *mdb, int16_t attached_node_idx, int16_t stride_idx);
/* LPM only: the attached index of an attached position. */
ZOLT_API int16_t zolt_node_idx_to_attached_node_idx(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx);
/* 2^w - 1 + leaf index. */
ZOLT_API int16_t zolt_leaf_node_idx_to_node_idx(zolt_db_t *mdb, int16_t leaf_node_idx, int16_t stride_idx);
/* LPM: (position + 1) mod 2^w; exact match: the index itself. */
ZOLT_API int16_t zolt_node_idx_to_leaf_node_idx(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx);

/* ---- places of a key ---- */

/* Position of the key's bits in the stride (as many as it has, at most w). */
ZOLT_API int16_t zolt_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx);
/* Attached index of a key ending inside the stride (LPM only); its position goes to *r_node_idx when set. */
ZOLT_API int16_t zolt_attached_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, int16_t *r_node_idx);
/* Leaf index of a key running through the stride; its position goes to *r_node_idx when set. */
ZOLT_API int16_t zolt_leaf_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, int16_t *r_node_idx);

/* ---- moving in a node's tree (-1 past the largest position of the kind) ---- */

ZOLT_API int16_t zolt_node_left_child_node_idx(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx);
/* Note the argument order: stride before position. */
ZOLT_API int16_t zolt_node_right_child_node_idx(zolt_db_t *mdb, int16_t stride_idx, int16_t node_idx);
ZOLT_API int16_t zolt_attached_node_left_child_node_idx(zolt_db_t *mdb, int16_t attached_node_idx,
                                                        int16_t stride_idx);
ZOLT_API int16_t zolt_attached_node_right_child_node_idx(zolt_db_t *mdb, int16_t attached_node_idx,
                                                         int16_t stride_idx);

/* ---- classification and entry access ---- */

ZOLT_API int zolt_node_idx_falls_at_attached_node(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);
ZOLT_API int zolt_node_idx_falls_at_leaf_node(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);
/* The node's entry at an index of its kind; the array must exist (else the process stops). */
ZOLT_API zolt_attached_node_t *zolt_attached_node_at_node_idx(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);
ZOLT_API zolt_leaf_node_t *zolt_leaf_node_at_node_idx(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);

/* Adds delta to the node's counter at node_idx and, in an LPM database, to every ancestor position;
 * nothing happens for a node without statistics. */
ZOLT_API void zolt_node_status_stats_counters_update(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx,
                                                     int64_t delta);

#ifdef __cplusplus
}
#endif

#endif
