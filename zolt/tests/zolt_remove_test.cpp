// Remove and update on worked tries: exact shapes and counters after each
// step, the faults of the literal algorithm, and a veto at every callback.
#include "zolt_trie_util.h"

#include <string>
#include <vector>

namespace {

using zt::Key;
using zt::Trie;
using RemoveTest = zt::Quiet;

// In strides of 2, 3 and 3 bits these are 10 110 110, 10 110 000 and 10 1. The two long keys part
// in the last stride, and 101 ends one bit into the middle one.
const Key kB6 = {{0xB6}, 8}, kB0 = {{0xB0}, 8}, k101 = {{0xA0}, 3};

struct Counters {
    int data, nodes, leaf, attached, vleaf, vattached, vchild;
};

void expect_counters(const Trie &t, const Counters &e)
{
    const zolt_node_stats_base_t &c = t.counters();
    EXPECT_EQ(static_cast<zolt_counter_t>(e.data), c.data_objects);
    EXPECT_EQ(static_cast<zolt_counter_t>(e.nodes), c.nodes);
    EXPECT_EQ(static_cast<zolt_counter_t>(e.leaf), c.leaf_nodes);
    EXPECT_EQ(static_cast<zolt_counter_t>(e.attached), c.attached_nodes);
    EXPECT_EQ(static_cast<zolt_counter_t>(e.vleaf), c.valid_leaf_nodes);
    EXPECT_EQ(static_cast<zolt_counter_t>(e.vattached), c.valid_attached_nodes);
    EXPECT_EQ(static_cast<zolt_counter_t>(e.vchild), c.valid_child_nodes);
    EXPECT_EQ("", zt::audit(t.db()));
}

// LPM 2,3,3 holding 0xB6/8, 0xB0/8 and 101/3: root leaf 2 -> M1 (stride 1,
// 101 in attached 2) -> leaf 6 -> M2 (stride 2, 0xB0 in leaf 0, 0xB6 in leaf 6).
class ExampleTrie : public zt::Quiet {
  protected:
    void SetUp() override
    {
        zt::Quiet::SetUp();
        for (const Key &k : {kB6, kB0, k101})
            ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
        original = zt::shape(t.db());
    }
    Trie t{true, {2, 3, 3}, 8};
    std::string original;
};

TEST_F(ExampleTrie, StartsAsBuilt)
{
    EXPECT_EQ("N0:-1 base - | C2\n"
              "N1:2 base 80/2 | A2=a0/3 C6\n"
              "N2:6 base b0/5 | L0=b0/8 L6=b6/8\n",
              original);
    // Leaf entries are 4 + 8 + 8 = 20 for the widths 2, 3 and 3. The 7 attached entries belong to
    // M1, the one node with a prefix that ends inside it.
    expect_counters(t, {3, 3, 20, 7, 2, 1, 2});
}

TEST_F(ExampleTrie, RemoveB0Then101ThenB6FoldsEverythingAway)
{
    void *r = nullptr;
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(kB0, &r));
    EXPECT_EQ(t.tag(kB0), r);
    EXPECT_EQ("N0:-1 base - | C2\nN1:2 base 80/2 | A2=a0/3 L6=b6/8\n", zt::shape(t.db()));
    // M2 was left with 0xB6 alone, so that entry folded into leaf 6 of M1 and M2 went: 20 - 8 = 12
    // leaf entries.
    expect_counters(t, {2, 2, 12, 7, 1, 1, 1});
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(k101, &r));
    EXPECT_EQ(t.tag(k101), r);
    EXPECT_EQ("N0:-1 base - | L2=b6/8\n", zt::shape(t.db()));
    // Taking out 101 empties the attached array of M1, which is released, and the remaining leaf
    // entry folds into root leaf 2. What is left is the root with its 4 leaf entries.
    expect_counters(t, {1, 1, 4, 0, 1, 0, 0});
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(kB6, &r));
    EXPECT_EQ(nullptr, t.db()->root_node);
    expect_counters(t, {0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(3u, t.ops().removes);
    EXPECT_EQ(ZOLT_SUCCESS, t.destroy());
}

TEST_F(ExampleTrie, RemovingBothLongKeysLeaves101WaitingInTheRootLeaf)
{
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(kB6));
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(kB0));
    // Root leaf 2 stands for the bits 10, yet it holds a 3-bit key: an entry may sit higher than
    // the stride in which it ends, as long as nothing else shares its branch.
    EXPECT_EQ("N0:-1 base - | L2=a0/3\n", zt::shape(t.db()));
    expect_counters(t, {1, 1, 4, 0, 1, 0, 0});
    void *r = nullptr;
    EXPECT_EQ(ZOLT_SUCCESS, t.lookup({{0xA0}, 8}, &r));
    EXPECT_EQ(t.tag(k101), r);
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(k101));
}

