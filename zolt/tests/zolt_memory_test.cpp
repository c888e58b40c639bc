/*
 * Exercises the default memory callbacks directly, without a database: block sizes, counters,
 * refused requests and the checks on the header in front of a block. The fixture supplies a config
 * and a zeroed statistics record, and the callbacks update that record as blocks come and go.
 * Several tests reach back to the header and alter a field to provoke a check. They must restore
 * it before the final free, because freeing validates the header again.
 */
#include "zolt_test_util.h"

#include <cstring>

namespace {

class MemoryTest : public zt::Quiet {
  protected:
    void SetUp() override
    {
        zt::Quiet::SetUp();
        // The config starts out zeroed, so the callbacks have to be filled in before a test can
        // allocate through it.
        zolt_memory_callback_default_set(&cfg.memory_cb);
    }
    zolt_memory_config_t cfg{};
    zolt_memory_stats_t sts{};
};

// Steps back from the pointer a caller holds to its header, which takes up the 16 bytes before it.
// Valid only for pointers that came from the allocation callbacks.
zolt_memory_header_t *header(void *p) { return reinterpret_cast<zolt_memory_header_t *>(static_cast<char *>(p) - 16); }

TEST_F(MemoryTest, SizesAndOverheads)
{
    struct {
        uint32_t n_elems, size; // n_elems 0: plain allocation of `size`
        uint32_t total, overhead;
    } cases[] = {{0, 12, 32, 20}, {0, 16, 40, 24}, {3, 8, 48, 24}, {0, 1, 24, 23}, {0, 24, 48, 24}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n_elems << " x " << c.size);
        // The statistics carry over from case to case, so growth is measured from here.
        const zolt_memory_stats_t before = sts;
        void *p = c.n_elems ? zolt_memory_calloc_callback(&cfg, &sts, c.n_elems, c.size)
                            : zolt_memory_alloc_callback(&cfg, &sts, c.size);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 8);
        EXPECT_EQ(ZOLT_MEMORY_MAGIC, header(p)->magic);
        EXPECT_EQ(c.total, header(p)->size);
        EXPECT_EQ(c.overhead, header(p)->overhead);
        EXPECT_EQ(0, header(p)->refcnt);
        const uint32_t requested = c.n_elems ? c.n_elems * c.size : c.size;
        // Plain allocations must be zero-filled as well, not just counted ones.
        for (uint32_t i = 0; i < requested; ++i)
            ASSERT_EQ(0, static_cast<char *>(p)[i]);
        EXPECT_EQ(before.alloc_calls + 1, sts.alloc_calls);
        EXPECT_EQ(before.allocated_bytes + c.total, sts.allocated_bytes);
        EXPECT_EQ(before.overhead_bytes + c.overhead, sts.overhead_bytes);
        zolt_memory_free_callback(&cfg, &sts, p);
        // Whole totals can be compared because the earlier cases have released their blocks too.
        EXPECT_EQ(sts.alloc_calls, sts.free_calls);
        EXPECT_EQ(sts.allocated_bytes, sts.freed_bytes);
        EXPECT_EQ(before.overhead_bytes, sts.overhead_bytes);
    }
}

TEST_F(MemoryTest, RefusedRequestsCountNothing)
{
    EXPECT_EQ(nullptr, zolt_memory_calloc_callback(&cfg, &sts, 0, 8));
    // Four elements of 1 byte are refused, although a plain allocation of 1 byte is granted.
    EXPECT_EQ(nullptr, zolt_memory_calloc_callback(&cfg, &sts, 4, 1));
    EXPECT_EQ(nullptr, zolt_memory_alloc_callback(&cfg, &sts, 0));
    EXPECT_EQ(nullptr, zolt_memory_alloc_callback(nullptr, &sts, 8));
    EXPECT_EQ(nullptr, zolt_memory_alloc_callback(&cfg, nullptr, 8));
    // Totals that do not fit the header's 32-bit size are refused, not wrapped.
    EXPECT_EQ(nullptr, zolt_memory_alloc_callback(&cfg, &sts, 0xFFFFFFFCu));
    // The product is 0x100010000; cut to 32 bits it would be 0x10000 and pass for a modest
    // request.
    EXPECT_EQ(nullptr, zolt_memory_calloc_callback(&cfg, &sts, 0x10000u, 0x10001u));
    EXPECT_EQ(0u, sts.alloc_calls);
    EXPECT_EQ(0u, sts.allocated_bytes);
}

