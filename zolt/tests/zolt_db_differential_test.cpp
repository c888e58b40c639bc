// Random add/update/remove/lookup/walk sequences through the façade, checked
// against the brute-force model after every step and batch.  The seed is
// fixed, so a failure repeats from the log alone, and printed; ZOLT_TEST_SEED
// runs another one (a number, or "random" for a fresh one).
#include "zolt_trie_util.h"

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using zt::Key;
using zt::Trie;
using DbDifferentialTest = zt::Quiet;

// The strides of each layout below add up exactly to bits, for example 2 + 3 + 3 = 8.
struct Layout {
    std::vector<zolt_stride_t> strides;
    int16_t bits;
};

// From one bit per level to 14 bits in one node, with a 12-bit key that ends in the middle of a
// byte.
const Layout layouts[] = {
    {{1, 1, 1, 1, 1, 1, 1, 1}, 8}, {{2, 3, 3}, 8}, {{4, 4, 4}, 12},    {{4, 4, 4, 4}, 16},
    {{1, 7, 8}, 16},               {{14, 2}, 16},  {{8, 8, 8, 8}, 32}, {{14, 10, 8}, 32},
};

uint32_t seed_of()
{
    const char *s = std::getenv("ZOLT_TEST_SEED");
    if (!s)
        return 20261216u;
    if (std::string(s) == "random")
        return std::random_device{}();
    // Base 0 accepts decimal, 0x and octal forms. Text that is not a number gives seed 0.
    return static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
}

// A key of random length (LPM) whose bits come from few values, so that keys
// share prefixes and the same key turns up again.
Key random_key(std::mt19937 &rng, const Layout &layout, bool lpm)
{
    int bits = layout.bits;
    // Three LPM keys in four get a random length from 0 to the full width. The others, and all
    // exact-match keys, have the full width.
    if (lpm && std::uniform_int_distribution<int>(0, 3)(rng) != 0)
        bits = std::uniform_int_distribution<int>(0, layout.bits)(rng);
    Key k = zt::random_key(rng, static_cast<int16_t>(bits));
    // The possible bytes are 0x00, 0x51 and 0xa2. With evenly random bytes, two 32-bit keys would
    // seldom share more than a few leading bits.
    if (layout.bits > 16) // 32-bit keys: every byte one of three values
        for (uint8_t &b : k.bytes)
            b = static_cast<uint8_t>((b % 3) * 0x51);
    // The replaced bytes may have bits set beyond the key's length, so the key is built again from
    // its parts.
    return Key(k.bytes, k.bits);
}

// Visits beginning with 'N' are dropped and the rest kept as a set, so the comparison does not
// depend on the order of the walk.
std::set<std::string> stored_entries(const std::vector<std::string> &visits)
{
    std::set<std::string> out;
    for (const std::string &v : visits)
        if (v[0] != 'N')
            out.insert(v);
    return out;
}

// One run over one layout. Each operation is applied to the model and to the trie, and ops counts
// what the trie's own statistics should show, so a new operation has to update all three.
struct Scenario {
    const Layout &layout;
    bool lpm;
    std::mt19937 rng;
    Trie t;
    zt::Model model;
    zolt_operation_stats_t ops{};
    std::vector<Key> used;

    Scenario(const Layout &l, bool lpm_, uint32_t seed)
        : layout(l), lpm(lpm_), rng(seed), t(lpm_, l.strides, l.bits), model(lpm_)
    {
    }

    Key next_key()
    {
        // One draw in three takes a key handed out before, whether or not it is still stored. This
        // is what produces duplicate adds, successful removes and updates of present keys.
        if (!used.empty() && std::uniform_int_distribution<int>(0, 2)(rng) == 0)
            return used[std::uniform_int_distribution<size_t>(0, used.size() - 1)(rng)];
        used.push_back(random_key(rng, layout, lpm));
        return used.back();
    }

    void add(const Key &k)
    {
        // The model decides first whether the key is new; a key already stored must give
        // ZOLT_EEXISTS and count as a failed add.
        const bool added = model.add(k, t.tag(k));
        ASSERT_EQ(added ? ZOLT_SUCCESS : ZOLT_EEXISTS, t.add(k)) << k.text();
        (added ? ops.adds : ops.failed_adds) += 1;
    }

    void remove(const Key &k)
    {
        // Both pointers start null, so a remove that finds nothing must also leave the result
        // null.
        void *expected = nullptr;
        const bool present = model.remove(k, &expected);
        void *r = nullptr;
        ASSERT_EQ(present ? ZOLT_SUCCESS : ZOLT_ENOTFOUND, t.remove(k, &r)) << k.text();
        ASSERT_EQ(expected, r) << k.text();
        (present ? ops.removes : ops.failed_removes) += 1;
    }

    void update(const Key &k, void *data)
    {
        // For an absent key the model is left unchanged, since an update must not create an entry.
        const bool present = model.remove(k); // in the model an update is a replacement
        if (present)
            model.add(k, data);
        ASSERT_EQ(present ? ZOLT_SUCCESS : ZOLT_ENOTFOUND, t.update(k, data)) << k.text();
        (present ? ops.updates : ops.failed_updates) += 1;
    }

