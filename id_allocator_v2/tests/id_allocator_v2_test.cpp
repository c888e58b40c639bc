/*
 * Exercises the allocator through its public calls and checks its vectors, array sizes and counts
 * directly through the shared layout header. Fixed cases cover range limits, order, reuse and the
 * growth and release of buckets; randomised runs then compare each result with a model built from
 * two ordered sets. The last test damages the structure on purpose and expects the validation to
 * abort, so it depends on asserts being enabled.
 */
#include "id_allocator_v2_int.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <set>

namespace {

struct Destroy {
    void operator()(id_allocator_v2_t *a) const { id_allocator_v2_destroy(a); }
};
using Allocator = std::unique_ptr<id_allocator_v2_t, Destroy>;

// A refused range gives an empty pointer, and unique_ptr does not run its deleter for null.
Allocator make(uint32_t first, uint32_t last) { return Allocator(id_allocator_v2_create(first, last)); }

uint32_t alloc_one(id_allocator_v2_t *a)
{
    // A failed call leaves this marker in place, so callers that compare the returned identifier
    // fail as well.
    uint32_t id = 0xDEADBEEF;
    EXPECT_EQ(1, id_allocator_v2_alloc(a, &id));
    return id;
}

TEST(IdAllocatorCreate, RangeLimits)
{
    struct {
        uint32_t first, last;
        bool ok;
        uint32_t n_buckets;
    } cases[] = {
        {10, 9, false, 0},
        {0, ID_ALLOCATOR_MAX_IDS, false, 0},        // 262,145 identifiers
        {0, ID_ALLOCATOR_MAX_IDS - 1, true, 64},    // exactly 262,144
        {5, 5, true, 1},
        {1, 4096, true, 1},
        {1, 4097, true, 2},
        {0xFFFFFF00u, 0xFFFFFFFFu, true, 1},        // top of the 32-bit space
        {0, 0xFFFFFFFFu, false, 0},
    };
    for (const auto &c : cases) {
        Allocator a = make(c.first, c.last);
        EXPECT_EQ(c.ok, a != nullptr) << c.first << ".." << c.last;
        if (a) {
            EXPECT_EQ(c.n_buckets, a->root.n_buckets);
            // For 64 buckets there are no absent bits, and shifting by 64 would be undefined.
            const uint64_t absent = c.n_buckets == 64 ? 0 : ~uint64_t{0} << c.n_buckets;
            EXPECT_EQ(absent, a->root.bucket_bitvector);
            EXPECT_EQ(absent, a->root.id_bucket_bitvector);
        }
    }
    EXPECT_EQ(0, id_allocator_v2_destroy(nullptr));
}

TEST(IdAllocatorAlloc, HandsOutRangeInOrderThenFails)
{
    Allocator a = make(1000, 1099);
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(1000 + i, alloc_one(a.get()));
    uint32_t id = 7;
    EXPECT_EQ(0, id_allocator_v2_alloc(a.get(), &id));
    EXPECT_EQ(7u, id) << "place must stay untouched on failure";
}

TEST(IdAllocatorAlloc, TopOfThe32BitSpace)
{
    // The last identifier is the largest 32-bit value, so any step past the end of the range would
    // wrap to 0.
    Allocator a = make(0xFFFFFFFEu, 0xFFFFFFFFu);
    EXPECT_EQ(0xFFFFFFFEu, alloc_one(a.get()));
    EXPECT_EQ(0xFFFFFFFFu, alloc_one(a.get()));
    uint32_t id;
    EXPECT_EQ(0, id_allocator_v2_alloc(a.get(), &id));
    EXPECT_EQ(1, id_allocator_v2_free(a.get(), 0xFFFFFFFFu));
    EXPECT_EQ(0xFFFFFFFFu, alloc_one(a.get()));
}

TEST(IdAllocatorFree, ReuseDoubleFreeAndOutOfRange)
{
    Allocator a = make(10, 59);
    for (int i = 0; i < 50; ++i)
        alloc_one(a.get());
    EXPECT_EQ(1, id_allocator_v2_free(a.get(), 30));
    EXPECT_EQ(0, id_allocator_v2_free(a.get(), 30)) << "second free";
    EXPECT_EQ(0, id_allocator_v2_free(a.get(), 60)) << "last_id + 1";
    EXPECT_EQ(0, id_allocator_v2_free(a.get(), 9)) << "first_id - 1";
    EXPECT_EQ(30u, alloc_one(a.get()));
    EXPECT_EQ(50u, a->id_super.num_ids);
}

TEST(IdAllocatorShape, SubBucketArrayGrowsAndShrinksAtItsEnd)
{
    Allocator a = make(0, 10000);
    for (int i = 0; i < 64; ++i)
        alloc_one(a.get());
    id_allocator_bucket *b = a->root.buckets[0];
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(8u, b->sub_bucket_size);
    EXPECT_EQ(1u, b->id_sub_bucket_bitvector);

    EXPECT_EQ(64u, alloc_one(a.get())) << "65th identifier";
    EXPECT_EQ(16u, b->sub_bucket_size);
    // 64 is the one identifier in sub-bucket 1, so freeing it empties the end of the array and 16
    // bytes shrink to 8.
    EXPECT_EQ(1, id_allocator_v2_free(a.get(), 64));
    EXPECT_EQ(8u, b->sub_bucket_size);

    // An empty sub-bucket in front of a used one stays.
    EXPECT_EQ(64u, alloc_one(a.get()));
    EXPECT_EQ(1, id_allocator_v2_free(a.get(), 3));
    EXPECT_EQ(16u, b->sub_bucket_size);
    EXPECT_EQ(0u, b->id_sub_bucket_bitvector) << "sub-bucket 0 no longer full";
}

TEST(IdAllocatorShape, EmptyLeadingSubBucketKeptWhileLaterOneUsed)
{
    Allocator a = make(0, 200);
    for (int i = 0; i < 65; ++i)
        alloc_one(a.get());
    // Empties sub-bucket 0 while 64 still sits in sub-bucket 1. The array shrinks from its end
    // only, so it keeps 16 bytes and the next identifier is 0 again.
    for (uint32_t id = 0; id < 64; ++id)
        ASSERT_EQ(1, id_allocator_v2_free(a.get(), id));
    id_allocator_bucket *b = a->root.buckets[0];
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(16u, b->sub_bucket_size);
    EXPECT_EQ(0u, alloc_one(a.get()));
}

TEST(IdAllocatorShape, LastIdentifierOfABucketReleasesIt)
{
    Allocator a = make(0, 3 * 4096 - 1);
    // 4096 identifiers fill bucket 0 and the one after them, 4096, opens bucket 1. Freeing that
    // one leaves bucket 1 empty, so its record goes too.
    for (int i = 0; i < 4096 + 1; ++i)
        alloc_one(a.get());
    EXPECT_EQ(1u, a->root.id_bucket_bitvector & 1u) << "bucket 0 full";
    ASSERT_NE(nullptr, a->root.buckets[1]);
    EXPECT_EQ(1, id_allocator_v2_free(a.get(), 4096));
    EXPECT_EQ(nullptr, a->root.buckets[1]);
    EXPECT_EQ(0u, (a->root.bucket_bitvector >> 1) & 1u);
    EXPECT_EQ(4096u, alloc_one(a.get()));
    EXPECT_NE(nullptr, a->root.buckets[1]);

    // Freeing one identifier of a full bucket clears its full mark.
    EXPECT_EQ(1, id_allocator_v2_free(a.get(), 100));
    EXPECT_EQ(0u, a->root.id_bucket_bitvector & 1u);
    EXPECT_EQ(100u, alloc_one(a.get()));
}

// Lowest-free model: alloc/free sequences compared call by call.
void differential(uint32_t first, uint32_t last, unsigned seed, int steps)
{
    SCOPED_TRACE("seed " + std::to_string(seed) + " range " + std::to_string(first) + ".." +
                 std::to_string(last));
    Allocator a = make(first, last);
    ASSERT_NE(nullptr, a);
    std::set<uint32_t> free_ids, used;
    // The 64-bit counter lets the loop end even when last is the largest 32-bit value.
    for (uint64_t i = first; i <= last; ++i)
        free_ids.insert(static_cast<uint32_t>(i));
    std::mt19937 rng(seed);
    const uint64_t size = uint64_t{last} - first + 1;
    for (int s = 0; s < steps; ++s) {
        // Drift between filling and draining so both full and sparse states occur.
        const bool fill_phase = (s / 2000) % 2 == 0;
        // Allocates in about 80 of 100 steps while filling and 20 while draining; the phase
        // changes after 2000 steps, so 4000 steps cover one of each.
        const bool do_alloc = rng() % 100 < (fill_phase ? 80u : 20u);
        if (do_alloc) {
            uint32_t id = 0;
            const int r = id_allocator_v2_alloc(a.get(), &id);
            if (free_ids.empty()) {
                ASSERT_EQ(0, r);
            } else {
                ASSERT_EQ(1, r);
                ASSERT_EQ(*free_ids.begin(), id) << "step " << s;
                free_ids.erase(free_ids.begin());
                used.insert(id);
            }
        } else {
            // Reaches one identifier beyond either end. For 1..10 the remainder runs from 0 to 11,
            // and so does id, with 0 and 11 outside. When first is 0 the lowest value wraps to
            // 0xFFFFFFFF, which is outside as well.
            uint32_t id = first + static_cast<uint32_t>(rng() % (size + 2)) - 1; // includes outside ids
            const bool in_use = used.count(id) != 0;
            ASSERT_EQ(in_use ? 1 : 0, id_allocator_v2_free(a.get(), id)) << "step " << s << " id " << id;
            if (in_use) {
                used.erase(id);
                free_ids.insert(id);
            }
        }
        ASSERT_EQ(used.size(), a->id_super.num_ids);
    }
}

TEST(IdAllocatorDifferential, MatchesLowestFreeModel)
{
    // The second range has 8270 identifiers: two whole buckets and a third with 78. The third
    // range has 193, so its fourth sub-bucket holds a single one.
    struct {
        uint32_t first, last;
        int steps;
    } ranges[] = {
        {1, 10, 4000},            // small
        {100, 100 + 4096 * 2 + 77, 40000}, // crosses buckets, partial last bucket
        {0, 64 * 3, 8000},       // sub-bucket boundaries
    };
    unsigned seed = 12345;
    for (const auto &r : ranges)
        differential(r.first, r.last, seed++, r.steps);
}

TEST(IdAllocatorDifferential, FullRangeFillDrainRefill)
{
    Allocator a = make(7, 7 + ID_ALLOCATOR_MAX_IDS - 1);
    for (uint32_t i = 0; i < ID_ALLOCATOR_MAX_IDS; ++i)
        ASSERT_EQ(7 + i, alloc_one(a.get()));
    uint32_t id;
    EXPECT_EQ(0, id_allocator_v2_alloc(a.get(), &id));
    // With all 64 buckets present there are no absent bits, so all ones here means that each
    // bucket really is full.
    EXPECT_EQ(~uint64_t{0}, a->root.id_bucket_bitvector);
    // Free a scattered set, then the lowest free is handed out each time.
    std::mt19937 rng(99);
    std::set<uint32_t> freed;
    while (freed.size() < 300) {
        uint32_t v = 7 + rng() % ID_ALLOCATOR_MAX_IDS;
        if (freed.insert(v).second) {
            ASSERT_EQ(1, id_allocator_v2_free(a.get(), v));
        }
    }
    // std::set iterates in ascending order, which is the order the allocator must follow.
    for (uint32_t v : freed)
        ASSERT_EQ(v, alloc_one(a.get()));
    for (uint32_t i = 0; i < ID_ALLOCATOR_MAX_IDS; ++i)
        ASSERT_EQ(1, id_allocator_v2_free(a.get(), 7 + i));
    for (uint32_t b = 0; b < 64; ++b)
        EXPECT_EQ(nullptr, a->root.buckets[b]);
    EXPECT_EQ(0u, a->root.bucket_bitvector);
}

using IdAllocatorDeathTest = ::testing::Test;

TEST_F(IdAllocatorDeathTest, NullPlaceAndBrokenStructure)
{
    Allocator a = make(0, 100);
    EXPECT_DEATH(id_allocator_v2_alloc(a.get(), nullptr), "Assertion `id' failed");

    // A broken invariant (count of identifiers in use beyond the size) is caught
    // by the validation that runs on every call.
    a->id_super.num_ids = 1000;
    uint32_t id;
    EXPECT_DEATH(id_allocator_v2_alloc(a.get(), &id), "obj->id_super.num_ids <= size");
    // EXPECT_DEATH runs its statement in a child process, so the damage is still present in this
    // one and must be undone before alloc_one validates the structure.
    a->id_super.num_ids = 0;

    // A full mark without a full vector.
    alloc_one(a.get());
    // Only identifier 0 is in use, so the vector is 1 and far from full. The mask comparison sees
    // 0 against 1 and walks the sub-buckets to the failing assert.
    a->root.buckets[0]->id_sub_bucket_bitvector = 1;
    EXPECT_DEATH(id_allocator_v2_free(a.get(), 0), "id_sub_bucket_is_non_full\\(sub_bucket_index, bucket\\)");
    // Cleared because destroying the allocator validates the bucket once more and would abort on
    // the false mark.
    a->root.buckets[0]->id_sub_bucket_bitvector = 0;
}

} // namespace
