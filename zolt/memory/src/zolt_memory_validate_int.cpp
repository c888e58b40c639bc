// Checks of accounted memory: headers, user pointers, callback records and
// the callback contexts.
#include "zolt_base_int.h"

#include <cstddef>

// Fixes the memory header's layout at compile time and checks headers, pointers and callback
// contexts at run time. A user pointer is checked by stepping back to its header, and the alloc
// and free variants add a reference count of 0 to that. The context checks build on the
// configuration check, and the allocation dispatchers and default callbacks run them before
// touching memory.
static_assert(sizeof(zolt_memory_header_t) == 16, "memory header is 16 bytes");
static_assert(offsetof(zolt_memory_header_t, magic) == 0);
static_assert(offsetof(zolt_memory_header_t, size) == 4);
static_assert(offsetof(zolt_memory_header_t, overhead) == 8);
// The count has just two bytes, since reserved starts at 14.
static_assert(offsetof(zolt_memory_header_t, refcnt) == 12);
static_assert(offsetof(zolt_memory_header_t, reserved) == 14);
#if UINTPTR_MAX == 0xFFFFFFFFu
// Tested for 32-bit addresses only, because the record holds function pointers, whose size varies
// with the platform.
static_assert(sizeof(zolt_memory_callback_config_t) == 24);
#endif

namespace {

// The low three address bits must be clear: 0x1008 passes, 0x100C does not.
bool aligned8(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 7u) == 0; }

} // namespace

extern "C" {

ZOLT_API int zolt_memory_header_t_validate(zolt_memory_header_t *header)
{
    // Alignment is tested before the magic is read. The smallest block is a header plus 8 bytes,
    // which is what default_allocate makes for a request of 1 to 7 bytes.
    return zolt::truth(header && aligned8(header) && header->magic == ZOLT_MEMORY_MAGIC &&
                       header->size >= zolt::memory_header_size + 8 && header->size % 8 == 0);
}

ZOLT_API int zolt_memory_header_t_alloc_validate(zolt_memory_header_t *header)
{
    // Holds for a fresh block until object_get raises the count to 1.
    return zolt::truth(zolt_memory_header_t_validate(header) && header->refcnt == 0);
}

ZOLT_API int zolt_memory_header_t_free_validate(zolt_memory_header_t *header)
{
    // The same test at the other end of a block's life: object_put must have brought the count
    // back to 0.
    return zolt::truth(zolt_memory_header_t_validate(header) && header->refcnt == 0);
}

ZOLT_API int zolt_memory_pointer_validate(void *memory)
{
    // Null and misaligned pointers are turned away without a log line, before an address in front
    // of them is read. Any reference count is accepted here.
    if (!memory || !aligned8(memory))
        return ZOLT_FALSE;
    zolt_memory_header_t *header = zolt::header_of(memory);
    if (!zolt_memory_header_t_validate(header)) {
        ZOLT_LOG(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_ERROR, "zolt_memory_header_t_validate failed...\n");
        ZOLT_LOG(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_CRITICAL, "Memory header validation failed %p, %p\n",
                 memory, static_cast<void *>(header));
        return ZOLT_FALSE;
    }
    return ZOLT_TRUE;
}

ZOLT_API int zolt_memory_alloc_pointer_validate(void *memory)
{
    return zolt::truth(zolt_memory_pointer_validate(memory) &&
                       zolt_memory_header_t_alloc_validate(zolt::header_of(memory)));
}

ZOLT_API int zolt_memory_free_pointer_validate(void *memory)
{
    return zolt::truth(zolt_memory_pointer_validate(memory) &&
                       zolt_memory_header_t_free_validate(zolt::header_of(memory)));
}

ZOLT_API int zolt_memory_callback_config_t_validate(zolt_memory_callback_config_t *memory_cb)
{
    return zolt::truth(zolt::memory_callbacks_valid(memory_cb));
}

ZOLT_API int zolt_memory_config_t_validate(zolt_memory_config_t *cfg)
{
    return zolt::truth(zolt::memory_config_valid(cfg));
}

ZOLT_API int zolt_memory_status_t_validate(zolt_memory_status_t *sts) { return zolt::truth(sts != nullptr); }

ZOLT_API int zolt_memory_alloc_callback_context_t_validate(zolt_memory_alloc_callback_context_t *context)
{
    return zolt::truth(context && zolt_memory_config_t_validate(context->cfg) && context->sts &&
                       context->size != 0);
}

ZOLT_API int zolt_memory_calloc_callback_context_t_validate(zolt_memory_calloc_callback_context_t *context)
{
    // Limits each factor from below only; a product that is too large is refused later, in
    // default_allocate.
    return zolt::truth(context && zolt_memory_config_t_validate(context->cfg) && context->sts &&
                       context->n_elems != 0 && context->size >= 2);
}

ZOLT_API int zolt_memory_free_callback_context_t_validate(zolt_memory_free_callback_context_t *context)
{
    // Memory need only be non-null here; its header is examined by the default free callback.
    return zolt::truth(context && zolt_memory_config_t_validate(context->cfg) && context->sts &&
                       context->memory);
}

} // extern "C"
