// The daemon's route and next-hop functions, as backends call them.  A route
// record refers to a heap descriptor it owns through nh_ref; the descriptor
// owns the array of next hops.
#include "fabricd_hal.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Backends reach these structs through the layout in the shared header, so a moved field or
// changed size would make a separately built backend read the wrong bytes. Each check here turns
// such a change into a build failure.
static_assert(sizeof(hal_swp_port_t) == 76);
static_assert(offsetof(hal_swp_port_t, mtu) == 8);
static_assert(offsetof(hal_swp_port_t, link_up) == 13);
static_assert(offsetof(hal_swp_port_t, oper_up) == 14);
static_assert(offsetof(hal_packet_t, len) == 4);
static_assert(offsetof(hal_packet_t, data) == 8);
static_assert(sizeof(hal_port_counters_t) == 704);
static_assert(offsetof(hal_link_settings_t, port_type) == 9);
static_assert(offsetof(hal_link_settings_t, autoneg) == 13);
static_assert(offsetof(hal_link_settings_t, supported) == 48);
static_assert(offsetof(hal_link_settings_t, advertising) == 60);
static_assert(sizeof(hal_fdb_entry_t) == 336);
static_assert(offsetof(hal_fdb_entry_t, vlan) == 8);
static_assert(offsetof(hal_fdb_entry_t, kind) == 304);
static_assert(sizeof(hal_event_t) == 336);
static_assert(sizeof(hal_next_hop_t) == 192);
static_assert(sizeof(hal_route_t) == 96);
static_assert(offsetof(hal_route_t, prefix_len) == 17);
static_assert(offsetof(hal_route_t, flags) == 40);
static_assert(offsetof(hal_route_t, nh_ref) == 72);
static_assert(offsetof(hal_resource_usage_t, routes_v6_max) == 20);
static_assert(offsetof(hal_resource_usage_t, mroutes_max) == 24);
static_assert(offsetof(hal_resource_usage_t, hosts_max) == 28);
static_assert(offsetof(hal_resource_usage_t, ecmp_width) == 32);
static_assert(offsetof(hal_resource_usage_t, routes_v4) == 40);
static_assert(offsetof(hal_resource_usage_t, routes_v6) == 60);
static_assert(offsetof(hal_resource_usage_t, ecmp_nh_used) == 76);
static_assert(offsetof(hal_resource_usage_t, acl_used) == 124);
static_assert(offsetof(hal_backend_t, ops) == 0);
// Each table is exactly as many pointers as it has slots, so that a slot number can index it
// directly.
static_assert(sizeof(hal_backend_ops_t) == HAL_BACKEND_OPS_SLOTS * sizeof(void *));
static_assert(sizeof(hal_port_ops_t) == HAL_PORT_OPS_SLOTS * sizeof(void *));
static_assert(sizeof(hal_datapath_ops_t) == HAL_DATAPATH_OPS_SLOTS * sizeof(void *));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(hal_packet_t) == 32);
static_assert(offsetof(hal_packet_t, again) == 28);
static_assert(offsetof(hal_next_hop_desc_t, count) == 184);
#endif

namespace {

// Allocation failure ends the process, so desc_new never returns null and its callers do not test
// for it.
[[noreturn]] void out_of_memory(const char *what, size_t size)
{
    std::fprintf(stderr, "fabricd: out of memory allocating %zu bytes for %s\n", size, what);
    std::abort();
}

hal_next_hop_desc_t *desc_of(const hal_route_t *route)
{
    return reinterpret_cast<hal_next_hop_desc_t *>(static_cast<uintptr_t>(route->nh_ref));
}

// Resizes the descriptor's array to n next hops; the kept ones stay, new ones
// are zero.
void desc_resize(hal_next_hop_desc_t *desc, uint32_t n)
{
    if (n == desc->count)
        return;
    // Zero is handled apart because realloc with size 0 is not portable. A null array with count 0
    // is the empty state.
    if (n == 0) {
        std::free(desc->next_hops);
        desc->next_hops = nullptr;
    } else {
        // realloc may move the array, so pointers to next hops taken before a resize must not be
        // used after it. Going from 2 to 4 keeps entries 0 and 1 and zeroes 2 and 3.
        void *p = std::realloc(desc->next_hops, size_t{n} * sizeof(hal_next_hop_t));
        if (p == nullptr)
            out_of_memory("next hops", size_t{n} * sizeof(hal_next_hop_t));
        desc->next_hops = static_cast<hal_next_hop_t *>(p);
        if (n > desc->count)
            std::memset(desc->next_hops + desc->count, 0,
                        size_t{n - desc->count} * sizeof(hal_next_hop_t));
    }
    desc->count = n;
}

hal_next_hop_desc_t *desc_new(uint32_t n)
{
    // calloc leaves count 0 and a null array, the state desc_resize needs to start from.
    auto *desc = static_cast<hal_next_hop_desc_t *>(std::calloc(1, sizeof(hal_next_hop_desc_t)));
    if (desc == nullptr)
        out_of_memory("a next-hop descriptor", sizeof(hal_next_hop_desc_t));
    desc_resize(desc, n);
    return desc;
}

void desc_free(hal_next_hop_desc_t *desc)
{
    if (desc == nullptr)
        return;
    std::free(desc->next_hops);
    std::free(desc);
}

bool same_next_hops(const hal_next_hop_desc_t *a, const hal_next_hop_desc_t *b)
{
    // The count test keeps null arrays away from memcmp. Comparison is by bytes and position, so
    // the same next hops in another order count as different.
    return a->count == b->count &&
           (a->count == 0 ||
            std::memcmp(a->next_hops, b->next_hops, size_t{a->count} * sizeof(hal_next_hop_t)) == 0);
}

} // namespace

