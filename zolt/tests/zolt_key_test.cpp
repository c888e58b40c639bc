/*
 * Checks zolt keys on their own and against a database: validation, creation and release, stride
 * arithmetic, and the predicates that place a key in a node. Tests that need a database build one
 * with zt::make_db, take keys from zt::db_key and hand them back through zt::destroy_db_key while
 * that database is still alive. Plain keys carry their own reference count, whereas database keys
 * are counted in the memory header in front of them, so the two kinds are released by different
 * calls. The stride tests share one convention: bit 0 is the most significant bit of the first
 * byte.
 */
#include "zolt_test_util.h"

#include <vector>

namespace {

using KeyTest = zt::Quiet;

TEST_F(KeyTest, Validation)
{
    uint8_t bytes[14] = {};
    struct {
        int16_t bits, bytes;
        bool ok;
    } cases[] = {{0, 1, true}, {126, 1, true}, {127, 14, false}, {8, 15, false}, {8, 0, false}, {-1, 1, false}, {112, 14, true}};
    // The bit and byte sizes are checked as separate ranges and not against each other: 126 bits
    // in 1 byte passes. The limits shown are 0 to 126 bits and 1 to 14 bytes, so 127/14 fails on
    // bits alone and 8/15 on bytes alone.
    for (const auto &c : cases) {
        zolt_key_t key = {bytes, c.bits, c.bytes, 0};
        zolt_key_t_create_args_t args = {bytes, c.bits, c.bytes};
        EXPECT_EQ(c.ok, zolt_key_t_validate(&key) == ZOLT_TRUE) << c.bits << "/" << c.bytes;
        EXPECT_EQ(c.ok, zolt_key_t_create_args_t_validate(&args) == ZOLT_TRUE) << c.bits << "/" << c.bytes;
    }
    // A finished key must have a buffer, unlike the create arguments below.
    zolt_key_t no_bytes = {nullptr, 8, 1, 0};
    EXPECT_FALSE(zolt_key_t_validate(&no_bytes));
    zolt_key_t_create_args_t null_bytes = {nullptr, 8, 1}; // may be null: zero-filled key
    EXPECT_TRUE(zolt_key_t_create_args_t_validate(&null_bytes));
}

TEST_F(KeyTest, PlainKeyLifecycle)
{
    zolt_key_t_create_args_t args = {nullptr, 20, 3};
    zolt_key_t *key = zolt_key_t_create(&args);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(1, key->refcnt);
    EXPECT_EQ(20, key->key_bitsize);
    EXPECT_EQ(3, key->key_bytesize);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, key->key[i]);
    // With two references the first destroy only drops the count to 1, so the key may still be
    // read afterwards. The second destroy takes it to 0 and releases the memory, which shows up as
    // one put line and two free lines. The key must not be touched after that.
    key->refcnt = 2;
    zolt_key_t_destroy_args_t d = {key};
    zolt_key_t_destroy(&d);
    EXPECT_EQ(1, key->refcnt);
    zolt_mod_log_level_set(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_DEBUG);
    EXPECT_EQ(zt::prefix("zolt_key_t_destroy") + "zolt_key_t_put\n" + zt::prefix("zolt_key_t_free") + "free\n" +
                  zt::prefix("zolt_key_t_free") + "free\n",
              zt::captured([&] { zolt_key_t_destroy(&d); }));
    // 127 bits is one past the limit, so creation returns null instead of a key.
    zolt_key_t_create_args_t bad = {nullptr, 127, 3};
    EXPECT_EQ(nullptr, zolt_key_t_create(&bad));
}

TEST_F(KeyTest, DatabaseKeyIsAccounted)
{
    auto db = zt::make_db();
    ASSERT_TRUE(db);
    // The checks below compare with this snapshot, so they hold whatever the counters read once
    // the database exists.
    const zolt_memory_stats_t before = zt::mem(db.get());
    zolt_key_t *key = zt::db_key(db.get(), {0xde, 0xad}, 16);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(0, key->refcnt); // the count lives in the memory header
    EXPECT_EQ(0xad, key->key[1]);
    // A database key costs two allocations, and destroying it must give back both.
    EXPECT_EQ(before.alloc_calls + 2, zt::mem(db.get()).alloc_calls);
    zt::destroy_db_key(db.get(), key);
    EXPECT_EQ(before.free_calls + 2, zt::mem(db.get()).free_calls);
    EXPECT_EQ(zt::mem(db.get()).alloc_calls - zt::mem(db.get()).free_calls, before.alloc_calls - before.free_calls);
    // The call counters only grow, but overhead_bytes is a running balance that falls again on
    // free, so it must return to its old value.
    EXPECT_EQ(before.overhead_bytes, zt::mem(db.get()).overhead_bytes);

    // The key part is acceptable here, as null bytes are allowed; the missing database alone
    // causes the refusal.
    zolt_key_t_object_create_args_t no_db = {nullptr, {nullptr, 8, 1}};
    EXPECT_EQ(nullptr, zolt_key_t_object_create(&no_db));
}

