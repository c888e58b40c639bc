// The exact-match suite, and the suite frame both suites run in: configuration,
// context, data sets, the operation sequence per data set, tear-down.
#include "zolt_test_int.h"

#include <cstdlib>

// Runs the exact-match suites, and supplies the frame and operation sequence that the LPM suite
// shares. zolt_test_suite_run builds one context, has the suite's two init functions fill a
// sequential and a random matrix, and runs zolt_test_sequence_run on each. A sequence makes its
// own database, sends the records through add, update, lookup, walk and remove batches, and calls
// a check on the context's counters after each batch. Between batches a record's current pointer
// carries the state: it names the data area the database should hold for that key.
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
    // rand() continues the sequence seeded in main, so the same seed gives the same bases and
    // slots only while the order of these calls stays the same.
    m->key_base_high = c->key_base_high + static_cast<uint64_t>(rand());
    m->key_base_low = c->key_base_low + static_cast<uint64_t>(rand());
    for (uint32_t i = 0; i < m->n_items; i++) {
        // The random number is only the wished-for slot, from 0 to n_items - 1. Key number and
        // slot are independent: with 4 items key 0 may land in slot 2, so batches going through
        // the slots in order meet the keys shuffled. An empty matrix never enters the loop, so
        // there is no division by zero.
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
    // The 16-bit suite runs even if the 8-bit one failed, and its success does not hide that
    // failure: rc can only change to ZOLT_FALSE here.
    if (data16 && zolt_test_exact_match_data16(fp) != ZOLT_TRUE)
        rc = ZOLT_FALSE;
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ZOLT_EXACT MATCH TESTS - END\n");
    return rc;
}

// ---- the suite frame, shared with the LPM suite -----------------------------------

static int data_init(zolt_test_context_t *ctx, const zolt_test_data_set_ops_t *ops)
{
    uint32_t n = ctx->config.n_entries;
    // Both pointers go straight into ctx, so that after a failure here or in an init function
    // data_deinit finds whatever was created.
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

// Runs one suite from set-up to tear-down. ZOLT_FALSE means that set-up or tear-down failed; a
// failing check inside a sequence does not return here but aborts the program.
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
    // This comes first because data_init reads n_entries from the configuration. The callbacks
    // find their context through the database's app_data, so ctx has to outlive every database
    // made from this configuration.
    zolt_test_config_t_init(&ctx->config, suite, fp, ctx);

    int ok = ZOLT_TRUE;
    // If the context init fails, data_init is skipped, but the tear-down below still runs.
    if (!zolt_test_context_t_init(ctx) || !data_init(ctx, ops)) {
        ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "Failed to init context\n");
        ok = ZOLT_FALSE;
    } else {
        zolt_test_config_t_print(&ctx->config);
        // Both sequences share ctx, so the first must have destroyed its database before the
        // second starts: db_create asserts that ctx->mdb is null.
        zolt_test_sequence_run(ctx, suite, "SEQ", ctx->seq);
        zolt_test_sequence_run(ctx, suite, "RND", ctx->rnd);
    }
    // This is reached after a failed set-up too, so both deinit calls can meet a half-built
    // context. They work on ctx, which is why it is freed last.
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

