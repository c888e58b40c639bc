/* Bounded string copy (libquell). */
#ifndef STRNCPY_SAFE_H
#define STRNCPY_SAFE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUELL_API __attribute__((visibility("default")))

/* Copies exactly `count` characters of the terminated string `src` into `dst`
 * (capacity `dst_size` bytes) and terminates the result; the areas may
 * overlap.  Returns 0 on success.  Returns -1 when a pointer is null (nothing
 * written), when `src` is shorter than `count` (`dst` becomes "" if it has room
 * for it), or when `dst_size` < `count` + 1 (`dst` untouched). */
QUELL_API int _strncpy_safe(char *dst, uint32_t dst_size, const char *src, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
