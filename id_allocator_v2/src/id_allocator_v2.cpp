// Lowest-free identifier allocator.
//
// The range is cut into buckets of 4096 identifiers, each bucket into up to 64
// sub-buckets of 64 identifiers held as one 64-bit vector each.  Full marks at
// the sub-bucket and bucket level turn "lowest free identifier" into three
// find-first-zero steps.  Every public call validates the whole structure
// first; the assertion texts below are part of the library's behaviour.
#include "id_allocator_v2_int.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#define FALSE 0
#define TRUE 1

namespace {

using bucket_t = id_allocator_bucket;
using root_t = id_allocator_root;

// ---- 64-bit vector primitives ----------------------------------------------

bool bitvector_is_full(uint64_t v) { return v == ~uint64_t{0}; }
bool bitvector_is_empty(uint64_t v) { return v == 0; }
uint32_t bitvector_popcount(uint64_t v) { return static_cast<uint32_t>(__builtin_popcountll(v)); }

// 1 + index of the lowest set bit, 0 when none.
uint32_t bitvector_ffs(uint64_t v) { return static_cast<uint32_t>(__builtin_ffsll(static_cast<long long>(v))); }

// Index of the lowest clear bit, ID_ALLOCATOR_INVALID_ID when none.
uint32_t bitvector_ffz(uint64_t v) { return bitvector_ffs(~v) - 1; }

void bitvector_set(uint64_t *vector, uint32_t index)
{
    assert(vector);
    assert(index < BITSOF_ID_BITVECTOR);
    *vector |= uint64_t{1} << index;
}

void bitvector_clear(uint64_t *vector, uint32_t index)
{
    assert(vector);
    assert(index < BITSOF_ID_BITVECTOR);
    *vector &= ~(uint64_t{1} << index);
}

bool bitvector_test(const uint64_t *vector, uint32_t index)
{
    assert(vector);
    assert(index < BITSOF_ID_BITVECTOR);
    return (*vector >> index) & 1u;
}

// ---- root level ---------------------------------------------------------------

root_t *root_of(root_t *root) { return root; }
root_t *root_of(id_allocator_v2 *obj) { return &obj->root; }

// Takes the root or the whole allocator; the root_of overloads reduce both to the root. Buckets
// beyond n_buckets have their bit set too, so the index check keeps them from being reported as
// allocated.
template <class R> bool bucket_is_allocated(uint32_t bucket_index, R *r)
{
    root_t *root = root_of(r);
    assert(root);
    assert(bucket_index < root->n_buckets);
    return bitvector_test(&root->bucket_bitvector, bucket_index);
}

bool bucket_is_free(uint32_t bucket_index, root_t *root) { return !bucket_is_allocated(bucket_index, root); }

bool id_bucket_is_full(uint32_t bucket_index, root_t *root)
{
    assert(root);
    assert(bucket_index < root->n_buckets);
    return bitvector_test(&root->id_bucket_bitvector, bucket_index);
}

bool id_bucket_is_non_full(uint32_t bucket_index, root_t *root) { return !id_bucket_is_full(bucket_index, root); }

bool bucket_bitvector_is_full(root_t *root)
{
    assert(root);
    return bitvector_is_full(root->bucket_bitvector);
}

bool id_bucket_bitvector_is_full(root_t *root)
{
    assert(root);
    return bitvector_is_full(root->id_bucket_bitvector);
}

// ---- bucket level ---------------------------------------------------------------

uint32_t sub_bucket_count(const bucket_t *bucket) { return bucket->sub_bucket_size / SIZEOF_ID_ALLOCATOR_SUB_BUCKET; }

// The pointer goes into an array that sub_bucket_expand and sub_bucket_shrink reallocate, so fetch
// it again after either of them. The index must lie inside the current array, not merely below 64.
uint64_t *sub_bucket_vector(uint32_t sub_bucket_index, bucket_t *bucket)
{
    assert(bucket);
    assert(sub_bucket_index < ID_ALLOCATOR_SUB_BUCKETS);
    assert(sub_bucket_index < (bucket->sub_bucket_size / SIZEOF_ID_ALLOCATOR_SUB_BUCKET));
    return &bucket->sub_buckets[sub_bucket_index];
}

bool sub_bucket_bitvector_is_full(uint32_t sub_bucket_index, bucket_t *bucket)
{
    return bitvector_is_full(*sub_bucket_vector(sub_bucket_index, bucket));
}

bool sub_bucket_bitvector_is_non_full(uint32_t sub_bucket_index, bucket_t *bucket)
{
    return !sub_bucket_bitvector_is_full(sub_bucket_index, bucket);
}

bool sub_bucket_bitvector_is_empty(uint32_t sub_bucket_index, bucket_t *bucket)
{
    return bitvector_is_empty(*sub_bucket_vector(sub_bucket_index, bucket));
}

bool sub_bucket_index_is_allocated(uint32_t index, uint32_t sub_bucket_index, bucket_t *bucket)
{
    return bitvector_test(sub_bucket_vector(sub_bucket_index, bucket), index);
}

bool id_sub_bucket_is_full(uint32_t sub_bucket_index, bucket_t *bucket)
{
    assert(bucket);
    assert(sub_bucket_index < ID_ALLOCATOR_SUB_BUCKETS);
    return bitvector_test(&bucket->id_sub_bucket_bitvector, sub_bucket_index);
}

bool id_sub_bucket_is_non_full(uint32_t sub_bucket_index, bucket_t *bucket)
{
    return !id_sub_bucket_is_full(sub_bucket_index, bucket);
}

bool id_sub_bucket_bitvector_is_full(bucket_t *bucket)
{
    assert(bucket);
    return bitvector_is_full(bucket->id_sub_bucket_bitvector);
}

bool id_sub_bucket_bitvector_is_non_full(bucket_t *bucket) { return !id_sub_bucket_bitvector_is_full(bucket); }

// ---- validation -------------------------------------------------------------------

void sub_bucket_validate(uint32_t sub_bucket_index, bucket_t *bucket)
{
    if (sub_bucket_bitvector_is_full(sub_bucket_index, bucket))
        assert(id_sub_bucket_is_full(sub_bucket_index, bucket));
    else
        assert(id_sub_bucket_is_non_full(sub_bucket_index, bucket));
}

void all_sub_buckets_validate(bucket_t *bucket, root_t *root)
{
    assert(bucket);
    // A bucket has no sub-bucket array only between its creation and the
    // first growth of that array inside one allocation.
    if (bucket->sub_bucket_size == 0) {
        assert(id_sub_bucket_bitvector_is_non_full(bucket));
        assert(id_bucket_is_non_full(bucket->bucket_index, root));
        return;
    }
    assert(bucket->sub_bucket_size && (bucket->sub_bucket_size <= SIZEOF_ID_ALLOCATOR_SUB_BUCKETS));
    assert((bucket->sub_bucket_size % SIZEOF_ID_ALLOCATOR_SUB_BUCKET) == 0);
    const uint32_t sub_bucket_count = bucket->sub_bucket_size / SIZEOF_ID_ALLOCATOR_SUB_BUCKET;
    assert(sub_bucket_count <= ID_ALLOCATOR_SUB_BUCKETS);
    assert(bucket->sub_buckets);
    // Every call validates every sub-bucket, so the common case (all marks
    // agree with their vectors) is checked as one mask comparison; only a
    // disagreement walks the sub-buckets one by one to report which.
    uint64_t full_mask = 0;
    for (uint32_t i = 0; i < sub_bucket_count; ++i)
        full_mask |= uint64_t{bitvector_is_full(bucket->sub_buckets[i])} << i;
    // A shift by 64 is undefined, so a full-length array gets its mask directly. With 2
    // sub-buckets the mask is (1 << 2) - 1 = 3, and marks past the array stay out of the
    // comparison.
    const uint64_t in_array = sub_bucket_count == BITSOF_ID_BITVECTOR ? ~uint64_t{0}
                                                                      : (uint64_t{1} << sub_bucket_count) - 1;
    if (full_mask != (bucket->id_sub_bucket_bitvector & in_array)) {
        for (uint32_t sub_bucket_index = 0; sub_bucket_index < sub_bucket_count; ++sub_bucket_index)
            sub_bucket_validate(sub_bucket_index, bucket);
    }
    const uint32_t full = bitvector_popcount(full_mask);
    // Only 64 full sub-buckets make a bucket full. With 2 full ones the bucket's mark must stay
    // clear, because the array can still grow; a last bucket cut short by the range never gets the
    // mark.
    if (full == ID_ALLOCATOR_SUB_BUCKETS) {
        assert(id_sub_bucket_bitvector_is_full(bucket));
        assert(id_bucket_is_full(bucket->bucket_index, root));
    } else {
        assert(id_sub_bucket_bitvector_is_non_full(bucket));
        assert(id_bucket_is_non_full(bucket->bucket_index, root));
    }
}

void bucket_validate(uint32_t bucket_index, root_t *root)
{
    assert(root);
    assert(bucket_index < root->n_buckets);
    bucket_t *bucket = root->buckets[bucket_index];
    if (bucket) {
        assert(bucket_is_allocated(bucket_index, root));
        all_sub_buckets_validate(bucket, root);
    } else {
        assert(bucket_is_free(bucket_index, root));
        assert(id_bucket_is_non_full(bucket_index, root));
    }
}

void all_buckets_validate(root_t *root)
{
    assert(root);
    // Bits beyond n_buckets are set from creation and have to be subtracted. With n_buckets 3 and
    // one bucket allocated, 62 bits are set and 62 - (64 - 3) = 1, which must match the number of
    // non-null pointers.
    const uint32_t count = bitvector_popcount(root->bucket_bitvector) - (BITSOF_ID_BITVECTOR - root->n_buckets);
    uint32_t buckets_allocated_count = 0;
    for (uint32_t b = 0; b < root->n_buckets; ++b)
        buckets_allocated_count += root->buckets[b] ? 1 : 0;
    assert(buckets_allocated_count == count);
    for (uint32_t b = 0; b < root->n_buckets; ++b)
        bucket_validate(b, root);
}

// Runs at the start of alloc and free. The checks are asserts, so while these are enabled a null
// allocator or a broken structure ends the process instead of giving a 0 result.
void id_allocator_obj_validate(id_allocator_v2 *obj)
{
    assert(obj);
    const uint32_t size = obj->id_super.last_id - obj->id_super.first_id + 1;
    assert(size == obj->id_super.size);
    assert(size <= ID_ALLOCATOR_MAX_IDS);
    assert(obj->id_super.num_ids <= size);
    all_buckets_validate(&obj->root);
}

// ---- bucket life cycle ------------------------------------------------------------

bool bucket_init(uint32_t bucket_index, root_t *root)
{
    assert(root);
    assert(bucket_index < root->n_buckets);
    // calloc leaves sub_buckets null and sub_bucket_size 0, the state in which sub_bucket_expand's
    // realloc acts as a first allocation.
    auto *bucket = static_cast<bucket_t *>(calloc(1, sizeof(bucket_t)));
    if (bucket == nullptr)
        return false;
    bucket->bucket_index = bucket_index;
    bucket->id_sub_bucket_bitvector = 0;
    root->buckets[bucket_index] = bucket;
    bitvector_set(&root->bucket_bitvector, bucket_index);
    bitvector_clear(&root->id_bucket_bitvector, bucket_index);
    return true;
}

// Releases the bucket record alone; the array must already be gone. bucket_deinit ends here, and
// alloc calls it directly to take back a bucket whose first array could not be obtained.
void bucket_free(uint32_t bucket_index, root_t *root)
{
    assert(root->buckets[bucket_index]);
    bucket_t *bucket = root->buckets[bucket_index];
    assert(bucket->bucket_index == bucket_index);
    assert(bucket->sub_bucket_size == 0);
    assert(bucket->sub_buckets == NULL);
    free(bucket);
    root->buckets[bucket_index] = nullptr;
    bitvector_clear(&root->bucket_bitvector, bucket_index);
    bitvector_clear(&root->id_bucket_bitvector, bucket_index);
}

void bucket_deinit(uint32_t bucket_index, root_t *root)
{
    bucket_validate(bucket_index, root);
    bucket_t *bucket = root->buckets[bucket_index];
    // destroy walks all indexes below n_buckets, so one without a bucket is normal here. A bucket
    // that exists must have an array, since alloc does not keep one whose first growth failed.
    if (bucket == nullptr)
        return;
    assert(bucket->sub_bucket_size);
    free(bucket->sub_buckets);
    bucket->sub_buckets = nullptr;
    bucket->sub_bucket_size = 0;
    bucket->id_sub_bucket_bitvector = 0;
    bucket_free(bucket_index, root);
}

bool sub_bucket_expand(bucket_t *bucket, root_t *root)
{
    bucket_validate(bucket->bucket_index, root);
    const uint32_t new_size = bucket->sub_bucket_size + SIZEOF_ID_ALLOCATOR_SUB_BUCKET;
    if (new_size > SIZEOF_ID_ALLOCATOR_SUB_BUCKETS)
        return false;
    // On failure realloc keeps the old block, so returning before anything is stored leaves the
    // bucket as it was.
    auto *grown = static_cast<uint64_t *>(realloc(bucket->sub_buckets, new_size));
    if (grown == nullptr)
        return false;
    bucket->sub_buckets = grown;
    uint32_t new_index = 0;
    if (bucket->sub_bucket_size) {
        const uint32_t count = sub_bucket_count(bucket);
        const uint32_t sub_bucket_index = count - 1;
        // alloc picks the lowest sub-bucket without a full mark, so it gets past the end of the
        // array only when the existing sub-buckets are all full. Growing earlier would break the
        // lowest-first order.
        assert(sub_bucket_bitvector_is_full(sub_bucket_index, bucket));
        for (uint32_t index = 0; index < count; ++index)
            assert(sub_bucket_bitvector_is_full(index, bucket));
        new_index = count;
    }
    // The size goes up before the vector is fetched because sub_bucket_vector checks the index
    // against it. realloc does not clear the added bytes, so the new vector has to be zeroed.
    bucket->sub_bucket_size = new_size;
    *sub_bucket_vector(new_index, bucket) = 0;
    bitvector_clear(&bucket->id_sub_bucket_bitvector, new_index);
    return true;
}

// Makes sure the chosen sub-bucket exists. The index is the lowest clear mark, and marks past the
// array are clear, so it is either inside the array, where nothing is needed, or equal to count,
// where the array grows by one.
bool sub_bucket_init(uint32_t sub_bucket_index, bucket_t *bucket, root_t *root)
{
    bucket_validate(bucket->bucket_index, root);
    const uint32_t count = sub_bucket_count(bucket);
    if (count == 0 || sub_bucket_index == count)
        return sub_bucket_expand(bucket, root);
    return true;
}

// Drops empty sub-buckets from the end only, because the position in the array is part of an
// identifier's value. When just an empty sub-bucket 0 remains, the bucket itself is freed, so the
// caller must not use its pointer after the call.
bool sub_bucket_shrink(bucket_t *bucket, root_t *root)
{
    bucket_validate(bucket->bucket_index, root);
    uint32_t k = sub_bucket_count(bucket) - 1;
    // Stopping at k 0 keeps realloc from being asked for size 0. With 24 bytes and sub-buckets 1
    // and 2 empty, the array goes to 16 and then to 8 bytes.
    while (k > 0 && sub_bucket_bitvector_is_empty(k, bucket)) {
        const uint32_t smaller = bucket->sub_bucket_size - SIZEOF_ID_ALLOCATOR_SUB_BUCKET;
        auto *shrunk = static_cast<uint64_t *>(realloc(bucket->sub_buckets, smaller));
        if (shrunk == nullptr)
            return false;
        bucket->sub_buckets = shrunk;
        bitvector_clear(&bucket->id_sub_bucket_bitvector, k);
        bucket->sub_bucket_size = smaller;
        --k;
    }
    if (k == 0 && sub_bucket_bitvector_is_empty(0, bucket)) {
        const uint32_t sub_bucket_size = bucket->sub_bucket_size;
        assert(sub_bucket_size == SIZEOF_ID_ALLOCATOR_SUB_BUCKET);
        bucket_deinit(bucket->bucket_index, root);
    }
    return true;
}

// A new bit may fill the vector, and that may in turn fill the bucket, so the marks are updated
// from the bottom up. The 4096th identifier in use in a bucket sets both marks.
void sub_bucket_index_allocate(uint32_t index, uint32_t sub_bucket_index, bucket_t *bucket, root_t *root)
{
    assert(sub_bucket_bitvector_is_non_full(sub_bucket_index, bucket));
    uint64_t *vector = sub_bucket_vector(sub_bucket_index, bucket);
    bitvector_set(vector, index);
    if (bitvector_is_full(*vector)) {
        bitvector_set(&bucket->id_sub_bucket_bitvector, sub_bucket_index);
        if (id_sub_bucket_bitvector_is_full(bucket))
            bitvector_set(&root->id_bucket_bitvector, bucket->bucket_index);
    }
}

// One free identifier makes both its sub-bucket and its bucket non-full, so both marks go. Marks
// and vector must agree again before sub_bucket_deinit validates the bucket.
void sub_bucket_index_free(uint32_t index, uint32_t sub_bucket_index, bucket_t *bucket, root_t *root)
{
    if (id_sub_bucket_is_full(sub_bucket_index, bucket))
        bitvector_clear(&bucket->id_sub_bucket_bitvector, sub_bucket_index);
    if (id_bucket_is_full(bucket->bucket_index, root))
        bitvector_clear(&root->id_bucket_bitvector, bucket->bucket_index);
    bitvector_clear(sub_bucket_vector(sub_bucket_index, bucket), index);
}

void sub_bucket_deinit(uint32_t sub_bucket_index, bucket_t *bucket, root_t *root)
{
    bucket_validate(bucket->bucket_index, root);
    sub_bucket_validate(sub_bucket_index, bucket);
    (void)sub_bucket_shrink(bucket, root); // a failed shrink keeps a valid, larger array
}

bool id_is_allocated(uint32_t id, id_allocator_v2 *root)
{
    if (id < root->id_super.first_id || id > root->id_super.last_id)
        return false;
    all_buckets_validate(&root->root);
    // The offset splits into bucket, sub-bucket and bit. In a range starting at 7, id 5000 has
    // offset 4993: bucket 1, sub-bucket 78 % 64 = 14, bit 1. alloc reverses this: 7 + 4096 + 14 *
    // 64 + 1 = 5000.
    const uint32_t offset = id - root->id_super.first_id;
    const uint32_t bucket_index = offset / ID_ALLOCATOR_BUCKET_IDS;
    const uint32_t sub_bucket_index = (offset / BITSOF_ID_BITVECTOR) % ID_ALLOCATOR_SUB_BUCKETS;
    const uint32_t index = offset % BITSOF_ID_BITVECTOR;
    if (!bucket_is_allocated(bucket_index, root))
        return false;
    bucket_t *bucket = root->root.buckets[bucket_index];
    // The array reaches only as far as it has grown; a sub-bucket past it has no identifier in
    // use, and there is no vector to read.
    if (sub_bucket_index >= sub_bucket_count(bucket))
        return false;
    return sub_bucket_index_is_allocated(index, sub_bucket_index, bucket);
}

} // namespace