// Expected results for one stride layout, with one entry per stride in each vector. The till
// values stop before the stride, at covers the stride alone and upto runs through its end; the
// b-prefixed vectors hold the same in bytes.
struct StrideCase {
    std::vector<zolt_stride_t> strides;
    std::vector<int16_t> till, at, upto, btill, bat, bupto;
};

TEST_F(KeyTest, StrideTables)
{
    // Byte counts are bit counts rounded up to whole bytes. With strides 4, 6, 3 the last stride
    // starts after 10 bits (2 bytes) and ends at 13 bits (still 2 bytes). So upto equals till plus
    // at for bits, but not for bytes: 2 + 1 is not 2.
    const StrideCase cases[] = {
        {{8, 8, 8, 8}, {0, 8, 16, 24}, {8, 8, 8, 8}, {8, 16, 24, 32}, {0, 1, 2, 3}, {1, 1, 1, 1}, {1, 2, 3, 4}},
        {{4, 6, 3}, {0, 4, 10}, {4, 6, 3}, {4, 10, 13}, {0, 1, 2}, {1, 1, 1}, {1, 2, 2}},
    };
    for (const auto &c : cases) {
        zt::DbSpec spec;
        spec.strides = c.strides;
        auto db = zt::make_db(spec);
        ASSERT_TRUE(db);
        zolt_db_t *mdb = db.get();
        for (int16_t s = 0; s < static_cast<int16_t>(c.strides.size()); ++s) {
            SCOPED_TRACE(s);
            EXPECT_EQ(c.till[s], zolt_key_bits_till_stride(mdb, s));
            EXPECT_EQ(c.at[s], zolt_key_bits_at_stride(mdb, s));
            EXPECT_EQ(c.upto[s], zolt_key_bits_upto_stride(mdb, s));
            EXPECT_EQ(c.btill[s], zolt_key_bytes_till_stride(mdb, s));
            EXPECT_EQ(c.bat[s], zolt_key_bytes_at_stride(mdb, s));
            EXPECT_EQ(c.bupto[s], zolt_key_bytes_upto_stride(mdb, s));
        }
        // The last-stride helpers take no index, so they must agree with the final column of the
        // same table.
        const size_t last = c.strides.size() - 1;
        EXPECT_EQ(c.till[last], zolt_key_bits_till_last_stride(mdb));
        EXPECT_EQ(c.at[last], zolt_key_bits_at_last_stride(mdb));
        EXPECT_EQ(c.upto[last], zolt_key_bits_upto_last_stride(mdb));
        EXPECT_EQ(c.btill[last], zolt_key_bytes_till_last_stride(mdb));
        EXPECT_EQ(c.bat[last], zolt_key_bytes_at_last_stride(mdb));
        EXPECT_EQ(c.bupto[last], zolt_key_bytes_upto_last_stride(mdb));
    }
}

TEST_F(KeyTest, StrideRangesAndRemainders)
{
    zt::DbSpec spec;
    spec.strides = {4, 6, 3};
    spec.key_bitsize = 13;
    spec.key_bytesize = 2;
    auto db = zt::make_db(spec);
    // Only strides strictly between the two indexes count. From 0 till 2 that is stride 1 with 6
    // bits; between 1 and 2 there is none, hence 0.
    EXPECT_EQ(6, zolt_key_bits_for_stride_range(db.get(), 0, 2));
    EXPECT_EQ(0, zolt_key_bits_for_stride_range(db.get(), 1, 2));
    zolt_key_t *key = zt::db_key(db.get(), {0, 0}, 12);
    // What remains is the key length less the bits before the stride: 12 - 4 = 8, and 12 - 10 = 2
    // even though stride 2 is 3 bits wide.
    EXPECT_EQ(8, zolt_key_bits_from_stride(db.get(), key, 1));
    EXPECT_EQ(2, zolt_key_bits_from_stride(db.get(), key, 2));
    zt::destroy_db_key(db.get(), key);
}

