// The self-test program `zolt`: builds exact-match and LPM databases through
// the façade from generated key sets, runs fixed operation sequences on them
// and cross-checks the library's own counters against the test's.  Nothing
// here belongs to libzolt; the program links it like any application.
#ifndef ZOLT_TEST_INT_H
#define ZOLT_TEST_INT_H

#include "zolt.h"
#include "zolt_db.h"

#include <cassert>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

// ---- logging and checks -------------------------------------------------------

// The test's lines share the library's log table (module test), so the same
// level switches silence or show them.
#define ZOLT_TEST_LOG_MOD(mod, sub, lvl, fmt, ...)                                            \
    do {                                                                                      \
        if (zolt_mod_log_level_enabled((mod), (sub), (lvl)))                                  \
            printf("[%-45s]: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__);                     \
    } while (0)
#define ZOLT_TEST_LOG(lvl, fmt, ...)                                                          \
    ZOLT_TEST_LOG_MOD(ZOLT_MOD_TEST, ZOLT_SUBMOD_ALL, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ZOLT_TEST_LOG_MEM(fmt, ...)                                                           \
    ZOLT_TEST_LOG_MOD(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)

// Every check of the run.  A failing check aborts; the report written so far
// is flushed first, or a report going to a file or a pipe would lose exactly
// the batch that failed.  The expression is spelled at the call site so the
// assertion names it.
#define ZOLT_TEST_ASSERT(e)                                                                   \
    do {                                                                                      \
        if (!(e)) {                                                                           \
            zolt_test_flush_output();                                                         \
            zolt_test_check_failed(#e, __FILE__, __LINE__);                                   \
            assert(e);                                                                        \
        }                                                                                     \
    } while (0)
#define ZOLT_TEST_ASSERT_NOT_NULL(p) ZOLT_TEST_ASSERT((((((p)) != (((void *)0))) != (ZOLT_FALSE))))
#define ZOLT_TEST_ASSERT_EQ(a, b) ZOLT_TEST_ASSERT((((((a)) == ((b))) != (ZOLT_FALSE))))

void zolt_test_flush_output(void);
// Names the check that failed in the run's verdict line, which the program
// prints last on standard error when the failed assertion stops it.
void zolt_test_check_failed(const char *check, const char *file, int line);

// ---- run arguments ----------------------------------------------------------------

typedef struct zolt_test_run_args {
    const char *ofile; // null: standard output
    uint64_t seed;     // 0: the time of the run
    int verbose;
    int data16; // also run the 16-bit suites
    FILE *fp;
} zolt_test_run_args_t;

// ---- configuration ----------------------------------------------------------------

#define ZOLT_TEST_MAX_STRIDES 8

// One suite of the program: a row of the exact-match or LPM tables.
typedef struct zolt_test_suite {
    const char *test_name; // "Data8 Exact Match Test S233", ...
    const char *log_name;  // "EXACT MATCH DATA8", ... as the suite's log lines name it
    const char *seq_name;  // "S233", "S457"
    uint8_t lpm;
    uint32_t n_entries;
    zolt_stride_t strides[ZOLT_TEST_MAX_STRIDES];
    int16_t n_strides;
    int16_t key_bits;
} zolt_test_suite_t;

typedef struct zolt_test_config {
    FILE *fp;
    uint8_t lpm;
    const char *test_name;
    void *app_data; // the test context, reached by the callbacks through the database
    uint32_t n_entries;
    zolt_stride_t strides[ZOLT_TEST_MAX_STRIDES];
    int16_t n_strides;
    int16_t key_first_bit;
    int16_t key_last_bit;
    zolt_key_callback_config_t *key_cb_config;
    zolt_node_callback_config_t *node_cb_config;
    zolt_memory_callback_config_t *memory_cb_config;
    uint32_t object_string_buffer_size;
    // random choices, drawn in this order
    uint8_t node_stats_enable;
    uint64_t key_base_high;
    uint64_t key_base_low;
    uint8_t op_config_enable;
    uint8_t add_config_enable;
    uint8_t update_config_enable; // installs the inline update callback
    uint8_t update_inline_config_enable; // installs the pre and post update callbacks
    uint8_t remove_config_enable;
    uint8_t lookup_config_enable;
    uint8_t walk_config_enable;
    uint8_t trace_enable;
    uint8_t trace_leaf_only;
    uint8_t db_full_dump;
    uint32_t add_string_type;
    uint32_t update_string_type;
    uint32_t remove_string_type;
    uint32_t lookup_string_type;
    uint32_t walk_string_type;
    uint32_t db_string_type;
} zolt_test_config_t;

// Fills the configuration from the suite row and draws its random choices.
void zolt_test_config_t_init(zolt_test_config_t *config, const zolt_test_suite_t *suite, FILE *fp,
                             void *app_data);
// Writes the configuration to its output stream.
void zolt_test_config_t_print(const zolt_test_config_t *config);
int16_t zolt_test_config_key_bits(const zolt_test_config_t *config);

// ---- data sets ----------------------------------------------------------------------

#define ZOLT_TEST_DATA_MARKER_HEAD 0xabcdfeedull
#define ZOLT_TEST_DATA_MARKER_TAIL 0xdeadbeefull

// The user data handed to the database.
typedef struct zolt_test_data {
    uint64_t marker_head;
    const char *test_name;
    zolt_key_t *key;
    uint32_t index;
    uint64_t marker_tail;
    uint8_t used;
} zolt_test_data_t;

// A record of a data matrix.  It carries two data areas so that an update
// really changes the stored pointer (an update that stored nothing would
// otherwise leave the same, correct-looking pointer behind); `current` is the
// one the database should hold.
typedef struct zolt_test_data_record {
    zolt_key_t *key;
    zolt_test_data_t data;
    zolt_test_data_t update_data;
    zolt_test_data_t *current;
} zolt_test_data_record_t;

typedef struct zolt_test_data_matrix {
    uint32_t n_items;
    zolt_test_data_record_t *items;
    uint64_t key_base_high; // the bases this set's keys were made from
    uint64_t key_base_low;
} zolt_test_data_matrix_t;

zolt_test_data_matrix_t *zolt_test_data_matrix_t_create(uint32_t n_items);
// Destroys every record's key, then the matrix.
void zolt_test_data_matrix_t_destroy(zolt_test_data_matrix_t *matrix);
// Gives record `slot` the key (high, low + n) of key_bits bits, its markers and index.
void zolt_test_data_record_fill(zolt_test_data_matrix_t *matrix, uint32_t slot, const char *test_name,
                                uint64_t high, uint64_t low, uint64_t n, int16_t key_bits);
// The first free slot at or above `slot`, wrapping to 0.
uint32_t zolt_test_data_matrix_free_slot(const zolt_test_data_matrix_t *matrix, uint32_t slot);
// Key bytes of the 128-bit value (high, low + n) cut to key_bits bits, left-aligned;
// returns the byte count.
int16_t zolt_test_key_bytes(uint64_t high, uint64_t low, uint64_t n, int16_t key_bits, uint8_t out[16]);
// The key's bits as a number (keys of up to 64 bits).
uint64_t zolt_test_key_value(const zolt_key_t *key);

// ZOLT_TRUE when data is one of the matrix's intact data areas (see the program's report).
int zolt_test_data_t_validate(zolt_test_data_t *data, zolt_test_data_matrix_t *matrix);

// ---- context and counters -----------------------------------------------------------

typedef struct zolt_test_counters {
    uint64_t n_adds;
    uint64_t n_failed_adds;
    uint64_t n_updates;
    uint64_t n_failed_updates;
    uint64_t n_removes;
    uint64_t n_failed_removes;
    uint64_t n_lookups;
    uint64_t n_failed_lookups;
    uint64_t n_objects;
} zolt_test_counters_t;

typedef struct zolt_test_callback_counters {
    uint64_t add_callback_attached_node_count;
    uint64_t add_callback_leaf_node_count;
    uint64_t update_callback_attached_node_count;
    uint64_t update_callback_leaf_node_count;
    uint64_t lookup_callback_attached_node_count;
    uint64_t lookup_callback_leaf_node_count;
    uint64_t remove_callback_attached_node_count;
    uint64_t remove_callback_leaf_node_count;
    uint64_t walk_callback_data_count;
    uint64_t walk_callback_node_count;
    uint64_t walk_callback_attached_node_count;
    uint64_t walk_callback_leaf_node_count;
    uint64_t walk_callback_child_node_count;
} zolt_test_callback_counters_t;

typedef struct zolt_test_context {
    zolt_test_config_t config;
    FILE *fp;
    zolt_string_buffer_config_t *string_buffer_config;
    zolt_db_t *mdb;

    zolt_test_data_matrix_t *seq;
    zolt_test_data_matrix_t *rnd;

    // Operation configurations; a null pointer is what the run passes when
    // the configuration is off.
    zolt_object_t_string_args_t add_string_args;
    zolt_add_config_t add_config;
    zolt_add_config_t *add_cfg;
    zolt_object_t_string_args_t update_string_args;
    zolt_update_config_t update_config;
    zolt_update_config_t *update_cfg;
    zolt_object_t_string_args_t remove_string_args;
    zolt_remove_config_t remove_config;
    zolt_remove_config_t *remove_cfg;
    zolt_object_t_string_args_t lookup_string_args;
    zolt_lookup_config_t lookup_config;
    zolt_lookup_config_t *lookup_cfg;
    zolt_object_t_string_args_t walk_string_args;
    zolt_walk_config_t walk_config;
    zolt_db_to_string_args_t db_string_args;

    zolt_test_counters_t counters;
    zolt_test_callback_counters_t cb_counters;
    zolt_status_t base; // status snapshot of the last statistics reset
} zolt_test_context_t;

// ---- test callbacks (each checks the entry it is shown and counts it) ----------------

int zolt_test_add_pre_callback(zolt_add_data_callback_context_t *c);
int zolt_test_add_post_callback(zolt_add_data_callback_context_t *c);
int zolt_test_update_pre_callback(zolt_update_data_callback_context_t *c);
int zolt_test_update_post_callback(zolt_update_data_callback_context_t *c);
int zolt_test_update_inline_callback(zolt_update_data_callback_context_t *c);
int zolt_test_remove_pre_callback(zolt_remove_data_callback_context_t *c);
int zolt_test_remove_post_callback(zolt_remove_data_callback_context_t *c);
int zolt_test_lookup_callback(zolt_lookup_data_callback_context_t *c);
int zolt_test_walk_callback(zolt_walk_data_callback_context_t *c);

// Context set-up; each returns ZOLT_TRUE or logs and returns ZOLT_FALSE.
int zolt_test_context_t_init(zolt_test_context_t *ctx);
int zolt_test_context_t_deinit(zolt_test_context_t *ctx);

// Zeroes the test's counters and takes the database's status as the new base.
void zolt_test_stats_reset(zolt_test_context_t *ctx);

// ---- checks after a batch: the database's counters since the last reset
// against the test's (success: the batch's operations all succeeded) ----------------

void zolt_test_check_add(zolt_test_context_t *ctx, int success);
void zolt_test_check_update(zolt_test_context_t *ctx, int success);
void zolt_test_check_lookup(zolt_test_context_t *ctx, int success);
void zolt_test_check_walk(zolt_test_context_t *ctx);
void zolt_test_check_remove(zolt_test_context_t *ctx, int success);

// ---- LPM ----------------------------------------------------------------------------

// ZOLT_TRUE when `found` is a different, intact record whose key is a prefix of own's.
int zolt_test_data_t_lpm_validate(zolt_test_context_t *ctx, zolt_test_data_t *own, zolt_test_data_t *found,
                                  zolt_test_data_matrix_t *matrix);
// Looks up records [from, to) while exactly records [0, from) are stored, and
// checks every answer against the longest stored prefix.
void zolt_test_lpm_lookup_batch(zolt_test_context_t *ctx, zolt_test_data_matrix_t *matrix, uint32_t from,
                                uint32_t to);
// Stops the run when an operation on a record gave another result than expected.
void zolt_test_expect_result(const char *op, const zolt_test_data_record_t *rec, zolt_result_t result,
                             zolt_result_t expected);

// ---- suites -------------------------------------------------------------------------

typedef struct zolt_test_data_init_args {
    zolt_test_context_t *ctx;
    zolt_test_data_matrix_t *matrix;
} zolt_test_data_init_args_t;

// How a suite fills its two data sets (records, keys, bases).
typedef struct zolt_test_data_set_ops {
    int (*seq_init)(zolt_test_data_init_args_t *args);
    int (*rnd_init)(zolt_test_data_init_args_t *args);
} zolt_test_data_set_ops_t;

// The operation sequence of a suite on one data set (tag "SEQ" or "RND").
void zolt_test_sequence_run(zolt_test_context_t *ctx, const zolt_test_suite_t *suite, const char *tag,
                            zolt_test_data_matrix_t *matrix);

// Runs one suite: configuration, context, data sets, the sequence on SEQ and
// on RND, tear-down.  ZOLT_TRUE when everything was set up and torn down (a
// failing check does not return).
int zolt_test_suite_run(const zolt_test_suite_t *suite, FILE *fp, const zolt_test_data_set_ops_t *ops);

#endif
