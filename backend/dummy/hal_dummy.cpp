// Dummy switch backend: software devices of 64 ports that answer the daemon
// from memory.  Ports and routes live in the device record, transmitted
// packets come straight back as received, and every hardware operation this
// backend has no use for answers with a fixed result.
//
// The daemon's functions (routes, next hops, trace log, tracepoints, log
// facility) are resolved when the daemon loads this plug-in.
#include "hal_dummy.h"
#include "hal_dummy_int.h"

#include "hash_table.h"
#include "libpoll.h"
#include "log_facility.h"

#include <sys/time.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "brenmoor_fabricd_tp.h"

namespace {

// Reported for each port from hal_dummy_init until hal_dummy_set_port stores another value.
constexpr uint32_t port_mtu = 9000;
constexpr uint32_t first_vlan = 3000;
// With first_vlan this gives the ids 3000 to 3062, since the last one is 3000 + 63 - 1.
constexpr uint32_t vlan_count = 63;
// In microseconds: 60,000,000 us is 60 seconds.
constexpr uint64_t periodic_us = 60000000;
constexpr uint32_t generated_entries = 16;

// Levels of the daemon's trace log.
constexpr int level_stub = -1;
// A larger _min_log_level lets more through: at 3 the info messages are logged and the debug ones
// are not, at 4 both are. The stub level of -1 passes at any setting from -1 upwards.
constexpr int level_info = 3;
constexpr int level_debug = 4;

// Doubles as the "already created" mark: while it is null dummy_enum_backends may still create
// devices, and once it is set later calls report none. Timers and the daemon hold pointers into
// this block, so it has to stay where it is.
hal_dummy_backend *dummy_devices;   // created once, never freed
int dummy_count;                    // NUM_DUMMIES as parsed
// Unsigned, so it wraps to 0 on overflow instead of failing. The modulo test in
// hal_dummy_get_port_counters merely gets one shorter interval at that point.
uint32_t port_counter_calls;        // shared by every port of every device
// Kept between calls of hal_dummy_get_generated_entries, so the addresses move on over time. It
// goes from 255 back to 0, after which earlier addresses come round again.
uint8_t generated_entry_counter;

// Valid only because base sits at offset 0 of the record, which hal_dummy_int.h asserts at compile
// time. The pointer must be one that dummy_enum_backends handed out.
hal_dummy_backend *dummy_of(hal_backend_t *dev)
{
    return reinterpret_cast<hal_dummy_backend *>(dev);
}

} // namespace

// A message goes to the daemon's trace log when the log wants its level or
// while LTTng traces the matching event; its arguments are evaluated only then.
#define DUMMY_TRACE(level, tracelog, event, fmt, ...)                                             \
    do {                                                                                          \
        bool lttng_on_ = lttng_logging && lttng_ust_tracepoint_enabled(brenmoor_fabricd, event);  \
        if (_min_log_level >= (level) || lttng_on_)                                               \
            tracelog((level), lttng_on_, "backend/dummy/hal_dummy", __func__, __LINE__,           \
                     fmt __VA_OPT__(, ) __VA_ARGS__);                                             \
    } while (0)
// __VA_OPT__ drops the comma when the format has no arguments, so a plain string works as the
// whole call.
#define DUMMY_INFO(fmt, ...) \
    DUMMY_TRACE(level_info, _fabricd_tracelog_pd_info, pd_info, fmt __VA_OPT__(, ) __VA_ARGS__)
