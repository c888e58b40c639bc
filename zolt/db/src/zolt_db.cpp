// The database façade: plain values in, argument records of the operations out.
#include "zolt_base_int.h"

namespace {

// Turns calls made with raw key bytes and bit counts into the argument records that the underlying
// trie operations take, and passes their result codes back. Creation fills one record from
// defaults, caller overrides and stride settings, and the exact-match and LPM helpers go through
// the same path. Add, update, remove and lookup build a temporary key on the stack, so the
// caller's bytes need to stay valid only during the call. Failures are logged here, except for
// lookup and printing, which return their code without an error line of their own.
#define DB_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_DB, ZOLT_SUBMOD_ALL, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

// A key on the caller's bytes; the operations copy what they keep.
zolt_key_t caller_key(const uint8_t *bytes, int16_t key_bitsize)
{
    zolt_key_t key{};
    // The key record's pointer is not const, so the cast is needed to carry the caller's const
    // bytes.
    key.key = const_cast<uint8_t *>(bytes);
    key.key_bitsize = key_bitsize;
    // Rounds up to whole bytes: 9 bits give (9 + 7) / 8 = 2. A zero-length prefix would round to 0
    // but is given 1, so the caller must supply one readable byte even for 0 bits.
    key.key_bytesize = static_cast<int16_t>(key_bitsize == 0 ? 1 : (key_bitsize + 7) / 8);
    key.refcnt = 0;
    return key;
}

// Returns rc unchanged so that callers can log and return in one expression. The caller passes its
// own __func__, because taken here it would name this helper.
zolt_result_t logged(zolt_result_t rc, const char *fn, const char *failure)
{
    if (rc != ZOLT_SUCCESS)
        ZOLT_LOG_FN(fn, ZOLT_MOD_DB, ZOLT_SUBMOD_ALL, ZOLT_LOG_ERROR, "%s\n", failure);
    return rc;
}

// Strides that cover fewer bits than the key would make a database that
// refuses every full-width key; wider strides only leave bits unused.
bool strides_cover_key(const zolt_db_create_args_t *args)
{
    // This test also protects the loop below, which would otherwise read through a null array or
    // trust a bad count.
    if (!args->strides || !zolt::in_range(args->n_strides, 1, 126))
        return true; // the configuration refuses these itself
    int bits = 0;
    for (int16_t i = 0; i < args->n_strides; i++)
        bits += args->strides[i];
    // Strides 8, 8, 8 sum to 24: a 20-bit key is accepted with 4 bits to spare, a 32-bit key is
    // refused.
    if (bits >= args->key_bitsize)
        return true;
    DB_LOG(ZOLT_LOG_ERROR, "Strides cover %d bits, fewer than the key's %d\n", bits, args->key_bitsize);
    return false;
}

// Expects a non-null record; zolt_db_create checks that first. The stride check comes before
// anything is built, so a refusal there has nothing to undo.
zolt_db_t *create(zolt_db_create_args_t *args)
{
    if (!strides_cover_key(args))
        return nullptr;
    zolt_db_t_create_args_t c{};
    c.app_name = args->app_name;
    c.lpm = args->lpm;
    c.stride_config.strides = args->strides;
    c.stride_config.n_strides = args->n_strides;
    c.stride_config.key_bitsize = args->key_bitsize;
    c.stride_config.key_bytesize = args->key_bytesize;
    // An application's record replaces the defaults whole, never slot by slot.
    zolt_key_callback_default_set(&c.key_cb);
    if (args->key_cb_config)
        c.key_cb = *args->key_cb_config;
    zolt_node_callback_default_set(&c.node_cb);
    if (args->node_cb_config)
        c.node_cb = *args->node_cb_config;
    zolt_memory_callback_default_set(&c.memory_cb);
    if (args->memory_cb_config)
        c.memory_cb = *args->memory_cb_config;
    c.node_stats_enable = args->node_stats_enable;
    c.app_data = args->app_data;
    return zolt_db_t_create(&c);
}

} // namespace

