// Structural checks of a bitset64, shared by the bitset and tagged-table tests.
#pragma once

#include "bitset64.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

// Every block: valid exactly when its index is non-zero, setbits equal to its
// ones, index bits exactly on the non-zero words, no words without valid.
inline void expect_bitset_consistent(const bitset64 &bs)
{
    for (uint32_t i = 0; i < bs.n_blocks; ++i) {
        const bitset64_block &blk = bs.blocks[i];
        SCOPED_TRACE(testing::Message() << "block " << i);
        if (!blk.valid) {
            EXPECT_EQ(nullptr, blk.sub_blocks);
            EXPECT_EQ(0u, blk.index);
            EXPECT_EQ(0u, blk.setbits);
            continue;
        }
        ASSERT_NE(nullptr, blk.sub_blocks);
        EXPECT_NE(0u, blk.index);
        uint32_t ones = 0;
        for (uint32_t w = 0; w < bs.block_bits / 64u; ++w) {
            ones += std::popcount(blk.sub_blocks[w]);
            EXPECT_EQ(blk.sub_blocks[w] != 0, ((blk.index >> w) & 1u) != 0) << "word " << w;
        }
        EXPECT_EQ(ones, blk.setbits);
    }
}

// All offsets the searches report, in order, from -1 on.
inline std::vector<int32_t> bitset_offsets(const bitset64 &bs)
{
    std::vector<int32_t> out;
    for (int32_t s = bitset64_getnext(&bs, -1); s != -1; s = bitset64_getnext(&bs, s)) {
        out.push_back(s);
        if (out.size() > bs.n_bits)
            break; // a search that never ends shows up as a mismatch, not a hang
    }
    return out;
}

// Whether a search reports offset b as set.
inline bool bitset_reports(const bitset64 &bs, uint32_t b)
{
    return bitset64_getnext(&bs, static_cast<int32_t>(b) - 1) == static_cast<int32_t>(b);
}
