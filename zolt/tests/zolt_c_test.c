/* Calls libzolt through its public headers from C: a database with the
 * default key and memory callbacks, a key made in its memory, a rendering. */
#include "zolt.h"

#include <stdio.h>
#include <string.h>

/* Creation refuses a configuration whose node renderer is missing, so these stubs fill both slots
   although no node is drawn here. */
static char *render_node_data(void *context) { (void)context; return NULL; }
static char *render_node(void *context) { (void)context; return NULL; }

/* Each check returns its own code, so the exit status tells which one failed. */
int main(void)
{
    zolt_stride_t strides[4] = {8, 8, 8, 8};
    zolt_db_t_create_args_t args;
    memset(&args, 0, sizeof args);
    args.app_name = "ctest";
    args.lpm = 1;
    args.stride_config.strides = strides;
    args.stride_config.n_strides = 4;
    args.stride_config.key_bitsize = 32;
    args.stride_config.key_bytesize = 4;
    zolt_key_callback_default_set(&args.key_cb);
    zolt_memory_callback_default_set(&args.memory_cb);
    args.node_cb.node_data_to_string_buffer_cb = render_node_data;
    args.node_cb.node_to_string_buffer_cb = render_node;

    zolt_db_t *mdb = zolt_db_t_create(&args);
    if (!mdb || zolt_db_t_validate(mdb) != ZOLT_TRUE)
        return 1;
    const uint8_t bytes[4] = {0x0a, 0x0b, 0x0c, 0x00};
    zolt_key_t_object_create_args_t key_args = {mdb, {bytes, 32, 4}};
    zolt_key_t *key = zolt_key_t_object_create(&key_args);
    if (!key)
        return 2;
    if (strcmp(zolt_key_t_to_string_default(key), "key : 0a0b0c00/32, 4") != 0)
        return 3;
    /* Eight bits starting at bit 8 are the second key byte, 0x0b. */
    if (zolt_key_node_idx_get(mdb, key, 8, 8) != 0x0b)
        return 4;
    /* The trace table header: three rules of 104 characters around two title lines. */
    zolt_db_t_string_args_t db_args = {{ZOLT_STRING_TYPE_TABLE, ' ', 0, NULL}, mdb};
    const char *header = zolt_db_t_to_string(&db_args);
    /* A rule takes 105 characters with its newline, so three take 315 and the two title lines the
       other 194, together 509. */
    if (!header || strlen(header) != 509 || header[103] != '-' || header[104] != '\n')
        return 6;
    zolt_key_t_object_destroy_args_t key_destroy = {mdb, key};
    zolt_key_t_object_destroy(&key_destroy);
    /* The counters live inside the database, so they must be read before it is destroyed. The
       totals run from creation to the key's release, and one extra allocation on that path changes
       them. */
    const zolt_memory_stats_t *ms = &mdb->status->memory_status.mem_stats;
    if (ms->alloc_calls != 12 || ms->free_calls != 2)
        return 5;
    zolt_db_t_destroy_args_t destroy = {mdb};
    zolt_db_t_destroy(&destroy);
    puts("ok");
    return 0;
}
