// The dummy backend as the daemon sees it: loaded with dlopen, devices from
// dummy_enum_backends, every call through the operation table.  CTest runs
// each test in its own process, so each starts with no devices.
#include "fabricd_hal.h"
#include "hal_dummy_int.h"
#include "hash_table.h"
#include "libpoll.h"
#include "log_facility.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The allocation-failure tests need malloc to report failure, not to stop.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    // The ASan runtime calls this hook while it starts, before main, so the option holds without
    // ASAN_OPTIONS in the environment.
    return "allocator_may_return_null=1";
}
#endif

namespace {

// ---- The plug-in, loaded as the daemon loads it -----------------------------

struct plugin {
    // There is no dlclose, so function pointers, tables and devices taken from the plug-in stay
    // valid until the process ends.
    void *handle = nullptr;
    hal_enum_backends_fn enumerate = nullptr;

    // The function-local static runs the loading lambda on the first call, and later calls get the
    // same object. Tests that go through create_devices therefore load the plug-in without naming
    // it.
    static plugin &get()
    {
        static plugin p = [] {
            plugin q;
            // RTLD_NOW resolves every function reference at load, so an undefined symbol fails
            // here and not in the middle of a test. RTLD_LOCAL keeps the plug-in's names out of
            // the global scope, which is why symbol() looks them up through the handle.
            q.handle = dlopen(MOCKRA_PATH, RTLD_NOW | RTLD_LOCAL);
            if (q.handle == nullptr) {
                ADD_FAILURE() << dlerror();
                // ADD_FAILURE records the error but does not stop, and without a handle no test
                // has anything to call.
                std::abort();
            }
            q.enumerate = reinterpret_cast<hal_enum_backends_fn>(dlsym(q.handle, "dummy_enum_backends"));
            return q;
        }();
        return p;
    }
    void *symbol(const char *name) const { return dlsym(handle, name); }
};

// The table stores one generic function pointer type, so the caller names the signature as F.
// Nothing checks that F fits the index; a wrong pair compiles and goes wrong at the call.
template <typename F>
F slot(hal_backend_t *dev, unsigned index)
{
    return reinterpret_cast<F>(dev->ops->slot[index].fn);
}

// Sets NUM_DUMMIES, enumerates, and runs the init operation on each device. Enumeration creates
// devices once per process, so a second call would get a count of 0 and fail the check below; a
// test that needs several devices asks for all of them at once. n may be at most 16, the size of
// devs.
std::vector<hal_backend_t *> create_devices(int n)
{
    setenv("NUM_DUMMIES", std::to_string(n).c_str(), 1);
    hal_backend_t *devs[16] = {};
    hal_swp_port_t *ports = nullptr;
    // Starting at -1 tells a count that was never written from a real 0.
    int count = -1;
    EXPECT_EQ(plugin::get().enumerate(&count, devs, 16, nullptr, &ports), 1);
    // The port array belongs to the caller, who releases it with free.
    std::free(ports);
    EXPECT_EQ(count, n);
    // A count left at -1 would make the end of the range lie before its start; the clamp turns it
    // into an empty vector.
    std::vector<hal_backend_t *> result(devs, devs + std::max(count, 0));
    for (hal_backend_t *d : result)
        EXPECT_EQ(slot<hal_init_fn>(d, HAL_OP_INIT)(d, 0), 1);
    return result;
}

// at() throws on an empty vector, so a failed enumeration ends the test instead of handing on an
// invalid pointer.
hal_backend_t *one_device() { return create_devices(1).at(0); }

// Relies on the handed-out pointer being the address of the whole record. Tests use it to look at
// the VLAN list and the route store directly.
hal_dummy_backend *record_of(hal_backend_t *dev) { return reinterpret_cast<hal_dummy_backend *>(dev); }

// ---- What the daemon's callbacks saw ---------------------------------------

struct recorder {
    std::vector<std::tuple<hal_backend_t *, int, uint8_t>> links;
    std::vector<std::tuple<hal_backend_t *, int, hal_packet_t *>> received;
    std::vector<std::tuple<hal_backend_t *, hal_packet_t *, int>> tx_done;
    std::vector<std::pair<hal_backend_t *, hal_event_t>> periodic;
};
// The callbacks take no user argument, so what they see has to go into a global. Tests that
// compare several rounds clear the list they look at between rounds.
recorder rec;

void on_link(hal_backend_t *d, int port, uint8_t up) { rec.links.emplace_back(d, port, up); }
void on_rx(hal_backend_t *d, int port, hal_packet_t *p)
{
    // Keeps the packet's address, not its contents, so the tests can check that the very same
    // packet came back.
    rec.received.emplace_back(d, port, p);
    if (p->again > 0)
        p->again--; // the daemon wants the packet once more per count
}
void on_tx_done(hal_backend_t *d, hal_packet_t *p, int n) { rec.tx_done.emplace_back(d, p, n); }
void on_periodic(hal_backend_t *d, hal_event_t e) { rec.periodic.emplace_back(d, e); }

// ---- Log capture ------------------------------------------------------------

class captured_log {
public:
    // The old level is saved in the initializer list, before the body overwrites it. Capturing
    // relies on the test and the plug-in using the same log facility, so that the stream and level
    // set here also govern the plug-in's messages.
    explicit captured_log(int level) : saved_(_min_log_level)
    {
        file_ = std::tmpfile();
        log_facility_set_stream(file_);
        _min_log_level = level;
    }
    ~captured_log()
    {
        // The stream is taken back before the file is closed; in the other order the log facility
        // would hold a closed FILE.
        log_facility_set_stream(nullptr);
        _min_log_level = saved_;
        std::fclose(file_);
    }
    // Returns everything logged since construction. Reading stops at end-of-file, where the C
    // standard lets a write follow a read, so later messages are appended and a second call
    // returns the old and the new text.
    std::string text()
    {
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
            s.append(buf, n);
        return s;
    }
    // Splits the text at newlines and drops them; empty text gives an empty vector. For "a\nb" the
    // first round stores "a" and moves to offset 2, the second finds no newline, stores "b" and
    // ends the loop.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        std::string all = text();
        size_t at = 0;
        while (at < all.size()) {
            size_t nl = all.find('\n', at);
            // When no newline is left, nl is npos and the length is huge; substr cuts it to the
            // end of the string.
            out.push_back(all.substr(at, nl - at));
            at = nl == std::string::npos ? all.size() : nl + 1;
        }
        return out;
    }

private:
    FILE *file_;
    int saved_;
};

bool contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

// ---- Enumeration -------------------------------------------------------------

