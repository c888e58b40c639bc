/**
 * @file strncpy_safe.h
 * @brief Bounded string copy (libquell).
 */
#ifndef STRNCPY_SAFE_H
#define STRNCPY_SAFE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup quell libquell
 * @brief A bounded, always-terminated string copy.
 * @{
 */

/** @brief Marks a function exported by libquell. */
#define QUELL_API __attribute__((visibility("default")))

/** @brief Copies exactly count characters of the terminated string src into dst and terminates the
 *  result; the areas may overlap.  Thread-safe: it touches only its arguments.
 *  @param dst destination.
 *  @param dst_size capacity of dst in bytes.
 *  @param src the terminated source string.
 *  @param count characters to copy.
 *  @retval 0 copied.
 *  @retval -1 a pointer is null (nothing written), src is shorter than count (dst becomes "" if it
 *          has room for it), or dst_size < count + 1 (dst untouched). */
QUELL_API int _strncpy_safe(char *dst, uint32_t dst_size, const char *src, uint32_t count);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
