// Add and lookup on worked tries: the exact shape of the trie, its counters,
// the callbacks, and the faults an add must not have.
#include "zolt_model.h"

#include <string>
#include <vector>

namespace {

using zt::Key;

class AddTest : public zt::Quiet {
  protected:
    int data[16] = {};
    void *d(int i) { return &data[i]; }
    static void expect_clean(zolt_db_t *mdb, size_t stored)
    {
        for (const std::string &f : zt::check_counters(mdb, stored))
            ADD_FAILURE() << f;
    }
};

zolt_leaf_node_t &leaf(zolt_node_t *node, int i) { return node->leaf_nodes[i]; }

// ---- the worked trie: LPM, strides 2, 3, 3; 0xB6/8, 0xB0/8, 101/3 ----------------------------------

class WorkedTrie : public AddTest {
  protected:
    zt::TrieDb db = zt::make_trie_db(zt::layout({2, 3, 3}, true, true));
    zolt_node_t *m1 = nullptr, *m2 = nullptr;
    void SetUp() override
    {
        AddTest::SetUp();
        ASSERT_EQ(ZOLT_SUCCESS, zt::add(db.get(), Key({0xB6}, 8), d(0)));
        ASSERT_EQ(ZOLT_SUCCESS, zt::add(db.get(), Key({0xB0}, 8), d(1)));
        ASSERT_EQ(ZOLT_SUCCESS, zt::add(db.get(), Key({0xA0}, 3), d(2)));
        zolt_node_t *root = db->root_node;
        ASSERT_TRUE(root && root->leaf_nodes && !(leaf(root, 2).leaf & 1u));
        m1 = leaf(root, 2).u.child_node;
        ASSERT_TRUE(m1 && m1->leaf_nodes && !(leaf(m1, 6).leaf & 1u));
        m2 = leaf(m1, 6).u.child_node;
        ASSERT_TRUE(m2 && m2->leaf_nodes);
    }
};

TEST_F(WorkedTrie, ShapeAndCounters)
{
    zolt_node_t *root = db->root_node;
    EXPECT_EQ(nullptr, root->attached_nodes);
    EXPECT_EQ(1, m1->stride_idx);
    EXPECT_EQ(2, m1->node_idx);
    EXPECT_EQ(Key({0x80}, 2), Key(std::vector<uint8_t>(m1->base_key->key, m1->base_key->key + 1), m1->base_key->key_bitsize));
    EXPECT_EQ(2, m2->stride_idx);
    EXPECT_EQ(6, m2->node_idx);
    EXPECT_EQ(Key({0xB0}, 5), Key(std::vector<uint8_t>(m2->base_key->key, m2->base_key->key + 1), m2->base_key->key_bitsize));
    EXPECT_EQ(d(0), leaf(m2, 6).u.node_data->data);
    EXPECT_EQ(d(1), leaf(m2, 0).u.node_data->data);
    ASSERT_NE(nullptr, m1->attached_nodes);
    EXPECT_EQ(d(2), m1->attached_nodes[2].node_data->data);
    EXPECT_EQ(nullptr, m2->attached_nodes);

    const zolt_node_stats_base_t &b = db->status->node_status.node_stats.base_stats;
    EXPECT_EQ(3u, b.data_objects);
    EXPECT_EQ(3u, b.nodes);
    EXPECT_EQ(20u, b.leaf_nodes);
    EXPECT_EQ(7u, b.attached_nodes);
    EXPECT_EQ(2u, b.valid_leaf_nodes);
    EXPECT_EQ(1u, b.valid_attached_nodes);
    EXPECT_EQ(2u, b.valid_child_nodes);
    expect_clean(db.get(), 3);
    // M1's attached entry 2 counts at positions 2 and 0; its child link no longer counts at leaf 6.
    const zolt_counter_t *c1 = m1->node_status->node_stats->node_counters;
    EXPECT_EQ(1u, c1[2]);
    EXPECT_EQ(0u, c1[6]);

    EXPECT_EQ(ZOLT_EEXISTS, zt::add(db.get(), Key({0xB6}, 8), d(3)));
    EXPECT_EQ(3u, db->status->stats.op_stats.adds);
    EXPECT_EQ(1u, db->status->stats.op_stats.failed_adds);
    expect_clean(db.get(), 3);
}

struct LookupCase {
    Key key;
    bool exact;
    zolt_result_t result;
    int node; // 0 root, 1 M1, 2 M2
    bool attached;
    int16_t idx;
};

TEST_F(WorkedTrie, Lookups)
{
    const LookupCase cases[] = {
        {Key({0xB7}, 8), false, ZOLT_SUCCESS, 1, true, 2}, {Key({0xB6}, 8), false, ZOLT_SUCCESS, 2, false, 6},
        {Key({0xA0}, 3), true, ZOLT_SUCCESS, 1, true, 2},  {Key({0xA0}, 4), true, ZOLT_ENOTFOUND, 0, false, -1},
        {Key({0x80}, 1), false, ZOLT_ENOTFOUND, 0, false, -1}, {Key({0xB7}, 8), true, ZOLT_ENOTFOUND, 0, false, -1},
    };
    zolt_node_t *nodes[] = {db->root_node, m1, m2};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.text() + (c.exact ? " exact" : " lpm"));
        zolt_lookup_result_t r;
        EXPECT_EQ(c.result, zt::lookup_result(db.get(), c.key, c.exact, &r));
        if (c.result != ZOLT_SUCCESS) {
            EXPECT_EQ(nullptr, r.node);
            continue;
        }
        EXPECT_EQ(nodes[c.node], r.node);
        EXPECT_EQ(c.attached, r.attached == 1);
        EXPECT_EQ(c.idx, r.idx);
    }
}

