// Data matrices and the test context's set-up and tear-down.
#include "zolt_test_int.h"

#include <cstdlib>
#include <cstring>

// Builds the record matrices that hold the test's keys and user data, and fills a test context
// from its configuration. A matrix starts zeroed; a record is then filled once, in a slot the
// caller names or finds by probing, and the matrix owns the keys until it is destroyed. Context
// set-up runs a table of steps in order; the first puts the report stream and the string buffer
// configuration into the context, where later steps pick them up. The configuration must be
// complete before set-up, because the steps read their switches from it.
zolt_test_data_matrix_t *zolt_test_data_matrix_t_create(uint32_t n_items)
{
    ZOLT_TEST_LOG_MEM("allocate\n");
    auto *matrix = static_cast<zolt_test_data_matrix_t *>(calloc(1, sizeof(zolt_test_data_matrix_t)));
    if (!matrix)
        return nullptr;
    // The zeroing matters: a clear `used` marks a free slot, and a null key tells the destroy
    // function that there is nothing to release.
    matrix->items = static_cast<zolt_test_data_record_t *>(calloc(n_items, sizeof(zolt_test_data_record_t)));
    if (!matrix->items) {
        free(matrix);
        return nullptr;
    }
    matrix->n_items = n_items;
    return matrix;
}

// Accepts null and a matrix that was only partly filled. Both data areas of a record point at the
// same key as the record itself, so the key is released once, through the record.
void zolt_test_data_matrix_t_destroy(zolt_test_data_matrix_t *matrix)
{
    if (!matrix)
        return;
    for (uint32_t i = 0; i < matrix->n_items; i++) {
        if (matrix->items[i].key) {
            zolt_key_t_destroy_args_t args = {matrix->items[i].key};
            zolt_key_t_destroy(&args);
        }
    }
    ZOLT_TEST_LOG_MEM("free\n");
    free(matrix->items);
    free(matrix);
}

// Probes linearly from `slot`, which must be below n_items because it is used as an index before
// the first wrap. With 511 items and slot 510 taken, the next probe is (510 + 1) % 511 = 0. The
// limit of n_items tries ends the search on a full matrix.
uint32_t zolt_test_data_matrix_free_slot(const zolt_test_data_matrix_t *matrix, uint32_t slot)
{
    for (uint32_t tries = 0; tries < matrix->n_items; tries++) {
        if (!matrix->items[slot].data.used)
            return slot;
        slot = (slot + 1) % matrix->n_items;
    }
    // The negated literal is always false, so reaching this point fails the check, and the
    // literal's text becomes part of the failed expression.
    ZOLT_TEST_ASSERT(!"no free slot left in the data matrix");
    return 0;
}

static void data_area_fill(zolt_test_data_t *data, const char *test_name, zolt_key_t *key, uint32_t index)
{
    data->marker_head = ZOLT_TEST_DATA_MARKER_HEAD;
    data->test_name = test_name;
    data->key = key;
    data->index = index;
    data->marker_tail = ZOLT_TEST_DATA_MARKER_TAIL;
    // Marks the slot as taken, both for the probing above and for the reuse check in the fill
    // below.
    data->used = 1;
}

// Turns a free slot into a complete record. Both data areas get the same key, index and markers,
// so only their addresses tell them apart; the index equals the slot, which leads from a data area
// back to its record.
void zolt_test_data_record_fill(zolt_test_data_matrix_t *matrix, uint32_t slot, const char *test_name,
                                uint64_t high, uint64_t low, uint64_t n, int16_t key_bits)
{
    ZOLT_TEST_ASSERT(slot < matrix->n_items);
    zolt_test_data_record_t *rec = &matrix->items[slot];
    ZOLT_TEST_ASSERT(!rec->data.used);
    uint8_t bytes[16];
    int16_t n_bytes = zolt_test_key_bytes(high, low, n, key_bits, bytes);
    // The key's bytes sit at the end of the 16-byte buffer. For 12 bits n_bytes is 2, so the key
    // starts at bytes + 14 and the value's higher bits are left out.
    zolt_key_t_create_args_t key_args = {bytes + 16 - n_bytes, key_bits, n_bytes};
    zolt_key_t *key = zolt_key_t_create(&key_args);
    ZOLT_TEST_ASSERT_NOT_NULL(key);
    rec->key = key;
    data_area_fill(&rec->data, test_name, key, slot);
    data_area_fill(&rec->update_data, test_name, key, slot);
    rec->current = &rec->data;
}

