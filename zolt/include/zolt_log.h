/**
 * @file zolt_log.h
 * @brief Process-wide log levels of libzolt, one per module and submodule.
 */
#ifndef ZOLT_LOG_H
#define ZOLT_LOG_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_log
 * @brief The table of log levels that decides which lines libzolt prints.
 *
 * The library prints to standard output, one line per message:
 * `[function name padded to 45]: message`.  A line of level L of a module and
 * submodule is printed when L is at most the level stored for that entry of the
 * 16 x 11 table.  Every entry starts at @ref ZOLT_LOG_CRITICAL, so by default a
 * refused call prints nothing; @ref refusals shows how to see why.  The table
 * is process-wide and read and written without locks; the functions do not
 * check their arguments (module 0..15, submodule 0..10).
 * @{ */

/** @brief Sets every entry of the table.
 *  @param verbose non-zero: every entry to @ref ZOLT_LOG_ALL (very verbose); zero: to @ref ZOLT_LOG_CRITICAL. */
ZOLT_API void zolt_mod_log_init(uint8_t verbose);

/** @brief Reads one entry.
 *  @param module 0..15, not checked.
 *  @param submodule 0..10, not checked.
 *  @return the stored level. */
ZOLT_API zolt_log_level_t zolt_mod_log_level_get(zolt_log_module_t module, zolt_log_submodule_t submodule);

/** @brief Stores level in one entry.
 *  @param module 0..15, not checked.
 *  @param submodule 0..10, not checked.
 *  @param level the new level. */
ZOLT_API void zolt_mod_log_level_set(zolt_log_module_t module, zolt_log_submodule_t submodule,
                                     zolt_log_level_t level);

/** @brief Stores level in the 11 entries of a module: the one call that turns a module's error
 *  lines on, as in `zolt_mod_log_level_setall(ZOLT_MOD_DB, ZOLT_LOG_ERROR)`.
 *  @param module 0..15, not checked; ZOLT_MOD_ALL is a row of its own and changes no other.
 *  @param level the new level. */
ZOLT_API void zolt_mod_log_level_setall(zolt_log_module_t module, zolt_log_level_t level);

/** @brief Tells whether a line of a level is printed for an entry.
 *  @param module 0..15, not checked.
 *  @param submodule 0..10, not checked.
 *  @param level the line's level.
 *  @retval ZOLT_TRUE when level is at most the stored level.
 *  @retval ZOLT_FALSE otherwise. */
ZOLT_API int zolt_mod_log_level_enabled(zolt_log_module_t module, zolt_log_submodule_t submodule,
                                        zolt_log_level_t level);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
