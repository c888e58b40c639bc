// fabricd-sim: plays the switch daemon for a backend plug-in.  It loads the
// plug-in, creates and initialises its devices, registers the daemon's
// callbacks, runs the event loop and performs a scenario given as steps on
// the command line, on every device, printing what it sees.
#include "control.h"
#include "fabricd_hal.h"
#include "follower.h"
#include "hash_table.h"
#include "fib.h"
#include "libpoll.h"
#include "log_facility.h"
#include "route_file.h"
#include "scenario.h"

#include <dlfcn.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace fabricd_sim;

// The daemon's array of devices.
constexpr int max_devices = 16;
// Size of the packets step_tx() allocates and prints. The usage text spells out "64-byte packets"
// separately, so a change here has to be repeated there.
constexpr uint32_t packet_size = 64;

// A plug-in device with its tallies of callbacks, which the on_* functions raise and finish()
// prints. The index is the device's place in the array the plug-in filled, and the N in every devN
// of the output.
struct device {
    hal_backend_t *backend = nullptr;
    int index = 0;
    unsigned link_events = 0;
    unsigned received = 0;
    unsigned tx_done = 0;
    unsigned periodic = 0;
};

// State shared by main(), the steps and the daemon callbacks. It has to be reachable globally
// because the callback types carry only the device's address and no user pointer. main() fills it
// from the options before the event loop starts; from then on run_steps() advances next_step and
// finishing.
struct simulation {
    std::vector<device> devices;
    route_fib fib;              // programmed routes, in program order
    std::vector<step> steps;
    // Index of the step to run next. It lives here rather than in run_steps() because that
    // function returns to the event loop at every wait and must find its place again when it is
    // called later.
    size_t next_step = 0;
    double duration = 0;        // loop time after the last step
    // Set when the final --duration wait begins, so that the next entry into run_steps() ends the
    // run instead of waiting a second time.
    bool finishing = false;
    bool follow = false;        // follow the kernel after the last step
    bool verbose = false;       // print every device event, periodic reports included
    follow::follower_options follow_opts;
};

simulation sim;

// Fetches an operation from the device's table. The cast checks nothing: F has to be the hal_*_fn
// type belonging to that slot, and the slot must be filled, because callers call the result
// directly. Slots 170 and 171 hold table addresses and cannot be fetched this way.
template <typename F>
F op(hal_backend_t *dev, unsigned slot)
{
    return reinterpret_cast<F>(dev->ops->slot[slot].fn);
}

// Maps the address a callback receives back to its record by a linear search, which is cheap for
// at most 16 devices. An unknown address means the tallies could not be attributed, so the program
// aborts rather than return a wrong record.
device &device_of(hal_backend_t *backend)
{
    for (device &d : sim.devices)
        if (d.backend == backend)
            return d;
    std::fprintf(stderr, "fabricd-sim: callback from an unknown device %p\n",
                 static_cast<void *>(backend));
    std::abort();
}

// ---- Callbacks the daemon registers --------------------------------------

void on_link(hal_backend_t *backend, int port, uint8_t link_up)
{
    device &d = device_of(backend);
    d.link_events++;
    std::printf("  event: dev%d port %d link %s\n", d.index, port, link_up ? "up" : "down");
}

// Prints both the port the backend passes and pkt->port, which step_tx() set to the egress port
// before sending. The packet is not released here, since on_tx_done() still needs it.
void on_rx(hal_backend_t *backend, int port, hal_packet_t *pkt)
{
    device &d = device_of(backend);
    d.received++;
    std::printf("  event: dev%d received %u-byte packet (port %d, sent out port %u)\n", d.index,
                pkt->len, port, pkt->port);
}

// Ends the life of a packet that step_tx() allocated: it goes back to the device that created it,
// through that device's own operation. After this callback nobody may touch pkt. Any count other
// than 1 takes the plural, so 0 prints as "0 deliveries".
void on_tx_done(hal_backend_t *backend, hal_packet_t *pkt, int deliveries)
{
    device &d = device_of(backend);
    d.tx_done++;
    std::printf("  event: dev%d transmit done, %d deliver%s\n", d.index, deliveries,
                deliveries == 1 ? "y" : "ies");
    op<hal_free_packet_fn>(backend, HAL_OP_FREE_PACKET)(backend, pkt);
}

