#include "slab_pool.h"

#include "zolt_memory.h"
#include "zolt_types.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

namespace follow {

// At the start of every slab; its blocks follow.
struct slab_pool::slab {
    slab *prev = nullptr, *next = nullptr; // in its class's list of slabs with room
    void *free = nullptr;                  // blocks given back, a list through them
    uint32_t used = 0;                     // blocks handed out
    uint32_t fresh = 0;                    // offset of the first block never handed out
    uint32_t size = 0;                     // of its blocks
    uint32_t klass = 0;
    bool listed = false;                   // in room_[klass]
};

namespace {


size_t class_of(size_t bytes) { return (bytes + slab_pool::align - 1) / slab_pool::align - 1; }

} // namespace

// The blocks start a cache line in.
const size_t slab_pool::header_bytes = (sizeof(slab) + 63) / 64 * 64;

slab_pool::~slab_pool()
{
    for (auto &[at, r] : regions_)
        munmap(reinterpret_cast<void *>(at), region_size);
}

void slab_pool::unlist(slab *s)
{
    if (!s->listed)
        return;
    if (s->prev != nullptr)
        s->prev->next = s->next;
    else
        room_[s->klass] = s->next;
    if (s->next != nullptr)
        s->next->prev = s->prev;
    s->prev = s->next = nullptr;
    s->listed = false;
}

void slab_pool::push_front(slab *s)
{
    s->prev = nullptr;
    s->next = room_[s->klass];
    if (s->next != nullptr)
        s->next->prev = s;
    room_[s->klass] = s;
    s->listed = true;
}

// An empty slab that waits (still resident), or a free slab of the lowest
// region that has one (so that the slabs in use gather in few regions, and
// the others can go), or a new region.
slab_pool::slab *slab_pool::new_slab(size_t klass)
{
    if (slab *s = spare_[klass]) {
        spare_[klass] = nullptr;
        figures_.spare_slabs--;
        return s;
    }
    uintptr_t at = 0;
    if (!empty_.empty()) {
        at = reinterpret_cast<uintptr_t>(empty_.back());
        empty_.pop_back();
        figures_.empty_slabs--;
    } else {
        auto it = regions_.end();
        if (with_free_ > 0) {
            for (it = regions_.begin(); it != regions_.end() && it->second.free.empty(); ++it) {
            }
        }
        if (it == regions_.end()) {
            // Twice the size mapped, then trimmed to an aligned region.
            void *p = mmap(nullptr, 2 * region_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                return nullptr;
            const uintptr_t raw = reinterpret_cast<uintptr_t>(p);
            const uintptr_t base = (raw + region_size - 1) & ~uintptr_t{region_size - 1};
            if (base > raw)
                munmap(p, base - raw);
            if (raw + 2 * region_size > base + region_size)
                munmap(reinterpret_cast<void *>(base + region_size), raw + 2 * region_size - base - region_size);
#ifdef MADV_NOHUGEPAGE
            // A huge page would make a slab's first block cost 2 MiB of memory.
            madvise(reinterpret_cast<void *>(base), region_size, MADV_NOHUGEPAGE);
#endif
            region r;
            for (size_t i = slabs_per_region; i-- > 0;)
                r.free.push_back(static_cast<uint8_t>(i));
            it = regions_.emplace(base, std::move(r)).first;
            with_free_++;
            figures_.regions++;
        }
        region &r = it->second;
        at = it->first + r.free.back() * slab_size;
        r.free.pop_back();
        if (r.free.empty())
            with_free_--;
        r.live++;
        figures_.slabs++;
    }
    auto *s = new (reinterpret_cast<void *>(at)) slab;
    s->size = static_cast<uint32_t>((klass + 1) * align);
    s->klass = static_cast<uint32_t>(klass);
    s->fresh = static_cast<uint32_t>(header_bytes);
    return s;
}

void slab_pool::drop_slab(slab *s)
{
    empty_.push_back(s);
    figures_.empty_slabs++;
    if (empty_.size() >= held_empty)
        release();
}

void slab_pool::release()
{
    std::sort(empty_.begin(), empty_.end());
    for (size_t i = 0; i < empty_.size();) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(empty_[i]) & ~uintptr_t{region_size - 1};
        size_t end = i;
        while (end < empty_.size() && (reinterpret_cast<uintptr_t>(empty_[end]) & ~uintptr_t{region_size - 1}) == base)
            ++end;
        auto it = regions_.find(base);
        assert(it != regions_.end());
        region &r = it->second;
        const size_t n = end - i;
        assert(r.live >= n);
        r.live -= static_cast<uint32_t>(n);
        figures_.slabs -= n;
        if (r.live == 0) {
            if (!r.free.empty())
                with_free_--;
            munmap(reinterpret_cast<void *>(base), region_size);
            regions_.erase(it);
            figures_.regions--;
        } else {
            if (r.free.empty())
                with_free_++;
            // A run of adjacent slabs at a time.
            for (size_t j = i; j < end;) {
                size_t k = j + 1;
                while (k < end && reinterpret_cast<uintptr_t>(empty_[k]) ==
                                      reinterpret_cast<uintptr_t>(empty_[k - 1]) + slab_size)
                    ++k;
                madvise(empty_[j], (k - j) * slab_size, MADV_DONTNEED);
                for (size_t m = j; m < k; ++m)
                    r.free.push_back(static_cast<uint8_t>((reinterpret_cast<uintptr_t>(empty_[m]) - base) / slab_size));
                j = k;
            }
        }
        i = end;
    }
    figures_.empty_slabs = 0;
    empty_.clear();
}

void *slab_pool::allocate(size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    if (bytes > largest) {
        void *p = std::malloc(bytes);
        if (p != nullptr)
            figures_.large_blocks++;
        return p;
    }
    const size_t k = class_of(bytes);
    slab *s = room_[k];
    if (s == nullptr) {
        s = new_slab(k);
        if (s == nullptr)
            return nullptr;
        push_front(s);
    }
    void *p;
    if (s->free != nullptr) {
        p = s->free;
        std::memcpy(&s->free, p, sizeof(void *));
    } else {
        p = reinterpret_cast<char *>(s) + s->fresh;
        s->fresh += s->size;
    }
    s->used++;
    figures_.blocks++;
    figures_.block_bytes += s->size;
    if (s->free == nullptr && s->fresh + s->size > slab_size)
        unlist(s); // full
    return p;
}

void slab_pool::deallocate(void *p, size_t bytes)
{
    if (p == nullptr)
        return;
    if (bytes == 0)
        bytes = 1;
    if (bytes > largest) {
        std::free(p);
        figures_.large_blocks--;
        return;
    }
    auto *s = reinterpret_cast<slab *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{slab_size - 1});
    assert(s->klass == class_of(bytes) && s->used > 0);
    std::memcpy(p, &s->free, sizeof(void *));
    s->free = p;
    s->used--;
    figures_.blocks--;
    figures_.block_bytes -= s->size;
    if (s->used == 0) {
        unlist(s);
        const size_t k = s->klass;
        if (spare_[k] == nullptr) {
            // Kept as it is, its blocks on its list; it holds no one's data.
            spare_[k] = s;
            figures_.spare_slabs++;
        } else {
            drop_slab(s);
        }
        return;
    }
    if (!s->listed)
        push_front(s);
}