TEST_F(ExampleTrie, Removing101FirstLiftsM2AndReaddingRebuildsTheTrie)
{
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(k101));
    // Without 101, M1 has a single child, so M2 is hung directly in root leaf 2. It stays a stride
    // 2 node with the 5-bit base 10110, which still records the bits of the skipped stride.
    EXPECT_EQ("N0:-1 base - | C2\nN2:2 base b0/5 | L0=b0/8 L6=b6/8\n", zt::shape(t.db()));
    expect_counters(t, {2, 2, 12, 0, 2, 0, 1});
    // 101 ends inside the skipped bits, so a node for stride 1 has to come back between the root
    // and M2.
    ASSERT_EQ(ZOLT_SUCCESS, t.add(k101));
    EXPECT_EQ(original, zt::shape(t.db()));
    expect_counters(t, {3, 3, 20, 7, 2, 1, 2});
    // A database with a root refuses its destroy, so the trie is emptied before the fixture goes.
    for (const Key &k : {kB6, kB0, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
}

TEST_F(ExampleTrie, AbsentKeysAreNotFoundAndChangeOnlyTheFailureCounter)
{
    // A shorter covering prefix is never removed in its place.
    for (const Key &k : {Key{{0xB7}, 8}, Key{{0xA0}, 4}, Key{{0xB0}, 5}, Key{{0x80}, 1}}) {
        // Starting from a non-null value shows that the failing remove writes null. The four keys
        // are near misses: one differs in the last bit, one is longer than 101, one equals the
        // base of M2, and one ends inside the root.
        void *r = &r;
        EXPECT_EQ(ZOLT_ENOTFOUND, t.remove(k, &r));
        EXPECT_EQ(nullptr, r);
        EXPECT_EQ(ZOLT_ENOTFOUND, t.update(k, &r));
    }
    EXPECT_EQ(4u, t.ops().failed_removes);
    EXPECT_EQ(4u, t.ops().failed_updates);
    EXPECT_EQ(original, zt::shape(t.db()));
    expect_counters(t, {3, 3, 20, 7, 2, 1, 2});
    for (const Key &k : {kB6, kB0, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
}

// ---- faults of the literal algorithm -----------------------------------------------------------

int refuse(zolt_remove_data_callback_context_t *) { return 0; }

// A post callback that fails once the entry is cleared must not leave an empty
// array behind: the next merge asserts on it (and an emptied root would stay).
TEST_F(RemoveTest, RemoveWhosePostCallbackFailsStillTidiesTheTrie)
{
    Trie t(true, {8, 8, 8, 8}, 32);
    // a and b share their first byte and part in the second, so they meet in a node at stride 1.
    // p12 ends four bits into that stride and is the sole entry in the node's attached array.
    const Key a = {{0x0A, 0x01, 0, 0}, 32}, b = {{0x0A, 0x02, 0, 0}, 32}, p12 = {{0x0A, 0x00}, 12};
    for (const Key &k : {a, b, p12})
        ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
    zolt_remove_config_t config;
    zolt_remove_config_default_set(&config);
    config.callbacks.path_trace_cb = nullptr;
    config.callbacks.data_post_cb = refuse;
    void *r = nullptr;
    // The result is failure although the entry is gone: data_objects drops to 2 and failed_removes
    // rises. A caller cannot read 0 as unchanged; the returned data tells the difference.
    EXPECT_EQ(0, t.remove(p12, &r, &config));
    EXPECT_EQ(t.tag(p12), r); // the façade passes the taken-out data on
    EXPECT_EQ("", zt::audit(t.db()));
    EXPECT_EQ(2u, t.counters().data_objects);
    EXPECT_EQ(1u, t.ops().failed_removes);
    EXPECT_EQ(ZOLT_ENOTFOUND, t.lookup(p12));
    // This leaves b alone in the stride 1 node and starts the merge that would assert on an
    // attached array left empty.
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(a));
    EXPECT_EQ("", zt::audit(t.db()));
    // At the root: the last entry's post callback fails, the root still goes.
    EXPECT_EQ(0, t.remove(b, &r, &config));
    EXPECT_EQ(t.tag(b), r);
    EXPECT_EQ(nullptr, t.db()->root_node);
    EXPECT_EQ("", zt::audit(t.db()));
    EXPECT_EQ(ZOLT_SUCCESS, t.destroy());
}

// A node emptied by removals (M1 after its only child folded into it) must go,
// or the database can never be destroyed.
TEST_F(RemoveTest, NodeEmptiedByRemovalsIsReleased)
{
    for (bool lpm : {true, false}) {
        SCOPED_TRACE(lpm ? "lpm" : "exact");
        Trie t(lpm, {2, 3, 3}, 8);
        const zolt_memory_stats_t before = zt::mem(t.db());
        ASSERT_EQ(ZOLT_SUCCESS, t.add(kB6));
        ASSERT_EQ(ZOLT_SUCCESS, t.add(kB0));
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(kB0));
        // The fold goes up one level: M2's entry moved into M1, and M1 stays although it holds a
        // single entry. The next remove therefore empties a node that is not the root.
        EXPECT_EQ("N0:-1 base - | C2\nN1:2 base 80/2 | L6=b6/8\n", zt::shape(t.db()));
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(kB6));
        EXPECT_EQ(nullptr, t.db()->root_node);
        EXPECT_EQ("", zt::audit(t.db()));
        const zolt_memory_stats_t &after = zt::mem(t.db());
        EXPECT_EQ(before.allocated_bytes - before.freed_bytes, after.allocated_bytes - after.freed_bytes);
        EXPECT_EQ(ZOLT_SUCCESS, t.destroy());
    }
}

