/* The vendor link layer through its C header: both kinds carry a unit and
 * are told apart by their kind. */
#include "vendor_link.h"

#include <netlink/errno.h>
#include <stddef.h>

/* Returns 1 if a new link is recognised as its own kind and not the other, takes unit 3 and
   refuses -2. The link is released whatever the outcome. */
static int check(struct rtnl_link *(*alloc)(void), int (*set_unit)(struct rtnl_link *, int),
                 int (*is)(struct rtnl_link *), int (*is_other)(struct rtnl_link *))
{
    struct rtnl_link *link = alloc();
    int ok;
    if (link == NULL)
        return 0;
    ok = is(link) && !is_other(link) && set_unit(link, 3) == 0 && set_unit(link, -2) == -NLE_INVAL;
    rtnl_link_put(link);
    return ok;
}

/* The exit status names the failed step: 1 and 2 for the two kinds, 3 for allocating the plain
   link, 4 for a plain link that passes as bcm_knet or takes its unit. */
int main(void)
{
    struct rtnl_link *plain = rtnl_link_alloc();
    int plain_ok;
    if (!check(rtnl_link_bcm_knet_alloc, rtnl_link_bcm_knet_set_unit, rtnl_link_is_bcm_knet,
               rtnl_link_is_mlx_sx_netdev))
        return 1;
    if (!check(rtnl_link_mlx_sx_netdev_alloc, rtnl_link_mlx_sx_netdev_set_unit,
               rtnl_link_is_mlx_sx_netdev, rtnl_link_is_bcm_knet))
        return 2;
    if (plain == NULL)
        return 3;
    plain_ok = !rtnl_link_is_bcm_knet(plain) && rtnl_link_bcm_knet_set_unit(plain, 1) < 0;
    rtnl_link_put(plain);
    return plain_ok ? 0 : 4;
}
