// Stride arithmetic, stride search and the relations between a key and a
// node's stride.  Every count comes from the tables the context computed when
// the database was created.
#include "zolt_base_int.h"

namespace {

// Answers how many bits or bytes lie at, before or through a stride, where two keys part, and how
// a key relates to a node. The count functions read the context's precomputed tables through one
// range-checked helper, and the searches and node tests build on them. In the names, "till"
// excludes the given stride and "upto" includes it. With strides 16, 8, 8 the bits till are 0, 16,
// 24 and the bits upto are 16, 24, 32. Preconditions are asserted, not reported to the caller.
const zolt_context_t *context_of(zolt_db_t *mdb)
{
    assert(mdb);
    assert(mdb->context);
    return mdb->context;
}

// The member pointer selects one of the context's tables, so the range check on stride_idx is
// written once for all of them.
int16_t table_at(zolt_db_t *mdb, zolt_stride_t *zolt_context_t::*table, int16_t stride_idx)
{
    const zolt_context_t *context = context_of(mdb);
    assert(stride_idx >= 0 && stride_idx < context->n_strides);
    return (context->*table)[stride_idx];
}

int16_t last_stride(zolt_db_t *mdb) { return static_cast<int16_t>(context_of(mdb)->n_strides - 1); }

// The assert repeats the validation that just failed, so it stops a checked build with the
// validator's name. Where assert is compiled out, the failure is logged and the caller carries on.
void require_key(zolt_key_t *key)
{
    if (!zolt::key_valid(key)) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, zolt_key_t_validate);
        assert(zolt_key_t_validate(key));
    }
}

} // namespace

extern "C" {

ZOLT_API int16_t zolt_key_bits_at_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    return table_at(mdb, &zolt_context_t::bits_at_stride, stride_idx);
}
ZOLT_API int16_t zolt_key_bits_till_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    return table_at(mdb, &zolt_context_t::bits_till_stride, stride_idx);
}
ZOLT_API int16_t zolt_key_bits_upto_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    return table_at(mdb, &zolt_context_t::bits_upto_stride, stride_idx);
}
ZOLT_API int16_t zolt_key_bytes_at_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    return table_at(mdb, &zolt_context_t::bytes_at_stride, stride_idx);
}
ZOLT_API int16_t zolt_key_bytes_till_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    return table_at(mdb, &zolt_context_t::bytes_till_stride, stride_idx);
}
ZOLT_API int16_t zolt_key_bytes_upto_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    return table_at(mdb, &zolt_context_t::bytes_upto_stride, stride_idx);
}
ZOLT_API int16_t zolt_key_bits_at_last_stride(zolt_db_t *mdb) { return zolt_key_bits_at_stride(mdb, last_stride(mdb)); }
ZOLT_API int16_t zolt_key_bits_till_last_stride(zolt_db_t *mdb)
{
    return zolt_key_bits_till_stride(mdb, last_stride(mdb));
}
// This is the full key width of the trie, 32 bits for strides 16, 8, 8, and so the upper limit for
// a key's length.
ZOLT_API int16_t zolt_key_bits_upto_last_stride(zolt_db_t *mdb)
{
    return zolt_key_bits_upto_stride(mdb, last_stride(mdb));
}
ZOLT_API int16_t zolt_key_bytes_at_last_stride(zolt_db_t *mdb)
{
    return zolt_key_bytes_at_stride(mdb, last_stride(mdb));
}
ZOLT_API int16_t zolt_key_bytes_till_last_stride(zolt_db_t *mdb)
{
    return zolt_key_bytes_till_stride(mdb, last_stride(mdb));
}
ZOLT_API int16_t zolt_key_bytes_upto_last_stride(zolt_db_t *mdb)
{
    return zolt_key_bytes_upto_stride(mdb, last_stride(mdb));
}

// Counts the key's bits from the start of the stride to the key's end, which may run past that
// stride. With strides 16, 8, 8, a 32-bit key has 16 bits from stride 1; a 16-bit key has 0.
ZOLT_API int16_t zolt_key_bits_from_stride(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx)
{
    require_key(key);
    const int16_t till = zolt_key_bits_till_stride(mdb, stride_idx);
    assert(key->key_bitsize >= till);
    return static_cast<int16_t>(key->key_bitsize - till);
}