// A chain of one-entry nodes left empty from the bottom is released up to the root.
TEST_F(RemoveTest, EmptiedChainIsReleasedUpwards)
{
    Trie t(true, {1, 1, 1, 1, 1, 1, 1, 1}, 8);
    // With strides of one bit, x and y share seven bits and part in the last, while z branches off
    // at the root and keeps it in use.
    const Key x = {{0xF0}, 8}, y = {{0xF1}, 8}, z = {{0x00}, 8};
    for (const Key &k : {z, x, y})
        ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(y));
    EXPECT_EQ("", zt::audit(t.db()));
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(x));
    EXPECT_EQ("", zt::audit(t.db()));
    EXPECT_EQ("N0:-1 base - | L0=00/8\n", zt::shape(t.db()));
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(z));
    EXPECT_EQ(ZOLT_SUCCESS, t.destroy());
}

TEST_F(RemoveTest, KeyByteSizeMustFitItsBitSize)
{
    Trie t(true, {8, 8, 8, 8}, 32);
    const Key k = {{1, 2, 3, 4}, 32};
    ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
    uint8_t bytes[5] = {1, 2, 3, 4, 0};
    // 32 bits take exactly 4 bytes; 1 and 3 are too short and 5 is too long. Remove, update and
    // walk apply the same rule, and the calls answer ZOLT_FALSE instead of a not-found result.
    for (int16_t bytesize : {1, 3, 5}) {
        zolt_key_t key = {bytes, 32, bytesize, 0};
        zolt_remove_args_t r = {t.db(), &key, nullptr, nullptr};
        EXPECT_EQ(ZOLT_FALSE, zolt_remove_args_t_validate(&r)) << bytesize;
        EXPECT_EQ(ZOLT_FALSE, zolt_remove(&r)) << bytesize;
        zolt_update_args_t u = {t.db(), &key, &key, nullptr};
        EXPECT_EQ(ZOLT_FALSE, zolt_update(&u)) << bytesize;
        zolt_walk_config_t config;
        zolt_walk_config_default_set(&config);
        zolt_walk_args_t w = {t.db(), &key, &config};
        EXPECT_EQ(ZOLT_FALSE, zolt_walk_args_t_validate(&w)) << bytesize;
    }
    zolt_key_t zero = {bytes, 0, 1, 0};
    zolt_remove_args_t r = {t.db(), &zero, nullptr, nullptr};
    EXPECT_EQ(ZOLT_TRUE, zolt_remove_args_t_validate(&r));
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
}

