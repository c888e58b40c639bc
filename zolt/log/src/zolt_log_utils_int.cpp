// The process-wide log level table of the trie library and its controls.
// Plain integer accesses, no lock: levels are set at start-up or from a debugger.
#include "zolt_base_int.h"

int32_t zolt_mod_log_levels[ZOLT_LOG_N_MODULES][ZOLT_LOG_N_SUBMODULES];


extern "C" {

ZOLT_API void zolt_mod_log_init(uint8_t verbose)
{
    const int32_t level = verbose ? ZOLT_LOG_ALL : ZOLT_LOG_CRITICAL;
    for (auto &row : zolt_mod_log_levels)
        for (auto &entry : row)
            entry = level;
}

ZOLT_API zolt_log_level_t zolt_mod_log_level_get(zolt_log_module_t module, zolt_log_submodule_t submodule)
{
    return static_cast<zolt_log_level_t>(zolt_mod_log_levels[module][submodule]);
}

ZOLT_API void zolt_mod_log_level_set(zolt_log_module_t module, zolt_log_submodule_t submodule,
                                     zolt_log_level_t level)
{
    zolt_mod_log_levels[module][submodule] = level;
}

ZOLT_API void zolt_mod_log_level_setall(zolt_log_module_t module, zolt_log_level_t level)
{
    for (auto &entry : zolt_mod_log_levels[module])
        entry = level;
}

ZOLT_API int zolt_mod_log_level_enabled(zolt_log_module_t module, zolt_log_submodule_t submodule,
                                        zolt_log_level_t level)
{
    // The table itself, not zolt::log_enabled: outside a library build that
    // helper calls back here.
    return zolt::truth(level <= zolt_mod_log_levels[module][submodule]);
}

} // extern "C"
