// Position arithmetic inside nodes: counts, conversions between positions,
// attached and leaf indices, the places of a key, moves in a node's tree,
// entry access and the per-position counters.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

// Maps keys and indices to places inside a trie node and reaches the entries and counters stored
// there. In an LPM database a node covering w key bits is a complete binary tree numbered level by
// level: positions 0 to 2^w-2 are attached entries, for keys that end inside the stride, and the
// following 2^w positions are leaf entries, for keys that reach its end. The exported key and
// entry functions validate their arguments and then call the zolt:: forms, which a running
// operation can call directly because it has validated already. Per-stride tables in the
// database's context supply the widths and counts that bound every result.
#define UTILS_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_NODE, ZOLT_SUBMOD_UTILS, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The checks every function starts with; a failure is a broken invariant.
void require_db(zolt_db_t *mdb)
{
    // The result is taken outside the assert, so validation and its log line still run in a build
    // where assert expands to nothing.
    const int ok = zolt_db_t_validate(mdb);
    if (!ok)
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_NODE, ZOLT_SUBMOD_UTILS, zolt_db_t_validate);
    assert(ok);
}

void require_node(zolt_db_t *mdb, zolt_node_t *node)
{
    // The database goes first because node_check skips it and reads the context's tables straight
    // away.
    require_db(mdb);
    const bool ok = zolt::node_check(node, mdb);
    if (!ok)
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_NODE, ZOLT_SUBMOD_UTILS, zolt_node_t_validate);
    assert(ok);
}

void require_key(zolt_db_t *mdb, zolt_key_t *key)
{
    require_db(mdb);
    const int ok = zolt_key_t_validate(key);
    if (!ok)
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_NODE, ZOLT_SUBMOD_UTILS, zolt_key_t_validate);
    assert(ok);
}

// The member pointer selects one of the context's per-stride count tables, so the three exported
// count functions share this body.
int16_t count_at(zolt_db_t *mdb, zolt_stride_t *zolt_context_t::*table, int16_t stride_idx)
{
    require_db(mdb);
    return zolt::stride_count(mdb, table, stride_idx);
}

// Used by the exported functions below. Code inside namespace zolt sees its own width instead,
// which reads the context table directly.
int width(zolt_db_t *mdb, int16_t stride_idx) { return zolt_key_bits_at_stride(mdb, stride_idx); }

// True when 0 <= idx < the count of the table at the stride; never asserts on idx.
int idx_below(zolt_db_t *mdb, int16_t idx, zolt_stride_t *zolt_context_t::*table, int16_t stride_idx)
{
    require_db(mdb);
    // The stride is checked before the table is read, so an out-of-range stride yields false
    // instead of a read past the table.
    if (idx == ZOLT_NODE_IDX_INVALID || stride_idx < 0 || stride_idx >= mdb->context->n_strides)
        return ZOLT_FALSE;
    return zolt::truth(idx >= 0 && idx < (mdb->context->*table)[stride_idx]);
}

// A child position, or -1 when it lies beyond max.
int16_t child_or_invalid(int child, int max) { return static_cast<int16_t>(child > max ? ZOLT_NODE_IDX_INVALID : child); }

} // namespace

// ---- the forms an operation uses -------------------------------------------------------------
//
// An operation validated its database and key at its entry and validates each
// node where it steps onto it; these forms trust that and keep only the range
// assertions, the element checks and the trace lines of the exported functions
// (which log under the exported names).

