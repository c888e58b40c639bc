/*
 * Checks how status and statistics records are turned into text, and how status and node
 * statistics objects are created, counted and released. Most tests fill a record on the stack,
 * describe a caller's buffer in an argument record, render, and compare both the text and the
 * buffer's used count. Because the argument record keeps that count, a second rendering with the
 * same record continues where the first one ended unless the test resets it. The remaining tests
 * build a database first, since these objects are created from its configuration or charged to its
 * memory counters.
 */
#include "zolt_test_util.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using StatsTest = zt::Quiet;

TEST_F(StatsTest, FreshStatusRendersThreeZeroLines)
{
    auto db = zt::make_db();
    zolt_status_t fresh{};
    EXPECT_STREQ("adds 0|0, updates 0|0, removes 0|0, lookups 0|0\n"
                 "ndata 0, attacheds 0|0, leafs 0|0, children 0, nodes 0\n"
                 "alloc 0|0, free 0|0, overhead 0\n",
                 zolt_status_t_to_string_default(&fresh));
    // The database's own status already counts its context.
    const std::string text = zolt_status_t_to_string_default(db->status);
    // The search stops at the bar, so exactly ten allocation calls are required while the byte
    // total, which follows structure sizes, is left open.
    EXPECT_NE(std::string::npos, text.find("alloc 10|")) << text;
}

TEST_F(StatsTest, DetailedStatusSections)
{
    zolt_status_t st{};
    // A single non-zero counter is enough to show that the first statistics line takes its value
    // from this record.
    st.stats.op_stats.adds = 7;
    char buf[2048];
    zolt_status_t_string_buffer_args_t a{};
    a.string_args.string_args = {ZOLT_STRING_TYPE_DETAIL, ' ', 0, nullptr};
    a.string_args.object = &st;
    a.string_buffer_config = {buf, 0, sizeof buf};
    const std::string text = zolt_status_t_to_string_buffer(&a);
    // Position 0 pins the text as a prefix: the status, statistics and operation titles come
    // before the first counter, with nothing ahead of them.
    EXPECT_EQ(0u, text.find("Zolt Status:\nZolt Statistics:\nZolt Operation Statistics:\nadds           - 7\n"));
    const size_t node = text.find("Zolt Node Status:\nZolt Node Statistics:\nZolt Node Base Statistics:\n");
    const size_t memory = text.find("Zolt Memory Status:\nZolt Memory Statistics:\n");
    EXPECT_NE(std::string::npos, node);
    // A missing section gives npos, the largest value, so this comparison alone would pass without
    // any memory section. The check after it rules that out.
    EXPECT_LT(node, memory);
    EXPECT_NE(std::string::npos, memory);
}

TEST_F(StatsTest, StatusReferences)
{
    auto db = zt::make_db();
    zolt_status_t_create_args_t args = {db->config};
    zolt_status_t *st = zolt_status_t_create(&args);
    ASSERT_NE(nullptr, st);
    EXPECT_EQ(1, st->refcnt);
    st->refcnt = 2; // a second holder
    zolt_status_t_destroy_args_t d = {st};
    // Takes the count from 2 to 1, so the object has to survive and can still be read below.
    zolt_status_t_destroy(&d);
    EXPECT_EQ(1, st->refcnt);
    // This call drops the last reference, so st must not be read from here on.
    zolt_status_t_destroy(&d);
    zolt_status_t_destroy(nullptr);
    zolt_status_t_create_args_t bad = {nullptr};
    EXPECT_EQ(nullptr, zolt_status_t_create(&bad));
}

TEST_F(StatsTest, OperationTexts)
{
    // The values are given in member order as success and failure pairs, so a swapped pair would
    // show up in the text.
    zolt_operation_stats_t ops = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_STREQ("adds 1|2, updates 3|4, removes 5|6, lookups 7|8\n", zolt_operation_stats_t_to_string_default(&ops));
    zolt_node_operation_stats_t nops{};
    zolt_counter_t values[24];
    // Each counter gets its own position, starting at 1, so a printed number tells which counter
    // was read: the leaf removes must show 17, the seventeenth. Copying the array over the record
    // relies on it holding 24 counters in a row.
    for (int i = 0; i < 24; ++i)
        values[i] = static_cast<zolt_counter_t>(i + 1);
    memcpy(&nops, values, sizeof values);
    char buf[2048];
    zolt_node_operation_stats_t_string_buffer_args_t a{};
    a.string_args.string_args = {ZOLT_STRING_TYPE_DETAIL, ' ', 0, nullptr};
    a.string_args.object = &nops;
    a.string_buffer_config = {buf, 0, sizeof buf};
    const std::string text = zolt_node_operation_stats_t_to_string_buffer(&a);
    const char *lines[] = {
        "Zolt Node Operations Statistics:\n",
        "adds to node                    - 1\n",
        "failed adds to node             - 2\n",
        "adds to attached node           - 3\n",
        "failed adds to attached node    - 4\n",
        "adds to leaf node               - 5\n",
        "failed adds to leaf node        - 6\n",
        "failed updates to attached node - 10\n",
        "removes to leaf node            - 17\n",
        "failed lookups to leaf node     - 24\n",
    };
    // Each search starts at the previous match, so the lines must appear in this order. Lines
    // between them may be left out of the list, as with counters 7 to 9.
    size_t at = 0;
    for (const char *line : lines) {
        const size_t found = text.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << "in\n" << text;
        at = found;
    }
    // One title line and 24 counter lines make 25.
    EXPECT_EQ(25, std::count(text.begin(), text.end(), '\n'));
    a.string_args.string_args.type = ZOLT_STRING_TYPE_BRIEF;
    // Without the reset the brief text would be placed behind the detail text instead of at the
    // front of the buffer.
    a.string_buffer_config.used = 0;
    EXPECT_EQ(0u, std::string(zolt_node_operation_stats_t_to_string_buffer(&a))
                      .find("adds node 1|2, attached 3|4, leaf 5|6, updates node 7|8,"));
}

