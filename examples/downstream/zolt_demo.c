/* A downstream program keeping routes in a longest-prefix-match trie through
 * libzolt's database façade, from plain C and the installed headers only. */
#include "zolt.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Shared between the callback and main; it is never reset, so the total is right for a single
   walk. */
static int walked_entries;

/* Counts the stored entries a walk visits (nodes are visited too, without an entry). */
static int count_entry(zolt_walk_data_callback_context_t *context)
{
    if (context->u.data_node)
        ++walked_entries;
    return ZOLT_TRUE;
}

/* Serves as both key and stored value: the database is handed a pointer to the whole struct, and a
   lookup gives it back. */
struct route {
    uint8_t prefix[4];
    int16_t bits;
    const char *name;
};

int main(void)
{
    static struct route routes[] = {
        {{10, 0, 0, 0}, 8, "net-a"},
        {{10, 1, 0, 0}, 16, "net-b"},
        {{192, 168, 1, 0}, 24, "net-c"},
    };
    const int n_routes = (int)(sizeof routes / sizeof routes[0]);
    /* The strides add up to 32, the key width passed to the create call. */
    zolt_stride_t strides[] = {8, 8, 8, 8};
    zolt_db_t *db = zolt_db_create_lpm_match("downstream", 0, strides, 4, 32, NULL, NULL, NULL, NULL);
    if (db == NULL)
        return 1;

    for (int i = 0; i < n_routes; ++i) {
        /* In order: database, key bytes, prefix length in bits, user pointer, configuration. */
        zolt_db_add_args_t add = {db, routes[i].prefix, routes[i].bits, &routes[i], NULL};
        if (zolt_db_add(&add) != ZOLT_SUCCESS)
            return 2;
    }

    uint8_t host[4] = {10, 1, 2, 3};
    zolt_db_lookup_args_t lookup = {db, host, 32, NULL, NULL};
    if (zolt_db_lookup(&lookup) != ZOLT_SUCCESS)
        return 3;
    printf("10.1.2.3 goes to %s\n", ((struct route *)lookup.r_data)->name);

    /* Same prefix and length as routes[0], so the update swaps the pointer stored for that entry
       and adds no new one. */
    static struct route renamed = {{10, 0, 0, 0}, 8, "net-a2"};
    zolt_db_update_args_t update = {db, renamed.prefix, renamed.bits, &renamed, NULL};
    if (zolt_db_update(&update) != ZOLT_SUCCESS)
        return 4;
    /* Only the /8 covers this address, so the output shows the updated name, net-a2. */
    uint8_t other[4] = {10, 9, 9, 9};
    zolt_db_lookup_args_t lookup2 = {db, other, 32, NULL, NULL};
    if (zolt_db_lookup(&lookup2) != ZOLT_SUCCESS)
        return 5;
    printf("10.9.9.9 goes to %s\n", ((struct route *)lookup2.r_data)->name);

    zolt_walk_config_t walk_config;
    /* The defaults must come first, or they would overwrite the callbacks set below. */
    zolt_walk_config_default_set(&walk_config);
    walk_config.callbacks.data_cb = count_entry;
    walk_config.callbacks.path_trace_cb = NULL;
    zolt_db_walk_args_t walk = {db, NULL, &walk_config};
    if (zolt_db_walk(&walk) != ZOLT_SUCCESS)
        return 6;
    printf("walked entries: %d\n", walked_entries);

    /* Removal goes by prefix and length, so routes[0] still finds the entry whose data is now
       renamed. The database must be empty before it is destroyed. */
    for (int i = 0; i < n_routes; ++i) {
        zolt_db_remove_args_t remove = {db, routes[i].prefix, routes[i].bits, NULL, NULL};
        if (zolt_db_remove(&remove) != ZOLT_SUCCESS || remove.r_data == NULL)
            return 7;
    }
    /* The same host that matched before must now find nothing, so success is the failure case
       here. */
    zolt_db_lookup_args_t gone = {db, host, 32, NULL, NULL};
    if (zolt_db_lookup(&gone) == ZOLT_SUCCESS)
        return 8;
    if (zolt_db_destroy_lpm_match(db) != ZOLT_SUCCESS)
        return 9;
    printf("zolt database emptied and destroyed\n");
    return 0;
}
