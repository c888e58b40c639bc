/* The link-info module record of libnl-route.
 *
 * libnl-route still exports rtnl_link_register_info() and
 * rtnl_link_unregister_info(), but since 3.6 its installed headers no longer
 * declare the record they take.  It is declared here as the 3.x library lays
 * it out, with the public types it is made of (checked against the packaged
 * 3.7 binaries: io_refcnt read at +8, io_compare called at +80, io_list linked
 * at +88 on x86-64; +4, +40, +44 on armhf).  The version check stops a
 * build against a libnl whose record we have not checked; the round-trip
 * tests prove the layout at run time. */
#ifndef VENDOR_LINK_INFO_OPS_H
#define VENDOR_LINK_INFO_OPS_H

#include <netlink/list.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/types.h>
#include <netlink/version.h>

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#if LIBNL_VER_NUM < LIBNL_VER(3, 5) || LIBNL_VER_NUM >= LIBNL_VER(4, 0)
#error "link_info_ops.h: the link-info module record is only checked for libnl 3.5 to 3.x"
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct rtnl_link_info_ops {
    char *io_name;   /* IFLA_INFO_KIND this module handles */
    int io_refcnt;   /* owned by libnl: links using the module */
    int (*io_alloc)(struct rtnl_link *link);
    int (*io_parse)(struct rtnl_link *link, struct nlattr *data, struct nlattr *xstats);
    void (*io_dump[NL_DUMP_MAX + 1])(struct rtnl_link *link, struct nl_dump_params *params);
    int (*io_clone)(struct rtnl_link *dst, struct rtnl_link *src);
    int (*io_put_attrs)(struct nl_msg *msg, struct rtnl_link *link);
    void (*io_free)(struct rtnl_link *link);
    int (*io_compare)(struct rtnl_link *a, struct rtnl_link *b, int flags);
    struct nl_list_head io_list; /* owned by libnl: registry link */
};

int rtnl_link_register_info(struct rtnl_link_info_ops *ops);
int rtnl_link_unregister_info(struct rtnl_link_info_ops *ops);

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(struct rtnl_link_info_ops, io_refcnt) == 4, "io_refcnt at +4");
static_assert(offsetof(struct rtnl_link_info_ops, io_compare) == 40, "io_compare at +40");
static_assert(offsetof(struct rtnl_link_info_ops, io_list) == 44, "io_list at +44");
static_assert(sizeof(struct rtnl_link_info_ops) == 52, "record of 52 bytes");
#else
static_assert(offsetof(struct rtnl_link_info_ops, io_refcnt) == 8, "io_refcnt at +8");
static_assert(offsetof(struct rtnl_link_info_ops, io_compare) == 80, "io_compare at +80");
static_assert(offsetof(struct rtnl_link_info_ops, io_list) == 88, "io_list at +88");
static_assert(sizeof(struct rtnl_link_info_ops) == 104, "record of 104 bytes");
#endif

#endif