// A device reports every minute with nothing to say: counted for the
// summary, printed with --verbose (standard output, with the other events) or
// at the debug log level (standard error), so that a long run stays quiet.
void on_periodic(hal_backend_t *backend, hal_event_t event)
{
    device &d = device_of(backend);
    d.periodic++;
    if (sim.verbose)
        std::printf("  event: dev%d periodic report (kind %u)\n", d.index, event.kind);
    else if (_min_log_level >= LOG_LEVEL_DEBUG)
        std::fprintf(stderr, "fabricd-sim: dev%d periodic report (kind %u)\n", d.index, event.kind);
}

// ---- Steps ------------------------------------------------------------------

std::string routes_text(const route_spec &r)
{
    // The first next hop follows a space and later ones a comma, so two hops A and B give "PREFIX
    // via A, B". A route without next hops ends in "via". step_show_routes() sorts these texts, so
    // the prefix has to come first.
    std::string text = prefix_to_string(r) + " via";
    for (size_t i = 0; i < r.next_hops.size(); ++i)
        text += (i ? ", " : " ") + next_hop_to_string(r.next_hops[i]);
    return text;
}

// Programs a route on every device, as an update when it is known already;
// a device's refusal leaves every device as it was.
bool program(const route_spec &r, bool &updated)
{
    // The position the table reports equals the devN number, because main() adds the devices to
    // sim.fib in the same order as to sim.devices. On a refusal the updated argument is left
    // untouched, so callers set it beforehand.
    size_t refused_by = 0;
    route_fib::outcome o = sim.fib.program(r, &refused_by);
    if (o == route_fib::outcome::refused) {
        std::printf("  dev%zu refused %s\n", refused_by, prefix_to_string(r).c_str());
        return false;
    }
    updated = o == route_fib::outcome::updated;
    return true;
}

// A refused route does not stop the step; the remaining ones are still tried. Each route raises
// exactly one of the three tallies, so they add up to the number of routes in the file.
void step_routes(const step &s)
{
    unsigned added = 0, updated = 0, refused = 0;
    for (const route_spec &r : s.routes) {
        bool was_update = false;
        if (!program(r, was_update))
            refused++;
        else if (was_update)
            updated++;
        else
            added++;
    }
    std::printf("  %zu routes from %s: %u added, %u updated, %u refused\n", s.routes.size(),
                s.file.c_str(), added, updated, refused);
}

// Changes at most as many routes as are programmed: with update=5 and three routes, three are
// updated and the shortfall is reported.
void step_update(const step &s)
{
    size_t n = std::min<size_t>(s.count, sim.fib.size());
    for (size_t i = 0; i < n; ++i) {
        // This is a copy, so moving its ports leaves the stored route alone until program() takes
        // the new version. The key is unchanged, which is what makes program() treat it as an
        // update.
        route_spec r = sim.fib.at(i);
        // Each egress port moves up by one and wraps at the end: port 5 becomes 6, and port 63
        // becomes (63 + 1) % 64 = 0, so the result is a valid port again.
        for (hal_next_hop_t &nh : r.next_hops)
            nh.port = (nh.port + 1) % HAL_PORTS_PER_DEVICE;
        bool was_update = false;
        if (program(r, was_update))
            std::printf("  updated %s\n", routes_text(r).c_str());
    }
    if (n < s.count)
        std::printf("  only %zu routes are programmed\n", n);
}

// Takes routes off the end of the program order, newest first. Like step_update(), it limits the
// count to what is there and reports a shortfall, so remove=5 with two routes removes both.
void step_remove(const step &s)
{
    size_t n = std::min<size_t>(s.count, sim.fib.size());
    for (size_t i = 0; i < n; ++i) {
        // Printed before the removal, because afterwards back() would name a different route, or
        // none at all.
        std::printf("  removed %s\n", prefix_to_string(sim.fib.back()).c_str());
        sim.fib.remove_last();
    }
    if (n < s.count)
        std::printf("  only %zu routes were programmed\n", n);
}

// HAL_OP_SET_PORT stores a whole port record, so the current one is read first and only link_up is
// changed. Writing a fresh record instead would overwrite the port's MAC address, MTU and name.
void step_link(const step &s, bool up)
{
    for (device &d : sim.devices)
        for (int p : s.ports) {
            hal_swp_port_t port;
            op<hal_get_port_fn>(d.backend, HAL_OP_GET_PORT)(d.backend, p, &port);
            port.link_up = up ? 1 : 0;
            op<hal_set_port_fn>(d.backend, HAL_OP_SET_PORT)(d.backend, p, &port);
        }
}

