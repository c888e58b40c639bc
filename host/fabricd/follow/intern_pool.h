// Lists kept once by content: every holder of an equal list shares it,
// counted, and the list goes with its last holder.  The follower's routes
// share a few hundred lists of next hops among a million routes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace follow {

// T: the items of a list (equality-comparable); Hash: a function object
// giving a list of them a 64-bit hash.  Ids are small and reused; id 0 is
// the empty list, which no one holds.
template <class T, class Hash> class intern_pool {
public:
    using id = uint32_t;

    intern_pool() : lists_(1) {}

    // The list's id, counting one more holder.
    id intern(const std::vector<T> &items)
    {
        if (items.empty())
            return 0;
        const uint64_t h = Hash()(items);
        for (auto [it, end] = by_hash_.equal_range(h); it != end; ++it)
            if (lists_[it->second].items == items) {
                lists_[it->second].holders++;
                return it->second;
            }
        id i;
        if (!free_.empty()) {
            i = free_.back();
            free_.pop_back();
        } else {
            i = static_cast<id>(lists_.size());
            lists_.emplace_back();
        }
        list &l = lists_[i];
        l.items = items;
        l.items.shrink_to_fit();
        l.hash = h;
        l.holders = 1;
        by_hash_.emplace(h, i);
        return i;
    }

    // One holder fewer; the last takes the list with it.
    void release(id i)
    {
        if (i == 0 || --lists_[i].holders != 0)
            return;
        list &l = lists_[i];
        for (auto [it, end] = by_hash_.equal_range(l.hash); it != end; ++it)
            if (it->second == i) {
                by_hash_.erase(it);
                break;
            }
        std::vector<T>().swap(l.items);
        free_.push_back(i);
    }

    const std::vector<T> &at(id i) const { return lists_[i].items; }

    // Calls each(id, items) for every list someone holds.
    template <class F> void each(F each) const
    {
        for (size_t i = 1; i < lists_.size(); ++i)
            if (lists_[i].holders != 0)
                each(static_cast<id>(i), lists_[i].items);
    }

    void clear()
    {
        lists_.assign(1, list{});
        free_.clear();
        by_hash_.clear();
    }

private:
    struct list {
        std::vector<T> items;
        uint64_t hash = 0;
        uint32_t holders = 0;
    };
    std::vector<list> lists_; // lists_[0]: the empty list
    std::vector<id> free_;
    std::unordered_multimap<uint64_t, id> by_hash_;
};

} // namespace follow
