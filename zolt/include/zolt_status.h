/**
 * @file zolt_status.h
 * @brief Database-wide status: operation, node and memory counters.
 */
#ifndef ZOLT_STATUS_H
#define ZOLT_STATUS_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_stats
 * @{ */

/** @brief Creates a zeroed status (refcnt 1) for a valid configuration.
 *  @return the status, or null when args are refused or memory is short. */
ZOLT_API zolt_status_t *zolt_status_t_create(zolt_status_t_create_args_t *args);
/** @brief Drops one reference; frees the status at the last.  Null args: nothing. */
ZOLT_API void zolt_status_t_destroy(zolt_status_t_destroy_args_t *args);

/** @brief ZOLT_TRUE when the status is set. */
ZOLT_API int zolt_status_t_validate(zolt_status_t *status);
/** @brief ZOLT_TRUE when args are set and the configuration is valid. */
ZOLT_API int zolt_status_t_create_args_t_validate(zolt_status_t_create_args_t *args);
/** @brief ZOLT_TRUE when args and the status are set. */
ZOLT_API int zolt_status_t_destroy_args_t_validate(zolt_status_t_destroy_args_t *args);
/** @brief ZOLT_TRUE when the node status is set. */
ZOLT_API int zolt_node_global_status_t_validate(zolt_node_global_status_t *node_status);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