    void lookup(const Key &k)
    {
        Key probe = k;
        if (lpm) { // full-width keys: the longest stored prefix answers
            std::vector<uint8_t> bytes = k.bytes;
            // The key is padded with zero bytes up to the layout's width, rounded up: 12 bits need
            // (12 + 7) / 8 = 2 bytes.
            bytes.resize(static_cast<size_t>((layout.bits + 7) / 8));
            probe = Key(bytes, layout.bits);
        }
        void *expected = model.lookup(probe, !lpm);
        void *r = nullptr;
        const zolt_result_t rc = t.lookup(probe, &r);
        if (model.size() == 0) {
            ASSERT_EQ(ZOLT_EFAIL, rc); // no root to look in; not counted
        } else {
            ASSERT_EQ(expected ? ZOLT_SUCCESS : ZOLT_ENOTFOUND, rc) << probe.text();
            (expected ? ops.lookups : ops.failed_lookups) += 1;
        }
        ASSERT_EQ(expected, r) << probe.text();
    }

    // The walk sees exactly the stored keys, a sub-trie walk exactly the keys
    // under a stored prefix, and the counters agree.
    void check_batch()
    {
        std::set<std::string> expected;
        for (const auto &entry : model.entries())
            expected.insert(entry.first.text());
        zolt_result_t rc = 0;
        ASSERT_EQ(expected, stored_entries(zt::walk(t.db(), nullptr, &rc)));
        ASSERT_EQ(ZOLT_SUCCESS, rc);
        // An empty model is skipped because size() - 1 would wrap around and there would be no
        // entry to pick.
        if (lpm && model.size() > 0) {
            auto pick = model.entries().begin();
            std::advance(pick, std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng));
            const Key prefix = pick->first;
            std::set<std::string> under;
            for (const auto &entry : model.entries())
                if (prefix.prefix_of(entry.first))
                    under.insert(entry.first.text());
            ASSERT_EQ(under, stored_entries(zt::walk(t.db(), &prefix, &rc))) << prefix.text();
            ASSERT_EQ(ZOLT_SUCCESS, rc);
        }
        // ops is never reset, so the comparison covers everything since the start of the run.
        // Lookups in an empty trie are left out on both sides.
        const zolt_operation_stats_t &got = t.ops();
        ASSERT_EQ(ops.adds, got.adds);
        ASSERT_EQ(ops.failed_adds, got.failed_adds);
        ASSERT_EQ(ops.removes, got.removes);
        ASSERT_EQ(ops.failed_removes, got.failed_removes);
        ASSERT_EQ(ops.updates, got.updates);
        ASSERT_EQ(ops.failed_updates, got.failed_updates);
        ASSERT_EQ(ops.lookups, got.lookups);
        ASSERT_EQ(ops.failed_lookups, got.failed_lookups);
        ASSERT_EQ(static_cast<zolt_counter_t>(model.size()), t.counters().data_objects);
    }

    void go()
    {
        ASSERT_NE(nullptr, t.db());
        // A copy, because the database goes on changing its counters; the reference taken at the
        // end shows the live values.
        const zolt_memory_stats_t start = zt::mem(t.db());
        // Static, so that the addresses stay valid as stored data, and two of them, so that
        // repeated updates of a key can change its value.
        static int fresh[2];
        for (int batch = 0; batch < 12; ++batch) {
            const bool shrinking = batch >= 6; // removes outweigh adds later, so the trie also shrinks
            for (int step = 0; step < 40; ++step) {
                const Key k = next_key();
                // Of ten values, the first six batches give 4 to add, 3 to remove, 1 to update and
                // 2 to lookup; the later ones give 2 to add and 5 to remove.
                const int op = std::uniform_int_distribution<int>(0, 9)(rng);
                if (op < (shrinking ? 2 : 4))
                    add(k);
                else if (op < 7)
                    remove(k);
                else if (op < 8)
                    update(k, &fresh[step % 2]);
                else
                    lookup(k);
                // A failed ASSERT in a helper returns from that helper alone, so the loop has to
                // look for the failure and stop itself.
                if (testing::Test::HasFatalFailure())
                    return;
                ASSERT_EQ("", zt::audit(t.db())) << "after " << k.text();
            }
            check_batch();
            if (testing::Test::HasFatalFailure())
                return;
        }
        // The leftovers are removed straight from the trie, past the model and ops, so neither may
        // be compared with it after this point. The trie has to be empty before destroy, which
        // refuses a database that still holds entries.
        const std::map<Key, void *> left = model.entries();
        for (const auto &entry : left)
            ASSERT_EQ(ZOLT_SUCCESS, t.remove(entry.first)) << entry.first.text();
        EXPECT_EQ(nullptr, t.db()->root_node);
        const zolt_memory_stats_t &end = zt::mem(t.db());
        // The totals keep growing, so it is the difference, the memory still held, that must
        // return to its value right after creation.
        EXPECT_EQ(start.allocated_bytes - start.freed_bytes, end.allocated_bytes - end.freed_bytes);
        EXPECT_EQ(start.alloc_calls - start.free_calls, end.alloc_calls - end.free_calls);
        EXPECT_EQ(ZOLT_SUCCESS, t.destroy());
    }
};

TEST_F(DbDifferentialTest, FacadeAgreesWithTheModel)
{
    const uint32_t seed = seed_of();
    std::cout << "seed " << seed << " (ZOLT_TEST_SEED replays it)\n";
    for (const Layout &layout : layouts)
        for (bool lpm : {true, false}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << (lpm ? "lpm" : "exact") << ", strides "
                                            << testing::PrintToString(layout.strides));
            // Each scenario starts a new generator from the same seed, so a failing layout does
            // not depend on those run before it.
            Scenario(layout, lpm, seed).go();
            if (testing::Test::HasFatalFailure())
                return;
        }
}

} // namespace
