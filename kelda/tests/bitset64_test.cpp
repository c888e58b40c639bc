/*
 * Tests the bitset with chosen sizes, with offsets at word and block edges, and with random
 * operations mirrored in a std::set. Most tests build a Bitset, change bits through the bitset64
 * functions and compare the offsets the searches report with the expected list. Several also run
 * expect_bitset_consistent, which compares the bookkeeping of each block with its words. The death
 * tests expect creation to end the process for arguments it cannot handle.
 */
#include "bitset64.h"
#include "bitset64_check.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// Ties a bitset to a scope. The structure starts zeroed and is destroyed even when creation was
// refused, which the test with zero bits depends on.
struct Bitset {
    bitset64 bs{};
    Bitset(uint32_t n_bits, int16_t shift = -1) { created = bitset64_create(n_bits, shift, &bs); }
    ~Bitset() { bitset64_destroy(&bs); }
    bool created;
};

// Adds up the flags, giving the number of blocks that currently hold storage.
uint32_t valid_blocks(const bitset64 &bs)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < bs.n_blocks; ++i)
        n += bs.blocks[i].valid;
    return n;
}

TEST(Bitset64, BlockSizing)
{
    // Up to 4096 bits these cases expect a single block, whatever the shift: 200 bits with shift 3
    // give 256. Above that the shift decides: 4097 bits need 17 blocks of 256 by default, or 65
    // blocks of 64 with shift 0.
    struct {
        uint32_t n_bits;
        int16_t shift;
        uint16_t block_bits, n_blocks;
    } cases[] = {
        {1, -1, 64, 1},      {64, -1, 64, 1},     {65, -1, 128, 1},    {129, -1, 256, 1},
        {200, 3, 256, 1},    {4096, -1, 4096, 1}, {4096, 0, 4096, 1},  {4097, -1, 256, 17},
        {4097, 0, 64, 65},   {10000, 6, 4096, 3}, {49152, -1, 256, 192},
    };
    for (const auto &c : cases) {
        Bitset b(c.n_bits, c.shift);
        SCOPED_TRACE(testing::Message() << c.n_bits << " bits, shift " << c.shift);
        ASSERT_TRUE(b.created);
        EXPECT_EQ(c.block_bits, b.bs.block_bits);
        EXPECT_EQ(c.n_blocks, b.bs.n_blocks);
        EXPECT_EQ(0u, valid_blocks(b.bs));
        EXPECT_EQ(-1, bitset64_getfirst(&b.bs));
    }
}

TEST(Bitset64, ZeroBitsIsRefusedAndSearchesFindNothing)
{
    Bitset b(0);
    EXPECT_FALSE(b.created);
    EXPECT_EQ(-1, bitset64_getfirst(&b.bs));
    EXPECT_EQ(-1, bitset64_getnext(&b.bs, -1));
    EXPECT_EQ(-1, bitset64_getnext(&b.bs, 0));
    // Destroying a null pointer must return quietly.
    bitset64_destroy(nullptr);
}

TEST(Bitset64DeathTest, UnsupportedShift)
{
    // One above the 6 and one below the -1 that other tests use. The size is over 4096 because the
    // shift makes no difference in the smaller cases of BlockSizing.
    for (int16_t shift : {int16_t{7}, int16_t{-2}}) {
        bitset64 bs{};
        EXPECT_DEATH(bitset64_create(5000, shift, &bs), "supported") << shift;
    }
}

TEST(Bitset64DeathTest, BlockCountBeyondItsField)
{
    bitset64 bs{};
    // 65,535 blocks of 256 bits are the most the 16-bit block count holds.
    ASSERT_TRUE(bitset64_create(65535u * 256u, -1, &bs));
    EXPECT_EQ(65535, bs.n_blocks);
    bitset64_destroy(&bs);
    bitset64 too_big{};
    // One bit more needs 65,536 blocks, a number that would wrap to 0 in 16 bits.
    EXPECT_DEATH(bitset64_create(65535u * 256u + 1u, -1, &too_big), "block_count_fits");
}

