/* Database-wide status: operation, node and memory counters.  Renderers: zolt_string.h. */
#ifndef ZOLT_STATUS_H
#define ZOLT_STATUS_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* New zeroed status (refcnt 1) for a valid configuration; null on failure. */
ZOLT_API zolt_status_t *zolt_status_t_create(zolt_status_t_create_args_t *args);
/* Drops one reference; frees the status at the last.  Null args: nothing. */
ZOLT_API void zolt_status_t_destroy(zolt_status_t_destroy_args_t *args);

ZOLT_API int zolt_status_t_validate(zolt_status_t *status);
ZOLT_API int zolt_status_t_create_args_t_validate(zolt_status_t_create_args_t *args);
ZOLT_API int zolt_status_t_destroy_args_t_validate(zolt_status_t_destroy_args_t *args);
ZOLT_API int zolt_node_global_status_t_validate(zolt_node_global_status_t *node_status);

#ifdef __cplusplus
}
#endif

#endif
