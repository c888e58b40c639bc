// The LPM suite: its data sets (every prefix of every length of the key
// space) and the checks that differ from the exact-match suite.
#include "zolt_test_int.h"

#include <cstdlib>
#include <unordered_map>
#include <vector>

int zolt_test_lpm_match_data8(FILE *fp);
int zolt_test_lpm_match_data16(FILE *fp);

// Calls place(slot_hint, L, j) for every prefix (low + j) cut to L bits, L = 0 .. key bits.
template <typename Place> static uint32_t for_each_prefix(int16_t key_bits, Place place)
{
    uint32_t count = 0;
    for (int16_t len = 0; len <= key_bits; len++) {
        for (uint64_t j = 0; j < (uint64_t{1} << len); j++) {
            place(count, len, j);
            count++;
        }
    }
    return count;
}

// SEQ: the prefixes in generation order, shortest first.
static int lpm_data_seq_init(zolt_test_data_init_args_t *args)
{
    const zolt_test_config_t *c = &args->ctx->config;
    zolt_test_data_matrix_t *m = args->matrix;
    m->key_base_high = c->key_base_high;
    m->key_base_low = c->key_base_low;
    uint32_t entry_id = for_each_prefix(zolt_test_config_key_bits(c), [&](uint32_t id, int16_t len, uint64_t j) {
        zolt_test_data_record_fill(m, id, c->test_name, m->key_base_high, m->key_base_low, j, len);
    });
    ZOLT_TEST_ASSERT_EQ(entry_id, args->matrix->n_items);
    return ZOLT_TRUE;
}

// RND: the same prefixes (same bases), each in a random free slot.
static int lpm_data_rnd_init(zolt_test_data_init_args_t *args)
{
    const zolt_test_config_t *c = &args->ctx->config;
    zolt_test_data_matrix_t *m = args->matrix;
    m->key_base_high = c->key_base_high;
    m->key_base_low = c->key_base_low;
    uint32_t entries = for_each_prefix(zolt_test_config_key_bits(c), [&](uint32_t, int16_t len, uint64_t j) {
        uint32_t slot = zolt_test_data_matrix_free_slot(m, static_cast<uint32_t>(rand()) % m->n_items);
        zolt_test_data_record_fill(m, slot, c->test_name, m->key_base_high, m->key_base_low, j, len);
    });
    ZOLT_TEST_ASSERT_EQ(entries, args->matrix->n_items);
    return ZOLT_TRUE;
}

static const zolt_test_data_set_ops_t lpm_data_set_ops = {lpm_data_seq_init, lpm_data_rnd_init};

int zolt_test_lpm_match_suite(const zolt_test_suite_t *suite, FILE *fp)
{
    return zolt_test_suite_run(suite, fp, &lpm_data_set_ops);
}

int zolt_test_lpm_match(FILE *fp, int data16)
{
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ZOLT LPM MATCH TESTS - START\n");
    int rc = zolt_test_lpm_match_data8(fp);
    if (data16 && zolt_test_lpm_match_data16(fp) != ZOLT_TRUE)
        rc = ZOLT_FALSE;
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ZOLT LPM MATCH TESTS - END\n");
    return rc;
}

// ---- the LPM answers against a model of the stored prefixes ----------------------

namespace {

// The stored prefixes by length, each length a table from the prefix's bits
// to its record: a longest-prefix query tries the key's own length first and
// one bit less each time, so it costs one probe per bit of the key instead
// of a scan over every stored record.
class prefix_model {
public:
    prefix_model(int16_t key_bits) : by_len_(static_cast<size_t>(key_bits) + 1) {}

    void insert(const zolt_key_t *key, uint32_t index)
    {
        by_len_.at(static_cast<size_t>(key->key_bitsize))[zolt_test_key_value(key)] = index;
    }

    // The record of the longest stored prefix of key, or -1.
    int64_t longest(const zolt_key_t *key) const
    {
        uint64_t value = zolt_test_key_value(key);
        for (int16_t len = key->key_bitsize; len >= 0; len--) {
            const auto &table = by_len_.at(static_cast<size_t>(len));
            auto it = table.find(len == 0 ? 0 : value >> (key->key_bitsize - len));
            if (it != table.end())
                return it->second;
        }
        return -1;
    }

private:
    std::vector<std::unordered_map<uint64_t, uint32_t>> by_len_;
};

} // namespace

void zolt_test_lpm_lookup_batch(zolt_test_context_t *ctx, zolt_test_data_matrix_t *matrix, uint32_t from,
                                uint32_t to)
{
    prefix_model model(zolt_test_config_key_bits(&ctx->config));
    for (uint32_t i = 0; i < from; i++)
        model.insert(matrix->items[i].key, i);

    for (uint32_t i = from; i < to; i++) {
        zolt_test_data_record_t *rec = &matrix->items[i];
        zolt_test_data_t *data = rec->current;
        zolt_key_t *key = rec->key;
        ZOLT_TEST_ASSERT_NOT_NULL(data);
        ZOLT_TEST_ASSERT_NOT_NULL(key);
        zolt_db_lookup_args_t args = {ctx->mdb, key->key, key->key_bitsize, nullptr, ctx->lookup_cfg};
        zolt_result_t result = zolt_db_lookup(&args);
        int64_t expected = model.longest(key);
        if (result == ZOLT_SUCCESS) {
            // A stored proper prefix of the key, and the longest one.
            auto *found = static_cast<zolt_test_data_t *>(args.r_data);
            int rc = zolt_test_data_t_lpm_validate(ctx, data, found, matrix);
            ZOLT_TEST_ASSERT(((rc) != (ZOLT_FALSE)));
            if (expected < 0 || found != matrix->items[expected].current) {
                zolt_test_flush_output();
                fprintf(stderr, "zolt: LPM lookup of record %" PRIu32 " answered record %" PRIu32
                                ", the longest stored prefix is record %" PRId64 "\n",
                        i, found->index, expected);
            }
            ZOLT_TEST_ASSERT(expected >= 0 && found == matrix->items[expected].current);
            ctx->counters.n_lookups++;
        } else if (result == ZOLT_ENOTFOUND) {
            // No stored record is a prefix of the key.
            ZOLT_TEST_ASSERT(args.r_data == nullptr);
            int rc = expected < 0 ? ZOLT_FALSE : ZOLT_TRUE;
            ZOLT_TEST_ASSERT(((rc) == (ZOLT_FALSE)));
            ctx->counters.n_failed_lookups++;
        } else {
            zolt_test_expect_result("LPM lookup", rec, result, ZOLT_SUCCESS);
            ZOLT_TEST_ASSERT((((ZOLT_FALSE)) != (ZOLT_FALSE)));
        }
    }
}
