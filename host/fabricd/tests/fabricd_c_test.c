/*
 * Calls the route, next-hop, MAC and trace-log functions from plain C and exits with the number of
 * the last failed check, or 0.
 */
#include "fabricd_hal.h"

#include <string.h>

int main(void)
{
    hal_route_t a, b;
    hal_route_init(&a, 2);
    a.family = HAL_AF_INET;
    a.dest[0] = 10;
    a.prefix_len = 8;
    hal_next_hop_get(a.nh_ref)->next_hops[1].port = 3;
    hal_route_init(&b, 0);
    /* b starts with no next hops, so the copy has to grow it to two. */
    hal_route_copy(&b, &a);
    int rc = 0;
    if (!hal_route_cmp(&b, &a) || !hal_route_cmp_dest_only(&b, &a))
        rc = 1;
    if (hal_next_hop_get(b.nh_ref)->count != 2 || hal_next_hop_get(b.nh_ref)->next_hops[1].port != 3)
        rc = 2;
    const uint8_t mac[6] = {0, 1, 2, 3, 4, 0xff};
    char buf[20];
    if (strcmp(hal_mac_to_string(mac, buf), "00:01:02:03:04:ff") != 0)
        rc = 3;
    hal_route_uninit(&a);
    hal_route_uninit(&b);
    _fabricd_tracelog_pd_dbg(4, lttng_logging, "c_test", "main", __LINE__, "done %d", rc);
    return rc;
}
