#include "strncpy_safe.h"

#include <cstring>

extern "C" QUELL_API int _strncpy_safe(char *dst, uint32_t dst_size, const char *src, uint32_t count)
{
    if (dst == nullptr || src == nullptr)
        return -1;
    // Only the first count characters of the source matter; strnlen never
    // reads past its terminator or beyond them.
    if (strnlen(src, count) < count) {
        // Too short: leave an empty string behind, where there is room for one.
        if (dst_size > 0)
            dst[0] = '\0';
        return -1;
    }
    if (dst_size < static_cast<uint64_t>(count) + 1)
        return -1;
    std::memmove(dst, src, count);
    dst[count] = '\0';
    return 0;
}
