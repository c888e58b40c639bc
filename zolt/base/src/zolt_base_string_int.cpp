// The bounded append under every renderer and the checks of its arguments.
#include "zolt_base_int.h"

namespace zolt {

void sb_append(zolt_string_buffer_config_t &sb, const char *fmt, ...)
{
    if (sb.used >= sb.size)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(sb.string_buffer + sb.used, sb.size - sb.used, fmt, ap);
    va_end(ap);
    if (n <= 0)
        return;
    // A cut text leaves used at size: later pieces are skipped.
    const uint64_t used = uint64_t{sb.used} + static_cast<uint64_t>(n);
    sb.used = used < sb.size ? static_cast<uint32_t>(used) : sb.size;
}

} // namespace zolt

extern "C" {

ZOLT_API int zolt_string_buffer_config_t_validate(zolt_string_buffer_config_t *string_buffer_config)
{
    return zolt::truth(string_buffer_config && string_buffer_config->string_buffer &&
                       string_buffer_config->size > 2 && string_buffer_config->used <= string_buffer_config->size);
}

ZOLT_API int zolt_object_t_string_args_t_validate(zolt_object_t_string_args_t *args)
{
    return zolt::truth(args && args->type < 4);
}

ZOLT_API int putb(char c, uint32_t n, char *buf, uint32_t size)
{
    if (size == 0 || n > size || !buf)
        return 0;
    for (uint32_t i = 0; i < n; ++i)
        buf[i] = c;
    return static_cast<int>(n);
}

} // extern "C"