TEST_F(StatsTest, EmptyTypesForEveryRecord)
{
    zolt_stats_t st{};
    zolt_operation_stats_t ops{};
    zolt_node_stats_base_t base{};
    zolt_node_global_stats_t global{};
    zolt_counter_t counters[3] = {};
    zolt_node_stats_t ns{};
    // The node record only points at its counters, so the array must have stride_size elements and
    // outlive the checks.
    ns.node_counters = counters;
    ns.stride_size = 3;
    for (uint32_t type : {ZOLT_STRING_TYPE_NONE, ZOLT_STRING_TYPE_TABLE}) {
        // The leading x makes the empty comparison meaningful: a renderer that leaves the buffer
        // alone would return "x".
        char buf[64] = "x";
        // Every record has its own argument type with the same member names, so a generic lambda
        // can fill them all. The arguments come by value, which gives each check a fresh used
        // count.
        auto check = [&](auto *object, auto fn, auto args) {
            args.string_args.string_args = {type, ' ', 0, nullptr};
            args.string_args.object = object;
            args.string_buffer_config = {buf, 0, sizeof buf};
            EXPECT_STREQ("", fn(&args));
            EXPECT_EQ(0u, args.string_buffer_config.used);
        };
        check(&st, zolt_stats_t_to_string_buffer, zolt_stats_t_string_buffer_args_t{});
        check(&ops, zolt_operation_stats_t_to_string_buffer, zolt_operation_stats_t_string_buffer_args_t{});
        check(&base, zolt_node_stats_base_t_to_string_buffer, zolt_node_stats_base_t_string_buffer_args_t{});
        check(&global, zolt_node_global_stats_t_to_string_buffer, zolt_node_global_stats_t_string_buffer_args_t{});
        check(&ns, zolt_node_stats_t_to_string_buffer, zolt_node_stats_t_string_buffer_args_t{});
    }
}

TEST_F(StatsTest, NodeStatsTextAndSmallBuffer)
{
    zolt_counter_t counters[3] = {4, 0, 9};
    zolt_node_stats_t ns{};
    ns.node_counters = counters;
    ns.stride_size = 3;
    ns.base_stats.nodes = 1;
    char buf[64];
    uint32_t written = 0;
    zolt_node_stats_t_string_buffer_args_t a{};
    a.string_args.string_args = {ZOLT_STRING_TYPE_BRIEF, ' ', 0, &written};
    a.string_args.object = &ns;
    a.string_buffer_config = {buf, 0, sizeof buf};
    const std::string text = zolt_node_stats_t_to_string_buffer(&a);
    const std::string full = "stride size 3, counters 0|4 1|0 2|9 \n"
                             "ndata 0, attacheds 0|0, leafs 0|0, children 0, nodes 1\n";
    // The full text has 92 characters, 37 in the first line and 55 in the second. A 64-byte buffer
    // keeps 63 of them plus the terminator, so the cut falls inside the second line.
    EXPECT_EQ(full.substr(0, 63), text);
    EXPECT_EQ(63u, text.size());
    // After a cut, used equals the buffer size and so includes the terminator, while a text that
    // fits is counted without it.
    EXPECT_EQ(64u, a.string_buffer_config.used);
    EXPECT_EQ(64u, written);
    const std::string before(buf, sizeof buf);
    // With used equal to size there is no room left, so the call returns null. Comparing all 64
    // bytes, terminator included, proves that nothing was written.
    EXPECT_EQ(nullptr, zolt_node_stats_t_to_string_buffer(&a));
    EXPECT_EQ(before, std::string(buf, sizeof buf));
}

TEST_F(StatsTest, NodeStatsObjectsAreAccounted)
{
    zt::DbSpec spec;
    spec.node_stats = true;
    auto db = zt::make_db(spec);
    // Taken as a copy, because mem returns a reference to the live counters that the calls below
    // change.
    const zolt_memory_stats_t before = zt::mem(db.get());
    zolt_node_stats_t_object_create_args_t args = {db.get(), 511};
    zolt_node_stats_t *ns = zolt_node_stats_t_object_create(&args);
    ASSERT_NE(nullptr, ns);
    EXPECT_EQ(511, ns->stride_size);
    EXPECT_TRUE(zolt_node_stats_t_validate(db.get(), 0, ns));
    // Validation at stride index 0 ties the size to that stride: 511 passes and 256 does not. The
    // right value is put back so that the destroy call gets the object as it was created.
    ns->stride_size = 256;
    EXPECT_FALSE(zolt_node_stats_t_validate(db.get(), 0, ns));
    ns->stride_size = 511;
    // One object costs two allocation calls, and destroying it must make two free calls and bring
    // the overhead back to its starting value.
    EXPECT_EQ(before.alloc_calls + 2, zt::mem(db.get()).alloc_calls);
    zolt_node_stats_t_object_destroy_args_t d = {db.get(), ns};
    zolt_node_stats_t_object_destroy(&d);
    EXPECT_EQ(before.free_calls + 2, zt::mem(db.get()).free_calls);
    EXPECT_EQ(before.overhead_bytes, zt::mem(db.get()).overhead_bytes);
}

} // namespace
