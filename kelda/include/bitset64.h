// Sparse two-level bitset over offsets 0 .. n_bits - 1 (private to libkelda).
//
// Bits are grouped in blocks of 64 to 4096; a block has storage only while
// one of its bits is set, and its 64-bit index tells which of its words are
// non-zero.  Finding the next set offset in a large, mostly empty set then
// costs a scan of the block records plus two find-first-set operations per
// block visited.  The tagged hash table keeps one bit per bucket in two of
// them to skip buckets without wanted entries.
//
// Everything is inline here, so the library and its tests share one
// definition and nothing of it is exported.
#ifndef KELDA_BITSET64_H
#define KELDA_BITSET64_H

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef TRUE
#define TRUE 1
#endif

struct bitset64_block {
    uint16_t valid : 1;    // the block's words exist
    uint16_t setbits : 15; // number of set bits in the block
    uint64_t index;        // bit j: sub_blocks[j] != 0
    uint64_t *sub_blocks;  // block_bits / 64 words while valid, else null
};

struct bitset64 {
    uint32_t n_bits;   // valid offsets are 0 .. n_bits - 1
    uint32_t count;    // set bits (informational)
    uint16_t block_bits;
    uint16_t n_blocks;
    bitset64_block *blocks;
};

static_assert(offsetof(bitset64_block, index) == 8);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(bitset64, block_bits) == 8 && offsetof(bitset64, n_blocks) == 10 &&
              offsetof(bitset64, blocks) == 12 && sizeof(bitset64) == 16);
#endif

// Block shift asked for by passing -1 to bitset64_create: 256-bit blocks.
inline constexpr int16_t BITSET64_DEFAULT_SHIFT = 2;
inline constexpr uint32_t BITSET64_ONE_BLOCK_MAX = 4096;

inline bool bitset64_offset_valid(const bitset64 *bs, uint32_t soff)
{
    return bs->blocks != nullptr && bs->n_blocks != 0 && bs->n_bits != 0 && soff < bs->n_bits;
}

// Fills *record for n_bits offsets; false when n_bits is 0.  Sets of at most
// 4096 bits get one block just large enough; larger ones blocks of
// 64 << shift bits (shift -1: the default).
inline bool bitset64_create(uint32_t n_bits, int16_t shift, bitset64 *record)
{
    if (n_bits == 0)
        return false;
    int block_shift;
    if (n_bits <= BITSET64_ONE_BLOCK_MAX) {
        uint32_t words = (n_bits + 63) / 64;
        block_shift = std::bit_width(words - 1); // log2 of words rounded up to a power of two
    } else {
        block_shift = shift == -1 ? BITSET64_DEFAULT_SHIFT : shift;
    }
    bool supported = block_shift >= 0 && block_shift <= 6;
    assert(supported);

    bitset64 &bs = *record;
    bs.n_bits = n_bits;
    bs.count = 0;
    bs.block_bits = static_cast<uint16_t>(64u << block_shift);
    // The block count is a 16-bit field: a set needing more blocks would
    // silently wrap it and every search would run past the array.
    const uint64_t blocks_needed = (uint64_t{n_bits} + bs.block_bits - 1) / bs.block_bits;
    bool block_count_fits = blocks_needed <= UINT16_MAX;
    assert(block_count_fits);
    bs.n_blocks = static_cast<uint16_t>(blocks_needed);
    bs.blocks = static_cast<bitset64_block *>(std::calloc(bs.n_blocks, sizeof(bitset64_block)));
    assert(bs.blocks != NULL);
    return true;
}

inline void bitset64_sub_block_alloc(bitset64 *bs, bitset64_block *blk)
{
    std::memset(static_cast<void *>(blk), 0, sizeof *blk);
    blk->sub_blocks = static_cast<uint64_t *>(std::calloc(bs->block_bits / 64, sizeof(uint64_t)));
    assert(blk->sub_blocks != NULL);
}

inline void bitset64_block_alloc(bitset64 *bs, bitset64_block *blk)
{
    assert(blk);
    bitset64_sub_block_alloc(bs, blk);
    blk->valid = 1;
}

// Frees the words and zeroes the record: valid, setbits and index become 0.
inline void bitset64_block_free(bitset64 *, bitset64_block *blk)
{
    std::free(blk->sub_blocks);
    std::memset(static_cast<void *>(blk), 0, sizeof *blk);
}

inline void bitset64_destroy(bitset64 *bs)
{
    if (bs == nullptr || bs->blocks == nullptr)
        return;
    for (uint32_t i = 0; i < bs->n_blocks; ++i)
        std::free(bs->blocks[i].sub_blocks);
    std::free(bs->blocks);
    bs->blocks = nullptr;
    bs->n_blocks = 0;
}

inline void bitset64_set(bitset64 *bs, uint32_t soff)
{
    bitset64_block *__blk = &bs->blocks[soff / bs->block_bits];
    if (!__blk->valid) {
        bitset64_block_alloc(bs, __blk);
        assert(__blk->valid == TRUE);
    }
    const uint32_t sblk_idx = (soff % bs->block_bits) / 64;
    const uint64_t bit = uint64_t{1} << (soff % 64);
    uint64_t &word = __blk->sub_blocks[sblk_idx];
    if ((word & bit) == 0) {
        __blk->setbits++;
        bs->count++;
    }
    if (word == 0)
        __blk->index |= uint64_t{1} << sblk_idx;
    word |= bit;
}

