// A hash map that grows without stopping the loop.  A std::unordered_map
// that outgrows its buckets moves every element into a new bucket array in
// the one insertion that crossed the line: with a million routes that is a
// hundred milliseconds and more inside one netlink callback.  This map keeps
// two tables: when the one taking insertions is full, it becomes the old
// one, a new one twice the size takes the insertions, and every insertion
// moves a few elements from the old to the new (the nodes themselves: no
// copy, and an element keeps its address, which callers hold pointers to),
// so the old is empty long before the new one is full.  Lookups look in
// both.
//
// Even making the new table's bucket array costs: zeroed by the program, a
// million buckets are 8 MiB written at once, thousands of page faults (30 ms
// at a full table).  A large array is therefore mapped from the system,
// which hands out zero pages only as they are first written, so the faults
// come a few at a time, with the insertions that fill it.
#pragma once

#include "slab_pool.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <tuple>
#include <utility>

namespace follow {

template <class K, class V, class H> class growing_map {
public:
    using value_type = std::pair<const K, V>;
    // Elements moved from the old table by each insertion.  Above one, the
    // old table is empty before the new one (twice the size) fills.
    static constexpr size_t step = 8;
    // Empty buckets of the old table an insertion passes at most.
    static constexpr size_t scan = 64;
    // Bucket arrays from this size on are mapped, not allocated.
    static constexpr size_t map_from = 256 * 1024;

    // pool: where the nodes come from (null: the C++ runtime); it must
    // outlive the map.
    explicit growing_map(slab_pool *pool = nullptr) : pool_(pool) {}
    ~growing_map() { clear(); }
    growing_map(const growing_map &) = delete;
    growing_map &operator=(const growing_map &) = delete;

    value_type *find(const K &k) { return find(H()(k), k); }
    const value_type *find(const K &k) const { return const_cast<growing_map *>(this)->find(k); }

    // The element of k, made (value-initialised) if there was none.
    std::pair<value_type *, bool> try_emplace(const K &k)
    {
        const uint64_t h = H()(k);
        if (value_type *v = find(h, k))
            return {v, false};
        moved_ = 0;
        if (now_.size + 1 > now_.count) {
            while (old_.size > 0) // not reached with step > 1; bounded all the same
                move_some();
            old_.release();
            std::swap(old_, now_);
            now_.make(2 * old_.size); // full: twice its buckets
            cursor_ = 0;
        }
        move_some();
        node *n = make_node(k);
        now_.link(h, n);
        return {&n->value, true};
    }

    void erase(const K &k)
    {
        const uint64_t h = H()(k);
        node *n = now_.unlink(h, k);
        if (n == nullptr)
            n = old_.unlink(h, k);
        free_node(n);
    }

    template <class F> void for_each(F &&f) const
    {
        now_.each(f);
        old_.each(f);
    }

    void clear()
    {
        for (table *t : {&now_, &old_}) {
            for (size_t b = 0; b < t->count; ++b)
                for (node *n = t->buckets[b]; n != nullptr;) {
                    node *next = n->next;
                    free_node(n);
                    n = next;
                }
            t->release();
        }
        cursor_ = 0;
    }
    size_t size() const { return now_.size + old_.size; }
    // Whether elements are still being moved, and what the last insertion
    // did of the move (for the tests).
    bool growing() const { return old_.size > 0; }
    size_t moved() const { return moved_; }
    size_t passed() const { return passed_; } // empty old buckets it passed

private:
    struct node {
        node *next;
        value_type value;
    };

    value_type *find(uint64_t h, const K &k)
    {
        if (node *n = now_.find(h, k))
            return &n->value;
        node *o = old_.find(h, k);
        return o == nullptr ? nullptr : &o->value;
    }

    struct table {
        node **buckets = nullptr;
        size_t count = 0; // buckets, a power of two (0: none yet)
        int shift = 64;   // the hash's top bits pick the bucket
        size_t size = 0;
        // Large arrays are mapped from the system, the others allocated.
        bool mapped() const { return count * sizeof(node *) >= map_from; }

        size_t index(uint64_t h) const
        {
            // Fibonacci hashing: every bit of the hash reaches the top ones.
            return static_cast<size_t>((h * 0x9e3779b97f4a7c15ull) >> shift);
        }
        node *find(uint64_t h, const K &k) const
        {
            if (count == 0)
                return nullptr;
            for (node *n = buckets[index(h)]; n != nullptr; n = n->next)
                if (n->value.first == k)
                    return n;
            return nullptr;
        }
        void link(uint64_t h, node *n)
        {
            node *&head = buckets[index(h)];
            n->next = head;
            head = n;
            size++;
        }
        node *unlink(uint64_t h, const K &k)
        {
            if (count == 0)
                return nullptr;
            for (node **at = &buckets[index(h)]; *at != nullptr; at = &(*at)->next)
                if ((*at)->value.first == k) {
                    node *n = *at;
                    *at = n->next;
                    size--;
                    return n;
                }
            return nullptr;
        }
        template <class F> void each(F &f) const
        {
            for (size_t b = 0; b < count; ++b)
                for (const node *n = buckets[b]; n != nullptr; n = n->next)
                    f(static_cast<const value_type &>(n->value));
        }
        // At least `want` buckets, all empty.
        void make(size_t want)
        {
            size_t c = 16;
            int bits = 4;
            while (c < want) {
                c *= 2;
                bits++;
            }
            count = c;
            void *p = nullptr;
            if (mapped()) {
                p = mmap(nullptr, c * sizeof(node *), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (p == MAP_FAILED)
                    p = nullptr;
            } else {
                p = std::calloc(c, sizeof(node *));
            }
            if (p == nullptr) {
                count = 0;
                throw std::bad_alloc();
            }
            buckets = static_cast<node **>(p);
            shift = 64 - bits;
            size = 0;
        }
        // Gives the bucket array back (the table must be empty).
        void release()
        {
            if (buckets != nullptr) {
                if (mapped())
                    munmap(buckets, count * sizeof(node *));
                else
                    std::free(buckets);
            }
            buckets = nullptr;
            count = 0;
            shift = 64;
            size = 0;
        }
    };

    // An insertion's share of the move: `step` elements, or fewer once it
    // has passed `scan` empty buckets (elements erased from the old table
    // leave them), so that no insertion walks far.  At least an element or
    // `scan` buckets an insertion still empties the old table long before
    // the new one (twice its buckets) fills.
    void move_some()
    {
        passed_ = 0;
        for (size_t moved = 0; moved < step && passed_ < scan && old_.size > 0;) {
            if (old_.buckets[cursor_] == nullptr) {
                cursor_++;
                passed_++;
                continue;
            }
            move_one();
            moved++;
        }
    }

    // Moves the first element of the cursor's bucket (move_some() found it
    // holds one).
    void move_one()
    {
        node *n = old_.buckets[cursor_];
        old_.buckets[cursor_] = n->next;
        old_.size--;
        now_.link(H()(n->value.first), n);
        moved_++;
    }

    static constexpr bool pooled = sizeof(node) <= slab_pool::largest && alignof(node) <= slab_pool::align;
    node *make_node(const K &k)
    {
        void *p = pool_ != nullptr && pooled ? pool_->allocate(sizeof(node)) : ::operator new(sizeof(node));
        if (p == nullptr)
            throw std::bad_alloc();
        return new (p) node{nullptr, value_type(std::piecewise_construct, std::forward_as_tuple(k), std::tuple<>())};
    }
    void free_node(node *n)
    {
        if (n == nullptr)
            return;
        n->~node();
        if (pool_ != nullptr && pooled)
            pool_->deallocate(n, sizeof(node));
        else
            ::operator delete(n);
    }

    slab_pool *pool_ = nullptr;
    table now_; // takes the insertions
    table old_; // emptied a few elements an insertion
    size_t cursor_ = 0; // the old table's first bucket that may hold elements
    size_t moved_ = 0;
    size_t passed_ = 0;
};

} // namespace follow
