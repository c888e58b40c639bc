// The database façade: creation from plain values, key conversion, results
// and r_data of each operation, destroy, and the text dump.
#include "zolt_trie_util.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using zt::Key;
using zt::Trie;
using DbTest = zt::Quiet;

TEST_F(DbTest, CreationFromPlainValues)
{
    zolt_stride_t strides[] = {8, 8, 8, 8};
    // The exact-match form takes the key size in bytes, here 4 for 32 bits. The null callback
    // records are accepted, and the library fills in its own.
    zolt_db_t *exact = zolt_db_create_exact_match("app", 0, strides, 4, 4, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, exact);
    EXPECT_EQ(0, exact->config->lpm);
    EXPECT_EQ(32, exact->config->key_config.stride_config.key_bitsize);
    EXPECT_EQ(4, exact->config->key_config.stride_config.key_bytesize);
    EXPECT_EQ(ZOLT_SUCCESS, zolt_db_destroy_exact_match(exact));
    zolt_stride_t s20[] = {8, 8, 4};
    // The LPM form takes the size in bits and rounds the bytes up: 20 bits need 3 bytes.
    zolt_db_t *lpm = zolt_db_create_lpm_match("app", 1, s20, 3, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, lpm);
    EXPECT_EQ(1, lpm->config->lpm);
    EXPECT_EQ(20, lpm->config->key_config.stride_config.key_bitsize);
    EXPECT_EQ(3, lpm->config->key_config.stride_config.key_bytesize);
    EXPECT_EQ(ZOLT_SUCCESS, zolt_db_destroy_lpm_match(lpm));
    // A key callback record is copied whole: its empty slots make creation fail.
    zolt_key_callback_config_t partial{};
    // The error level is needed for the refusal to leave a line that can be captured.
    zolt_mod_log_level_set(ZOLT_MOD_DB, ZOLT_SUBMOD_ALL, ZOLT_LOG_ERROR);
    const std::string out = zt::captured([&] {
        EXPECT_EQ(nullptr, zolt_db_create_lpm_match("app", 0, strides, 4, 32, &partial, nullptr, nullptr, nullptr));
    });
    EXPECT_NE(std::string::npos, out.find("Failed to create zolt db\n"));
}

// Strides covering fewer bits than the key made a database that then refused
// every full-width key; creation refuses them now, with a line saying why.
TEST_F(DbTest, StridesMustCoverTheKey)
{
    // The rows sit close to the limit: seven 4s and a 3 make 31 bits for a 32-bit key, 4 + 5 + 6
    // makes 15 for 16, and 4 + 5 + 8 makes 17, which is enough.
    const struct {
        bool lpm;
        std::vector<zolt_stride_t> strides;
        int16_t key_bits;
        bool created;
    } rows[] = {
        {true, {8, 8, 8}, 32, false},
        {false, {8, 8, 8}, 32, false},
        {true, {4, 4, 4, 4, 4, 4, 4, 3}, 32, false},
        {false, {4, 5, 6}, 16, false},
        {true, {8, 8, 8, 8}, 32, true},
        {false, {2, 3, 3}, 8, true},
        {true, {8, 8, 8, 8, 8}, 32, true}, // wider strides leave bits unused
        {false, {4, 5, 8}, 16, true},
    };
    zolt_mod_log_level_set(ZOLT_MOD_DB, ZOLT_SUBMOD_ALL, ZOLT_LOG_ERROR);
    for (const auto &row : rows) {
        std::vector<zolt_stride_t> strides = row.strides;
        const auto n = static_cast<int16_t>(strides.size());
        zolt_db_t *mdb = nullptr;
        const std::string out = zt::captured([&] {
            // The two creators take the width in different units, so the exact rows need a key
            // width that is a multiple of 8.
            mdb = row.lpm ? zolt_db_create_lpm_match("app", 0, strides.data(), n, row.key_bits, nullptr, nullptr,
                                                     nullptr, nullptr)
                          : zolt_db_create_exact_match("app", 0, strides.data(), n,
                                                       static_cast<int16_t>(row.key_bits / 8), nullptr, nullptr,
                                                       nullptr, nullptr);
        });
        EXPECT_EQ(row.created, mdb != nullptr) << row.key_bits << " bits, " << n << " strides";
        if (!row.created) {
            EXPECT_NE(std::string::npos, out.find("fewer than the key's " + std::to_string(row.key_bits) + "\n"))
                << out;
        }
        if (mdb) {
            // The LPM destroy call is used for both kinds of database here.
            EXPECT_EQ(ZOLT_SUCCESS, zolt_db_destroy_lpm_match(mdb));
        }
    }
}