TEST(MockraEnum, CreatesDevicesOnceWhenNumDummiesFits)
{
    plugin &p = plugin::get();
    hal_backend_t *devs[8] = {};
    hal_swp_port_t *ports[6] = {};
    int count = -1;

    // A missing variable means zero devices, yet the call succeeds and still hands out a port
    // array.
    unsetenv("NUM_DUMMIES");
    EXPECT_EQ(p.enumerate(&count, devs, 8, nullptr, &ports[0]), 1);
    EXPECT_EQ(count, 0);
    ASSERT_NE(ports[0], nullptr);
    for (int i = 0; i < HAL_PORTS_PER_DEVICE; ++i)
        EXPECT_EQ(ports[0][i].mtu, 0u); // zeroed, all 64 of them addressable

    // Nothing usable: success without devices, and nothing is created.
    for (const char *value : {"", "abc", "0", "-3"}) {
        setenv("NUM_DUMMIES", value, 1);
        // Reset in each round, so the 0 expected below must have been written by this call.
        count = -1;
        hal_swp_port_t *extra = nullptr;
        EXPECT_EQ(p.enumerate(&count, devs, 8, nullptr, &extra), 1) << value;
        EXPECT_EQ(count, 0) << value;
        std::free(extra);
    }

    // Four devices do not fit into two places, so the call is refused and devs stays untouched.
    // The refusal must not use up the one creation: the next call, with room for four, gets all of
    // them.
    setenv("NUM_DUMMIES", "4", 1);
    count = -1;
    EXPECT_EQ(p.enumerate(&count, devs, 2, nullptr, &ports[1]), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(devs[0], nullptr);

    EXPECT_EQ(p.enumerate(&count, devs, 4, nullptr, &ports[2]), 1);
    ASSERT_EQ(count, 4);
    // A set drops repeated pointers, so a size of 4 proves four separate devices.
    std::set<hal_backend_t *> distinct(devs, devs + 4);
    EXPECT_EQ(distinct.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(devs[i], nullptr);
        // All devices share one operation table, so a pointer read from one is valid for the
        // others.
        EXPECT_EQ(devs[i]->ops, devs[0]->ops);
    }
    // Nothing is written past the count, although the array has room for eight.
    EXPECT_EQ(devs[4], nullptr);

    // A second call hands out a new port array but no devices.
    hal_backend_t *again[8] = {};
    EXPECT_EQ(p.enumerate(&count, again, 8, nullptr, &ports[3]), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(again[0], nullptr);
    EXPECT_NE(ports[3], ports[2]);
    // Entries that were not filled are still null, which free accepts, so one loop covers them as
    // well as the refused call.
    for (hal_swp_port_t *arr : ports)
        std::free(arr);
}

TEST(MockraEnum, LogsCreationAndThePortArray)
{
    // Capture starts before the devices exist because the messages come from enumeration and from
    // init.
    captured_log log(LOG_LEVEL_DEBUG);
    create_devices(2);
    std::string text = log.text();
    // The search text starts at the blank before the level, so whatever precedes it on the line
    // does not matter.
    EXPECT_TRUE(contains(text, " INFO dummy_enum_backends: Creating 2 dummy switch devices\n")) << text;
    // The address differs from run to run, so the match stops after 0x.
    EXPECT_TRUE(contains(text, " DEBUG dummy_enum_backends: hal_swp_port 0x")) << text;
    EXPECT_TRUE(contains(text, " allocated for 64 ports\n")) << text;
    EXPECT_TRUE(contains(text, "backend/dummy/hal_dummy:")) << text;
    EXPECT_TRUE(contains(text, " INFO hal_dummy_init: max bridges: 64 using vlans 3000-3064\n")) << text;
}

// ---- The operation tables ----------------------------------------------------

struct range {
    // Both ends belong to the range; a single slot is written with the same number twice.
    unsigned first, last;
};

// Turns ranges into single slot numbers: {24, 25} gives 24 and 25, {5, 5} gives 5. Overlaps vanish
// in the set and show only as a smaller size.
std::set<unsigned> expand(std::initializer_list<range> ranges)
{
    std::set<unsigned> s;
    for (range r : ranges)
        for (unsigned i = r.first; i <= r.last; ++i)
            s.insert(i);
    return s;
}

// Numbers are positions in the operation table, so moving an operation means changing these lists
// too. Slot 253, between the exported member_update at 252 and member_delete at 254, is null
// although a member_add function exists.
const std::set<unsigned> null_slots =
    expand({{5, 5}, {11, 11}, {24, 25}, {45, 45}, {56, 56}, {60, 60}, {62, 62}, {65, 66}, {85, 85},
            {94, 94}, {96, 109}, {111, 112}, {118, 159}, {163, 164}, {172, 192}, {197, 202},
            {205, 205}, {210, 212}, {228, 228}, {253, 253}, {261, 262}, {265, 265}});

// These three lists group the stubs by what they return: 1, 0, or nothing. Slots that write
// through an argument, are exported by name or do real work are left to the other tests.
const std::set<unsigned> result_1_slots =
    expand({{1, 3}, {12, 12}, {35, 35}, {37, 38}, {50, 52}, {55, 55}, {57, 57}, {61, 61}, {63, 64},
            {67, 67}, {69, 69}, {110, 110}, {113, 113}, {116, 116}, {160, 162}, {166, 168},
            {196, 196}, {204, 204}, {217, 225}, {227, 227}});
const std::set<unsigned> result_0_slots =
    expand({{18, 18}, {23, 23}, {34, 34}, {46, 46}, {49, 49}, {53, 54}, {90, 90}, {114, 115},
            {117, 117}, {193, 195}, {203, 203}, {213, 216}, {226, 226}, {263, 263}});
const std::set<unsigned> no_result_slots =
    expand({{4, 4}, {15, 15}, {20, 20}, {36, 36}, {68, 68}, {70, 84}, {86, 89}, {91, 93}, {95, 95}});

// Ties a slot to its exported symbol and the result of calling it. One function can fill two
// slots: hal_dummy_is_vplag_global_share_enabled stands at 240 and at 257.
const struct {
    unsigned slot;
    const char *name;
    int result;
} exported_stubs[] = {
    {206, "hal_dummy_port_mirror_add", 0},
    {207, "hal_dummy_port_mirror_del", 0},
    {208, "hal_dummy_need_per_link_route_cleanup", 0},
    {209, "hal_dummy_is_dscp_pcp_combination_supported", 0},
    {229, "hal_dummy_nhg_nexthop_get_capability", 0},
    {230, "hal_dummy_l2_nexthop_add", 1},
    {231, "hal_dummy_l2_nexthop_delete", 1},
    {232, "hal_dummy_l2_nexthop_update", 1},
    {233, "hal_dummy_l2_nhg_add", 1},
    {234, "hal_dummy_l2_nhg_update", 1},
    {235, "hal_dummy_l2_nhg_delete", 1},
    {236, "hal_dummy_l2_nhg_member_add", 1},
    {237, "hal_dummy_l2_nhg_member_update", 1},
    {238, "hal_dummy_l2_nhg_member_delete", 1},
    {239, "hal_dummy_l2_nhg_dump_backend_info", 1},
    {240, "hal_dummy_is_vplag_global_share_enabled", 1},
    {241, "hal_dummy_l2_ecmp_get_hw_nhg_id", -1},
    {242, "hal_dummy_l2_ecmp_dump_backend_info", 1},
    {243, "hal_dummy_l2_ecmp_get_rsrc_count", 1},
    {244, "hal_dummy_l2_ecmp_get_rsrc_max", 1},
    {245, "hal_dummy_l3_nexthop_add", 1},
    {246, "hal_dummy_l3_nexthop_delete", 1},
    {247, "hal_dummy_l3_nexthop_update", 1},
    {248, "hal_dummy_l3_nexthop_compare", 1},
    {249, "hal_dummy_l3_nhg_add", 1},
    {250, "hal_dummy_l3_nhg_update", 1},
    {251, "hal_dummy_l3_nhg_delete", 1},
    {252, "hal_dummy_l3_nhg_member_update", 1},
    {254, "hal_dummy_l3_nhg_member_delete", 1},
    {255, "hal_dummy_l3_nhg_dump_backend_info", 1},
    {256, "hal_dummy_l3_ecmp_dump_backend_info", 1},
    {257, "hal_dummy_is_vplag_global_share_enabled", 1},
    {258, "hal_dummy_l3_nhg_post_cleanup", 1},
    {259, "hal_dummy_l3_ecmp_get_rsrc_count", 1},
    {260, "hal_dummy_l3_ecmp_get_rsrc_max", 1},
    {264, "hal_dummy_enable_dhcp_snoop", 1},
};

TEST(MockraOps, NullExactlyWhereListed)
{
    hal_backend_t *dev = one_device();
    // Guards the list itself: the ranges add up to 108, so an overlapping or mistyped range shows
    // here, before the table is compared with it.
    ASSERT_EQ(null_slots.size(), 108u);
    // Comparing two truth values fails in both directions, for a listed slot that has a function
    // and for an unlisted one that has none.
    for (unsigned i = 0; i < HAL_BACKEND_OPS_SLOTS; ++i)
        EXPECT_EQ(dev->ops->slot[i].fn == nullptr, null_slots.count(i) == 1) << "slot " << i;
}

TEST(MockraOps, ConstantStubsAnswerAsListed)
{
    hal_backend_t *dev = one_device();
    using int_stub = int (*)(hal_backend_t *);
    for (unsigned s : result_1_slots)
        EXPECT_EQ(slot<int_stub>(dev, s)(dev), 1) << "slot " << s;
    for (unsigned s : result_0_slots)
        EXPECT_EQ(slot<int_stub>(dev, s)(dev), 0) << "slot " << s;
    // Two stubs answer with a limit-like 64 instead of 0 or 1, so they are checked apart from the
    // lists.
    for (unsigned s : {7u, 59u})
        EXPECT_EQ(slot<int_stub>(dev, s)(dev), 64) << "slot " << s;
    // There is no result to compare; the call has to return without a crash.
    for (unsigned s : no_result_slots)
        slot<void (*)(hal_backend_t *)>(dev, s)(dev);
}

TEST(MockraOps, StubsWriteThroughTheirArguments)
{
    hal_backend_t *dev = one_device();
    uint8_t record[32];
    // Starting from zeros, the single byte the stub sets, number 12, stands out, and a write to
    // another byte of the record fails.
    std::memset(record, 0, sizeof record);
    slot<void (*)(hal_backend_t *, void *, uint8_t *)>(dev, 6)(dev, nullptr, record);
    for (unsigned i = 0; i < sizeof record; ++i)
        EXPECT_EQ(record[i], i == 12 ? 1 : 0) << "byte " << i;

    uint8_t area[40];
    // Filled with ones so that both halves of the rule are visible: the first 32 bytes become zero
    // and the last 8 keep 0xff.
    std::memset(area, 0xff, sizeof area);
    EXPECT_EQ((slot<int (*)(hal_backend_t *, void *, void *)>(dev, 10)(dev, nullptr, area)), 0);
    for (unsigned i = 0; i < sizeof area; ++i)
        EXPECT_EQ(area[i], i < 32 ? 0 : 0xff) << "byte " << i;

    const struct {
        unsigned slot;
        uint32_t stored;
    } stores[] = {{14, 3}, {16, 2}, {17, 2}, {19, 1}};
    for (const auto &s : stores) {
        // 99 is a value none of these stubs stores, so a stub that writes nothing is caught.
        uint32_t place = 99;
        slot<void (*)(hal_backend_t *, void *, uint32_t *)>(dev, s.slot)(dev, nullptr, &place);
        EXPECT_EQ(place, s.stored) << "slot " << s.slot;
    }

    // The names count the arguments after the device. The first and third are passed as null, so
    // the stub has to leave them alone while it stores 3 and 0 through the others.
    uint32_t second = 99, fourth = 99;
    slot<void (*)(hal_backend_t *, void *, uint32_t *, void *, uint32_t *)>(dev, 21)(
        dev, nullptr, &second, nullptr, &fourth);
    EXPECT_EQ(second, 3u);
    EXPECT_EQ(fourth, 0u);

    uint32_t first = 99;
    // This one does both: it stores 0 through the pointer and returns 1.
    EXPECT_EQ((slot<int (*)(hal_backend_t *, uint32_t *)>(dev, 169)(dev, &first)), 1);
    EXPECT_EQ(first, 0u);
}

TEST(MockraOps, ExportedStubsAreTheSlotsByName)
{
    plugin &p = plugin::get();
    hal_backend_t *dev = one_device();
    for (const auto &e : exported_stubs) {
        void *fn = p.symbol(e.name);
        ASSERT_NE(fn, nullptr) << e.name;
        // The slot must hold the very function that dlsym finds, not just one with the same
        // result. Both sides become void pointers because that is what dlsym returns.
        EXPECT_EQ(reinterpret_cast<void *>(dev->ops->slot[e.slot].fn), fn) << e.name;
        EXPECT_EQ(reinterpret_cast<int (*)(hal_backend_t *)>(fn)(dev), e.result) << e.name;
    }
    // Exported, but in no slot.
    void *member_add = p.symbol("hal_dummy_l3_nhg_member_add");
    ASSERT_NE(member_add, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)(hal_backend_t *)>(member_add)(dev), 1);
    // Walks the whole table, since the function could otherwise sit under an unexpected number
    // unnoticed.
    for (unsigned i = 0; i < HAL_BACKEND_OPS_SLOTS; ++i)
        EXPECT_NE(reinterpret_cast<void *>(dev->ops->slot[i].fn), member_add) << "slot " << i;
}

// Compares addresses, not contents: a copy of a sub-table with equal entries would fail. The
// tables are data symbols, looked up by name in the same way as functions.
TEST(MockraOps, SubTablesAreTheExportedOnes)
{
    plugin &p = plugin::get();
    hal_backend_t *dev = one_device();
    const auto *port_ops = static_cast<const hal_port_ops_t *>(p.symbol("hal_dummy_port_ops"));
    const auto *dp_ops = static_cast<const hal_datapath_ops_t *>(p.symbol("hal_dummy_datapath_ops"));
    ASSERT_NE(port_ops, nullptr);
    ASSERT_NE(dp_ops, nullptr);
    EXPECT_EQ(dev->ops->slot[HAL_OP_PORT_OPS].table, port_ops);
    EXPECT_EQ(dev->ops->slot[HAL_OP_DATAPATH_OPS].table, dp_ops);

    using int_stub = int (*)(hal_backend_t *);
    using void_stub = void (*)(hal_backend_t *);
    void *show_all = p.symbol("_hal_dummy_port_show_all");
    ASSERT_NE(show_all, nullptr);
    EXPECT_EQ(reinterpret_cast<void *>(port_ops->slot[1]), show_all);
    reinterpret_cast<void_stub>(port_ops->slot[1])(dev);
    // Slot 1 was called above and returns nothing; slots 8 and 9 follow below for the same reason.
    // Together the three groups cover slots 0 to 9.
    for (unsigned s : {0u, 2u, 3u, 4u, 5u, 6u, 7u})
        EXPECT_EQ(reinterpret_cast<int_stub>(port_ops->slot[s])(dev), 0) << "port slot " << s;
    for (unsigned s : {8u, 9u}) {
        ASSERT_NE(port_ops->slot[s], nullptr);
        reinterpret_cast<void_stub>(port_ops->slot[s])(dev);
    }

    // Indexes of the datapath table, unrelated to the numbers in null_slots. The loop checks both
    // directions and calls each entry that is present, expecting 0.
    const std::set<unsigned> dp_null = {2, 13, 14, 15, 21, 23, 24};
    void *cutthrough = p.symbol("_hal_dummy_cutthrough_set");
    ASSERT_NE(cutthrough, nullptr);
    EXPECT_EQ(reinterpret_cast<void *>(dp_ops->slot[6]), cutthrough);
    for (unsigned s = 0; s < HAL_DATAPATH_OPS_SLOTS; ++s) {
        EXPECT_EQ(dp_ops->slot[s] == nullptr, dp_null.count(s) == 1) << "datapath slot " << s;
        if (dp_ops->slot[s] != nullptr) {
            EXPECT_EQ(reinterpret_cast<int_stub>(dp_ops->slot[s])(dev), 0) << "datapath slot " << s;
        }
    }
}

// ---- Ports -------------------------------------------------------------------

hal_swp_port_t get_port(hal_backend_t *dev, int port)
{
    hal_swp_port_t p;
    // The record is filled with 0xee first, so a field that the backend fails to write shows up as
    // 0xee and cannot pass for a zero default.
    std::memset(&p, 0xee, sizeof p);
    slot<hal_get_port_fn>(dev, HAL_OP_GET_PORT)(dev, port, &p);
    return p;
}

TEST(MockraPorts, DefaultsAfterInit)
{
    hal_backend_t *dev = one_device();
    for (int i = 0; i < HAL_PORTS_PER_DEVICE; ++i) {
        hal_swp_port_t p = get_port(dev, i);
        // Byte 0 is zero and the other five hold the port number plus one, which keeps the
        // addresses distinct: port 0 gives 01, port 63 gives 64, or 40 in hex.
        const uint8_t mac[6] = {0, uint8_t(i + 1), uint8_t(i + 1), uint8_t(i + 1), uint8_t(i + 1),
                                uint8_t(i + 1)};
        EXPECT_EQ(std::memcmp(p.mac, mac, 6), 0) << "port " << i;
        EXPECT_EQ(p.mtu, 9000u);
        EXPECT_EQ(p.link_up, 0);
        EXPECT_EQ(p.oper_up, 0);
        EXPECT_EQ(p.speed_mbps, 0u); // the rest of the record stays zero
    }
    // Room for the 17 characters of a MAC address and the terminator. The buffer is reused by each
    // call, so a result has to be compared before the next one.
    char text[20] = {0};
    hal_swp_port_t p5 = get_port(dev, 5);
    EXPECT_STREQ(hal_mac_to_string(p5.mac, text), "00:06:06:06:06:06");
    EXPECT_STREQ(hal_mac_to_string(get_port(dev, 0).mac, text), "00:01:01:01:01:01");
    EXPECT_STREQ(hal_mac_to_string(get_port(dev, 63).mac, text), "00:40:40:40:40:40");

    // Read from the backend's own record: init fills it with the ids 3000 to 3062 and leaves one
    // of the 64 places free.
    const vlan_list &vlans = record_of(dev)->vlans;
    ASSERT_EQ(vlans.count, 63u);
    EXPECT_EQ(vlans.capacity, 64u);
    for (uint32_t i = 0; i < vlans.count; ++i)
        EXPECT_EQ(vlans.ids[i], 3000 + i);
}

// Each case changes some fields of a port and lists the log lines and the link event that must
// follow. Only MAC, MTU and link state are taken over; changes to other fields are dropped without
// a log line.
TEST(MockraPorts, SetPortTakesOverMacMtuAndLinkOnly)
{
    // apply is a plain function pointer, so the lambdas in the table must not capture anything.
    struct change {
        const char *what;
        void (*apply)(hal_swp_port_t &);
        std::vector<std::string> logged; // in this order
        bool link_event;
    };
    const change cases[] = {
        {"nothing", [](hal_swp_port_t &) {}, {}, false},
        {"mtu", [](hal_swp_port_t &p) { p.mtu = 1500; }, {"MTU changed for 3: 9000 -> 1500"}, false},
        {"mac", [](hal_swp_port_t &p) { p.mac[0] = 2; p.mac[5] = 0xab; },
         {"MAC changed for 3: 00:04:04:04:04:04 -> 02:04:04:04:04:ab"}, false},
        {"link", [](hal_swp_port_t &p) { p.link_up = 1; }, {"Link changed for 3: down -> up"}, true},
        {"other fields",
         [](hal_swp_port_t &p) {
             p.admin_up = 1;
             p.oper_up = 1;
             p.speed_mbps = 10000;
             std::strcpy(p.name, "swp3");
         },
         {}, false},
        {"all three",
         [](hal_swp_port_t &p) {
             p.mac[1] = 9;
             p.mtu = 1400;
             p.link_up = 1;
         },
         {"MAC changed for 3: 00:04:04:04:04:04 -> 00:09:04:04:04:04",
          "MTU changed for 3: 9000 -> 1400", "Link changed for 3: down -> up"},
         true},
    };
    // One device per case, so each starts from the defaults and sees no change made by another.
    // They are created together because enumeration gives out devices once.
    std::vector<hal_backend_t *> devs = create_devices(static_cast<int>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const change &c = cases[i];
        hal_backend_t *dev = devs[i];
        slot<hal_set_link_cb_fn>(dev, HAL_OP_SET_LINK_CB)(dev, on_link);
        rec.links.clear();
        hal_swp_port_t before = get_port(dev, 3);
        // The request starts as a copy of the current record, so the fields set by apply are the
        // only difference.
        hal_swp_port_t wanted = before;
        c.apply(wanted);
        // Opened after the set-up calls, so the lines counted below come from hal_dummy_set_port
        // alone.
        captured_log log(LOG_LEVEL_INFO);
        slot<hal_set_port_fn>(dev, HAL_OP_SET_PORT)(dev, 3, &wanted);

        std::vector<std::string> lines = log.lines();
        // The exact number matters as well as the text: an extra line for an unchanged field would
        // be a failure.
        ASSERT_EQ(lines.size(), c.logged.size()) << c.what << ": " << log.text();
        for (size_t k = 0; k < lines.size(); ++k)
            EXPECT_TRUE(contains(lines[k], " INFO hal_dummy_set_port: " + c.logged[k])) << lines[k];

        hal_swp_port_t after = get_port(dev, 3);
        EXPECT_EQ(std::memcmp(after.mac, wanted.mac, 6), 0) << c.what;
        EXPECT_EQ(after.mtu, wanted.mtu) << c.what;
        EXPECT_EQ(after.link_up, wanted.link_up) << c.what;
        // oper_up follows the link state, not the request. In the "other fields" case the request
        // has oper_up 1, but the link stays down and so does oper_up.
        EXPECT_EQ(after.oper_up, wanted.link_up) << c.what;
        EXPECT_EQ(after.admin_up, before.admin_up) << c.what;
        EXPECT_EQ(after.speed_mbps, before.speed_mbps) << c.what;
        EXPECT_EQ(std::memcmp(after.name, before.name, sizeof after.name), 0) << c.what;
        if (c.link_event) {
            // One change of link state gives exactly one event, with the port number and the new
            // state.
            ASSERT_EQ(rec.links.size(), 1u) << c.what;
            EXPECT_EQ(rec.links[0], std::make_tuple(dev, 3, uint8_t{1}));
        } else {
            EXPECT_TRUE(rec.links.empty()) << c.what;
        }
        // Other ports are untouched.
        EXPECT_EQ(get_port(dev, 4).mtu, 9000u);
    }
}

// Covers the path without a callback, then the way down and a repeated request, which the table
// test above does not reach.
TEST(MockraPorts, LinkGoesDownAgainAndNeedsNoCallbackYet)
{
    hal_backend_t *dev = one_device();
    hal_swp_port_t p = get_port(dev, 7);
    p.link_up = 1;
    // No link callback registered yet: the change is stored all the same.
    slot<hal_set_port_fn>(dev, HAL_OP_SET_PORT)(dev, 7, &p);
    EXPECT_EQ(get_port(dev, 7).link_up, 1);

    slot<hal_set_link_cb_fn>(dev, HAL_OP_SET_LINK_CB)(dev, on_link);
    rec.links.clear();
    p.link_up = 0;
    slot<hal_set_port_fn>(dev, HAL_OP_SET_PORT)(dev, 7, &p);
    // The same request again changes nothing, so the list must still hold one event.
    slot<hal_set_port_fn>(dev, HAL_OP_SET_PORT)(dev, 7, &p);
    ASSERT_EQ(rec.links.size(), 1u);
    EXPECT_EQ(rec.links[0], std::make_tuple(dev, 7, uint8_t{0}));
    EXPECT_EQ(get_port(dev, 7).oper_up, 0);
}

TEST(MockraPorts, LinkSettingsAreFixed)
{
    hal_backend_t *dev = one_device();
    hal_link_settings_t s;
    // Fields the backend does not write keep 0xff, which the last two checks depend on.
    std::memset(&s, 0xff, sizeof s);
    EXPECT_EQ(slot<hal_get_link_settings_fn>(dev, HAL_OP_GET_LINK_SETTINGS)(dev, 0, &s), 0);
    // Only bit 12 of the first of three words is set; the comparison covers all three, so a stray
    // bit elsewhere fails.
    const uint32_t bit12[3] = {1u << 12, 0, 0};
    EXPECT_EQ(std::memcmp(s.supported, bit12, sizeof bit12), 0);
    EXPECT_EQ(std::memcmp(s.advertising, bit12, sizeof bit12), 0);
    EXPECT_EQ(s.port_type, 3);
    EXPECT_EQ(s.autoneg, 1);
    EXPECT_EQ(s.speed_mbps, 0xffffffffu); // not the backend's to fill
    EXPECT_EQ(s.duplex, 0xff);
}

// Counters advance on every 20th read of the process, whichever port and
// device is read: a model of that call counter predicts every record.
TEST(MockraPorts, CountersAdvanceOnEveryTwentiethRead)
{
    std::vector<hal_backend_t *> devs = create_devices(2);
    // A fixed seed makes each run draw the same devices and ports, and the messages print it with
    // the call number so that a failure can be replayed.
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    std::map<std::pair<int, int>, uint64_t> advances; // (device, port) -> times advanced
    for (unsigned call = 0; call < 130; ++call) {
        int d = static_cast<int>(rng() % 2);
        // Ports 8 to 11 are enough to leave some reads on ports that have advanced and some on
        // ports that have not. Calls 0 and 20, the first two that advance, are pinned to port 9.
        int port = call == 0 || call == 20 ? 9 : static_cast<int>(rng() % 4) + 8;
        // Calls 0, 20, 40 and so on up to 120 advance, seven in all. The step comes before the
        // copy: the record returned by call 0 already shows it. The count starts at 0 because the
        // process is new, so an earlier read in this test would shift the model.
        if (call % 20 == 0)
            advances[{d, port}]++;
        hal_port_counters_t out;
        std::memset(&out, 0xaa, sizeof out);
        slot<hal_get_port_counters_fn>(devs[d], HAL_OP_GET_PORT_COUNTERS)(devs[d], port, &out);
        // The map yields 0 for a pair that has not advanced yet, which is what its counters must
        // show.
        uint64_t n = advances[{d, port}];
        // One step adds 1, 2, 4 and 8 to the four counters. After two steps a port shows 2 and 4
        // packets and 8 and 16 octets.
        ASSERT_EQ(out.c[HAL_CNT_RX_PACKETS], n) << "seed " << seed << " call " << call;
        ASSERT_EQ(out.c[HAL_CNT_TX_PACKETS], 2 * n) << "seed " << seed << " call " << call;
        ASSERT_EQ(out.c[HAL_CNT_RX_OCTETS], 4 * n) << "seed " << seed << " call " << call;
        ASSERT_EQ(out.c[HAL_CNT_TX_OCTETS], 8 * n) << "seed " << seed << " call " << call;
        // The size is in bytes and the words have 8 each, so 656 bytes are words 0 to 81. Apart
        // from the four counters above they must be zero.
        for (unsigned w = 0; w < HAL_PORT_COUNTERS_COPY_SIZE / 8; ++w)
            if (w != HAL_CNT_RX_PACKETS && w != HAL_CNT_TX_PACKETS && w != HAL_CNT_RX_OCTETS &&
                w != HAL_CNT_TX_OCTETS) {
                ASSERT_EQ(out.c[w], 0u) << "word " << w;
            }
        // Only the first 656 bytes reach the daemon.
        for (unsigned w = HAL_PORT_COUNTERS_COPY_SIZE / 8; w < HAL_PORT_COUNTERS_WORDS; ++w)
            ASSERT_EQ(out.c[w], 0xaaaaaaaaaaaaaaaaull) << "word " << w;
    }
}

// ---- Packets -----------------------------------------------------------------

TEST(MockraPackets, LoopedBackExceptOnPortZero)
{
    hal_backend_t *dev = one_device();
    slot<hal_set_rx_cb_fn>(dev, HAL_OP_SET_RX_CB)(dev, on_rx);
    slot<hal_set_tx_done_cb_fn>(dev, HAL_OP_SET_TX_DONE_CB)(dev, on_tx_done);
    // Port 0 still sends and reports completion, but nothing comes back, so its count is 0. In the
    // last row again starts at 2; on_rx lowers it to 1 in the first delivery and to 0 in the
    // second, which ends the repetition after two.
    const struct {
        int port;
        uint32_t again; // further deliveries the daemon asks for
        int deliveries;
    } cases[] = {{3, 0, 1}, {63, 0, 1}, {0, 0, 0}, {5, 2, 2}};
    for (const auto &c : cases) {
        rec.received.clear();
        rec.tx_done.clear();
        hal_packet_t *pkt = slot<hal_alloc_packet_fn>(dev, HAL_OP_ALLOC_PACKET)(dev, 0, 100);
        ASSERT_NE(pkt, nullptr);
        EXPECT_EQ(pkt->len, 100u);
        ASSERT_NE(pkt->data, nullptr);
        // Writing all len bytes shows that the buffer really has the requested size, most clearly
        // in a sanitizer build.
        std::memset(pkt->data, 0x5a, pkt->len);
        // Set before the send because the backend looks at it after a delivery to decide whether
        // to deliver again.
        pkt->again = c.again;
        int count = -1;
        captured_log log(LOG_LEVEL_INFO);
        EXPECT_EQ(slot<hal_tx_packet_fn>(dev, HAL_OP_TX_PACKET)(dev, c.port, pkt, &count), 1);
        EXPECT_EQ(count, c.deliveries) << "port " << c.port;
        EXPECT_EQ(rec.received.size(), static_cast<size_t>(c.deliveries)) << "port " << c.port;
        // Whatever port the packet left by, it arrives on port 0 of the same device, and as the
        // same object, not a copy.
        for (const auto &r : rec.received)
            EXPECT_EQ(r, std::make_tuple(dev, 0, pkt));
        ASSERT_EQ(rec.tx_done.size(), 1u);
        // Completion is reported once per send, however many deliveries there were, and carries
        // their number.
        EXPECT_EQ(rec.tx_done[0], std::make_tuple(dev, pkt, c.deliveries));
        EXPECT_TRUE(contains(log.text(), " INFO hal_dummy_tx_packet: 100 byte packet sent out port " +
                                             std::to_string(c.port) + "\n"))
            << log.text();
        // Sending does not consume the packet; the caller still has to free it, after the last
        // check that uses its address.
        slot<hal_free_packet_fn>(dev, HAL_OP_FREE_PACKET)(dev, pkt);
    }
    // No place for the count: still sent.
    hal_packet_t *pkt = slot<hal_alloc_packet_fn>(dev, HAL_OP_ALLOC_PACKET)(dev, 0, 1);
    pkt->again = 0;
    EXPECT_EQ(slot<hal_tx_packet_fn>(dev, HAL_OP_TX_PACKET)(dev, 2, pkt, nullptr), 1);
    slot<hal_free_packet_fn>(dev, HAL_OP_FREE_PACKET)(dev, pkt);
}

// ---- Other operations ----------------------------------------------------------

TEST(MockraMisc, InfoTextIsCutToTheBuffer)
{
    hal_backend_t *dev = one_device();
    // 35 characters with the newline, so a buffer of 36 is the smallest that takes it whole.
    const std::string full = "{\"unit\" : dummy, \"chip\" : \"none\" }\n";
    // Size 35 loses just the newline, 10 leaves nine characters, and 1 leaves the empty string.
    for (size_t size : {size_t{64}, full.size() + 1, full.size(), size_t{10}, size_t{1}}) {
        // Four bytes more than the backend is told about, so the check of buf[size] below reads
        // valid memory and catches a write past the end.
        std::vector<char> buf(size + 4, '#');
        int n = slot<hal_get_info_fn>(dev, HAL_OP_GET_INFO)(dev, buf.data(), size);
        std::string expect = full.substr(0, size - 1);
        // The result is the length actually stored, not the full length that snprintf would
        // report: 9 for a buffer of 10.
        EXPECT_EQ(n, static_cast<int>(expect.size())) << "size " << size;
        EXPECT_EQ(std::string(buf.data()), expect) << "size " << size;
        EXPECT_EQ(buf[size], '#') << "size " << size;
    }
    char untouched = '#';
    // With size 0 there is no room even for the terminator, so nothing may be written and the
    // result is 0.
    EXPECT_EQ(slot<hal_get_info_fn>(dev, HAL_OP_GET_INFO)(dev, &untouched, 0), 0);
    EXPECT_EQ(untouched, '#');
}

TEST(MockraMisc, AgeTimerAndNextHopStubsOnlyLog)
{
    hal_backend_t *dev = one_device();
    {
        // The timer message has level DEBUG, so the threshold must be at least that for it to
        // appear.
        captured_log log(LOG_LEVEL_DEBUG);
        EXPECT_EQ(slot<hal_set_l2_age_timer_fn>(dev, HAL_OP_SET_L2_AGE_TIMER)(dev, 300), 1);
        EXPECT_TRUE(contains(log.text(), " DEBUG hal_dummy_set_l2_age_timer: Setting l2 age timer\n"));
    }
    const struct {
        unsigned slot;
        const char *name;
    } stubs[] = {{HAL_OP_NH_ADD, "hal_dummy_nh_add"},
                 {HAL_OP_NH_UPDATE, "hal_dummy_nh_update"},
                 {HAL_OP_NH_DELETE, "hal_dummy_nh_delete"}};
    for (const auto &s : stubs) {
        // Level -1: logged whenever the log is not below it.
        {
            captured_log log(LOG_LEVEL_CRIT);
            EXPECT_EQ((slot<int (*)(hal_backend_t *, void *, void *, void *)>(dev, s.slot)(
                          dev, nullptr, nullptr, nullptr)),
                      1);
            // The name appears twice: once as the function in the line's prefix and once in the
            // message text itself.
            EXPECT_TRUE(contains(log.text(), std::string(" INFO ") + s.name + ": " + s.name +
                                                 ": stubbed out\n"))
                << log.text();
        }
        {
            // One below the message's level of -1, the threshold that finally silences it.
            captured_log log(-2);
            slot<int (*)(hal_backend_t *, void *, void *, void *)>(dev, s.slot)(dev, nullptr,
                                                                                nullptr, nullptr);
            EXPECT_EQ(log.text(), "");
        }
    }
}

TEST(MockraMisc, NothingIsFormattedWhenNeitherLogNorTraceWantsIt)
{
    hal_backend_t *dev = one_device();
    // Tracing switched on, but no session enables the events.
    lttng_logging = true;
    // At WARN both messages provoked below, INFO from the port change and DEBUG from the age
    // timer, are under the threshold.
    captured_log log(LOG_LEVEL_WARN);
    hal_swp_port_t p = get_port(dev, 1);
    p.mtu = 1280;
    slot<hal_set_port_fn>(dev, HAL_OP_SET_PORT)(dev, 1, &p);
    EXPECT_EQ(slot<hal_set_l2_age_timer_fn>(dev, HAL_OP_SET_L2_AGE_TIMER)(dev, 1), 1);
    lttng_logging = false;
    EXPECT_EQ(log.text(), "");
    // The change is stored even when nothing is logged about it.
    EXPECT_EQ(get_port(dev, 1).mtu, 1280u);
}

// Runs once per table entry. The key must equal the first 16 bytes of the value, and the MAC reads
// 00:de:ad:be:xx:01, where xx is the counter value collected in seen.
int check_entry(const void *key, uint32_t key_size, void *value, void *user)
{
    auto *seen = static_cast<std::set<uint8_t> *>(user);
    const auto *e = static_cast<const hal_fdb_entry_t *>(value);
    EXPECT_EQ(key_size, 16u);
    EXPECT_EQ(std::memcmp(key, e, 16), 0);
    const uint8_t head[4] = {0x00, 0xde, 0xad, 0xbe};
    EXPECT_EQ(std::memcmp(e->mac, head, 4), 0);
    EXPECT_EQ(e->mac[5], 0x01);
    EXPECT_EQ(e->vlan, 3000u);
    EXPECT_EQ(e->kind, 2u);
    const auto *bytes = reinterpret_cast<const uint8_t *>(e);
    for (size_t i = 0; i < sizeof *e; ++i)
        if (i >= 12 && (i < 304 || i > 307)) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        }
    EXPECT_TRUE(seen->insert(e->mac[4]).second) << "counter value twice";
    return HASH_TABLE_CB_CONTINUE;
}

