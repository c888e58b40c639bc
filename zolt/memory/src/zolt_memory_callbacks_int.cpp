// Accounted allocation: the dispatchers every object module calls and the
// default callbacks built on the C library's zeroing allocator.
#include "zolt_base_int.h"

#include <cstdlib>

namespace {

// Obtains memory_size bytes for a request of `requested` bytes, writes the
// header and counts the allocation.  Requests whose total would not fit the
// header's 32-bit size are refused like an allocation the C library refused.
void *default_allocate(const char *fn, zolt_memory_stats_t *sts, uint64_t requested)
{
    // Rounds up to a multiple of 8 that is strictly larger than the request, so at least one spare
    // zero byte follows the data: 7 gives 8, 8 gives 16, 13 gives 16.
    const uint64_t aligned_size = (requested + 8) & ~uint64_t{7};
    const uint64_t memory_size = zolt::memory_header_size + aligned_size;
    ZOLT_LOG_FN(fn, ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_DEBUG, "allocate\n");
    // The sum is kept in 64 bits, so an oversized request shows up here instead of wrapping to a
    // small block. Zeroed memory also gives the header the reference count of 0 that the check
    // below and object_get expect.
    void *block = memory_size <= UINT32_MAX ? calloc(1, static_cast<size_t>(memory_size)) : nullptr;
    if (!block) {
        ZOLT_LOG_FN(fn, ZOLT_MOD_MEMORY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_CRITICAL, "Failed to allocate memory\n");
        return nullptr;
    }
    auto *header = static_cast<zolt_memory_header_t *>(block);
    header->magic = ZOLT_MEMORY_MAGIC;
    header->size = static_cast<uint32_t>(memory_size);
    // Header plus padding: a request of 13 bytes is padded to 16, so its overhead is the header
    // size plus 3.
    header->overhead = static_cast<uint32_t>(memory_size - requested);
    // Callers see only the address behind the header; header_of leads back from it.
    void *memory = static_cast<char *>(block) + zolt::memory_header_size;
    // Has to follow the header writes, as it tests the magic and size just stored.
    if (!zolt_memory_alloc_pointer_validate(memory))
        ZOLT_LOG_FN(fn, ZOLT_MOD_MEMORY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_CRITICAL,
                    "Failed to validate memory pointer %p\n", memory);
    // Counted with the whole block size, header included, the same figure the free callback later
    // adds to freed_bytes.
    sts->alloc_calls += 1;
    sts->allocated_bytes += header->size;
    sts->overhead_bytes += header->overhead;
    return memory;
}

void *zolt_default_memory_alloc_callback(zolt_memory_alloc_callback_context_t *context)
{
    return default_allocate(__func__, context->sts, context->size);
}

void *zolt_default_memory_calloc_callback(zolt_memory_calloc_callback_context_t *context)
{
    // Widened before multiplying: 65536 elements of 65536 bytes would wrap to 0 in 32 bits, but
    // here give 4294967296, which default_allocate refuses.
    return default_allocate(__func__, context->sts, uint64_t{context->n_elems} * context->size);
}

// Re-checks the header before every read of it, as a block may be damaged
// between two reads only by a fault that must stop the process anyway.
zolt_memory_header_t *checked_header(const char *fn, void *memory)
{
    zolt_memory_header_t *header = zolt::header_of(memory);
    if (!zolt_memory_header_t_validate(header)) {
        // Logged ahead of the assert, so the bad addresses are on record before the process stops.
        ZOLT_LOG_FN(fn, ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_ERROR, "zolt_memory_header_t_validate failed...\n");
        ZOLT_LOG_FN(fn, ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_CRITICAL, "Memory header validation failed %p, %p\n",
                    memory, static_cast<void *>(header));
    }
    assert(zolt_memory_header_t_validate(header));
    return header;
}

// Releases a block made by default_allocate. The block must have an intact header and a reference
// count of 0, so an object's owner has to take object_put before coming here.
void zolt_default_memory_free_callback(zolt_memory_free_callback_context_t *context)
{
    void *memory = context->memory;
    if (!zolt_memory_free_pointer_validate(memory)) {
        ZOLT_LOG(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR, "zolt_memory_free_pointer_validate failed...\n");
        ZOLT_LOG(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_CRITICAL, "Failed to validate memory pointer %p\n",
                 memory);
    }
    assert(zolt_memory_free_pointer_validate(memory));
    // Size and overhead are copied out now because the header lies inside the block and is gone
    // after free().
    const uint32_t size = checked_header(__func__, memory)->size;
    const uint32_t overhead = checked_header(__func__, memory)->overhead;
    ZOLT_LOG_MEM("free\n");
    // The C library must get back the address calloc returned, which is the header's and not the
    // caller's pointer.
    free(zolt::header_of(memory));
    context->sts->free_calls += 1;
    context->sts->freed_bytes += size;
    // Overhead is a running balance that shrinks on release, while allocated and freed bytes are
    // separate totals that only grow.
    context->sts->overhead_bytes -= overhead;
}

} // namespace

extern "C" {

// Packs the arguments into a context on the stack and passes it to the configured callback. The
// context lives only for this call, so a callback must not keep its address. A size of 0 does not
// pass the check.
ZOLT_API void *zolt_memory_alloc_callback(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, uint32_t size)
{
    zolt_memory_alloc_callback_context_t context = {cfg, sts, size};
    ZOLT_ENTRY_CHECK(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_CALLBACKS, zolt_memory_alloc_callback_context_t_validate, &context,
                     "Failed to validate memory alloc callback context", nullptr);
    return cfg->memory_cb.alloc_cb(&context);
}

ZOLT_API void *zolt_memory_calloc_callback(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, uint32_t n_elems,
                                           uint32_t size)
{
    zolt_memory_calloc_callback_context_t context = {cfg, sts, n_elems, size};
    // Needs at least one element and an element size of 2 or more.
    ZOLT_ENTRY_CHECK(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_CALLBACKS, zolt_memory_calloc_callback_context_t_validate,
                     &context, "Failed to validate memory calloc callback context", nullptr);
    return cfg->memory_cb.calloc_cb(&context);
}

ZOLT_API void zolt_memory_free_callback(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, void *memory)
{
    zolt_memory_free_callback_context_t context = {cfg, sts, memory};
    // With no return value to report through, a bad context is logged and then asserted. A null
    // memory pointer counts as bad, unlike with the C library's free().
    const int valid = zolt_memory_free_callback_context_t_validate(&context);
    if (!valid) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_CALLBACKS, zolt_memory_free_callback_context_t_validate);
        ZOLT_LOG(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR,
                 "Failed to validate memory free callback context\n");
    }
    assert(zolt_memory_free_callback_context_t_validate(&context));
    cfg->memory_cb.free_cb(&context);
}

ZOLT_API void zolt_memory_callback_default_set(zolt_memory_callback_config_t *memory_cb)
{
    if (!memory_cb) {
        ZOLT_LOG(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR, "Memory callback pointer is NULL\n");
        return;
    }
    // The three belong together: the free callback relies on the header that the two allocating
    // ones write, so memory from another allocator must not reach it.
    memory_cb->alloc_cb = zolt_default_memory_alloc_callback;
    memory_cb->calloc_cb = zolt_default_memory_calloc_callback;
    memory_cb->free_cb = zolt_default_memory_free_callback;
}

} // extern "C"
