/*
 * Tests the plain chained hash table, first in fixed scenarios for keys, walk results and life
 * cycle, then in random runs against a model. The model keeps the keys of each bucket in chain
 * order, so it predicts the exact visiting order of a walk and not just the set of entries. Walk
 * callbacks log each key with the result they returned, and deletions reach the model only after
 * the walk, since the value callback still needs the model's keys.
 */
#include "hash_table.h"
#include "kelda_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

namespace {

using namespace kelda_test;

// Values are integers carried in pointers, so the table is freed without a release callback.
struct FreeTable {
    void operator()(hash_table *t) const { hash_table_free(t, nullptr); }
};
using Table = std::unique_ptr<hash_table, FreeTable>;

int add(hash_table *t, const std::string &k, uintptr_t v)
{
    return hash_table_add(t, k.data(), static_cast<uint32_t>(k.size()), as_value(v));
}

int find(hash_table *t, const std::string &k, void **v)
{
    return hash_table_find(t, k.data(), static_cast<uint32_t>(k.size()), v);
}

int del(hash_table *t, const std::string &k, void **v)
{
    return hash_table_delete(t, k.data(), static_cast<uint32_t>(k.size()), v);
}

// A walk callback that answers from a fixed list of results and records
// every call.
struct Script {
    std::vector<int> results;
    std::vector<uintptr_t> seen;
    // Must run after the current value has been pushed: call n reads results[n - 1], and calls
    // beyond the list get 0. With results {2} the first call returns 2 and a second would return
    // 0. On an empty seen the index would wrap around.
    int next() { return seen.size() <= results.size() ? results[seen.size() - 1] : 0; }
};

int script_cb(void *value, void *user)
{
    auto *s = static_cast<Script *>(user);
    s->seen.push_back(from_value(value));
    return s->next();
}

TEST(HashTable, KeysAreLengthAndBytes)
{
    Table t(hash_table_alloc(4));
    // The explicit lengths keep the zero bytes, which a plain C string constructor would cut off.
    // The two keys then differ only in their number of trailing zeros.
    const std::string two("a\0", 2), three("a\0\0", 3);
    EXPECT_EQ(1, add(t.get(), two, 2));
    EXPECT_EQ(1, add(t.get(), three, 3));
    EXPECT_EQ(0, add(t.get(), two, 99)); // present: the stored value stays
    void *v = nullptr;
    EXPECT_EQ(1, find(t.get(), two, &v));
    EXPECT_EQ(2u, from_value(v));
    EXPECT_EQ(1, find(t.get(), three, &v));
    EXPECT_EQ(3u, from_value(v));
    EXPECT_EQ(2u, hash_table_count(t.get()));

    v = as_value(7);
    // "a" is a prefix of both stored keys, so a comparison that ignored the length could wrongly
    // find one of them.
    EXPECT_EQ(0, hash_table_find(t.get(), "a", 1, &v)); // missing: the place is cleared
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ(0, hash_table_find(t.get(), "a", 1, nullptr));

    EXPECT_EQ(1, del(t.get(), three, &v));
    EXPECT_EQ(3u, from_value(v));
    v = as_value(7);
    EXPECT_EQ(0, del(t.get(), three, &v));
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ(1, del(t.get(), two, nullptr));
    EXPECT_EQ(0u, hash_table_count(t.get()));

    // The table keeps its own copy of the key.
    std::string buffer = "ephemeral key";
    EXPECT_EQ(1, add(t.get(), buffer, 5));
    // Overwrites the caller's bytes at the same length, so a table that merely kept the pointer
    // would now see a different key.
    buffer.assign(buffer.size(), '#');
    EXPECT_EQ(1, find(t.get(), "ephemeral key", &v));
    EXPECT_EQ(5u, from_value(v));
    EXPECT_EQ(0, find(t.get(), buffer, nullptr));
}

TEST(HashTableDeathTest, KeyMustBeGiven)
{
    // Each call breaks one rule at a time, and the expected text names the check that must fire.
    Table t(hash_table_alloc(4));
    EXPECT_DEATH(hash_table_add(t.get(), "k", 0, nullptr), "key_size > 0");
    EXPECT_DEATH(hash_table_find(t.get(), nullptr, 1, nullptr), "key != NULL");
    EXPECT_DEATH(hash_table_delete(t.get(), "k", 0, nullptr), "key_size > 0");
}

TEST(HashTable, WalkResults)
{
    struct {
        const char *name;
        std::vector<int> results;
        size_t calls, left;
    } cases[] = {
        {"continue", {0, 0, 0, 0, 0}, 5, 5},
        {"delete all", {1, 1, 1, 1, 1}, 5, 0},
        {"stop first", {2}, 1, 5},
        {"delete then stop", {1, 2}, 2, 4},
        {"other values continue", {3, 4, -1, 1000, 1}, 5, 4},
    };
    for (const auto &c : cases) {
        Table t(hash_table_alloc(3));
        for (uintptr_t i = 1; i <= 5; ++i)
            add(t.get(), std::to_string(i), i);
        Script s{c.results, {}};
        hash_table_foreach(t.get(), script_cb, &s);
        EXPECT_EQ(c.calls, s.seen.size()) << c.name;
        EXPECT_EQ(c.left, hash_table_count(t.get())) << c.name;
        // Deleted entries are gone, the others are still there.
        for (size_t i = 0; i < s.seen.size(); ++i) {
            EXPECT_EQ(s.results[i] != 1, find(t.get(), std::to_string(s.seen[i]), nullptr) == 1)
                << c.name;
        }
    }

    Table empty(hash_table_alloc(3));
    Script s{{}, {}};
    hash_table_foreach(empty.get(), script_cb, &s);
    EXPECT_TRUE(s.seen.empty());
}

struct LifeCycle {
    int inits = 0, finis = 0;
    bool accept = true;
    std::map<uintptr_t, int> released;
    static LifeCycle *current;
};
LifeCycle *LifeCycle::current = nullptr;

bool init_cb(hash_table *t, void *user)
{
    auto *lc = static_cast<LifeCycle *>(user);
    lc->inits++;
    EXPECT_EQ(0u, hash_table_count(t));
    return lc->accept;
}

void fini_cb(hash_table *t)
{
    LifeCycle::current->finis++;
    EXPECT_EQ(2u, hash_table_count(t)); // still full when the finaliser runs
}

void release_cb(void *value) { LifeCycle::current->released[from_value(value)]++; }

TEST(HashTable, AllocAndFreeVariants)
{
    LifeCycle lc;
    LifeCycle::current = &lc;
    lc.accept = false;
    EXPECT_EQ(nullptr, hash_table_alloc_v2(8, init_cb, &lc)); // LeakSanitizer checks the rest
    EXPECT_EQ(1, lc.inits);

    lc.accept = true;
    hash_table *t = hash_table_alloc_v2(8, init_cb, &lc);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(8u, t->size);
    add(t, "x", 10);
    add(t, "y", 20);
    hash_table_free_v2(t, fini_cb, release_cb);
    EXPECT_EQ(1, lc.finis);
    EXPECT_EQ((std::map<uintptr_t, int>{{10, 1}, {20, 1}}), lc.released);

    hash_table *plain = hash_table_alloc_v2(8, nullptr, nullptr);
    for (uintptr_t i = 1; i <= 100; ++i)
        add(plain, std::to_string(i), i);
    lc.released.clear();
    hash_table_free(plain, release_cb);
    EXPECT_EQ(100u, lc.released.size());
    EXPECT_TRUE(std::all_of(lc.released.begin(), lc.released.end(),
                            [](const auto &e) { return e.second == 1; }));
    hash_table_free_v2(hash_table_alloc(1), nullptr, nullptr);
}

// The model: values by key, and per bucket the keys in the order the chain
// must hold them (newest first).
struct Model {
    uint32_t size;
    std::unordered_map<std::string, uintptr_t> values;
    std::unordered_map<uintptr_t, std::string> keys; // values are unique
    std::vector<std::deque<std::string>> chains;