// The climb gives back node_lookups only where the descent counted it: M2,
// where the descent of 0xB7 arrives without reading it, stays at 0.
TEST_F(WorkedTrie, LpmClimbCountsOnlyWhatTheDescentCounted)
{
    zolt_lookup_result_t r;
    ASSERT_EQ(ZOLT_SUCCESS, zt::lookup_result(db.get(), Key({0xB7}, 8), false, &r));
    const zolt_node_operation_stats_t &s2 = m2->node_status->node_stats->op_stats;
    const zolt_node_operation_stats_t &s1 = m1->node_status->node_stats->op_stats;
    const zolt_node_operation_stats_t &s0 = db->root_node->node_status->node_stats->op_stats;
    EXPECT_EQ(0u, s2.node_lookups);
    EXPECT_EQ(1u, s2.failed_node_lookups);
    EXPECT_EQ(1u, s1.node_lookups);
    EXPECT_EQ(1u, s1.attached_node_lookups);
    EXPECT_EQ(1u, s0.node_lookups);
    EXPECT_EQ(1u, db->status->stats.op_stats.lookups);
}

// One record per callback call: which callback, the node's stride, the entry's index (-1: none).
struct Step {
    char kind; // 'T' trace, 'D' data, 'P' pre, 'O' post
    int stride, idx;
    bool operator==(const Step &o) const { return kind == o.kind && stride == o.stride && idx == o.idx; }
};
std::vector<Step> steps;
int veto_at = -1; // stop at this step's number (0-based), -1 never

int record(char kind, zolt_node_t *node, uint8_t leaf, void *entry)
{
    const int idx = !entry ? -1 : leaf ? static_cast<zolt_leaf_node_t *>(entry)->node_idx
                                       : static_cast<zolt_attached_node_t *>(entry)->node_idx;
    steps.push_back({kind, node->stride_idx, idx});
    return static_cast<int>(steps.size()) - 1 == veto_at ? 0 : ZOLT_TRUE;
}
int lookup_trace(zolt_lookup_path_trace_callback_context_t *c)
{
    return record('T', c->trace.node, c->trace.leaf, c->trace.entry);
}
int lookup_data(zolt_lookup_data_callback_context_t *c) { return record('D', c->node, c->leaf, c->u.data_node); }
int add_trace(zolt_add_path_trace_callback_context_t *c)
{
    // The add's own context, also during its search.
    EXPECT_NE(nullptr, c->args->data);
    return record('T', c->trace.node, c->trace.leaf, c->trace.entry);
}
int add_pre(zolt_add_data_callback_context_t *c) { return record('P', c->node, c->leaf, c->u.data_node); }
int add_post(zolt_add_data_callback_context_t *c) { return record('O', c->node, c->leaf, c->u.data_node); }