namespace zolt {

namespace {

// Asks for n bits of the key from the stride's first bit onwards. Callers add the result to (1 <<
// n) - 1, so it has to stay below 1 << n for the position to remain in its level.
int16_t stride_value(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, int n)
{
    return key_node_idx_get(mdb, key, mdb->context->bits_till_stride[stride_idx], static_cast<int16_t>(n));
}

int width(zolt_db_t *mdb, int16_t stride_idx) { return mdb->context->bits_at_stride[stride_idx]; }

// The key's bits at and after the stride's first bit.
int16_t bits_from(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx)
{
    assert(stride_idx >= 0 && stride_idx < mdb->context->n_strides);
    const int16_t till = mdb->context->bits_till_stride[stride_idx];
    // The key must at least reach this stride. With strides of 8 and 8 bits, a 10-bit key has 2
    // bits left at stride 1, and an 8-bit key has 0 left there, which is allowed and means
    // position 0.
    assert(key->key_bitsize >= till);
    return static_cast<int16_t>(key->key_bitsize - till);
}

} // namespace

// Gives the tree position for any key that reaches the stride, whether it ends inside it or runs
// on. The two functions after it each accept just one of these cases and also return an index into
// the matching entry array.
int16_t node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx)
{
    const int16_t n_bits = bits_from(mdb, key, stride_idx);
    assert(n_bits >= 0);
    // A key that runs past the stride counts only with the stride's own bits and so lands in the
    // last level.
    const int n = n_bits < width(mdb, stride_idx) ? n_bits : width(mdb, stride_idx);
    // The levels above hold (1 << n) - 1 positions, and the n bits select a place within level n.
    // In a 3-bit stride, a key with the two bits 10 left gives 3 + 2 = 5.
    const int16_t node_idx = static_cast<int16_t>((1 << n) - 1 + stride_value(mdb, key, stride_idx, n));
    ZOLT_LOG_FN("zolt_node_idx", ZOLT_MOD_NODE, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG, "translated node_idx %d\n", node_idx);
    return node_idx;
}

int16_t attached_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, int16_t *r_node_idx)
{
    constexpr const char *fn = "zolt_attached_node_idx";
    assert(mdb->config->lpm);
    const int16_t n_bits = bits_from(mdb, key, stride_idx);
    // A key with a full stride of bits left belongs to a leaf entry, so at most width - 1 bits may
    // remain. For 3 bits the highest result is (1 << 2) - 1 + 3 = 6, the last attached position.
    assert(n_bits >= 0 && n_bits <= width(mdb, stride_idx) - 1);
    const int16_t node_idx = static_cast<int16_t>((1 << n_bits) - 1 + stride_value(mdb, key, stride_idx, n_bits));
    ZOLT_LOG_FN(fn, ZOLT_MOD_NODE, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG, "translated node_idx %d\n", node_idx);
    // The position is an optional second result; callers that need only the entry index pass null.
    if (r_node_idx)
        *r_node_idx = node_idx;
    const int16_t n_nodes = internal_count(mdb, stride_idx);
    assert(node_idx >= 0 && node_idx < n_nodes);
    const int16_t attached_node_idx = node_idx; // an LPM database numbers attached entries by position
    const int16_t n_attached_nodes = attached_count(mdb, stride_idx);
    assert(attached_node_idx >= 0 && attached_node_idx < n_attached_nodes);
    ZOLT_LOG_FN(fn, ZOLT_MOD_NODE, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG, "translated attached_node_idx %d\n",
                attached_node_idx);
    return attached_node_idx;
}

int16_t leaf_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, int16_t *r_node_idx)
{
    constexpr const char *fn = "zolt_leaf_node_idx";
    const int16_t n_bits = bits_from(mdb, key, stride_idx);
    const int16_t bits_at_stride = mdb->context->bits_at_stride[stride_idx];
    // The opposite condition to attached_node_idx: the key has to fill the whole stride, and any
    // bits beyond it are left to deeper strides.
    assert(n_bits >= bits_at_stride);
    const int v = stride_value(mdb, key, stride_idx, bits_at_stride);
    // In an LPM database the leaf level follows the attached positions, so with 3 bits the value 3
    // becomes 7 + 3 = 10. Otherwise the value is the position itself.
    const int16_t node_idx = static_cast<int16_t>(lpm(mdb) ? (1 << bits_at_stride) - 1 + v : v);
    ZOLT_LOG_FN(fn, ZOLT_MOD_NODE, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG, "translated node_idx %d\n", node_idx);
    if (r_node_idx)
        *r_node_idx = node_idx;
    const int16_t n_nodes = internal_count(mdb, stride_idx);
    assert(node_idx >= 0 && node_idx < n_nodes);
    const int16_t n_leaf_nodes = leaf_count(mdb, stride_idx);
    // The leaf array starts at 0 whatever the layout, so an LPM position must be shifted back
    // before it can index that array.
    const int16_t leaf_node_idx = lpm(mdb) ? leaf_idx_of_position(mdb, node_idx, stride_idx) : node_idx;
    assert(leaf_node_idx >= 0 && leaf_node_idx < n_leaf_nodes);
    ZOLT_LOG_FN(fn, ZOLT_MOD_NODE, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG, "translated leaf_node_idx %d\n", leaf_node_idx);
    return leaf_node_idx;
}