TEST(MockraMisc, GeneratedEntriesOnePerCounterValue)
{
    hal_backend_t *dev = one_device();
    // Carries the highest counter value from one round to the next.
    int last = -1;
    // 8 calls step the process-wide counter at most 128 times from 0: no wrap.
    for (int round = 0; round < 8; ++round) {
        hash_table *t =
            slot<hal_get_generated_entries_fn>(dev, HAL_OP_GET_GENERATED_ENTRIES)(dev, 0);
        ASSERT_NE(t, nullptr);
        std::set<uint8_t> seen;
        hash_table_foreach_keyval(t, check_entry, &seen);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(hash_table_count(t), seen.size());
        // The counter steps by one at a time and never goes back.
        EXPECT_EQ(*seen.rbegin() - *seen.begin() + 1u, seen.size()) << "round " << round;
        // Equality is allowed, so a round may begin with the value on which the previous one
        // ended.
        EXPECT_GE(static_cast<int>(*seen.begin()), last) << "round " << round;
        last = *seen.rbegin();
        // The table and its entries belong to the caller; each value is a single block, so plain
        // free is enough.
        hash_table_free(t, std::free);
    }
}

// The 60-second timer is registered on the caller's libpoll loop; running it
// as the loop does reports an empty event for its device.
TEST(MockraMisc, PeriodicRunsOnTheCallersLoop)
{
    std::vector<hal_backend_t *> devs = create_devices(2);
    // The timer table has to be set up before the backend registers anything in it.
    poll_init(nullptr);
    for (hal_backend_t *d : devs)
        slot<hal_start_periodic_fn>(d, HAL_OP_START_PERIODIC)(d, on_periodic);
    const auto *timers = static_cast<const poll_periodic_entry *>(poll_periodics.items);
    std::vector<const poll_periodic_entry *> ours;
    // Entries without a callback are unused and are skipped, so what remains should be one timer
    // per device, in order of registration.
    for (uint32_t i = 0; i < poll_periodics.count; ++i)
        if (timers[i].cb != nullptr)
            ours.push_back(&timers[i]);
    ASSERT_EQ(ours.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // 60 seconds in microseconds.
        EXPECT_EQ(ours[i]->period_us, 60000000u);
        EXPECT_EQ(ours[i]->loaded_period_us, 60000000u);
        EXPECT_EQ(ours[i]->remaining_us, 60000000u);
        EXPECT_EQ(ours[i]->arg, devs[i]);
    }
    // Called in reverse order, so the checks below show that the device comes from the argument
    // and not from the order of registration.
    ours[1]->cb(60000000, ours[1]->arg);
    ours[0]->cb(60000000, ours[0]->arg);
    ours[0]->cb(60000000, nullptr); // no device: nothing happens
    ASSERT_EQ(rec.periodic.size(), 2u);
    EXPECT_EQ(rec.periodic[0].first, devs[1]);
    EXPECT_EQ(rec.periodic[1].first, devs[0]);
    hal_event_t zero;
    // Clears padding as well, since the events are compared byte by byte with memcmp.
    std::memset(&zero, 0, sizeof zero);
    for (const auto &e : rec.periodic)
        EXPECT_EQ(std::memcmp(&e.second, &zero, sizeof zero), 0);
}