TEST_F(WorkedTrie, LookupTraceOrder)
{
    zolt_lookup_config_t config;
    zolt_lookup_config_default_set(&config);
    config.callbacks.path_trace_cb = lookup_trace;
    config.callbacks.data_cb = lookup_data;
    steps.clear();
    veto_at = -1;
    void *r = nullptr;
    ASSERT_EQ(ZOLT_SUCCESS, zt::lookup(db.get(), Key({0xB7}, 8), false, &r, &config));
    EXPECT_EQ(d(2), r);
    // Down through root and M1, then the climb: M2, M1 with its child link skipped, the answer.
    const std::vector<Step> expected = {{'T', 0, -1}, {'T', 1, -1}, {'T', 2, -1}, {'T', 1, -1}, {'D', 1, 2},
                                        {'T', 1, 2}};
    EXPECT_EQ(expected, steps);
    // A data callback that stops at the first tested entry is the lookup's result.
    steps.clear();
    veto_at = 4;
    EXPECT_EQ(0, zt::lookup(db.get(), Key({0xB7}, 8), false, &r, &config));
    EXPECT_EQ(nullptr, r);
    // A trace stopping the descent is ZOLT_EFAIL.
    steps.clear();
    veto_at = 0;
    EXPECT_EQ(ZOLT_EFAIL, zt::lookup(db.get(), Key({0xB7}, 8), false, &r, &config));
}

TEST_F(AddTest, AddCallbackOrderAndMovedEntries)
{
    auto db = zt::make_trie_db(zt::layout({2, 3, 3}, true));
    zolt_add_config_t config;
    zolt_add_config_default_set(&config);
    config.callbacks.path_trace_cb = add_trace;
    config.callbacks.data_pre_cb = add_pre;
    config.callbacks.data_post_cb = add_post;
    veto_at = -1;
    steps.clear();
    ASSERT_EQ(ZOLT_SUCCESS, zt::add(db.get(), Key({0xB6}, 8), d(0), &config));
    EXPECT_EQ((std::vector<Step>{{'T', 0, -1}, {'T', 0, -1}, {'P', 0, 2}, {'O', 0, 2}, {'T', 0, 2}}), steps);
    steps.clear();
    ASSERT_EQ(ZOLT_SUCCESS, zt::add(db.get(), Key({0xB0}, 8), d(1), &config));
    // Search: the root; the root's step; M1 gets the moved 0xB6 (traced only), then 0xB0 meets
    // it and M2 gets 0xB6 moved again, then 0xB0 with its data callbacks.
    const std::vector<Step> expected = {{'T', 0, -1}, {'T', 0, -1}, {'T', 1, -1}, {'T', 1, 6}, {'T', 1, -1},
                                        {'T', 2, -1}, {'T', 2, 6},  {'T', 2, -1}, {'P', 2, 0}, {'O', 2, 0},
                                        {'T', 2, 0}};
    EXPECT_EQ(expected, steps);
    expect_clean(db.get(), 2);
}

// A veto at each callback step of a splitting add: before the new key is
// stored the trie is exactly as before; after it (the post callback, the last
// trace) the split is finished and the key stays stored and counted.
TEST_F(AddTest, VetoAtEachStepOfASplit)
{
    zolt_add_config_t config;
    zolt_add_config_default_set(&config);
    config.callbacks.path_trace_cb = add_trace;
    config.callbacks.data_pre_cb = add_pre;
    config.callbacks.data_post_cb = add_post;
    for (int step = 0; step <= 10; ++step) {
        SCOPED_TRACE(step);
        auto db = zt::make_trie_db(zt::layout({2, 3, 3}, true, true));
        ASSERT_EQ(ZOLT_SUCCESS, zt::add(db.get(), Key({0xB6}, 8), d(0)));
        steps.clear();
        veto_at = step;
        const zolt_result_t r = zt::add(db.get(), Key({0xB0}, 8), d(1), &config);
        const bool stored = step >= 9; // the post callback and the final trace
        EXPECT_EQ(0, r);
        EXPECT_EQ(1u, db->status->stats.op_stats.failed_adds);
        expect_clean(db.get(), stored ? 2 : 1);
        void *found = nullptr;
        EXPECT_EQ(ZOLT_SUCCESS, zt::lookup(db.get(), Key({0xB6}, 8), true, &found));
        EXPECT_EQ(d(0), found);
        EXPECT_EQ(stored ? ZOLT_SUCCESS : ZOLT_ENOTFOUND, zt::lookup(db.get(), Key({0xB0}, 8), true, &found));
        if (!stored) {
            EXPECT_EQ(1u, db->status->node_status.node_stats.base_stats.nodes);
            EXPECT_TRUE(leaf(db->root_node, 2).leaf & 1u);
        }
    }
    veto_at = -1;
}