TEST_F(DbTest, DestroyReportsARefusal)
{
    Trie t(true, {8, 8, 8, 8}, 32);
    const Key k = {{10}, 8};
    ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
    zolt_mod_log_level_set(ZOLT_MOD_DB, ZOLT_SUBMOD_ALL, ZOLT_LOG_DEBUG);
    // One stored entry is enough for a refusal. The database stays whole and still belongs to t,
    // so the entry can be removed and destroy called again.
    std::string out = zt::captured([&] { EXPECT_EQ(ZOLT_EFAIL, zolt_db_destroy_lpm_match(t.db())); });
    EXPECT_EQ(std::string::npos, out.find("Zolt destroyed"));
    EXPECT_NE(nullptr, t.db()->config); // nothing was released
    zolt_db_destroy_args_t none = {nullptr};
    EXPECT_EQ(ZOLT_EFAIL, zolt_db_destroy(&none));
    EXPECT_EQ(ZOLT_EFAIL, zolt_db_destroy(nullptr));
    ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
    out = zt::captured([&] { EXPECT_EQ(ZOLT_SUCCESS, t.destroy()); });
    EXPECT_NE(std::string::npos, out.find("Zolt destroyed\n"));
}

TEST_F(DbTest, LookupAndRemoveResults)
{
    Trie lpm(true, {8, 8, 8, 8}, 32);
    const Key p8 = {{0x0A}, 8}, p16 = {{0x0A, 0x01}, 16};
    ASSERT_EQ(ZOLT_SUCCESS, lpm.add(p8));
    ASSERT_EQ(ZOLT_SUCCESS, lpm.add(p16));
    void *r = nullptr;
    // Both prefixes cover this key and the longer one wins. The next key differs in its second
    // byte, so only the /8 is left to answer.
    EXPECT_EQ(ZOLT_SUCCESS, lpm.lookup({{0x0A, 0x01, 0x02, 0x03}, 32}, &r));
    EXPECT_EQ(lpm.tag(p16), r);
    EXPECT_EQ(ZOLT_SUCCESS, lpm.lookup({{0x0A, 0x02, 0x02, 0x03}, 32}, &r));
    EXPECT_EQ(lpm.tag(p8), r);
    // A non-null marker: the failed call has to overwrite it with null for the check to pass.
    r = &r;
    // This /12 lies under the stored /8, but remove wants the same key at the same length and does
    // not fall back to a shorter prefix.
    EXPECT_EQ(ZOLT_ENOTFOUND, lpm.remove({{0x0A, 0x00}, 12}, &r));
    EXPECT_EQ(nullptr, r);
    EXPECT_EQ(ZOLT_SUCCESS, lpm.remove(p16, &r));
    EXPECT_EQ(lpm.tag(p16), r);
    // With the /16 gone, the key that it answered before falls back to the /8.
    EXPECT_EQ(ZOLT_SUCCESS, lpm.lookup({{0x0A, 0x01, 0x02, 0x03}, 32}, &r));
    EXPECT_EQ(lpm.tag(p8), r);
    ASSERT_EQ(ZOLT_SUCCESS, lpm.remove(p8));

    Trie exact(false, {8, 8, 8, 8}, 32);
    ASSERT_EQ(ZOLT_SUCCESS, exact.add({{1, 2, 3, 4}, 32}));
    r = &r;
    // One different last byte is a miss here, as exact match has no shorter prefix to turn to.
    EXPECT_EQ(ZOLT_ENOTFOUND, exact.lookup({{1, 2, 3, 5}, 32}, &r));
    EXPECT_EQ(nullptr, r);
    ASSERT_EQ(ZOLT_SUCCESS, exact.remove({{1, 2, 3, 4}, 32}));
    // An empty database has no root to look in.
    EXPECT_EQ(ZOLT_EFAIL, exact.lookup({{1, 2, 3, 4}, 32}, &r));
    EXPECT_EQ(nullptr, r);
}

