/*
 * Pins down the text form of keys, configurations and memory records, and the rules of the buffers
 * they are written to. A rendering starts at the buffer's used count, returns a pointer to its own
 * first character, and moves used forward, so several texts can share one buffer. The tests cover
 * texts that fit, are cut or find no room, the argument checks that come before any writing, and
 * the shared buffer behind the default renderers. The last tests deal with the buffer
 * configuration objects and the fill function putb.
 */
#include "zolt_test_util.h"

#include <cstring>
#include <string>

namespace {

using StringTest = zt::Quiet;

// Builds the arguments for one key rendering. A non-zero used starts it in the middle of buf, and
// written may stay null when the count is of no interest. The record keeps pointers to key and
// buf, so both must outlive it.
zolt_key_t_string_buffer_args_t key_args(zolt_key_t *key, char *buf, uint32_t size, uint32_t used, uint32_t type,
                                         uint32_t *written = nullptr)
{
    zolt_key_t_string_buffer_args_t a{};
    a.string_buffer_config = {buf, used, size};
    a.string_args.string_args = {type, ' ', 0, written};
    a.string_args.object = key;
    return a;
}

TEST_F(StringTest, KeyTexts)
{
    uint8_t bytes[2] = {0x0a, 0x0b};
    zolt_key_t key = {bytes, 16, 2, 0};
    // The key prints as its bytes in hex, then the bit length, then the byte length: 0a0b, 16 and
    // 2.
    const std::pair<uint32_t, const char *> cases[] = {
        {ZOLT_STRING_TYPE_NONE, ""},
        {ZOLT_STRING_TYPE_BRIEF, "key : 0a0b/16, 2"},
        {ZOLT_STRING_TYPE_DETAIL, "Zolt Key - 0a0b/16, 2\n"},
        {ZOLT_STRING_TYPE_TABLE, "0a0b/16, 2"},
    };
    for (auto [type, text] : cases) {
        char buf[64];
        // Filling the buffer with x exposes a missing terminator, and 99 in written exposes a
        // count that was never stored, even for the empty text, where it must become 0.
        memset(buf, 'x', sizeof buf);
        uint32_t written = 99;
        auto a = key_args(&key, buf, sizeof buf, 0, type, &written);
        EXPECT_STREQ(text, zolt_key_t_to_string_buffer(&a)) << type;
        EXPECT_EQ(strlen(text), a.string_buffer_config.used);
        EXPECT_EQ(strlen(text), written);
    }
    // The default renderer gives the brief form.
    EXPECT_STREQ("key : 0a0b/16, 2", zolt_key_t_to_string_default(&key));
}

TEST_F(StringTest, CutBufferAndFullBuffer)
{
    uint8_t bytes[2] = {0x0a, 0x0b};
    zolt_key_t key = {bytes, 16, 2, 0}; // brief text is 16 characters
    char buf[8];
    auto a = key_args(&key, buf, sizeof buf, 0, ZOLT_STRING_TYPE_BRIEF);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ("key : 0", zolt_key_t_to_string_buffer(&a));
    EXPECT_EQ(8u, a.string_buffer_config.used);
    // The first call left used at 8, the full size, so this one has no room and must leave the
    // earlier text as it was.
    EXPECT_EQ(nullptr, zolt_key_t_to_string_buffer(&a));
    EXPECT_STREQ("key : 0", buf);
}

TEST_F(StringTest, TypeNoneAppendsNothing)
{
    uint8_t bytes[1] = {0xff};
    zolt_key_t key = {bytes, 8, 1, 0};
    char buf[32] = "abcdef";
    auto a = key_args(&key, buf, sizeof buf, 3, ZOLT_STRING_TYPE_NONE);
    char *text = zolt_key_t_to_string_buffer(&a);
    // The result points at the start position, not at the start of the buffer.
    EXPECT_EQ(buf + 3, text);
    EXPECT_STREQ("", text);
    EXPECT_EQ(3u, a.string_buffer_config.used);
    // Rendering nothing still writes a terminator at index 3, which hides the old "def".
    EXPECT_STREQ("abc", buf);
}

TEST_F(StringTest, RenderingsFollowEachOtherInOneBuffer)
{
    uint8_t b1[1] = {0x01}, b2[1] = {0x02};
    zolt_key_t k1 = {b1, 8, 1, 0}, k2 = {b2, 8, 1, 0};
    char buf[64];
    auto a = key_args(&k1, buf, sizeof buf, 0, ZOLT_STRING_TYPE_TABLE);
    zolt_key_t_to_string_buffer(&a);
    // Only the object changes. Used stays at 7, the length of "01/8, 1", so the second text
    // overwrites the first one's terminator and the two join up.
    a.string_args.object = &k2;
    EXPECT_STREQ("02/8, 1", zolt_key_t_to_string_buffer(&a));
    EXPECT_STREQ("01/8, 102/8, 1", buf);
}

TEST_F(StringTest, ConfigTextsAndWrittenCountsTheOutermostRendering)
{
    zt::DbSpec spec;
    spec.lpm = false;
    auto db = zt::make_db(spec);
    db->config->app_name = "fwd";
    EXPECT_STREQ("[fwd]: lpm no, node stats no, key 32|4, strides 4\n08|08|08|08|node stats enable - no\n\n",
                 zolt_config_t_to_string_default(db->config));

    char buf[512];
    uint32_t written = 0;
    zolt_config_t_string_buffer_args_t a{};
    a.string_args.string_args = {ZOLT_STRING_TYPE_DETAIL, ' ', 0, &written};
    a.string_args.object = db->config;
    a.string_buffer_config = {buf, 0, sizeof buf};
    const char *expected = "Zolt Config:\n"
                           "application  - fwd\n"
                           "lpm          - no\n"
                           "Key Config:\n"
                           "strides      - 4\n"
                           "stride       - 08|08|08|08|\n"
                           "key bitsize  - 32\n"
                           "key bytesize - 4\n"
                           "Node Config:\n"
                           "stats enable - no\n";
    EXPECT_STREQ(expected, zolt_config_t_to_string_buffer(&a));
    // The key and node sections are rendered within the same call, so written has to hold the
    // length of the whole text and not that of the last section.
    EXPECT_EQ(strlen(expected), written);
    EXPECT_EQ(strlen(expected), a.string_buffer_config.used);
}

TEST_F(StringTest, MemoryTexts)
{
    zolt_memory_status_t st{};
    // In member order these are allocation calls, free calls, allocated bytes, freed bytes and
    // overhead, while the brief text pairs calls with bytes. Overhead is printed as stored: 60 is
    // not 120 minus 40, so a computed difference would fail here.
    st.mem_stats = {3, 1, 120, 40, 60};
    EXPECT_STREQ("alloc 3|120, free 1|40, overhead 60\n", zolt_memory_status_t_to_string_default(&st));
    char buf[256];
    zolt_memory_status_t_string_buffer_args_t a{};
    a.string_args.string_args = {ZOLT_STRING_TYPE_DETAIL, ' ', 0, nullptr};
    a.string_args.object = &st;
    a.string_buffer_config = {buf, 0, sizeof buf};
    EXPECT_STREQ("Zolt Memory Status:\n"
                 "Zolt Memory Statistics:\n"
                 "allocation calls   - 3\n"
                 "deallocation calls - 1\n"
                 "allocated bytes    - 120\n"
                 "deallocated bytes  - 40\n"
                 "overhead bytes     - 60\n",
                 zolt_memory_status_t_to_string_buffer(&a));
    zolt_memory_config_t cfg{};
    // A memory configuration has nothing to print, and the result is an empty string rather than
    // null.
    EXPECT_STREQ("", zolt_memory_config_t_to_string_default(&cfg));
}

TEST_F(StringTest, TypeFourAndNullObjectsAreRefused)
{
    uint8_t bytes[1] = {0};
    zolt_key_t key = {bytes, 8, 1, 0};
    zolt_key_config_t kc{};
    zolt_object_t_string_args_t bad = {4, ' ', 0, nullptr}, good = {1, ' ', 0, nullptr};
    zolt_key_t_string_args_t ka = {bad, &key};
    zolt_key_config_t_string_args_t kca = {bad, &kc};
    zolt_stats_t st{};
    zolt_stats_t_string_args_t sa = {bad, &st};
    EXPECT_FALSE(zolt_key_t_string_args_t_validate(&ka));
    EXPECT_FALSE(zolt_key_config_t_string_args_t_validate(&kca));
    EXPECT_FALSE(zolt_stats_t_string_args_t_validate(&sa));
    EXPECT_EQ(nullptr, zolt_key_t_to_string(&ka));
    // The same records pass once the type changes from 4 to 1, so the type alone caused the
    // refusals above.
    ka.string_args = kca.string_args = sa.string_args = good;
    EXPECT_TRUE(zolt_key_t_string_args_t_validate(&ka));
    EXPECT_TRUE(zolt_key_config_t_string_args_t_validate(&kca));
    EXPECT_TRUE(zolt_stats_t_string_args_t_validate(&sa));
    kca.object = nullptr;
    EXPECT_FALSE(zolt_key_config_t_string_args_t_validate(&kca));
    // One byte cannot hold 127 bits, so the key itself fails validation and the default renderer
    // returns null.
    zolt_key_t broken = {bytes, 127, 1, 0};
    EXPECT_EQ(nullptr, zolt_key_t_to_string_default(&broken));

    // The fixture lets only critical messages through, so the level is raised for this one module
    // and submodule. Both expected lines carry the renderer's name, the first for the failed check
    // and the second for its consequence.
    zolt_mod_log_level_set(ZOLT_MOD_KEY, ZOLT_SUBMOD_STRING, ZOLT_LOG_ERROR);
    EXPECT_EQ(zt::prefix("zolt_key_t_to_string_buffer") + "zolt_key_t_string_buffer_args_t_validate failed...\n" +
                  zt::prefix("zolt_key_t_to_string_buffer") + "Failed to validate key string buffer args\n",
              zt::captured([&] { zolt_key_t_to_string_default(&broken); }));
}

TEST_F(StringTest, BufferConfigurationChecks)
{
    char buf[4];
    struct {
        char *b;
        uint32_t used, size;
        bool ok;
    } cases[] = {{buf, 0, 3, true}, {buf, 0, 2, false}, {buf, 3, 3, true}, {buf, 4, 3, false}, {nullptr, 0, 8, false}};
    for (const auto &c : cases) {
        zolt_string_buffer_config_t sb = {c.b, c.used, c.size};
        EXPECT_EQ(c.ok, zolt_string_buffer_config_t_validate(&sb) == ZOLT_TRUE) << c.used << "/" << c.size;
    }
}

TEST_F(StringTest, StaticBufferIsShared)
{
    uint8_t b1[1] = {0x01}, b2[1] = {0x02};
    zolt_key_t k1 = {b1, 8, 1, 0}, k2 = {b2, 8, 1, 0};
    char *first = zolt_key_t_to_string_default(&k1);
    char *second = zolt_key_t_to_string_default(&k2);
    // Both calls return the same address, so the second text replaces the first. A caller that
    // needs a default text for longer has to copy it before rendering again.
    EXPECT_EQ(first, second);
    EXPECT_STREQ("key : 02/8, 1", first);
}

TEST_F(StringTest, CreatedBufferConfigurations)
{
    // Both ends of the accepted range, 64 to 511, are tried together with their nearest refused
    // neighbours.
    const std::pair<uint32_t, bool> cases[] = {{63, false}, {64, true}, {511, true}, {512, false}};
    for (auto [size, ok] : cases) {
        zolt_string_buffer_config_t_create_args_t args = {size};
        zolt_string_buffer_config_t *sb = zolt_string_buffer_config_t_create(&args);
        EXPECT_EQ(ok, sb != nullptr) << size;
        if (!sb)
            continue;
        EXPECT_EQ(0u, sb->used);
        EXPECT_EQ(size, sb->size);
        // The last byte is zero from the start, so the buffer ends in a terminator before anything
        // is rendered.
        EXPECT_EQ(0, sb->string_buffer[size - 1]);
        zolt_string_buffer_config_t_destroy_args_t d = {sb};
        zolt_string_buffer_config_t_destroy(&d);
    }
    zolt_string_buffer_config_t_destroy(nullptr);
}

TEST_F(StringTest, Putb)
{
    char buf[8];
    struct {
        uint32_t n, size;
        int result;
    } cases[] = {{3, 8, 3}, {8, 8, 8}, {9, 8, 0}, {3, 0, 0}, {0, 8, 0}};
    for (const auto &c : cases) {
        memset(buf, '.', sizeof buf);
        EXPECT_EQ(c.result, putb('#', c.n, buf, c.size)) << c.n << "/" << c.size;
        // Bytes past the result must still be dots, which catches both an overrun and a partial
        // fill on refusal.
        for (uint32_t i = 0; i < sizeof buf; ++i)
            EXPECT_EQ(i < static_cast<uint32_t>(c.result) ? '#' : '.', buf[i]);
    }
}

} // namespace