bool falls_at_attached(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx)
{
    assert(node->stride_idx < mdb->context->n_strides);
    // The upper bound is the last position above the leaf level: 6 for a 3-bit stride. The invalid
    // index fails the first test.
    return node_idx >= 0 && node_idx <= (1 << width(mdb, node->stride_idx)) - 2;
}

bool falls_at_leaf(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx)
{
    assert(node->stride_idx < mdb->context->n_strides);
    const int w = width(mdb, node->stride_idx);
    // Picks up exactly where falls_at_attached stops, so no position satisfies both: 7 to 14 for a
    // 3-bit stride.
    return node_idx > (1 << w) - 2 && node_idx <= (2 << w) - 2;
}

namespace {

// Element node_idx of an entry array of n_nodes, checked by element_ok in the
// checked build.
template <class E, class Ok> E *entry_at(E *array, int16_t n_nodes, int16_t node_idx, Ok &&element_ok)
{
    assert(node_idx >= 0 && node_idx < n_nodes);
    assert(array);
    E *entry = &array[node_idx];
    ZOLT_SELF_ASSERT(element_ok(entry));
    // Each entry stores its own index. A mismatch means the array was set up or overwritten
    // wrongly, even if the entry looks sound otherwise.
    assert(entry->node_idx == node_idx);
    return entry;
}

} // namespace

namespace {

// An entry's node data is created together with its key object (record, then
// bytes), and a node together with its base key, each from the allocator one
// after the other, so the whole group usually spans the next few cache lines.
// The entry check and the operation then walk that group pointer by pointer;
// asking for its lines at once lets the misses overlap instead of following
// one another.  Only a hint: a group the allocator placed elsewhere costs a
// few useless loads.
void prefetch_object_group(const void *object)
{
    const char *p = static_cast<const char *>(object);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
    __builtin_prefetch(p + 128);
}

} // namespace

zolt_attached_node_t *attached_entry(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx)
{
    assert(node->attached_nodes);
    // The range is tested here as well because this read comes before the assertions in entry_at.
    // Empty entries have nothing to fetch.
    if (node_idx >= 0 && node_idx < attached_count(mdb, node->stride_idx) && node->attached_nodes[node_idx].node_data)
        prefetch_object_group(node->attached_nodes[node_idx].node_data);
    return entry_at(node->attached_nodes, attached_count(mdb, node->stride_idx), node_idx,
                    [](zolt_attached_node_t *anode) { return attached_node_valid(anode); });
}

// Here node_idx indexes the leaf array, as returned by leaf_node_idx, and is not a tree position:
// in a 3-bit LPM stride, position 10 is entry 3.
zolt_leaf_node_t *leaf_entry(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx)
{
    assert(node->leaf_nodes);
    // The union's raw pointer covers both cases, so the data record or the child node is fetched
    // without asking which one it is.
    if (node_idx >= 0 && node_idx < leaf_count(mdb, node->stride_idx) && node->leaf_nodes[node_idx].u.raw_ptr)
        prefetch_object_group(node->leaf_nodes[node_idx].u.raw_ptr);
    return entry_at(node->leaf_nodes, leaf_count(mdb, node->stride_idx), node_idx,
                    [mdb](zolt_leaf_node_t *lnode) { return leaf_node_check(lnode, mdb); });
}

} // namespace zolt

