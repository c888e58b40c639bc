/**
 * @file zolt_string.h
 * @brief Text rendering of libzolt records.
 */
#ifndef ZOLT_STRING_H
#define ZOLT_STRING_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_string
 * @brief Every record that can be shown has the same five functions.
 *
 * For a renderable type `T` (zolt_config_t, zolt_key_t, zolt_stats_t, ...):
 * - `T_to_string_buffer(args)` appends the text to the caller's buffer at its
 *   used length and returns the start of the text added.  The used length
 *   advances; text is cut at the end of the buffer (the used length never passes
 *   the size); `written`, when set, receives the characters added.  It returns
 *   null when the arguments are refused or the buffer was already full.
 * - `T_to_string(args)` renders into T's own static buffer (256 characters;
 *   2048 for zolt_db_t) and returns it; the next call of the same family
 *   overwrites it, so it is not for use from two threads at once.
 * - `T_to_string_default(object)` is `T_to_string` with string type
 *   @ref ZOLT_STRING_TYPE_BRIEF, blank fill and indent 0.
 * - `T_string_args_t_validate` and `T_string_buffer_args_t_validate` return
 *   @ref ZOLT_TRUE when the arguments are usable, else @ref ZOLT_FALSE.
 *
 * The string type chooses the text: @ref ZOLT_STRING_TYPE_BRIEF one line,
 * @ref ZOLT_STRING_TYPE_DETAIL one line per field, @ref ZOLT_STRING_TYPE_TABLE a
 * row of the path-trace table (nodes, entries, the database) and
 * @ref ZOLT_STRING_TYPE_NONE nothing; the records of statistics write nothing
 * for the table type either.
 * @{ */

/** @brief Declares the five rendering functions of type T (see @ref zolt_string). */
#define ZOLT_STRING_FAMILY_DECLARE(T)                                               \
    /** @brief Appends the text of a T to the caller's buffer; returns the start of the text added, or null when the arguments are refused or the buffer was full. */ \
    ZOLT_API char *T##_to_string_buffer(T##_string_buffer_args_t *args);           \
    /** @brief Renders a T into the family's static buffer and returns it (null when the arguments are refused); the next call overwrites it. */ \
    ZOLT_API char *T##_to_string(T##_string_args_t *args);                         \
    /** @brief Renders a T in one line (string type BRIEF) into the family's static buffer; null when the object is refused. */ \
    ZOLT_API char *T##_to_string_default(T *object);                               \
    /** @brief ZOLT_TRUE when the string arguments of a T are usable (subject set and acceptable, string type below 4). */ \
    ZOLT_API int T##_string_args_t_validate(T##_string_args_t *args);              \
    /** @brief ZOLT_TRUE when the buffer arguments of a T are usable (buffer and string arguments valid). */ \
    ZOLT_API int T##_string_buffer_args_t_validate(T##_string_buffer_args_t *args);

/** @brief ZOLT_TRUE when the record and its buffer are set, size > 2 and used <= size. */
ZOLT_API int zolt_string_buffer_config_t_validate(zolt_string_buffer_config_t *string_buffer_config);

/** @brief ZOLT_TRUE when args are set and the string type is below 4. */
ZOLT_API int zolt_object_t_string_args_t_validate(zolt_object_t_string_args_t *args);

/** @brief Creates a buffer configuration owning a zeroed buffer.
 *  @param args the size, 64..511 characters.
 *  @return the record (used 0), or null when args are refused or memory is short.  Release it with
 *          zolt_string_buffer_config_t_destroy(). */
ZOLT_API zolt_string_buffer_config_t *zolt_string_buffer_config_t_create(
    zolt_string_buffer_config_t_create_args_t *args);

/** @brief Releases the buffer and the record made by zolt_string_buffer_config_t_create(). */
ZOLT_API void zolt_string_buffer_config_t_destroy(zolt_string_buffer_config_t_destroy_args_t *args);

/** @brief ZOLT_TRUE when the creation arguments are usable (size 64..511). */
ZOLT_API int zolt_string_buffer_config_t_create_args_t_validate(zolt_string_buffer_config_t_create_args_t *args);
/** @brief ZOLT_TRUE when the destruction arguments are usable (record set). */
ZOLT_API int zolt_string_buffer_config_t_destroy_args_t_validate(zolt_string_buffer_config_t_destroy_args_t *args);

/** @brief Fills the first n characters of buf with c, without a terminator.
 *  @param c the fill character.
 *  @param n characters to write.
 *  @param buf the buffer.
 *  @param size its capacity.
 *  @return n, or 0 (nothing written) when buf is null, size is 0 or n > size. */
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

/** @} */

#ifdef __cplusplus
}
#endif

#endif
