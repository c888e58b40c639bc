// Position arithmetic inside nodes.
#include "zolt_test_util.h"

#include <algorithm>
#include <vector>

namespace {

using NodeUtilsTest = zt::Quiet;

// Builds a spec whose key is exactly as long as its strides together. The byte size rounds up:
// widths 8 and 1 give 9 bits and (9 + 7) / 8 = 2 bytes.
zt::DbSpec spec_of(std::vector<zolt_stride_t> strides, bool lpm, bool node_stats = false)
{
    zt::DbSpec spec;
    int bits = 0;
    for (zolt_stride_t w : strides)
        bits += w;
    spec.strides = std::move(strides);
    spec.key_bitsize = static_cast<int16_t>(bits);
    spec.key_bytesize = static_cast<int16_t>((bits + 7) / 8);
    spec.lpm = lpm;
    spec.node_stats = node_stats;
    return spec;
}

// Positions in a stride of width w are numbered level by level like a binary heap. For w = 3 the
// attached ones are 0 to 6 and the leaf ones 7 to 14, which makes 15 in all.
struct WidthCase {
    zolt_stride_t w;
    int16_t internal, max_pos, max_attached, first_leaf_pos;
};

TEST_F(NodeUtilsTest, CountsAndLimitsPerWidth)
{
    const WidthCase cases[] = {{1, 3, 2, 0, 1}, {3, 15, 14, 6, 7}, {8, 511, 510, 254, 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.w);
        auto db = zt::make_db(spec_of({c.w, 1}, true));
        ASSERT_TRUE(db);
        zolt_db_t *mdb = db.get();
        EXPECT_EQ(c.internal, zolt_internal_nodes_at_stride(mdb, 0));
        EXPECT_EQ(c.max_pos, zolt_maxvalof_node_idx_at_stride(mdb, 0));
        EXPECT_EQ(c.max_pos, zolt_maxvalof_leaf_node_idx_at_stride(mdb, 0));
        EXPECT_EQ(c.max_attached, zolt_maxvalof_attached_node_idx_at_stride(mdb, 0));
        // Leaf positions start right after the attached ones and map back to indices 0 .. 2^w - 1.
        EXPECT_EQ(c.first_leaf_pos, zolt_leaf_node_idx_to_node_idx(mdb, 0, 0));
        EXPECT_EQ(0, zolt_node_idx_to_leaf_node_idx(mdb, c.first_leaf_pos, 0));
        EXPECT_EQ((1 << c.w) - 1, zolt_node_idx_to_leaf_node_idx(mdb, c.max_pos, 0));
        EXPECT_EQ(c.max_attached, zolt_node_idx_to_attached_node_idx(mdb, c.max_attached, 0));
        EXPECT_EQ(c.max_attached, zolt_attached_node_idx_to_node_idx(mdb, c.max_attached, 0));
        // The last attached position is not a leaf position and the first leaf position is not attached.
        zolt_node_t_object_create_args_t na = {mdb, 0, ZOLT_NODE_IDX_INVALID, nullptr, 0, 0};
        zolt_node_t *root = zolt_node_t_object_create(&na);
        ASSERT_NE(nullptr, root);
        EXPECT_TRUE(zolt_node_idx_falls_at_attached_node(mdb, root, c.max_attached));
        EXPECT_FALSE(zolt_node_idx_falls_at_leaf_node(mdb, root, c.max_attached));
        EXPECT_TRUE(zolt_node_idx_falls_at_leaf_node(mdb, root, c.first_leaf_pos));
        EXPECT_FALSE(zolt_node_idx_falls_at_attached_node(mdb, root, c.first_leaf_pos));
        // One past the last position is not a leaf position either, so the check has an upper
        // bound as well as a lower one.
        EXPECT_FALSE(zolt_node_idx_falls_at_leaf_node(mdb, root, static_cast<int16_t>(c.max_pos + 1)));
        zolt_node_t_object_destroy_args_t nd = {mdb, root};
        zolt_node_t_object_destroy(&nd);
    }
}

TEST_F(NodeUtilsTest, ChildrenOfWidthOneAndThree)
{
    auto db = zt::make_db(spec_of({1, 3, 4}, true));
    zolt_db_t *mdb = db.get();
    // The children of position p are 2p + 1 and 2p + 2, and -1 is returned once they pass the last
    // position. With width 3, position 6 gives 13 and 14, while 13 would give 27, beyond 14.
    struct {
        int16_t stride, pos, left, right;
    } const cases[] = {{0, 0, 1, 2}, {0, 1, -1, -1}, {1, 2, 5, 6}, {1, 6, 13, 14}, {1, 13, -1, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "stride " << c.stride << " pos " << c.pos);
        EXPECT_EQ(c.left, zolt_node_left_child_node_idx(mdb, c.pos, c.stride));
        // The right-child function takes the stride first.
        EXPECT_EQ(c.right, zolt_node_right_child_node_idx(mdb, c.stride, c.pos));
    }
    // Attached children stop at the last attached position.
    EXPECT_EQ(1, zolt_attached_node_left_child_node_idx(mdb, 0, 1));
    EXPECT_EQ(6, zolt_attached_node_right_child_node_idx(mdb, 2, 1));
    // The child would be 2 * 3 + 1 = 7, which exists but is a leaf position.
    EXPECT_EQ(-1, zolt_attached_node_left_child_node_idx(mdb, 3, 1));
    EXPECT_EQ(-1, zolt_attached_node_left_child_node_idx(mdb, 0, 0));
    // Passing the right-child arguments in the left-child order asks about position 1 of stride 2.
    EXPECT_EQ(4, zolt_node_right_child_node_idx(mdb, 2, 1));
}

// Negative indices other than -1 used to pass and index before the arrays.
TEST_F(NodeUtilsTest, ValidityChecksAcceptOnlyZeroToCount)
{
    auto db = zt::make_db(spec_of({2, 3, 3}, true));
    zolt_db_t *mdb = db.get();
    using Check = int (*)(zolt_db_t *, int16_t, int16_t);
    // The three checks share one signature, so one loop can test them against the counts of width
    // 3: 15 positions, 7 attached, 8 leaf.
    struct {
        const char *name;
        Check check;
        int16_t count; // at stride 1
    } const checks[] = {{"node", zolt_node_idx_valid, 15},
                        {"attached", zolt_attached_node_idx_valid, 7},
                        {"leaf", zolt_leaf_node_idx_valid, 8}};
    for (const auto &c : checks) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.check(mdb, 0, 1));
        EXPECT_TRUE(c.check(mdb, static_cast<int16_t>(c.count - 1), 1));
        EXPECT_FALSE(c.check(mdb, c.count, 1));
        for (int16_t bad : {int16_t{-1}, int16_t{-2}, int16_t{-32768}})
            EXPECT_FALSE(c.check(mdb, bad, 1)) << bad;
        EXPECT_FALSE(c.check(mdb, 0, 3));
        EXPECT_FALSE(c.check(mdb, 0, -1));
    }
    EXPECT_TRUE(zolt_node_stride_idx_valid(mdb, 2));
    EXPECT_FALSE(zolt_node_stride_idx_valid(mdb, 3));
    EXPECT_FALSE(zolt_node_stride_idx_valid(mdb, -2));
}

