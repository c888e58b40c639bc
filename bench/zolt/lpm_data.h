// Route tables and lookup addresses for the LPM benchmark.  Everything comes
// from one seed through our own generator (not <random>'s distributions, whose
// output differs between standard libraries), so every run, every machine and
// every peer in a run sees the same prefixes in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lpm {

// IPv4 addresses are held in host order, as rte_lpm and a hand-written table
// take them; IPv6 addresses as the 16 bytes of the wire, first byte first.
struct V4 {
    using Addr = uint32_t;
    static constexpr int bits = 32;
    static constexpr const char *name = "ipv4";
};

struct V6 {
    struct Addr {
        uint8_t b[16];
    };
    static constexpr int bits = 128;
    static constexpr const char *name = "ipv6";
};

enum class Family { v4, v6 };

template <class F> struct Prefix {
    typename F::Addr addr; // bits beyond len are zero
    uint8_t len;
};

template <class F> struct Dataset {
    std::vector<Prefix<F>> table;        // in the order they are added and removed
    std::vector<typename F::Addr> random; // anywhere in the routed space
    std::vector<typename F::Addr> hits;   // each inside a stored prefix
};

// Factor 1 is full size: a whole Internet routing table of each family and
// 10 M addresses per lookup set; the factor scales all three counts.  The
// default, a quarter, keeps a run of every peer to minutes on a small machine
// (rte_lpm's add and delete slow down as its table grows).
struct Scale {
    double factor = 0.25;
    uint64_t seed = 0x5eed1e55;
    size_t v4_prefixes() const;
    size_t v6_prefixes() const;
    size_t lookups() const;
};

Dataset<V4> make_v4(const Scale &scale);
Dataset<V6> make_v6(const Scale &scale);

// The next hop stored with table entry i.  Never 0, which every peer's
// adapter returns for "no match", and within the 21 bits rte_lpm6 keeps.
inline uint32_t hop_of(size_t i) { return 1 + static_cast<uint32_t>(i % 0xFFFFF); }

// Table groups rte_lpm / rte_lpm6 need for this table: one per /24 holding
// longer prefixes, and for IPv6 one per byte-aligned path below /24 as well.
size_t tbl8_groups(const std::vector<Prefix<V4>> &table);
size_t tbl8_groups(const std::vector<Prefix<V6>> &table);

} // namespace lpm
