// Allocation failure of the C library, injected by interposing calloc and
// realloc in this program (the library's calls resolve to ours).
#include "id_allocator_v2_int.h"

#include <gtest/gtest.h>

#include <cstddef>

#if !defined(__SANITIZE_ADDRESS__)

extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace {
int fail_calloc_after = -1;  // -1: never fail; n: fail the (n+1)-th call from now
int fail_realloc_after = -1;

bool should_fail(int &counter)
{
    if (counter < 0)
        return false;
    if (counter == 0) {
        counter = -1;
        return true;
    }
    --counter;
    return false;
}
} // namespace

extern "C" void *calloc(size_t n, size_t size)
{
    return should_fail(fail_calloc_after) ? nullptr : __libc_calloc(n, size);
}

extern "C" void *realloc(void *p, size_t size)
{
    return should_fail(fail_realloc_after) ? nullptr : __libc_realloc(p, size);
}

namespace {

TEST(IdAllocatorOutOfMemory, FailuresReportZeroAndLeaveStructureUnchanged)
{
    fail_calloc_after = 0;
    EXPECT_EQ(nullptr, id_allocator_v2_create(0, 100));

    id_allocator_v2_t *a = id_allocator_v2_create(0, 9000);
    ASSERT_NE(nullptr, a);

    // Bucket record refused.
    uint32_t id = 77;
    fail_calloc_after = 0;
    EXPECT_EQ(0, id_allocator_v2_alloc(a, &id));
    EXPECT_EQ(77u, id);
    EXPECT_EQ(nullptr, a->root.buckets[0]);

    // Bucket record granted, its first sub-bucket array refused: the bucket
    // made for the call is released again.
    fail_realloc_after = 0;
    EXPECT_EQ(0, id_allocator_v2_alloc(a, &id));
    EXPECT_EQ(nullptr, a->root.buckets[0]);
    EXPECT_EQ(~uint64_t{0} << 3, a->root.bucket_bitvector);
    EXPECT_EQ(0u, a->id_super.num_ids);

    // Growth of an existing array refused.
    for (uint32_t i = 0; i < 64; ++i) {
        ASSERT_EQ(1, id_allocator_v2_alloc(a, &id));
        ASSERT_EQ(i, id);
    }
    fail_realloc_after = 0;
    EXPECT_EQ(0, id_allocator_v2_alloc(a, &id));
    EXPECT_EQ(8u, a->root.buckets[0]->sub_bucket_size);
    EXPECT_EQ(64u, a->id_super.num_ids);

    // And everything works again afterwards.
    ASSERT_EQ(1, id_allocator_v2_alloc(a, &id));
    EXPECT_EQ(64u, id);
    EXPECT_EQ(1, id_allocator_v2_destroy(a));
}

} // namespace

#else
TEST(IdAllocatorOutOfMemory, SkippedUnderAddressSanitizer)
{
    GTEST_SKIP() << "calloc/realloc cannot be interposed beside the sanitizer's own";
}
#endif
