// The LPM suite: its data sets (every prefix of every length of the key
// space) and the checks that differ from the exact-match suite.
#include "zolt_test_int.h"

#include <cstdlib>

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
