/* Vendor switch-port link types for libnl-route: bcm_knet and mlx_sx_netdev.
 *
 * Each type is a link-info module registered with libnl-route when the
 * program starts, so rtnl_link_set_type(), rtnl_link_add() and link dumps
 * handle it like any built-in type.  A port device is bound to a numbered
 * switch unit, carried as the VENDOR_LINK_UNIT attribute (u32) nested in the
 * IFLA_INFO_DATA of the link's IFLA_LINKINFO. */
#ifndef VENDOR_LINK_H
#define VENDOR_LINK_H

#include <netlink/route/link.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VENDOR_LINK_API __attribute__((visibility("default")))

/* Kinds as the kernel names them in IFLA_INFO_KIND. */
#define VENDOR_LINK_KIND_BCM_KNET "bcm_knet"
#define VENDOR_LINK_KIND_MLX_SX_NETDEV "mlx_sx_netdev"

/* Attributes inside IFLA_INFO_DATA, the same for both kinds. */
enum {
    VENDOR_LINK_UNSPEC,
    VENDOR_LINK_UNIT, /* u32: the switch unit the port belongs to */
    VENDOR_LINK_ATTR_END
};
#define VENDOR_LINK_ATTR_MAX (VENDOR_LINK_ATTR_END - 1)

/* A new link object of kind bcm_knet, without a unit; null when memory is
 * short.  The caller releases it with rtnl_link_put(). */
VENDOR_LINK_API struct rtnl_link *rtnl_link_bcm_knet_alloc(void);

/* Stores the switch unit of a bcm_knet link.  0 on success; -NLE_OPNOTSUPP
 * when the link is not of that kind, -NLE_INVAL for a negative unit. */
VENDOR_LINK_API int rtnl_link_bcm_knet_set_unit(struct rtnl_link *link, int unit);

/* Non-zero when the link's kind is bcm_knet. */
VENDOR_LINK_API int rtnl_link_is_bcm_knet(struct rtnl_link *link);

/* A new link object of kind mlx_sx_netdev, without a unit; null when memory
 * is short.  The caller releases it with rtnl_link_put(). */
VENDOR_LINK_API struct rtnl_link *rtnl_link_mlx_sx_netdev_alloc(void);

/* Stores the switch unit of an mlx_sx_netdev link.  0 on success;
 * -NLE_OPNOTSUPP when the link is not of that kind, -NLE_INVAL for a
 * negative unit. */
VENDOR_LINK_API int rtnl_link_mlx_sx_netdev_set_unit(struct rtnl_link *link, int unit);

/* Non-zero when the link's kind is mlx_sx_netdev. */
VENDOR_LINK_API int rtnl_link_is_mlx_sx_netdev(struct rtnl_link *link);

#ifdef __cplusplus
}
#endif

#endif
