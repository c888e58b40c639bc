/* Lowest-free identifier allocator (libnumra).
 *
 * Hands out 32-bit identifiers from an inclusive range [first_id, last_id] of
 * at most ID_ALLOCATOR_MAX_IDS values, always the lowest free one.  Memory
 * grows with the identifiers in use.  An allocator has no lock: callers
 * serialise all calls on one allocator. */
#ifndef ID_ALLOCATOR_V2_H
#define ID_ALLOCATOR_V2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMRA_API __attribute__((visibility("default")))

#define ID_ALLOCATOR_MAX_IDS 0x40000u
#define ID_ALLOCATOR_INVALID_ID 0xFFFFFFFFu

typedef struct id_allocator_v2 id_allocator_v2_t;

/* Creates an allocator for [first_id, last_id].  Null when first_id > last_id,
 * when the range exceeds ID_ALLOCATOR_MAX_IDS or when memory is short.  The
 * caller owns the result and releases it with id_allocator_v2_destroy. */
NUMRA_API id_allocator_v2_t *id_allocator_v2_create(uint32_t first_id, uint32_t last_id);

/* Releases the allocator; identifiers still in use are forgotten.  Returns 1,
 * or 0 for a null allocator. */
NUMRA_API int id_allocator_v2_destroy(id_allocator_v2_t *allocator);

/* Stores the lowest free identifier in *id and returns 1; returns 0 with *id
 * untouched when the range is used up or memory is short.  id must not be
 * null. */
NUMRA_API int id_allocator_v2_alloc(id_allocator_v2_t *allocator, uint32_t *id);

/* Gives id back.  Returns 1 when it was in use, 0 when it is outside the range
 * or not in use. */
NUMRA_API int id_allocator_v2_free(id_allocator_v2_t *allocator, uint32_t id);

#ifdef __cplusplus
}
#endif

#endif