struct KeyPlaceCase {
    bool lpm;
    uint8_t byte;
    int16_t bits, stride, node_idx, attached_idx, leaf_idx; // -1: not that kind
};

TEST_F(NodeUtilsTest, PlacesOfKeysInStrides233)
{
    // A position is 2^b - 1 plus the value of the b key bits that fall in the stride. 0xB6 has
    // bits 110 in stride 1, so 7 + 6 = 13; 101 has one bit there, so 1 + 1 = 2; a key that ends at
    // the stride start has none and gives 0.
    const KeyPlaceCase cases[] = {
        {true, 0xB6, 8, 1, 13, -1, 6},  // bits 110 of 10 110 110
        {true, 0xA0, 3, 1, 2, 2, -1},   // 101 ends one bit into stride 1
        {true, 0x80, 2, 1, 0, 0, -1},   // ends exactly where stride 1 starts
        {true, 0xB6, 8, 0, 5, -1, 2},   // bits 10
        {true, 0x00, 0, 0, 0, 0, -1},   // the empty prefix
        {false, 0xB6, 8, 1, 13, -1, 6}, // exact match numbers leaf entries by value
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "lpm " << c.lpm << " key " << int(c.byte) << "/" << c.bits << " stride "
                                        << c.stride);
        auto db = zt::make_db(spec_of({2, 3, 3}, c.lpm));
        zolt_db_t *mdb = db.get();
        zolt_key_t *key = zt::db_key(mdb, {c.byte}, c.bits);
        EXPECT_EQ(c.node_idx, zolt_node_idx(mdb, key, c.stride));
        // A value that is no position, so an output left unwritten would show.
        int16_t pos = -7;
        if (c.attached_idx >= 0) {
            EXPECT_EQ(c.attached_idx, zolt_attached_node_idx(mdb, key, c.stride, &pos));
            EXPECT_EQ(c.node_idx, pos);
        }
        if (c.leaf_idx >= 0) {
            EXPECT_EQ(c.leaf_idx, zolt_leaf_node_idx(mdb, key, c.stride, &pos));
            // The reported position depends on the mode: LPM gives the place in the tree, 13,
            // while exact mode gives the leaf index itself, 6.
            EXPECT_EQ(c.lpm ? c.node_idx : c.leaf_idx, pos);
        }
        zt::destroy_db_key(mdb, key);
    }
}