// A failed first add leaves no root behind, so the database can be destroyed;
// a failed add of the 0-bit key leaves no empty attached array.
TEST_F(AddTest, FailedAddsLeaveNoEmptyObjects)
{
    zolt_add_config_t config;
    zolt_add_config_default_set(&config);
    config.callbacks.path_trace_cb = add_trace;
    config.callbacks.data_pre_cb = add_pre;
    for (int step : {0, 1, 2}) { // search trace, the root's trace, the pre callback
        SCOPED_TRACE(step);
        auto db = zt::make_db(zt::layout({8, 8, 8, 8}, true));
        steps.clear();
        veto_at = step;
        EXPECT_EQ(0, zt::add(db.get(), Key({10, 1, 1, 1}, 32), d(0), &config));
        EXPECT_EQ(nullptr, db->root_node);
        expect_clean(db.get(), 0);
    }
    auto db = zt::make_trie_db(zt::layout({8, 8, 8, 8}, true));
    ASSERT_EQ(ZOLT_SUCCESS, zt::add(db.get(), Key({10}, 8), d(0)));
    steps.clear();
    veto_at = 1; // the 0-bit key's search reads no entry: the root's trace, then the pre callback
    EXPECT_EQ(0, zt::add(db.get(), Key({}, 0), d(1), &config));
    EXPECT_EQ(nullptr, db->root_node->attached_nodes);
    expect_clean(db.get(), 1);
    veto_at = -1;
}

struct PathCase {
    const char *what;
    bool lpm;
    std::vector<Key> keys;
};