// Counts the bits strictly between the two strides, those a path-compressed child skips. With
// strides 16, 8, 8, going from 0 to 2 gives 24 - 16 = 8, and neighbouring strides give 0.
ZOLT_API int16_t zolt_key_bits_for_stride_range(zolt_db_t *mdb, int16_t stride_idx_from, int16_t stride_idx_till)
{
    assert(stride_idx_from < stride_idx_till);
    return static_cast<int16_t>(zolt_key_bits_till_stride(mdb, stride_idx_till) -
                                zolt_key_bits_upto_stride(mdb, stride_idx_from));
}

// Finds the deepest stride that starts at or before the key's end. With strides 16, 8, 8, a 15-bit
// key gives 0, a 16-bit key gives 1 because it ends where stride 1 starts, and a 32-bit key stays
// in stride 2. An empty key gives 0.
ZOLT_API int16_t zolt_key_longest_stride_idx_get(zolt_db_t *mdb, zolt_key_t *key)
{
    assert(mdb);
    require_key(key);
    assert(key->key_bitsize <= zolt_key_bits_upto_last_stride(mdb));
    int16_t stride_idx = last_stride(mdb);
    while (stride_idx > 0 && key->key_bitsize < zolt_key_bits_till_stride(mdb, stride_idx))
        --stride_idx;
    ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG, "%s\n", zolt_key_t_to_string_default(key));
    ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG, "stride %d\n", stride_idx);
    return stride_idx;
}

// Finds the first stride, from the base on, whose end covers the bits both keys share. Comparison
// starts at the base stride, so the bits before it are taken as equal. With strides 16, 8, 8 and
// base 0, 20 shared bits give stride 1, while exactly 16 give stride 0.
ZOLT_API int16_t zolt_key_stride_idx_get(zolt_db_t *mdb, int16_t base_stride_idx, zolt_key_t *key_a,
                                         zolt_key_t *key_b)
{
    assert(mdb);
    require_key(key_a);
    require_key(key_b);
    assert(zolt_node_stride_idx_valid(mdb, base_stride_idx));
    const int16_t min_keybytes = key_a->key_bytesize < key_b->key_bytesize ? key_a->key_bytesize : key_b->key_bytesize;
    const int16_t min_keybits = key_a->key_bitsize < key_b->key_bitsize ? key_a->key_bitsize : key_b->key_bitsize;
    assert((min_keybits + 7) / 8 <= min_keybytes);
    const int16_t till = zolt_key_bits_till_stride(mdb, base_stride_idx);

    // A scratch key receives the shared bits. It is created without source bytes and sized to
    // whole bytes; its key_bitsize is read back after the callback as the number of shared bits.
    zolt_key_t_object_create_args_t create_args = {mdb, {nullptr, static_cast<int16_t>(min_keybytes * 8), min_keybytes}};
    zolt_key_t *common = zolt_key_t_object_create(&create_args);
    if (!common) {
        ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, ZOLT_LOG_ERROR, "Failed to allocate key common\n");
        return 255;
    }
    zolt_key_common_bits_get_callback(mdb, key_a, till, key_b, till, min_keybits, common);
    // The shared count is relative to the base stride; adding till makes it a position from the
    // key's first bit, comparable with the upto table.
    const int end = till + common->key_bitsize;
    const int16_t n_strides = mdb->context->n_strides;
    int16_t stride_idx = base_stride_idx;
    while (stride_idx < n_strides && end > zolt_key_bits_upto_stride(mdb, stride_idx))
        ++stride_idx;
    assert(stride_idx < n_strides);
    zolt_key_t_object_destroy_args_t destroy_args = {mdb, common};
    zolt_key_t_object_destroy(&destroy_args);
    return stride_idx;
}

// Picks the stride for the next node below the base. If the keys already part within the base
// stride, the result moves one further, since a child must lie deeper than its parent. newkey must
// reach the chosen stride.
ZOLT_API int16_t zolt_key_stride_idx_getnext(zolt_db_t *mdb, int16_t base_stride_idx, zolt_key_t *key,
                                             zolt_key_t *newkey)
{
    const int16_t longest = zolt_key_longest_stride_idx_get(mdb, newkey);
    int16_t stride_idx = zolt_key_stride_idx_get(mdb, base_stride_idx, key, newkey);
    if (stride_idx == base_stride_idx)
        ++stride_idx;
    assert(stride_idx > 0 && stride_idx < mdb->context->n_strides);
    assert(base_stride_idx <= stride_idx && stride_idx <= longest);
    return stride_idx;
}