struct CounterCase {
    bool lpm;
    int16_t idx;
    std::vector<int> changed;
};

TEST_F(NodeUtilsTest, CounterUpdateWalksAncestorsInLpmOnly)
{
    // Going up from position p means (p - 1) / 2, so 13 passes 6 and 2 before it reaches 0. Exact
    // mode has no inner positions, and the entry's own counter is the one changed.
    const CounterCase cases[] = {{true, 13, {13, 6, 2, 0}}, {true, 0, {0}}, {false, 6, {6}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "lpm " << c.lpm << " idx " << c.idx);
        auto db = zt::make_db(spec_of({2, 3, 3}, c.lpm, true));
        zolt_db_t *mdb = db.get();
        zolt_node_t_object_create_args_t na = {mdb, 0, ZOLT_NODE_IDX_INVALID, nullptr, 0, 0};
        zolt_node_t *root = zolt_node_t_object_create(&na);
        na = {mdb, 1, 2, root, 0, 0};
        zolt_node_t *node = zolt_node_t_object_create(&na);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(zolt_internal_nodes_at_stride(mdb, 1), zolt_node_stats_n_get(mdb, 1));
        zolt_node_status_stats_counters_update(mdb, node, c.idx, 1);
        zolt_node_status_stats_counters_update(mdb, node, c.idx, 1);
        const zolt_node_stats_t *stats = node->node_status->node_stats;
        // Every counter is compared, so an update that touches a position outside the path fails
        // too.
        for (int i = 0; i < stats->stride_size; ++i) {
            const bool hit = std::find(c.changed.begin(), c.changed.end(), i) != c.changed.end();
            EXPECT_EQ(hit ? 2u : 0u, stats->node_counters[i]) << i;
        }
        // A negative step takes back both updates at once along the same path.
        zolt_node_status_stats_counters_update(mdb, node, c.idx, -2);
        for (int i = 0; i < stats->stride_size; ++i)
            EXPECT_EQ(0u, stats->node_counters[i]) << i;
        for (zolt_node_t *n : {node, root}) {
            zolt_node_t_object_destroy_args_t nd = {mdb, n};
            zolt_node_t_object_destroy(&nd);
        }
    }
    auto db = zt::make_db(spec_of({2, 3, 3}, true, false));
    EXPECT_EQ(0, zolt_node_stats_n_get(db.get(), 1));
}

TEST_F(NodeUtilsTest, BrokenIndicesStopTheProcess)
{
    auto lpm = zt::make_db(spec_of({2, 3, 3}, true));
    auto exact = zt::make_db(spec_of({2, 3, 3}, false));
    // Position 2 would be an attached one in LPM mode; exact mode has none, so the assertion on
    // the count stops the process. The second argument of the macro is matched against that
    // message.
    EXPECT_DEATH(zolt_node_idx_to_attached_node_idx(exact.get(), 2, 1), "n_attached_nodes");
    EXPECT_DEATH(zolt_node_idx_to_leaf_node_idx(lpm.get(), 15, 1), "n_nodes");
    EXPECT_DEATH(zolt_leaf_node_idx_to_node_idx(lpm.get(), -2, 1), "n_leaf_nodes");
    EXPECT_DEATH(zolt_internal_nodes_at_stride(lpm.get(), 3), "n_strides");
    zolt_key_t *key = zt::db_key(exact.get(), {0xB6}, 8);
    EXPECT_DEATH(zolt_attached_node_idx(exact.get(), key, 1, nullptr), "lpm");
    // The death tests run in child processes, so the key is still alive in this one and has to be
    // released.
    zt::destroy_db_key(exact.get(), key);
}

// Position counts are 16-bit and keys at most 112 bits: layouts beyond that are refused.
TEST_F(NodeUtilsTest, DatabaseRefusesStrideWidthsItCannotCount)
{
    // In turn: a width of zero, a width whose position count overflows 16 bits, a negative width,
    // and nine strides of 13, which are fine singly but add up to 117 bits.
    const std::vector<std::vector<zolt_stride_t>> refused = {{0, 8}, {15}, {8, -1}, std::vector<zolt_stride_t>(9, 13)};
    for (const auto &strides : refused) {
        zt::DbSpec spec = spec_of(strides, true);
        // The key size is set back to an accepted one so that the widths are what gets refused.
        spec.key_bitsize = 32;
        spec.key_bytesize = 4;
        EXPECT_FALSE(zt::make_db(spec)) << strides.size() << " strides, first " << strides[0];
    }
    // Both limits are met exactly: width 14 gives 32767 positions, and eight such strides give 112
    // bits, or 14 bytes.
    zt::DbSpec widest = spec_of(std::vector<zolt_stride_t>(8, 14), true);
    widest.key_bitsize = 112;
    widest.key_bytesize = 14;
    EXPECT_TRUE(zt::make_db(widest));
}

} // namespace