// The same timer on a running loop: the loop's thread registers it, shortens
// its period through libpoll and runs poll_run, which calls the daemon's
// callback with the device.  poll_run never returns, so the loop thread
// outlives the test: it touches only atomics, which need no destruction.
std::atomic<hal_backend_t *> periodic_expected{nullptr};
std::atomic<int> periodic_fired{0};
std::atomic<int> periodic_wrong{0};

// Runs on the loop thread. A mismatch is counted before the call itself, so once the test sees
// three calls, any error in those three is already in periodic_wrong.
void on_periodic_counted(hal_backend_t *d, hal_event_t e)
{
    hal_event_t zero;
    std::memset(&zero, 0, sizeof zero);
    if (d != periodic_expected.load() || std::memcmp(&e, &zero, sizeof zero) != 0)
        periodic_wrong++;
    periodic_fired++;
}

TEST(MockraMisc, PeriodicFiresFromTheRunningLoop)
{
    hal_backend_t *dev = one_device();
    // Stored before the thread starts, so the first callback already finds the right device.
    periodic_expected = dev;
    std::thread([dev] {
        poll_init(nullptr);
        slot<hal_start_periodic_fn>(dev, HAL_OP_START_PERIODIC)(dev, on_periodic_counted);
        const auto *timer = static_cast<const poll_periodic_entry *>(poll_periodics.items);
        // The callback and argument together identify the timer. The period drops from 60 seconds
        // to 1000 microseconds, so three calls need only a few milliseconds.
        poll_mod_periodic(1000, 1000, timer->cb, timer->arg);
        poll_run();
    }).detach();
    // Generous bound: only a loop that never calls the timer fails here.
    for (int i = 0; i < 6000 && periodic_fired < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(periodic_fired.load(), 3);
    EXPECT_EQ(periodic_wrong.load(), 0);
}

// ---- Routes --------------------------------------------------------------------

// A route the test owns, with next hops (gateway last octet, port).
class test_route {
public:
    // Builds the destination from id, so equal ids of one family mean the same destination and
    // different ids below 65536 different ones. Id 300 is 0x012c and gives the bytes 1 and 44
    // after the first.
    test_route(unsigned id, std::vector<std::pair<uint8_t, uint32_t>> nhs, bool v6 = false)
    {
        // The next-hop count is fixed here, and the loop below fills exactly that many entries.
        hal_route_init(&r_, static_cast<uint32_t>(nhs.size()));
        r_.family = v6 ? HAL_AF_INET6 : HAL_AF_INET;
        r_.dest[0] = v6 ? 0x20 : 10;
        r_.dest[1] = static_cast<uint8_t>(id >> 8);
        r_.dest[2] = static_cast<uint8_t>(id);
        r_.prefix_len = 24;
        if (v6)
            r_.flags |= HAL_ROUTE_F_IPV6;
        hal_next_hop_desc_t *d = hal_next_hop_get(r_.nh_ref);
        for (size_t i = 0; i < nhs.size(); ++i) {
            // The gateways are IPv4 even for an IPv6 route; v6 changes the route's own family,
            // flag and first byte.
            d->next_hops[i].family = HAL_AF_INET;
            d->next_hops[i].gateway[0] = 192;
            d->next_hops[i].gateway[3] = nhs[i].first;
            d->next_hops[i].port = nhs[i].second;
        }
    }
    ~test_route() { hal_route_uninit(&r_); }
    // A copy would share the next-hop reference, and both destructors would release it.
    test_route(const test_route &) = delete;
    test_route &operator=(const test_route &) = delete;
    const hal_route_t *get() const { return &r_; }
    hal_route_t *get() { return &r_; }

private:
    hal_route_t r_;
};

// The three wrappers return what the backend does: 1 when the change is made, 0 when it is
// refused. A route that remove or update cannot find stops the process instead.
int add(hal_backend_t *dev, const test_route &r)
{
    return slot<hal_route_op_fn>(dev, HAL_OP_ADD_ROUTE)(dev, r.get());
}
int remove(hal_backend_t *dev, const test_route &r)
{
    return slot<hal_route_op_fn>(dev, HAL_OP_REMOVE_ROUTE)(dev, r.get());
}
int update(hal_backend_t *dev, const test_route &r)
{
    return slot<hal_route_op_fn>(dev, HAL_OP_UPDATE_ROUTE)(dev, r.get());
}
hal_resource_usage_t usage(hal_backend_t *dev)
{
    hal_resource_usage_t u;
    // The pattern lets a test tell words the backend fills with 0 from words it leaves alone.
    std::memset(&u, 0xee, sizeof u);
    slot<hal_get_resource_usage_fn>(dev, HAL_OP_GET_RESOURCE_USAGE)(dev, &u);
    return u;
}

// For tables returned by the get-routes operation. The route's next hops must be released before
// the record that refers to them.
void release_route(void *value)
{
    hal_route_uninit(static_cast<hal_route_t *>(value));
    std::free(value);
}

TEST(MockraRoutes, RemoveKeepsOrderAndUpdateKeepsTheSlot)
{
    hal_backend_t *dev = one_device();
    // A reference to the live store, so it shows each change without being read again.
    const route_store &store = record_of(dev)->routes;
    test_route a(1, {{1, 1}}), b(2, {{2, 2}, {3, 3}}), c(3, {{4, 4}});
    EXPECT_EQ(add(dev, a), 1);
    EXPECT_EQ(add(dev, b), 1);
    EXPECT_EQ(add(dev, c), 1);
    ASSERT_EQ(store.num_entries, 3u);
    EXPECT_EQ(remove(dev, b), 1);
    ASSERT_EQ(store.num_entries, 2u);
    EXPECT_TRUE(hal_route_cmp(&store.entries[0], a.get()));
    EXPECT_TRUE(hal_route_cmp(&store.entries[1], c.get()));

    // Same destination as a, with other next hops and another metric. Update finds the stored
    // route by destination, so a2 replaces a in slot 0.
    test_route a2(1, {{7, 7}, {8, 8}, {9, 9}});
    a2.get()->metric = 5;
    EXPECT_EQ(update(dev, a2), 1);
    ASSERT_EQ(store.num_entries, 2u);
    EXPECT_TRUE(hal_route_cmp(&store.entries[0], a2.get()));
    EXPECT_EQ(hal_next_hop_get(store.entries[0].nh_ref)->count, 3u);
    EXPECT_NE(store.entries[0].nh_ref, a2.get()->nh_ref); // a copy, not the daemon's
    EXPECT_TRUE(hal_route_cmp(&store.entries[1], c.get()));

    // The store kept copies: the daemon's records may go.
    hal_next_hop_get(a2.get()->nh_ref)->next_hops[0].port = 60;
    EXPECT_EQ(hal_next_hop_get(store.entries[0].nh_ref)->next_hops[0].port, 7u);
    // Put back because remove compares the whole route, next hops included; with port 60 the
    // stored entry would not be found.
    hal_next_hop_get(a2.get()->nh_ref)->next_hops[0].port = 7;

    EXPECT_EQ(remove(dev, c), 1);
    EXPECT_EQ(remove(dev, a2), 1);
    EXPECT_EQ(store.num_entries, 0u);
}

TEST(MockraRoutes, ReadBackIsAnIndependentSnapshot)
{
    hal_backend_t *dev = one_device();
    hash_table *empty = slot<hal_get_routes_fn>(dev, HAL_OP_GET_ROUTES)(dev);
    ASSERT_NE(empty, nullptr);
    // An empty store gives an empty table, not a null pointer.
    EXPECT_EQ(hash_table_count(empty), 0u);
    hash_table_free(empty, release_route);

    // The third route has no next hops and is IPv6, so the copying is also tried on an empty
    // next-hop list.
    test_route a(1, {{1, 1}}), b(2, {{2, 2}, {3, 3}}), c(300, {}, true);
    for (const test_route *r : {&a, &b, &c})
        ASSERT_EQ(add(dev, *r), 1);
    hash_table *t = slot<hal_get_routes_fn>(dev, HAL_OP_GET_ROUTES)(dev);
    EXPECT_EQ(hash_table_count(t), 3u);
    const route_store &store = record_of(dev)->routes;
    for (const test_route *r : {&a, &b, &c}) {
        void *value = nullptr;
        ASSERT_EQ(hash_table_find(t, HAL_ROUTE_KEY(r->get()), HAL_ROUTE_KEYSIZE, &value), 1);
        const auto *copy = static_cast<const hal_route_t *>(value);
        EXPECT_TRUE(hal_route_cmp(copy, r->get()));
        // Checks against each stored route, so a table entry cannot share its next hops with the
        // store.
        for (uint32_t i = 0; i < store.num_entries; ++i)
            EXPECT_NE(copy->nh_ref, store.entries[i].nh_ref);
    }
    // Removing b from the store must leave the copy in the table intact, next hops included.
    EXPECT_EQ(remove(dev, b), 1);
    void *value = nullptr;
    EXPECT_EQ(hash_table_find(t, HAL_ROUTE_KEY(b.get()), HAL_ROUTE_KEYSIZE, &value), 1);
    EXPECT_TRUE(hal_route_cmp(static_cast<hal_route_t *>(value), b.get()));
    hash_table_free(t, release_route);
}

TEST(MockraRoutes, ResourceUsageCountsSinglePathRoutesAndDistinctSets)
{
    hal_backend_t *dev = one_device();
    struct expect {
        uint32_t v4, v6, ecmp;
    };
    // Takes a fresh reading and compares it with the fixed limits and the three numbers that vary.
    auto check = [&](expect e, const char *when) {
        hal_resource_usage_t u = usage(dev);
        EXPECT_EQ(u.routes_max, 16384u) << when;
        EXPECT_EQ(u.routes_v6_max, 8192u) << when;
        EXPECT_EQ(u.mroutes_max, 0u) << when;
        EXPECT_EQ(u.hosts_max, 16384u) << when;
        EXPECT_EQ(u.ecmp_width, 64u) << when;
        EXPECT_EQ(u.acl_used, 0u) << when;
        EXPECT_EQ(u.routes_v4, e.v4) << when;
        EXPECT_EQ(u.routes_v6, e.v6) << when;
        // Each distinct list of two or more next hops costs 64, however many routes use it: two
        // routes with one list give 64, a second list makes it 128.
        EXPECT_EQ(u.ecmp_nh_used, e.ecmp) << when;
        EXPECT_EQ(u.reserved0[0], 0xeeeeeeeeu) << when; // words it does not own stay
        EXPECT_EQ(u.reserved4[10], 0xeeeeeeeeu) << when;
    };
    check({0, 0, 0}, "empty");
    test_route p1(1, {{1, 1}, {2, 2}}), p2(2, {{1, 1}, {2, 2}}), p3(3, {{1, 1}, {3, 3}});
    // A route with no next hop counts as single-path too, so v4 and none together give 2.
    test_route v6(4, {{1, 1}}, true), v4(5, {{1, 1}}), none(6, {});
    // Same pairs as p1 in reverse order; the lists are compared in order, so this one costs
    // another 64.
    test_route swapped(7, {{2, 2}, {1, 1}});
    add(dev, p1);
    add(dev, p2);
    check({0, 0, 64}, "two routes, one set");
    add(dev, p3);
    check({0, 0, 128}, "a second set");
    add(dev, v6);
    check({0, 1, 128}, "one IPv6 next hop");
    add(dev, v4);
    add(dev, none);
    check({2, 1, 128}, "single-path IPv4");
    add(dev, swapped);
    check({2, 1, 192}, "the same next hops in another order are another set");
    remove(dev, p1);
    check({2, 1, 192}, "p2 still holds the set");
    remove(dev, p2);
    check({2, 1, 128}, "set released");
}

TEST(MockraRoutes, FullStoreRefusesAndLogs)
{
    hal_backend_t *dev = one_device();
    const route_store &store = record_of(dev)->routes;
    test_route r(1, {{1, 1}});
    // The same route is added again and again, which works because the store accepts duplicates.
    for (uint32_t i = 0; i < route_capacity; ++i)
        ASSERT_EQ(add(dev, r), 1) << i;
    captured_log log(LOG_LEVEL_WARN);
    test_route extra(2, {{2, 2}});
    EXPECT_EQ(add(dev, extra), 0);
    EXPECT_EQ(store.num_entries, route_capacity);
    EXPECT_TRUE(contains(log.text(), " WARN route store full (16384 routes), route not added\n"))
        << log.text();
    // Removing one of the equal routes closes the gap, so the new route lands in the last place.
    EXPECT_EQ(remove(dev, r), 1);
    EXPECT_EQ(add(dev, extra), 1);
    EXPECT_TRUE(hal_route_cmp(&store.entries[route_capacity - 1], extra.get()));
}

// Random adds, removes and updates against a plain list of routes: the store
// keeps the list's order and contents, and usage follows from the list.
TEST(MockraRoutes, MatchesAModelUnderRandomChanges)
{
    hal_backend_t *dev = one_device();
    const route_store &store = record_of(dev)->routes;
    const unsigned seed = 7151;
    std::mt19937 rng(seed);
    struct model_route {
        unsigned id;
        bool v6;
        std::vector<std::pair<uint8_t, uint32_t>> nhs;
    };
    std::vector<model_route> model;
    // Ids are not reused, so no two routes in the model share a destination and an update hits the
    // one that was picked.
    unsigned next_id = 0;
    auto random_nhs = [&] {
        std::vector<std::pair<uint8_t, uint32_t>> nhs;
        // Zero to three next hops, drawn from three gateways and two ports. With just six possible
        // hops, routes often share a list, and the count of distinct lists is put to the test.
        unsigned n = rng() % 4;
        for (unsigned i = 0; i < n; ++i)
            nhs.emplace_back(static_cast<uint8_t>(rng() % 3), static_cast<uint32_t>(rng() % 2));
        return nhs;
    };
    for (unsigned step = 0; step < 600; ++step) {
        // An empty store has nothing to remove or update, so the step is an add.
        unsigned op = model.empty() ? 0 : rng() % 3;
        if (op == 0) {
            // Braced initialization evaluates from left to right, so the random draws happen in a
            // fixed order and the seed reproduces the run.
            model_route m{next_id++, rng() % 2 == 0, random_nhs()};
            test_route r(m.id, m.nhs, m.v6);
            ASSERT_EQ(add(dev, r), 1);
            model.push_back(m);
        } else {
            size_t i = rng() % model.size();
            if (op == 1) {
                // Rebuilt from the model, because remove needs the complete route as it was
                // stored.
                test_route r(model[i].id, model[i].nhs, model[i].v6);
                ASSERT_EQ(remove(dev, r), 1);
                // erase shifts the later routes down, the order the store must match below.
                model.erase(model.begin() + static_cast<long>(i));
            } else {
                // An update changes the next hops and keeps id and family, so the route stays in
                // its place in the list.
                model[i].nhs = random_nhs();
                test_route r(model[i].id, model[i].nhs, model[i].v6);
                ASSERT_EQ(update(dev, r), 1);
            }
        }
        ASSERT_EQ(store.num_entries, model.size()) << "seed " << seed << " step " << step;
        uint32_t v4 = 0, v6 = 0;
        std::set<std::string> sets;
        for (size_t i = 0; i < model.size(); ++i) {
            test_route r(model[i].id, model[i].nhs, model[i].v6);
            ASSERT_TRUE(hal_route_cmp(&store.entries[i], r.get()))
                << "seed " << seed << " step " << step << " slot " << i;
            const hal_next_hop_desc_t *d = hal_next_hop_get(r.get()->nh_ref);
            if (d->count < 2)
                (model[i].v6 ? v6 : v4)++;
            else
                sets.insert(std::string(reinterpret_cast<const char *>(d->next_hops),
                                        d->count * sizeof(hal_next_hop_t)));
        }
        hal_resource_usage_t u = usage(dev);
        ASSERT_EQ(u.routes_v4, v4) << "seed " << seed << " step " << step;
        ASSERT_EQ(u.routes_v6, v6) << "seed " << seed << " step " << step;
        ASSERT_EQ(u.ecmp_nh_used, 64 * sets.size()) << "seed " << seed << " step " << step;
    }
}

TEST(MockraRoutesDeathTest, RemovingOrUpdatingWhatIsNotStoredStops)
{
    hal_backend_t *dev = one_device();
    test_route a(1, {{1, 1}}), b(2, {{2, 2}});
    // An empty store stops at another assertion than a missing route, hence the different pattern.
    // EXPECT_DEATH runs its statement in a child process, so the store in this process is
    // unchanged and the test goes on.
    EXPECT_DEATH(remove(dev, a), "routes->num_entries > 0");
    add(dev, a);
    EXPECT_DEATH(remove(dev, b), "idx >= 0");
    EXPECT_DEATH(update(dev, b), "idx >= 0");
    // Same destination, other next hops: not the stored route.
    test_route a_other(1, {{3, 3}});
    EXPECT_DEATH(remove(dev, a_other), "idx >= 0");
}

TEST(MockraRoutesDeathTest, ReadBackOfTwiceAddedRouteStops)
{
    hal_backend_t *dev = one_device();
    test_route a(1, {{1, 1}});
    add(dev, a);
    add(dev, a); // the store does not check for duplicates
    // Table keys are unique, so adding the second copy fails inside the plug-in. The pattern is a
    // regular expression, which is why the parentheses are escaped.
    EXPECT_DEATH(slot<hal_get_routes_fn>(dev, HAL_OP_GET_ROUTES)(dev),
                 "hash_table_add\\(hal_routes, HAL_ROUTE_KEY\\(hal_route\\), HAL_ROUTE_KEYSIZE, "
                 "hal_route\\)");
}

// ---- Allocation failure ------------------------------------------------------

// Leaves the process little room to grow, so that a large allocation fails.
void limit_address_space()
{
#if UINTPTR_MAX > 0xFFFFFFFFu
    // VmSize is the address space in use, in kB. The limit is set 256 MB above it: 100000 kB in
    // use gives (100000 + 262144) * 1024 = 370835456 bytes.
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long kb = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            kb = std::stoul(line.substr(7));
    rlim_t limit = (kb + 256 * 1024) * 1024;
    // The hard limit is lowered as well, and an ordinary process cannot raise it again, so this
    // must run inside a death test's child process.
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_AS, &rl);
#endif
}

