/**
 * @file zolt_stats.h
 * @brief Per-node statistics objects of a trie database.
 */
#ifndef ZOLT_STATS_H
#define ZOLT_STATS_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_stats
 * @brief What a database counts: operations, nodes and entries, memory.
 *
 * Database-wide counters live in the database's zolt_status_t (mdb->status);
 * per-node counters exist when the configuration enables node statistics
 * (node_stats_enable).  Counters are plain 64-bit additions made on the caller's
 * thread and never reset.  Their renderers are in @ref zolt_string.
 * @{ */

/** @brief Creates zeroed node statistics with stride_size per-position counters in the database's memory.
 *  @return the statistics, or null when args are refused or memory is short. */
ZOLT_API zolt_node_stats_t *zolt_node_stats_t_object_create(zolt_node_stats_t_object_create_args_t *args);
/** @brief Releases the counters and the record. */
ZOLT_API void zolt_node_stats_t_object_destroy(zolt_node_stats_t_object_destroy_args_t *args);

/** @brief ZOLT_TRUE when stats has counters and as many as the positions of stride_idx. */
ZOLT_API int zolt_node_stats_t_validate(zolt_db_t *mdb, int16_t stride_idx, zolt_node_stats_t *stats);
/** @brief ZOLT_TRUE when the creation arguments are usable. */
ZOLT_API int zolt_node_stats_t_object_create_args_t_validate(zolt_node_stats_t_object_create_args_t *args);
/** @brief ZOLT_TRUE when the destruction arguments are usable. */
ZOLT_API int zolt_node_stats_t_object_destroy_args_t_validate(zolt_node_stats_t_object_destroy_args_t *args);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