// Sends count packets on each device, each in a newly allocated buffer, because on_tx_done()
// releases the buffer of the one before. The step must carry at least one port; only the first is
// used.
void step_tx(const step &s)
{
    int port = s.ports[0];
    for (device &d : sim.devices)
        for (unsigned k = 0; k < s.count; ++k) {
            hal_packet_t *pkt =
                op<hal_alloc_packet_fn>(d.backend, HAL_OP_ALLOC_PACKET)(d.backend, 0, packet_size);
            pkt->port = static_cast<uint32_t>(port);
            // A non-zero value here asks for the packet to be delivered again, so it is cleared to
            // get a single delivery.
            pkt->again = 0;
            for (uint32_t i = 0; i < pkt->len; ++i)
                pkt->data[i] = static_cast<uint8_t>(i);
            // Starts at -1 so that a backend which leaves the count unwritten is reported as
            // having dropped the packet, the same as a count of 0.
            int deliveries = -1;
            // The transmit-done callback releases the packet.
            op<hal_tx_packet_fn>(d.backend, HAL_OP_TX_PACKET)(d.backend, port, pkt, &deliveries);
            // Uses packet_size and not pkt->len, since the packet may already have been released
            // by the transmit-done callback.
            std::printf("  dev%d: %u-byte packet out port %d %s\n", d.index, packet_size, port,
                        deliveries > 0 ? "came back" : "was dropped");
        }
}

void step_counters(const step &s)
{
    for (device &d : sim.devices) {
        std::printf("  dev%d  port  rx-packets  rx-octets  tx-packets  tx-octets\n", d.index);
        for (int p : s.ports) {
            hal_port_counters_t c;
            // Backends hand over only the first 656 of the record's 704 bytes, that is words 0 to
            // 81. Clearing the record first keeps words 82 to 87 from holding stack contents; the
            // four words printed below lie within the part that is copied.
            std::memset(&c, 0, sizeof c);
            op<hal_get_port_counters_fn>(d.backend, HAL_OP_GET_PORT_COUNTERS)(d.backend, p, &c);
            std::printf("        %4d  %10llu  %9llu  %10llu  %9llu\n", p,
                        static_cast<unsigned long long>(c.c[HAL_CNT_RX_PACKETS]),
                        static_cast<unsigned long long>(c.c[HAL_CNT_RX_OCTETS]),
                        static_cast<unsigned long long>(c.c[HAL_CNT_TX_PACKETS]),
                        static_cast<unsigned long long>(c.c[HAL_CNT_TX_OCTETS]));
        }
    }
}

// Asks the device afresh for all 64 ports on each call, so the result reflects its present state
// and not the link events counted so far. Any non-zero link_up counts as one port.
int ports_up(device &d)
{
    int up = 0;
    for (int p = 0; p < HAL_PORTS_PER_DEVICE; ++p) {
        hal_swp_port_t port;
        op<hal_get_port_fn>(d.backend, HAL_OP_GET_PORT)(d.backend, p, &port);
        up += port.link_up != 0;
    }
    return up;
}

void step_ports(const step &s)
{
    for (device &d : sim.devices) {
        std::printf("  dev%d  port  mac                mtu   link   (%d of %d up)\n", d.index,
                    ports_up(d), HAL_PORTS_PER_DEVICE);
        for (int p = 0; p < HAL_PORTS_PER_DEVICE; ++p) {
            hal_swp_port_t port;
            op<hal_get_port_fn>(d.backend, HAL_OP_GET_PORT)(d.backend, p, &port);
            // Without a port list only ports with link are shown; with one, exactly the listed
            // ports are shown, whether up or down. The "of 64 up" figure in the heading covers all
            // ports in both cases.
            bool listed = s.ports.empty() ? port.link_up != 0
                                          : std::find(s.ports.begin(), s.ports.end(), p) != s.ports.end();
            if (!listed)
                continue;
            // The text of a MAC address takes 17 characters and a terminating zero, 18 bytes in
            // all, which fits in these 20.
            char mac[20] = {0};
            std::printf("        %4d  %s  %-5u %s\n", p, hal_mac_to_string(port.mac, mac), port.mtu,
                        port.link_up ? "up" : "down");
        }
    }
}

