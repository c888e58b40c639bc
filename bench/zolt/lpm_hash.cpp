// The obvious hand-written LPM: one std::unordered_map per prefix length,
// probed from the longest length that holds anything down to the shortest.
#include "lpm_bench.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace lpm {

namespace {

// Counts what the maps ask for, so the baseline can tell what it holds.
template <class T> struct CountingAllocator {
    using value_type = T;
    // Borrowed counter, shared by every copy of the allocator; its owner has to outlive every
    // container that uses it.
    int64_t *bytes;

    explicit CountingAllocator(int64_t *b) : bytes(b) {}
    // An unordered_map rebinds its allocator to node and bucket types; passing the pointer on
    // makes those allocations count into the same total.
    template <class U> CountingAllocator(const CountingAllocator<U> &o) : bytes(o.bytes) {}

    T *allocate(size_t n)
    {
        *bytes += static_cast<int64_t>(n * sizeof(T));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T *p, size_t n)
    {
        *bytes -= static_cast<int64_t>(n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U> bool operator==(const CountingAllocator<U> &o) const { return bytes == o.bytes; }
};

// Keys of each family: the address with the bits past the length cleared.
struct Key4 {
    using Key = uint32_t;
    using Hash = std::hash<uint32_t>;
    static Key load(uint32_t a) { return a; }
    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. For length 24
    // the mask is 0xFFFFFF00.
    static Key cut(Key k, int len) { return len == 0 ? 0 : k & (~uint32_t{0} << (32 - len)); }
};

struct Key6 {
    struct Key {
        uint64_t hi, lo;
        bool operator==(const Key &) const = default;
    };
    struct Hash {
        size_t operator()(const Key &k) const
        {
            // A /48 key has 16 zero low bits in hi and zero in lo, so the products leave the low
            // 16 bits of h zero; the final shift folds higher bits into them.
            const uint64_t h = k.hi * 0x9e3779b97f4a7c15u ^ k.lo * 0xc2b2ae3d27d4eb4fu;
            return static_cast<size_t>(h ^ (h >> 29));
        }
    };
    static Key load(const V6::Addr &a)
    {
        Key k{0, 0};
        for (int i = 0; i < 8; ++i) {
            k.hi = k.hi << 8 | a.b[i];
            k.lo = k.lo << 8 | a.b[8 + i];
        }
        return k;
    }
    // Clamping both ends lets cut pass len - 64 unchecked: length 48 gives lo mask(-16), which is
    // 0, and length 112 keeps all of hi and 48 bits of lo.
    static uint64_t mask(int len) { return len <= 0 ? 0 : len >= 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - len); }
    static Key cut(Key k, int len) { return {k.hi & mask(len), k.lo & mask(len - 64)}; }
};

template <class F, class K> class HashPerLength {
public:
    HashPerLength()
    {
        // Lengths 0 and F::bits are both valid, hence one map more than there are bits.
        maps_.reserve(F::bits + 1);
        for (int len = 0; len <= F::bits; ++len)
            maps_.emplace_back(0, typename K::Hash(), std::equal_to<typename K::Key>(), Alloc(&bytes_));
    }
    // The maps' allocators point at this object's bytes_, so a copy would count into the original.
    HashPerLength(const HashPerLength &) = delete;
    HashPerLength &operator=(const HashPerLength &) = delete;

    bool add(const Prefix<F> &p, uint32_t hop)
    {
        Map &m = maps_[p.len];
        // A duplicate prefix keeps its first hop and returns false, which build reports as a
        // refusal.
        if (!m.emplace(K::cut(K::load(p.addr), p.len), hop).second)
            return false;
        // Size 1 means this length was empty until now. With lengths_ at {24, 16}, a first /20
        // makes it {24, 20, 16}.
        if (m.size() == 1)
            lengths_.insert(std::lower_bound(lengths_.begin(), lengths_.end(), p.len, std::greater<int>()), p.len);
        return true;
    }

    uint32_t lookup(const typename F::Addr &a) const
    {
        const typename K::Key k = K::load(a);
        // Lengths run in descending order, so the first hit is the longest match and ends the
        // search.
        for (int len : lengths_) {
            const Map &m = maps_[len];
            if (auto it = m.find(K::cut(k, len)); it != m.end())
                return it->second;
        }
        return 0;
    }

    bool remove(const Prefix<F> &p)
    {
        Map &m = maps_[p.len];
        if (m.erase(K::cut(K::load(p.addr), p.len)) == 0)
            return false;
        // Dropping an emptied length spares lookups a useless probe and lets add insert it again
        // without a duplicate.
        if (m.empty())
            lengths_.erase(std::find(lengths_.begin(), lengths_.end(), p.len));
        return true;
    }

    int64_t held_bytes() const { return bytes_; }

private:
    using Alloc = CountingAllocator<std::pair<const typename K::Key, uint32_t>>;
    using Map = std::unordered_map<typename K::Key, uint32_t, typename K::Hash, std::equal_to<typename K::Key>, Alloc>;

    int64_t bytes_ = 0;         // before the maps, which count into it
    std::vector<Map> maps_;     // indexed by prefix length
    std::vector<int> lengths_;  // lengths holding entries, longest first
};

template <class F, class K> void register_one()
{
    register_peer<F, HashPerLength<F, K>>("hash_per_len", [] { return std::make_unique<HashPerLength<F, K>>(); });
}

} // namespace

int register_hash(Family family)
{
    if (family == Family::v4)
        register_one<V4, Key4>();
    else
        register_one<V6, Key6>();
    return 1;
}

} // namespace lpm
