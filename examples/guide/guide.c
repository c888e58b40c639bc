/* The guide's example: a small route table in a libzolt longest-prefix-match
 * database, answering lookups that arrive on a descriptor watched by a libpoll
 * event loop.  Written from the API reference alone; it builds against the
 * installed packages with
 *
 *     cc -std=c11 guide.c $(pkg-config --cflags --libs libzolt libpoll libhostlog)
 *
 * (libhostlog provides the log facility libpoll calls; the switch daemon
 * provides it to plug-ins instead). */
#define _POSIX_C_SOURCE 200809L /* pipe, read, write, close */

#include "libpoll.h"
#include "zolt.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

struct route {
    uint8_t prefix[4];
    int16_t length;
    const char *next_hop;
};

static zolt_db_t *routes_db;
static int answered;

/* A lookup request is 4 address bytes written into the pipe. */
static void on_request(int fd, int events, void *arg)
{
    (void)arg;
    uint8_t address[4];
    if (!(events & POLL_EVENT_READ) || read(fd, address, sizeof address) != (ssize_t)sizeof address)
        return;
    zolt_db_lookup_args_t lookup = {routes_db, address, 32, NULL, NULL};
    const zolt_result_t rc = zolt_db_lookup(&lookup);
    if (rc == ZOLT_SUCCESS)
        printf("%u.%u.%u.%u via %s\n", address[0], address[1], address[2], address[3],
               ((const struct route *)lookup.r_data)->next_hop);
    else
        printf("%u.%u.%u.%u: no route (result %d)\n", address[0], address[1], address[2], address[3], rc);
    ++answered;
}

/* Counts the stored routes a walk visits: node visits come without an entry. */
static int count_route(zolt_walk_data_callback_context_t *context)
{
    if (context->u.data_node)
        ++*(int *)context->args->config->callbacks.data_cb_data;
    return ZOLT_TRUE;
}

int main(void)
{
    static struct route table[] = {
        {{0, 0, 0, 0}, 0, "upstream"},
        {{10, 0, 0, 0}, 8, "core"},
        {{10, 1, 0, 0}, 16, "rack-1"},
        {{192, 168, 7, 0}, 24, "lab"},
    };
    const int n_routes = (int)(sizeof table / sizeof table[0]);

    /* Four 8-bit strides: one node per octet. */
    zolt_stride_t strides[] = {8, 8, 8, 8};
    routes_db = zolt_db_create_lpm_match("guide", 0, strides, 4, 32, NULL, NULL, NULL, NULL);
    if (!routes_db)
        return 1;
    for (int i = 0; i < n_routes; ++i) {
        zolt_db_add_args_t add = {routes_db, table[i].prefix, table[i].length, &table[i], NULL};
        if (zolt_db_add(&add) != ZOLT_SUCCESS)
            return 2;
    }

    /* A refused call returns ZOLT_FALSE (0); with the add module's error
     * lines on, the library says why on standard output. */
    zolt_mod_log_level_setall(ZOLT_MOD_ADD, ZOLT_LOG_ERROR);
    zolt_db_add_args_t too_long = {routes_db, table[1].prefix, 33, &table[1], NULL};
    printf("33-bit add: result %d\n", zolt_db_add(&too_long));
    zolt_mod_log_level_setall(ZOLT_MOD_ADD, ZOLT_LOG_CRITICAL);

    /* The event loop: requests arrive on a pipe. */
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return 3;
    poll_init(NULL);
    poll_add_fd(pipe_fds[0], POLL_EVENT_READ, on_request, NULL);
    static const uint8_t requests[][4] = {{10, 1, 2, 3}, {10, 9, 9, 9}, {192, 168, 7, 42}, {8, 8, 8, 8}};
    for (size_t i = 0; i < sizeof requests / sizeof requests[0]; ++i)
        if (write(pipe_fds[1], requests[i], 4) != 4)
            return 4;
    /* poll_run() never returns; poll_run_once() is one pass over the
     * descriptors (it runs no timers and no idle callbacks). */
    while (answered < 4)
        if (poll_run_once(UINT64_MAX) < 0)
            return 5;
    poll_del_fd(pipe_fds[0]);

    int walked = 0;
    zolt_walk_config_t walk_config;
    zolt_walk_config_default_set(&walk_config);
    walk_config.callbacks.data_cb = count_route;
    walk_config.callbacks.data_cb_data = &walked;
    walk_config.callbacks.path_trace_cb = NULL; /* no trace printed */
    zolt_db_walk_args_t walk = {routes_db, NULL, &walk_config};
    if (zolt_db_walk(&walk) != ZOLT_SUCCESS)
        return 6;
    const zolt_operation_stats_t *ops = &routes_db->status->stats.op_stats;
    printf("%d routes stored; %llu adds, %llu failed; %llu lookups, %llu failed\n", walked,
           (unsigned long long)ops->adds, (unsigned long long)ops->failed_adds,
           (unsigned long long)ops->lookups, (unsigned long long)ops->failed_lookups);

    /* A database is destroyed empty; remove hands each user pointer back. */
    for (int i = 0; i < n_routes; ++i) {
        zolt_db_remove_args_t remove = {routes_db, table[i].prefix, table[i].length, NULL, NULL};
        if (zolt_db_remove(&remove) != ZOLT_SUCCESS || remove.r_data != &table[i])
            return 7;
    }
    if (zolt_db_destroy_lpm_match(routes_db) != ZOLT_SUCCESS)
        return 8;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    printf("done\n");
    return 0;
}