void step_usage()
{
    for (device &d : sim.devices) {
        hal_resource_usage_t u;
        // Cleared first so that a field the backend does not fill prints as 0. Of the figures
        // below, the two route counts cover single-path routes only; multipath routes show up
        // through the next-hop entries their sets hold.
        std::memset(&u, 0, sizeof u);
        op<hal_get_resource_usage_fn>(d.backend, HAL_OP_GET_RESOURCE_USAGE)(d.backend, &u);
        std::printf("  dev%d: single-path routes IPv4 %u, IPv6 %u (of %u); ECMP next-hop entries %u "
                    "(%u per set)\n",
                    d.index, u.routes_v4, u.routes_v6, u.routes_max, u.ecmp_nh_used, u.ecmp_width);
    }
}

// Destructor for the route tables that HAL_OP_GET_ROUTES hands over. The order matters:
// hal_route_uninit() releases the next-hop descriptor and clears the record but does not free it,
// and once the record is freed the descriptor could no longer be reached.
void release_route(void *value)
{
    auto *route = static_cast<hal_route_t *>(value);
    hal_route_uninit(route);
    std::free(route);
}

// Table visitor that gathers pointers into the vector passed as user. The records still belong to
// the table, so the pointers are good only until it is freed.
int collect_route(void *value, void *user)
{
    static_cast<std::vector<const hal_route_t *> *>(user)->push_back(
        static_cast<const hal_route_t *>(value));
    return HASH_TABLE_CB_CONTINUE;
}

// Turns a route read back from a device into the form routes_text() prints. Only family,
// destination, prefix length and next hops are carried over; the record's VRF, protocol, metric
// and flags are not.
route_spec spec_of(const hal_route_t *r)
{
    route_spec s;
    s.family = r->family;
    std::memcpy(s.dest, r->dest, sizeof s.dest);
    s.prefix_len = r->prefix_len;
    // The route keeps ownership of the descriptor, so it is not released here. A reference of 0
    // yields an empty one, which gives a spec with no next hops.
    const hal_next_hop_desc_t *desc = hal_next_hop_get(r->nh_ref);
    s.next_hops.assign(desc->next_hops, desc->next_hops + desc->count);
    return s;
}

// Prints what each device itself holds rather than what sim.fib believes was programmed, so a
// disagreement between the two becomes visible.
void step_show_routes()
{
    for (device &d : sim.devices) {
        hash_table *routes = op<hal_get_routes_fn>(d.backend, HAL_OP_GET_ROUTES)(d.backend);
        std::vector<const hal_route_t *> list;
        hash_table_foreach(routes, collect_route, &list);
        std::vector<std::string> lines;
        for (const hal_route_t *r : list)
            lines.push_back(routes_text(spec_of(r)));
        // Sorting makes the output independent of the table's own order, so runs can be compared.
        // The order is that of text, not of addresses: a prefix starting with 10 comes before one
        // starting with 9.
        std::sort(lines.begin(), lines.end());
        std::printf("  dev%d: %u routes\n", d.index, hash_table_count(routes));
        for (const std::string &line : lines)
            std::printf("    %s\n", line.c_str());
        hash_table_free(routes, release_route);
    }
}

int print_fdb_entry(void *value, void *)
{
    const auto *e = static_cast<const hal_fdb_entry_t *>(value);
    char mac[20] = {0};
    std::printf("    %s vlan %u kind %u\n", hal_mac_to_string(e->mac, mac), e->vlan, e->kind);
    return HASH_TABLE_CB_CONTINUE;
}

void step_fdb()
{
    for (device &d : sim.devices) {
        hash_table *entries =
            op<hal_get_generated_entries_fn>(d.backend, HAL_OP_GET_GENERATED_ENTRIES)(d.backend, 0);
        std::printf("  dev%d: %u generated entries\n", d.index, hash_table_count(entries));
        hash_table_foreach(entries, print_fdb_entry, nullptr);
        // The table belongs to the daemon once it is returned. Its entries are flat records that
        // own nothing else, so plain free() is enough, unlike for routes.
        hash_table_free(entries, std::free);
    }
}

void step_info()
{
    for (device &d : sim.devices) {
        char text[128];
        int n = op<hal_get_info_fn>(d.backend, HAL_OP_GET_INFO)(d.backend, text, sizeof text);
        // Drops trailing newlines so that the format's own newline does not leave a blank line: a
        // text of "abc" plus a newline has n = 4 and is cut to 3. A return value of zero or less
        // skips the loop.
        while (n > 0 && text[n - 1] == '\n')
            text[--n] = '\0';
        std::printf("  dev%d: %s\n", d.index, text);
    }
}

// ---- Running the scenario on the event loop --------------------------------

void run_steps(void *);

