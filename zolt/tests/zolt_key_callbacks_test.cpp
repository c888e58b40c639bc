/*
 * Checks the operations on runs of key bits: copy, compare, common prefix, node index and text.
 * Worked examples come first, then thousands of random runs set against a model that handles one
 * bit at a time. Bit positions count from the highest bit of the first byte, and a run is given by
 * its start in each key and its length. The destination key comes before the source in the calls.
 * The fixture owns the database and the keys made through key(), while the random runs make and
 * release their own.
 */
#include "zolt_test_util.h"

#include <cstdio>
#include <random>
#include <vector>

namespace {

class KeyCallbackTest : public zt::Quiet {
  protected:
    void SetUp() override
    {
        zt::Quiet::SetUp();
        zt::DbSpec spec;
        // 14 strides of 8 bits give 112 bits, or 14 bytes, the largest key size that a
        // configuration accepts.
        spec.strides = std::vector<zolt_stride_t>(14, 8);
        spec.key_bitsize = 112;
        spec.key_bytesize = 14;
        db = zt::make_db(spec);
        ASSERT_TRUE(db);
    }
    // The fixture keeps each key and destroys it in TearDown, so a test must not destroy it too.
    // An explicit bytesize gives an empty key room for a result, as in key({}, 112, 14).
    zolt_key_t *key(std::vector<uint8_t> bytes, int16_t bits, int16_t bytesize = -1)
    {
        zolt_key_t *k = zt::db_key(db.get(), std::move(bytes), bits, bytesize);
        keys.push_back(k);
        return k;
    }
    void TearDown() override
    {
        // The keys are released here, while db is still alive; the database itself goes later,
        // with the fixture's members.
        for (zolt_key_t *k : keys)
            zt::destroy_db_key(db.get(), k);
        zt::Quiet::TearDown();
    }
    // Returns how many bits the two keys share from the given starts. The length passed is 0,
    // which lets the comparison run to the end of the keys, and the callback leaves the count in
    // the common key's bit size.
    int16_t matched(zolt_key_t *dst, int16_t ds, zolt_key_t *src, int16_t ss)
    {
        zolt_key_t *common = key({}, 112, 14);
        zolt_key_common_bits_get_callback(db.get(), dst, ds, src, ss, 0, common);
        return common->key_bitsize;
    }
    zt::Db db;
    std::vector<zolt_key_t *> keys;
};

TEST_F(KeyCallbackTest, CopyExamples)
{
    zolt_key_t *dst = key({0x00, 0xff}, 16), *src = key({0xff, 0x00}, 16);
    // Bits 3 to 7 of the first byte become ones, giving 0001 1111 = 0x1f. The three bits before
    // them and the second byte stay as they were.
    zolt_key_copy_bits_callback(db.get(), dst, 3, src, 3, 5);
    EXPECT_EQ(0x1f, dst->key[0]);
    EXPECT_EQ(0xff, dst->key[1]);

    zolt_key_t *d2 = key({0x00}, 8), *s2 = key({0xa0}, 8);
    // 0xa0 starts with 101, and those three bits land in positions 5 to 7, giving 0x05.
    zolt_key_copy_bits_callback(db.get(), d2, 5, s2, 0, 3);
    EXPECT_EQ(0x05, d2->key[0]);
    EXPECT_EQ(0xa0, s2->key[0]);
}

TEST_F(KeyCallbackTest, CompareExamples)
{
    zolt_key_t *a = key({0x0a, 0x0b, 0x0c, 0x00}, 32), *b = key({0x0a, 0x0b, 0x0d, 0x00}, 32);
    EXPECT_FALSE(zolt_key_compare_bits_callback(db.get(), a, 0, b, 0, 32));
    // 0x0c and 0x0d differ in their last bit, which is bit 23 of the key. The first 23 bits are
    // therefore equal, and a run of 24 is not.
    EXPECT_TRUE(zolt_key_compare_bits_callback(db.get(), a, 0, b, 0, 23));
    EXPECT_FALSE(zolt_key_compare_bits_callback(db.get(), a, 0, b, 0, 24));
    EXPECT_EQ(23, matched(a, 0, b, 0));

    zolt_key_t *c = key({0xab, 0xcd}, 16), *d = key({0xab, 0xc9}, 16); // bit 13 differs
    // Counting starts at bit 4, so a difference at bit 13 leaves 13 - 4 = 9 equal bits.
    EXPECT_EQ(9, matched(c, 4, d, 4));
    EXPECT_FALSE(zolt_key_compare_bits_callback(db.get(), c, 4, d, 4, 12));
    EXPECT_TRUE(zolt_key_compare_bits_callback(db.get(), c, 4, d, 4, 9));

    // Different offsets: bit by bit, neither key written.
    zolt_key_t *e = key({0x55, 0x55}, 16), *f = key({0xaa, 0xaa}, 16);
    // 0x55 is 0101 repeated and 0xaa is 1010 repeated, so they match when one is shifted by one
    // bit and differ at once when shifted by two.
    EXPECT_TRUE(zolt_key_compare_bits_callback(db.get(), e, 1, f, 0, 15));
    EXPECT_TRUE(zolt_key_compare_bits_callback(db.get(), e, 0, f, 1, 15));
    EXPECT_FALSE(zolt_key_compare_bits_callback(db.get(), e, 0, f, 2, 14));
    EXPECT_EQ(0x55, e->key[0]);
    EXPECT_EQ(0xaa, f->key[1]);

    zolt_key_t *empty = key({0x00}, 0);
    // A run of no bits counts as equal.
    EXPECT_TRUE(zolt_key_compare_bits_callback(db.get(), empty, 0, a, 0, 0));
    // Four bits from bit 30 would reach past the end of a 32-bit key, so the answer is false
    // although nothing was compared.
    EXPECT_FALSE(zolt_key_compare_bits_callback(db.get(), a, 30, b, 0, 4)); // not comparable
    zolt_mod_log_level_set(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_DEBUG);
    std::string out = zt::captured([&] { EXPECT_FALSE(zolt_key_compare_bits_callback(db.get(), nullptr, 0, b, 0, 4)); });
    // The first key passed is the destination: the null one is reported with size -1, the other
    // with its 32 bits.
    EXPECT_NE(std::string::npos, out.find("Keys not comparable src (0, 32), dst (0, -1), n_bits 4\n")) << out;
}

TEST_F(KeyCallbackTest, NodeIndexExamples)
{
    zolt_key_t *k = key({0xab, 0xcd}, 16), *top = key({0x80, 0x00}, 16);
    // The middle digits of 0xabcd, bits 4 to 11, are b and c.
    EXPECT_EQ(0xbc, zolt_key_node_idx_get(db.get(), k, 4, 8));
    EXPECT_EQ(0, zolt_key_node_idx_get(db.get(), k, 4, 0));
    // The index is a signed 16-bit number, so a run of 16 bits with its top bit set comes out
    // negative: 0x8000 is -32768.
    EXPECT_EQ(-32768, zolt_key_node_idx_get(db.get(), top, 0, 16));
    EXPECT_EQ(0xabcd - 0x10000, zolt_key_node_idx_get(db.get(), k, 0, 16));
    EXPECT_EQ(3, zolt_key_node_idx_get(db.get(), k, 5, 3)); // 0xab = 10101 011
}

TEST_F(KeyCallbackTest, WrapperBounds)
{
    zolt_key_t *a = key({0x12, 0x34}, 16), *b = key({0x12, 0x35}, 16), *c = key({0x12, 0x35, 0}, 16, 3);
    // The two wrappers have different bounds: compare takes all 16 bits of a 16-bit key, while
    // copying a number of bits must stop short of the full length.
    EXPECT_TRUE(zolt_key_compare_nbits_callback_validate(db.get(), a, b, 16));
    EXPECT_FALSE(zolt_key_copy_nbits_callback_validate(db.get(), a, b, 16));
    EXPECT_TRUE(zolt_key_compare_nbits_callback(db.get(), a, b, 15));
    EXPECT_FALSE(zolt_key_compare_callback(db.get(), a, b));
    EXPECT_FALSE(zolt_key_compare_callback_validate(db.get(), a, c)); // byte sizes differ
    EXPECT_FALSE(zolt_key_copy_callback_validate(nullptr, a, b));

    zolt_key_copy_nbits_callback(db.get(), a, b, 16); // refused: nothing written
    EXPECT_EQ(0x34, a->key[1]);
    zolt_key_t *d = key({0x00, 0x00, 0x00}, 20), *e = key({0xff, 0xff, 0xff}, 20);
    // 12 bits fill the first byte and the upper half of the second, so the lower half keeps its
    // zeros.
    zolt_key_copy_nbits_callback(db.get(), d, e, 12);
    EXPECT_EQ(0xff, d->key[0]);
    EXPECT_EQ(0xf0, d->key[1]);
    zolt_key_copy_callback(db.get(), a, b);
    EXPECT_TRUE(zolt_key_compare_callback(db.get(), a, b));

    zolt_key_t *common = key({}, 16, 2);
    zolt_key_t *x = key({0xf0, 0x0f}, 16), *y = key({0xf0, 0x8f}, 16);
    // 0x0f and 0x8f differ in their first bit, so the common prefix ends after the first byte.
    zolt_key_common_get_callback(db.get(), x, y, common);
    EXPECT_EQ(8, common->key_bitsize);
    EXPECT_EQ(0xf0, common->key[0]);
}

TEST_F(KeyCallbackTest, RefusedContextsAreReported)
{
    zolt_key_t *a = key({0x12, 0x34}, 16), *b = key({0x12, 0x35}, 16);
    zolt_mod_log_level_set(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR);
    // Eight bits from bit 10 would end at bit 18 of a 16-bit destination, so the call is refused
    // before a byte is written.
    const std::string out = zt::captured([&] { zolt_key_copy_bits_callback(db.get(), a, 10, b, 0, 8); });
    EXPECT_EQ(zt::prefix("zolt_key_copy_bits_callback") + "zolt_key_copy_bits_callback_context_t_validate failed...\n" +
                  zt::prefix("zolt_key_copy_bits_callback") + "Failed to validate key copy bits callback context\n",
              out);
    EXPECT_EQ(0x34, a->key[1]);
    zolt_key_t *small = key({}, 8, 1);
    zolt_key_t *wide_a = key({1, 2, 3}, 24), *wide_b = key({1, 2, 3}, 24);
    // The keys agree in all 24 bits, which do not fit into one byte. The unchanged size of 8 shows
    // that the result key was not touched.
    zolt_key_common_bits_get_callback(db.get(), wide_a, 0, wide_b, 0, 24, small); // common too small: refused
    EXPECT_EQ(8, small->key_bitsize);

    char buf[32];
    zolt_object_t_string_args_t sa = {ZOLT_STRING_TYPE_TABLE, ' ', 0, nullptr};
    zolt_string_buffer_config_t sb = {buf, 0, sizeof buf};
    EXPECT_STREQ("1234/16, 2", zolt_key_to_string_buffer_callback(db.get(), a, &sa, &sb));
    EXPECT_EQ(0u, sb.used); // the context held a copy
    EXPECT_EQ(nullptr, zolt_key_to_string_buffer_callback(db.get(), a, nullptr, &sb));
    EXPECT_EQ(nullptr, zolt_key_to_string_buffer_callback(nullptr, a, &sa, &sb));
}

// Bit-by-bit reference model.
bool bit_of(const std::vector<uint8_t> &b, int i) { return (b[static_cast<size_t>(i) / 8] >> (7 - i % 8)) & 1; }
void set_bit(std::vector<uint8_t> &b, int i, bool v)
{
    // Bit 9, for example, is in byte 1 under the mask 0x80 >> 1 = 0x40.
    const uint8_t m = static_cast<uint8_t>(0x80u >> (i % 8));
    b[static_cast<size_t>(i) / 8] = v ? (b[static_cast<size_t>(i) / 8] | m) : (b[static_cast<size_t>(i) / 8] & ~m);
}

// Copy, compare, common prefix and node index of random runs against a
// bit-by-bit model.
void random_runs_agree_with_model(zolt_db_t *mdb)
{
    // Seeded inside the function, so the untraced and the traced pass go through the same runs.
    const unsigned seed = 20261216;
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> sb(14), db_bytes(14);
        for (auto &x : sb)
            x = static_cast<uint8_t>(rng());
        // Two unrelated keys mostly differ within the first few bits. Half of the rounds therefore
        // use equal keys with at most one bit flipped, so that long matches are reached too.
        const bool similar = pick(0, 1);
        for (size_t i = 0; i < 14; ++i)
            db_bytes[i] = similar ? sb[i] : static_cast<uint8_t>(rng());
        if (similar) // flip one bit somewhere, or none
            if (int flip = pick(-1, 111); flip >= 0)
                set_bit(db_bytes, flip, !bit_of(db_bytes, flip));
        const int n_bits = pick(1, round % 4 ? 64 : 112); // past one 56-bit word, sometimes the whole key
        // Half of the destinations share the source's offset within a byte. With ss = 13 and 20
        // bits the offset is 5, and ds is one of 5, 13, up to 85, where the run ends at bit 105.
        // The other half start anywhere that the run fits.
        const int ss = pick(0, 112 - n_bits), ds = pick(0, 1) ? ss % 8 + 8 * pick(0, (112 - n_bits - ss % 8) / 8) : pick(0, 112 - n_bits);
        SCOPED_TRACE(testing::Message() << "round " << round << " src " << ss << " dst " << ds << " n " << n_bits);
        zolt_key_t *src = zt::db_key(mdb, sb, 112), *dst = zt::db_key(mdb, db_bytes, 112);

        int equal = 0;
        // The length is tested first, so the loop never reads a bit beyond the run.
        while (equal < n_bits && bit_of(sb, ss + equal) == bit_of(db_bytes, ds + equal))
            ++equal;
        ASSERT_EQ(equal == n_bits, zolt_key_compare_bits_callback(mdb, dst, static_cast<int16_t>(ds), src,
                                                                  static_cast<int16_t>(ss), static_cast<int16_t>(n_bits)) ==
                                       ZOLT_TRUE);
        if (ss == ds) {
            // Common prefix from the same start runs to the end of the keys.
            int common_len = 0;
            while (ss + common_len < 112 && bit_of(sb, ss + common_len) == bit_of(db_bytes, ds + common_len))
                ++common_len;
            zolt_key_t *common = zt::db_key(mdb, {}, 112, 14);
            zolt_key_common_bits_get_callback(mdb, dst, static_cast<int16_t>(ds), src, static_cast<int16_t>(ss),
                                              0, common);
            ASSERT_EQ(common_len, common->key_bitsize);
            // The common key receives that many bits from the start of dst.
            const std::vector<uint8_t> common_bytes(common->key, common->key + 14);
            for (int i = 0; i < common_len; ++i)
                ASSERT_EQ(bit_of(db_bytes, i), bit_of(common_bytes, i)) << "common bit " << i;
            zt::destroy_db_key(mdb, common);
        }
        // Longer runs do not fit into the 16-bit index. The cast wraps the model's value to a
        // negative number in the same way.
        if (n_bits <= 16) {
            int value = 0;
            for (int i = 0; i < n_bits; ++i)
                value = value << 1 | bit_of(sb, ss + i);
            ASSERT_EQ(static_cast<int16_t>(value), zolt_key_node_idx_get(mdb, src, static_cast<int16_t>(ss),
                                                                         static_cast<int16_t>(n_bits)));
        }

        // The copy comes last because it changes dst, while the checks above need its first bytes.
        // Comparing all 14 bytes also shows that no bit outside the run was written.
        std::vector<uint8_t> expect = db_bytes;
        for (int i = 0; i < n_bits; ++i)
            set_bit(expect, ds + i, bit_of(sb, ss + i));
        zolt_key_copy_bits_callback(mdb, dst, static_cast<int16_t>(ds), src, static_cast<int16_t>(ss),
                                    static_cast<int16_t>(n_bits));
        ASSERT_EQ(expect, std::vector<uint8_t>(dst->key, dst->key + 14));
        ASSERT_EQ(sb, std::vector<uint8_t>(src->key, src->key + 14));
        // Released in each round instead of through the fixture, so that the keys do not pile up
        // over 3000 rounds.
        zt::destroy_db_key(mdb, src);
        zt::destroy_db_key(mdb, dst);
    }
}

