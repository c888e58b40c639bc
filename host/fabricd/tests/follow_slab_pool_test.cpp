// The small records' pool: blocks that keep their bytes among many, slabs
// handed back as they empty, and the trie database's memory through it.
#include "slab_pool.h"

#include "zolt.h"
#include "zolt_db.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using follow::slab_pool;

namespace {

struct block {
    unsigned char *p;
    size_t size;
    unsigned char fill;
};

void fill(block &b) { std::memset(b.p, b.fill, b.size); }
bool intact(const block &b) { return std::all_of(b.p, b.p + b.size, [&](unsigned char c) { return c == b.fill; }); }

// Pages of [p, p + n) the process holds.
size_t resident_pages(const void *p, size_t n)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in(n / page);
    if (mincore(const_cast<void *>(p), n, in.data()) != 0)
        return SIZE_MAX; // unmapped
    return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

} // namespace

// Random sizes (a block over `largest` among them) allocated and freed in a
// random order: no block overlaps another (each keeps the bytes written to
// it), and once all are freed and the empty slabs released, only the
// spares are left.
TEST(FollowSlabPool, BlocksKeepTheirBytesAndAllComesBack)
{
    slab_pool pool;
    std::mt19937 rng(7);
    const size_t sizes[] = {1, 8, 24, 40, 72, 136, 200, 512, 513, 2000};
    std::vector<block> live;
    unsigned char next = 1;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 40000; ++i) {
            const size_t size = sizes[rng() % std::size(sizes)];
            block b{static_cast<unsigned char *>(pool.allocate(size)), size, next++};
            ASSERT_NE(b.p, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(b.p) % slab_pool::align, 0u);
            fill(b);
            live.push_back(b);
        }
        std::shuffle(live.begin(), live.end(), rng);
        for (size_t i = 0; i < live.size() / 2; ++i) {
            ASSERT_TRUE(intact(live.back())) << "a block of " << live.back().size << " bytes was overwritten";
            pool.deallocate(live.back().p, live.back().size);
            live.pop_back();
        }
    }
    EXPECT_GT(pool.stats().regions, 1u);
    for (const block &b : live) {
        ASSERT_TRUE(intact(b));
        pool.deallocate(b.p, b.size);
    }
    const slab_pool::figures &f = pool.stats();
    EXPECT_EQ(f.blocks, 0u);
    EXPECT_EQ(f.block_bytes, 0u);
    EXPECT_EQ(f.large_blocks, 0u);
    EXPECT_EQ(f.slabs, f.spare_slabs + f.empty_slabs);
    pool.release();
    // One spare per size class used, each in a region of its own at most.
    EXPECT_EQ(f.slabs, f.spare_slabs);
    EXPECT_LE(f.spare_slabs, 8u);
    EXPECT_LE(f.regions, f.spare_slabs);
}

// Slabs that empty wait, a bounded number, and then go back together (a
// region whose slabs are all free unmapped); release() hands back the rest.
// What is still held stays.
TEST(FollowSlabPool, EmptiedSlabsGoBackInBatches)
{
    slab_pool pool;
    const size_t size = 64;
    const size_t per_region = slab_pool::region_size / size; // a little more than a region's worth
    std::vector<void *> blocks;
    for (size_t i = 0; i < 3 * per_region; ++i) {
        void *p = pool.allocate(size);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xab, size);
        blocks.push_back(p);
    }
    const slab_pool::figures &f = pool.stats();
    ASSERT_GE(f.regions, 3u);
    const size_t slabs = f.slabs;
    const uintptr_t first_region = reinterpret_cast<uintptr_t>(blocks.front()) & ~(slab_pool::region_size - 1);
    const void *kept = blocks.front();
    // Everything but the first block: its slab stays, with its region.
    for (size_t i = 1; i < blocks.size(); ++i)
        pool.deallocate(blocks[i], size);
    EXPECT_EQ(f.blocks, 1u);
    EXPECT_LT(f.empty_slabs, slab_pool::held_empty);
    EXPECT_LT(f.slabs, slabs - slab_pool::held_empty / 2) << "a batch went back";
    EXPECT_EQ(f.slabs, 2 + f.empty_slabs); // the kept block's, the spare, those waiting
    pool.release();
    EXPECT_EQ(f.empty_slabs, 0u);
    EXPECT_EQ(f.slabs, 2u);
    EXPECT_LE(f.regions, 2u);
    EXPECT_EQ(*static_cast<const unsigned char *>(kept), 0xab);
    // Of the first region, only the kept block's slab and perhaps the spare
    // are resident.
    const size_t slab_pages = slab_pool::slab_size / static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_LE(resident_pages(reinterpret_cast<void *>(first_region), slab_pool::region_size), 2 * slab_pages);
    // Taken again, the freed memory is handed out again.
    void *again = pool.allocate(size);
    EXPECT_NE(again, nullptr);
    pool.deallocate(again, size);
    pool.deallocate(const_cast<void *>(kept), size);
    EXPECT_EQ(f.blocks, 0u);
    EXPECT_EQ(f.slabs, 1u + f.empty_slabs);
}

// The trie database on the pool's callbacks: its accounting reads as with
// its own allocator, and all of its blocks come back when it is destroyed.
TEST(FollowSlabPool, TrieDatabaseAllocatesFromThePool)
{
    slab_pool pool;
    zolt_memory_callback_config_t memory{};
    pool.zolt_callbacks(memory);
    zolt_stride_t strides[8] = {4, 4, 4, 4, 4, 4, 4, 4};
    zolt_db_t *db = zolt_db_create_lpm_match("pool-test", 0, strides, 8, 32, nullptr, nullptr, &memory, nullptr);
    ASSERT_NE(db, nullptr);
    std::mt19937 rng(3);
    std::vector<std::pair<uint32_t, int16_t>> keys;
    static int data = 1;
    for (int i = 0; i < 20000; ++i) {
        const int16_t len = static_cast<int16_t>(8 + rng() % 25);
        const uint32_t a = static_cast<uint32_t>(rng()) & (len == 32 ? ~0u : ~(~0u >> len));
        const uint8_t key[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        zolt_db_add_args_t add{db, key, len, &data, nullptr};
        if (zolt_db_add(&add) == ZOLT_SUCCESS)
            keys.push_back({a, len});
    }
    const zolt_memory_stats_t &m = db->status->memory_status.mem_stats;
    EXPECT_GT(pool.stats().blocks, keys.size());
    EXPECT_EQ(m.alloc_calls - m.free_calls, pool.stats().blocks + pool.stats().large_blocks);
    for (const auto &[a, len] : keys) {
        const uint8_t key[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        zolt_db_remove_args_t rm{db, key, len, nullptr, nullptr};
        ASSERT_EQ(zolt_db_remove(&rm), ZOLT_SUCCESS);
    }
    ASSERT_EQ(zolt_db_destroy_lpm_match(db), ZOLT_SUCCESS);
    EXPECT_EQ(pool.stats().blocks, 0u);
    EXPECT_EQ(pool.stats().large_blocks, 0u);
}