extern "C" {

FABRICD_API void hal_route_init(hal_route_t *route, uint32_t n_next_hops)
{
    // Whatever nh_ref held is overwritten without being released, so a route that already owns a
    // descriptor goes to hal_route_reinit instead.
    std::memset(route, 0, sizeof *route);
    route->nh_ref = reinterpret_cast<uintptr_t>(desc_new(n_next_hops));
}

FABRICD_API void hal_route_reinit(hal_route_t *route, uint32_t n_next_hops)
{
    // nh_ref is read here, so the route must have been prepared or zeroed before; random bytes
    // would be taken for a pointer.
    hal_next_hop_desc_t *desc = desc_of(route);
    if (desc == nullptr)
        desc = desc_new(0);
    // Reused next hops start from zero like fresh ones.
    desc_resize(desc, 0);
    desc_resize(desc, n_next_hops);
    std::memset(route, 0, sizeof *route);
    route->nh_ref = reinterpret_cast<uintptr_t>(desc);
}

FABRICD_API void hal_route_copy(hal_route_t *dst, const hal_route_t *src)
{
    if (dst == src)
        return;
    // dst's own descriptor is set aside before the memcpy puts src's nh_ref over it. Without
    // restoring it both routes would own one descriptor, and the second uninit would free it
    // again.
    hal_next_hop_desc_t *desc = desc_of(dst);
    if (desc == nullptr)
        desc = desc_new(0);
    const hal_next_hop_desc_t *from = hal_next_hop_get(src->nh_ref);
    std::memcpy(dst, src, sizeof *dst);
    dst->nh_ref = reinterpret_cast<uintptr_t>(desc);
    desc_resize(desc, from->count);
    hal_next_hop_copy(desc, from, from->count);
}

FABRICD_API void hal_route_uninit(hal_route_t *route)
{
    desc_free(desc_of(route));
    // Zeroing nh_ref makes a second uninit do nothing, as desc_free returns on null.
    std::memset(route, 0, sizeof *route);
}

FABRICD_API int hal_route_cmp(const hal_route_t *stored, const hal_route_t *given)
{
    // nh_ref differs between equal routes with their own descriptors, so it is cut out: bytes 0 to
    // 71 and 80 to 95 are compared, then the next hops by content. The result is nonzero for
    // equal, the reverse of memcmp.
    constexpr size_t ref_at = offsetof(hal_route_t, nh_ref);
    constexpr size_t after_ref = ref_at + sizeof(uint64_t);
    const auto *a = reinterpret_cast<const unsigned char *>(stored);
    const auto *b = reinterpret_cast<const unsigned char *>(given);
    return std::memcmp(a, b, ref_at) == 0 &&
           std::memcmp(a + after_ref, b + after_ref, sizeof(hal_route_t) - after_ref) == 0 &&
           same_next_hops(hal_next_hop_get(stored->nh_ref), hal_next_hop_get(given->nh_ref));
}

FABRICD_API int hal_route_cmp_dest_only(const hal_route_t *stored, const hal_route_t *given)
{
    return std::memcmp(HAL_ROUTE_KEY(stored), HAL_ROUTE_KEY(given), HAL_ROUTE_KEYSIZE) == 0;
}

FABRICD_API hal_next_hop_desc_t *hal_next_hop_get(uint64_t nh_ref)
{
    // A route that was never prepared has no descriptor: it has no next hops.
    // Callers only read through the result, so one shared empty one serves.
    static hal_next_hop_desc_t empty;
    hal_next_hop_desc_t *desc = reinterpret_cast<hal_next_hop_desc_t *>(static_cast<uintptr_t>(nh_ref));
    return desc != nullptr ? desc : &empty;
}

FABRICD_API void hal_next_hop_copy(hal_next_hop_desc_t *dst, const hal_next_hop_desc_t *src,
                                   uint32_t count)
{
    assert(count <= src->count && "copying more next hops than the source holds");
    if (count == 0 || dst == src)
        return;
    // The destination only grows here: copying 1 next hop into a descriptor of 3 replaces the
    // first and keeps the other two. hal_route_copy resizes beforehand to get an exact count.
    if (dst->count < count)
        desc_resize(dst, count);
    std::memcpy(dst->next_hops, src->next_hops, size_t{count} * sizeof(hal_next_hop_t));
}

FABRICD_API char *hal_mac_to_string(const uint8_t *mac, char *buf)
{
    // Six pairs and five colons make 17 characters plus the terminator, so buf needs at least 18
    // bytes.
    std::snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

} // extern "C"
