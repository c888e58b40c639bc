/* Text rendering of libzolt records.
 *
 * Every renderable type T has five functions:
 *   T_to_string_buffer(args)  renders into the caller's buffer at args' used length; returns the
 *                             start of the new text, or null when args are invalid or the buffer is
 *                             full.  The used length in args advances; text is cut at the buffer end.
 *   T_to_string(args)         renders into T's own static 256-byte buffer (overwritten by the next call).
 *   T_to_string_default(obj)  T_to_string with string type BRIEF, blank fill, indent 0.
 *   T_string_args_t_validate, T_string_buffer_args_t_validate: ZOLT_TRUE when the arguments are usable. */
#ifndef ZOLT_STRING_H
#define ZOLT_STRING_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOLT_STRING_FAMILY_DECLARE(T)                                               \
    ZOLT_API char *T##_to_string_buffer(T##_string_buffer_args_t *args);           \
    ZOLT_API char *T##_to_string(T##_string_args_t *args);                         \
    ZOLT_API char *T##_to_string_default(T *object);                               \
    ZOLT_API int T##_string_args_t_validate(T##_string_args_t *args);              \
    ZOLT_API int T##_string_buffer_args_t_validate(T##_string_buffer_args_t *args);

/* ZOLT_TRUE when buffer and record are set, size > 2 and used <= size. */
ZOLT_API int zolt_string_buffer_config_t_validate(zolt_string_buffer_config_t *string_buffer_config);

/* ZOLT_TRUE when args are set and the string type is below 4. */
ZOLT_API int zolt_object_t_string_args_t_validate(zolt_object_t_string_args_t *args);

/* New buffer configuration owning a zeroed buffer of args->size (64..511) characters; null on failure. */
ZOLT_API zolt_string_buffer_config_t *zolt_string_buffer_config_t_create(
    zolt_string_buffer_config_t_create_args_t *args);

/* Releases the buffer and the record. */
ZOLT_API void zolt_string_buffer_config_t_destroy(zolt_string_buffer_config_t_destroy_args_t *args);

ZOLT_API int zolt_string_buffer_config_t_create_args_t_validate(zolt_string_buffer_config_t_create_args_t *args);
ZOLT_API int zolt_string_buffer_config_t_destroy_args_t_validate(zolt_string_buffer_config_t_destroy_args_t *args);

/* Fills the first n characters of buf with c (no terminator); writes nothing and returns 0 when
 * size is 0 or n > size.  Returns the number of characters written. */
ZOLT_API int putb(char c, uint32_t n, char *buf, uint32_t size);

ZOLT_STRING_FAMILY_DECLARE(zolt_config_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_node_global_config_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_key_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_key_config_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_memory_config_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_memory_status_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_memory_stats_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_operation_stats_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_node_operation_stats_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_node_stats_base_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_node_stats_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_node_global_stats_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_stats_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_status_t)
ZOLT_STRING_FAMILY_DECLARE(zolt_node_global_status_t)

#ifdef __cplusplus
}
#endif

#endif