    explicit Model(uint32_t n) : size(n), chains(n) {}
    void add(const std::string &k, uintptr_t v)
    {
        values[k] = v;
        keys[v] = k;
        chains[bucket_of(k, size)].push_front(k);
    }
    void erase(const std::string &k)
    {
        auto &chain = chains[bucket_of(k, size)];
        chain.erase(std::find(chain.begin(), chain.end(), k));
        keys.erase(values.at(k));
        values.erase(k);
    }
    std::vector<std::string> walk_order() const
    {
        std::vector<std::string> out;
        for (const auto &chain : chains)
            out.insert(out.end(), chain.begin(), chain.end());
        return out;
    }
};

struct WalkLog {
    std::mt19937 *rng;
    std::vector<std::pair<std::string, int>> calls;
    const Model *model;
    int pick()
    {
        static const int results[] = {HASH_TABLE_CB_CONTINUE, HASH_TABLE_CB_CONTINUE,
                                      HASH_TABLE_CB_DELETE, HASH_TABLE_CB_DELETE, 3, -5};
        return (*rng)() % 40 == 0 ? HASH_TABLE_CB_STOP : results[(*rng)() % std::size(results)];
    }
};

int log_kv_cb(const void *key, uint32_t key_size, void *, void *user)
{
    auto *log = static_cast<WalkLog *>(user);
    log->calls.emplace_back(std::string(static_cast<const char *>(key), key_size), log->pick());
    return log->calls.back().second;
}

int log_value_cb(void *value, void *user)
{
    auto *log = static_cast<WalkLog *>(user);
    log->calls.emplace_back(log->model->keys.at(from_value(value)), log->pick());
    return log->calls.back().second;
}

// Random adds, finds, deletes and walks against the model, with bucket
// counts small enough for long chains; every walk must visit exactly the
// order the hash predicts, and act on each callback result.
TEST(HashTable, DifferentialAgainstUnorderedMap)
{
    for (uint32_t size : {1u, 2u, 7u, 64u, 16384u}) {
        const unsigned seed = 4242 + size;
        SCOPED_TRACE(testing::Message() << size << " buckets, seed " << seed);
        std::mt19937 rng(seed);
        const std::vector<std::string> pool = make_keys(rng, 150);
        Table t(hash_table_alloc(size));
        Model m(size);
        uintptr_t next_value = 1;
        for (int step = 0; step < 2500; ++step) {
            const std::string &k = pool[rng() % pool.size()];
            const bool present = m.values.count(k) != 0;
            const uintptr_t stored = present ? m.values.at(k) : 0;
            void *v = as_value(0xDEAD);
            switch (rng() % 10) {
            case 0: case 1: case 2: {
                const uintptr_t value = next_value++;
                ASSERT_EQ(present ? 0 : 1, add(t.get(), k, value)) << "add at step " << step;
                if (!present)
                    m.add(k, value);
                break;
            }
            case 3: case 4: case 5:
                ASSERT_EQ(present ? 1 : 0, find(t.get(), k, rng() % 4 ? &v : nullptr)) << step;
                break;
            case 6: case 7: case 8:
                ASSERT_EQ(present ? 1 : 0, del(t.get(), k, rng() % 4 ? &v : nullptr)) << step;
                if (present)
                    m.erase(k);
                break;
            default: {
                WalkLog log{&rng, {}, &m};
                const std::vector<std::string> order = m.walk_order();
                if (rng() % 2)
                    hash_table_foreach_keyval(t.get(), log_kv_cb, &log);
                else
                    hash_table_foreach(t.get(), log_value_cb, &log);
                const bool stopped = !log.calls.empty() && log.calls.back().second == HASH_TABLE_CB_STOP;
                ASSERT_LE(log.calls.size(), order.size()) << step;
                if (!stopped) {
                    ASSERT_EQ(order.size(), log.calls.size()) << step;
                }
                for (size_t i = 0; i < log.calls.size(); ++i) {
                    ASSERT_EQ(order[i], log.calls[i].first) << "visit " << i << " at step " << step;
                    if (log.calls[i].second == HASH_TABLE_CB_DELETE)
                        m.erase(log.calls[i].first);
                }
                break;
            }
            }
            if (v != as_value(0xDEAD)) {
                ASSERT_EQ(stored, from_value(v)) << "value place at step " << step;
            }
            ASSERT_EQ(m.values.size(), hash_table_count(t.get())) << step;
        }
        for (const auto &[k, value] : m.values) {
            void *v = nullptr;
            ASSERT_EQ(1, find(t.get(), k, &v));
            ASSERT_EQ(value, from_value(v));
        }
    }
}

} // namespace