TEST(MockraDeathTest, AllocationFailureAbortsAfterTheCritLine)
{
    // Created before the limit applies, so the packet is the allocation that fails: 0xfffffff0
    // bytes, just under 4 GiB, against 256 MB of room.
    hal_backend_t *dev = one_device();
    EXPECT_DEATH(
        {
            limit_address_space();
            slot<hal_alloc_packet_fn>(dev, HAL_OP_ALLOC_PACKET)(dev, 0, 0xfffffff0u);
        },
        " log:[0-9]+ CRIT malloc returned NULL at hal_dummy:[0-9]+\\.\n");
}

TEST(MockraDeathTest, DeviceArrayAllocationFailureAborts)
{
    // No device is created first, because a later enumeration would not allocate any. INT_MAX as
    // the array size gets the million devices past the check that they fit, and the process stops
    // before anything is stored in the one-element devs. NUM_DUMMIES changes in the child process
    // alone.
    EXPECT_DEATH(
        {
            limit_address_space();
            setenv("NUM_DUMMIES", "1000000", 1);
            hal_backend_t *devs[1];
            hal_swp_port_t *ports = nullptr;
            int count = 0;
            plugin::get().enumerate(&count, devs, INT_MAX, nullptr, &ports);
        },
        " log:[0-9]+ CRIT calloc returned NULL at hal_dummy:[0-9]+\n");
}

} // namespace