static int context_basic_init(zolt_test_context_t *ctx)
{
    ctx->fp = ctx->config.fp;
    // Size 0 creates no buffer configuration and leaves the context's pointer as it was, which
    // still counts as success.
    if (ctx->config.object_string_buffer_size) {
        zolt_string_buffer_config_t_create_args_t args = {ctx->config.object_string_buffer_size};
        ctx->string_buffer_config = zolt_string_buffer_config_t_create(&args);
        if (!ctx->string_buffer_config)
            return ZOLT_FALSE;
    }
    return ZOLT_TRUE;
}

// An operation's string arguments: its string type while tracing, else none.
static void string_args_init(const zolt_test_context_t *ctx, zolt_object_t_string_args_t *sa, uint32_t type)
{
    // The braces give both arms of the conditional the type uint32_t.
    sa->type = ctx->config.trace_enable ? type : uint32_t{ZOLT_STRING_TYPE_NONE};
    sa->fill_char = ' ';
    sa->indent = 0;
    sa->written = nullptr;
}

// Every operation configuration has `callbacks` (whose path_trace_cb is the
// library default while tracing) and `path_trace`, printing to the report.
template <typename Config, typename TraceCb>
static void path_trace_init(const zolt_test_context_t *ctx, Config *config, TraceCb default_trace,
                            const zolt_object_t_string_args_t *sa)
{
    // Only the callback depends on the trace switch; the fields below are filled either way. The
    // string arguments are copied by value, so they must be set before this call, and later
    // changes to them do not reach the configuration.
    config->callbacks.path_trace_cb = ctx->config.trace_enable ? default_trace : nullptr;
    config->path_trace.fp = ctx->fp;
    config->path_trace.leaf_only = ctx->config.trace_leaf_only;
    config->path_trace.string_args = *sa;
    config->path_trace.string_buffer_config = ctx->string_buffer_config;
}

static int context_add_init(zolt_test_context_t *ctx)
{
    const zolt_test_config_t *c = &ctx->config;
    string_args_init(ctx, &ctx->add_string_args, c->add_string_type);
    // op_config_enable is a master switch: with it off, add_config_enable = 1 has no effect. The
    // early return leaves add_cfg untouched, so it is null only if the context was zeroed
    // beforehand.
    if (!c->op_config_enable || !c->add_config_enable)
        return ZOLT_TRUE;
    ctx->add_config.callbacks.data_pre_cb = zolt_test_add_pre_callback;
    ctx->add_config.callbacks.data_post_cb = zolt_test_add_post_callback;
    path_trace_init(ctx, &ctx->add_config, zolt_add_path_trace_callback_default_get(), &ctx->add_string_args);
    // Points into the context itself, so the context must stay at the same address from here on.
    ctx->add_cfg = &ctx->add_config;
    return ZOLT_TRUE;
}

// The flag names are the other way round from what they install: "UPDATE
// CONFIG ENABLE" installs the inline callback, "UPDATE INLINE CONFIG ENABLE"
// (alone) the pre and post callbacks.
static int context_update_init(zolt_test_context_t *ctx)
{
    const zolt_test_config_t *c = &ctx->config;
    string_args_init(ctx, &ctx->update_string_args, c->update_string_type);
    if (!c->op_config_enable || (!c->update_config_enable && !c->update_inline_config_enable))
        return ZOLT_TRUE;
    // With both flags set the inline callback wins; the pre and post callbacks are then not
    // installed.
    if (c->update_config_enable) {
        ctx->update_config.callbacks.data_inline_cb = zolt_test_update_inline_callback;
    } else {
        ctx->update_config.callbacks.data_pre_cb = zolt_test_update_pre_callback;
        ctx->update_config.callbacks.data_post_cb = zolt_test_update_post_callback;
    }
    path_trace_init(ctx, &ctx->update_config, zolt_update_path_trace_callback_default_get(),
                    &ctx->update_string_args);
    ctx->update_cfg = &ctx->update_config;
    return ZOLT_TRUE;
}