#define DUMMY_DBG(fmt, ...) \
    DUMMY_TRACE(level_debug, _fabricd_tracelog_pd_dbg, pd_dbg, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Allocation wrappers: the backend cannot work without its memory, so a
// refusal is logged and ends the process.
[[noreturn]] void alloc_failed(int wrapper_line, const char *file, int line, bool calloc_failed)
{
    // The log call takes the size of the format, terminator included, so each format string is
    // written twice and both copies must change together. The int{} braces accept sizeof because
    // it is a constant that fits.
    if (_min_log_level >= LOG_LEVEL_CRIT) {
        if (calloc_failed)
            _log_log(LOG_LEVEL_CRIT, "%s %s:%d CRIT calloc returned NULL at %s:%d\n",
                     int{sizeof("%s %s:%d CRIT calloc returned NULL at %s:%d\n")},
                     _log_datestamp(), "log", wrapper_line, file, line);
        else
            _log_log(LOG_LEVEL_CRIT, "%s %s:%d CRIT malloc returned NULL at %s:%d.\n",
                     int{sizeof("%s %s:%d CRIT malloc returned NULL at %s:%d.\n")},
                     _log_datestamp(), "log", wrapper_line, file, line);
    }
    // Runs whether or not the line was logged. The wrappers below depend on this never returning,
    // as they have no other path for a null pointer.
    std::abort();
}

// Never returns null, so callers use the result unchecked. The memory is uninitialised and is
// released with std::free.
void *checked_malloc(size_t size, const char *file, int line)
{
    void *p = std::malloc(size);
    if (p == nullptr)
        alloc_failed(__LINE__, file, line, false);
    return p;
}

// Like checked_malloc, but the memory is zeroed. The device array relies on that for its callback
// pointers, which must start out null.
void *checked_calloc(size_t n, size_t size, const char *file, int line)
{
    void *p = std::calloc(n, size);
    if (p == nullptr)
        alloc_failed(__LINE__, file, line, true);
    return p;
}

// A macro so that __LINE__ is the line of the caller, which the CRIT message prints next to the
// line inside the wrapper.
#define DUMMY_MALLOC(size) checked_malloc((size), "hal_dummy", __LINE__)
#define DUMMY_CALLOC(n, size) checked_calloc((n), (size), "hal_dummy", __LINE__)

// Sets one bit of a bitmap of storage_bits bits; -1 for a bit beyond it.
int bitmap_set(uint32_t *bitmap, unsigned long storage_bits, int bit)
{
    // The sign is tested first: cast to unsigned long, a negative bit would become a huge number
    // and the message would be the only hint of its origin. A bit equal to storage_bits is already
    // out of range.
    if (bit < 0 || static_cast<unsigned long>(bit) >= storage_bits) {
        if (_min_log_level >= LOG_LEVEL_CRIT)
            _log_log(LOG_LEVEL_CRIT,
                     "%s %s:%d CRIT Failure trying to set bit %d, only %lu of storage available.\n",
                     int{sizeof("%s %s:%d CRIT Failure trying to set bit %d, only %lu of storage "
                                "available.\n")},
                     _log_datestamp(), "genl_port", __LINE__, bit, storage_bits);
        return -1;
    }
    // Bits are numbered from the low end of 32-bit words. Bit 12 is mask 0x1000 in word 0, and bit
    // 35 would be mask 0x8 in word 1.
    bitmap[bit / 32] |= 1u << (bit % 32);
    return 0;
}

void vlan_append(vlan_list *list, uint32_t id)
{
    // The array grows only when full, starting at 2 and doubling. The 63 ids added by
    // hal_dummy_init take it through 2, 4, 8, 16 and 32 to 64, leaving one place free.
    if (list->count == list->capacity) {
        uint32_t capacity = list->capacity == 0 ? 2 : list->capacity * 2;
        auto *ids = static_cast<uint32_t *>(DUMMY_MALLOC(capacity * sizeof(uint32_t)));
        // An empty list has a null ids pointer, which memcpy must not be given even for zero
        // bytes.
        if (list->count > 0)
            std::memcpy(ids, list->ids, list->count * sizeof(uint32_t));
        // The old array goes only after its ids were copied. For the first allocation this frees a
        // null pointer, which does nothing.
        std::free(list->ids);
        list->ids = ids;
        list->capacity = capacity;
    }
    list->ids[list->count++] = id;
}

// Linear search that returns the index of the first match, or -1. With dest_only the comparison is
// left to hal_route_cmp_dest_only, which an update needs because the rest of the new route may
// differ from the stored one. An index stays valid only until the next removal, which shifts later
// entries.
int hal_dummy_find_route(hal_dummy_backend *dev, const hal_route_t *route, bool dest_only)
{
    const route_store *routes = &dev->routes;
    for (uint32_t i = 0; i < routes->num_entries; ++i) {
        const hal_route_t *stored = &routes->entries[i];
        // Both comparison functions answer nonzero for a match, the opposite of memcmp.
        int match = dest_only ? hal_route_cmp_dest_only(stored, route) : hal_route_cmp(stored, route);
        if (match)
            return static_cast<int>(i);
    }
    return -1;
}

// The 60-second timer: reports an empty event to the daemon.
void hal_dummy_periodic(uint64_t period_us, void *arg)
{
    (void)period_us;
    // The argument is the device that hal_dummy_start_periodic registered with the timer.
    auto *dev = static_cast<hal_dummy_backend *>(arg);
    if (dev == nullptr || dev->periodic_cb == nullptr)
        return;
    hal_event_t event;
    // Clears the whole structure, padding included, so the daemon sees zero in every field.
    std::memset(&event, 0, sizeof event);
    dev->periodic_cb(&dev->base, event);
}

// ---- Operations with behaviour -------------------------------------------

int hal_dummy_init(hal_backend_t *backend, int flags)
{
    (void)flags;
    // Expects a device fresh from dummy_enum_backends and has to run before any route operation,
    // because it creates the route array. Callbacks are left alone, so those registered earlier
    // survive.
    hal_dummy_backend *dev = dummy_of(backend);
    // All 16384 slots are allocated at once. The array therefore never moves or grows, and
    // hal_dummy_add_route only has to compare the count with route_capacity.
    dev->routes.entries =
        static_cast<hal_route_t *>(DUMMY_CALLOC(route_capacity, sizeof(hal_route_t)));
    dev->routes.num_entries = 0;
    for (int i = 0; i < ports_per_device; ++i) {
        hal_swp_port_t *port = &dev->ports[i];
        port->mac[0] = 0;
        // The five bytes after the leading 0 all hold the port number plus one, so port 0 gets
        // 00:01:01:01:01:01 and port 9 gets 00:0a:0a:0a:0a:0a. Ports of one device differ, while
        // the same port on two devices has the same address.
        std::memset(port->mac + 1, i + 1, 5);
        port->mtu = port_mtu;
        // Ports start down. The first hal_dummy_set_port with link_up set is then a change and
        // triggers the link callback.
        port->link_up = 0;
        port->oper_up = 0;
        std::memset(&dev->port_counters[i], 0, sizeof dev->port_counters[i]);
    }
    dev->vlans = vlan_list{};
    for (uint32_t v = 0; v < vlan_count; ++v)
        vlan_append(&dev->vlans, first_vlan + v);
    DUMMY_INFO("max bridges: %d using vlans %d-%d", 64, 3000, 3064);
    return 1;
}

// Hands out a snapshot, so later changes to the port do not show in out. The port number is used
// as an index without a check and must lie in 0 to ports_per_device - 1.
void hal_dummy_get_port(hal_backend_t *backend, int port, hal_swp_port_t *out)
{
    std::memcpy(out, &dummy_of(backend)->ports[port], sizeof *out);
}

// The shared call counter is tested before it is incremented, so the very first read bumps its
// port, then the 21st, the 41st and so on, whichever port is being read. A port read for the first
// time on call 21 gets 1, 2, 4 and 8 in the four counters, while one read on call 22 still has
// zeros.
void hal_dummy_get_port_counters(hal_backend_t *backend, int port, hal_port_counters_t *out)
{
    hal_port_counters_t *counters = &dummy_of(backend)->port_counters[port];
    // Traffic "flows" on every 20th read, counted over all ports and devices.
    if (port_counter_calls++ % 20 == 0) {
        counters->c[HAL_CNT_RX_PACKETS] += 1;
        counters->c[HAL_CNT_TX_PACKETS] += 2;
        counters->c[HAL_CNT_RX_OCTETS] += 4;
        counters->c[HAL_CNT_TX_OCTETS] += 8;
    }
    // Copied after the bump, so the caller sees the new values at once. The size is the fixed
    // HAL_PORT_COUNTERS_COPY_SIZE and not the size of the structure, and out must have room for
    // that many bytes.
    std::memcpy(out, counters, HAL_PORT_COUNTERS_COPY_SIZE);
}

// Compares the wanted settings with the stored ones field by field and acts on differences only,
// so repeating a call logs nothing and raises no link event. Just the MAC, the MTU and link_up are
// taken from in; other fields are ignored.
void hal_dummy_set_port(hal_backend_t *backend, int port, const hal_swp_port_t *in)
{
    hal_dummy_backend *dev = dummy_of(backend);
    hal_swp_port_t *stored = &dev->ports[port];
    if (std::memcmp(stored->mac, in->mac, sizeof stored->mac) != 0) {
        char old_mac[20] = {0};
        char new_mac[20] = {0};
        // Both strings are made before the stored address is overwritten, as the message shows the
        // old and the new one.
        hal_mac_to_string(stored->mac, old_mac);
        hal_mac_to_string(in->mac, new_mac);
        DUMMY_INFO("MAC changed for %d: %s -> %s", port, old_mac, new_mac);
        std::memcpy(stored->mac, in->mac, sizeof stored->mac);
    }
    if (stored->mtu != in->mtu) {
        DUMMY_INFO("MTU changed for %d: %d -> %d", port, static_cast<int>(stored->mtu),
                   static_cast<int>(in->mtu));
        stored->mtu = in->mtu;
    }
    if (stored->link_up != in->link_up) {
        DUMMY_INFO("Link changed for %d: %s -> %s", port, stored->link_up ? "up" : "down",
                   in->link_up ? "up" : "down");
        // The new state is stored before the callback runs, so a callback that reads the port back
        // through hal_dummy_get_port already sees it.
        stored->link_up = in->link_up;
        // There is no real link to wait for, so the operational state follows the requested state
        // immediately.
        stored->oper_up = in->link_up;
        // The daemon may configure ports before it registers for link events.
        if (dev->link_cb != nullptr)
            dev->link_cb(backend, port, in->link_up);
    }
}

int hal_dummy_get_link_settings(hal_backend_t *backend, int port, hal_link_settings_t *out)
{
    (void)backend;
    (void)port;
    // Both bitmaps are cleared first because bitmap_set only turns bits on and would leave
    // whatever the caller's buffer held.
    std::memset(out->supported, 0, sizeof out->supported);
    std::memset(out->advertising, 0, sizeof out->advertising);
    // The same single mode is reported as supported and as advertised, for every port and whatever
    // its link state.
    bitmap_set(out->supported, HAL_LINK_MODE_BITS, 12);
    bitmap_set(out->advertising, HAL_LINK_MODE_BITS, 12);
    out->port_type = 3;
    out->autoneg = 1;
    return 0;
}

void hal_dummy_set_link_cb(hal_backend_t *backend, hal_link_cb cb)
{
    // A later call replaces the callback, and null turns link events off, since hal_dummy_set_port
    // tests the pointer before use.
    dummy_of(backend)->link_cb = cb;
}

// A packet is two heap blocks, the header and its data. Both belong to the caller until
// hal_dummy_free_packet takes them back.
hal_packet_t *hal_dummy_alloc_packet(hal_backend_t *backend, int flags, uint32_t size)
{
    (void)backend;
    (void)flags;
    auto *pkt = static_cast<hal_packet_t *>(DUMMY_MALLOC(sizeof(hal_packet_t)));
    pkt->len = size;
    pkt->data = static_cast<uint8_t *>(DUMMY_MALLOC(size));
    return pkt;
}

void hal_dummy_free_packet(hal_backend_t *backend, hal_packet_t *pkt)
{
    (void)backend;
    // The data goes first because its pointer is read from the header. The packet must be one
    // whose two blocks both came from malloc, as in hal_dummy_alloc_packet.
    std::free(pkt->data);
    std::free(pkt);
}

// With no callback set, or null, transmitted packets are still counted as delivered but nobody
// receives them.
void hal_dummy_set_rx_cb(hal_backend_t *backend, hal_rx_cb cb) { dummy_of(backend)->rx_cb = cb; }

void hal_dummy_set_tx_done_cb(hal_backend_t *backend, hal_tx_done_cb cb)
{
    dummy_of(backend)->tx_done_cb = cb;
}

// Every port but 0 is wired back to the daemon: what goes out comes in again.
int hal_dummy_tx_packet(hal_backend_t *backend, int port, hal_packet_t *pkt, int *deliveries)
{
    // Runs synchronously: the receive callback and then the completion callback are called before
    // this returns. A packet sent out port 5 without a repeat gives one delivery, and one sent out
    // port 0 gives none but is still reported as done.
    hal_dummy_backend *dev = dummy_of(backend);
    DUMMY_INFO("%d byte packet sent out port %d", static_cast<int>(pkt->len), port);
    int count = 0;
    do {
        // The callback gets the sender's own packet, not a copy. It must not free it, because the
        // loop condition reads pkt->again after each delivery and the completion callback is given
        // the same pointer.
        if (port != 0) {
            if (dev->rx_cb != nullptr)
                dev->rx_cb(backend, 0, pkt);
            ++count;
        }
    } while (pkt->again != 0);
    if (deliveries != nullptr)
        *deliveries = count;
    // Comes last, and pkt is not touched afterwards, so the completion callback is the place where
    // the packet can be released.
    if (dev->tx_done_cb != nullptr)
        dev->tx_done_cb(backend, pkt, count);
    return 1;
}

// The limits are constants, while usage is recounted from the route store on every call. For
// example, three plain IPv4 routes and three multipath routes, two of which have identical next
// hops, give routes_v4 = 3 and ecmp_nh_used = 2 * 64 = 128.
void hal_dummy_get_resource_usage(hal_backend_t *backend, hal_resource_usage_t *out)
{
    const route_store *routes = &dummy_of(backend)->routes;
    out->routes_max = 16384;
    out->routes_v6_max = 8192;
    out->mroutes_max = 0;
    out->hosts_max = 16384;
    out->ecmp_width = 64;
    out->acl_used = 0;
    out->routes_v4 = 0;
    out->routes_v6 = 0;
    out->ecmp_nh_used = 0;
    // Routes sharing a set of next hops share its hardware entries.
    hash_table *nh_sets = hash_table_alloc(49152);
    for (uint32_t i = 0; i < routes->num_entries; ++i) {
        const hal_route_t *route = &routes->entries[i];
        const hal_next_hop_desc_t *desc = hal_next_hop_get(route->nh_ref);
        // A route with no next hop or a single one takes a place in the route counts. Routes with
        // two or more count only through their next-hop set and appear in neither routes_v4 nor
        // routes_v6.
        if (desc->count < 2) {
            if (route->flags & HAL_ROUTE_F_IPV6)
                out->routes_v6++;
            else
                out->routes_v4++;
        } else if (hash_table_add(nh_sets, desc->next_hops,
                                  desc->count * static_cast<uint32_t>(sizeof(hal_next_hop_t)),
                                  reinterpret_cast<void *>(uintptr_t{1}))) {
            // Reached only when the add succeeded, that is for the first route with this set. The
            // key is the raw bytes of the next-hop array, so the same hops in another order count
            // as another set. Each new set is charged the full width of 64, however few hops it
            // has.
            out->ecmp_nh_used += out->ecmp_width;
        }
    }
    // The values are the marker 1 and not heap pointers, hence no function for freeing them.
    hash_table_free(nh_sets, nullptr);
}

// Builds a new table holding heap copies of the routes, so the caller can keep and change it while
// the store moves on. The backend keeps no pointer to the table or to the copies, which leaves
// both to the caller.
hash_table *hal_dummy_get_routes(hal_backend_t *backend)
{
    const route_store *routes = &dummy_of(backend)->routes;
    hash_table *hal_routes = hash_table_alloc(route_capacity);
    for (uint32_t i = 0; i < routes->num_entries; ++i) {
        const hal_route_t *stored = &routes->entries[i];
        const hal_next_hop_desc_t *desc = hal_next_hop_get(stored->nh_ref);
        auto *hal_route = static_cast<hal_route_t *>(DUMMY_MALLOC(sizeof(hal_route_t)));
        // The copy is set up for the right number of next hops before anything is copied into it,
        // which is why the stored route's descriptor is looked up first.
        hal_route_init(hal_route, desc->count);
        hal_route_copy(hal_route, stored);
        hal_next_hop_copy(hal_next_hop_get(hal_route->nh_ref), desc, desc->count);
        // The add is work, done in every build; its failure (a key the fresh
        // table already holds) is a broken invariant, reported as an assertion
        // naming the call.
        if (!hash_table_add(hal_routes, HAL_ROUTE_KEY(hal_route), HAL_ROUTE_KEYSIZE, hal_route))
            __assert_fail("hash_table_add(hal_routes, HAL_ROUTE_KEY(hal_route), HAL_ROUTE_KEYSIZE, hal_route)",
                          __FILE__, __LINE__, __ASSERT_FUNCTION);
    }
    return hal_routes;
}

// Appends without searching. The caller must not add a route whose key is already stored, because
// hal_dummy_get_routes ends the process on a repeated key; a changed route goes through
// hal_dummy_update_route. Returns 1 when stored and 0 when all 16384 slots are in use.
int hal_dummy_add_route(hal_backend_t *backend, const hal_route_t *route)
{
    route_store *routes = &dummy_of(backend)->routes;
    if (routes->num_entries == route_capacity) {
        if (_min_log_level >= LOG_LEVEL_WARN)
            _log_log(LOG_LEVEL_WARN, "%s %s:%d WARN route store full (%u routes), route not added\n",
                     int{sizeof("%s %s:%d WARN route store full (%u routes), route not added\n")},
                     _log_datestamp(), "hal_dummy", __LINE__, route_capacity);
        return 0;
    }
    const hal_next_hop_desc_t *desc = hal_next_hop_get(route->nh_ref);
    hal_route_t *slot = &routes->entries[routes->num_entries];
    // The slot may still hold the bytes of a route that was removed or moved down, so it is
    // initialised afresh before the copy.
    hal_route_init(slot, desc->count);
    hal_route_copy(slot, route);
    // Counted only once the slot is complete, which keeps entries[0, num_entries) valid
    // throughout.
    routes->num_entries++;
    return 1;
}

// The route must be present, which the assertions check. Order is kept by closing the gap, so the
// cost grows with the number of routes behind the removed one.
int hal_dummy_remove_route(hal_backend_t *backend, const hal_route_t *route)
{
    hal_dummy_backend *dev = dummy_of(backend);
    route_store *routes = &dev->routes;
    int idx = hal_dummy_find_route(dev, route, false);
    assert(routes->num_entries > 0);
    assert(idx >= 0);
    // Has to come before the move, which overwrites this entry.
    hal_route_uninit(&routes->entries[idx]);
    // The number of entries behind the removed one: with 5 routes and idx 1 it is 5 - 1 - 1 = 3,
    // and entries 2 to 4 move down to 1 to 3. For the last entry it is 0 and nothing moves.
    uint32_t after = routes->num_entries - static_cast<uint32_t>(idx) - 1;
    if (after > 0)
        std::memmove(&routes->entries[idx], &routes->entries[idx + 1], after * sizeof(hal_route_t));
    // The slot that drops out still holds a byte copy of the last route. What it refers to now
    // belongs to the moved entry, so that slot must not be uninitialised as well.
    routes->num_entries--;
    return 1;
}

// Replaces a stored route in place, found by destination alone. Its index, and with it the order
// of the store, does not change.
int hal_dummy_update_route(hal_backend_t *backend, const hal_route_t *route)
{
    hal_dummy_backend *dev = dummy_of(backend);
    const hal_next_hop_desc_t *desc = hal_next_hop_get(route->nh_ref);
    int idx = hal_dummy_find_route(dev, route, true);
    assert(idx >= 0);
    hal_route_t *stored = &dev->routes.entries[idx];
    assert(stored->family == route->family &&
           memcmp(stored->dest, route->dest, sizeof(stored->dest)) == 0 &&
           stored->prefix_len == route->prefix_len);
    // The new route may have a different number of next hops, so the entry is prepared again for
    // that number before the copy.
    hal_route_reinit(stored, desc->count);
    hal_route_copy(stored, route);
    return 1;
}

// Next-hop objects are not kept: routes carry their own next hops.
int hal_dummy_nh_add(hal_backend_t *backend, void *a, void *b)
{
    (void)backend, (void)a, (void)b;
    // Level -1 makes this line appear even when info messages are switched off, although it uses
    // the info tracepoint.
    DUMMY_TRACE(level_stub, _fabricd_tracelog_pd_info, pd_info, "%s: stubbed out", __func__);
    return 1;
}

int hal_dummy_nh_update(hal_backend_t *backend, void *a, void *b, void *c)
{
    (void)backend, (void)a, (void)b, (void)c;
    DUMMY_TRACE(level_stub, _fabricd_tracelog_pd_info, pd_info, "%s: stubbed out", __func__);
    return 1;
}

int hal_dummy_nh_delete(hal_backend_t *backend, void *a, void *b)
{
    (void)backend, (void)a, (void)b;
    DUMMY_TRACE(level_stub, _fabricd_tracelog_pd_info, pd_info, "%s: stubbed out", __func__);
    return 1;
}

// Returns a new table of heap entries that the backend does not keep. Sixteen entries are
// attempted, but those made while the counter stands still have the same address and VLAN, so the
// table usually ends up with only a few.
hash_table *hal_dummy_get_generated_entries(hal_backend_t *backend, int flags)
{
    (void)backend;
    (void)flags;
    hash_table *entries = hash_table_alloc(4096);
    for (uint32_t i = 0; i < generated_entries; ++i) {
        timeval now{};
        gettimeofday(&now, nullptr);
        hal_fdb_entry_t entry;
        // Clearing the structure gives any byte not set below a fixed value, so equal entries also
        // have equal key bytes.
        std::memset(&entry, 0, sizeof entry);
        // The clock decides when the address changes. With tv_usec at 1234565 and i at 5 the sum
        // 1234570 is divisible by 10, so the fifth address byte goes up by one from this entry on.
        if ((static_cast<uint64_t>(now.tv_usec) + i) % 10 == 0)
            generated_entry_counter++;
        const uint8_t mac[6] = {0x00, 0xde, 0xad, 0xbe, generated_entry_counter, 0x01};
        std::memcpy(entry.mac, mac, sizeof mac);
        entry.vlan = first_vlan;
        entry.kind = 2;
        auto *copy = static_cast<hal_fdb_entry_t *>(DUMMY_MALLOC(sizeof entry));
        std::memcpy(copy, &entry, sizeof entry);
        // The entry serves as its own key, so it must live as long as the table does. When the key
        // is already present the table did not take the copy, and it is freed here.
        if (!hash_table_add(entries, copy, HAL_FDB_KEYSIZE, copy))
            std::free(copy);
    }
    return entries;
}

void hal_dummy_start_periodic(hal_backend_t *backend, hal_periodic_cb cb)
{
    hal_dummy_backend *dev = dummy_of(backend);
    // Stored before the timer is registered, so even the first tick finds a callback.
    dev->periodic_cb = cb;
    poll_add_periodic(periodic_us, periodic_us, hal_dummy_periodic, dev);
}

// The age is accepted and dropped; entries in this backend do not age.
int hal_dummy_set_l2_age_timer(hal_backend_t *backend, int age)
{
    (void)backend;
    (void)age;
    DUMMY_DBG("Setting l2 age timer");
    return 1;
}

int hal_dummy_get_info(hal_backend_t *backend, char *buf, size_t size)
{
    (void)backend;
    // A buffer without room for the terminator holds no text to measure.
    if (size == 0)
        return 0;
    // Output is cut to fit and always terminated. The length is measured afterwards because
    // snprintf returns the full length even when it cuts: a buffer of 8 bytes yields 7, a large
    // enough one 35.
    std::snprintf(buf, size, "{\"unit\" : dummy, \"chip\" : \"none\" }\n");
    return static_cast<int>(std::strlen(buf));
}

// ---- Stubs ------------------------------------------------------------------

int stub_ret0(hal_backend_t *) { return 0; }
int stub_ret1(hal_backend_t *) { return 1; }
int stub_ret64(hal_backend_t *) { return 64; }
void stub_none(hal_backend_t *) {}

// Writes one byte of the third argument, which must therefore have at least 13 bytes.
void stub_set_byte12(hal_backend_t *, void *, uint8_t *record) { record[12] = 1; }
int stub_zero32(hal_backend_t *, void *, void *area)
{
    // The caller's area must be at least 32 bytes long.
    std::memset(area, 0, 32);
    return 0;
}
// This and the next two differ only in the number stored. The place is the third argument, and the
// second is ignored.
void stub_store3(hal_backend_t *, void *, uint32_t *place) { *place = 3; }
void stub_store2(hal_backend_t *, void *, uint32_t *place) { *place = 2; }
void stub_store1(hal_backend_t *, void *, uint32_t *place) { *place = 1; }
void stub_store3_and_0(hal_backend_t *, void *, uint32_t *place, void *, uint32_t *other)
{
    *place = 3;
    *other = 0;
}
// Unlike the stores above, the place is the second argument and there is a result.
int stub_store0_ret1(hal_backend_t *, uint32_t *place)
{
    *place = 0;
    return 1;
}

// Erases the signature so that functions of different shapes fit one slot type. The compiler can
// no longer check a function against its slot, so parameter order and types have to be matched by
// hand whenever a slot is assigned.
template <typename F>
hal_op_fn op(F *fn)
{
    return reinterpret_cast<hal_op_fn>(fn);
}

// Both ends are included; a single slot is written with first equal to last.
struct slot_range {
    uint16_t first, last;
};

} // namespace