namespace {

// Fetches record i for a batch, stopping the run if the index is out of range or the record lacks
// its data or key.
zolt_test_data_record_t *record_at(zolt_test_data_matrix_t *matrix, uint32_t i)
{
    ZOLT_TEST_ASSERT(i < matrix->n_items);
    zolt_test_data_record_t *rec = &matrix->items[i];
    zolt_test_data_t *data = rec->current;
    zolt_key_t *key = rec->key;
    ZOLT_TEST_ASSERT_NOT_NULL(data);
    ZOLT_TEST_ASSERT_NOT_NULL(key);
    return rec;
}

// The data handed back for a record must be the record's own current data area.
void expect_own_data(zolt_test_data_matrix_t *matrix, const zolt_test_data_record_t *rec, void *r_data)
{
    ZOLT_TEST_ASSERT(r_data != nullptr);
    int rc = zolt_test_data_t_validate(static_cast<zolt_test_data_t *>(r_data), matrix);
    ZOLT_TEST_ASSERT(((rc) != (ZOLT_FALSE)));
    // Belonging to the matrix is not enough. After an update the record's old data area fails this
    // comparison, which is how an update that did not take place shows up.
    ZOLT_TEST_ASSERT(r_data == rec->current);
}

// Adds records from up to but not including to, expecting the same result for each. A refused
// duplicate counts as a failed add and leaves n_objects alone, since the database holds no more
// keys than before.
void add_batch(zolt_test_context_t *ctx, zolt_test_data_matrix_t *matrix, uint32_t from, uint32_t to,
               zolt_result_t expected)
{
    for (uint32_t i = from; i < to; i++) {
        zolt_test_data_record_t *rec = record_at(matrix, i);
        zolt_db_add_args_t args = {ctx->mdb, rec->key->key, rec->key->key_bitsize, rec->current, ctx->add_cfg};
        zolt_test_expect_result("add", rec, zolt_db_add(&args), expected);
        if (expected == ZOLT_SUCCESS) {
            ctx->counters.n_adds++;
            ctx->counters.n_objects++;
        } else {
            ctx->counters.n_failed_adds++;
        }
    }
}

// A stored record is updated to its other data area, so that the lookups
// and removes after it can tell whether the update took place.
void update_batch(zolt_test_context_t *ctx, zolt_test_data_matrix_t *matrix, uint32_t from, uint32_t to, bool stored)
{
    for (uint32_t i = from; i < to; i++) {
        zolt_test_data_record_t *rec = record_at(matrix, i);
        // A record on data moves to update_data, and from there back to data at its next update.
        // In one sequence the first half of the matrix is updated twice and so returns to where it
        // began, while the second half is updated once.
        zolt_test_data_t *next = rec->current == &rec->data ? &rec->update_data : &rec->data;
        zolt_db_update_args_t args = {ctx->mdb, rec->key->key, rec->key->key_bitsize, next, ctx->update_cfg};
        zolt_test_expect_result("update", rec, zolt_db_update(&args), stored ? ZOLT_SUCCESS : ZOLT_ENOTFOUND);
        if (stored) {
            // current moves only after a successful update, because later lookups, removes and
            // adds take it as what the database holds. For an unknown key nothing was stored, so
            // it stays.
            rec->current = next;
            ctx->counters.n_updates++;
        } else {
            ctx->counters.n_failed_updates++;
        }
    }
}

// Lookups of stored keys (in LPM the key itself is then its longest stored
// prefix) or exact lookups of keys that are not stored.
void lookup_batch(zolt_test_context_t *ctx, zolt_test_data_matrix_t *matrix, uint32_t from, uint32_t to, bool stored)
{
    for (uint32_t i = from; i < to; i++) {
        zolt_test_data_record_t *rec = record_at(matrix, i);
        // r_data starts out null, so the null check after a miss proves that the lookup wrote
        // nothing there.
        zolt_db_lookup_args_t args = {ctx->mdb, rec->key->key, rec->key->key_bitsize, nullptr, ctx->lookup_cfg};
        zolt_test_expect_result("lookup", rec, zolt_db_lookup(&args), stored ? ZOLT_SUCCESS : ZOLT_ENOTFOUND);
        if (stored) {
            expect_own_data(matrix, rec, args.r_data);
            ctx->counters.n_lookups++;
        } else {
            ZOLT_TEST_ASSERT(args.r_data == nullptr);
            ctx->counters.n_failed_lookups++;
        }
    }
}

// Removes records by exact key. For a stored key the database must hand back the record's current
// data; for an unknown one it must report ZOLT_ENOTFOUND and hand back nothing.
void remove_batch(zolt_test_context_t *ctx, zolt_test_data_matrix_t *matrix, uint32_t from, uint32_t to, bool stored)
{
    for (uint32_t i = from; i < to; i++) {
        zolt_test_data_record_t *rec = record_at(matrix, i);
        zolt_db_remove_args_t args = {ctx->mdb, rec->key->key, rec->key->key_bitsize, ctx->remove_cfg, nullptr};
        zolt_test_expect_result("remove", rec, zolt_db_remove(&args), stored ? ZOLT_SUCCESS : ZOLT_ENOTFOUND);
        if (stored) {
            expect_own_data(matrix, rec, args.r_data);
            ctx->counters.n_removes++;
            // Balances the increment in add_batch, so n_objects follows the number of keys the
            // database should hold: 10 adds and 10 removes bring it back to its start.
            ctx->counters.n_objects--;
        } else {
            ZOLT_TEST_ASSERT(args.r_data == nullptr);
            ctx->counters.n_failed_removes++;
        }
    }
}

// Walks the whole database with the context's walk configuration; the counts are checked only once
// the walk itself has succeeded.
void walk(zolt_test_context_t *ctx)
{
    zolt_db_walk_args_t args = {ctx->mdb, nullptr, &ctx->walk_config};
    zolt_result_t result = zolt_db_walk(&args);
    ZOLT_TEST_ASSERT(result == ZOLT_SUCCESS);
    zolt_test_check_walk(ctx);
}

void dump(zolt_test_context_t *ctx)
{
    // Set at each dump, because every sequence creates a new database and the stored arguments
    // would otherwise still point to the destroyed one.
    ctx->db_string_args.mdb = ctx->mdb;
    zolt_result_t result = zolt_db_to_string(&ctx->db_string_args);
    // A full dump walks the trie; that walk must succeed.  What a summary
    // alone returns says only whether any text was rendered.
    if (ctx->db_string_args.full_dump)
        ZOLT_TEST_ASSERT(result == ZOLT_SUCCESS);
}

void db_create(zolt_test_context_t *ctx)
{
    zolt_test_config_t *c = &ctx->config;
    ZOLT_TEST_ASSERT(ctx->mdb == nullptr);
    // The LPM call takes the key size in bits, the exact-match call in whole bytes, rounded up
    // from an inclusive bit range. Bits 0 to 31 give (31 - 0 + 8) / 8 = 4 bytes, and bits 0 to 32
    // give 40 / 8 = 5.
    if (c->lpm)
        ctx->mdb = zolt_db_create_lpm_match(c->test_name, c->node_stats_enable, c->strides, c->n_strides,
                                            zolt_test_config_key_bits(c), c->key_cb_config, c->node_cb_config,
                                            c->memory_cb_config, c->app_data);
    else
        ctx->mdb = zolt_db_create_exact_match(
            c->test_name, c->node_stats_enable, c->strides, c->n_strides,
            static_cast<int16_t>((c->key_last_bit - c->key_first_bit + 8) / 8), c->key_cb_config, c->node_cb_config,
            c->memory_cb_config, c->app_data);
    ZOLT_TEST_ASSERT(ctx->mdb != nullptr);
    // The failure is logged before the assertion, which ends the program and would leave no time
    // for it.
    if (!zolt_db_t_validate(ctx->mdb)) {
        ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "zolt_db_t_validate failed...\n");
        ZOLT_TEST_ASSERT(zolt_db_t_validate(ctx->mdb));
    }
    // The context is reused, so counts from an earlier sequence must not carry over to the new
    // database.
    zolt_test_stats_reset(ctx);
}

