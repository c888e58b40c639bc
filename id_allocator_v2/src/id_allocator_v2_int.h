// Layout of the allocator, shared by the implementation and its tests.
#pragma once

#include "id_allocator_v2.h"

#include <cstdint>

#define ID_ALLOCATOR_SUB_BUCKETS 64u
#define BITSOF_ID_BITVECTOR 64u
#define SIZEOF_ID_ALLOCATOR_SUB_BUCKET 8u
#define SIZEOF_ID_ALLOCATOR_SUB_BUCKETS 512u
#define ID_ALLOCATOR_BUCKET_IDS 4096u

struct id_allocator_bucket {
    uint32_t bucket_index;
    uint64_t id_sub_bucket_bitvector; // bit s: sub-bucket s is full
    uint64_t *sub_buckets;            // one identifier bit vector per sub-bucket
    uint32_t sub_bucket_size;         // bytes of sub_buckets: 8 per sub-bucket
};

struct id_allocator_super {
    uint32_t first_id;
    uint32_t last_id;
    uint32_t size;
    uint32_t num_ids;
};

struct id_allocator_root {
    uint64_t bucket_bitvector;    // bit b: bucket b allocated (or beyond n_buckets)
    uint64_t id_bucket_bitvector; // bit b: bucket b full (or beyond n_buckets)
    uint32_t n_buckets;
    id_allocator_bucket *buckets[]; // n_buckets entries, held in the same allocation
};

struct id_allocator_v2 {
    id_allocator_super id_super;
    id_allocator_root root;
};
