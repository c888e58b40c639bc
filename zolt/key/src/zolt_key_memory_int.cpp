// Keys: plain objects with their own reference count, or database objects in
// accounted memory whose count lives in the memory header.
#include "zolt_base_int.h"

#include <cstdlib>
#include <cstring>

namespace {

// Creates and releases keys of two kinds that share one layout, a structure plus a separately
// allocated byte buffer. Plain keys come from calloc and are counted in their own refcnt. Object
// keys are charged to a database's memory configuration and statistics, and are counted through
// object_get and object_put. Both create paths validate, allocate, take the first reference and
// then fill in sizes and bytes. Both destroy paths drop one reference and free the buffer and
// structure with the last. A key must be destroyed by the family that created it.
zolt_key_t *zolt_key_t_alloc(int16_t key_bytesize)
{
    ZOLT_LOG_MEM("allocate\n");
    auto *key = static_cast<zolt_key_t *>(calloc(1, sizeof(zolt_key_t)));
    if (!key)
        return nullptr;
    ZOLT_LOG_MEM("allocate\n");
    // The buffer is zeroed, so a plain key created without source bytes reads as all zero bits.
    key->key = static_cast<uint8_t *>(calloc(static_cast<size_t>(key_bytesize), 1));
    if (!key->key) {
        ZOLT_LOG_MEM("free\n");
        free(key);
        return nullptr;
    }
    return key;
}

// Accepts null. The buffer goes first because its only pointer is inside the structure.
void zolt_key_t_free(zolt_key_t *key)
{
    if (!key)
        return;
    ZOLT_LOG_MEM("free\n");
    free(key->key);
    ZOLT_LOG_MEM("free\n");
    free(key);
}

zolt_key_t *zolt_key_t_object_alloc(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, int16_t key_bytesize)
{
    assert(cfg);
    assert(sts);
    // A negative size would turn into a huge unsigned request in the cast below.
    assert(key_bytesize > 0);
    auto *key = static_cast<zolt_key_t *>(zolt_memory_alloc_callback(cfg, sts, sizeof(zolt_key_t)));
    if (!key)
        return nullptr;
    key->key = static_cast<uint8_t *>(zolt_memory_alloc_callback(cfg, sts, static_cast<uint32_t>(key_bytesize)));
    if (!key->key) {
        // Gives the structure back to the same accounting, so a failed create leaves nothing
        // charged for it.
        zolt_memory_free_callback(cfg, sts, key);
        return nullptr;
    }
    return key;
}

void zolt_key_t_object_free(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, zolt_key_t *key)
{
    assert(cfg);
    assert(sts);
    if (!key)
        return;
    if (key->key)
        zolt_memory_free_callback(cfg, sts, key->key);
    zolt_memory_free_callback(cfg, sts, key);
}

// Copies key_bytesize bytes, so the buffer must have been allocated with the same args. With a
// null args.key the buffer stays as the allocator left it; the reference count is not touched.
void fill(zolt_key_t *key, const zolt_key_t_create_args_t &args)
{
    key->key_bitsize = args.key_bitsize;
    key->key_bytesize = args.key_bytesize;
    if (args.key)
        memcpy(key->key, args.key, static_cast<size_t>(args.key_bytesize));
}

} // namespace

extern "C" {

ZOLT_API zolt_key_t *zolt_key_t_create(zolt_key_t_create_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_KEY, ZOLT_SUBMOD_MEMORY, zolt_key_t_create_args_t_validate, args,
                     "Failed to validate key create args", nullptr);
    ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG, "key create - bits/bytes : %d/%d, key : %p\n",
             args->key_bitsize, args->key_bytesize, static_cast<const void *>(args->key));
    zolt_key_t *key = zolt_key_t_alloc(args->key_bytesize);
    if (!key) {
        ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_ERROR, "Failed to allocate key\n");
        return nullptr;
    }
    ZOLT_LOG_MEM("zolt_key_t_get\n");
    // This first reference belongs to the caller and is given up through zolt_key_t_destroy.
    key->refcnt = 1;
    fill(key, *args);
    return key;
}

ZOLT_API void zolt_key_t_destroy(zolt_key_t_destroy_args_t *args)
{
    ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG, "key destroy\n");
    if (!zolt_key_t_destroy_args_t_validate(args)) {
        ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_ERROR, "Failed to validate key destroy args\n");
        return;
    }
    zolt_key_t *key = args->keyp;
    ZOLT_LOG_MEM("zolt_key_t_put\n");
    assert(key->refcnt != 0);
    // The last holder frees the key instead of storing a zero count: a count of 3 drops to 2, a
    // count of 1 ends the key.
    if (key->refcnt == 1)
        zolt_key_t_free(key);
    else
        key->refcnt -= 1;
}

ZOLT_API zolt_key_t *zolt_key_t_object_create(zolt_key_t_object_create_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_KEY, ZOLT_SUBMOD_MEMORY, zolt_key_t_object_create_args_t_validate, args,
                     "Failed to validate key create args", nullptr);
    const zolt_key_t_create_args_t &ka = args->key_args;
    ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG, "key create - bits/bytes : %d/%d, key : %p\n",
             ka.key_bitsize, ka.key_bytesize, static_cast<const void *>(ka.key));
    zolt_key_t *key =
        zolt_key_t_object_alloc(zolt::db_memory_config(args->mdb), zolt::db_memory_stats(args->mdb), ka.key_bytesize);
    if (!key) {
        ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_ERROR, "Failed to allocate key\n");
        return nullptr;
    }
    // Takes the first reference in the memory header; key->refcnt is not used for object keys.
    zolt::object_get(__func__, "zolt_key_t", key);
    fill(key, ka);
    return key;
}

ZOLT_API void zolt_key_t_object_destroy(zolt_key_t_object_destroy_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_KEY, ZOLT_SUBMOD_MEMORY, zolt_key_t_object_destroy_args_t_validate, args,
                     "Failed to validate key destroy args");
    ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG, "key destroy\n");
    // object_put answers true when the last reference is gone, and only then is the memory
    // returned. The mdb must be the one the key was created with, or the wrong statistics are
    // adjusted.
    if (zolt::object_put(__func__, "zolt_key_t", args->key))
        zolt_key_t_object_free(zolt::db_memory_config(args->mdb), zolt::db_memory_stats(args->mdb), args->key);
}

} // extern "C"