ZOLT_API int16_t zolt_key_node_idx_get(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_start_bit,
                                       int16_t stride_bits)
{
    assert(mdb);
    require_key(key);
    return zolt::key_node_idx_get(mdb, key, stride_start_bit, stride_bits);
}

} // extern "C"

// Hands the bit run to the configured index callback. It does not validate the key itself; the
// exported wrapper does that first.
int16_t zolt::key_node_idx_get(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_start_bit, int16_t stride_bits)
{
    assert(mdb->config->key_config.key_cb.key_node_idx_get_cb);
    const int16_t key_width = mdb->context->bits_upto_stride[mdb->context->n_strides - 1];
    assert(stride_start_bit + stride_bits <= key_width);
    // The run may reach the key's last bit (a full-length key in its last
    // stride); it must not start or end beyond the key.
    assert(stride_start_bit >= 0 && stride_bits >= 0 && stride_start_bit + stride_bits <= key->key_bitsize);
    zolt_key_node_idx_callback_context_t context = {mdb, key, stride_start_bit, stride_bits};
    return mdb->config->key_config.key_cb.key_node_idx_get_cb(&context);
}

extern "C" {

// A key attaches when it ends before the node's stride does. With strides 16, 8, 8 at stride 1, 23
// bits attach and 24 do not. Only the upper bound is tested, not whether the key reaches the
// stride.
ZOLT_API int zolt_key_attaches_to_node(zolt_db_t *mdb, zolt_key_t *key, zolt_node_t *node)
{
    assert(node);
    require_key(key);
    const int16_t upto = zolt_key_bits_upto_stride(mdb, node->stride_idx);
    const int result = zolt::truth(key->key_bitsize < upto);
    ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG,
             "key attaches to node : %s, keybits : %d, stride idx: %d, bits_upto_level : %d\n", zolt::yes_no(result),
             key->key_bitsize, node->stride_idx, upto);
    return result;
}

// The exact complement of attaching: a key that ends on the stride's last bit already counts as
// slipping through.
ZOLT_API int zolt_key_slips_through_node(zolt_db_t *mdb, zolt_key_t *key, zolt_node_t *node)
{
    assert(node);
    require_key(key);
    const int16_t upto = zolt_key_bits_upto_stride(mdb, node->stride_idx);
    const int result = zolt::truth(key->key_bitsize >= upto);
    ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG,
             "key falls through node : %s, keybits : %d, stride idx: %d, bits_upto_level : %d\n", zolt::yes_no(result),
             key->key_bitsize, node->stride_idx, upto);
    return result;
}

ZOLT_API int zolt_key_valid_for_node(zolt_db_t *mdb, zolt_key_t *key, zolt_node_t *node)
{
    // The second test, with its log line, runs only when the first says no.
    const int result = zolt::truth(zolt_key_attaches_to_node(mdb, key, node) || zolt_key_slips_through_node(mdb, key, node));
    ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG, "key valid %s\n", zolt::yes_no(result));
    return result;
}

ZOLT_API int zolt_keys_comparable(zolt_key_t *src, int16_t src_start_bit, zolt_key_t *dst, int16_t dst_start_bit,
                                  int16_t n_bits)
{
    // Unusable keys are a refusal here, not a fault: the caller gets false.
    if (!zolt::key_valid(src) || !zolt::key_valid(dst)) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, zolt_key_t_validate);
        return ZOLT_FALSE;
    }
    // Handled before the start checks, because an empty key with start bit 0 would be refused
    // there.
    if (n_bits == 0) {
        ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG,
                 "Zero length keys src (%d, %d), dst (%d, %d), n_bits %d\n", src_start_bit, src->key_bitsize,
                 dst_start_bit, dst->key_bitsize, n_bits);
        assert(src->key_bitsize == 0 || dst->key_bitsize == 0);
        return ZOLT_TRUE;
    }
    if (src_start_bit >= src->key_bitsize || dst_start_bit >= dst->key_bitsize)
        return ZOLT_FALSE;
    // Both keys need n_bits left after their start: a 24-bit key from bit 16 allows 8 but not 9.
    return zolt::truth(src->key_bitsize - src_start_bit >= n_bits && dst->key_bitsize - dst_start_bit >= n_bits);
}

} // extern "C"