TEST(Bitset64, SearchCrossesWordAndBlockBoundaries)
{
    // With 5000 bits the blocks have 256 bits, so 63 and 64 straddle a word edge, 255 and 256 a
    // block edge, and 4999 is the last bit. In the last case the search goes from block 0 to block
    // 66 across 65 absent ones.
    struct {
        uint32_t n_bits;
        std::vector<uint32_t> set;
    } cases[] = {
        {128, {63, 64}},
        {128, {0, 127}},
        {5000, {63, 64, 255, 256, 4095, 4096, 4999}},
        {5000, {0, 4999}},
        {20000, {1, 17000}},
    };
    for (const auto &c : cases) {
        Bitset b(c.n_bits);
        for (uint32_t s : c.set)
            bitset64_set(&b.bs, s);
        SCOPED_TRACE(testing::Message() << c.n_bits << " bits");
        EXPECT_EQ(std::vector<int32_t>(c.set.begin(), c.set.end()), bitset_offsets(b.bs));
        for (size_t i = 0; i + 1 < c.set.size(); ++i)
            EXPECT_EQ(static_cast<int32_t>(c.set[i + 1]), bitset64_getnext(&b.bs, static_cast<int32_t>(c.set[i])));
        EXPECT_EQ(-1, bitset64_getnext(&b.bs, static_cast<int32_t>(c.n_bits)));
        EXPECT_EQ(c.set.size(), b.bs.count);
        expect_bitset_consistent(b.bs);
    }
}

TEST(Bitset64, BlockStorageFollowsItsBits)
{
    Bitset b(10000);
    bitset64_set(&b.bs, 5000);
    EXPECT_EQ(1u, valid_blocks(b.bs));
    // Block 19, which covers bits 4864 to 5119. The reference is used again after the block has
    // lost its words, since the block entry itself remains.
    const bitset64_block &blk = b.bs.blocks[5000 / 256];
    EXPECT_TRUE(blk.valid);
    bitset64_set(&b.bs, 5000); // counted once
    EXPECT_EQ(1u, b.bs.count);
    EXPECT_EQ(1u, blk.setbits);
    bitset64_clear(&b.bs, 5001); // clear bit: no change
    bitset64_clear(&b.bs, 9000); // clear bit in an absent block: no change
    EXPECT_EQ(1u, b.bs.count);
    EXPECT_EQ(5000, bitset64_getfirst(&b.bs));
    bitset64_clear(&b.bs, 5000);
    EXPECT_EQ(0u, valid_blocks(b.bs));
    EXPECT_EQ(nullptr, blk.sub_blocks);
    EXPECT_EQ(0u, b.bs.count);
    EXPECT_EQ(-1, bitset64_getfirst(&b.bs));
}

TEST(Bitset64, SetAllReportsOnlyValidOffsets)
{
    for (uint32_t n_bits : {100u, 4097u, 5000u}) {
        Bitset b(n_bits);
        bitset64_setall(&b.bs);
        std::vector<int32_t> all(n_bits);
        for (uint32_t i = 0; i < n_bits; ++i)
            all[i] = static_cast<int32_t>(i);
        EXPECT_EQ(all, bitset_offsets(b.bs)) << n_bits;
        expect_bitset_consistent(b.bs);
        // Emptying the valid part of the last block leaves only bits past
        // n_bits there: no search may report them.
        const uint32_t last_block_start = (b.bs.n_blocks - 1u) * b.bs.block_bits;
        for (uint32_t i = 0; i < n_bits; ++i)
            if (i < 10 || i >= last_block_start)
                bitset64_clear(&b.bs, i);
        // 100 bits fit in one block, so the loop has cleared them all. The larger sizes lose bits
        // 0 to 9 and their last block, which leaves 10 as the first set bit.
        const int32_t first_left = n_bits > 4096 ? 10 : -1;
        EXPECT_EQ(first_left, bitset64_getfirst(&b.bs)) << n_bits;
        EXPECT_EQ(-1, bitset64_getnext(&b.bs, static_cast<int32_t>(last_block_start) - 1)) << n_bits;
        bitset64_clearall(&b.bs);
        EXPECT_EQ(0u, valid_blocks(b.bs));
        EXPECT_EQ(0u, b.bs.count);
    }
}

