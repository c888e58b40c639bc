/*
 * Drives the bounded copy through a table of size and count limits, then through null pointers and
 * overlapping areas. Each table row runs on a fresh buffer filled with a guard byte, with extra
 * guards past the stated capacity. Comparing the buffer with its earlier state catches stray
 * writes as well as wrong results.
 */
#include "strncpy_safe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Differs from the terminator and from every character in the sources, so a written byte can't
// pass for an untouched one.
constexpr char kGuard = '\x5a';
constexpr size_t kGuardLen = 8;

struct Case {
    const char *name;
    const char *src;
    uint32_t dst_size;
    uint32_t count;
    int result;
    // Expected destination text, or nullptr when it must stay untouched.
    const char *expect;
};

// The limit is count + 1 bytes: count 3 fails with size 3 and fits with size 4. In huge_count the
// source has only 3 characters, so the call fails as too short and writes just the terminator.
const Case kCases[] = {
    {"count_zero_size_one", "abc", 1, 0, 0, ""},
    {"count_zero_large", "abc", 8, 0, 0, ""},
    {"source_shorter_than_count", "abc", 8, 5, -1, ""},
    {"source_shorter_size_zero", "abc", 0, 5, -1, nullptr},
    {"destination_too_small", "abcdef", 3, 3, -1, nullptr},
    {"destination_exact", "abcdef", 4, 3, 0, "abc"},
    {"source_longer_than_count", "abcdefgh", 16, 5, 0, "abcde"},
    {"whole_source", "abcdef", 7, 6, 0, "abcdef"},
    {"whole_source_no_room_for_nul", "abcdef", 6, 6, -1, nullptr},
    {"empty_source_count_zero", "", 1, 0, 0, ""},
    {"empty_source_count_one", "", 4, 1, -1, ""},
    {"huge_count", "abc", 0xFFFFFFFFu, 0xFFFFFFFFu, -1, ""},
};

class StrncpySafe : public ::testing::TestWithParam<Case> {};

TEST_P(StrncpySafe, ResultAndBytesWithinBounds)
{
    const Case &c = GetParam();
    // Destination of dst_size bytes (capped for the huge case) followed by guards.
    const size_t cap = c.dst_size > 64 ? 64 : c.dst_size;
    std::string storage(cap + kGuardLen, kGuard);
    const std::string before = storage;

    EXPECT_EQ(c.result, _strncpy_safe(storage.data(), c.dst_size, c.src, c.count));

    if (c.expect == nullptr) {
        EXPECT_EQ(before, storage) << "destination must stay untouched";
    } else {
        EXPECT_STREQ(c.expect, storage.c_str());
        // Nothing after the terminator is touched.
        size_t used = std::strlen(c.expect) + 1;
        // For "abc", used is 4, so everything from byte 4 on must still hold the guard.
        EXPECT_EQ(before.substr(used), storage.substr(used));
    }
    for (size_t i = cap; i < storage.size(); ++i)
        ASSERT_EQ(kGuard, storage[i]) << "guard byte " << i - cap << " overwritten";
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(EdgeCases, StrncpySafe, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StrncpySafeNull, NullPointersWriteNothing)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(-1, _strncpy_safe(nullptr, 4, "abc", 1));
    EXPECT_EQ(-1, _strncpy_safe(buf, 4, nullptr, 1));
    EXPECT_EQ(0, std::memcmp(buf, "xxxx", 4));
}

TEST(StrncpySafeOverlap, CopiesWithinOneBuffer)
{
    // Source after destination.
    char a[] = "..abcdef";
    // Writes a[0] to a[6]; the terminator lands on the old 'e', inside the source area.
    EXPECT_EQ(0, _strncpy_safe(a, sizeof a, a + 2, 6));
    EXPECT_STREQ("abcdef", a);

    // Source before destination: a plain forward copy would smear 'a'.
    char b[16] = "abcdef";
    // The capacity shrinks by the same 2 bytes the destination is moved on. The copy also
    // overwrites the source's own terminator at b[6].
    EXPECT_EQ(0, _strncpy_safe(b + 2, sizeof b - 2, b, 6));
    EXPECT_STREQ("ababcdef", b);
}

} // namespace
