// Walk orders on worked tries, sub-trie walks, failures, and changes refused
// from inside a walk.
#include "zolt_trie_util.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using zt::Key;
using zt::Trie;
using WalkTest = zt::Quiet;
using Visits = std::vector<std::string>;

const Key kB6 = {{0xB6}, 8}, kB0 = {{0xB0}, 8}, k101 = {{0xA0}, 3};

TEST_F(WalkTest, FullAndSubTrieWalkOfTheExampleTrie)
{
    Trie t(true, {2, 3, 3}, 8);
    for (const Key &k : {kB6, kB0, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
    zolt_result_t rc = 0;
    EXPECT_EQ((Visits{"N2:6", "b0/8", "b6/8", "N1:2", "a0/3", "N0:-1"}), zt::walk(t.db(), nullptr, &rc));
    EXPECT_EQ(ZOLT_SUCCESS, rc);
    EXPECT_EQ((Visits{"a0/3", "N2:6", "b0/8", "b6/8"}), zt::walk(t.db(), &k101, &rc));
    EXPECT_EQ(ZOLT_SUCCESS, rc);
    // A prefix waiting in a leaf entry is its own sub-trie.
    EXPECT_EQ((Visits{"b6/8"}), zt::walk(t.db(), &kB6, &rc));
    EXPECT_EQ(ZOLT_SUCCESS, rc);
    const Key absent = {{0x80}, 1};
    EXPECT_EQ((Visits{}), zt::walk(t.db(), &absent, &rc));
    EXPECT_EQ(ZOLT_ENOTFOUND, rc);
    for (const Key &k : {kB6, kB0, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
}

TEST_F(WalkTest, ChildrenFirstThenTheNodeThenItsEntries)
{
    for (bool lpm : {true, false}) {
        SCOPED_TRACE(lpm ? "lpm" : "exact");
        Trie t(lpm, {2, 3, 3}, 8);
        const std::vector<Key> keys = {{{0x00}, 8}, {{0x50}, 8}, {{0x60}, 8}, {{0x61}, 8}};
        for (const Key &k : keys)
            ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
        EXPECT_EQ((Visits{"N2:4", "60/8", "61/8", "N1:1", "50/8", "N0:-1", "00/8"}), zt::walk(t.db()));
        for (const Key &k : keys)
            ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
    }
}

TEST_F(WalkTest, EmptyDatabase)
{
    Trie t(true, {8, 8, 8, 8}, 32);
    zolt_result_t rc = 0;
    EXPECT_EQ((Visits{}), zt::walk(t.db(), nullptr, &rc));
    EXPECT_EQ(ZOLT_SUCCESS, rc);
    const Key k = {{0x0A}, 8};
    EXPECT_EQ((Visits{}), zt::walk(t.db(), &k, &rc));
    EXPECT_EQ(ZOLT_ENOTFOUND, rc);
}

// A prefix in an attached entry of a node without a leaf array: the walk must
// not step into leaf slots that do not exist.
TEST_F(WalkTest, SubTrieWalkOfANodeWithoutLeafArray)
{
    for (const Key &stored : {Key{{0x00}, 4}, Key{{0x00}, 0}}) {
        SCOPED_TRACE(stored.bits);
        Trie t(true, {8, 8, 8, 8}, 32);
        ASSERT_EQ(ZOLT_SUCCESS, t.add(stored));
        ASSERT_EQ(nullptr, t.db()->root_node->leaf_nodes);
        zolt_result_t rc = 0;
        EXPECT_EQ((Visits{zt::key_text(t.db()->root_node->attached_nodes[stored.bits ? 15 : 0].node_data->key)}),
                  zt::walk(t.db(), &stored, &rc));
        EXPECT_EQ(ZOLT_SUCCESS, rc);
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(stored));
    }
}

TEST_F(WalkTest, SubTrieWalkCoversPrefixesAndChildrenBelowIt)
{
    Trie t(true, {8, 8, 8, 8}, 32);
    const std::vector<Key> keys = {{{0x00}, 4},       {{0x0A}, 7},          {{0x0A, 0x01}, 16},
                                   {{0x0A, 0x02, 0x03}, 24}, {{0x1A}, 8}, {{0x00}, 0}};
    for (const Key &k : keys)
        ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
    zolt_result_t rc = 0;
    const Visits under = zt::walk(t.db(), &keys[0], &rc);
    EXPECT_EQ(ZOLT_SUCCESS, rc);
    // 00/4 covers 0A/7 in the same node and everything through root leaf 10
    // (entries of 0-15 only), but neither 1A/8 nor the 0-bit key.
    EXPECT_EQ((Visits{"00/4", "0a/7", "N1:10", "0a01/16", "0a0203/24"}), under);
    for (const Key &k : keys)
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
}

TEST_F(WalkTest, FailingEntryVisitFinishesItsNodeThenStops)
{
    Trie t(true, {2, 3, 3}, 8);
    for (const Key &k : {kB6, kB0, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
    struct Row {
        int fail_at;
        Visits visits;
    };
    const Row rows[] = {
        {1, {"N2:6", "b0/8", "b6/8"}}, // entry fails: M2's other entry still, then stop
        {0, {"N2:6"}},                 // node fails: its entries are not visited
        {4, {"N2:6", "b0/8", "b6/8", "N1:2", "a0/3"}},
    };
    for (const Row &row : rows) {
        zt::WalkLog log;
        log.fail_at = row.fail_at;
        zolt_walk_config_t config = zt::walk_config(&log);
        zolt_db_walk_args_t args = {t.db(), nullptr, &config};
        EXPECT_EQ(0, zolt_db_walk(&args)) << row.fail_at;
        EXPECT_EQ(row.visits, log.visits) << row.fail_at;
    }
    for (const Key &k : {kB6, kB0, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
}

TEST_F(WalkTest, WalkArgumentsAreChecked)
{
    Trie exact(false, {8, 8, 8, 8}, 32);
    uint8_t bytes[4] = {};
    zolt_key_t key = {bytes, 32, 4, 0};
    zolt_walk_config_t config;
    zolt_walk_config_default_set(&config);
    zolt_walk_args_t sub = {exact.db(), &key, &config};
    EXPECT_EQ(ZOLT_FALSE, zolt_walk(&sub)); // no sub-trie in an exact-match database
    zolt_walk_config_t none{};
    zolt_walk_args_t no_callback = {exact.db(), nullptr, &none};
    EXPECT_EQ(ZOLT_FALSE, zolt_walk(&no_callback));
    zolt_walk_args_t no_config = {exact.db(), nullptr, nullptr};
    EXPECT_EQ(ZOLT_FALSE, zolt_walk(&no_config));
    EXPECT_EQ(ZOLT_FALSE, zolt_walk(nullptr));
}

// A configuration record left zeroed but for a data callback has no stream for
// its path trace: every operation refuses it before calling anything or
// changing anything, the walk included (it used to visit once, then fail).
int calls;
template <typename Context> int counted(Context *)
{
    ++calls;
    return ZOLT_TRUE;
}

TEST_F(WalkTest, EveryOperationRefusesAZeroedConfigurationAtTheDoor)
{
    Trie t(true, {2, 3, 3}, 8);
    for (const Key &k : {kB6, kB0, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
    const std::string before = zt::shape(t.db());
    const Key other = {{0x40}, 8};

    zolt_add_config_t add{};
    add.callbacks.data_pre_cb = counted;
    zolt_remove_config_t remove{};
    remove.callbacks.data_pre_cb = counted;
    zolt_update_config_t update{};
    update.callbacks.data_inline_cb = counted;
    zolt_lookup_config_t lookup{};
    lookup.callbacks.data_cb = counted;
    zolt_walk_config_t walk{};
    walk.callbacks.data_cb = counted;
    zolt_db_lookup_args_t lookup_args = {t.db(), kB6.bytes.data(), kB6.bits, nullptr, &lookup};
    zolt_db_walk_args_t walk_args = {t.db(), nullptr, &walk};
    zolt_key_t sub = {const_cast<uint8_t *>(k101.bytes.data()), k101.bits, 1, 0};
    zolt_db_walk_args_t sub_walk_args = {t.db(), &sub, &walk};

    const struct {
        const char *operation;
        std::function<zolt_result_t()> run;
    } rows[] = {
        {"add", [&] { return t.add(other, nullptr, &add); }},
        {"remove", [&] { return t.remove(kB0, nullptr, &remove); }},
        {"update", [&] { return t.update(kB6, &calls, &update); }},
        {"lookup", [&] { return zolt_db_lookup(&lookup_args); }},
        {"walk", [&] { return zolt_db_walk(&walk_args); }},
        {"sub-trie walk", [&] { return zolt_db_walk(&sub_walk_args); }},
    };
    for (const auto &row : rows) {
        calls = 0;
        EXPECT_EQ(ZOLT_FALSE, row.run()) << row.operation;
        EXPECT_EQ(0, calls) << row.operation;
        EXPECT_EQ(before, zt::shape(t.db())) << row.operation;
    }
    // The same records with a stream for the trace are taken.
    zolt_node_path_trace_config_default_set(&walk.path_trace);
    calls = 0;
    EXPECT_EQ(ZOLT_SUCCESS, zolt_db_walk(&walk_args));
    EXPECT_EQ(6, calls);
    for (const Key &k : {kB6, kB0, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
}

// Changes from inside a walk would free the nodes the walk stands on.
Trie *walked;
int change_while_walking(zolt_walk_data_callback_context_t *context, zt::WalkLog *)
{
    if (context->node->stride_idx != 2 || context->u.data_node)
        return ZOLT_TRUE;
    EXPECT_EQ(ZOLT_EFAIL, walked->remove(kB0));
    EXPECT_EQ(ZOLT_EFAIL, walked->add({{0xB1}, 8}));
    EXPECT_EQ(ZOLT_EFAIL, walked->update(kB0, walked));
    // Another database is not affected.
    Trie other(true, {8}, 8);
    EXPECT_EQ(ZOLT_SUCCESS, other.add({{1}, 8}));
    EXPECT_EQ(ZOLT_SUCCESS, other.remove({{1}, 8}));
    return ZOLT_TRUE;
}

TEST_F(WalkTest, ChangesFromInsideAWalkAreRefused)
{
    Trie t(true, {2, 3, 3}, 8);
    walked = &t;
    for (const Key &k : {kB6, kB0, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
    const std::string before = zt::shape(t.db());
    zt::WalkLog log;
    log.on_visit = change_while_walking;
    zolt_walk_config_t config = zt::walk_config(&log);
    zolt_db_walk_args_t args = {t.db(), nullptr, &config};
    EXPECT_EQ(ZOLT_SUCCESS, zolt_db_walk(&args));
    EXPECT_EQ(6u, log.visits.size());
    EXPECT_EQ(before, zt::shape(t.db()));
    // The safe pattern: collect during the walk, change afterwards.
    EXPECT_EQ(ZOLT_SUCCESS, t.remove(kB0));
    for (const Key &k : {kB6, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
}

} // namespace
