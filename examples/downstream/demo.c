/* A downstream program using the installed libraries from plain C. */
#include <id_allocator_v2.h>
#include <strncpy_safe.h>

#include <stdint.h>
#include <stdio.h>

int main(void)
{
    char name[16];
    const char *port = "swp12-breakout";
    /* Takes "swp12" from the longer name; five characters and the terminator need 6 of the 16
       bytes. */
    if (_strncpy_safe(name, sizeof name, port, 5) != 0)
        return 1;
    printf("port prefix: %s\n", name);

    id_allocator_v2_t *ids = id_allocator_v2_create(100, 199);
    if (ids == NULL)
        return 2;
    uint32_t a, b, c;
    if (!id_allocator_v2_alloc(ids, &a) || !id_allocator_v2_alloc(ids, &b) ||
        !id_allocator_v2_alloc(ids, &c))
        return 3;
    /* The casts match %u, since uint32_t need not be unsigned int on every platform. */
    printf("allocated identifiers: %u %u %u\n", (unsigned)a, (unsigned)b, (unsigned)c);
    /* One identifier is given back first, so the next allocation runs with b and c still held. */
    id_allocator_v2_free(ids, a);
    if (!id_allocator_v2_alloc(ids, &a))
        return 4;
    printf("first free identifier: %u\n", (unsigned)a);
    id_allocator_v2_destroy(ids);
    return 0;
}