// The function's address also identifies the timer: wait_for() registers it and run_steps() passes
// it to poll_del_periodic().
void wake(uint64_t, void *)
{
    // Timers may not be removed from inside their own callback: resume from
    // the idle phase, which removes this one first.
    poll_add_idle_oneshot(run_steps, nullptr);
}

// Arranges for run_steps() to be called again after the given time; it does not block, so the
// caller has to return to the event loop straight away. Half a second becomes 500000 microseconds,
// and the longest --duration, 86400 s, becomes 86400000000, which needs the 64-bit type.
void wait_for(double seconds)
{
    auto us = static_cast<uint64_t>(seconds * 1e6);
    poll_add_periodic(us, us, wake, nullptr);
}

// Prints the summary and ends the process with status 0. The route counts are read back from the
// devices before sim.fib.clear() is called. It does not return, so poll_run() is left from inside
// the loop.
void finish()
{
    std::printf("== summary\n");
    for (device &d : sim.devices) {
        hash_table *routes = op<hal_get_routes_fn>(d.backend, HAL_OP_GET_ROUTES)(d.backend);
        std::printf("  dev%d: %d of %d ports up, %u routes; events: %u link, %u received, "
                    "%u transmit-done, %u periodic\n",
                    d.index, ports_up(d), HAL_PORTS_PER_DEVICE, hash_table_count(routes),
                    d.link_events, d.received, d.tx_done, d.periodic);
        hash_table_free(routes, release_route);
    }
    std::fflush(stdout);
    sim.fib.clear();
    std::exit(0);
}

// Hands the devices over to the follower once the steps are done. A failure to start ends the
// program with status 1, although the steps have already been performed by then. On success the
// event loop simply keeps running.
void start_following()
{
    std::vector<hal_backend_t *> devices;
    for (device &d : sim.devices)
        devices.push_back(d.backend);
    std::string error;
    if (!follow::start_follower(sim.follow_opts, devices, error)) {
        std::fprintf(stderr, "fabricd-sim: %s\n", error.c_str());
        std::exit(1);
    }
    std::printf("== following the kernel\n");
    std::fflush(stdout);
}

// Works through the scenario as a resumable function. main() queues the first call; a wait step
// sets a timer and returns, and wake() later queues the next call, which continues behind that
// step. When no steps are left it starts the follower, or waits out --duration once, or finishes.
void run_steps(void *)
{
    // Without this the periodic timer would keep firing and queue further calls, cutting later
    // waits short. On the first call no wait has been started yet.
    poll_del_periodic(wake);
    while (sim.next_step < sim.steps.size()) {
        // The index moves on before the step runs, so a wait step that returns below is not
        // repeated on the next call.
        const step &s = sim.steps[sim.next_step++];
        std::printf("== %s\n", s.text.c_str());
        switch (s.kind) {
        case step_kind::routes: step_routes(s); break;
        case step_kind::update: step_update(s); break;
        case step_kind::remove: step_remove(s); break;
        case step_kind::up: step_link(s, true); break;
        case step_kind::down: step_link(s, false); break;
        case step_kind::tx: step_tx(s); break;
        case step_kind::counters: step_counters(s); break;
        case step_kind::ports: step_ports(s); break;
        case step_kind::usage: step_usage(); break;
        case step_kind::show_routes: step_show_routes(); break;
        case step_kind::fdb: step_fdb(); break;
        case step_kind::info: step_info(); break;
        case step_kind::wait:
            // Output to a pipe or file is buffered; flushing before going back to the loop lets a
            // reader see the finished steps during the wait.
            std::fflush(stdout);
            wait_for(s.seconds);
            return;
        }
    }
    // Following has no end of its own here, so this path reaches neither the duration wait nor
    // finish(). main() rejects --duration together with --follow-kernel for that reason.
    if (sim.follow) {
        start_following();
        return;
    }
    if (!sim.finishing && sim.duration > 0) {
        sim.finishing = true;
        std::printf("== running for %g s\n", sim.duration);
        std::fflush(stdout);
        wait_for(sim.duration);
        return;
    }
    finish();
}

// ---- Start-up ---------------------------------------------------------------

std::string default_plugin()
{
    char self[4096];
    // readlink() does not terminate its result, so one byte is held back for the zero written
    // below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        // Cuts the program's name off: /opt/x/bin/fabricd-sim becomes /opt/x/bin, and the
        // candidate is /opt/x/bin/../lib/libmockra.so.
        dir.erase(dir.rfind('/'));
        std::string candidate = dir + "/../lib/libmockra.so";
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    // A name without a slash makes dlopen() search the system's library path.
    return "libmockra.so";
}

