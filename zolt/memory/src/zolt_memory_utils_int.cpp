// The reference steps every database object takes on its accounted memory:
// one owner at a time, so the count goes 0 -> 1 at creation and 1 -> 0 at
// destruction, with the header verified before each step.
#include "zolt_base_int.h"

namespace {

zolt_memory_header_t *verified_header(const char *fn, void *memory)
{
    assert(memory);
    zolt_memory_header_t *header = zolt::header_of(memory);
    if (!zolt_memory_header_t_validate(header)) {
        ZOLT_LOG_FN(fn, ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_ERROR, "zolt_memory_header_t_validate failed...\n");
        ZOLT_LOG_FN(fn, ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_CRITICAL, "Memory header validation failed %p, %p\n",
                    memory, static_cast<void *>(header));
    }
    assert(zolt_memory_header_t_validate(header));
    assert(header);
    return header;
}

} // namespace

namespace zolt {

void object_get(const char *fn, const char *type_name, void *memory)
{
    ZOLT_LOG_FN(fn, ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_DEBUG, "%s_get\n", type_name);
    assert(verified_header(fn, memory)->refcnt == 0);
    verified_header(fn, memory)->refcnt += 1;
}

bool object_put(const char *fn, const char *type_name, void *memory)
{
    ZOLT_LOG_FN(fn, ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_DEBUG, "%s_put\n", type_name);
    assert(verified_header(fn, memory)->refcnt != 0);
    assert(verified_header(fn, memory)->refcnt == 1);
    zolt_memory_header_t *header = verified_header(fn, memory);
    assert(header->refcnt > 0);
    header->refcnt -= 1;
    return header->refcnt == 0;
}

} // namespace zolt
