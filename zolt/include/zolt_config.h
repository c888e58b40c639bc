/**
 * @file zolt_config.h
 * @brief Configuration of a trie database: match kind, stride layout, key, node and memory callbacks.
 */
#ifndef ZOLT_CONFIG_H
#define ZOLT_CONFIG_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_config
 * @brief A database's configuration, created once with the database and never changed.
 *
 * The database façade fills it from zolt_db_create_args_t; these functions are
 * the pieces it uses.  The validators return @ref ZOLT_TRUE when the record is
 * set and obeys its limits, else @ref ZOLT_FALSE; they print nothing.
 * @{ */

/** @brief Creates a configuration (refcnt 1) holding its own copy of the stride widths.
 *  @param args creation arguments; app_name is kept by pointer.
 *  @return the configuration, or null when args are refused or memory is short. */
ZOLT_API zolt_config_t *zolt_config_t_create(zolt_config_t_create_args_t *args);

/** @brief Drops one reference; frees the configuration at the last.
 *  @param args the configuration. */
ZOLT_API void zolt_config_t_destroy(zolt_config_t_destroy_args_t *args);

/** @brief Validates a stride layout: strides set, n_strides 1..126, key_bitsize 1..126, key_bytesize 1..14.
 *  Stride widths are checked when the database is made (1..14 each). */
ZOLT_API int zolt_key_stride_config_t_validate(zolt_key_stride_config_t *stride_config);
/** @brief Validates a key callback record: all five callbacks set. */
ZOLT_API int zolt_key_callback_config_t_validate(zolt_key_callback_config_t *key_cb);
/** @brief Validates a key configuration: its stride layout and its callbacks. */
ZOLT_API int zolt_key_config_t_validate(zolt_key_config_t *key_config);
/** @brief Validates a node callback record: both renderers set. */
ZOLT_API int zolt_node_callback_config_t_validate(zolt_node_callback_config_t *node_cb);
/** @brief Validates a node configuration: its renderers. */
ZOLT_API int zolt_node_global_config_t_validate(zolt_node_global_config_t *node_config);
/** @brief Validates a configuration: app_name set and its key, node and memory parts valid. */
ZOLT_API int zolt_config_t_validate(zolt_config_t *config);
/** @brief Validates the arguments of zolt_config_t_create(): stride layout, all callbacks and app_name set. */
ZOLT_API int zolt_config_t_create_args_t_validate(zolt_config_t_create_args_t *args);
/** @brief Validates the arguments of zolt_config_t_destroy(): the configuration set. */
ZOLT_API int zolt_config_t_destroy_args_t_validate(zolt_config_t_destroy_args_t *args);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
