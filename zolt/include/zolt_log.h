/* Process-wide log levels of libzolt, one per module and submodule.
 * A line of level L is printed when L <= the stored level of its entry. */
#ifndef ZOLT_LOG_H
#define ZOLT_LOG_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets every entry to ZOLT_LOG_ALL when verbose is non-zero, else to ZOLT_LOG_CRITICAL. */
ZOLT_API void zolt_mod_log_init(uint8_t verbose);

/* Returns the stored level of one entry; module 0..15, submodule 0..10 (not checked). */
ZOLT_API zolt_log_level_t zolt_mod_log_level_get(zolt_log_module_t module, zolt_log_submodule_t submodule);

/* Stores level in one entry. */
ZOLT_API void zolt_mod_log_level_set(zolt_log_module_t module, zolt_log_submodule_t submodule,
                                     zolt_log_level_t level);

/* Stores level in the 11 entries of a module. */
ZOLT_API void zolt_mod_log_level_setall(zolt_log_module_t module, zolt_log_level_t level);

/* ZOLT_TRUE when a line of this level is printed for the entry. */
ZOLT_API int zolt_mod_log_level_enabled(zolt_log_module_t module, zolt_log_submodule_t submodule,
                                        zolt_log_level_t level);

#ifdef __cplusplus
}
#endif

#endif