extern "C" {

NUMRA_API id_allocator_v2_t *id_allocator_v2_create(uint32_t first_id, uint32_t last_id)
{
    // The count is taken in 64 bits: for 0..0xFFFFFFFF it is 2^32, which 32-bit arithmetic would
    // turn into 0 and let through.
    if (first_id > last_id || uint64_t{last_id} - first_id + 1 > ID_ALLOCATOR_MAX_IDS)
        return nullptr;
    // Rounds up: 1..4096 gives 8191 / 4096 = 1 bucket and 1..4097 gives 8192 / 4096 = 2. The range
    // limit keeps the result at 64 or fewer, one bit per bucket.
    const uint32_t n_buckets = (last_id - first_id + ID_ALLOCATOR_BUCKET_IDS) / ID_ALLOCATOR_BUCKET_IDS;
    auto *obj = static_cast<id_allocator_v2 *>(
        calloc(1, sizeof(id_allocator_v2) + n_buckets * sizeof(bucket_t *)));
    if (obj == nullptr)
        return nullptr;
    obj->id_super.first_id = first_id;
    obj->id_super.last_id = last_id;
    obj->id_super.size = last_id - first_id + 1;
    obj->id_super.num_ids = 0;
    obj->root.n_buckets = n_buckets;
    // Buckets past the range look allocated and full, so no search stops there.
    const uint64_t absent = n_buckets == BITSOF_ID_BITVECTOR ? 0 : ~uint64_t{0} << n_buckets;
    // For 3 buckets the absent bits are 3 to 63. all_buckets_validate subtracts them from its
    // count, so no later step may clear them.
    obj->root.bucket_bitvector = absent;
    obj->root.id_bucket_bitvector = absent;
    return obj;
}

NUMRA_API int id_allocator_v2_destroy(id_allocator_v2_t *allocator)
{
    if (allocator == nullptr)
        return 0;
    // Clears the range data only. The root has to stay intact, because the loop below needs
    // n_buckets and bucket_deinit validates the marks before it releases a bucket.
    std::memset(&allocator->id_super, 0, sizeof allocator->id_super);
    for (uint32_t b = 0; b < allocator->root.n_buckets; ++b)
        bucket_deinit(b, &allocator->root);
    free(allocator);
    return 1;
}

// Narrows the search from bucket to sub-bucket to bit, creating the bucket or growing its array on
// the way. *id and num_ids change at the very end, so a return of 0 leaves both as they were.
NUMRA_API int id_allocator_v2_alloc(id_allocator_v2_t *obj, uint32_t *id)
{
    assert(id);
    id_allocator_obj_validate(obj);
    root_t *root = &obj->root;
    // Needed for ranges that do not fill their last bucket, which is never marked full. With
    // 1000..1099 all in use, sub-bucket 1 still has bit 36 clear, and without this test the call
    // would hand out 1100.
    if (obj->id_super.num_ids == obj->id_super.size)
        return 0;

    const uint32_t id_bucket = bitvector_ffz(root->id_bucket_bitvector);
    if (id_bucket == ID_ALLOCATOR_INVALID_ID) {
        assert(bucket_bitvector_is_full(root));
        assert(id_bucket_bitvector_is_full(root));
        return 0;
    }
    assert(id_bucket_is_non_full(id_bucket, root));

    bool created = false;
    if (!bucket_is_allocated(id_bucket, root)) {
        const uint32_t bucket_index = bitvector_ffz(root->bucket_bitvector);
        // An unallocated bucket has a clear full mark, so no lower one can exist: the search above
        // would have stopped there. Both searches must therefore agree.
        assert(bucket_index == id_bucket);
        if (!bucket_init(bucket_index, root))
            return 0;
        created = true;
    }

    const uint32_t bucket_index = id_bucket;
    bucket_t *bucket = root->buckets[bucket_index];
    assert(bucket && (bucket->bucket_index == bucket_index));
    assert(id_sub_bucket_bitvector_is_non_full(bucket));

    const uint32_t sub_bucket_index = bitvector_ffz(bucket->id_sub_bucket_bitvector);
    if (!sub_bucket_init(sub_bucket_index, bucket, root)) {
        // The bucket made for this call has no sub-bucket array yet: hand it
        // straight back so the structure is as it was.
        if (created)
            bucket_free(bucket_index, root);
        return 0;
    }

    const uint32_t index = bitvector_ffz(*sub_bucket_vector(sub_bucket_index, bucket));
    assert(index <= ID_ALLOCATOR_SUB_BUCKETS);
    sub_bucket_index_allocate(index, sub_bucket_index, bucket, root);
    assert(index != ID_ALLOCATOR_INVALID_ID);

    *id = obj->id_super.first_id + bucket_index * ID_ALLOCATOR_BUCKET_IDS +
          sub_bucket_index * BITSOF_ID_BITVECTOR + index;
    obj->id_super.num_ids++;
    return 1;
}

NUMRA_API int id_allocator_v2_free(id_allocator_v2_t *root, uint32_t id)
{
    id_allocator_obj_validate(root);
    if (!id_is_allocated(id, root))
        return 0;

    const uint32_t offset = id - root->id_super.first_id;
    const uint32_t bucket_index = offset / ID_ALLOCATOR_BUCKET_IDS;
    const uint32_t sub_bucket_index = (offset / BITSOF_ID_BITVECTOR) % ID_ALLOCATOR_SUB_BUCKETS;
    const uint32_t index = offset % BITSOF_ID_BITVECTOR;

    assert(bucket_is_allocated(bucket_index, root));
    bucket_t *bucket = root->root.buckets[bucket_index];
    assert(sub_bucket_bitvector_is_empty(sub_bucket_index, bucket) == FALSE);
    assert(sub_bucket_index_is_allocated(index, sub_bucket_index, bucket));

    sub_bucket_index_free(index, sub_bucket_index, bucket, &root->root);
    // Has to come after the bit is cleared, since the shrink looks for empty vectors.
    sub_bucket_deinit(sub_bucket_index, bucket, &root->root); // may release the bucket

    // Looks the id up again from the root and not through bucket, which may have been freed.
    assert(id_is_allocated(id, root) == FALSE);
    root->id_super.num_ids--;
    return 1;
}

} // extern "C"