extern "C" {

// ---- counts ----------------------------------------------------------------------------------

ZOLT_API int16_t zolt_internal_nodes_at_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    return count_at(mdb, &zolt_context_t::internal_nodes_at_stride, stride_idx);
}

ZOLT_API int16_t zolt_attached_nodes_at_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    return count_at(mdb, &zolt_context_t::attached_nodes_at_stride, stride_idx);
}

ZOLT_API int16_t zolt_leaf_nodes_at_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    return count_at(mdb, &zolt_context_t::leaf_nodes_at_stride, stride_idx);
}

ZOLT_API int16_t zolt_maxvalof_node_idx_at_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    // The last position of a tree with width + 1 levels: 14 for 3 bits. At 14 bits it is 32766, so
    // a wider stride would overflow the int16_t result.
    return static_cast<int16_t>((2 << width(mdb, stride_idx)) - 2);
}

ZOLT_API int16_t zolt_maxvalof_attached_node_idx_at_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    // The last position above the leaf level, 6 for 3 bits; the first leaf position is one higher.
    return static_cast<int16_t>((1 << width(mdb, stride_idx)) - 2);
}

ZOLT_API int16_t zolt_maxvalof_leaf_node_idx_at_stride(zolt_db_t *mdb, int16_t stride_idx)
{
    return zolt_maxvalof_node_idx_at_stride(mdb, stride_idx);
}

// One counter is needed for each position of the stride, or none when bit 0 of the statistics
// setting is clear.
ZOLT_API int16_t zolt_node_stats_n_get(zolt_db_t *mdb, int16_t stride_idx)
{
    const int16_t n = zolt_internal_nodes_at_stride(mdb, stride_idx);
    return static_cast<int16_t>((mdb->config->node_config.node_stats_enable & 1u) ? n : 0);
}

ZOLT_API int16_t zolt_node_valid_nodes(zolt_db_t *mdb, zolt_node_t *node)
{
    require_node(mdb, node);
    // Leaf data and child nodes share the leaf array but are counted apart, so all three counts
    // are needed for the number of used entries.
    const int count = node->valid_attached_nodes + node->valid_leaf_nodes + node->valid_child_nodes;
    assert(count <= zolt_internal_nodes_at_stride(mdb, node->stride_idx));
    return static_cast<int16_t>(count);
}

// ---- validity --------------------------------------------------------------------------------

ZOLT_API int zolt_node_stride_idx_valid(zolt_db_t *mdb, int16_t stride_idx)
{
    // Only the pointer is checked here, so the database must already have its context.
    assert(mdb);
    return zolt::truth(stride_idx >= 0 && stride_idx < mdb->context->n_strides);
}

ZOLT_API int zolt_node_idx_valid(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx)
{
    return idx_below(mdb, node_idx, &zolt_context_t::internal_nodes_at_stride, stride_idx);
}

ZOLT_API int zolt_attached_node_idx_valid(zolt_db_t *mdb, int16_t attached_node_idx, int16_t stride_idx)
{
    return idx_below(mdb, attached_node_idx, &zolt_context_t::attached_nodes_at_stride, stride_idx);
}

ZOLT_API int zolt_leaf_node_idx_valid(zolt_db_t *mdb, int16_t leaf_node_idx, int16_t stride_idx)
{
    return idx_below(mdb, leaf_node_idx, &zolt_context_t::leaf_nodes_at_stride, stride_idx);
}

// ---- conversions ------------------------------------------------------------------------------

