/*
 * Checks hash_any against fixed vectors and against a simple byte-by-byte model. The same vectors
 * pin the model, which then supplies the expected hash for generated keys of 0 to 40 bytes. Each
 * generated key is copied to eight offsets and hashed there, so a result that depends on the
 * address of the key shows up as a mismatch.
 */
#include "lookup3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using kelda::lookup3::hash_any;

// Textbook byte-at-a-time hashlittle, the model the word-loading version
// must agree with.
uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

uint32_t model_hashlittle(const uint8_t *k, size_t length, uint32_t seed)
{
    uint32_t a, b, c;
    a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length) + seed;
    // Strictly greater, so the last 1 to 12 bytes are left for the final mixing below: a 12-byte
    // key runs no round here, a 30-byte key runs two and leaves 6.
    while (length > 12) {
        a += k[0] + (uint32_t{k[1]} << 8) + (uint32_t{k[2]} << 16) + (uint32_t{k[3]} << 24);
        b += k[4] + (uint32_t{k[5]} << 8) + (uint32_t{k[6]} << 16) + (uint32_t{k[7]} << 24);
        c += k[8] + (uint32_t{k[9]} << 8) + (uint32_t{k[10]} << 16) + (uint32_t{k[11]} << 24);
        a -= c; a ^= rot(c, 4);  c += b;
        b -= a; b ^= rot(a, 6);  a += c;
        c -= b; c ^= rot(b, 8);  b += a;
        a -= c; a ^= rot(c, 16); c += b;
        b -= a; b ^= rot(a, 19); a += c;
        c -= b; c ^= rot(b, 4);  b += a;
        length -= 12;
        k += 12;
    }
    // Only a key that was empty from the start gets here with 0, and its hash is the unmixed start
    // value.
    if (length == 0)
        return c;
    uint32_t *abc[3] = {&a, &b, &c};
    // Byte i joins word i / 4 at bit 8 * (i % 4): byte 6 goes into b, shifted left by 16. Absent
    // bytes count as zero.
    for (size_t i = 0; i < length; ++i)
        *abc[i / 4] += uint32_t{k[i]} << (8 * (i % 4));
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
    return c;
}

TEST(Lookup3, PublishedVectors)
{
    const char *four_score = "Four score and seven years ago";
    struct {
        const char *key;
        size_t length;
        uint32_t seed, expected;
    } cases[] = {
        {"", 0, 0, 0xdeadbeefu},
        {"", 0, 0xdeadbeefu, 0xbd5b7ddeu},
        {four_score, 30, 0, 0x17770551u},
        {four_score, 30, 1, 0xcd628161u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, hash_any(c.key, c.length, c.seed)) << c.length << " seed " << c.seed;
        // The model must meet the vectors too, or its agreement with hash_any in the next test
        // would prove little.
        EXPECT_EQ(c.expected, model_hashlittle(reinterpret_cast<const uint8_t *>(c.key), c.length,
                                               c.seed));
    }
}

// Every length around the 4- and 12-byte steps, at every alignment, with the
// key ending exactly at the end of its heap block so that AddressSanitizer
// reports any read past it.
TEST(Lookup3, AgreesWithByteModelForAllLengthsAndAlignments)
{
    const unsigned seed = 20261216;
    std::mt19937 rng(seed);
    for (size_t length = 0; length <= 40; ++length) {
        for (int variant = 0; variant < 3; ++variant) {
            // Random bytes with many zeros, then bytes that are never zero
            // (a zero byte cannot reveal a misplaced byte), then all ones.
            std::vector<uint8_t> bytes(length);
            for (auto &b : bytes)
                b = static_cast<uint8_t>(variant == 0   ? (rng() % 4 == 0 ? 0 : rng())
                                         : variant == 1 ? 1 + rng() % 255
                                                        : 0xFF);
            const uint32_t hash_seed = variant == 0 ? 0 : rng();
            const uint32_t expected = model_hashlittle(bytes.data(), length, hash_seed);
            for (size_t offset = 0; offset < 8; ++offset) {
                auto block = std::make_unique<uint8_t[]>(offset + length);
                // The data() of an empty vector may be null, which memcpy must not be given even
                // for zero bytes.
                if (length > 0)
                    std::memcpy(block.get() + offset, bytes.data(), length);
                ASSERT_EQ(expected, hash_any(block.get() + offset, length, hash_seed))
                    << "length " << length << " offset " << offset << " variant " << variant
                    << " rng seed " << seed;
            }
        }
    }
}

} // namespace