inline void bitset64_clear(bitset64 *bs, uint32_t soff)
{
    bitset64_block *__blk = &bs->blocks[soff / bs->block_bits];
    if (!__blk->valid)
        return;
    const uint32_t sblk_idx = (soff % bs->block_bits) / 64;
    const uint64_t bit = uint64_t{1} << (soff % 64);
    uint64_t &word = __blk->sub_blocks[sblk_idx];
    if ((word & bit) != 0) {
        __blk->setbits--;
        bs->count--;
    }
    word &= ~bit;
    if (word == 0)
        __blk->index &= ~(uint64_t{1} << sblk_idx);
    if (__blk->index == 0) {
        assert(__blk->setbits == 0);
        bitset64_block_free(bs, __blk);
    }
}

// Sets every bit, including those of the last block beyond n_bits, which
// the searches never report.
inline void bitset64_setall(bitset64 *bs)
{
    const uint32_t n_sblks = bs->block_bits / 64;
    bs->count = uint32_t{bs->n_blocks} * bs->block_bits;
    for (uint32_t i = 0; i < bs->n_blocks; ++i) {
        bitset64_block *blk = &bs->blocks[i];
        if (!blk->valid) {
            bitset64_block_alloc(bs, blk);
            assert(blk->valid == TRUE);
        }
        blk->setbits = bs->block_bits;
        std::memset(blk->sub_blocks, 0xFF, n_sblks * sizeof(uint64_t));
        blk->index = n_sblks == 64 ? ~uint64_t{0} : (uint64_t{1} << n_sblks) - 1;
    }
}

inline void bitset64_clearall(bitset64 *bs)
{
    for (uint32_t i = 0; i < bs->n_blocks; ++i)
        if (bs->blocks[i].valid)
            bitset64_block_free(bs, &bs->blocks[i]);
    bs->count = 0;
}

// Absolute offset of the lowest set bit of word sblk_idx of block number
// block, which the block's index says is non-zero.
inline int32_t bitset64_sub_block_first(const bitset64 *bs, uint32_t block,
                                        const bitset64_block *blk, uint32_t sblk_idx)
{
    const uint64_t word = blk->sub_blocks[sblk_idx];
    const int32_t soff = word != 0 ? std::countr_zero(word) : -1;
    assert(soff != -1);
    return static_cast<int32_t>(block * bs->block_bits + sblk_idx * 64 + static_cast<uint32_t>(soff));
}

// Offsets past n_bits live only in the last block (after bitset64_setall);
// no search reports them.
inline int32_t bitset64_within(const bitset64 *bs, int32_t soff)
{
    return soff != -1 && static_cast<uint32_t>(soff) >= bs->n_bits ? -1 : soff;
}

// Lowest set offset in the blocks from first_block on (-1: from block 0).
inline int32_t bitset64_getfirst_bitset(const bitset64 *bs, int32_t first_block)
{
    for (uint32_t i = first_block == -1 ? 0 : static_cast<uint32_t>(first_block);
         i < bs->n_blocks; ++i) {
        const bitset64_block *blk = &bs->blocks[i];
        if (!blk->valid)
            continue;
        assert(blk->index != 0);
        const int32_t soff = bitset64_sub_block_first(bs, i, blk, std::countr_zero(blk->index));
        assert(blk->setbits > 0);
        return bitset64_within(bs, soff);
    }
    return -1;
}

// Lowest set offset above soff, which must be a valid offset.  Its block may
// have lost its last bit since soff was reported.
inline int32_t bitset64_getnext_bitset(const bitset64 *bs, int32_t soff)
{
    assert(bitset64_offset_valid(bs, soff));
    const uint32_t off = static_cast<uint32_t>(soff);
    const uint32_t block = off / bs->block_bits;
    uint32_t sblk_idx = (off % bs->block_bits) / 64;
    const uint32_t bit = off % 64;
    const uint32_t n_sblks = bs->block_bits / 64;
    const bitset64_block *blk = &bs->blocks[block];

    if (blk->valid) {
        if (bit < 63) {
            const uint64_t above = blk->sub_blocks[sblk_idx] & (~uint64_t{0} << (bit + 1));
            if (above != 0)
                return bitset64_within(bs, static_cast<int32_t>(off - bit) + std::countr_zero(above));
        }
        const uint64_t later = sblk_idx < 63 ? blk->index & (~uint64_t{0} << (sblk_idx + 1)) : 0;
        if (later != 0) {
            sblk_idx = static_cast<uint32_t>(std::countr_zero(later));
            assert(sblk_idx < n_sblks);
            return bitset64_within(bs, bitset64_sub_block_first(bs, block, blk, sblk_idx));
        }
    }
    return bitset64_getfirst_bitset(bs, static_cast<int32_t>(block + 1));
}

// Lowest set offset, -1 when none or when the record is not usable.
inline int32_t bitset64_getfirst(const bitset64 *bs)
{
    if (bs->blocks == nullptr || bs->n_blocks == 0 || bs->n_bits == 0)
        return -1;
    return bitset64_getfirst_bitset(bs, 0);
}

// Lowest set offset above soff (-1: the lowest of all); -1 when none or
// when soff is not a valid offset of a usable record.
inline int32_t bitset64_getnext(const bitset64 *bs, int32_t soff)
{
    if (soff == -1)
        return bitset64_getfirst(bs);
    if (!bitset64_offset_valid(bs, static_cast<uint32_t>(soff)))
        return -1;
    return bitset64_getnext_bitset(bs, soff);
}

#endif
