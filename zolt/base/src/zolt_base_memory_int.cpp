// String buffer configurations made by the library own their buffer.
#include "zolt_base_int.h"

#include <cstdlib>

namespace {

// Builds and releases a string buffer record together with the text buffer it points to, as two
// separate heap blocks. Create checks the requested size, allocates both blocks zeroed and then
// fills in the bookkeeping. Destroy checks its arguments and frees both, so a record passed there
// must hold a heap buffer of its own.
zolt_string_buffer_config_t *zolt_string_buffer_config_t_alloc(uint32_t size)
{
    ZOLT_LOG_MEM("allocate\n");
    auto *sb = static_cast<zolt_string_buffer_config_t *>(calloc(1, sizeof(zolt_string_buffer_config_t)));
    if (!sb)
        return nullptr;
    ZOLT_LOG_MEM("allocate\n");
    sb->string_buffer = static_cast<char *>(calloc(size, 1));
    // A record without its buffer is never handed out: the first block is released before
    // reporting failure.
    if (!sb->string_buffer) {
        ZOLT_LOG_MEM("free\n");
        free(sb);
        return nullptr;
    }
    return sb;
}

void zolt_string_buffer_config_t_free(zolt_string_buffer_config_t *sb)
{
    if (!sb)
        return;
    ZOLT_LOG_MEM("free\n");
    // The buffer goes first, because its pointer is read from the record freed below.
    free(sb->string_buffer);
    ZOLT_LOG_MEM("free\n");
    free(sb);
}

} // namespace

extern "C" {

ZOLT_API int zolt_string_buffer_config_t_create_args_t_validate(zolt_string_buffer_config_t_create_args_t *args)
{
    // Both limits are inclusive: 64 and 511 pass, 63 and 512 fail.
    return zolt::truth(args && args->size >= 64 && args->size <= 511);
}

ZOLT_API int zolt_string_buffer_config_t_destroy_args_t_validate(zolt_string_buffer_config_t_destroy_args_t *args)
{
    return zolt::truth(args && args->string_buffer_config);
}

ZOLT_API zolt_string_buffer_config_t *zolt_string_buffer_config_t_create(zolt_string_buffer_config_t_create_args_t *args)
{
    if (!zolt_string_buffer_config_t_create_args_t_validate(args)) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_BASE, ZOLT_SUBMOD_MEMORY, zolt_string_buffer_config_t_create_args_t_validate);
        return nullptr;
    }
    zolt_string_buffer_config_t *sb = zolt_string_buffer_config_t_alloc(args->size);
    if (!sb)
        return nullptr;
    sb->used = 0;
    // Appends measure their remaining room against this value, so it must equal the allocated byte
    // count.
    sb->size = args->size;
    return sb;
}

ZOLT_API void zolt_string_buffer_config_t_destroy(zolt_string_buffer_config_t_destroy_args_t *args)
{
    if (!zolt_string_buffer_config_t_destroy_args_t_validate(args)) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_BASE, ZOLT_SUBMOD_MEMORY, zolt_string_buffer_config_t_destroy_args_t_validate);
        return;
    }
    zolt_string_buffer_config_t_free(args->string_buffer_config);
}

} // extern "C"
