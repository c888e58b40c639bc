// Per-node statistics objects: a record and its slot counters, both in the
// database's accounted memory.
#include "zolt_base_int.h"

namespace {

// Creates and destroys per-node statistics objects, each built from two blocks: the record and its
// array of slot counters. Both blocks go through the memory callbacks with the database's
// configuration and statistics, so allocation and release must use the same database. Creation
// pairs zolt::object_get with the zolt::object_put in destruction, whose result decides whether
// the blocks are freed.
zolt_node_stats_t *zolt_node_stats_t_object_alloc(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts,
                                                  int16_t stride_size)
{
    assert(cfg);
    assert(sts);
    auto *stats = static_cast<zolt_node_stats_t *>(zolt_memory_alloc_callback(cfg, sts, sizeof(zolt_node_stats_t)));
    if (!stats)
        return nullptr;
    // One counter per slot, so a stride size of 16 asks for 16 elements. The size must not be
    // negative: the cast would turn -1 into 4294967295.
    stats->node_counters = static_cast<zolt_counter_t *>(
        zolt_memory_calloc_callback(cfg, sts, static_cast<uint32_t>(stride_size), sizeof(zolt_counter_t)));
    if (!stats->node_counters) {
        // The record is given back when its counters can't be allocated, so the caller gets a
        // complete object or null and nothing leaks.
        zolt_memory_free_callback(cfg, sts, stats);
        return nullptr;
    }
    return stats;
}

void zolt_node_stats_t_object_free(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, zolt_node_stats_t *stats)
{
    assert(cfg);
    assert(sts);
    if (!stats)
        return;
    // The counters go first, since their address is held in the record that is freed next.
    if (stats->node_counters)
        zolt_memory_free_callback(cfg, sts, stats->node_counters);
    zolt_memory_free_callback(cfg, sts, stats);
}

} // namespace

extern "C" {

ZOLT_API zolt_node_stats_t *zolt_node_stats_t_object_create(zolt_node_stats_t_object_create_args_t *args)
{
    // Only node status creation makes these objects: bad arguments are a fault of the library.
    if (!zolt_node_stats_t_object_create_args_t_validate(args))
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_STATS, ZOLT_SUBMOD_MEMORY, zolt_node_stats_t_object_create_args_t_validate);
    assert(zolt_node_stats_t_object_create_args_t_validate(args));
    ZOLT_LOG(ZOLT_MOD_STATS, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG, "node stats create - stride size %d\n",
             args->stride_size);
    zolt_node_stats_t *stats = zolt_node_stats_t_object_alloc(zolt::db_memory_config(args->mdb),
                                                              zolt::db_memory_stats(args->mdb), args->stride_size);
    if (!stats) {
        ZOLT_LOG(ZOLT_MOD_STATS, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_ERROR, "Failed to allocate node stats\n");
        return nullptr;
    }
    zolt::object_get(__func__, "zolt_node_stats_t", stats);
    // The text output uses this as the bound when it reads node_counters, so it must equal the
    // count allocated above.
    stats->stride_size = args->stride_size;
    return stats;
}

ZOLT_API void zolt_node_stats_t_object_destroy(zolt_node_stats_t_object_destroy_args_t *args)
{
    if (!zolt_node_stats_t_object_destroy_args_t_validate(args))
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_STATS, ZOLT_SUBMOD_MEMORY, zolt_node_stats_t_object_destroy_args_t_validate);
    assert(zolt_node_stats_t_object_destroy_args_t_validate(args));
    ZOLT_LOG(ZOLT_MOD_STATS, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG, "node stats destroy\n");
    if (zolt::object_put(__func__, "zolt_node_stats_t", args->stats))
        zolt_node_stats_t_object_free(zolt::db_memory_config(args->mdb), zolt::db_memory_stats(args->mdb),
                                      args->stats);
}

} // extern "C"