static int context_remove_init(zolt_test_context_t *ctx)
{
    const zolt_test_config_t *c = &ctx->config;
    string_args_init(ctx, &ctx->remove_string_args, c->remove_string_type);
    if (!c->op_config_enable || !c->remove_config_enable)
        return ZOLT_TRUE;
    ctx->remove_config.callbacks.data_pre_cb = zolt_test_remove_pre_callback;
    ctx->remove_config.callbacks.data_post_cb = zolt_test_remove_post_callback;
    path_trace_init(ctx, &ctx->remove_config, zolt_remove_path_trace_callback_default_get(),
                    &ctx->remove_string_args);
    ctx->remove_cfg = &ctx->remove_config;
    return ZOLT_TRUE;
}

static int context_lookup_init(zolt_test_context_t *ctx)
{
    const zolt_test_config_t *c = &ctx->config;
    string_args_init(ctx, &ctx->lookup_string_args, c->lookup_string_type);
    if (!c->op_config_enable || !c->lookup_config_enable)
        return ZOLT_TRUE;
    ctx->lookup_config.callbacks.data_cb = zolt_test_lookup_callback;
    path_trace_init(ctx, &ctx->lookup_config, zolt_lookup_path_trace_callback_default_get(),
                    &ctx->lookup_string_args);
    ctx->lookup_cfg = &ctx->lookup_config;
    return ZOLT_TRUE;
}

// Unlike the other operations, a walk has no switch here: the data callback is installed whatever
// op_config_enable and walk_config_enable say. Tracing still follows trace_enable.
static int context_walk_init(zolt_test_context_t *ctx)
{
    string_args_init(ctx, &ctx->walk_string_args, ctx->config.walk_string_type);
    ctx->walk_config.callbacks.data_cb = zolt_test_walk_callback;
    path_trace_init(ctx, &ctx->walk_config, zolt_walk_path_trace_callback_default_get(), &ctx->walk_string_args);
    return ZOLT_TRUE;
}

static int context_db_string_init(zolt_test_context_t *ctx)
{
    zolt_db_to_string_args_t *d = &ctx->db_string_args;
    d->mdb = nullptr; // set before each dump
    d->fp = ctx->fp;
    d->full_dump = ctx->config.db_full_dump;
    d->leaf_only = ctx->config.trace_leaf_only;
    // With tracing off the dump's string type becomes none as well, whatever db_string_type was
    // drawn.
    string_args_init(ctx, &d->string_args, ctx->config.db_string_type);
    d->string_buffer_config = ctx->string_buffer_config;
    return ZOLT_TRUE;
}

int zolt_test_context_t_init(zolt_test_context_t *ctx)
{
    // context_basic_init has to stay first: later steps copy ctx->fp and the string buffer
    // configuration, and would otherwise store whatever was there before. It is also the only step
    // that can return ZOLT_FALSE.
    static const struct {
        int (*init)(zolt_test_context_t *);
        const char *failure;
    } steps[] = {
        {context_basic_init, "Test context basic init failed"},
        {context_add_init, "Test context add init failed"},
        {context_update_init, "Test context update init failed"},
        {context_remove_init, "Test context remove init failed"},
        {context_lookup_init, "Test context lookup init failed"},
        {context_walk_init, "Test context walk init failed"},
        {context_db_string_init, "Test context db string init failed"},
    };
    for (const auto &step : steps) {
        if (!step.init(ctx)) {
            ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "%s\n", step.failure);
            return ZOLT_FALSE;
        }
    }
    return ZOLT_TRUE;
}

int zolt_test_context_t_deinit(zolt_test_context_t *ctx)
{
    // Clearing the pointer lets a second call do nothing. The operation configurations and
    // db_string_args keep their own copies of it, so they must not be used after this.
    if (ctx->string_buffer_config) {
        zolt_string_buffer_config_t_destroy_args_t args = {ctx->string_buffer_config};
        zolt_string_buffer_config_t_destroy(&args);
        ctx->string_buffer_config = nullptr;
    }
    return ZOLT_TRUE;
}