TEST_F(KeyTest, LongestStride)
{
    auto db = zt::make_db();
    // The index is the number of whole 8-bit strides the key fills, capped at the last stride. So
    // 7 bits stay in stride 0 and 8 bits move to stride 1, while 32 bits give 3 and not 4.
    const std::pair<int16_t, int16_t> cases[] = {{0, 0}, {7, 0}, {8, 1}, {16, 2}, {24, 3}, {32, 3}};
    for (auto [bits, stride] : cases) {
        zolt_key_t *key = zt::db_key(db.get(), {1, 2, 3, 4}, bits);
        EXPECT_EQ(stride, zolt_key_longest_stride_idx_get(db.get(), key)) << bits;
        zt::destroy_db_key(db.get(), key);
    }
}

TEST_F(KeyTest, StrideWhereKeysPart)
{
    auto db = zt::make_db();
    zolt_db_t *mdb = db.get();
    // The parted value is the stride of the first differing bit at or after base, or the last
    // stride when the keys are equal. The next value is the same but at least base + 1, so a walk
    // that uses it always moves forward.
    struct {
        std::vector<uint8_t> a, b;
        int16_t base, parted, next;
    } cases[] = {
        {{0x0a, 0x0b, 0x0c, 0x00}, {0x0a, 0x0b, 0x0d, 0x00}, 0, 2, 2},
        {{0x0a, 0x0b, 0x0c, 0x00}, {0x0a, 0x0b, 0x0c, 0x00}, 0, 3, 3},
        {{0x0a, 0x0b, 0x0c, 0x00}, {0x8a, 0x0b, 0x0c, 0x00}, 0, 0, 1}, // part in the base stride: next is base + 1
        {{0x0a, 0x0b, 0x0c, 0x00}, {0x0a, 0x0c, 0x0c, 0x00}, 1, 1, 2},
    };
    for (const auto &c : cases) {
        zolt_key_t *a = zt::db_key(mdb, c.a, 32), *b = zt::db_key(mdb, c.b, 32);
        // Taken after both keys exist, so only the two calls below are counted. One temporary key
        // takes two allocations, which makes 4 for the pair of calls.
        const zolt_memory_stats_t before = zt::mem(mdb);
        EXPECT_EQ(c.parted, zolt_key_stride_idx_get(mdb, c.base, a, b));
        EXPECT_EQ(c.next, zolt_key_stride_idx_getnext(mdb, c.base, a, b));
        // The temporary common key is made and released on every call.
        EXPECT_EQ(before.alloc_calls + 4, zt::mem(mdb).alloc_calls);
        EXPECT_EQ(before.free_calls + 4, zt::mem(mdb).free_calls);
        zt::destroy_db_key(mdb, a);
        zt::destroy_db_key(mdb, b);
    }
}

TEST_F(KeyTest, NodePredicates)
{
    auto db = zt::make_db();
    zolt_node_t node{};
    node.stride_idx = 1; // bits 8..15
    // A key attaches when it ends inside the node's stride. At 16 bits it has used up bits 8..15
    // and already belongs to stride 2, so it slips through. The two predicates must be exact
    // opposites, while the key is valid for the node in all four cases.
    const std::pair<int16_t, bool> cases[] = {{8, true}, {15, true}, {16, false}, {32, false}};
    for (auto [bits, attaches] : cases) {
        zolt_key_t *key = zt::db_key(db.get(), {1, 2, 3, 4}, bits);
        EXPECT_EQ(attaches, zolt_key_attaches_to_node(db.get(), key, &node) == ZOLT_TRUE) << bits;
        EXPECT_EQ(!attaches, zolt_key_slips_through_node(db.get(), key, &node) == ZOLT_TRUE) << bits;
        EXPECT_TRUE(zolt_key_valid_for_node(db.get(), key, &node));
        zt::destroy_db_key(db.get(), key);
    }
}

