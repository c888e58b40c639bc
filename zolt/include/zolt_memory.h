/* Accounted memory of a trie database: every block carries a 16-byte header
 * (magic, size, overhead, reference count) and is counted in the database's
 * memory statistics.  Blocks come from the callbacks of a memory configuration. */
#ifndef ZOLT_MEMORY_H
#define ZOLT_MEMORY_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates size zero-filled bytes through cfg's alloc_cb, counted in sts; null on failure. */
ZOLT_API void *zolt_memory_alloc_callback(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, uint32_t size);

/* Allocates n_elems * size zero-filled bytes through cfg's calloc_cb; null on failure. */
ZOLT_API void *zolt_memory_calloc_callback(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts,
                                           uint32_t n_elems, uint32_t size);

/* Releases memory (reference count 0) through cfg's free_cb; a bad context stops the process. */
ZOLT_API void zolt_memory_free_callback(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, void *memory);

/* Installs the library's three default callbacks; the data words are left alone. */
ZOLT_API void zolt_memory_callback_default_set(zolt_memory_callback_config_t *memory_cb);

/* Header checks: aligned, right magic, plausible size (and, for alloc/free, refcnt 0). */
ZOLT_API int zolt_memory_header_t_validate(zolt_memory_header_t *header);
ZOLT_API int zolt_memory_header_t_alloc_validate(zolt_memory_header_t *header);
ZOLT_API int zolt_memory_header_t_free_validate(zolt_memory_header_t *header);

/* Checks a user pointer and the header in front of it; logs a damaged header. */
ZOLT_API int zolt_memory_pointer_validate(void *memory);
ZOLT_API int zolt_memory_alloc_pointer_validate(void *memory);
ZOLT_API int zolt_memory_free_pointer_validate(void *memory);

/* Record validators: ZOLT_TRUE when the record is usable. */
ZOLT_API int zolt_memory_callback_config_t_validate(zolt_memory_callback_config_t *memory_cb);
ZOLT_API int zolt_memory_config_t_validate(zolt_memory_config_t *cfg);
ZOLT_API int zolt_memory_status_t_validate(zolt_memory_status_t *sts);
ZOLT_API int zolt_memory_alloc_callback_context_t_validate(zolt_memory_alloc_callback_context_t *context);
ZOLT_API int zolt_memory_calloc_callback_context_t_validate(zolt_memory_calloc_callback_context_t *context);
ZOLT_API int zolt_memory_free_callback_context_t_validate(zolt_memory_free_callback_context_t *context);

#ifdef __cplusplus
}
#endif

#endif