extern "C" {

// These definitions take their C linkage and export from here and from hal_dummy.h. They read none
// of their arguments, so the result does not depend on the device or its state.
MOCKRA_API void _hal_dummy_port_show_all(hal_backend_t *) {}
MOCKRA_API int _hal_dummy_cutthrough_set(hal_backend_t *) { return 0; }

MOCKRA_API int hal_dummy_port_mirror_add(hal_backend_t *) { return 0; }
MOCKRA_API int hal_dummy_port_mirror_del(hal_backend_t *) { return 0; }
MOCKRA_API int hal_dummy_need_per_link_route_cleanup(hal_backend_t *) { return 0; }
MOCKRA_API int hal_dummy_is_dscp_pcp_combination_supported(hal_backend_t *) { return 0; }
MOCKRA_API int hal_dummy_nhg_nexthop_get_capability(hal_backend_t *) { return 0; }
MOCKRA_API int hal_dummy_l2_nexthop_add(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_nexthop_delete(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_nexthop_update(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_nhg_add(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_nhg_update(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_nhg_delete(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_nhg_member_add(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_nhg_member_update(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_nhg_member_delete(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_nhg_dump_backend_info(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_is_vplag_global_share_enabled(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_ecmp_get_hw_nhg_id(hal_backend_t *) { return -1; }
MOCKRA_API int hal_dummy_l2_ecmp_dump_backend_info(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_ecmp_get_rsrc_count(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l2_ecmp_get_rsrc_max(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nexthop_add(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nexthop_delete(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nexthop_update(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nexthop_compare(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nhg_add(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nhg_update(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nhg_delete(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nhg_member_add(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nhg_member_update(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nhg_member_delete(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nhg_dump_backend_info(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_ecmp_dump_backend_info(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_nhg_post_cleanup(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_ecmp_get_rsrc_count(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_l3_ecmp_get_rsrc_max(hal_backend_t *) { return 1; }
MOCKRA_API int hal_dummy_enable_dhcp_snoop(hal_backend_t *) { return 1; }

// The position in the list is the slot number, so entries must not be reordered or dropped. Slot 1
// is the named function, and the last two, 8 and 9, return nothing.
const hal_port_ops_t hal_dummy_port_ops = {{
    op(stub_ret0), op(_hal_dummy_port_show_all), op(stub_ret0), op(stub_ret0), op(stub_ret0),
    op(stub_ret0), op(stub_ret0), op(stub_ret0), op(stub_none), op(stub_none),
}};

// Again ordered by slot, with the named function at slot 6. Slots 2, 13, 14, 15, 21, 23 and 24 are
// null, and each null holds its place so that later entries keep their numbers.
const hal_datapath_ops_t hal_dummy_datapath_ops = {{
    op(stub_ret0), op(stub_ret0), nullptr, op(stub_ret0), op(stub_ret0),
    op(stub_ret0), op(_hal_dummy_cutthrough_set), op(stub_ret0), op(stub_ret0), op(stub_ret0),
    op(stub_ret0), op(stub_ret0), op(stub_ret0), nullptr, nullptr,
    nullptr, op(stub_ret0), op(stub_ret0), op(stub_ret0), op(stub_ret0),
    op(stub_ret0), nullptr, op(stub_ret0), nullptr, nullptr,
    op(stub_ret0), op(stub_ret0), op(stub_ret0),
}};

} // extern "C"

namespace {

// The daemon's slot order.  Slots not named here stay null: operations this
// backend does not provide.
hal_backend_ops_t make_backend_ops()
{
    // Value initialisation makes every slot null, which both the double-fill check in put and the
    // meaning of unnamed slots rely on.
    hal_backend_ops_t t{};
    auto put = [&t](unsigned slot, hal_op_fn fn) {
        // Catches a slot listed in ops and again in a range, or in two ranges. It works only in
        // builds with assertions; otherwise the later entry silently wins.
        assert(t.slot[slot].fn == nullptr && "slot filled twice");
        t.slot[slot].fn = fn;
    };
    // Fills each range including its end, so {1, 3} covers slots 1, 2 and 3.
    auto put_all = [&put](std::initializer_list<slot_range> ranges, hal_op_fn fn) {
        for (slot_range r : ranges)
            for (unsigned s = r.first; s <= r.last; ++s)
                put(s, fn);
    };

    // Pairs slot and function explicitly, so the order of the rows does not matter. What counts is
    // that each number appears once over this list and the ranges below.
    const struct {
        uint16_t slot;
        hal_op_fn fn;
    } ops[] = {
        {HAL_OP_INIT, op(hal_dummy_init)},
        {HAL_OP_GET_PORT, op(hal_dummy_get_port)},
        {HAL_OP_GET_PORT_COUNTERS, op(hal_dummy_get_port_counters)},
        {HAL_OP_SET_PORT, op(hal_dummy_set_port)},
        {HAL_OP_GET_LINK_SETTINGS, op(hal_dummy_get_link_settings)},
        {HAL_OP_SET_LINK_CB, op(hal_dummy_set_link_cb)},
        {HAL_OP_ALLOC_PACKET, op(hal_dummy_alloc_packet)},
        {HAL_OP_FREE_PACKET, op(hal_dummy_free_packet)},
        {HAL_OP_SET_RX_CB, op(hal_dummy_set_rx_cb)},
        {HAL_OP_SET_TX_DONE_CB, op(hal_dummy_set_tx_done_cb)},
        {HAL_OP_TX_PACKET, op(hal_dummy_tx_packet)},
        {HAL_OP_GET_RESOURCE_USAGE, op(hal_dummy_get_resource_usage)},
        {HAL_OP_GET_ROUTES, op(hal_dummy_get_routes)},
        {HAL_OP_ADD_ROUTE, op(hal_dummy_add_route)},
        {HAL_OP_REMOVE_ROUTE, op(hal_dummy_remove_route)},
        {HAL_OP_UPDATE_ROUTE, op(hal_dummy_update_route)},
        {HAL_OP_NH_ADD, op(hal_dummy_nh_add)},
        {HAL_OP_NH_UPDATE, op(hal_dummy_nh_update)},
        {HAL_OP_NH_DELETE, op(hal_dummy_nh_delete)},
        {HAL_OP_GET_GENERATED_ENTRIES, op(hal_dummy_get_generated_entries)},
        {HAL_OP_START_PERIODIC, op(hal_dummy_start_periodic)},
        {HAL_OP_SET_L2_AGE_TIMER, op(hal_dummy_set_l2_age_timer)},
        {HAL_OP_GET_INFO, op(hal_dummy_get_info)},
        // Stubs that answer through their arguments.
        {6, op(stub_set_byte12)},
        {10, op(stub_zero32)},
        {14, op(stub_store3)},
        {16, op(stub_store2)},
        {17, op(stub_store2)},
        {19, op(stub_store1)},
        {21, op(stub_store3_and_0)},
        {169, op(stub_store0_ret1)},
        // Stubs the daemon may also find by name.
        {206, op(hal_dummy_port_mirror_add)},
        {207, op(hal_dummy_port_mirror_del)},
        {208, op(hal_dummy_need_per_link_route_cleanup)},
        {209, op(hal_dummy_is_dscp_pcp_combination_supported)},
        {229, op(hal_dummy_nhg_nexthop_get_capability)},
        {230, op(hal_dummy_l2_nexthop_add)},
        {231, op(hal_dummy_l2_nexthop_delete)},
        {232, op(hal_dummy_l2_nexthop_update)},
        {233, op(hal_dummy_l2_nhg_add)},
        {234, op(hal_dummy_l2_nhg_update)},
        {235, op(hal_dummy_l2_nhg_delete)},
        {236, op(hal_dummy_l2_nhg_member_add)},
        {237, op(hal_dummy_l2_nhg_member_update)},
        {238, op(hal_dummy_l2_nhg_member_delete)},
        {239, op(hal_dummy_l2_nhg_dump_backend_info)},
        {240, op(hal_dummy_is_vplag_global_share_enabled)},
        {241, op(hal_dummy_l2_ecmp_get_hw_nhg_id)},
        {242, op(hal_dummy_l2_ecmp_dump_backend_info)},
        {243, op(hal_dummy_l2_ecmp_get_rsrc_count)},
        {244, op(hal_dummy_l2_ecmp_get_rsrc_max)},
        {245, op(hal_dummy_l3_nexthop_add)},
        {246, op(hal_dummy_l3_nexthop_delete)},
        {247, op(hal_dummy_l3_nexthop_update)},
        {248, op(hal_dummy_l3_nexthop_compare)},
        {249, op(hal_dummy_l3_nhg_add)},
        {250, op(hal_dummy_l3_nhg_update)},
        {251, op(hal_dummy_l3_nhg_delete)},
        {252, op(hal_dummy_l3_nhg_member_update)},
        {254, op(hal_dummy_l3_nhg_member_delete)},
        {255, op(hal_dummy_l3_nhg_dump_backend_info)},
        {256, op(hal_dummy_l3_ecmp_dump_backend_info)},
        {257, op(hal_dummy_is_vplag_global_share_enabled)},
        {258, op(hal_dummy_l3_nhg_post_cleanup)},
        {259, op(hal_dummy_l3_ecmp_get_rsrc_count)},
        {260, op(hal_dummy_l3_ecmp_get_rsrc_max)},
        {264, op(hal_dummy_enable_dhcp_snoop)},
    };
    for (const auto &o : ops)
        put(o.slot, o.fn);

    // Slots whose operation just reports 1. To give one of them real behaviour, take it out of its
    // range, splitting the range if needed, and add a row to ops.
    put_all({{1, 3}, {12, 12}, {35, 35}, {37, 38}, {50, 52}, {55, 55}, {57, 57}, {61, 61},
             {63, 64}, {67, 67}, {69, 69}, {110, 110}, {113, 113}, {116, 116}, {160, 162},
             {166, 168}, {196, 196}, {204, 204}, {217, 225}, {227, 227}},
            op(stub_ret1));
    put_all({{18, 18}, {23, 23}, {34, 34}, {46, 46}, {49, 49}, {53, 54}, {90, 90},
             {114, 115}, {117, 117}, {193, 195}, {203, 203}, {213, 216}, {226, 226},
             {263, 263}},
            op(stub_ret0));
    put_all({{7, 7}, {59, 59}}, op(stub_ret64));
    // Slots that return nothing. A number skipped between ranges, such as 85 or 94, is either
    // filled elsewhere in this function or stays null.
    put_all({{4, 4}, {15, 15}, {20, 20}, {36, 36}, {68, 68}, {70, 84}, {86, 89}, {91, 93},
             {95, 95}},
            op(stub_none));

    // These two slots hold the address of a sub-table instead of a function. They are written
    // directly, so the double-fill check in put does not cover them.
    t.slot[HAL_OP_DATAPATH_OPS].table = &hal_dummy_datapath_ops;
    t.slot[HAL_OP_PORT_OPS].table = &hal_dummy_port_ops;
    return t;
}

// Built once while the plug-in is being loaded, before the daemon can call the entry point. All
// devices share it, so it holds nothing specific to one device.
const hal_backend_ops_t hal_dummy_backend_ops = make_backend_ops();

} // namespace

extern "C" MOCKRA_API int dummy_enum_backends(int *count, hal_backend_t **devices, int capacity,
                                              void *unused, hal_swp_port_t **ports)
{
    (void)unused;
    *count = 0;
    // Allocated before anything else is decided, so every call hands over a fresh array, including
    // calls that then report no devices or return 0.
    auto *port_array = static_cast<hal_swp_port_t *>(
        DUMMY_CALLOC(ports_per_device, sizeof(hal_swp_port_t)));
    *ports = port_array;
    if (port_array == nullptr)
        return 0;
    DUMMY_DBG("hal_swp_port %p allocated for %d ports", static_cast<void *>(port_array),
              ports_per_device);
    if (dummy_devices != nullptr)
        return 1;
    const char *env = std::getenv("NUM_DUMMIES");
    if (env == nullptr)
        return 1;
    // atoi reads leading digits and gives 0 for text without any: "4x" creates four devices, "abc"
    // none.
    dummy_count = std::atoi(env);
    // Tested before anything is created, so devices is never written past its end. dummy_devices
    // is still null after this failure, and a later call with more room can succeed.
    if (capacity < dummy_count)
        return 0;
    if (dummy_count <= 0)
        return 1;
    DUMMY_INFO("Creating %d dummy switch devices", dummy_count);
    // The zeroed memory leaves all callbacks null, the state in which the link, receive,
    // completion and timer code skips its calls.
    dummy_devices = static_cast<hal_dummy_backend *>(
        DUMMY_CALLOC(static_cast<size_t>(dummy_count), sizeof(hal_dummy_backend)));
    for (int i = 0; i < dummy_count; ++i) {
        // Only the operation table is set here. Ports and the route array are filled in when the
        // daemon calls hal_dummy_init through that table.
        dummy_devices[i].base.ops = &hal_dummy_backend_ops;
        // The pointers lead into one shared block, so a single device cannot be freed on its own.
        devices[i] = &dummy_devices[i].base;
    }
    *count = dummy_count;
    return 1;
}
