// A hash map that grows without stopping the loop.  A std::unordered_map
// that outgrows its buckets moves every element into a new bucket array in
// the one insertion that crossed the line: with a million routes that is a
// hundred milliseconds and more inside one netlink callback.  This map keeps
// two: when the one taking insertions is full, it becomes the old one, a new
// one twice the size takes the insertions, and every insertion moves a few
// elements from the old to the new (node handles: no copy, and an element
// keeps its address, which callers hold pointers to), so the old is empty
// long before the new one is full.  Lookups look in both.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>

namespace follow {

template <class K, class V, class H> class growing_map {
    using map = std::unordered_map<K, V, H>;

public:
    using value_type = typename map::value_type;
    // Elements moved from the old map by each insertion.  Above one, the old
    // map is empty before the new one (twice the size) fills.
    static constexpr size_t step = 8;

    value_type *find(const K &k)
    {
        auto it = now_.find(k);
        if (it != now_.end())
            return &*it;
        auto o = old_.find(k);
        return o == old_.end() ? nullptr : &*o;
    }
    const value_type *find(const K &k) const { return const_cast<growing_map *>(this)->find(k); }

    // The element of k, made (value-initialised) if there was none.
    std::pair<value_type *, bool> try_emplace(const K &k)
    {
        if (value_type *v = find(k))
            return {v, false};
        moved_ = 0;
        if (now_.size() + 1 > now_.bucket_count() * now_.max_load_factor()) {
            while (!old_.empty()) // not reached with step > 1; bounded all the same
                move_one();
            old_.swap(now_);
            now_.max_load_factor(old_.max_load_factor());
            now_.reserve(2 * (old_.size() + 1));
        }
        for (size_t i = 0; i < step && !old_.empty(); ++i)
            move_one();
        return {&*now_.try_emplace(k).first, true};
    }

    void erase(const K &k)
    {
        if (now_.erase(k) == 0)
            old_.erase(k);
    }

    template <class F> void for_each(F &&f) const
    {
        for (const value_type &v : now_)
            f(v);
        for (const value_type &v : old_)
            f(v);
    }

    void clear()
    {
        now_.clear();
        old_.clear();
    }
    size_t size() const { return now_.size() + old_.size(); }
    // Whether elements are still being moved, and how many the last
    // insertion moved (for the tests).
    bool growing() const { return !old_.empty(); }
    size_t moved() const { return moved_; }

private:
    void move_one()
    {
        now_.insert(old_.extract(old_.begin()));
        moved_++;
    }

    map now_; // takes the insertions
    map old_; // emptied a few elements an insertion
    size_t moved_ = 0;
};

} // namespace follow