void db_destroy(zolt_test_context_t *ctx)
{
    // The destroy function must be the partner of the one db_create used; both choices follow
    // config.lpm.
    zolt_result_t result =
        ctx->config.lpm ? zolt_db_destroy_lpm_match(ctx->mdb) : zolt_db_destroy_exact_match(ctx->mdb);
    ZOLT_TEST_ASSERT(result == ZOLT_SUCCESS);
    // The next db_create insists on finding null here.
    ctx->mdb = nullptr;
}

} // namespace

// Runs two rounds on one database, first with every record and then with only the first half
// stored. Each check must directly follow its batch, before other operations change the counters.
// Its second argument is 1 after a batch of expected successes, and 0 after duplicates, unknown
// keys and the LPM lookups.
void zolt_test_sequence_run(zolt_test_context_t *ctx, const zolt_test_suite_t *suite, const char *tag,
                            zolt_test_data_matrix_t *matrix)
{
    const bool lpm = suite->lpm;
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "[%s]: ZOLT %s %s TESTS - START\n", tag, suite->log_name, suite->seq_name);
    // A run is reproduced from its seed; the bases show which keys this set holds.
    fprintf(ctx->fp, "[%s] KEY BASE                 - 0x0%llx, 0x0%llx\n", tag,
            static_cast<unsigned long long>(matrix->key_base_high),
            static_cast<unsigned long long>(matrix->key_base_low));
    db_create(ctx);
    ZOLT_TEST_ASSERT_NOT_NULL(matrix);
    const uint32_t n = matrix->n_items;
    // The division rounds down: with n = 5 records 0 and 1 are the stored half and 2 to 4 the
    // unknown one. The two ranges meet without overlap.
    const uint32_t half = n / 2;

    // Everything in, updated, read back, walked and out again.
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ADDING [0 - %" PRIu32 "] DATA\n", n);
    add_batch(ctx, matrix, 0, n, ZOLT_SUCCESS);
    zolt_test_check_add(ctx, 1);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "UPDATING [0 - %" PRIu32 "] DATA\n", n);
    update_batch(ctx, matrix, 0, n, true);
    zolt_test_check_update(ctx, 1);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "DUMPING TRIE AFTER ADDs\n");
    dump(ctx);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "LOOKUP [0 - %" PRIu32 "] KNOWN DATA\n", n);
    lookup_batch(ctx, matrix, 0, n, true);
    zolt_test_check_lookup(ctx, 1);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "WALKING [0 - %" PRIu32 "] DATA\n", n);
    walk(ctx);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "REMOVE [0 - %" PRIu32 "] KNOWN DATA\n", n);
    // The database must be empty again for the second round, or its first adds would give
    // ZOLT_EEXISTS instead of success.
    remove_batch(ctx, matrix, 0, n, true);
    zolt_test_check_remove(ctx, 1);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "DUMP TRIE AFTER REMOVEs\n");
    dump(ctx);
    // The second round is counted from a fresh start.
    zolt_test_stats_reset(ctx);

    // The first half in; the second half is unknown to every operation.
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ADDING [0 - %" PRIu32 "] DATA\n", half);
    // The second half was stored and removed in the first round, so the misses expected for it
    // below also show that removal left nothing behind.
    add_batch(ctx, matrix, 0, half, ZOLT_SUCCESS);
    zolt_test_check_add(ctx, 1);
    if (lpm)
        ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ADDING [0 - %" PRIu32 "] DUPLICATES DATA\n", half);
    else
        ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ADDING [0 - %" PRIu32 "] DUPLICATE DATA\n", half);
    // The same records again, while they are still stored: each add has to be refused.
    add_batch(ctx, matrix, 0, half, ZOLT_EEXISTS);
    zolt_test_check_add(ctx, 0);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "UPDATING [0 - %" PRIu32 "] KNOWN DATA\n", half);
    update_batch(ctx, matrix, 0, half, true);
    zolt_test_check_update(ctx, 1);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "UPDATING [%" PRIu32 " - %" PRIu32 "] UNKNOWN DATA\n", half, n);
    update_batch(ctx, matrix, half, n, false);
    zolt_test_check_update(ctx, 0);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "DUMPING TRIE AFTER ADDs\n");
    dump(ctx);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "LOOKUP [0 - %" PRIu32 "] KNOWN DATA\n", half);
    lookup_batch(ctx, matrix, 0, half, true);
    zolt_test_check_lookup(ctx, 1);
    // In an LPM database a key that is not stored may still match a shorter stored prefix, so
    // lookup_batch, which expects ZOLT_ENOTFOUND for every such key, cannot be used.
    if (lpm) {
        ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "LOOKUP [%" PRIu32 " - %" PRIu32 "] LPM DATA\n", half, n);
        zolt_test_lpm_lookup_batch(ctx, matrix, half, n);
    } else {
        ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "LOOKUP [%" PRIu32 " - %" PRIu32 "] UNKNOWN DATA\n", half, n);
        lookup_batch(ctx, matrix, half, n, false);
    }
    zolt_test_check_lookup(ctx, 0);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "WALKING [0 - %" PRIu32 "] DATA\n", half);
    walk(ctx);
    // Remove is exact also in an LPM database: a covering prefix is no match.
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "REMOVE [%" PRIu32 " - %" PRIu32 "] UNKNOWN DATA\n", half, n);
    // The unknown keys are tried while the first half is still stored, so a remove that matched
    // too loosely would have something to hit and be noticed.
    remove_batch(ctx, matrix, half, n, false);
    zolt_test_check_remove(ctx, 0);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "REMOVE [0 - %" PRIu32 "] KNOWN DATA\n", n);
    remove_batch(ctx, matrix, 0, half, true);
    zolt_test_check_remove(ctx, 1);
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "DUMP TRIE AFTER REMOVEs\n");
    dump(ctx);
    // By now each stored record has been removed, so the database is destroyed empty, and ctx->mdb
    // is null for the next sequence.
    db_destroy(ctx);

    // The two suites spell their end lines differently.
    if (lpm)
        ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "[%s]: ZOLT %s %s TESTS - END\n", tag, suite->log_name, suite->seq_name);
    else
        ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "[%s]: ZOLT_%s %s TESTS - END\n", tag, suite->log_name, suite->seq_name);
}