extern "C" {

ZOLT_API zolt_db_t *zolt_db_create(zolt_db_create_args_t *args)
{
    // A null record takes the same failure path as a refused creation, so both log and return
    // null.
    zolt_db_t *mdb = args ? create(args) : nullptr;
    if (!mdb) {
        DB_LOG(ZOLT_LOG_ERROR, "Failed to create zolt db\n");
        return nullptr;
    }
    if (!zolt_db_t_validate(mdb)) {
        DB_LOG(ZOLT_LOG_ERROR, "zolt_db_t_validate failed...\n");
        // A negated string literal is false, so this fires whenever it is reached with assertions
        // enabled, and the text appears in the message.
        assert(!"zolt_db_t_validate(mdb)");
    }
    DB_LOG(ZOLT_LOG_DEBUG, "Zolt db created\n");
    return mdb;
}

// Takes the key size in bytes and derives the bits: 4 bytes become 32 bits, which the strides must
// cover in full.
ZOLT_API zolt_db_t *zolt_db_create_exact_match(const char *app_name, uint8_t node_stats_enable, zolt_stride_t *strides,
                                               int16_t n_strides, int16_t key_bytesize,
                                               zolt_key_callback_config_t *key_cb_config,
                                               zolt_node_callback_config_t *node_cb_config,
                                               zolt_memory_callback_config_t *memory_cb_config, void *app_data)
{
    // Initialised by position, so the order must follow the record's fields; the leading 0 selects
    // exact match.
    zolt_db_create_args_t args = {0,         app_name,     node_stats_enable, strides,
                                  n_strides, static_cast<int16_t>(key_bytesize * 8),
                                  key_bytesize, key_cb_config, node_cb_config, memory_cb_config, app_data};
    return zolt_db_create(&args);
}

// Takes the key size in bits and rounds the bytes up: 20 bits become 27 / 8 = 3 bytes. The leading
// 1 in the record selects LPM.
ZOLT_API zolt_db_t *zolt_db_create_lpm_match(const char *app_name, uint8_t node_stats_enable, zolt_stride_t *strides,
                                             int16_t n_strides, int16_t key_bitsize,
                                             zolt_key_callback_config_t *key_cb_config,
                                             zolt_node_callback_config_t *node_cb_config,
                                             zolt_memory_callback_config_t *memory_cb_config, void *app_data)
{
    zolt_db_create_args_t args = {1,         app_name,     node_stats_enable, strides,
                                  n_strides, key_bitsize, static_cast<int16_t>((key_bitsize + 7) / 8),
                                  key_cb_config, node_cb_config, memory_cb_config, app_data};
    return zolt_db_create(&args);
}

// Refuses with ZOLT_EFAIL when the record or database is null, or while the database still holds
// entries.
ZOLT_API zolt_result_t zolt_db_destroy(zolt_db_destroy_args_t *args)
{
    zolt_db_t_destroy_args_t d = {args ? args->mdb : nullptr};
    // The database record is gone after a successful destroy, so whether it
    // will be released is asked first; a refusal is reported, not hidden.
    const bool releasable = zolt_db_t_destroy_args_t_validate(&d);
    // After a permitted destroy the pointer is dangling, so the code below relies only on the
    // saved flag.
    zolt_db_t_destroy(&d);
    if (!releasable) {
        DB_LOG(ZOLT_LOG_ERROR, "Failed to destroy zolt db\n");
        return ZOLT_EFAIL;
    }
    DB_LOG(ZOLT_LOG_DEBUG, "Zolt destroyed\n");
    return ZOLT_SUCCESS;
}

// Does not check the database's kind; it forwards exactly as the LPM variant does.
ZOLT_API zolt_result_t zolt_db_destroy_exact_match(zolt_db_t *mdb)
{
    zolt_db_destroy_args_t args = {mdb};
    return zolt_db_destroy(&args);
}

ZOLT_API zolt_result_t zolt_db_destroy_lpm_match(zolt_db_t *mdb)
{
    zolt_db_destroy_args_t args = {mdb};
    return zolt_db_destroy(&args);
}

ZOLT_API zolt_result_t zolt_db_add(zolt_db_add_args_t *args)
{
    if (!args)
        return logged(ZOLT_FALSE, __func__, "Failed to add entry to db");
    // The key lives in this frame and the record points to it, so nothing may hold on to that
    // address after the call.
    zolt_key_t key = caller_key(args->key, args->key_bitsize);
    zolt_add_args_t a = {args->mdb, &key, args->data, args->config};
    return logged(zolt_add(&a), __func__, "Failed to add entry to db");
}

ZOLT_API zolt_result_t zolt_db_update(zolt_db_update_args_t *args)
{
    if (!args)
        return logged(ZOLT_FALSE, __func__, "Failed to update entry to db");
    zolt_key_t key = caller_key(args->key, args->key_bitsize);
    zolt_update_args_t a = {args->mdb, &key, args->data, args->config};
    return logged(zolt_update(&a), __func__, "Failed to update entry to db");
}

ZOLT_API zolt_result_t zolt_db_remove(zolt_db_remove_args_t *args)
{
    if (!args)
        return logged(ZOLT_FALSE, __func__, "Failed to remove entry from db");
    zolt_key_t key = caller_key(args->key, args->key_bitsize);
    // User data is never null, so r_data tells whether the entry was taken
    // out: then it is the caller's to keep, whatever the result says.
    zolt_remove_args_t a = {args->mdb, &key, nullptr, args->config};
    const zolt_result_t rc = zolt_remove(&a);
    // Copied on failure too: the record started with null, so a stale pointer in the caller's
    // field is overwritten when nothing was removed.
    args->r_data = a.r_data;
    return logged(rc, __func__, "Failed to remove entry from db");
}

ZOLT_API zolt_result_t zolt_db_lookup(zolt_db_lookup_args_t *args)
{
    if (!args)
        return ZOLT_FALSE;
    zolt_key_t key = caller_key(args->key, args->key_bitsize);
    // The match mode comes from the database, not the caller. The null checks are needed because
    // this reads the database before zolt_lookup has had a chance to refuse it.
    const uint8_t exact = args->mdb && args->mdb->config && !args->mdb->config->lpm;
    zolt_lookup_args_t a = {args->mdb, &key, args->r_data, args->config, exact};
    const zolt_result_t rc = zolt_lookup(&a);
    if (rc != ZOLT_SUCCESS) {
        // Clears the caller's field so that a miss cannot be mistaken for an earlier hit.
        args->r_data = nullptr;
        return rc;
    }
    assert(a.r_data);
    args->r_data = a.r_data;
    return rc;
}

// Here the caller supplies a complete key record, so its byte size must already agree with its bit
// size. A null key walks the whole trie; a key restricts an LPM walk to the entries under that
// stored prefix.
ZOLT_API zolt_result_t zolt_db_walk(zolt_db_walk_args_t *args)
{
    if (!args)
        return logged(ZOLT_FALSE, __func__, "Failed to walk db");
    zolt_walk_args_t a = {args->mdb, args->key, args->config};
    return logged(zolt_walk(&a), __func__, "Failed to walk db");
}

ZOLT_API zolt_result_t zolt_db_to_string(zolt_db_to_string_args_t *args)
{
    // fp is written to unchecked below; a missing stream is the caller's error, not a crash.
    if (!args || !args->fp)
        return ZOLT_EFAIL;
    const char *text;
    if (args->string_buffer_config) {
        zolt_db_t_string_buffer_args_t b{};
        // Rendering works on a copy, so the caller's used count does not advance.
        b.string_buffer_config = *args->string_buffer_config;
        b.string_args.string_args = args->string_args;
        b.string_args.mdb = args->mdb;
        text = zolt_db_t_to_string_buffer(&b);
    } else {
        zolt_db_t_string_args_t s{};
        s.string_args = args->string_args;
        s.mdb = args->mdb;
        text = zolt_db_t_to_string(&s);
    }
    if (text && *text)
        fprintf(args->fp, "%s\n", text);
    // Without a full dump, missing text is the failure. With one, the walk's result is returned
    // instead, even if no text was produced above.
    if (!args->full_dump)
        return text ? ZOLT_SUCCESS : ZOLT_EFAIL;
    zolt_walk_config_t config{};
    zolt_walk_callback_default_set(&config.callbacks);
    config.path_trace.fp = args->fp;
    // Only the lowest bit counts: 1 and 3 select leaf entries only, 2 does not.
    config.path_trace.leaf_only = args->leaf_only & 1u;
    config.path_trace.string_args = args->string_args;
    config.path_trace.string_buffer_config = args->string_buffer_config;
    zolt_db_walk_args_t w = {args->mdb, nullptr, &config};
    return zolt_db_walk(&w);
}

} // extern "C"