ZOLT_API int16_t zolt_attached_node_idx_to_node_idx(zolt_db_t *mdb, int16_t attached_node_idx, int16_t stride_idx)
{
    // Attached entries occupy the first positions of the tree, so both numberings agree and only
    // the range needs checking.
    const int16_t n_attached_nodes = zolt_attached_nodes_at_stride(mdb, stride_idx);
    assert(attached_node_idx >= 0 && attached_node_idx < n_attached_nodes);
    return attached_node_idx;
}

ZOLT_API int16_t zolt_node_idx_to_attached_node_idx(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx)
{
    const int16_t n_nodes = zolt_internal_nodes_at_stride(mdb, stride_idx);
    assert(node_idx >= 0 && node_idx < n_nodes);
    // Only an LPM database has attached positions to convert, so callers should use this function
    // just for such a database.
    const int16_t attached_node_idx = zolt::lpm(mdb) ? node_idx : ZOLT_NODE_IDX_INVALID;
    const int16_t n_attached_nodes = zolt_attached_nodes_at_stride(mdb, stride_idx);
    assert(attached_node_idx >= 0 && attached_node_idx < n_attached_nodes);
    return attached_node_idx;
}

ZOLT_API int16_t zolt_leaf_node_idx_to_node_idx(zolt_db_t *mdb, int16_t leaf_node_idx, int16_t stride_idx)
{
    const int16_t n_leaf_nodes = zolt_leaf_nodes_at_stride(mdb, stride_idx);
    assert(leaf_node_idx >= 0 && leaf_node_idx < n_leaf_nodes);
    // Skips the attached positions: with 3 bits, leaf entry 3 becomes 6 + 3 + 1 = 10.
    return static_cast<int16_t>(zolt_maxvalof_attached_node_idx_at_stride(mdb, stride_idx) + leaf_node_idx + 1);
}

ZOLT_API int16_t zolt_node_idx_to_leaf_node_idx(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx)
{
    const int16_t n_nodes = zolt_internal_nodes_at_stride(mdb, stride_idx);
    assert(node_idx >= 0 && node_idx < n_nodes);
    const int16_t n_leaf_nodes = zolt_leaf_nodes_at_stride(mdb, stride_idx);
    // With 3 bits and 8 leaf entries, position 10 gives 11 % 8 = 3, undoing the conversion above.
    // The remainder does not tell leaf from attached positions, since position 2 also gives 3, so
    // the caller must know that it holds a leaf position.
    const int16_t leaf_node_idx = zolt::lpm(mdb) ? static_cast<int16_t>((node_idx + 1) % n_leaf_nodes) : node_idx;
    assert(leaf_node_idx >= 0 && leaf_node_idx < n_leaf_nodes);
    return leaf_node_idx;
}

// ---- places of a key --------------------------------------------------------------------------

ZOLT_API int16_t zolt_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx)
{
    require_key(mdb, key);
    return zolt::node_idx(mdb, key, stride_idx);
}

ZOLT_API int16_t zolt_attached_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, int16_t *r_node_idx)
{
    require_key(mdb, key);
    return zolt::attached_node_idx(mdb, key, stride_idx, r_node_idx);
}

ZOLT_API int16_t zolt_leaf_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, int16_t *r_node_idx)
{
    require_key(mdb, key);
    return zolt::leaf_node_idx(mdb, key, stride_idx, r_node_idx);
}

// ---- moving in the tree -----------------------------------------------------------------------

ZOLT_API int16_t zolt_node_left_child_node_idx(zolt_db_t *mdb, int16_t node_idx, int16_t stride_idx)
{
    assert(zolt_node_idx_valid(mdb, node_idx, stride_idx));
    // Children of position i are 2i + 1 and 2i + 2. With 3 bits, position 3 leads to 7, while 7
    // would lead to 15, beyond the last position 14, and yields the invalid index.
    return child_or_invalid(2 * node_idx + 1, zolt_maxvalof_node_idx_at_stride(mdb, stride_idx));
}

