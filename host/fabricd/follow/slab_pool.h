// Small blocks of a few fixed sizes, in slabs of their own, handed back to
// the system as the slabs empty.  The follower's table is millions of small
// records (the trie's nodes, the entries, the programming unit's nodes).  In
// the C library's heap they share pages with everything else, so memory
// freed by a withdrawal or a deletion stays in the process until a trim
// walks the whole heap for it (190 ms in one call once a full table is
// gone), and every block pays the allocator's header and rounding.
//
// Here a block's size picks its class (a multiple of 8 bytes, up to
// `largest`); a class takes its blocks from slabs of `slab_size` bytes that
// hold blocks of that size only, with no header per block.  Slabs are
// carved from regions of `region_size` bytes, mapped aligned so that a
// block's slab is its address rounded down.  Each class keeps one slab that
// empties for its next allocations (so that a count going up and down
// across a slab's edge does not drop and fault it in each time); the other
// slabs that empty wait, ready for any class, until `held_empty` of them
// wait: then they are all handed back at once, a region whose slabs are all
// free unmapped, the others' pages dropped a run of adjacent slabs at a
// time.  Dropping pages flushes the process's address translations on
// every processor it runs on, which is costly enough (and on a virtual
// machine, now and then very long) that it is done in batches, not a slab at
// a time.  release() hands back every slab waiting.
//
// One thread only: the loop's.  Blocks larger than `largest` come from the
// C library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <vector>

struct zolt_memory_callback_config;

namespace follow {

class slab_pool {
public:
    static constexpr size_t slab_size = 64 * 1024;
    static constexpr size_t region_size = 2 * 1024 * 1024;
    static constexpr size_t largest = 512;
    static constexpr size_t held_empty = 64;
    static constexpr size_t align = 8;

    slab_pool() = default;
    // Unmaps every region; blocks still held are gone with them.
    ~slab_pool();
    slab_pool(const slab_pool &) = delete;
    slab_pool &operator=(const slab_pool &) = delete;

    // A block of at least `bytes` (not zeroed, aligned to 8); null when the
    // system has no memory left.
    void *allocate(size_t bytes);
    // Gives back a block of allocate(bytes), with the same `bytes`.
    void deallocate(void *p, size_t bytes);
    // Hands the empty slabs that wait back to the system.
    void release();

    struct figures {
        size_t blocks = 0;       // handed out, in slabs
        size_t block_bytes = 0;  // their sizes (class sizes)
        size_t slabs = 0;        // in use, the spares included
        size_t spare_slabs = 0;  // empty, kept one per class
        size_t empty_slabs = 0;  // empty, waiting to be handed back (or taken)
        size_t regions = 0;      // mapped
        size_t large_blocks = 0; // from the C library
    };
    const figures &stats() const { return figures_; }

    // Fills cb with the trie database's memory callbacks, allocating from
    // this pool (the pool must outlive every database made with them).
    void zolt_callbacks(zolt_memory_callback_config &cb);

private:
    struct slab;
    struct region {
        uint32_t live = 0;          // slabs given out (to classes)
        std::vector<uint8_t> free;  // indexes of its free slabs, a stack
    };
    static constexpr size_t classes = largest / align;
    static constexpr size_t slabs_per_region = region_size / slab_size;
    static const size_t header_bytes; // a slab's, before its blocks

    slab *new_slab(size_t klass);
    void drop_slab(slab *s); // into empty_, handed back with the next batch
    void unlist(slab *s);
    void push_front(slab *s);

    slab *room_[classes] = {};  // per class: slabs with a free block, a list
    slab *spare_[classes] = {}; // per class: one empty slab kept
    std::vector<slab *> empty_; // the other empty slabs, not handed back yet
    std::map<uintptr_t, region> regions_; // by address
    size_t with_free_ = 0;      // regions holding a free slab
    figures figures_;
};

// An allocator for node-based containers: single elements from the pool,
// arrays (and over-aligned types) from the C++ runtime.
template <class T> struct pool_allocator {
    using value_type = T;
    slab_pool *pool = nullptr;

    explicit pool_allocator(slab_pool *p) noexcept : pool(p) {}
    template <class U> pool_allocator(const pool_allocator<U> &o) noexcept : pool(o.pool) {}

    T *allocate(size_t n)
    {
        if (n == 1 && pool != nullptr && sizeof(T) <= slab_pool::largest && alignof(T) <= slab_pool::align) {
            if (void *p = pool->allocate(sizeof(T)))
                return static_cast<T *>(p);
            throw std::bad_alloc();
        }
        return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t{alignof(T)}));
    }
    void deallocate(T *p, size_t n) noexcept
    {
        if (n == 1 && pool != nullptr && sizeof(T) <= slab_pool::largest && alignof(T) <= slab_pool::align)
            pool->deallocate(p, sizeof(T));
        else
            ::operator delete(p, std::align_val_t{alignof(T)});
    }
    template <class U> bool operator==(const pool_allocator<U> &o) const noexcept { return pool == o.pool; }
};

} // namespace follow