// The trie database's callbacks.  Each block starts with the header the
// database checks (its size there says what to give back), sized as its
// own allocator sizes them, so that its accounting reads the same.
namespace {

void *zolt_take(zolt_memory_config *cfg, zolt_memory_stats_t *sts, uint64_t requested)
{
    auto *pool = static_cast<slab_pool *>(cfg->memory_cb.alloc_cb_data);
    const uint64_t size = sizeof(zolt_memory_header_t) + ((requested + 8) & ~uint64_t{7});
    if (size > UINT32_MAX)
        return nullptr;
    void *block = pool->allocate(static_cast<size_t>(size));
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, static_cast<size_t>(size));
    auto *h = static_cast<zolt_memory_header_t *>(block);
    h->magic = ZOLT_MEMORY_MAGIC;
    h->size = static_cast<uint32_t>(size);
    h->overhead = static_cast<uint32_t>(size - requested);
    sts->alloc_calls += 1;
    sts->allocated_bytes += h->size;
    sts->overhead_bytes += h->overhead;
    return h + 1;
}

void *zolt_alloc(zolt_memory_alloc_callback_context_t *c) { return zolt_take(c->cfg, c->sts, c->size); }

void *zolt_calloc(zolt_memory_calloc_callback_context_t *c)
{
    return zolt_take(c->cfg, c->sts, uint64_t{c->n_elems} * c->size);
}

void zolt_give(zolt_memory_free_callback_context_t *c)
{
    auto *pool = static_cast<slab_pool *>(c->cfg->memory_cb.free_cb_data);
    auto *h = static_cast<zolt_memory_header_t *>(c->memory) - 1;
    if (!zolt_memory_header_t_free_validate(h)) {
        // A damaged header: what to give back is unknown.
        std::abort();
    }
    const uint32_t size = h->size;
    c->sts->free_calls += 1;
    c->sts->freed_bytes += size;
    c->sts->overhead_bytes -= h->overhead;
    pool->deallocate(h, size);
}

} // namespace

void slab_pool::zolt_callbacks(zolt_memory_callback_config &cb)
{
    cb.alloc_cb = zolt_alloc;
    cb.alloc_cb_data = this;
    cb.calloc_cb = zolt_calloc;
    cb.calloc_cb_data = this;
    cb.free_cb = zolt_give;
    cb.free_cb_data = this;
}

} // namespace follow
