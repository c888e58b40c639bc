/*
 * Runs allocation, release and teardown in turn; a non-zero exit code tells which stage failed.
 */
#include "id_allocator_v2.h"

#include <stddef.h>

int main(void)
{
    id_allocator_v2_t *a = id_allocator_v2_create(1, 3);
    uint32_t x = 0, y = 0;
    if (a == NULL || !id_allocator_v2_alloc(a, &x) || !id_allocator_v2_alloc(a, &y))
        return 1;
    /* Short-circuit order matters: the second free must fail because the first released id 1. */
    if (x != 1 || y != 2 || !id_allocator_v2_free(a, 1) || id_allocator_v2_free(a, 1))
        return 2;
    return id_allocator_v2_destroy(a) == 1 ? 0 : 3;
}
