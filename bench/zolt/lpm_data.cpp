#include "lpm_data.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

namespace lpm {

namespace {

// xoshiro256** seeded through splitmix64.
class Rng {
public:
    explicit Rng(uint64_t seed)
    {
        for (uint64_t &w : s_)
            w = splitmix(seed);
    }

    uint64_t next()
    {
        const uint64_t r = rotl(s_[1] * 5, 7) * 9;
        const uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return r;
    }

    // The modulo bias is below 2^-40 for the counts used here.
    uint64_t below(uint64_t n) { return next() % n; }

    template <class T> void shuffle(std::vector<T> &v)
    {
        for (size_t i = v.size(); i > 1; --i)
            std::swap(v[i - 1], v[below(i)]);
    }

private:
    static uint64_t splitmix(uint64_t &x)
    {
        uint64_t z = (x += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    uint64_t s_[4];
};

struct LengthShare {
    int len;
    double percent;
};

// A full IPv4 routing table: three prefixes in five are /24s, most of the rest
// /20-/23, a thin spread of shorter aggregates and of longer more-specifics.
constexpr LengthShare v4_shares[] = {
    {8, 0.002}, {9, 0.005}, {10, 0.01}, {11, 0.015}, {12, 0.03}, {13, 0.05}, {14, 0.1},
    {15, 0.12}, {16, 1.4},  {17, 0.9},  {18, 1.4},   {19, 2.4},  {20, 4},    {21, 5},
    {22, 12},   {23, 10},   {24, 60},   {25, 0.35},  {26, 0.3},  {27, 0.3},  {28, 0.3},
    {29, 0.35}, {30, 0.45}, {31, 0.05}, {32, 0.468}};

// A full IPv6 table: about half /48s, then the /32 and /29 allocations and the
// /40 and /44 assignments, a few down to /64.
constexpr LengthShare v6_shares[] = {
    {19, 0.05}, {20, 0.1},  {22, 0.1}, {23, 0.1}, {24, 0.2}, {26, 0.1}, {27, 0.1},
    {28, 0.5},  {29, 4},    {30, 0.5}, {31, 0.4}, {32, 12},  {33, 1},   {34, 0.8},
    {35, 0.6},  {36, 3},    {37, 0.4}, {38, 0.8}, {39, 0.5}, {40, 7.5}, {41, 0.8},
    {42, 1.5},  {43, 1},    {44, 7},   {45, 1.2}, {46, 2.5}, {47, 2},   {48, 49.05},
    {49, 0.1},  {50, 0.1},  {51, 0.1}, {52, 0.3}, {56, 1},   {60, 0.2}, {64, 0.4}};

// libzolt keys are at most 112 bits wide, so no longer IPv6 prefix is generated.
static_assert(std::all_of(std::begin(v6_shares), std::end(v6_shares),
                          [](const LengthShare &s) { return s.len <= 112; }));

// Prefixes of each length for a table of n: each share rounded down, the
// remainder given to the largest share.
template <size_t N> std::vector<std::pair<int, size_t>> length_counts(const LengthShare (&shares)[N], size_t n)
{
    std::vector<std::pair<int, size_t>> counts;
    size_t given = 0, largest = 0;
    for (size_t i = 0; i < N; ++i) {
        const size_t c = static_cast<size_t>(std::floor(static_cast<double>(n) * shares[i].percent / 100.0));
        counts.emplace_back(shares[i].len, c);
        given += c;
        if (shares[i].percent > shares[largest].percent)
            largest = i;
    }
    counts[largest].second += n - given;
    return counts;
}

size_t scaled(double full, double factor) { return std::max<size_t>(1, static_cast<size_t>(std::llround(full * factor))); }

// Draws until want draws were new; at absurd scales the short lengths run out
// of distinct prefixes, so it also stops after many repeats in a row.
template <class Draw> void draw_distinct(size_t want, Draw draw_new)
{
    for (size_t made = 0, repeats = 0; made < want && repeats < 1000;) {
        if (draw_new()) {
            ++made;
            repeats = 0;
        } else {
            ++repeats;
        }
    }
}

// ---- IPv4 --------------------------------------------------------------------

constexpr uint32_t mask4(int len) { return len == 0 ? 0 : ~uint32_t{0} << (32 - len); }

// First octets of the unicast space a full table announces: not 0, 10 and
// 127, nor multicast and above.
std::vector<uint32_t> v4_first_octets()
{
    std::vector<uint32_t> octets;
    for (uint32_t o = 1; o <= 223; ++o)
        if (o != 10 && o != 127)
            octets.push_back(o);
    return octets;
}

// ---- IPv6 --------------------------------------------------------------------

struct U128 {
    uint64_t hi = 0, lo = 0;
    bool operator==(const U128 &) const = default;
};

constexpr uint64_t mask64(int len) { return len <= 0 ? 0 : len >= 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - len); }

U128 masked(U128 a, int len) { return {a.hi & mask64(len), a.lo & mask64(len - 64)}; }

// base (len base_len) with the bits from base_len on drawn at random.
U128 inside(U128 base, int base_len, Rng &rng)
{
    return {base.hi | (rng.next() & ~mask64(base_len)), base.lo | (rng.next() & ~mask64(base_len - 64))};
}

V6::Addr to_addr(U128 a)
{
    V6::Addr out;
    for (int i = 0; i < 8; ++i) {
        out.b[i] = static_cast<uint8_t>(a.hi >> (56 - 8 * i));
        out.b[8 + i] = static_cast<uint8_t>(a.lo >> (56 - 8 * i));
    }
    return out;
}

U128 from_addr(const V6::Addr &a)
{
    U128 out;
    for (int i = 0; i < 8; ++i) {
        out.hi = out.hi << 8 | a.b[i];
        out.lo = out.lo << 8 | a.b[8 + i];
    }
    return out;
}

struct Block {
    U128 base;
    int len;
};

struct BlockHash {
    size_t operator()(const Block &b) const
    {
        const uint64_t h = b.base.hi * 0x9e3779b97f4a7c15u ^ b.base.lo * 0xc2b2ae3d27d4eb4fu ^ static_cast<uint64_t>(b.len);
        return static_cast<size_t>(h ^ (h >> 32));
    }
};

struct BlockEq {
    bool operator()(const Block &a, const Block &b) const { return a.base == b.base && a.len == b.len; }
};

using BlockSet = std::unordered_set<Block, BlockHash, BlockEq>;

// The registries' blocks every global route sits in.
const Block rir_blocks[] = {{{0x2001ull << 48, 0}, 16}, {{0x2400ull << 48, 0}, 12}, {{0x2600ull << 48, 0}, 12},
                            {{0x2800ull << 48, 0}, 12}, {{0x2a00ull << 48, 0}, 12}, {{0x2c00ull << 48, 0}, 12}};

// Parents of the prefixes longer than /32: half sit inside an announced
// /29-/32 allocation (more-specifics), half inside /32s whose aggregate is not
// announced (independent assignments), about sixteen to such a /32.
struct LongParents {
    std::vector<Block> allocations, pools;

