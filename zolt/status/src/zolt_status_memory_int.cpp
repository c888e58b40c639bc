// The database status is a plain object from the C library's heap: it holds
// the memory counters, so it cannot itself be accounted memory.
#include "zolt_base_int.h"

#include <cstdlib>

namespace {

// Creates and destroys the reference-counted database status. Create validates its arguments,
// takes zeroed memory and hands it out with one reference; destroy gives back one reference and
// frees the object with the last.
zolt_status_t *zolt_status_t_alloc()
{
    ZOLT_LOG_MEM("allocate\n");
    // Zeroed memory means create has only refcnt left to set.
    return static_cast<zolt_status_t *>(calloc(1, sizeof(zolt_status_t)));
}

void zolt_status_t_free(zolt_status_t *status)
{
    if (!status)
        return;
    ZOLT_LOG_MEM("free\n");
    free(status);
}

} // namespace

extern "C" {

ZOLT_API zolt_status_t *zolt_status_t_create(zolt_status_t_create_args_t *args)
{
    assert(args);
    ZOLT_ENTRY_CHECK(ZOLT_MOD_STATUS, ZOLT_SUBMOD_MEMORY, zolt_status_t_create_args_t_validate, args,
                     "Failed to validate zolt status args", nullptr);
    ZOLT_LOG(ZOLT_MOD_STATUS, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG, "Status create\n");
    zolt_status_t *status = zolt_status_t_alloc();
    if (!status)
        return nullptr;
    ZOLT_LOG_MEM("zolt_status_t_get\n");
    status->refcnt = 1;
    return status;
}

ZOLT_API void zolt_status_t_destroy(zolt_status_t_destroy_args_t *args)
{
    // Null args return quietly here; args with a null status go on to the entry check, whose
    // validator refuses them.
    if (!args)
        return;
    ZOLT_ENTRY_CHECK(ZOLT_MOD_STATUS, ZOLT_SUBMOD_MEMORY, zolt_status_t_destroy_args_t_validate, args,
                     "Failed to validate zolt status destroy args");
    zolt_status_t *status = args->status;
    ZOLT_LOG(ZOLT_MOD_STATUS, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG, "status destroy - status %p\n",
             static_cast<void *>(status));
    ZOLT_LOG_MEM("zolt_status_t_put\n");
    assert(status->refcnt != 0);
    // With refcnt 2 the first destroy leaves 1 and keeps the object; the second finds 1 and frees
    // it.
    if (status->refcnt > 1)
        status->refcnt -= 1;
    else
        zolt_status_t_free(status);
}

} // extern "C"
