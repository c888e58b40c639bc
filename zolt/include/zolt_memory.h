/**
 * @file zolt_memory.h
 * @brief Accounted memory of a trie database.
 */
#ifndef ZOLT_MEMORY_H
#define ZOLT_MEMORY_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_memory
 * @brief Every object a database owns comes from its memory callbacks and is counted.
 *
 * Every block carries a 16-byte zolt_memory_header_t (magic, size, overhead,
 * reference count) in front of the pointer handed out and is counted in the
 * database's zolt_memory_stats_t.  The default callbacks
 * (zolt_memory_callback_default_set()) use the C library's allocator; an
 * application may install its own through zolt_db_create_args_t::memory_cb_config.
 * A damaged header is a broken invariant: the process stops.
 * @{ */

/** @brief Allocates zero-filled bytes through cfg's alloc callback, counted in sts.
 *  @param cfg memory configuration.
 *  @param sts counters to charge.
 *  @param size bytes requested, not 0.
 *  @return the user pointer, or null when the context is refused or memory is short. */
ZOLT_API void *zolt_memory_alloc_callback(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, uint32_t size);

/** @brief Allocates n_elems * size zero-filled bytes through cfg's calloc callback, counted in sts.
 *  @param cfg memory configuration.
 *  @param sts counters to charge.
 *  @param n_elems element count, not 0.
 *  @param size bytes per element, at least 2.
 *  @return the user pointer, or null when the context is refused or memory is short. */
ZOLT_API void *zolt_memory_calloc_callback(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts,
                                           uint32_t n_elems, uint32_t size);

/** @brief Releases memory (its reference count back at 0) through cfg's free callback.
 *  A refused context or a damaged header stops the process.
 *  @param cfg memory configuration.
 *  @param sts counters to credit.
 *  @param memory a pointer handed out by the two functions above. */
ZOLT_API void zolt_memory_free_callback(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, void *memory);

/** @brief Installs the library's three default callbacks; the data words are left alone.
 *  @param memory_cb the record to fill. */
ZOLT_API void zolt_memory_callback_default_set(zolt_memory_callback_config_t *memory_cb);

/** @brief Header check: 8-byte aligned, ZOLT_MEMORY_MAGIC, size at least 24 and a multiple of 8.
 *  @return ZOLT_TRUE or ZOLT_FALSE. */
ZOLT_API int zolt_memory_header_t_validate(zolt_memory_header_t *header);
/** @brief Header check for hand-out: valid and reference count 0. */
ZOLT_API int zolt_memory_header_t_alloc_validate(zolt_memory_header_t *header);
/** @brief Header check for release: valid and reference count 0. */
ZOLT_API int zolt_memory_header_t_free_validate(zolt_memory_header_t *header);

/** @brief Checks a user pointer (set, aligned) and the header in front of it; logs a damaged
 *  header at critical level.
 *  @return ZOLT_TRUE or ZOLT_FALSE. */
ZOLT_API int zolt_memory_pointer_validate(void *memory);
/** @brief zolt_memory_pointer_validate() and a reference count of 0. */
ZOLT_API int zolt_memory_alloc_pointer_validate(void *memory);
/** @brief zolt_memory_pointer_validate() and a reference count of 0. */
ZOLT_API int zolt_memory_free_pointer_validate(void *memory);

/** @brief Validates a memory callback record: the three callbacks set. */
ZOLT_API int zolt_memory_callback_config_t_validate(zolt_memory_callback_config_t *memory_cb);
/** @brief Validates a memory configuration: its callbacks. */
ZOLT_API int zolt_memory_config_t_validate(zolt_memory_config_t *cfg);
/** @brief Validates a memory status: set. */
ZOLT_API int zolt_memory_status_t_validate(zolt_memory_status_t *sts);
/** @brief Validates an alloc context: configuration valid, counters set, size not 0. */
ZOLT_API int zolt_memory_alloc_callback_context_t_validate(zolt_memory_alloc_callback_context_t *context);
/** @brief Validates a calloc context: configuration valid, counters set, n_elems not 0, size at least 2. */
ZOLT_API int zolt_memory_calloc_callback_context_t_validate(zolt_memory_calloc_callback_context_t *context);
/** @brief Validates a free context: configuration valid, counters and memory set. */
ZOLT_API int zolt_memory_free_callback_context_t_validate(zolt_memory_free_callback_context_t *context);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
