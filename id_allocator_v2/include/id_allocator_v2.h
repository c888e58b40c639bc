/**
 * @file id_allocator_v2.h
 * @brief Lowest-free identifier allocator (libnumra).
 */
#ifndef ID_ALLOCATOR_V2_H
#define ID_ALLOCATOR_V2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup numra libnumra
 * @brief Hands out 32-bit identifiers from a range, always the lowest free one.
 *
 * An allocator covers an inclusive range [first_id, last_id] of at most
 * ID_ALLOCATOR_MAX_IDS values.  Memory grows with the identifiers in use.
 * Results are 1 (done) or 0.  An allocator has no lock: callers serialise all
 * calls on one allocator.
 * @{
 */

/** @brief Marks a function exported by libnumra. */
#define NUMRA_API __attribute__((visibility("default")))

/** @brief Largest number of identifiers in one allocator's range (262,144). */
#define ID_ALLOCATOR_MAX_IDS 0x40000u
/** @brief All ones: the result of an internal search that finds nothing. */
#define ID_ALLOCATOR_INVALID_ID 0xFFFFFFFFu

/** @brief An allocator (opaque). */
typedef struct id_allocator_v2 id_allocator_v2_t;

/** @brief Creates an allocator for [first_id, last_id], every identifier free.
 *  @return the allocator, owned by the caller (release it with id_allocator_v2_destroy()), or null when
 *          first_id > last_id, when the range exceeds ID_ALLOCATOR_MAX_IDS or when memory is short. */
NUMRA_API id_allocator_v2_t *id_allocator_v2_create(uint32_t first_id, uint32_t last_id);

/** @brief Releases the allocator; identifiers still in use are forgotten.
 *  @retval 1 released.
 *  @retval 0 allocator is null. */
NUMRA_API int id_allocator_v2_destroy(id_allocator_v2_t *allocator);

/** @brief Takes the lowest free identifier.
 *  @param allocator the allocator.
 *  @param id receives the identifier; must not be null.
 *  @retval 1 *id holds the identifier, now in use.
 *  @retval 0 the range is used up or memory is short; *id is untouched. */
NUMRA_API int id_allocator_v2_alloc(id_allocator_v2_t *allocator, uint32_t *id);

/** @brief Gives id back.
 *  @retval 1 it was in use and is free now.
 *  @retval 0 it is outside the range or not in use. */
NUMRA_API int id_allocator_v2_free(id_allocator_v2_t *allocator, uint32_t id);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