void usage(FILE *out)
{
    std::fprintf(out,
        "Usage: fabricd-sim [OPTION]... STEP...\n"
        "       fabricd-sim --follow-kernel [OPTION]... [STEP...]\n"
        "       fabricd-sim --ctl=PATH COMMAND [ARG...]\n"
        "Plays the switch daemon for a backend plug-in: creates its devices (--devices, else\n"
        "NUM_DUMMIES from the environment, else 1), initialises them, registers the daemon's\n"
        "callbacks, runs the event loop and performs the steps in order on every device.  Route\n"
        "files are checked before anything is programmed.\n"
        "\n"
        "Options:\n"
        "  -p, --plugin=PATH      backend plug-in (default: ../lib/libmockra.so next to this program)\n"
        "  -n, --devices=N        devices the dummy backend creates, 1 to 16 (default: NUM_DUMMIES\n"
        "                         from the environment, else 1)\n"
        "  -v, --verbose          also print each device's periodic report (one a minute)\n"
        "  -d, --duration=SECS    keep the event loop running SECS seconds after the last step\n"
        "  -l, --log-level=LEVEL  daemon log level, 0 (CRIT) to 4 (DEBUG); default 2 (WARN);\n"
        "                         at 4 the periodic reports go to standard error\n"
        "  -t, --trace            trace through LTTng (brenmoor_fabricd:pd_info, :pd_dbg)\n"
        "  -h, --help             this text\n"
        "\n"
        "Following the kernel (after the steps, until SIGTERM or SIGINT):\n"
        "  --follow-kernel        mirror the kernel's routing tables into every device\n"
        "  --tables=LIST          kernel tables to follow, e.g. 254,100: the i-th is VRF i\n"
        "                         (default 254, the main table, as VRF 0)\n"
        "  --port-map=FILE        lines IFNAME PORT for interfaces not named swpN (port N)\n"
        "  --control=PATH         serve the control socket at PATH\n"
        "  --offload-slots=N      routes per device the follower uses (default: the\n"
        "                         device's own capacity)\n"
        "  --offload-share=W,...  weights of the followed tables' shares of the slots,\n"
        "                         in --tables order (default: equal)\n"
        "  --netlink-rcvbuf=BYTES receive buffer of the event socket (default 8 MiB; any\n"
        "                         size works, a small one forces resyncs)\n"
        "  --ctl=PATH COMMAND     (first) send COMMAND to the control socket at PATH and\n"
        "                         print the reply: lookup ADDRESS|PREFIX [table T],\n"
        "                         routes [table T] [prefix P|under P] [reason R], stats,\n"
        "                         usage, audit, each with a last word json for JSON;\n"
        "                         exit 0,\n"
        "                         1 on a difference, 2 on a usage or connection error\n"
        "\n"
        "Steps:\n"
        "  routes=FILE       program the routes of FILE (PREFIX ADDRESS@PORT..., one per line)\n"
        "  update=N          move the next hops of the first N routes one port on\n"
        "  remove=N          remove the N routes programmed last\n"
        "  up=PORTS          bring ports up (PORTS like 1-4,7)\n"
        "  down=PORTS        take ports down\n"
        "  tx=PORT[xCOUNT]   transmit COUNT 64-byte packets out of PORT\n"
        "  counters=PORTS    read port counters\n"
        "  ports[=PORTS]     print the port table (default: ports that are up)\n"
        "  usage             print resource usage\n"
        "  show-routes       print the routes read back from each device\n"
        "  fdb               print the entries the backend generates\n"
        "  info              print the backend's description\n"
        "  wait=SECS         let the event loop run SECS seconds\n");
}

} // namespace

