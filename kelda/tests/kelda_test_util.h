// Keys and values shared by the hash table tests.
#pragma once

#include "lookup3.h"

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kelda_test {

// Distinct keys of 1 to 40 bytes that often share prefixes with one another
// and contain zero bytes, so that length and bytes both decide equality.
inline std::vector<std::string> make_keys(std::mt19937 &rng, size_t n)
{
    static const std::string prefixes[] = {"", std::string(1, '\0'), "ab", std::string("ab\0", 3),
                                           "port-", std::string(12, 'x')};
    std::set<std::string> seen;
    std::vector<std::string> keys;
    while (keys.size() < n) {
        std::string k = prefixes[rng() % std::size(prefixes)];
        const size_t extra = rng() % 12;
        for (size_t i = 0; i < extra; ++i)
            k.push_back(static_cast<char>(rng() % 3 == 0 ? 0 : rng() % 256));
        if (k.empty() || k.size() > 40 || !seen.insert(k).second)
            continue;
        keys.push_back(k);
    }
    return keys;
}

inline uint32_t bucket_of(const std::string &k, uint32_t size)
{
    return kelda::lookup3::hash_any(k.data(), k.size(), 0) % size;
}

inline void *as_value(uintptr_t v) { return reinterpret_cast<void *>(v); }
inline uintptr_t from_value(const void *v) { return reinterpret_cast<uintptr_t>(v); }

} // namespace kelda_test
