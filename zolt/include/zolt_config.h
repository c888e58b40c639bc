/* Configuration of a trie database: match kind, stride layout, key, node and
 * memory callbacks.  Created once with the database and never changed. */
#ifndef ZOLT_CONFIG_H
#define ZOLT_CONFIG_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* New configuration (refcnt 1) holding its own copy of the stride widths; null on bad args or no memory. */
ZOLT_API zolt_config_t *zolt_config_t_create(zolt_config_t_create_args_t *args);

/* Drops one reference; frees the configuration at the last. */
ZOLT_API void zolt_config_t_destroy(zolt_config_t_destroy_args_t *args);

/* Validators: ZOLT_TRUE when the record obeys its limits (strides 1..126, bits 1..126, bytes 1..14). */
ZOLT_API int zolt_key_stride_config_t_validate(zolt_key_stride_config_t *stride_config);
ZOLT_API int zolt_key_callback_config_t_validate(zolt_key_callback_config_t *key_cb);
ZOLT_API int zolt_key_config_t_validate(zolt_key_config_t *key_config);
ZOLT_API int zolt_node_callback_config_t_validate(zolt_node_callback_config_t *node_cb);
ZOLT_API int zolt_node_global_config_t_validate(zolt_node_global_config_t *node_config);
ZOLT_API int zolt_config_t_validate(zolt_config_t *config);
ZOLT_API int zolt_config_t_create_args_t_validate(zolt_config_t_create_args_t *args);
ZOLT_API int zolt_config_t_destroy_args_t_validate(zolt_config_t_destroy_args_t *args);

#ifdef __cplusplus
}
#endif

#endif
