// The exact-match suite, and the suite frame both suites run in: configuration,
// context, data sets, the operation sequence per data set, tear-down.
#include "zolt_test_int.h"

#include <cstdlib>

int zolt_test_exact_match_data8(FILE *fp);
int zolt_test_exact_match_data16(FILE *fp);

// SEQ: record i holds key (high, low + i).
static int exact_data_seq_init(zolt_test_data_init_args_t *args)
{
    const zolt_test_config_t *c = &args->ctx->config;
    zolt_test_data_matrix_t *m = args->matrix;
    m->key_base_high = c->key_base_high;
    m->key_base_low = c->key_base_low;
    for (uint32_t i = 0; i < m->n_items; i++)
        zolt_test_data_record_fill(m, i, c->test_name, m->key_base_high, m->key_base_low, i,
                                   zolt_test_config_key_bits(c));
    return ZOLT_TRUE;
}

// RND: shifted bases, and key i in a random free slot.
static int exact_data_rnd_init(zolt_test_data_init_args_t *args)
{
    const zolt_test_config_t *c = &args->ctx->config;
    zolt_test_data_matrix_t *m = args->matrix;
    m->key_base_high = c->key_base_high + static_cast<uint64_t>(rand());
    m->key_base_low = c->key_base_low + static_cast<uint64_t>(rand());
    for (uint32_t i = 0; i < m->n_items; i++) {
        uint32_t slot = zolt_test_data_matrix_free_slot(m, static_cast<uint32_t>(rand()) % m->n_items);
        zolt_test_data_record_fill(m, slot, c->test_name, m->key_base_high, m->key_base_low, i,
                                   zolt_test_config_key_bits(c));
    }
    return ZOLT_TRUE;
}

static const zolt_test_data_set_ops_t exact_data_set_ops = {exact_data_seq_init, exact_data_rnd_init};

int zolt_test_exact_match_suite(const zolt_test_suite_t *suite, FILE *fp)
{
    return zolt_test_suite_run(suite, fp, &exact_data_set_ops);
}

int zolt_test_exact_match(FILE *fp, int data16)
{
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ZOLT_EXACT MATCH TESTS - START\n");
    int rc = zolt_test_exact_match_data8(fp);
    if (data16 && zolt_test_exact_match_data16(fp) != ZOLT_TRUE)
        rc = ZOLT_FALSE;
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ZOLT_EXACT MATCH TESTS - END\n");
    return rc;
}

// ---- the suite frame, shared with the LPM suite -----------------------------------

static int data_init(zolt_test_context_t *ctx, const zolt_test_data_set_ops_t *ops)
{
    uint32_t n = ctx->config.n_entries;
    ctx->seq = zolt_test_data_matrix_t_create(n);
    ctx->rnd = zolt_test_data_matrix_t_create(n);
    if (!ctx->seq || !ctx->rnd) {
        ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "Test context data init failed\n");
        return ZOLT_FALSE;
    }
    zolt_test_data_init_args_t seq_args = {ctx, ctx->seq};
    zolt_test_data_init_args_t rnd_args = {ctx, ctx->rnd};
    if (!ops->seq_init(&seq_args)) {
        ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "Test context data sequential init failed\n");
        return ZOLT_FALSE;
    }
    if (!ops->rnd_init(&rnd_args)) {
        ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "Test context data random init failed\n");
        return ZOLT_FALSE;
    }
    return ZOLT_TRUE;
}

static void data_deinit(zolt_test_context_t *ctx)
{
    zolt_test_data_matrix_t_destroy(ctx->seq);
    zolt_test_data_matrix_t_destroy(ctx->rnd);
    ctx->seq = ctx->rnd = nullptr;
}

int zolt_test_suite_run(const zolt_test_suite_t *suite, FILE *fp, const zolt_test_data_set_ops_t *ops)
{
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ZOLT %s TESTS - START\n", suite->log_name);
    // Large (it holds a status snapshot) and reached by the callbacks through
    // the database: on the heap, zeroed.
    auto *ctx = static_cast<zolt_test_context_t *>(calloc(1, sizeof(zolt_test_context_t)));
    if (!ctx) {
        ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "Failed to init configuration\n");
        ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "ZOLT %s TESTS - ERRORS\n", suite->log_name);
        return ZOLT_FALSE;
    }
    zolt_test_config_t_init(&ctx->config, suite, fp, ctx);

    int ok = ZOLT_TRUE;
    if (!zolt_test_context_t_init(ctx) || !data_init(ctx, ops)) {
        ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "Failed to init context\n");
        ok = ZOLT_FALSE;
    } else {
        zolt_test_config_t_print(&ctx->config);
        zolt_test_sequence_run(ctx, suite, "SEQ", ctx->seq);
        zolt_test_sequence_run(ctx, suite, "RND", ctx->rnd);
    }
    data_deinit(ctx);
    if (!zolt_test_context_t_deinit(ctx)) {
        ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "Failed to deinit context\n");
        ok = ZOLT_FALSE;
    }
    free(ctx);
    if (!ok) {
        ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "ZOLT %s TESTS - ERRORS\n", suite->log_name);
        return ZOLT_FALSE;
    }
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ZOLT %s TESTS - END\n", suite->log_name);
    return ZOLT_TRUE;
}

// ---- the operation sequence ------------------------------------------------------

void zolt_test_sequence_run(zolt_test_context_t *ctx, const zolt_test_suite_t *suite, const char *tag,
                            zolt_test_data_matrix_t *matrix)
{
    ZOLT_TEST_ASSERT_NOT_NULL(matrix);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "[%s]: ZOLT %s %s TESTS - START\n", tag, suite->log_name, suite->seq_name);
    // A run is reproduced from its seed; the bases show which keys this set holds.
    fprintf(ctx->fp, "[%s] KEY BASE                 - 0x0%llx, 0x0%llx\n", tag,
            static_cast<unsigned long long>(matrix->key_base_high),
            static_cast<unsigned long long>(matrix->key_base_low));
    // The two suites spell their end lines differently.
    if (suite->lpm)
        ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "[%s]: ZOLT %s %s TESTS - END\n", tag, suite->log_name, suite->seq_name);
    else
        ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "[%s]: ZOLT_%s %s TESTS - END\n", tag, suite->log_name, suite->seq_name);
}