TEST(Bitset64, SearchAfterAnEmptiedBlockContinuesWithTheNextOne)
{
    Bitset b(5000);
    for (uint32_t s : {300u, 1000u, 3000u})
        bitset64_set(&b.bs, s);
    EXPECT_EQ(1000, bitset64_getnext(&b.bs, 300));
    // Bits 300, 1000 and 3000 lie in blocks 1, 3 and 11. The table walks do the same when a
    // callback deletes the last wanted node of the current bucket.
    bitset64_clear(&b.bs, 1000); // the walk stood on 1000, its block is gone now
    EXPECT_FALSE(b.bs.blocks[1000 / 256].valid);
    EXPECT_EQ(3000, bitset64_getnext(&b.bs, 1000));
}

// Random sets, clears and whole-set operations against std::set, for block
// sizes from 64 to 4096 bits and sizes that end inside a block.
TEST(Bitset64, DifferentialAgainstSet)
{
    struct {
        uint32_t n_bits;
        int16_t shift;
    } configs[] = {{1, -1}, {64, -1}, {100, -1}, {333, -1}, {4096, -1}, {4097, -1},
                   {10000, -1}, {10000, 0}, {10000, 6}, {70000, 3}};
    for (const auto &cfg : configs) {
        // Derived from the configuration, so a failure can be repeated. A shift of -1 wraps when
        // cast and so subtracts one: the first configuration gets 7001.
        const unsigned seed = 7001 + cfg.n_bits + static_cast<unsigned>(cfg.shift);
        SCOPED_TRACE(testing::Message() << cfg.n_bits << " bits, shift " << cfg.shift << ", seed "
                                        << seed);
        std::mt19937 rng(seed);
        Bitset b(cfg.n_bits, cfg.shift);
        std::set<uint32_t> model;
        // Clustered offsets so that blocks fill and empty again.
        auto offset = [&] {
            // Picks the start of one of four quarters; for 10000 bits these are 0, 2500, 5000 and
            // 7500.
            const uint32_t centre = rng() % 4 * (cfg.n_bits / 4);
            return (centre + rng() % 300) % cfg.n_bits;
        };
        for (int step = 0; step < 1500; ++step) {
            // Of 1000 values, 2 set everything, 2 clear everything, 496 set a bit, 480 clear one
            // and 20 search.
            const uint32_t r = rng() % 1000;
            if (r < 2) {
                bitset64_setall(&b.bs);
                for (uint32_t i = 0; i < cfg.n_bits; ++i)
                    model.insert(i);
            } else if (r < 4) {
                bitset64_clearall(&b.bs);
                model.clear();
            } else if (r < 500) {
                const uint32_t s = offset();
                bitset64_set(&b.bs, s);
                model.insert(s);
            } else if (r < 980) {
                const uint32_t s = offset();
                bitset64_clear(&b.bs, s);
                model.erase(s);
            } else {
                const uint32_t s = rng() % cfg.n_bits;
                // upper_bound finds the first element greater than s, just as bitset64_getnext
                // excludes its starting offset.
                auto it = model.upper_bound(s);
                ASSERT_EQ(it == model.end() ? -1 : static_cast<int32_t>(*it),
                          bitset64_getnext(&b.bs, static_cast<int32_t>(s)))
                    << "after " << s << " at step " << step;
            }
            // Listing every offset is slow, so the full comparison runs at every 50th step and
            // after the last.
            if (step % 50 == 0 || step == 1499) {
                ASSERT_EQ(std::vector<int32_t>(model.begin(), model.end()), bitset_offsets(b.bs))
                    << "step " << step;
                // A fatal failure inside the helper only leaves the helper; this wrapper ends the
                // test as well.
                ASSERT_NO_FATAL_FAILURE(expect_bitset_consistent(b.bs));
            }
        }
    }
}

} // namespace
