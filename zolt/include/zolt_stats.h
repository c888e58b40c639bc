/* Per-node statistics objects of a trie database (present when the
 * configuration enables node statistics).  Renderers: zolt_string.h. */
#ifndef ZOLT_STATS_H
#define ZOLT_STATS_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* New zeroed statistics with stride_size slot counters in the database's memory; null on failure. */
ZOLT_API zolt_node_stats_t *zolt_node_stats_t_object_create(zolt_node_stats_t_object_create_args_t *args);
/* Releases the counters and the record. */
ZOLT_API void zolt_node_stats_t_object_destroy(zolt_node_stats_t_object_destroy_args_t *args);

/* ZOLT_TRUE when stats has counters and as many as the positions of stride_idx. */
ZOLT_API int zolt_node_stats_t_validate(zolt_db_t *mdb, int16_t stride_idx, zolt_node_stats_t *stats);
ZOLT_API int zolt_node_stats_t_object_create_args_t_validate(zolt_node_stats_t_object_create_args_t *args);
ZOLT_API int zolt_node_stats_t_object_destroy_args_t_validate(zolt_node_stats_t_object_destroy_args_t *args);

#ifdef __cplusplus
}
#endif

#endif
