// Pieces shared by the plain and the tagged hash table.
#pragma once

#include "hash_table.h"
#include "lookup3.h"

#include <cstdlib>
#include <cstring>

namespace kelda {

// The bucket of a key: its hash with seed 0, modulo the bucket count.
inline uint32_t bucket_of(const void *key, uint32_t key_size, uint32_t size)
{
    return lookup3::hash_any(key, key_size, 0) % size;
}

// Keys are equal when their lengths and bytes are.  Most nodes a search
// passes differ from the key early on, so the length and the first byte
// turn them away before a call to memcmp.
inline bool key_equal(const hash_node *node, const void *key, uint32_t key_size)
{
    return node->key_size == key_size &&
           *static_cast<const unsigned char *>(node->key) == *static_cast<const unsigned char *>(key) &&
           std::memcmp(node->key, key, key_size) == 0;
}

// Zeroed memory, or the end of the process: the tables have no error result
// for a refused allocation.
inline void *calloc_or_abort(size_t n, size_t size)
{
    void *p = std::calloc(n, size);
    if (p == nullptr)
        std::abort();
    return p;
}

} // namespace kelda