TEST_F(MemoryTest, RefusedCountedRequestIsLogged)
{
    zolt_mod_log_level_set(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR);
    const std::string out = zt::captured([&] { zolt_memory_calloc_callback(&cfg, &sts, 0, 8); });
    // One refusal gives two lines, first the failed validator and then the callback's own message,
    // both under the callback's name.
    EXPECT_EQ(zt::prefix("zolt_memory_calloc_callback") + "zolt_memory_calloc_callback_context_t_validate failed...\n" +
                  zt::prefix("zolt_memory_calloc_callback") + "Failed to validate memory calloc callback context\n",
              out);
}

TEST_F(MemoryTest, PointerAndHeaderChecks)
{
    void *p = zolt_memory_alloc_callback(&cfg, &sts, 32);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(zolt_memory_pointer_validate(p));
    EXPECT_TRUE(zolt_memory_alloc_pointer_validate(p));
    // With 32 bytes requested, both shifted pointers and the headers assumed before them still lie
    // inside the block, so the checks read only memory that belongs to it.
    EXPECT_FALSE(zolt_memory_pointer_validate(static_cast<char *>(p) + 8)); // wrong magic
    EXPECT_FALSE(zolt_memory_pointer_validate(static_cast<char *>(p) + 4)); // misaligned
    EXPECT_FALSE(zolt_memory_pointer_validate(nullptr));

    // A held block still has a valid header, but the checks for a fresh block and for freeing both
    // require a count of 0.
    header(p)->refcnt = 1;
    EXPECT_TRUE(zolt_memory_header_t_validate(header(p)));
    EXPECT_FALSE(zolt_memory_header_t_alloc_validate(header(p)));
    EXPECT_FALSE(zolt_memory_header_t_free_validate(header(p)));
    header(p)->refcnt = 0;

    const uint32_t size = header(p)->size;
    // A size of 16 would cover the header alone and leave no room for data. Adding 4 to the true
    // size below gives a total that is no longer a multiple of 8.
    header(p)->size = 16;
    EXPECT_FALSE(zolt_memory_header_t_validate(header(p)));
    header(p)->size = size + 4;
    EXPECT_FALSE(zolt_memory_header_t_validate(header(p)));
    header(p)->size = size;
    zolt_memory_free_callback(&cfg, &sts, p);
}

TEST_F(MemoryTest, DamagedHeaderIsReportedCritical)
{
    void *p = zolt_memory_alloc_callback(&cfg, &sts, 8);
    header(p)->magic = 0;
    const std::string out = zt::captured([&] { zolt_memory_pointer_validate(p); });
    char expected[128];
    // The message gives the caller's pointer first and the header address second.
    snprintf(expected, sizeof expected, "%sMemory header validation failed %p, %p\n",
             zt::prefix("zolt_memory_pointer_validate").c_str(), p, static_cast<void *>(header(p)));
    EXPECT_EQ(expected, out); // the error line before it is below the critical-only level
    header(p)->magic = ZOLT_MEMORY_MAGIC;
    zolt_memory_free_callback(&cfg, &sts, p);
}

TEST_F(MemoryTest, DefaultSetKeepsDataWords)
{
    // Only the addresses are used, so the variables need no values.
    int a, b, c;
    zolt_memory_callback_config_t rec{};
    rec.alloc_cb_data = &a;
    rec.calloc_cb_data = &b;
    rec.free_cb_data = &c;
    zolt_memory_callback_default_set(&rec);
    EXPECT_TRUE(zolt_memory_callback_config_t_validate(&rec));
    EXPECT_EQ(&a, rec.alloc_cb_data);
    EXPECT_EQ(&b, rec.calloc_cb_data);
    EXPECT_EQ(&c, rec.free_cb_data);
    zolt_memory_callback_default_set(nullptr); // only logged
}

using MemoryDeathTest = MemoryTest;

TEST_F(MemoryDeathTest, ReleasingOwnedOrForeignMemoryStops)
{
    void *p = zolt_memory_alloc_callback(&cfg, &sts, 8);
    header(p)->refcnt = 1;
    // The death happens in a child process, so the block is still live here and is freed at the
    // end once its count is back to 0. The parentheses are escaped because the expected text is a
    // regular expression.
    EXPECT_DEATH(zolt_memory_free_callback(&cfg, &sts, p), "zolt_memory_free_pointer_validate\\(memory\\)");
    header(p)->refcnt = 0;
    // A null pointer is already stopped by the context check, so the message differs from the one
    // above.
    EXPECT_DEATH(zolt_memory_free_callback(&cfg, &sts, nullptr), "zolt_memory_free_callback_context_t_validate");
    zolt_memory_free_callback(&cfg, &sts, p);
}

} // namespace