// The stride comes before the position here, unlike in the left-child function. Both are int16_t,
// so the compiler accepts swapped arguments.
ZOLT_API int16_t zolt_node_right_child_node_idx(zolt_db_t *mdb, int16_t stride_idx, int16_t node_idx)
{
    assert(zolt_node_idx_valid(mdb, node_idx, stride_idx));
    return child_or_invalid(2 * (node_idx + 1), zolt_maxvalof_node_idx_at_stride(mdb, stride_idx));
}

ZOLT_API int16_t zolt_attached_node_left_child_node_idx(zolt_db_t *mdb, int16_t attached_node_idx, int16_t stride_idx)
{
    assert(zolt_attached_node_idx_valid(mdb, attached_node_idx, stride_idx));
    // The limit is the last attached position, so a walk stays above the leaf level: with 3 bits,
    // position 3 has no left child here although position 7 exists in the full tree.
    return child_or_invalid(2 * attached_node_idx + 1, zolt_maxvalof_attached_node_idx_at_stride(mdb, stride_idx));
}

ZOLT_API int16_t zolt_attached_node_right_child_node_idx(zolt_db_t *mdb, int16_t attached_node_idx,
                                                         int16_t stride_idx)
{
    assert(zolt_attached_node_idx_valid(mdb, attached_node_idx, stride_idx));
    return child_or_invalid(2 * (attached_node_idx + 1),
                            zolt_maxvalof_attached_node_idx_at_stride(mdb, stride_idx));
}

// ---- classification and entry access ------------------------------------------------------------

ZOLT_API int zolt_node_idx_falls_at_attached_node(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx)
{
    require_node(mdb, node);
    return zolt::truth(zolt::falls_at_attached(mdb, node, node_idx));
}

// Classify a position with this or its attached counterpart before choosing an entry array, since
// the two arrays are indexed separately.
ZOLT_API int zolt_node_idx_falls_at_leaf_node(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx)
{
    require_node(mdb, node);
    return zolt::truth(zolt::falls_at_leaf(mdb, node, node_idx));
}

ZOLT_API zolt_attached_node_t *zolt_attached_node_at_node_idx(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx)
{
    require_node(mdb, node);
    return zolt::attached_entry(mdb, node, node_idx);
}

ZOLT_API zolt_leaf_node_t *zolt_leaf_node_at_node_idx(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx)
{
    require_node(mdb, node);
    return zolt::leaf_entry(mdb, node, node_idx);
}

// ---- per-position counters ------------------------------------------------------------------------

ZOLT_API void zolt_node_status_stats_counters_update(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx,
                                                     int64_t delta)
{
    // Statistics are optional, so a null node or one without counters returns quietly before any
    // validation takes place.
    zolt_node_stats_t *stats = node ? zolt::node_stats(node) : nullptr;
    if (!stats)
        return;
    require_node(mdb, node);
    const int ok = zolt_node_stats_t_validate(mdb, node->stride_idx, stats);
    if (!ok)
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_NODE, ZOLT_SUBMOD_UTILS, zolt_node_stats_t_validate);
    assert(ok);
    // stride_size is the length of the counter array, and this is the only bound on the write
    // below; the ancestors visited later have smaller indices.
    assert(node_idx >= 0 && node_idx < stats->stride_size);
    UTILS_LOG(ZOLT_LOG_DEBUG, "nodeidx %d\n", node_idx);
    stats->node_counters[node_idx] += static_cast<zolt_counter_t>(delta);
    // Without LPM the positions form no tree, so there are no ancestors to update.
    if (!zolt::lpm(mdb))
        return;
    // Adds the same delta to every ancestor, so a position's counter also covers everything below
    // it. From 10 the walk visits 4, 1 and 0; from 0 the formula gives -1 and the loop ends.
    for (int p = (node_idx + 1) / 2 - 1; p >= 0; p = (p + 1) / 2 - 1) {
        UTILS_LOG(ZOLT_LOG_DEBUG, "nodeidx %d\n", p);
        stats->node_counters[p] += static_cast<zolt_counter_t>(delta);
    }
}

} // extern "C"