    LongParents(const std::vector<Block> &announced, size_t n_long, Rng &rng)
    {
        for (const Block &b : announced)
            if (b.len >= 29 && b.len <= 32)
                allocations.push_back(b);
        for (size_t i = 0; i < std::max<size_t>(1, n_long / 16); ++i) {
            const Block &rir = rir_blocks[rng.below(std::size(rir_blocks))];
            pools.push_back({masked(inside(rir.base, rir.len, rng), 32), 32});
        }
    }

    const Block &pick(Rng &rng) const
    {
        if (!allocations.empty() && (rng.next() & 1))
            return allocations[rng.below(allocations.size())];
        return pools[rng.below(pools.size())];
    }
};

} // namespace

size_t Scale::v4_prefixes() const { return scaled(900000, factor); }
size_t Scale::v6_prefixes() const { return scaled(200000, factor); }
size_t Scale::lookups() const { return scaled(10000000, factor); }

Dataset<V4> make_v4(const Scale &scale)
{
    Rng rng(scale.seed ^ 4);
    const std::vector<uint32_t> octets = v4_first_octets();
    Dataset<V4> d;
    std::unordered_set<uint64_t> seen;
    for (auto [len, want] : length_counts(v4_shares, scale.v4_prefixes())) {
        draw_distinct(want, [&, len = len] {
            const uint32_t a = (octets[rng.below(octets.size())] << 24 | static_cast<uint32_t>(rng.next() >> 40)) & mask4(len);
            if (!seen.insert(static_cast<uint64_t>(a) << 8 | static_cast<uint64_t>(len)).second)
                return false;
            d.table.push_back({a, static_cast<uint8_t>(len)});
            return true;
        });
    }
    rng.shuffle(d.table);
    const size_t n = scale.lookups();
    d.random.resize(n);
    d.hits.resize(n);
    for (uint32_t &a : d.random)
        a = static_cast<uint32_t>(rng.next() >> 32);
    for (uint32_t &a : d.hits) {
        const Prefix<V4> &p = d.table[rng.below(d.table.size())];
        a = p.addr | (static_cast<uint32_t>(rng.next() >> 32) & ~mask4(p.len));
    }
    return d;
}

Dataset<V6> make_v6(const Scale &scale)
{
    Rng rng(scale.seed ^ 6);
    const auto counts = length_counts(v6_shares, scale.v6_prefixes());
    size_t n_long = 0;
    for (auto [len, c] : counts)
        n_long += len > 32 ? c : 0;

    std::vector<Block> made_blocks;
    BlockSet seen;
    std::optional<LongParents> parents; // made once every allocation exists
    for (auto [len, want] : counts) { // lengths ascending
        if (len > 32 && !parents)
            parents.emplace(made_blocks, n_long, rng);
        draw_distinct(want, [&, len = len] {
            const Block &parent = len > 32 ? parents->pick(rng) : rir_blocks[rng.below(std::size(rir_blocks))];
            const Block b{masked(inside(parent.base, parent.len, rng), len), len};
            if (!seen.insert(b).second)
                return false;
            made_blocks.push_back(b);
            return true;
        });
    }

    Dataset<V6> d;
    for (const Block &b : made_blocks)
        d.table.push_back({to_addr(b.base), static_cast<uint8_t>(b.len)});
    rng.shuffle(d.table);
    const size_t n = scale.lookups();
    d.random.resize(n);
    d.hits.resize(n);
    // Random addresses are drawn from 2000::/3, the global unicast space: a
    // packet to anywhere else never reaches a routing lookup.
    for (V6::Addr &a : d.random)
        a = to_addr(inside({0x2000ull << 48, 0}, 3, rng));
    for (V6::Addr &a : d.hits) {
        const Prefix<V6> &p = d.table[rng.below(d.table.size())];
        a = to_addr(inside(from_addr(p.addr), p.len, rng));
    }
    return d;
}

size_t tbl8_groups(const std::vector<Prefix<V4>> &table)
{
    std::unordered_set<uint32_t> slash24s;
    for (const Prefix<V4> &p : table)
        if (p.len > 24)
            slash24s.insert(p.addr >> 8);
    return slash24s.size();
}

size_t tbl8_groups(const std::vector<Prefix<V6>> &table)
{
    BlockSet paths;
    for (const Prefix<V6> &p : table)
        for (int bytes = 3; bytes * 8 < p.len; ++bytes)
            paths.insert({masked(from_addr(p.addr), bytes * 8), bytes * 8});
    return paths.size();
}

} // namespace lpm