// Untraced the default callbacks move runs as words; traced they go chunk by
// chunk and bit by bit with a line for each.  Both must give the model's bits.
TEST_F(KeyCallbackTest, RandomRunsAgreeWithBitByBitModel)
{
    random_runs_agree_with_model(db.get());
    zolt_mod_log_level_set(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_DEBUG);
    SCOPED_TRACE("traced");
    // The capture keeps the very long trace out of the test's output; the text itself is not
    // looked at.
    zt::captured([&] { random_runs_agree_with_model(db.get()); });
}

TEST_F(KeyCallbackTest, DebugLinesRenderBothKeys)
{
    zolt_key_t *dst = key({0x00}, 8), *src = key({0xa0}, 8);
    zolt_mod_log_level_set(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_DEBUG);
    // The destination is expected as 05, its value after the copy, so its line has to be written
    // when the bits are already in place.
    const std::string out = zt::captured([&] { zolt_key_copy_bits_callback(db.get(), dst, 5, src, 0, 3); });
    EXPECT_NE(std::string::npos, out.find("src key key : a0/8, 1\n")) << out;
    EXPECT_NE(std::string::npos, out.find("dst key key : 05/8, 1\n")) << out;

    // The common prefix is copied with the default copy, whose trace shows both keys too.
    zolt_key_t *x = key({0xf0}, 8), *y = key({0xf8}, 8), *common = key({}, 8, 1);
    const std::string common_out =
        zt::captured([&] { zolt_key_common_bits_get_callback(db.get(), x, 0, y, 0, 8, common); });
    const std::string copy_prefix = zt::prefix("zolt_default_key_copy_bits_callback");
    EXPECT_NE(std::string::npos, common_out.find(copy_prefix + "src key key : f0/8, 1\n")) << common_out;
    EXPECT_NE(std::string::npos, common_out.find(copy_prefix + "dst key key : f0/4, 1\n")) << common_out;
    EXPECT_NE(std::string::npos, common_out.find("common key key : f0/4, 1\n")) << common_out;
}

} // namespace