TEST_F(DbTest, ZeroBitKeyIsConvertedWithOneByte)
{
    Trie t(true, {8, 8, 8, 8}, 32);
    const Key zero = {{0}, 0};
    ASSERT_EQ(ZOLT_SUCCESS, t.add(zero));
    void *r = nullptr;
    EXPECT_EQ(ZOLT_SUCCESS, t.lookup({{9, 9, 9, 9}, 32}, &r));
    EXPECT_EQ(t.tag(zero), r);
    // The address of r becomes the stored data. The remove then writes that data into r, so at the
    // end r holds its own address.
    EXPECT_EQ(ZOLT_SUCCESS, t.update(zero, &r));
    EXPECT_EQ(ZOLT_SUCCESS, t.remove(zero, &r));
    EXPECT_EQ(&r, r);
}

TEST_F(DbTest, ToStringPrintsSummaryAndFullDump)
{
    Trie t(true, {2, 3, 3}, 8);
    // In bits these are 10 110 110, 10 110 000 and 10 1. The first two part in the last stride and
    // the third ends inside the second, so the trie needs a node on each of the three levels.
    for (const Key &k : {Key{{0xB6}, 8}, Key{{0xB0}, 8}, Key{{0xA0}, 3}})
        ASSERT_EQ(ZOLT_SUCCESS, t.add(k));
    char *text = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    ASSERT_NE(nullptr, fp);
    zolt_db_to_string_args_t args = {t.db(), fp, 0, 0, {ZOLT_STRING_TYPE_TABLE, ' ', 0, nullptr}, nullptr};
    EXPECT_EQ(ZOLT_SUCCESS, zolt_db_to_string(&args));
    // With open_memstream, text and size are up to date only after a flush, and a later write may
    // move the buffer. Each dump is therefore flushed and then copied from the current pointer.
    fflush(fp);
    const std::string summary(text, size);
    EXPECT_EQ(5, std::count(summary.begin(), summary.end(), '\n')) << summary; // the trace table header
    args.full_dump = 1;
    EXPECT_EQ(ZOLT_SUCCESS, zolt_db_to_string(&args));
    fflush(fp);
    // The stream appends, so the full dump begins where the summary ended and is cut out by that
    // length.
    const std::string full(text + summary.size(), size - summary.size());
    // Header, then a row per node (3) and per entry (3).
    EXPECT_EQ(5 + 6, std::count(full.begin(), full.end(), '\n')) << full;
    // full_dump stays set, so this is the same dump reduced from six rows to two.
    args.leaf_only = 1;
    const size_t before = size;
    EXPECT_EQ(ZOLT_SUCCESS, zolt_db_to_string(&args));
    fflush(fp);
    const std::string leafs(text + before, size - before);
    EXPECT_EQ(5 + 2, std::count(leafs.begin(), leafs.end(), '\n')) << leafs;
    // The stream is closed before its buffer is freed; the buffer belongs to the caller.
    fclose(fp);
    free(text);
    zolt_db_to_string_args_t no_stream = {t.db(), nullptr, 1, 0, {ZOLT_STRING_TYPE_TABLE, ' ', 0, nullptr}, nullptr};
    EXPECT_EQ(ZOLT_EFAIL, zolt_db_to_string(&no_stream));
    zolt_db_to_string_args_t no_db = {nullptr, stdout, 0, 0, {ZOLT_STRING_TYPE_BRIEF, ' ', 0, nullptr}, nullptr};
    EXPECT_EQ(ZOLT_EFAIL, zolt_db_to_string(&no_db));
    // The entries have to go before the database can be destroyed.
    for (const Key &k : {Key{{0xB6}, 8}, Key{{0xB0}, 8}, Key{{0xA0}, 3}})
        ASSERT_EQ(ZOLT_SUCCESS, t.remove(k));
}

} // namespace