// ---- vetoes ---------------------------------------------------------------------------------------

// Counts every callback and refuses at one of them.
struct Script {
    std::vector<std::string> calls;
    std::string refuse_at; // "pre", "post", "inline", "trace<n>"
    int traces = 0;
    int answer(const std::string &what)
    {
        calls.push_back(what);
        return what == refuse_at ? 0 : ZOLT_TRUE;
    }
};
// The callbacks find their script here, so it has to point to a live Script before an operation
// with them starts.
thread_local Script *script;

int remove_pre(zolt_remove_data_callback_context_t *c)
{
    EXPECT_NE(nullptr, c->data);
    return script->answer("pre");
}
int remove_post(zolt_remove_data_callback_context_t *) { return script->answer("post"); }
int remove_trace(zolt_remove_path_trace_callback_context_t *c)
{
    EXPECT_NE(nullptr, c->args);
    return script->answer("trace" + std::to_string(script->traces++));
}

TEST_F(ExampleTrie, RemoveVetoAtEveryCallback)
{
    // The search traces root and M1 (the key 101 ends in M1), then the remove
    // traces M1 (trace2), the pre callback, the entry (trace3), the post callback.
    struct Row {
        std::string refuse_at;
        int rc;
        bool removed;
    };
    // The phase decides the result: a refusal during the search looks like a missing key, one
    // before the entry is cleared gives 0 with nothing changed, and one in the post callback gives
    // 0 with the entry gone.
    const Row rows[] = {{"", ZOLT_SUCCESS, true},    {"trace0", ZOLT_ENOTFOUND, false},
                        {"trace1", ZOLT_ENOTFOUND, false}, {"trace2", 0, false},
                        {"pre", 0, false},            {"trace3", 0, false},
                        {"post", 0, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.refuse_at);
        Script s;
        s.refuse_at = row.refuse_at;
        script = &s;
        zolt_remove_config_t config;
        zolt_remove_config_default_set(&config);
        config.callbacks = {remove_pre, nullptr, remove_post, nullptr, remove_trace, nullptr};
        void *r = nullptr;
        EXPECT_EQ(row.rc, t.remove(k101, &r, &config));
        EXPECT_EQ(row.removed ? t.tag(k101) : nullptr, r);
        EXPECT_EQ(row.removed ? ZOLT_ENOTFOUND : ZOLT_SUCCESS, t.lookup(k101));
        EXPECT_EQ("", zt::audit(t.db()));
        if (row.refuse_at.empty()) {
            EXPECT_EQ((std::vector<std::string>{"trace0", "trace1", "trace2", "pre", "trace3", "post"}), s.calls);
        }
        if (row.removed) {
            ASSERT_EQ(ZOLT_SUCCESS, t.add(k101));
        }
        EXPECT_EQ(original, zt::shape(t.db()));
    }
    // Six of the seven rows refuse somewhere; the post veto counts as failed even though it
    // removed the entry.
    EXPECT_EQ(6u, t.ops().failed_removes);
    EXPECT_EQ(1u, t.ops().removes);
    for (const Key &k : {kB6, kB0, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
}

int add_pre(zolt_add_data_callback_context_t *) { return script->answer("pre"); }
int add_post(zolt_add_data_callback_context_t *) { return script->answer("post"); }
int add_trace(zolt_add_path_trace_callback_context_t *)
{
    return script->answer("trace" + std::to_string(script->traces++));
}

// The result code of a vetoed call does not tell whether the key is in the trie, so the loops
// below ask for it.
bool stored(Trie &t, Key k)
{
    void *r = nullptr;
    return zt::lookup(t.db(), k, true, &r) == ZOLT_SUCCESS;
}

// Whatever step of an add or a remove fails, no node is left holding an empty
// array (the next merge or root release would assert on it) and the counters
// agree with the trie.
TEST_F(RemoveTest, NoEmptyArrayAfterAnyFailingAddOrRemove)
{
    // Beside the three example keys there are the empty prefix, which ends at the start of the
    // root, and 10 110 1, which ends one bit into the last stride, so attached arrays can appear
    // at each of the three strides.
    const std::vector<Key> keys = {kB6, kB0, k101, {{0x00}, 0}, {{0xB4}, 6}};
    std::vector<std::string> refusals = {"pre", "post"};
    // Trace numbers that an operation does not reach refuse nothing, and the call then runs to its
    // end.
    for (int i = 0; i < 12; ++i)
        refusals.push_back("trace" + std::to_string(i));
    for (const std::string &refuse_at : refusals) {
        SCOPED_TRACE(refuse_at);
        Trie t(true, {2, 3, 3}, 8);
        for (const Key &k : keys) {
            Script s;
            s.refuse_at = refuse_at;
            script = &s;
            zolt_add_config_t config;
            zolt_add_config_default_set(&config);
            config.callbacks = {add_pre, nullptr, add_post, nullptr, add_trace, nullptr};
            const zolt_result_t rc = t.add(k, nullptr, &config);
            EXPECT_EQ("", zt::audit(t.db())) << k.text() << " gave " << rc;
            // The audit comes first, on the trie as the failure left it. After that the key is
            // added without callbacks if it is absent, so the build continues.
            if (rc != ZOLT_SUCCESS && !stored(t, k))
                ASSERT_EQ(ZOLT_SUCCESS, t.add(k)) << k.text();
        }
        for (const Key &k : keys) {
            Script s;
            s.refuse_at = refuse_at;
            script = &s;
            zolt_remove_config_t config;
            zolt_remove_config_default_set(&config);
            config.callbacks = {remove_pre, nullptr, remove_post, nullptr, remove_trace, nullptr};
            const zolt_result_t rc = t.remove(k, nullptr, &config);
            EXPECT_EQ("", zt::audit(t.db())) << k.text() << " gave " << rc;
            // Keys that survived a veto are removed without callbacks, because the destroy below
            // needs a trie without a root.
            if (rc != ZOLT_SUCCESS && stored(t, k))
                ASSERT_EQ(ZOLT_SUCCESS, t.remove(k)) << k.text();
        }
        EXPECT_EQ(ZOLT_SUCCESS, t.destroy());
    }
}

// The update callbacks read the attached member of u. That fits 101, which is stored in the
// attached array of M1, but not a key kept in a leaf.
int update_pre(zolt_update_data_callback_context_t *c)
{
    // The entry still holds the old data during the pre callback.
    EXPECT_EQ(c->data, c->u.attached_node->node_data->data);
    return script->answer("pre");
}
int update_inline(zolt_update_data_callback_context_t *c)
{
    EXPECT_EQ(c->args->data, c->u.attached_node->node_data->data);
    // The inline callback has three answers: true ends the data step without the post callback, 0
    // fails the update, and ZOLT_ENOTFOUND hands over to the post callback.
    return script->refuse_at == "inline-3" ? (script->calls.push_back("inline"), ZOLT_ENOTFOUND)
                                           : script->answer("inline");
}
int update_post(zolt_update_data_callback_context_t *c)
{
    EXPECT_EQ(c->args->data, c->u.attached_node->node_data->data);
    return script->answer("post");
}
int update_trace(zolt_update_path_trace_callback_context_t *)
{
    return script->answer("trace" + std::to_string(script->traces++));
}

TEST_F(ExampleTrie, UpdateCallbacksAndVetoes)
{
    struct Row {
        std::string refuse_at;
        bool with_inline;
        int rc;
        bool replaced;
        std::vector<std::string> calls;
    };
    // The data is replaced between pre and inline or post. A refusal up to pre keeps the old data;
    // a later one returns 0 with the new data in place and no rollback. trace3 comes after the
    // swap here, whereas in a remove it comes before the entry is cleared.
    const Row rows[] = {
        {"", false, ZOLT_SUCCESS, true, {"trace0", "trace1", "trace2", "pre", "post", "trace3"}},
        {"", true, ZOLT_SUCCESS, true, {"trace0", "trace1", "trace2", "pre", "inline", "trace3"}},
        {"inline-3", true, ZOLT_SUCCESS, true, {"trace0", "trace1", "trace2", "pre", "inline", "post", "trace3"}},
        {"trace1", false, ZOLT_ENOTFOUND, false, {"trace0", "trace1"}},
        {"trace2", false, 0, false, {"trace0", "trace1", "trace2"}},
        {"pre", false, 0, false, {"trace0", "trace1", "trace2", "pre"}},
        {"inline", true, 0, true, {"trace0", "trace1", "trace2", "pre", "inline"}},
        {"post", false, 0, true, {"trace0", "trace1", "trace2", "pre", "post"}},
        {"trace3", false, 0, true, {"trace0", "trace1", "trace2", "pre", "post", "trace3"}},
    };
    int fresh = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.refuse_at + (row.with_inline ? " inline" : ""));
        Script s;
        s.refuse_at = row.refuse_at;
        script = &s;
        zolt_update_config_t config;
        zolt_update_config_default_set(&config);
        config.callbacks = {update_pre,    nullptr, update_post,  nullptr,
                            row.with_inline ? update_inline : nullptr, nullptr, update_trace, nullptr};
        void *before = nullptr;
        ASSERT_EQ(ZOLT_SUCCESS, t.lookup(k101, &before));
        void *data = &fresh + (++fresh % 2);
        EXPECT_EQ(row.rc, t.update(k101, data, &config));
        EXPECT_EQ(row.calls, s.calls);
        void *after = nullptr;
        ASSERT_EQ(ZOLT_SUCCESS, t.lookup(k101, &after));
        EXPECT_EQ(row.replaced ? data : before, after);
        EXPECT_EQ(original, zt::shape(t.db()));
    }
    EXPECT_EQ(3u, t.ops().updates);
    EXPECT_EQ(6u, t.ops().failed_updates);
    // No callbacks at all without a configuration; the same pointer again is an update too.
    void *same = nullptr;
    ASSERT_EQ(ZOLT_SUCCESS, t.lookup(kB6, &same));
    EXPECT_EQ(ZOLT_SUCCESS, t.update(kB6, same));
    expect_counters(t, {3, 3, 20, 7, 2, 1, 2});
    for (const Key &k : {kB6, kB0, k101})
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
}

} // namespace
