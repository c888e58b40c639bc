/*
 * Checks how a zolt database and its node objects are created, validated and destroyed, working on
 * the objects directly instead of adding keys. Databases are built from stride widths and a mode,
 * nodes and node data are created through argument structs, linked by hand and taken apart from
 * the bottom up. Links and their counters have to change together, because the validators compare
 * them. The database's memory counters are the shared measure: what a test allocates on top of the
 * context has to be freed again.
 */
#include "zolt_test_util.h"

#include <string>
#include <vector>

namespace {

using NodeTest = zt::Quiet;

// One layout and the tables expected for it. A stride of width w has 2^w leaf and 2^w - 1 attached
// positions. The internal count is their sum in LPM mode and the leaf count alone in exact mode,
// so width 3 gives 15 or 8. till holds the key bits used up before the stride: 0, 2, 5 for widths
// 2, 3, 3.
struct ContextCase {
    std::vector<zolt_stride_t> strides;
    bool lpm;
    std::vector<int16_t> till, internal, attached, leaf;
};

std::vector<int16_t> column(zolt_stride_t *table, int n) { return std::vector<int16_t>(table, table + n); }

TEST_F(NodeTest, ContextTables)
{
    const ContextCase cases[] = {
        {{8, 8, 8, 8}, true, {0, 8, 16, 24}, {511, 511, 511, 511}, {255, 255, 255, 255}, {256, 256, 256, 256}},
        {{8, 8, 8, 8}, false, {0, 8, 16, 24}, {256, 256, 256, 256}, {255, 255, 255, 255}, {256, 256, 256, 256}},
        {{2, 3, 3}, true, {0, 2, 5}, {7, 15, 15}, {3, 7, 7}, {4, 8, 8}},
        {{2, 3, 3}, false, {0, 2, 5}, {4, 8, 8}, {3, 7, 7}, {4, 8, 8}},
    };
    for (const auto &c : cases) {
        zt::DbSpec spec;
        spec.strides = c.strides;
        spec.lpm = c.lpm;
        auto db = zt::make_db(spec);
        ASSERT_TRUE(db);
        zolt_context_t *ctx = db->context;
        const int n = static_cast<int>(c.strides.size());
        SCOPED_TRACE(testing::Message() << n << " strides, lpm " << c.lpm);
        EXPECT_EQ(n, ctx->n_strides);
        EXPECT_EQ(c.till, column(ctx->bits_till_stride, n));
        EXPECT_EQ(c.internal, column(ctx->internal_nodes_at_stride, n));
        EXPECT_EQ(c.attached, column(ctx->attached_nodes_at_stride, n));
        EXPECT_EQ(c.leaf, column(ctx->leaf_nodes_at_stride, n));
        EXPECT_TRUE(zolt_context_t_validate(ctx, db.get()));
    }
}

TEST_F(NodeTest, FreshDatabase)
{
    auto db = zt::make_db();
    ASSERT_TRUE(db);
    EXPECT_EQ(nullptr, db->root_node);
    EXPECT_EQ(1, db->refcnt);
    EXPECT_TRUE(zolt_db_t_validate(db.get()));
    // Ten accounted blocks: the context record and its nine tables.
    EXPECT_EQ(10u, zt::mem(db.get()).alloc_calls);
    EXPECT_EQ(0u, zt::mem(db.get()).free_calls);
}

// The order is read from log text, so the three modules are raised to debug level first. The raw
// pointer lets the destroy call run inside the capture.
TEST_F(NodeTest, DestroyReleasesContextConfigStatusInOrder)
{
    std::vector<zolt_stride_t> strides;
    zolt_db_t_create_args_t args = zt::create_args({}, strides);
    zolt_db_t *mdb = zolt_db_t_create(&args);
    ASSERT_NE(nullptr, mdb);
    zolt_mod_log_level_setall(ZOLT_MOD_NODE, ZOLT_LOG_DEBUG);
    zolt_mod_log_level_setall(ZOLT_MOD_CONFIG, ZOLT_LOG_DEBUG);
    zolt_mod_log_level_setall(ZOLT_MOD_STATUS, ZOLT_LOG_DEBUG);
    zolt_db_t_destroy_args_t d = {mdb};
    const std::string out = zt::captured([&] { zolt_db_t_destroy(&d); });
    const size_t context = out.find("context destroy"), config = out.find("config destroy"),
                 status = out.find("status destroy");
    EXPECT_NE(std::string::npos, context);
    EXPECT_LT(context, config);
    EXPECT_LT(config, status);
    EXPECT_EQ(0u, out.find(zt::prefix("zolt_db_t_destroy") + "mdb destroy\n"));
}

TEST_F(NodeTest, DatabaseWithRootIsNotDestroyed)
{
    auto db = zt::make_db();
    zolt_node_t_object_create_args_t args = {db.get(), 0, ZOLT_NODE_IDX_INVALID, nullptr, 0, 0};
    zolt_node_t *root = zolt_node_t_object_create(&args);
    ASSERT_NE(nullptr, root);
    db->root_node = root;
    zolt_db_t_destroy_args_t d = {db.get()};
    EXPECT_FALSE(zolt_db_t_destroy_args_t_validate(&d));
    zolt_mod_log_level_set(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_ERROR);
    EXPECT_EQ(zt::prefix("zolt_db_t_destroy") + "zolt_db_t_destroy_args_t_validate failed...\n" +
                  zt::prefix("zolt_db_t_destroy") + "Failed to validate zolt db destroy args\n",
              zt::captured([&] { zolt_db_t_destroy(&d); }));
    EXPECT_TRUE(zolt_db_t_validate(db.get())); // nothing was released
    // The root is unlinked before its node is destroyed. With the pointer still set, a later
    // destroy of the database would be refused like the one above.
    db->root_node = nullptr;
    zolt_node_t_object_destroy_args_t nd = {db.get(), root};
    zolt_node_t_object_destroy(&nd);
}

TEST_F(NodeTest, CreationRefusals)
{
    std::vector<zolt_stride_t> strides;
    // In LPM mode width 15 needs 2^16 - 1 = 65535 positions, more than int16_t can hold; a
    // negative width gives no count at all.
    for (zolt_stride_t width : {15, -1}) {
        zt::DbSpec spec;
        spec.strides = {8, width};
        zolt_db_t_create_args_t args = zt::create_args(spec, strides);
        EXPECT_EQ(nullptr, zolt_db_t_create(&args)) << width; // node counts are 16-bit
    }
    zt::DbSpec spec;
    // Width 14 is the widest that fits: 2^15 - 1 = 32767 positions, exactly the largest int16_t.
    spec.strides = {8, 14};
    zolt_db_t_create_args_t args = zt::create_args(spec, strides);
    zolt_db_t *wide = zolt_db_t_create(&args);
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(32767, wide->context->internal_nodes_at_stride[1]);
    zolt_db_t_destroy_args_t d = {wide};
    zolt_db_t_destroy(&d);
    EXPECT_EQ(nullptr, zolt_db_t_create(nullptr));
}

TEST_F(NodeTest, NodeArgumentRules)
{
    auto db = zt::make_db();
    zolt_node_t root{};
    root.node_idx = ZOLT_NODE_IDX_INVALID;
    // A root has stride 0, index -1 and no parent; a node below it needs a parent, a later stride
    // and an index from 0 to 510. Array sizes are all or nothing: 255 attached and 256 leaf
    // entries for width 8, or 0 for no array, so 254 attached or 255 leaf entries fail. Stride 4
    // is one past the last.
    struct {
        int16_t stride_idx, node_idx;
        zolt_node_t *parent;
        int16_t n_attached, n_leaf;
        bool ok;
    } cases[] = {
        {0, -1, nullptr, 0, 0, true},       {0, 0, nullptr, 0, 0, false},     {1, -1, nullptr, 0, 0, false},
        {1, 0, &root, 0, 0, true},          {1, 510, &root, 0, 0, true},      {1, 511, &root, 0, 0, false},
        {0, 5, &root, 0, 0, false},         {0, -1, nullptr, 255, 256, true}, {0, -1, nullptr, 254, 0, false},
        {0, -1, nullptr, 0, 255, false},    {4, 0, &root, 0, 0, false},
    };
    for (const auto &c : cases) {
        zolt_node_t_object_create_args_t args = {db.get(), c.stride_idx, c.node_idx, c.parent, c.n_attached, c.n_leaf};
        EXPECT_EQ(c.ok, zolt_node_t_object_create_args_t_validate(&args) == ZOLT_TRUE)
            << c.stride_idx << " " << c.node_idx << " " << c.n_attached << " " << c.n_leaf;
    }
    zolt_leaf_node_t_object_create_args_t leaf_max = {db.get(), 0x7fff};
    EXPECT_FALSE(zolt_leaf_node_t_object_create_args_t_validate(&leaf_max));
    EXPECT_EQ(nullptr, zolt_leaf_node_t_object_create(&leaf_max));
    // In a node's arguments a count of zero means no array, but asking for an array of zero
    // entries by itself is refused.
    zolt_attached_node_t_object_create_args_t none = {db.get(), 0};
    EXPECT_EQ(nullptr, zolt_attached_node_t_object_create(&none));
}

TEST_F(NodeTest, RootWithoutArrays)
{
    auto db = zt::make_db();
    zolt_node_t_object_create_args_t args = {db.get(), 0, ZOLT_NODE_IDX_INVALID, nullptr, 0, 0};
    zolt_node_t *root = zolt_node_t_object_create(&args);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(nullptr, root->attached_nodes);
    EXPECT_EQ(nullptr, root->leaf_nodes);
    EXPECT_EQ(nullptr, root->base_key);
    EXPECT_EQ(nullptr, root->node_status);
    EXPECT_EQ(0, root->valid_attached_nodes + root->valid_leaf_nodes + root->valid_child_nodes);
    EXPECT_TRUE(zolt_node_t_validate(root, db.get()));
    zolt_node_t_object_destroy_args_t d = {db.get(), root};
    zolt_node_t_object_destroy(&d);
}

// Builds a root and one child with both arrays, checks them, takes them apart
// and expects the memory counters back where they started.
void node_round_trip(bool lpm, bool node_stats)
{
    SCOPED_TRACE(testing::Message() << "lpm " << lpm << ", node stats " << node_stats);
    zt::DbSpec spec;
    spec.lpm = lpm;
    spec.node_stats = node_stats;
    auto db = zt::make_db(spec);
    zolt_db_t *mdb = db.get();
    // This has to be a copy: the live counters move on with the allocations below, and the final
    // checks need the starting values.
    const zolt_memory_stats_t before = zt::mem(mdb);

    zolt_node_t_object_create_args_t ra = {mdb, 0, ZOLT_NODE_IDX_INVALID, nullptr, 255, 256};
    zolt_node_t *root = zolt_node_t_object_create(&ra);
    ASSERT_NE(nullptr, root);
    zolt_node_t_object_create_args_t ca = {mdb, 1, 7, root, 0, 256};
    zolt_node_t *child = zolt_node_t_object_create(&ca);
    ASSERT_NE(nullptr, child);

    for (int16_t i = 0; i < 256; ++i)
        ASSERT_EQ(i, root->leaf_nodes[i].node_idx);
    for (int16_t i = 0; i < 255; ++i)
        ASSERT_EQ(i, root->attached_nodes[i].node_idx);
    EXPECT_EQ(0, root->leaf_nodes[9].leaf);
    EXPECT_EQ(nullptr, root->leaf_nodes[9].u.raw_ptr);
    ASSERT_NE(nullptr, child->base_key);
    EXPECT_EQ(8, child->base_key->key_bitsize);
    EXPECT_EQ(1, child->base_key->key_bytesize);
    EXPECT_EQ(root, child->parent);
    if (node_stats) {
        ASSERT_NE(nullptr, root->node_status);
        ASSERT_NE(nullptr, root->node_status->node_stats);
        EXPECT_EQ(lpm ? 511 : 256, root->node_status->node_stats->stride_size);
    } else {
        EXPECT_EQ(nullptr, root->node_status);
    }

    // Link the child and store one entry, as the trie operations will.
    root->leaf_nodes[7].u.child_node = child;
    root->valid_child_nodes = 1;
    // The first byte, 7, leads to root leaf 7 and the second, 1, to leaf 1 of the child, so the
    // entry goes where a search for this key would arrive.
    const uint8_t bytes[4] = {7, 1, 2, 3};
    int user;
    zolt_node_data_t_object_create_args_t nda = {mdb, {bytes, 32, 4}, &user};
    zolt_node_data_t *nd = zolt_node_data_t_object_create(&nda);
    ASSERT_NE(nullptr, nd);
    EXPECT_NE(bytes, nd->key->key); // a copy
    EXPECT_EQ(3, nd->key->key[3]);
    // The leaf flag tells which member of the union is in use: 1 for stored data, 0 for a child
    // pointer or nothing. Pointer, flag and count are set together.
    child->leaf_nodes[1].u.node_data = nd;
    child->leaf_nodes[1].leaf = 1;
    child->valid_leaf_nodes = 1;
    EXPECT_TRUE(zolt_node_t_validate(root, mdb));
    EXPECT_TRUE(zolt_node_t_validate(child, mdb));
    EXPECT_TRUE(zolt_leaf_node_t_validate(&root->leaf_nodes[7], mdb));
    EXPECT_TRUE(zolt_leaf_node_t_validate(&child->leaf_nodes[1], mdb));
    EXPECT_TRUE(zolt_attached_node_t_validate(&root->attached_nodes[3], mdb));

    // Counts that disagree with the arrays fail validation.
    child->valid_leaf_nodes = 2;
    EXPECT_FALSE(zolt_node_t_validate(child, mdb));
    child->valid_leaf_nodes = 1;
    // The previous mismatch is undone first so that this one stands alone: one attached entry is
    // claimed while the array holds none.
    root->valid_attached_nodes = 1;
    EXPECT_FALSE(zolt_node_t_validate(root, mdb));
    root->valid_attached_nodes = 0;

    // Taking apart goes from the bottom up: data first, then the slot that pointed to it, then the
    // link to the child, with the counts alongside. The nodes are empty by the time they are
    // destroyed.
    zolt_node_data_t_object_destroy_args_t ndd = {mdb, nd};
    zolt_node_data_t_object_destroy(&ndd);
    child->leaf_nodes[1] = {1, 0, {nullptr}};
    child->valid_leaf_nodes = 0;
    root->leaf_nodes[7].u.child_node = nullptr;
    root->valid_child_nodes = 0;
    for (zolt_node_t *node : {child, root}) {
        zolt_node_t_object_destroy_args_t d = {mdb, node};
        zolt_node_t_object_destroy(&d);
    }
    const zolt_memory_stats_t &after = zt::mem(mdb);
    // Differences are compared because the totals already contain the allocations of the context,
    // which stay until the database goes.
    EXPECT_EQ(after.alloc_calls - before.alloc_calls, after.free_calls - before.free_calls);
    EXPECT_EQ(after.allocated_bytes - before.allocated_bytes, after.freed_bytes - before.freed_bytes);
    EXPECT_EQ(before.overhead_bytes, after.overhead_bytes);
    EXPECT_GT(after.alloc_calls, before.alloc_calls);
}

TEST_F(NodeTest, NodesArraysAndDataBalanceMemory)
{
    for (bool lpm : {true, false})
        for (bool stats : {false, true})
            node_round_trip(lpm, stats);
}

TEST_F(NodeTest, NodeDataRules)
{
    auto db = zt::make_db();
    uint8_t bytes[4] = {1, 2, 3, 4};
    int user;
    zolt_node_data_t_object_create_args_t no_data = {db.get(), {bytes, 32, 4}, nullptr};
    EXPECT_EQ(nullptr, zolt_node_data_t_object_create(&no_data));
    zolt_node_data_t_object_create_args_t ok = {db.get(), {bytes, 32, 4}, &user};
    zolt_node_data_t *nd = zolt_node_data_t_object_create(&ok);
    ASSERT_NE(nullptr, nd);
    bytes[0] = 9; // the caller may reuse its key
    EXPECT_EQ(1, nd->key->key[0]);
    EXPECT_TRUE(zolt_node_data_t_validate(nd));
    zolt_node_data_t_object_destroy_args_t d = {db.get(), nd};
    zolt_node_data_t_object_destroy(&d);
    EXPECT_FALSE(zolt_node_data_t_validate(nullptr));
    zolt_leaf_node_t bad_leaf = {0x7fff, 0, {nullptr}};
    EXPECT_FALSE(zolt_leaf_node_t_validate(&bad_leaf, db.get()));
}

TEST_F(NodeTest, NodeStatusFollowsTheConfiguration)
{
    for (bool stats : {false, true}) {
        zt::DbSpec spec;
        spec.node_stats = stats;
        auto db = zt::make_db(spec);
        // Created directly, the record exists with either setting and just its counters depend on
        // it. A node behaves differently: without statistics its status pointer stays null.
        zolt_node_status_t_object_create_args_t a = {db.get(), 511};
        zolt_node_status_t *ns = zolt_node_status_t_object_create(&a);
        ASSERT_NE(nullptr, ns);
        EXPECT_EQ(stats, ns->node_stats != nullptr);
        EXPECT_TRUE(zolt_node_status_t_validate(ns, db.get(), 2));
        zolt_node_status_t_object_destroy_args_t d = {db.get(), ns};
        zolt_node_status_t_object_destroy(&d);
        // The ten blocks of the context are still alive, so they are taken off before allocations
        // and frees are compared.
        EXPECT_EQ(zt::mem(db.get()).alloc_calls - 10, zt::mem(db.get()).free_calls);
    }
}

using NodeDeathTest = NodeTest;

TEST_F(NodeDeathTest, SecondOwnerIsABrokenInvariant)
{
    auto db = zt::make_db();
    zolt_leaf_node_t_object_create_args_t a = {db.get(), 4};
    zolt_leaf_node_t *lnodes = zolt_leaf_node_t_object_create(&a);
    ASSERT_NE(nullptr, lnodes);
    // The reference count sits in the memory header 16 bytes before the pointer handed out.
    // Setting it to 2 imitates a second owner, and the destroy asserts that there is one.
    auto *header = reinterpret_cast<zolt_memory_header_t *>(reinterpret_cast<char *>(lnodes) - 16);
    header->refcnt = 2;
    zolt_leaf_node_t_object_destroy_args_t d = {db.get(), lnodes};
    EXPECT_DEATH(zolt_leaf_node_t_object_destroy(&d), "refcnt == 1");
    // The death happened in a child process, so here the array is still allocated; with the count
    // back at 1 it can be freed.
    header->refcnt = 1;
    zolt_leaf_node_t_object_destroy(&d);
}

} // namespace
