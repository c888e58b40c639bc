// Byte-string hash of the hash tables: Bob Jenkins' lookup3 "hashlittle"
// (public-domain algorithm, 2006).
//
// Kept inside the library (hidden, in its own namespace) so that a daemon
// that brings its own hash_any does not collide with ours; the bucket of a
// key, and so the order of every walk, must match what that hash_any gives
// on a little-endian machine.  Inline: every table operation hashes once.
//
// The reference code reads aligned keys a word at a time and may read past
// the end of the key inside the last word; here words are assembled with
// memcpy (a plain load on both our targets, which are little-endian) and the
// tail byte by byte, so no byte beyond the key is touched and the alignment
// of the key does not matter.  The result equals hashlittle for every key.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "word loads below assume the little-endian byte order of hashlittle");

namespace kelda::lookup3 {
namespace detail {

inline constexpr uint32_t rot(uint32_t x, int k) { return std::rotl(x, k); }

inline void mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
}

inline void final_mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
}

inline uint32_t load32(const uint8_t *p)
{
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

} // namespace detail

// hashlittle(key, length, seed); reads exactly length bytes, any alignment.
inline uint32_t hash_any(const void *key, size_t length, uint32_t seed)
{
    const auto *k = static_cast<const uint8_t *>(key);
    uint32_t a, b, c;
    using namespace detail;
    a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length) + seed;

    while (length > 12) {
        a += load32(k);
        b += load32(k + 4);
        c += load32(k + 8);
        mix(a, b, c);
        length -= 12;
        k += 12;
    }

    // The last 1..12 bytes, little-endian into a, b, c; nothing left means
    // no final mix at all.
    switch (length) {
    case 12: c += load32(k + 8); b += load32(k + 4); a += load32(k); break;
    case 11: c += static_cast<uint32_t>(k[10]) << 16; [[fallthrough]];
    case 10: c += static_cast<uint32_t>(k[9]) << 8; [[fallthrough]];
    case 9: c += k[8]; [[fallthrough]];
    case 8: b += load32(k + 4); a += load32(k); break;
    case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += load32(k); break;
    case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    case 0: return c;
    }
    final_mix(a, b, c);
    return c;
}

} // namespace kelda::lookup3