// Checks everything first, then loads the plug-in, initialises the devices and enters the event
// loop. Bad options give status 2; a bad step, a plug-in that cannot be used or a device that
// fails to initialise gives 1.
int main(int argc, char **argv)
{
    // The client takes everything after --ctl as its command.
    if (argc >= 2 && std::strncmp(argv[1], "--ctl", 5) == 0) {
        std::string path;
        // Index of the first command word: 2 for --ctl=PATH, and 3 for --ctl PATH, where the path
        // takes an argument of its own. Anything else beginning with --ctl, or --ctl without a
        // path, gets the usage text.
        int first = 2;
        if (std::strncmp(argv[1], "--ctl=", 6) == 0)
            path = argv[1] + 6;
        else if (std::strcmp(argv[1], "--ctl") == 0 && argc >= 3)
            path = argv[first++];
        else {
            usage(stderr);
            return 2;
        }
        return follow::control_client(path, std::vector<std::string>(argv + first, argv + argc));
    }
    // Numbering starts at 256, above every character value, so the long-only options cannot
    // collide with the letters of the short ones.
    enum { opt_follow = 256, opt_tables, opt_port_map, opt_control, opt_rcvbuf, opt_slots, opt_share };
    static const option options[] = {
        {"follow-kernel", no_argument, nullptr, opt_follow},
        {"tables", required_argument, nullptr, opt_tables},
        {"port-map", required_argument, nullptr, opt_port_map},
        {"control", required_argument, nullptr, opt_control},
        {"netlink-rcvbuf", required_argument, nullptr, opt_rcvbuf},
        {"offload-slots", required_argument, nullptr, opt_slots},
        {"offload-share", required_argument, nullptr, opt_share},
        {"plugin", required_argument, nullptr, 'p'},
        {"devices", required_argument, nullptr, 'n'},
        {"verbose", no_argument, nullptr, 'v'},
        {"duration", required_argument, nullptr, 'd'},
        {"log-level", required_argument, nullptr, 'l'},
        {"trace", no_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string plugin;
    const char *shares = nullptr;
    std::string devices; // --devices, which wins over NUM_DUMMIES
    int c;
    while ((c = getopt_long(argc, argv, "p:n:vd:l:th", options, nullptr)) != -1) {
        char *end = nullptr;
        switch (c) {
        case 'p': plugin = optarg; break;
        case 'n': {
            long n = std::strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || n < 1 || n > max_devices) {
                std::fprintf(stderr, "fabricd-sim: --devices needs 1 to %d\n", max_devices);
                return 2;
            }
            devices = std::to_string(n);
            break;
        }
        case 'v': sim.verbose = true; break;
        case 'd':
            sim.duration = std::strtod(optarg, &end);
            // Written as !(x >= 0) so that "nan", which strtod() accepts, is refused too: every
            // comparison with it is false, and x < 0 would let it through.
            if (*end != '\0' || !(sim.duration >= 0) || sim.duration > 86400) {
                std::fprintf(stderr, "fabricd-sim: --duration needs 0 to 86400 seconds\n");
                return 2;
            }
            break;
        case 'l': {
            long level = std::strtol(optarg, &end, 10);
            if (*end != '\0' || level < -1 || level > 4) {
                std::fprintf(stderr, "fabricd-sim: --log-level needs -1 to 4\n");
                return 2;
            }
            _min_log_level = static_cast<int>(level);
            break;
        }
        case 't': lttng_logging = true; break;
        case opt_follow: sim.follow = true; break;
        case opt_tables: {
            std::string error;
            if (!follow::parse_table_list(optarg, sim.follow_opts.cfg.tables, error)) {
                std::fprintf(stderr, "fabricd-sim: --tables: %s\n", error.c_str());
                return 2;
            }
            break;
        }
        case opt_port_map: {
            std::string error;
            if (!follow::read_port_map(optarg, sim.follow_opts.cfg.port_map, error)) {
                std::fprintf(stderr, "fabricd-sim: --port-map: %s\n", error.c_str());
                return 2;
            }
            break;
        }
        case opt_control: sim.follow_opts.control_path = optarg; break;
        case opt_rcvbuf: {
            long bytes = std::strtol(optarg, &end, 10);
            if (*end != '\0' || bytes < 1 || bytes > (1L << 30)) {
                std::fprintf(stderr, "fabricd-sim: --netlink-rcvbuf needs 1 to 1073741824 bytes\n");
                return 2;
            }
            sim.follow_opts.netlink_rcvbuf = static_cast<int>(bytes);
            break;
        }
        case opt_slots: {
            long n = std::strtol(optarg, &end, 10);
            if (*end != '\0' || n < 1 || n > (1L << 24)) {
                std::fprintf(stderr, "fabricd-sim: --offload-slots needs 1 to 16777216 routes\n");
                return 2;
            }
            sim.follow_opts.cfg.slots.slots = static_cast<size_t>(n);
            break;
        }
        case opt_share: shares = optarg; break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    // Parsed only after all options have been read, because the weights are matched against the
    // number of followed tables and --tables may come after --offload-share on the command line.
    if (shares != nullptr) {
        std::string error;
        if (!follow::parse_share_list(shares, sim.follow_opts.cfg.tables.size(), sim.follow_opts.cfg.slots.shares,
                                      error)) {
            std::fprintf(stderr, "fabricd-sim: --offload-share: %s\n", error.c_str());
            return 2;
        }
    }
    if (sim.follow && sim.duration > 0) {
        std::fprintf(stderr, "fabricd-sim: --follow-kernel runs until a signal; --duration does not apply\n");
        return 2;
    }
    if (!sim.follow && (!sim.follow_opts.control_path.empty() || !sim.follow_opts.cfg.port_map.empty())) {
        std::fprintf(stderr, "fabricd-sim: --control and --port-map need --follow-kernel\n");
        return 2;
    }
    // With no step, no duration and no kernel to follow there is nothing to do. A duration alone
    // is accepted and just runs the loop with idle devices.
    if (optind == argc && sim.duration == 0 && !sim.follow) {
        usage(stderr);
        return 2;
    }
    // Every step, route files included, is checked before anything happens.
    for (int i = optind; i < argc; ++i) {
        step s;
        std::string error;
        if (!parse_step(argv[i], s, error)) {
            std::fprintf(stderr, "fabricd-sim: %s\n", error.c_str());
            return 1;
        }
        sim.steps.push_back(std::move(s));
    }

    if (plugin.empty())
        plugin = default_plugin();
    // RTLD_NOW makes an unresolved function fail here, with a message, rather than in the middle
    // of a scenario. The handle is never closed, since the devices' operations are code inside the
    // plug-in.
    void *handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "fabricd-sim: cannot load %s: %s\n", plugin.c_str(), dlerror());
        return 1;
    }
    auto enumerate = reinterpret_cast<hal_enum_backends_fn>(dlsym(handle, "dummy_enum_backends"));
    if (enumerate == nullptr) {
        std::fprintf(stderr, "fabricd-sim: %s has no dummy_enum_backends\n", plugin.c_str());
        return 1;
    }
    // The dummy backend takes its device count from the environment.
    if (!devices.empty())
        setenv("NUM_DUMMIES", devices.c_str(), 1);
    else
        setenv("NUM_DUMMIES", "1", 0);
    hal_backend_t *backends[max_devices];
    hal_swp_port_t *ports = nullptr;
    int count = 0;
    // NUM_DUMMIES has to be settled before this call. It holds the --devices value if given,
    // otherwise what the environment already had, otherwise 1, because setenv() with a last
    // argument of 0 keeps an existing value.
    int ok = enumerate(&count, backends, max_devices, nullptr, &ports);
    // The port array is the caller's to free. It is not needed, since the steps read ports through
    // HAL_OP_GET_PORT, and it is still null if the plug-in never set it, which free() accepts.
    std::free(ports);
    if (!ok || count == 0) {
        std::fprintf(stderr, "fabricd-sim: the backend created no devices (NUM_DUMMIES=%s; --devices or "
                             "NUM_DUMMIES needs 1 to %d)\n",
                     std::getenv("NUM_DUMMIES"), max_devices);
        return 1;
    }
    std::printf("fabricd-sim: %s: %d device%s\n", plugin.c_str(), count, count == 1 ? "" : "s");

    poll_init(nullptr);
    for (int i = 0; i < count; ++i) {
        hal_backend_t *b = backends[i];
        // The device is recorded before its operations are called, so that a callback arriving as
        // early as initialisation or registration finds its record in device_of().
        sim.devices.push_back({b, i});
        sim.fib.add_device(b);
        if (!op<hal_init_fn>(b, HAL_OP_INIT)(b, 0)) {
            std::fprintf(stderr, "fabricd-sim: device %d failed to initialise\n", i);
            return 1;
        }
        op<hal_set_link_cb_fn>(b, HAL_OP_SET_LINK_CB)(b, on_link);
        op<hal_set_rx_cb_fn>(b, HAL_OP_SET_RX_CB)(b, on_rx);
        op<hal_set_tx_done_cb_fn>(b, HAL_OP_SET_TX_DONE_CB)(b, on_tx_done);
        op<hal_start_periodic_fn>(b, HAL_OP_START_PERIODIC)(b, on_periodic);
        op<hal_set_l2_age_timer_fn>(b, HAL_OP_SET_L2_AGE_TIMER)(b, 300);
    }
    // Queued rather than called directly, so the first step runs inside the event loop just like
    // the ones resumed after a wait, and only once every device has its callbacks.
    poll_add_idle_oneshot(run_steps, nullptr);
    poll_run();
}
