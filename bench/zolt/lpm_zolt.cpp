// libzolt as an LPM peer, through its database façade (zolt_db_*), in three
// stride layouts per family.  This file is compiled twice: once against
// libzolt itself and once against the copy built the other way round
// (LPM_ZOLT_COPY), whose exported names carry a prefix so that both live in
// one process; LPM_ZOLT_PRODUCTION says which of the two builds of libzolt
// (checked or production) the file is compiled against.  Until the façade is
// in the tree this registers nothing.
#include "lpm_bench.h"

#if __has_include("zolt_db.h")
#include "zolt.h"
#include "zolt_db.h"
#define LPM_HAVE_ZOLT_DB 1
#else
#define LPM_HAVE_ZOLT_DB 0
#endif

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#ifndef LPM_ZOLT_PRODUCTION
#define LPM_ZOLT_PRODUCTION 0
#endif

namespace lpm {

#if LPM_HAVE_ZOLT_DB

namespace {

// Keys are the address bytes, most significant bit first.  An IPv6 key is the
// first 112 bits, the widest key libzolt holds; no stored prefix is longer.
struct KeyBytes {
    uint8_t b[16];
};

struct ZoltV4 {
    static constexpr int16_t key_bits = 32;
    static KeyBytes key(uint32_t a)
    {
        return {{static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
                 static_cast<uint8_t>(a)}};
    }
};

struct ZoltV6 {
    static constexpr int16_t key_bits = 112;
    static KeyBytes key(const V6::Addr &a)
    {
        KeyBytes k;
        std::copy(std::begin(a.b), std::end(a.b), k.b);
        return k;
    }
};

template <class F, class K> class ZoltPeer {
public:
    explicit ZoltPeer(zolt_db_t *mdb) : mdb_(mdb) {}
    ZoltPeer(const ZoltPeer &) = delete;
    ZoltPeer &operator=(const ZoltPeer &) = delete;

    ~ZoltPeer()
    {
        // A database is destroyed only once it is empty.
        if (stored_ > 0)
            for (const Prefix<F> &p : data<F>().table)
                remove(p);
        zolt_db_destroy_lpm_match(mdb_);
    }

    static std::unique_ptr<ZoltPeer> create(std::vector<zolt_stride_t> strides)
    {
        static char app_name[] = "bench_lpm";
        zolt_db_t *mdb = zolt_db_create_lpm_match(app_name, 0, strides.data(), static_cast<int16_t>(strides.size()),
                                                  K::key_bits, nullptr, nullptr, nullptr, nullptr);
        return mdb ? std::make_unique<ZoltPeer>(mdb) : nullptr;
    }

    bool add(const Prefix<F> &p, uint32_t hop)
    {
        KeyBytes k = K::key(p.addr);
        zolt_db_add_args_t args{};
        args.mdb = mdb_;
        args.key = k.b;
        args.key_bitsize = p.len;
        args.data = reinterpret_cast<void *>(static_cast<uintptr_t>(hop));
        args.config = nullptr;
        const bool ok = zolt_db_add(&args) == ZOLT_SUCCESS;
        stored_ += ok;
        return ok;
    }

    uint32_t lookup(const typename F::Addr &a) const
    {
        KeyBytes k = K::key(a);
        zolt_db_lookup_args_t args{};
        args.mdb = mdb_;
        args.key = k.b;
        args.key_bitsize = K::key_bits;
        args.r_data = nullptr;
        args.config = nullptr;
        if (zolt_db_lookup(&args) != ZOLT_SUCCESS)
            return 0;
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(args.r_data));
    }

    bool remove(const Prefix<F> &p)
    {
        KeyBytes k = K::key(p.addr);
        zolt_db_remove_args_t args{};
        args.mdb = mdb_;
        args.key = k.b;
        args.key_bitsize = p.len;
        args.config = nullptr;
        args.r_data = nullptr;
        const bool ok = zolt_db_remove(&args) == ZOLT_SUCCESS;
        stored_ -= ok;
        return ok;
    }

    int64_t held_bytes() const
    {
        const zolt_memory_stats_t &m = mdb_->status->memory_status.mem_stats;
        return static_cast<int64_t>(m.allocated_bytes - m.freed_bytes);
    }

private:
    zolt_db_t *mdb_;
    size_t stored_ = 0;
};

std::vector<zolt_stride_t> repeat(zolt_stride_t width, int times) { return std::vector<zolt_stride_t>(times, width); }

std::vector<zolt_stride_t> operator+(std::vector<zolt_stride_t> a, const std::vector<zolt_stride_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Stride layouts tried, each covering the whole key: even bytes, a wide first
// stride that ends on /24 for IPv4 (then bytes), and narrow 4-bit strides.
std::vector<std::vector<zolt_stride_t>> layouts(Family family)
{
    if (family == Family::v4)
        return {repeat(8, 4), {14, 10, 8}, repeat(4, 8)};
    return {repeat(8, 14), std::vector<zolt_stride_t>{14, 10, 8} + repeat(8, 10), repeat(4, 28)};
}

// "14-10-8x11": runs of one width written as width x count.
std::string layout_label(const std::vector<zolt_stride_t> &strides)
{
    std::string label;
    for (size_t i = 0; i < strides.size();) {
        size_t run = 1;
        while (i + run < strides.size() && strides[i + run] == strides[i])
            ++run;
        label += (label.empty() ? "" : "-") + std::to_string(strides[i]) + (run > 1 ? "x" + std::to_string(run) : "");
        i += run;
    }
    return label;
}

template <class F, class K> int register_layouts(Family family)
{
    int n = 0;
    for (const std::vector<zolt_stride_t> &strides : layouts(family)) {
        const std::string name = "zolt_" + layout_label(strides) + (LPM_ZOLT_PRODUCTION ? "_prod" : "_chk");
        register_peer<F, ZoltPeer<F, K>>(name, [strides] { return ZoltPeer<F, K>::create(strides); });
        ++n;
    }
    return n;
}

} // namespace

#endif

#ifdef LPM_ZOLT_COPY
int register_zolt_copy(Family family)
#else
int register_zolt(Family family)
#endif
{
#if LPM_HAVE_ZOLT_DB
    return family == Family::v4 ? register_layouts<V4, ZoltV4>(family) : register_layouts<V6, ZoltV6>(family);
#else
    (void)family;
    return 0;
#endif
}

} // namespace lpm