TEST_F(KeyTest, Comparable)
{
    uint8_t a_bytes[4] = {}, b_bytes[4] = {};
    // Plain stack keys are enough, since no database is involved.
    zolt_key_t empty = {a_bytes, 0, 1, 0}, k16 = {b_bytes, 16, 2, 0}, k32 = {a_bytes, 32, 4, 0};
    struct {
        zolt_key_t *src;
        int16_t src_start;
        zolt_key_t *dst;
        int16_t dst_start, n_bits;
        bool ok;
    } cases[] = {
        {&empty, 0, &k16, 0, 0, true}, {&k16, 12, &k32, 0, 5, false}, {&k16, 12, &k32, 0, 4, true},
        {&k16, 16, &k32, 0, 16, false}, {&k32, 0, &k16, 16, 16, false}, {&k32, 8, &k16, 0, 16, true},
        {nullptr, 0, &k16, 0, 4, false}, {&k16, 0, nullptr, 0, 0, false},
    };
    // On both sides start plus n_bits must not pass the key's length. From bit 12 of a 16-bit key,
    // 4 bits end exactly at 16 and pass, but 5 would reach 17. Comparing 0 bits is fine even for
    // an empty key, yet a null key is refused even then.
    for (const auto &c : cases)
        EXPECT_EQ(c.ok, zolt_keys_comparable(c.src, c.src_start, c.dst, c.dst_start, c.n_bits) == ZOLT_TRUE)
            << c.src_start << " " << c.dst_start << " " << c.n_bits;
}

TEST_F(KeyTest, NodeIndexReadsUpToTheKeysLastBit)
{
    // A full-length key in its last stride: 3 bits at bit 5 of an 8-bit key.
    zt::DbSpec spec;
    spec.strides = {2, 3, 3};
    spec.key_bitsize = 8;
    spec.key_bytesize = 1;
    auto db = zt::make_db(spec);
    zolt_key_t *key = zt::db_key(db.get(), {0xb6}, 8);
    // 0xb6 is 10110110: bits 5..7 are 110, which is 6, and bits 2..4 are also 110. Reading 0 bits
    // at bit 8, just past the end, gives 0.
    EXPECT_EQ(6, zolt_key_node_idx_get(db.get(), key, 5, 3));
    EXPECT_EQ(6, zolt_key_node_idx_get(db.get(), key, 2, 3));
    EXPECT_EQ(0, zolt_key_node_idx_get(db.get(), key, 8, 0));
    // The context rule itself stays strict for callers that apply it.
    zolt_key_node_idx_callback_context_t context = {db.get(), key, 5, 3};
    // The validator wants start plus stride bits below the key length: 5 + 3 = 8 is refused for 8
    // bits, 5 + 2 = 7 passes.
    EXPECT_FALSE(zolt_key_node_idx_callback_context_t_validate(&context));
    context.stride_bits = 2;
    EXPECT_TRUE(zolt_key_node_idx_callback_context_t_validate(&context));
    zt::destroy_db_key(db.get(), key);
}

using KeyDeathTest = KeyTest;

TEST_F(KeyDeathTest, BrokenInvariantsStop)
{
    auto db = zt::make_db();
    zolt_key_t *key = zt::db_key(db.get(), {1, 2, 3, 4}, 32);
    // Valid indexes are 0 to 3 here. EXPECT_DEATH runs its statement in a child process, so the
    // database and keys in this process stay intact and still have to be released below.
    EXPECT_DEATH(zolt_key_bits_at_stride(db.get(), 4), "stride_idx");
    EXPECT_DEATH(zolt_key_bits_at_stride(db.get(), -1), "stride_idx");
    EXPECT_DEATH(zolt_key_bits_for_stride_range(db.get(), 2, 2), "stride_idx_from < stride_idx_till");
    // 40 bits is a legal key size in itself; it is only too long for this 32-bit database.
    zolt_key_t *long_key = zt::db_key(db.get(), {1, 2, 3, 4, 5}, 40);
    EXPECT_DEATH(zolt_key_longest_stride_idx_get(db.get(), long_key), "key_bitsize");
    EXPECT_DEATH(zolt_key_node_idx_get(db.get(), key, 30, 4), "stride_start_bit");
    zt::destroy_db_key(db.get(), long_key);
    zt::destroy_db_key(db.get(), key);
    // A database key has exactly one owner.
    zolt_key_t *owned = zt::db_key(db.get(), {1}, 8);
    // The memory header lies 16 bytes in front of the key. The faked second owner must be taken
    // back afterwards, or the real destroy at the end would stop the test too.
    reinterpret_cast<zolt_memory_header_t *>(reinterpret_cast<char *>(owned) - 16)->refcnt = 2;
    EXPECT_DEATH(zt::destroy_db_key(db.get(), owned), "refcnt == 1");
    reinterpret_cast<zolt_memory_header_t *>(reinterpret_cast<char *>(owned) - 16)->refcnt = 1;
    zt::destroy_db_key(db.get(), owned);
}

} // namespace
