// Lookup: argument checks and the empty database.
#include "zolt_test_util.h"

#include <vector>

namespace {

using LookupTest = zt::Quiet;

struct ArgCase {
    const char *what;
    bool lpm;
    int16_t bits, bytes;
    uint8_t exact;
    bool lookup_ok, add_ok;
};

// A key's bytes must be exactly those its bits need: a 32-bit key in one
// byte would be read past its buffer, and the same key with 4 or 5 bytes
// would never compare equal.  Add and lookup apply the same rule.
TEST_F(LookupTest, ArgumentsTieTheKeyToTheDatabase)
{
    const ArgCase cases[] = {
        {"exact db, full key", false, 32, 4, 1, true, true},
        {"exact db, LPM lookup", false, 32, 4, 0, false, true},
        {"exact db, short key", false, 24, 3, 1, false, false},
        {"lpm db, 0-bit key", true, 0, 1, 0, true, true},
        {"lpm db, 17-bit key", true, 17, 3, 1, true, true},
        {"lpm db, 33-bit key", true, 33, 5, 0, false, false},
        {"32 bits in 1 byte", true, 32, 1, 0, false, false},
        {"32 bits in 5 bytes", true, 32, 5, 1, false, false},
        {"0 bits in 2 bytes", true, 0, 2, 0, false, false},
        {"exact db, exact flag 2", false, 32, 4, 2, false, true},
    };
    for (const ArgCase &c : cases) {
        zt::DbSpec spec;
        spec.lpm = c.lpm;
        auto db = zt::make_db(spec);
        zolt_key_t *key = zt::db_key(db.get(), {1, 2, 3, 4, 5}, c.bits, c.bytes);
        zolt_lookup_args_t args = {db.get(), key, &args, nullptr, c.exact};
        EXPECT_EQ(c.lookup_ok, zolt_lookup_args_t_validate(&args) == ZOLT_TRUE) << c.what;
        if (!c.lookup_ok) {
            EXPECT_EQ(ZOLT_FALSE, zolt_lookup(&args)) << c.what;
            EXPECT_EQ(nullptr, args.r_data) << c.what;
        }
        int user = 0;
        zolt_add_args_t add = {db.get(), key, &user, nullptr};
        EXPECT_EQ(c.add_ok, zolt_add_args_t_validate(&add) == ZOLT_TRUE) << c.what;
        zt::destroy_db_key(db.get(), key);
    }
}

TEST_F(LookupTest, EmptyDatabase)
{
    auto db = zt::make_db();
    zolt_key_t *key = zt::db_key(db.get(), {10, 1, 1, 1}, 32);
    int marker = 0;
    zolt_lookup_args_t args = {db.get(), key, &marker, nullptr, 0};
    EXPECT_EQ(ZOLT_EFAIL, zolt_lookup(&args));
    EXPECT_EQ(nullptr, args.r_data);
    const zolt_operation_stats_t &op = db->status->stats.op_stats;
    EXPECT_EQ(0u, op.lookups + op.failed_lookups);

    zolt_lookup_result_t result;
    zolt_lookup_result_args_t rargs = {{db.get(), key, &result, nullptr, 1}, 1};
    EXPECT_EQ(ZOLT_EFAIL, zolt_lookup_result(&rargs));
    EXPECT_EQ(nullptr, result.node);
    EXPECT_EQ(ZOLT_NODE_IDX_INVALID, result.idx);
    EXPECT_TRUE(zolt_lookup_result_t_invalid(&result));

    // A result record is required; without it the lookup is refused, not fatal.
    rargs.lookup_args.r_data = nullptr;
    EXPECT_EQ(ZOLT_FALSE, zolt_lookup_result(&rargs));

    // An empty database has no deepest node.
    rargs.lookup_args.r_data = &marker;
    EXPECT_EQ(ZOLT_FALSE, zolt_lookup_longest_stride_node(&rargs));
    EXPECT_EQ(nullptr, rargs.lookup_args.r_data);
    rargs.lookup_args.r_data = &marker;
    EXPECT_EQ(ZOLT_EFAIL, zolt_lookup_node_data(&rargs));
    EXPECT_EQ(nullptr, rargs.lookup_args.r_data);
    zt::destroy_db_key(db.get(), key);
}

} // namespace