// Every key stored is found again, and the trie agrees with its counters.
// The splits below a path-compressed child used to hang the child over the
// new key's entry when the keys part at the first bit of a stride.
TEST_F(AddTest, KeysAroundPathCompressedChildrenStayFound)
{
    const PathCase cases[] = {
        {"exact, parting at a stride's first bit", false,
         {Key({0x0A, 0x01, 0x01, 0x01}, 32), Key({0x0A, 0x01, 0x01, 0x02}, 32), Key({0x0A, 0x01, 0x81, 0x00}, 32)}},
        {"lpm, the same with prefixes", true,
         {Key({0x0A, 0x01, 0x01, 0x00}, 25), Key({0x0A, 0x01, 0x01, 0x00}, 26), Key({0x0A, 0x01, 0x80}, 17)}},
        {"lpm, a key ending where the child's skipped bits start", true,
         {Key({0x0A, 0x01, 0x01, 0x01}, 32), Key({0x0A, 0x01, 0x01, 0x02}, 32), Key({0x0A}, 8), Key({0x0A, 0x01}, 16)}},
        {"exact, 20 shared bits", false, {Key({0x0A, 0x0B, 0x10, 0}, 32), Key({0x0A, 0x0B, 0x18, 0}, 32)}},
        {"exact, 16 shared bits", false, {Key({0x0A, 0x0B, 0x00, 0}, 32), Key({0x0A, 0x0B, 0x80, 0}, 32)}},
        {"lpm, a waiting 8-bit key", true, {Key({0x0A}, 8), Key({0x0A, 0x01}, 16)}},
        {"lpm, the empty key", true, {Key({}, 0), Key({0x0A}, 8)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto db = zt::make_trie_db(zt::layout({8, 8, 8, 8}, c.lpm, true));
        for (size_t i = 0; i < c.keys.size(); ++i)
            ASSERT_EQ(ZOLT_SUCCESS, zt::add(db.get(), c.keys[i], d(static_cast<int>(i)))) << c.keys[i].text();
        for (size_t i = 0; i < c.keys.size(); ++i) {
            void *found = nullptr;
            EXPECT_EQ(ZOLT_SUCCESS, zt::lookup(db.get(), c.keys[i], true, &found)) << c.keys[i].text();
            EXPECT_EQ(d(static_cast<int>(i)), found) << c.keys[i].text();
        }
        expect_clean(db.get(), c.keys.size());
    }
}

TEST_F(AddTest, WorkedShapesOfStrides8888)
{
    auto db20 = zt::make_trie_db(zt::layout({8, 8, 8, 8}, false));
    zt::add(db20.get(), Key({0x0A, 0x0B, 0x10, 0}, 32), d(0));
    zt::add(db20.get(), Key({0x0A, 0x0B, 0x18, 0}, 32), d(1));
    zolt_node_t *n = leaf(db20->root_node, 0x0A).u.child_node;
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(2, n->stride_idx);
    EXPECT_EQ(16, n->base_key->key_bitsize);

    auto db16 = zt::make_trie_db(zt::layout({8, 8, 8, 8}, false));
    zt::add(db16.get(), Key({0x0A, 0x0B, 0x00, 0}, 32), d(0));
    zt::add(db16.get(), Key({0x0A, 0x0B, 0x80, 0}, 32), d(1));
    zolt_node_t *s1 = leaf(db16->root_node, 0x0A).u.child_node;
    ASSERT_NE(nullptr, s1);
    EXPECT_EQ(1, s1->stride_idx);
    zolt_node_t *s2 = leaf(s1, 0x0B).u.child_node;
    ASSERT_NE(nullptr, s2);
    EXPECT_EQ(2, s2->stride_idx);

    auto lpm = zt::make_trie_db(zt::layout({8, 8, 8, 8}, true));
    zt::add(lpm.get(), Key({0x0A}, 8), d(0));
    EXPECT_EQ(d(0), leaf(lpm->root_node, 0x0A).u.node_data->data); // waits in the root's leaf
    zt::add(lpm.get(), Key({0x0A, 0x01}, 16), d(1));
    zolt_node_t *m = leaf(lpm->root_node, 0x0A).u.child_node;
    ASSERT_TRUE(m && m->attached_nodes);
    EXPECT_EQ(d(0), m->attached_nodes[0].node_data->data);
    zt::add(lpm.get(), Key({}, 0), d(2));
    EXPECT_EQ(d(2), lpm->root_node->attached_nodes[0].node_data->data);
}

TEST_F(AddTest, InvalidArgumentsCountOnlyInAValidDatabase)
{
    EXPECT_EQ(ZOLT_FALSE, zolt_add(nullptr));
    Key k({10, 1, 1, 1}, 32);
    zolt_key_t key = zt::view(k);
    zolt_add_args_t args = {nullptr, &key, d(0), nullptr};
    EXPECT_EQ(ZOLT_FALSE, zolt_add(&args));
    auto db = zt::make_trie_db(zt::layout({8, 8, 8, 8}, true));
    args = {db.get(), &key, nullptr, nullptr};
    EXPECT_EQ(ZOLT_FALSE, zolt_add(&args));
    EXPECT_EQ(1u, db->status->stats.op_stats.failed_adds);
    // The same key with one byte too many is refused rather than stored twice.
    ASSERT_EQ(ZOLT_SUCCESS, zt::add(db.get(), k, d(0)));
    key.key_bytesize = 5;
    args = {db.get(), &key, d(1), nullptr};
    uint8_t wide[5] = {10, 1, 1, 1, 0};
    key.key = wide;
    EXPECT_EQ(ZOLT_FALSE, zolt_add(&args));
    expect_clean(db.get(), 1);
}

// ---- out of memory at every allocation of an add --------------------------------------------------

int fail_countdown = -1; // the allocation that fails (0 = the next), -1 none
zolt_memory_callback_config_t real_memory;

bool take_failure()
{
    if (fail_countdown < 0)
        return false;
    return fail_countdown-- == 0;
}
void *failing_alloc(zolt_memory_alloc_callback_context_t *c) { return take_failure() ? nullptr : real_memory.alloc_cb(c); }
void *failing_calloc(zolt_memory_calloc_callback_context_t *c)
{
    return take_failure() ? nullptr : real_memory.calloc_cb(c);
}

struct OomCase {
    const char *what;
    std::vector<Key> before;
    Key key;
};

// Each allocation of the add fails in turn: the add reports ZOLT_ENOMEM and
// leaves trie, counters and memory as they were (the temporary key of a
// split included, which used to stop the process); then it succeeds.
TEST_F(AddTest, OutOfMemoryAtEveryAllocation)
{
    zolt_memory_callback_default_set(&real_memory);
    const OomCase cases[] = {
        {"first add", {}, Key({10, 1, 1, 1}, 32)},
        {"split of a waiting key", {Key({10, 1, 1, 1}, 32)}, Key({10, 1, 1, 2}, 32)},
        {"intermediate node", {Key({10, 1, 1, 1}, 32), Key({10, 1, 1, 2}, 32)}, Key({10, 1, 0x81, 0}, 32)},
        {"empty key", {Key({10}, 8)}, Key({}, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<zolt_stride_t> strides;
        zolt_db_t_create_args_t args = zt::create_args(zt::layout({8, 8, 8, 8}, true, true), strides);
        args.memory_cb.alloc_cb = failing_alloc;
        args.memory_cb.calloc_cb = failing_calloc;
        zt::TrieDb db(zolt_db_t_create(&args));
        ASSERT_TRUE(db);
        for (size_t i = 0; i < c.before.size(); ++i)
            ASSERT_EQ(ZOLT_SUCCESS, zt::add(db.get(), c.before[i], d(static_cast<int>(i))));
        zolt_result_t r = ZOLT_ENOMEM;
        int failures = 0;
        for (int n = 0; r == ZOLT_ENOMEM && n < 64; ++n) {
            fail_countdown = n;
            r = zt::add(db.get(), c.key, d(9));
            const bool failed_alloc = fail_countdown < 0;
            fail_countdown = -1;
            if (r == ZOLT_ENOMEM) {
                ASSERT_TRUE(failed_alloc);
                ++failures;
                expect_clean(db.get(), c.before.size());
            }
        }
        EXPECT_EQ(ZOLT_SUCCESS, r);
        EXPECT_GT(failures, 1);
        expect_clean(db.get(), c.before.size() + 1);
        for (size_t i = 0; i < c.before.size(); ++i) {
            void *found = nullptr;
            EXPECT_EQ(ZOLT_SUCCESS, zt::lookup(db.get(), c.before[i], true, &found));
        }
    }
}

} // namespace

namespace {

// What the default path trace printed to a temporary stream, one line each.
std::vector<std::string> trace_lines(zolt_add_config_t &config, void (*run)(zolt_add_config_t *))
{
    FILE *fp = tmpfile();
    config.path_trace.fp = fp;
    run(&config);
    std::vector<std::string> lines;
    rewind(fp);
    char line[512];
    while (fgets(line, sizeof line, fp))
        lines.emplace_back(line);
    fclose(fp);
    return lines;
}

int sink[2];

void add_b6(zolt_add_config_t *config)
{
    auto db = zt::make_trie_db(zt::layout({2, 3, 3}, true));
    ASSERT_EQ(ZOLT_SUCCESS, zt::add(db.get(), zt::Key({0xB6}, 8), &sink[0], config));
}

TEST_F(AddTest, DefaultPathTracePrintsTraceRows)
{
    zolt_add_config_t config;
    zolt_add_config_default_set(&config);
    // The search passes the root, the add steps into it and fills its leaf entry 2.
    std::vector<std::string> lines = trace_lines(config, add_b6);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(0u, lines[0].find("N "));
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(0u, lines[2].find("L "));
    EXPECT_NE(std::string::npos, lines[2].find("       2 |")) << lines[2];

    config.path_trace.leaf_only = 1;
    lines = trace_lines(config, add_b6);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("L "));

    // Into a caller's buffer the rows are the same.
    config.path_trace.leaf_only = 0;
    char text[256];
    zolt_string_buffer_config_t sbc = {text, 0, sizeof text};
    config.path_trace.string_buffer_config = &sbc;
    const std::vector<std::string> buffered = trace_lines(config, add_b6);
    config.path_trace.string_buffer_config = nullptr;
    EXPECT_EQ(trace_lines(config, add_b6), buffered);

    // Without a configuration nothing is printed.
    EXPECT_EQ("", zt::captured([] { add_b6(nullptr); }));
}

} // namespace
