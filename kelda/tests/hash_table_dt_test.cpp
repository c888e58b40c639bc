/*
 * Tests a chained hash table whose entries can be tagged, first in fixed scenarios and then in
 * long random runs against a std::map model. In the random runs each step calls the table, checks
 * the return value against the model and updates the model to match. Counts are compared after
 * every step, and the chains, boundaries, bitsets and arrays at least every 25 steps. Walk
 * callbacks choose random results and log them, and the log is replayed on the model once the walk
 * has returned. The model must stay unchanged during a walk, because the value callback looks up
 * keys in it.
 */
#include "hash_table_dt.h"
#include "bitset64.h"
#include "bitset64_check.h"
#include "kelda_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

namespace {

using namespace kelda_test;

// Lets a unique_ptr own a table whose release takes two steps: the contents go first, while the
// record that points to them is still readable, then the record itself. Swapping the two would
// make the table call read freed memory.
struct FreeDt {
    void operator()(hash_table_dt *t) const
    {
        // The values are integers carried in pointers, so there is nothing to release and no
        // callback is passed.
        hash_table_dt_free(t, nullptr);
        std::free(t); // the record is the caller's to release
    }
};
using DtTable = std::unique_ptr<hash_table_dt, FreeDt>;

// The configuration is filled by position, so the order of the three flags here has to follow the
// order of the fields in hash_table_dt_config.
DtTable make(uint32_t size, bool bitsets, bool tagging, bool lazy)
{
    const hash_table_dt_config cfg = {bitsets, tagging, lazy};
    return DtTable(hash_table_dt_alloc(size, &cfg));
}

// Counts the bytes of the key without a terminator, so keys may contain zero bytes.
uint32_t len(const std::string &k) { return static_cast<uint32_t>(k.size()); }
int add(hash_table_dt *t, const std::string &k, uintptr_t v, bool tagged)
{
    return hash_table_dt_add(t, k.data(), len(k), as_value(v), tagged);
}
// Leaving out v passes a null place, for callers that only ask whether the key is present.
int find(hash_table_dt *t, const std::string &k, void **v = nullptr)
{
    return hash_table_dt_find(t, k.data(), len(k), v);
}
int tag(hash_table_dt *t, const std::string &k) { return hash_table_dt_tag(t, k.data(), len(k)); }
int untag(hash_table_dt *t, const std::string &k) { return hash_table_dt_untag(t, k.data(), len(k)); }

// Walk callback that answers every call with one fixed result and records
// the values it saw.
struct Answer {
    int result;
    std::vector<uintptr_t> seen;
};
int answer_cb(void *value, void *user)
{
    auto *a = static_cast<Answer *>(user);
    a->seen.push_back(from_value(value));
    return a->result;
}

// Runs any of the value walks with one fixed callback result and returns the values in sorted
// order, so expectations do not depend on how keys hash. Duplicates are kept: an entry visited
// twice shows up as a repeated value and fails the comparison.
std::vector<uintptr_t> walk_values(hash_table_dt *t,
                                   void (*walk)(hash_table_dt *, hash_table_foreach_fn, void *),
                                   int result = HASH_TABLE_CB_CONTINUE)
{
    Answer a{result, {}};
    walk(t, answer_cb, &a);
    std::sort(a.seen.begin(), a.seen.end());
    return a.seen;
}

using Values = std::vector<uintptr_t>;

TEST(TaggedTable, DefaultsAndCounts)
{
    // A null configuration selects the defaults that the next lines pin down: bitsets on, tagging
    // off, arrays allocated at once.
    DtTable t(hash_table_dt_alloc(16, nullptr));
    EXPECT_EQ(1, t->hash_table_dt_config.use_bitsets);
    EXPECT_EQ(0, t->hash_table_dt_config.tagging);
    EXPECT_EQ(0, t->hash_table_dt_config.lazy_alloc);
    EXPECT_NE(nullptr, t->untagged_buckets);
    EXPECT_EQ(nullptr, t->tagged_nodes);
    EXPECT_EQ(nullptr, t->tagged_buckets);

    // Without tagging, a tagged add adds untagged and nothing can be tagged.
    EXPECT_EQ(1, add(t.get(), "a", 1, true));
    EXPECT_EQ(1, add(t.get(), "b", 2, false));
    EXPECT_EQ(0, tag(t.get(), "a"));
    EXPECT_EQ(0, hash_table_dt_tag_all(t.get()));
    EXPECT_EQ(0, hash_table_dt_untag_all(t.get()));
    // The callback asks for a tag on both entries. With tagging off that must change nothing,
    // which the second untagged walk confirms by finding the same two values.
    EXPECT_EQ((Values{1, 2}), walk_values(t.get(), hash_table_dt_foreach_untagged, HASH_TABLE_CB_TAG));
    EXPECT_EQ((Values{1, 2}), walk_values(t.get(), hash_table_dt_foreach_untagged));
    EXPECT_EQ(Values{}, walk_values(t.get(), hash_table_dt_foreach_tagged));
    EXPECT_EQ(2u, hash_table_dt_count(t.get()));
    EXPECT_EQ(0u, hash_table_dt_tagged_count(t.get()));
    EXPECT_EQ(2u, hash_table_dt_untagged_count(t.get()));
}

TEST(TaggedTable, TagStateChanges)
{
    // Four buckets for what becomes ten entries, so at least one chain holds three or more and tag
    // changes have to work inside a shared chain.
    DtTable t = make(4, true, true, false);
    EXPECT_EQ(1, add(t.get(), "t", 1, true));
    EXPECT_EQ(1, add(t.get(), "u", 2, false));
    EXPECT_EQ(0, add(t.get(), "t", 9, false)); // present: value and tag stay
    // Adding a present key as tagged does not promote it either; the tagged count stays at 1.
    EXPECT_EQ(0, add(t.get(), "u", 9, true));
    EXPECT_EQ(1u, hash_table_dt_tagged_count(t.get()));
    EXPECT_EQ(Values{1}, walk_values(t.get(), hash_table_dt_foreach_tagged));

    // tag and untag return 1 only when the state really changes, so repeating the current state
    // and naming a missing key both give 0.
    EXPECT_EQ(0, tag(t.get(), "t"));
    EXPECT_EQ(0, untag(t.get(), "u"));
    EXPECT_EQ(0, tag(t.get(), "missing"));
    EXPECT_EQ(1, tag(t.get(), "u"));
    EXPECT_EQ(0, tag(t.get(), "u"));
    EXPECT_EQ(1, untag(t.get(), "t"));
    EXPECT_EQ(Values{2}, walk_values(t.get(), hash_table_dt_foreach_tagged));
    EXPECT_EQ(Values{1}, walk_values(t.get(), hash_table_dt_foreach_untagged));

    for (uintptr_t i = 3; i <= 10; ++i)
        add(t.get(), std::to_string(i), i, false);
    EXPECT_EQ(1, hash_table_dt_tag_all(t.get()));
    EXPECT_EQ(10u, hash_table_dt_tagged_count(t.get()));
    EXPECT_EQ(Values{}, walk_values(t.get(), hash_table_dt_foreach_untagged));

    // Untag everything from inside a tagged walk: entries keep their values.
    EXPECT_EQ(10u, walk_values(t.get(), hash_table_dt_foreach_tagged, HASH_TABLE_CB_UNTAG).size());
    EXPECT_EQ(0u, hash_table_dt_tagged_count(t.get()));
    for (uintptr_t i = 3; i <= 10; ++i) {
        void *v = nullptr;
        EXPECT_EQ(1, find(t.get(), std::to_string(i), &v));
        EXPECT_EQ(i, from_value(v));
    }

    // Tag the even values from an untagged walk: they move to the tagged side.
    struct Even {
        // Odd values answer 0, which leaves the entry where it is. A local struct is used because
        // the walk takes a plain function pointer.
        static int cb(void *value, void *) { return from_value(value) % 2 ? 0 : HASH_TABLE_CB_TAG; }
    };
    hash_table_dt_foreach_untagged(t.get(), Even::cb, nullptr);
    EXPECT_EQ((Values{2, 4, 6, 8, 10}), walk_values(t.get(), hash_table_dt_foreach_tagged));
    EXPECT_EQ((Values{1, 3, 5, 7, 9}), walk_values(t.get(), hash_table_dt_foreach_untagged));
    EXPECT_EQ(1, hash_table_dt_untag_all(t.get()));
    // Nothing is tagged any more after the first call, so the second reports no change.
    EXPECT_EQ(0, hash_table_dt_untag_all(t.get()));
    EXPECT_EQ(10u, hash_table_dt_untagged_count(t.get()));
}

// One bucket, untagged entries in front: deleting the tagged entries from a
// tagged walk must keep the untagged ones, whichever node they end up in.
TEST(TaggedTable, TaggedWalkDeletesBehindUntaggedEntries)
{
    // Run without and with bitsets, since the result must not depend on how the walk locates
    // buckets that hold tagged nodes.
    for (bool bitsets : {false, true}) {
        DtTable t = make(1, bitsets, true, false);
        // Values 1 to 3 go in untagged and 4 to 6 tagged, all into the single bucket.
        for (uintptr_t i = 1; i <= 6; ++i)
            add(t.get(), std::to_string(i), i, i > 3);
        EXPECT_EQ((Values{4, 5, 6}),
                  walk_values(t.get(), hash_table_dt_foreach_tagged, HASH_TABLE_CB_DELETE));
        EXPECT_EQ(3u, hash_table_dt_count(t.get()));
        EXPECT_EQ(0u, hash_table_dt_tagged_count(t.get()));
        // Looking up each survivor by key and comparing its value catches a node whose key and
        // value no longer belong together after the deletions.
        for (uintptr_t i = 1; i <= 3; ++i) {
            void *v = nullptr;
            EXPECT_EQ(1, find(t.get(), std::to_string(i), &v)) << i;
            EXPECT_EQ(i, from_value(v));
        }
        EXPECT_EQ(0, find(t.get(), "4"));
        EXPECT_EQ((Values{1, 2, 3}), walk_values(t.get(), hash_table_dt_foreach_untagged));
    }
}

TEST(TaggedTable, LazyArraysComeAndGo)
{
    DtTable t = make(8, true, true, true);
    EXPECT_NE(nullptr, t->ht_super.buckets); // the bucket array exists from the start
    EXPECT_EQ(nullptr, t->untagged_buckets);
    // The first add creates the untagged bitset; tagging is what brings in the tagged arrays
    // further down.
    EXPECT_EQ(1, add(t.get(), "k", 1, false));
    EXPECT_NE(nullptr, t->untagged_buckets);
    EXPECT_EQ(1, tag(t.get(), "k"));
    EXPECT_NE(nullptr, t->tagged_nodes);
    EXPECT_EQ(1, untag(t.get(), "k"));
    EXPECT_EQ(nullptr, t->tagged_nodes); // tagged part empty
    EXPECT_EQ(nullptr, t->tagged_buckets);
    EXPECT_EQ(1, hash_table_dt_delete(t.get(), "k", 1, nullptr));
    EXPECT_EQ(nullptr, t->ht_super.buckets); // table empty
    EXPECT_EQ(nullptr, t->untagged_buckets);
    // With the bucket array gone, find and delete must still answer "missing" instead of reading
    // through a null array.
    EXPECT_EQ(0, find(t.get(), "k"));
    EXPECT_EQ(0, hash_table_dt_delete(t.get(), "k", 1, nullptr));
    // Adding to the emptied table must rebuild the arrays, and because this add is tagged, it
    // needs the tagged ones in the same call.
    EXPECT_EQ(1, add(t.get(), "k", 2, true));
    void *v = nullptr;
    EXPECT_EQ(1, find(t.get(), "k", &v));
    EXPECT_EQ(2u, from_value(v));
}

// Counts releases by value. It lives at namespace scope because the release callback receives only
// the value and has no user pointer.
std::map<uintptr_t, int> released;
void release_cb(void *value) { released[from_value(value)]++; }

TEST(TaggedTable, FreeReleasesEveryValueOnceAndLeavesTheRecord)
{
    for (bool lazy : {false, true}) {
        // Ownership leaves the unique_ptr here so that the record's fields can still be read after
        // hash_table_dt_free. From this point the test must free the record itself.
        hash_table_dt *t = make(3, true, true, lazy).release();
        // Twenty entries in three buckets, with 3, 6, 9, 12, 15 and 18 tagged, so values of both
        // kinds have to be released.
        for (uintptr_t i = 1; i <= 20; ++i)
            add(t, std::to_string(i), i, i % 3 == 0);
        // Both rounds use the same values, so counts left from the first would make the second see
        // two calls for each.
        released.clear();
        hash_table_dt_free(t, release_cb);
        // The size shows that no value was missed, and the loop below that none was released
        // twice.
        EXPECT_EQ(20u, released.size());
        for (const auto &[value, calls] : released) {
            EXPECT_EQ(1, calls) << value;
        }
        EXPECT_EQ(0u, t->ht_super.count);
        EXPECT_EQ(nullptr, t->ht_super.buckets);
        EXPECT_EQ(nullptr, t->tagged_nodes);
        EXPECT_EQ(nullptr, t->tagged_buckets);
        EXPECT_EQ(nullptr, t->untagged_buckets);
        std::free(t);
    }
}

// Each case makes one counter non-zero on an otherwise empty table, so the expected text shows
// which check ended the process. EXPECT_DEATH runs the block in a child process, which keeps the
// broken table out of the test process.
TEST(TaggedTableDeathTest, FreeChecksTheCounts)
{
    struct {
        uint32_t count, tagged_count;
        const char *text;
    } cases[] = {
        {1, 0, "ht_dt->ht_super.count == 0"},
        {0, 1, "ht_dt->tagged_count == 0"},
    };
    for (const auto &c : cases) {
        EXPECT_DEATH(
            {
                hash_table_dt *t = hash_table_dt_alloc(4, nullptr);
                t->ht_super.count = c.count; // counts that no entry backs
                t->tagged_count = c.tagged_count;
                hash_table_dt_free(t, nullptr);
            },
            c.text);
    }
}

// ---- differential test ------------------------------------------------------

struct Entry {
    uintptr_t value;
    bool tagged;
};

struct DtModel {
    // What the table should hold: the value and tag state for each key.
    std::map<std::string, Entry> entries;
    // Leads back from a value to its key, for callbacks that receive only the value. This works
    // because the random test never uses a value twice.
    std::unordered_map<uintptr_t, std::string> keys;
    // Recounted on every call instead of being stored, so the model has no counter of its own that
    // could drift.
    size_t tagged() const
    {
        size_t n = 0;
        for (const auto &e : entries)
            n += e.second.tagged;
        return n;
    }
    // The key must be present, as at() throws otherwise. The reverse entry goes first, because its
    // value is read from the entry erased next.
    void erase(const std::string &k)
    {
        keys.erase(entries.at(k).value);
        entries.erase(k);
    }
};

struct Options {
    bool bitsets, tagging, lazy;
    uint32_t size;
};

// The whole structure against the model: every chain holds its keys,
// untagged before tagged, the boundary inside the chain; counts; the
// bitsets mark every bucket holding nodes of their kind; which arrays exist.
void check_structure(const hash_table_dt &t, const DtModel &m, const Options &o)
{
    // A failing ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(m.entries.size(), t.ht_super.count);
    ASSERT_EQ(m.tagged(), t.tagged_count);
    if (!o.lazy) {
        ASSERT_NE(nullptr, t.ht_super.buckets);
        ASSERT_EQ(o.tagging, t.tagged_nodes != nullptr);
    } else {
        // For a lazy table the rules run one way: missing arrays require zero counts, but zero
        // counts do not require missing arrays. Whether the arrays were dropped in time is left to
        // check_released.
        ASSERT_TRUE(t.tagged_nodes == nullptr || (o.tagging && t.ht_super.buckets != nullptr));
        ASSERT_TRUE(t.tagged_nodes != nullptr || t.tagged_count == 0);
        ASSERT_TRUE(t.ht_super.buckets != nullptr || t.ht_super.count == 0);
    }
    // The tagged bitset exists exactly when bitsets are enabled and the tagged node array is
    // there.
    ASSERT_EQ(o.bitsets && t.tagged_nodes != nullptr, t.tagged_buckets != nullptr);
    // A lazy table starts with a bucket array but no bitset until its first entry.
    if (!o.lazy || t.ht_super.count != 0) {
        ASSERT_EQ(o.bitsets, t.untagged_buckets != nullptr);
    }
    ASSERT_TRUE(t.untagged_buckets == nullptr || t.ht_super.buckets != nullptr);
    // Nothing is left to walk. The checks above have already required a zero count in this case.
    if (t.ht_super.buckets == nullptr)
        return;

    size_t nodes = 0;
    for (uint32_t b = 0; b < o.size; ++b) {
        // The first tagged node of the chain, or null when the bucket has no tagged entries.
        const hash_node *boundary = t.tagged_nodes != nullptr ? t.tagged_nodes[b] : nullptr;
        bool in_tagged = false, has_untagged = false, has_tagged = false;
        for (const hash_node *n = t.ht_super.buckets[b]; n != nullptr; n = n->next) {
            // Also limits the walk: a chain that loops back on itself fails once more nodes have
            // been seen than the model has entries.
            ASSERT_LE(++nodes, m.entries.size()) << "bucket " << b;
            // Once the boundary node is reached the flag stays set for the rest of the chain, so
            // an untagged entry behind the boundary fails the tag comparison below.
            in_tagged = in_tagged || n == boundary;
            const std::string k(static_cast<const char *>(n->key), n->key_size);
            ASSERT_EQ(b, bucket_of(k, o.size));
            auto it = m.entries.find(k);
            ASSERT_NE(m.entries.end(), it) << "stray key in bucket " << b;
            ASSERT_EQ(it->second.value, from_value(n->data));
            ASSERT_EQ(it->second.tagged, in_tagged) << "tag of value " << it->second.value;
            (in_tagged ? has_tagged : has_untagged) = true;
        }
        // A non-null boundary that never matched a node points outside its own chain.
        ASSERT_TRUE(boundary == nullptr || in_tagged) << "boundary outside bucket " << b;
        // Checked in one direction only: a bucket with nodes must be reported, while a mark on an
        // empty bucket is accepted here.
        if (has_tagged && t.tagged_buckets != nullptr) {
            ASSERT_TRUE(bitset_reports(*t.tagged_buckets, b)) << "bucket " << b;
        }
        if (has_untagged && t.untagged_buckets != nullptr) {
            ASSERT_TRUE(bitset_reports(*t.untagged_buckets, b)) << "bucket " << b;
        }
    }
    // A lower total means that an entry has dropped out of the chains although the counter still
    // includes it.
    ASSERT_EQ(m.entries.size(), nodes);
    for (const bitset64 *bs : {t.tagged_buckets, t.untagged_buckets})
        if (bs != nullptr) {
            ASSERT_NO_FATAL_FAILURE(expect_bitset_consistent(*bs));
        }
}

// In lazy mode the arrays go as soon as what they serve is empty.
void check_released(const hash_table_dt &t, const Options &o)
{
    if (!o.lazy)
        return;
    // Stricter than check_structure, so it runs only after steps that changed or finished
    // something. A new lazy table already has a bucket array with no entries and would fail here.
    if (t.tagged_count == 0) {
        ASSERT_TRUE(t.tagged_nodes == nullptr && t.tagged_buckets == nullptr);
    }
    if (t.ht_super.count == 0) {
        ASSERT_TRUE(t.ht_super.buckets == nullptr && t.untagged_buckets == nullptr);
    }
}

// The order matters: the random test casts 0 to 2 to this type, and WalkLog::pick uses it as an
// index into favourite.
enum class Kind { all, tagged, untagged };

struct WalkLog {
    Kind kind;
    std::mt19937 *rng;
    const DtModel *model;
    // The key and the result given for it, in visiting order.
    std::vector<std::pair<std::string, int>> calls;
    int pick()
    {
        // Each walk also gets the results meant for the other walks: they
        // must act like "continue".
        static const int results[] = {HASH_TABLE_CB_CONTINUE, HASH_TABLE_CB_DELETE, HASH_TABLE_CB_TAG,
                                      HASH_TABLE_CB_UNTAG, 9};
        // Indexed by Kind: full walks favour delete, tagged walks untag and untagged walks tag, so
        // each kind often gets the result that changes its entries.
        static const int favourite[] = {HASH_TABLE_CB_DELETE, HASH_TABLE_CB_UNTAG, HASH_TABLE_CB_TAG};
        // A stop comes about once in 40 calls, so a walk over 40 entries reaches its end roughly a
        // third of the time.
        if ((*rng)() % 40 == 0)
            return HASH_TABLE_CB_STOP;
        if ((*rng)() % 3 == 0)
            return favourite[static_cast<int>(kind)];
        return results[(*rng)() % std::size(results)];
    }
};

int log_kv(const void *key, uint32_t key_size, void *, void *user)
{
    auto *log = static_cast<WalkLog *>(user);
    // The result is stored before it is returned, so the log holds exactly what the table was
    // told.
    log->calls.emplace_back(std::string(static_cast<const char *>(key), key_size), log->pick());
    return log->calls.back().second;
}

int log_value(void *value, void *user)
{
    auto *log = static_cast<WalkLog *>(user);
    // Translates the value into its key so that both callbacks leave the same kind of log.
    log->calls.emplace_back(log->model->keys.at(from_value(value)), log->pick());
    return log->calls.back().second;
}

class TaggedTableDiff : public testing::TestWithParam<std::tuple<bool, bool, bool, uint32_t>> {};

// Runs one walk of the given kind and checks it against the model: each
// wanted entry visited once (all of them unless stopped), buckets in
// ascending order, in a full walk untagged before tagged within a bucket;
// then applies each result to the model.  Returns whether the walk ran to
// its end.
bool walk_and_check(hash_table_dt *t, DtModel &m, const Options &o, Kind kind, std::mt19937 &rng,
                    int step)
{
    // Collected before the walk, because the callbacks change which entries belong to which kind.
    std::set<std::string> wanted;
    for (const auto &[k, e] : m.entries)
        if (kind == Kind::all || e.tagged == (kind == Kind::tagged))
            wanted.insert(k);
    // False when there is nothing of this kind to visit. The caller then skips the release check,
    // as an empty walk need not drop the arrays of a new lazy table.
    const bool runs = kind == Kind::all ? !m.entries.empty()
                      : kind == Kind::tagged ? m.tagged() != 0
                                             : m.tagged() != m.entries.size();

    WalkLog log{kind, &rng, &m, {}};
    const bool kv = rng() % 2;
    switch (kind) {
    case Kind::all:
        kv ? hash_table_dt_foreach_kv(t, log_kv, &log) : hash_table_dt_foreach(t, log_value, &log);
        break;
    case Kind::tagged:
        kv ? hash_table_dt_foreach_kv_tagged(t, log_kv, &log)
           : hash_table_dt_foreach_tagged(t, log_value, &log);
        break;
    case Kind::untagged:
        kv ? hash_table_dt_foreach_kv_untagged(t, log_kv, &log)
           : hash_table_dt_foreach_untagged(t, log_value, &log);
        break;
    }

    std::set<std::string> visited;
    uint32_t last_bucket = 0;
    bool tagged_seen_in_bucket = false;
    bool stopped = false;
    for (const auto &[k, result] : log.calls) {
        // EXPECT is used throughout because ASSERT cannot return from a function with a result;
        // the caller tests HasFailure afterwards.
        EXPECT_FALSE(stopped) << "call after stop, step " << step;
        EXPECT_TRUE(wanted.count(k)) << "unwanted entry visited, step " << step;
        EXPECT_TRUE(visited.insert(k).second) << "entry visited twice, step " << step;
        const uint32_t b = bucket_of(k, o.size);
        EXPECT_LE(last_bucket, b) << "bucket order, step " << step;
        // Untagged entries may follow tagged ones when a new bucket begins, so the flag covers one
        // bucket at a time.
        if (b != last_bucket)
            tagged_seen_in_bucket = false;
        last_bucket = b;
        // This reference dies when m.erase removes the entry, so the order check comes first and
        // each branch below either erases or edits.
        Entry &e = m.entries.at(k);
        if (kind == Kind::all) {
            EXPECT_FALSE(tagged_seen_in_bucket && !e.tagged) << "untagged after tagged, step " << step;
            tagged_seen_in_bucket = tagged_seen_in_bucket || e.tagged;
        }
        // Only results that apply to this kind of walk reach the model. An untag result in a full
        // walk, or 9 in any walk, matches no branch and leaves the entry alone.
        if (result == HASH_TABLE_CB_STOP)
            stopped = true;
        else if (result == HASH_TABLE_CB_DELETE)
            m.erase(k);
        else if (result == HASH_TABLE_CB_UNTAG && kind == Kind::tagged)
            e.tagged = false;
        else if (result == HASH_TABLE_CB_TAG && kind == Kind::untagged && o.tagging)
            e.tagged = true;
    }
    if (!stopped) {
        EXPECT_EQ(wanted, visited) << "step " << step;
    }
    return runs && !stopped;
}

TEST_P(TaggedTableDiff, AgainstModel)
{
    const auto [bitsets, tagging, lazy, size] = GetParam();
    const Options o{bitsets, tagging, lazy, size};
    // Gives every parameter set its own repeatable seed, as the three flags fill the range below
    // size * 8. For size 5 with bitsets and lazy on and tagging off it is 9100 + 40 + 4 + 1 =
    // 9145.
    const unsigned seed = 9100 + size * 8 + bitsets * 4 + tagging * 2 + lazy;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // A small pool makes keys recur, so adds meet present keys and deletes often hit.
    const std::vector<std::string> pool = make_keys(rng, size > 4096 ? 400 : 100);
    DtTable t = make(size, bitsets, tagging, lazy);
    DtModel m;
    // Starts at 1 because 0 is what a missing key is expected to leave in the value place.
    uintptr_t next_value = 1;

    for (int step = 0; step < 1500; ++step) {
        const std::string &k = pool[rng() % pool.size()];
        auto it = m.entries.find(k);
        const bool present = it != m.entries.end();
        const bool is_tagged = present && it->second.tagged;
        bool released_now = false;
        // Out of 100 draws about 30 add, 10 find, 12 delete, 12 tag, 12 untag, 20 walk, 2 tag
        // everything and 2 untag everything.
        const uint32_t r = rng() % 100;
        if (r < 30) {
            const bool want_tag = rng() % 2;
            // A number is used up even when the add is refused, so values stay unique.
            const uintptr_t value = next_value++;
            ASSERT_EQ(present ? 0 : 1, add(t.get(), k, value, want_tag)) << "add, step " << step;
            if (!present) {
                m.entries[k] = Entry{value, want_tag && tagging};
                m.keys[value] = k;
            }
        } else if (r < 40) {
            // Filled with a marker first, so a miss passes only if the call really clears the
            // place.
            void *v = as_value(0xDEAD);
            ASSERT_EQ(present ? 1 : 0, find(t.get(), k, &v)) << "find, step " << step;
            ASSERT_EQ(present ? it->second.value : 0, from_value(v));
        } else if (r < 52) {
            void *v = as_value(0xDEAD);
            ASSERT_EQ(present ? 1 : 0, hash_table_dt_delete(t.get(), k.data(), len(k), &v))
                << "delete, step " << step;
            // The iterator is read before m.erase invalidates it.
            ASSERT_EQ(present ? it->second.value : 0, from_value(v));
            if (present)
                m.erase(k);
            released_now = present;
        } else if (r < 64) {
            const bool changes = present && !is_tagged && tagging;
            ASSERT_EQ(changes ? 1 : 0, tag(t.get(), k)) << "tag, step " << step;
            if (changes)
                it->second.tagged = true;
            released_now = changes;
        } else if (r < 76) {
            ASSERT_EQ(is_tagged ? 1 : 0, untag(t.get(), k)) << "untag, step " << step;
            if (is_tagged)
                it->second.tagged = false;
            released_now = is_tagged;
        } else if (r < 96) {
            const Kind kind = static_cast<Kind>(rng() % 3);
            released_now = walk_and_check(t.get(), m, o, kind, rng, step);
            ASSERT_FALSE(HasFailure()) << "walk kind " << static_cast<int>(kind);
        } else if (r < 98) {
            // Unlike tag on a single key, tag_all is expected to return 1 on any non-empty table
            // with tagging, even if all entries are tagged already.
            const bool changes = !m.entries.empty() && tagging;
            ASSERT_EQ(changes ? 1 : 0, hash_table_dt_tag_all(t.get())) << step;
            if (changes)
                for (auto &e : m.entries)
                    e.second.tagged = true;
        } else {
            const bool changes = m.tagged() != 0;
            ASSERT_EQ(changes ? 1 : 0, hash_table_dt_untag_all(t.get())) << step;
            for (auto &e : m.entries)
                e.second.tagged = false;
            if (changes && lazy) {
                ASSERT_EQ(nullptr, t->tagged_nodes);
            }
        }

        ASSERT_EQ(m.entries.size(), hash_table_dt_count(t.get())) << step;
        ASSERT_EQ(m.tagged(), hash_table_dt_tagged_count(t.get())) << step;
        ASSERT_EQ(m.entries.size() - m.tagged(), hash_table_dt_untagged_count(t.get())) << step;
        if (released_now) {
            ASSERT_NO_FATAL_FAILURE(check_released(*t, o)) << "step " << step;
        }
        // The full check visits every bucket, so with 5000 of them it runs on every 25th step
        // only.
        if (size <= 64 || step % 25 == 0) {
            ASSERT_NO_FATAL_FAILURE(check_structure(*t, m, o)) << "step " << step;
        }
    }
    // The last step is 1499, not a multiple of 25, so large tables need this final check.
    ASSERT_NO_FATAL_FAILURE(check_structure(*t, m, o));
}

// Builds names such as bitsets_notags_lazy_64, using only the letters, digits and underscores that
// googletest accepts.
std::string option_name(const testing::TestParamInfo<TaggedTableDiff::ParamType> &info)
{
    const auto [bitsets, tagging, lazy, size] = info.param;
    return std::string(bitsets ? "bitsets" : "linear") + (tagging ? "_tagging" : "_notags") +
           (lazy ? "_lazy" : "_eager") + "_" + std::to_string(size);
}

// Three flags and four sizes give 32 runs, from a single shared chain to a table with far more
// buckets than keys.
INSTANTIATE_TEST_SUITE_P(Options, TaggedTableDiff,
                         testing::Combine(testing::Bool(), testing::Bool(), testing::Bool(),
                                          testing::Values(1u, 5u, 64u, 5000u)),
                         option_name);

} // namespace
