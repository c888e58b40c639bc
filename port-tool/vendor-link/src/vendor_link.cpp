// Link-info modules for the bcm_knet and mlx_sx_netdev port devices.
//
// libnl keeps a module's per-link data behind a private member of struct
// rtnl_link.  We do not touch it: the unit of each link object lives in a
// table of our own keyed by the object, and libnl's module hooks tell us when
// an object gets the kind (io_alloc), is parsed from a message (io_parse),
// cloned (io_clone) and released or retyped (io_free).
#include "vendor_link.h"

#include "link_info_ops.h"
#include "vendor_link_int.h"

#include <linux/if_link.h>
#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/msg.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

namespace vendor_link {
namespace {

using unit_t = std::optional<uint32_t>;

class unit_table {
public:
    // Starts keeping a link with no unit; -NLE_NOMEM when memory is short.
    int track(const rtnl_link *link) noexcept { return put(link, std::nullopt); }

    int set(const rtnl_link *link, uint32_t unit) noexcept { return put(link, unit); }

    unit_t get(const rtnl_link *link) const noexcept
    {
        std::lock_guard lock(mu_);
        auto it = units_.find(link);
        return it == units_.end() ? std::nullopt : it->second;
    }

    void forget(const rtnl_link *link) noexcept
    {
        std::lock_guard lock(mu_);
        units_.erase(link);
    }

    size_t size() const noexcept
    {
        std::lock_guard lock(mu_);
        return units_.size();
    }

private:
    int put(const rtnl_link *link, unit_t unit) noexcept
    {
        try {
            std::lock_guard lock(mu_);
            units_.insert_or_assign(link, unit);
            return 0;
        } catch (const std::bad_alloc &) {
            return -NLE_NOMEM;
        }
    }

    // Link objects of any thread may come and go, as libnl allows.
    mutable std::mutex mu_;
    std::unordered_map<const rtnl_link *, unit_t> units_;
};

// Never destroyed: libnl may release links from its own exit-time code, after
// our static objects would be gone.
unit_table &units()
{
    static unit_table *table = new unit_table;
    return *table;
}

int io_alloc(rtnl_link *link)
{
    return units().track(link);
}

int io_parse(rtnl_link *link, nlattr *data, nlattr * /*xstats*/)
{
    int err = units().track(link);
    if (err < 0 || data == nullptr)
        return err;
    nla_policy policy[VENDOR_LINK_ATTR_MAX + 1] = {};
    policy[VENDOR_LINK_UNIT].type = NLA_U32;
    nlattr *tb[VENDOR_LINK_ATTR_MAX + 1];
    err = nla_parse_nested(tb, VENDOR_LINK_ATTR_MAX, data, policy);
    if (err < 0)
        return err;
    if (tb[VENDOR_LINK_UNIT] != nullptr)
        err = units().set(link, nla_get_u32(tb[VENDOR_LINK_UNIT]));
    return err;
}

int io_clone(rtnl_link *dst, rtnl_link *src)
{
    unit_t unit = units().get(src);
    return unit ? units().set(dst, *unit) : units().track(dst);
}

int io_put_attrs(nl_msg *msg, rtnl_link *link)
{
    unit_t unit = units().get(link);
    if (!unit)
        return 0; // the kernel then applies its own default, if it has one
    nlattr *data = nla_nest_start(msg, IFLA_INFO_DATA);
    if (data == nullptr || nla_put_u32(msg, VENDOR_LINK_UNIT, *unit) < 0)
        return -NLE_MSGSIZE;
    nla_nest_end(msg, data);
    return 0;
}

void io_free(rtnl_link *link)
{
    units().forget(link);
}

int io_compare(rtnl_link *a, rtnl_link *b, int /*flags*/)
{
    return units().get(a) != units().get(b);
}

constexpr rtnl_link_info_ops make_ops(const char *kind)
{
    rtnl_link_info_ops ops{};
    ops.io_name = const_cast<char *>(kind); // libnl only reads the name
    ops.io_alloc = io_alloc;
    ops.io_parse = io_parse;
    ops.io_clone = io_clone;
    ops.io_put_attrs = io_put_attrs;
    ops.io_free = io_free;
    ops.io_compare = io_compare;
    return ops;
}

struct kind_module {
    const char *kind;
    rtnl_link_info_ops ops;
    bool registered; // false when another module already owns the kind
};

constinit kind_module bcm_knet{VENDOR_LINK_KIND_BCM_KNET, make_ops(VENDOR_LINK_KIND_BCM_KNET), false};
constinit kind_module mlx_sx_netdev{VENDOR_LINK_KIND_MLX_SX_NETDEV,
                                    make_ops(VENDOR_LINK_KIND_MLX_SX_NETDEV), false};

// The records are constant-initialised, so they are ready when this runs.
// Registered before main so that links parsed from the very first dump
// already carry their unit.
__attribute__((constructor)) void register_modules()
{
    for (kind_module *m : {&bcm_knet, &mlx_sx_netdev})
        m->registered = rtnl_link_register_info(&m->ops) == 0;
}

// libnl refuses (-NLE_BUSY) while links of the kind are still alive; the
// module then stays registered, which is harmless at exit.
__attribute__((destructor)) void unregister_modules()
{
    for (kind_module *m : {&bcm_knet, &mlx_sx_netdev})
        if (m->registered && rtnl_link_unregister_info(&m->ops) == 0)
            m->registered = false;
}

bool is_kind(rtnl_link *link, const kind_module &m)
{
    const char *kind = rtnl_link_get_type(link);
    return kind != nullptr && std::strcmp(kind, m.kind) == 0;
}

rtnl_link *alloc_kind(const kind_module &m)
{
    rtnl_link *link = rtnl_link_alloc();
    if (link != nullptr && rtnl_link_set_type(link, m.kind) < 0) {
        rtnl_link_put(link);
        link = nullptr;
    }
    return link;
}

int set_unit(rtnl_link *link, int unit, const kind_module &m)
{
    // Without our module registered the kind belongs to someone else, and
    // we would never hear when the link goes away.
    if (!m.registered || !is_kind(link, m))
        return -NLE_OPNOTSUPP;
    if (unit < 0)
        return -NLE_INVAL;
    return units().set(link, static_cast<uint32_t>(unit));
}

} // namespace

size_t tracked_links() noexcept
{
    return units().size();
}

} // namespace vendor_link

using namespace vendor_link;

extern "C" {

rtnl_link *rtnl_link_bcm_knet_alloc(void)
{
    return alloc_kind(bcm_knet);
}

int rtnl_link_bcm_knet_set_unit(rtnl_link *link, int unit)
{
    return set_unit(link, unit, bcm_knet);
}

int rtnl_link_is_bcm_knet(rtnl_link *link)
{
    return is_kind(link, bcm_knet);
}

rtnl_link *rtnl_link_mlx_sx_netdev_alloc(void)
{
    return alloc_kind(mlx_sx_netdev);
}

int rtnl_link_mlx_sx_netdev_set_unit(rtnl_link *link, int unit)
{
    return set_unit(link, unit, mlx_sx_netdev);
}

int rtnl_link_is_mlx_sx_netdev(rtnl_link *link)
{
    return is_kind(link, mlx_sx_netdev);
}

} // extern "C"
