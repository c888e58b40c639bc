// Creation and destruction of the database record and of the objects of its
// trie.  Every object but the record (and its configuration and status) lives
// in the database's accounted memory with one reference while it exists; a
// half-built object is taken apart through its own destroy function.
#include "zolt_base_int.h"

#include <cstdlib>

#define NODE_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

using zolt::db_memory_config;
using zolt::db_memory_stats;

// ---- database record (C library heap) ----------------------------------------------

zolt_db_t *zolt_db_t_alloc()
{
    // The zero fill matters beyond tidiness: zolt_db_t_destroy decides by null pointers which
    // parts of a record exist, and it also runs on one whose creation stopped halfway.
    ZOLT_LOG_MEM("allocate\n");
    return static_cast<zolt_db_t *>(calloc(1, sizeof(zolt_db_t)));
}

void zolt_db_t_free(zolt_db_t *mdb)
{
    if (!mdb)
        return;
    ZOLT_LOG_MEM("free\n");
    free(mdb);
}

// ---- context ----------------------------------------------------------------------------

// The tables in allocation order; release runs in the order of release_order.
zolt_stride_t *zolt_context_t::*const alloc_order[] = {
    &zolt_context_t::bits_upto_stride,         &zolt_context_t::bits_at_stride,
    &zolt_context_t::bits_till_stride,         &zolt_context_t::bytes_upto_stride,
    &zolt_context_t::bytes_at_stride,          &zolt_context_t::bytes_till_stride,
    &zolt_context_t::internal_nodes_at_stride, &zolt_context_t::attached_nodes_at_stride,
    &zolt_context_t::leaf_nodes_at_stride};
// Names the same nine tables as alloc_order. A table added to one list must be added to the other,
// and to fill_context: missing here it would leak, missing there it would stay null while
// fill_context writes to it.
zolt_stride_t *zolt_context_t::*const release_order[] = {
    &zolt_context_t::bits_at_stride,           &zolt_context_t::bits_till_stride,
    &zolt_context_t::bits_upto_stride,         &zolt_context_t::bytes_at_stride,
    &zolt_context_t::bytes_till_stride,        &zolt_context_t::bytes_upto_stride,
    &zolt_context_t::internal_nodes_at_stride, &zolt_context_t::attached_nodes_at_stride,
    &zolt_context_t::leaf_nodes_at_stride};

// Also takes apart a context whose tables were only partly allocated, which is why each pointer is
// tested. The tables go before the context because their addresses are stored in it.
void zolt_context_t_object_free(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, zolt_context_t *context)
{
    assert(cfg);
    assert(sts);
    if (!context)
        return;
    for (auto table : release_order)
        if (context->*table)
            zolt_memory_free_callback(cfg, sts, context->*table);
    zolt_memory_free_callback(cfg, sts, context);
}

// Returns a context with its tables allocated but not yet filled, or null with nothing left
// behind. n_strides must not be negative, since it is cast to an unsigned count.
zolt_context_t *zolt_context_t_object_alloc(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, int16_t n_strides)
{
    assert(cfg);
    assert(sts);
    auto *context = static_cast<zolt_context_t *>(zolt_memory_alloc_callback(cfg, sts, sizeof(zolt_context_t)));
    if (!context)
        return nullptr;
    for (auto table : alloc_order) {
        context->*table = static_cast<zolt_stride_t *>(
            zolt_memory_calloc_callback(cfg, sts, static_cast<uint32_t>(n_strides), sizeof(zolt_stride_t)));
        if (!(context->*table)) {
            // Tables not reached yet must read as null here, so this relies on the context's
            // memory being zero filled.
            zolt_context_t_object_free(cfg, sts, context);
            return nullptr;
        }
    }
    return context;
}

// Rounds up to whole bytes: 0 bits give 0, 1 to 8 bits give 1, and 9 bits give 2.
int16_t ceil8(int bits) { return static_cast<int16_t>((bits + 7) / 8); }

// Derives the tables from the stride widths in one pass. For strides {3, 5}, stride 1 gets 3 bits
// till it, 5 at it and 8 up to and including it, which is 1 byte in each case. "till" excludes the
// stride itself and "upto" includes it.
void fill_context(zolt_context_t *context, const zolt_stride_t *strides, int16_t n_strides, bool lpm)
{
    context->n_strides = n_strides;
    int total = 0;
    for (int s = 0; s < n_strides; ++s) {
        const int w = strides[s];
        // The till values are taken before total grows by this stride and the upto values after
        // it; moving the addition would shift one of the two groups by a stride.
        context->bits_till_stride[s] = static_cast<zolt_stride_t>(total);
        context->bytes_till_stride[s] = ceil8(total);
        context->bits_at_stride[s] = static_cast<zolt_stride_t>(w);
        context->bytes_at_stride[s] = ceil8(w);
        total += w;
        context->bits_upto_stride[s] = static_cast<zolt_stride_t>(total);
        context->bytes_upto_stride[s] = ceil8(total);
        // With w = 3, exact match has 8 positions, one per value of the stride. LPM has (2 << 3) -
        // 1 = 15, one for each prefix of 0 to 3 bits: 1 + 2 + 4 + 8. The counts are handed out as
        // int16_t, and w = 14 is the widest stride whose LPM count, 32767, fits.
        context->internal_nodes_at_stride[s] = static_cast<zolt_stride_t>(lpm ? (2 << w) - 1 : 1 << w);
        // The prefixes shorter than the stride: for w = 3 these are 1 + 2 + 4 = 7. Together with
        // the 8 leaf entries they make up the 15 LPM positions.
        context->attached_nodes_at_stride[s] = static_cast<zolt_stride_t>((1 << w) - 1);
        // A power of two for each width, which leaf_idx_of_position needs for its mask.
        context->leaf_nodes_at_stride[s] = static_cast<zolt_stride_t>(1 << w);
    }
}

// ---- nodes and entry arrays ------------------------------------------------------------------

template <class T> T *object_alloc(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts)
{
    assert(cfg);
    assert(sts);
    return static_cast<T *>(zolt_memory_alloc_callback(cfg, sts, sizeof(T)));
}

// Returns the bare memory of an object or of an array, both of which are a single allocation. It
// does not follow pointers stored inside, so owned parts must be released beforehand.
template <class T> void object_free(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, T *object)
{
    assert(cfg);
    assert(sts);
    if (object)
        zolt_memory_free_callback(cfg, sts, object);
}

zolt_node_t *zolt_node_t_object_alloc(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts)
{
    return object_alloc<zolt_node_t>(cfg, sts);
}
void zolt_node_t_object_free(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, zolt_node_t *node)
{
    object_free(cfg, sts, node);
}

// n_nodes is cast to an unsigned count, so a negative value would turn into a very large request.
template <class T> T *array_alloc(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, int16_t n_nodes)
{
    assert(cfg);
    assert(sts);
    return static_cast<T *>(zolt_memory_calloc_callback(cfg, sts, static_cast<uint32_t>(n_nodes), sizeof(T)));
}

zolt_attached_node_t *zolt_attached_node_t_object_alloc(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts,
                                                        int16_t n_nodes)
{
    return array_alloc<zolt_attached_node_t>(cfg, sts, n_nodes);
}
void zolt_attached_node_t_object_free(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts,
                                      zolt_attached_node_t *anodes)
{
    object_free(cfg, sts, anodes);
}
zolt_leaf_node_t *zolt_leaf_node_t_object_alloc(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, int16_t n_nodes)
{
    return array_alloc<zolt_leaf_node_t>(cfg, sts, n_nodes);
}
void zolt_leaf_node_t_object_free(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, zolt_leaf_node_t *lnodes)
{
    object_free(cfg, sts, lnodes);
}
zolt_node_data_t *zolt_node_data_t_object_alloc(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts)
{
    return object_alloc<zolt_node_data_t>(cfg, sts);
}
void zolt_node_data_t_object_free(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts, zolt_node_data_t *node_data)
{
    object_free(cfg, sts, node_data);
}
zolt_node_status_t *zolt_node_status_t_object_alloc(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts)
{
    return object_alloc<zolt_node_status_t>(cfg, sts);
}
void zolt_node_status_t_object_free(zolt_memory_config_t *cfg, zolt_memory_stats_t *sts,
                                    zolt_node_status_t *node_status)
{
    object_free(cfg, sts, node_status);
}

} // namespace

extern "C" {

// ---- database ------------------------------------------------------------------------------------

ZOLT_API zolt_db_t *zolt_db_t_create(zolt_db_t_create_args_t *args)
{
    // Builds the record in the order its parts depend on each other: configuration, then status,
    // which is given the configuration, then the context, which is given the configuration's
    // strides. A failure at one step skips the later ones and ends in the shared cleanup below.
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_db_t_create_args_t_validate, args,
                     "Failed to validate zolt db create args", nullptr);
    NODE_LOG(ZOLT_LOG_DEBUG, "mdb create\n");
    zolt_db_t *mdb = zolt_db_t_alloc();
    if (!mdb) {
        NODE_LOG(ZOLT_LOG_ERROR, "Failed to allocate zolt db\n");
        return nullptr;
    }
    ZOLT_LOG_MEM("zolt_db_t_get\n");
    // Set before the first step that can fail, because the cleanup goes through zolt_db_t_destroy,
    // which asserts a nonzero count and frees the record at 1.
    mdb->refcnt = 1;
    mdb->root_node = nullptr;

    const char *failure = nullptr;
    mdb->config = zolt_config_t_create(args);
    if (!mdb->config) {
        failure = "Failed to create zolt config";
    } else {
        zolt_status_t_create_args_t status_args = {mdb->config};
        mdb->status = zolt_status_t_create(&status_args);
        if (!mdb->status) {
            failure = "Failed to create zolt status";
        } else {
            zolt_context_t_object_create_args_t context_args = {mdb, mdb->config->key_config.stride_config.n_strides,
                                                                mdb->config->key_config.stride_config.strides};
            mdb->context = zolt_context_t_object_create(&context_args);
            if (!mdb->context)
                failure = "Failed to create zolt context";
        }
    }
    // One exit for the three failures: the message tells which part is missing, and the destroy
    // function releases the parts whose pointers are set.
    if (failure) {
        NODE_LOG(ZOLT_LOG_ERROR, "%s\n", failure);
        zolt_db_t_destroy_args_t destroy_args = {mdb};
        zolt_db_t_destroy(&destroy_args);
        return nullptr;
    }
    return mdb;
}

// Releases the context, configuration and status, then the record. It does not walk the trie:
// root_node is not read here, so nodes and their data have to be released by other means first.
ZOLT_API void zolt_db_t_destroy(zolt_db_t_destroy_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_db_t_destroy_args_t_validate, args,
                     "Failed to validate zolt db destroy args");
    NODE_LOG(ZOLT_LOG_DEBUG, "mdb destroy\n");
    zolt_db_t *mdb = args->mdb;
    // The context goes first because its memory is returned through the memory configuration and
    // statistics reached from mdb, which must still be there.
    if (mdb->context) {
        zolt_context_t_object_destroy_args_t context_args = {mdb, mdb->context};
        zolt_context_t_object_destroy(&context_args);
        // Each pointer is cleared once its part is gone, so the record does not keep an address of
        // released memory.
        mdb->context = nullptr;
    }
    if (mdb->config) {
        zolt_config_t_destroy_args_t config_args = {mdb->config};
        zolt_config_t_destroy(&config_args);
        mdb->config = nullptr;
    }
    if (mdb->status) {
        zolt_status_t_destroy_args_t status_args = {mdb->status};
        zolt_status_t_destroy(&status_args);
        mdb->status = nullptr;
    }
    ZOLT_LOG_MEM("zolt_db_t_put\n");
    assert(mdb->refcnt != 0);
    if (mdb->refcnt == 1)
        zolt_db_t_free(mdb);
    else
        mdb->refcnt -= 1;
}

// ---- context ----------------------------------------------------------------------------------------

ZOLT_API zolt_context_t *zolt_context_t_object_create(zolt_context_t_object_create_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_context_t_object_create_args_t_validate, args,
                     "Failed to validate context create args", nullptr);
    NODE_LOG(ZOLT_LOG_DEBUG, "context create");
    zolt_db_t *mdb = args->mdb;
    zolt_context_t *context = zolt_context_t_object_alloc(db_memory_config(mdb), db_memory_stats(mdb), args->n_strides);
    if (!context)
        return nullptr;
    zolt::object_get(__func__, "zolt_context_t", context);
    // The tables hold no useful values until this runs. It needs mdb->config for the lpm flag, so
    // the configuration must exist before the context.
    fill_context(context, args->strides, args->n_strides, mdb->config->lpm);
    return context;
}

ZOLT_API void zolt_context_t_object_destroy(zolt_context_t_object_destroy_args_t *args)
{
    NODE_LOG(ZOLT_LOG_DEBUG, "context destroy");
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_context_t_object_destroy_args_t_validate, args,
                     "Failed to validate context destroy args");
    // The memory goes back only when object_put reports that the reference it dropped was the
    // last. The destroy functions below follow the same pattern.
    if (zolt::object_put(__func__, "zolt_context_t", args->context))
        zolt_context_t_object_free(db_memory_config(args->mdb), db_memory_stats(args->mdb), args->context);
}

// ---- nodes ----------------------------------------------------------------------------------------------

ZOLT_API zolt_node_t *zolt_node_t_object_create(zolt_node_t_object_create_args_t *args)
{
    // Builds a node with the parts asked for: a base key when there is a parent, entry arrays when
    // their counts are above 0, and statistics when enabled. It neither links the node into its
    // parent's entry nor changes the database's counters; the helpers in zolt_node_events_int.cpp
    // do that.
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_node_t_object_create_args_t_validate, args,
                     "Failed to validate node object create args", nullptr);
    // Logged after the check because the line reads args.
    NODE_LOG(ZOLT_LOG_DEBUG, "node create - stride idx : %d, parent : %p,create a/l/n : %d/%d\n", args->stride_idx,
             static_cast<void *>(args->parent), args->n_attached_nodes, args->n_leaf_nodes);
    zolt_db_t *mdb = args->mdb;
    // Fields not set here rely on the zero fill of accounted memory.
    zolt_node_t *node = zolt_node_t_object_alloc(db_memory_config(mdb), db_memory_stats(mdb));
    if (!node) {
        NODE_LOG(ZOLT_LOG_ERROR, "Failed to allocate node object\n");
        return nullptr;
    }
    zolt::object_get(__func__, "zolt_node_t", node);
    // The index and the parent describe where the node is to hang. For the root they are
    // ZOLT_NODE_IDX_INVALID and null, as create_root passes them.
    node->node_idx = args->node_idx;
    node->parent = args->parent;
    node->stride_idx = args->stride_idx;
    node->base_key = nullptr;

    const zolt_context_t *ctx = mdb->context;
    // Holds the first failure. Each later step tests it, so nothing more is allocated once a part
    // is missing, and the message is logged in one place.
    const char *failure = nullptr;
    // The base key covers the bits before this node's stride: with strides {3, 5}, a node at
    // stride 1 gets a key of 3 bits in 1 byte. The key pointer passed is null, so just the lengths
    // are given here. A root has no bits before it and keeps a null base key.
    if (args->parent) {
        zolt_key_t_object_create_args_t key_args = {
            mdb, {nullptr, ctx->bits_till_stride[args->stride_idx], ctx->bytes_till_stride[args->stride_idx]}};
        // A base key of 0 bits still needs one byte to be a valid key.
        if (key_args.key_args.key_bytesize < 1)
            key_args.key_args.key_bytesize = 1;
        node->base_key = zolt_key_t_object_create(&key_args);
        if (!node->base_key)
            failure = "Failed to allocate base key for node";
    }
    // A count of 0 leaves the array pointer null, which is a normal state: a node may start
    // without one of its arrays.
    if (!failure && args->n_attached_nodes > 0) {
        zolt_attached_node_t_object_create_args_t a = {mdb, args->n_attached_nodes};
        node->attached_nodes = zolt_attached_node_t_object_create(&a);
        if (!node->attached_nodes)
            failure = "Failed to allocate attached nodes for node";
    }
    if (!failure && args->n_leaf_nodes > 0) {
        zolt_leaf_node_t_object_create_args_t l = {mdb, args->n_leaf_nodes};
        node->leaf_nodes = zolt_leaf_node_t_object_create(&l);
        if (!node->leaf_nodes)
            failure = "Failed to allocate leaf nodes for node";
    }
    // Sized by internal_nodes_at_stride, so there is one position per node index of this stride: 8
    // for exact match and 15 for LPM when the stride has 3 bits. Without statistics node_status
    // stays null, and node_stats answers null for the node.
    if (!failure && (mdb->config->node_config.node_stats_enable & 1u)) {
        zolt_node_status_t_object_create_args_t s = {mdb, ctx->internal_nodes_at_stride[args->stride_idx]};
        node->node_status = zolt_node_status_t_object_create(&s);
        if (!node->node_status)
            failure = "Failed to allocate node status for node";
    }
    if (failure) {
        NODE_LOG(ZOLT_LOG_ERROR, "%s\n", failure);
        // The destroy function skips parts whose pointer is null, so it fits a node that failed at
        // any of the steps above.
        zolt_node_t_object_destroy_args_t d = {mdb, node};
        zolt_node_t_object_destroy(&d);
        return nullptr;
    }
    return node;
}

// Releases the node and the parts it owns. It does not go down into child nodes, nor does it
// release node data held by the entries, so a caller must have moved or released those first;
// their addresses are lost with the arrays.
ZOLT_API void zolt_node_t_object_destroy(zolt_node_t_object_destroy_args_t *args)
{
    // This line reads nothing from args, so it can come before the check.
    NODE_LOG(ZOLT_LOG_DEBUG, "node destroy\n");
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_node_t_object_destroy_args_t_validate, args,
                     "Failed to validate node destroy args");
    zolt_db_t *mdb = args->mdb;
    zolt_node_t *node = args->node;
    // The parts go before the node, since their addresses are stored in it. A part already
    // released, for example by release_array, has a null pointer and is skipped.
    if (node->base_key) {
        zolt_key_t_object_destroy_args_t k = {mdb, node->base_key};
        zolt_key_t_object_destroy(&k);
        node->base_key = nullptr;
    }
    if (node->attached_nodes) {
        zolt_attached_node_t_object_destroy_args_t a = {mdb, node->attached_nodes};
        zolt_attached_node_t_object_destroy(&a);
        node->attached_nodes = nullptr;
    }
    if (node->leaf_nodes) {
        zolt_leaf_node_t_object_destroy_args_t l = {mdb, node->leaf_nodes};
        zolt_leaf_node_t_object_destroy(&l);
        node->leaf_nodes = nullptr;
    }
    if (node->node_status) {
        zolt_node_status_t_object_destroy_args_t s = {mdb, node->node_status};
        zolt_node_status_t_object_destroy(&s);
        node->node_status = nullptr;
    }
    if (zolt::object_put(__func__, "zolt_node_t", node))
        zolt_node_t_object_free(db_memory_config(mdb), db_memory_stats(mdb), node);
}

// ---- entry arrays ----------------------------------------------------------------------------------------

ZOLT_API zolt_attached_node_t *zolt_attached_node_t_object_create(zolt_attached_node_t_object_create_args_t *args)
{
    NODE_LOG(ZOLT_LOG_DEBUG, "attached node create\n");
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_attached_node_t_object_create_args_t_validate, args,
                     "Failed to validate attached node create args", nullptr);
    zolt_attached_node_t *anodes =
        zolt_attached_node_t_object_alloc(db_memory_config(args->mdb), db_memory_stats(args->mdb), args->n_nodes);
    if (!anodes)
        return nullptr;
    zolt::object_get(__func__, "zolt_attached_node_t", anodes);
    // Each entry carries its own position, so code holding a pointer to an entry can tell its
    // index without the array's start. The other fields stay zeroed, which for an attached entry
    // means no node data.
    for (int16_t i = 0; i < args->n_nodes; ++i)
        anodes[i].node_idx = i;
    return anodes;
}

// Gives up the whole array at once; single entries cannot be released. Node data still referenced
// from an entry is not released here.
ZOLT_API void zolt_attached_node_t_object_destroy(zolt_attached_node_t_object_destroy_args_t *args)
{
    NODE_LOG(ZOLT_LOG_DEBUG, "attached node destroy\n");
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_attached_node_t_object_destroy_args_t_validate, args,
                     "Failed to validate attached node destroy args");
    if (zolt::object_put(__func__, "zolt_attached_node_t", args->anodes))
        zolt_attached_node_t_object_free(db_memory_config(args->mdb), db_memory_stats(args->mdb), args->anodes);
}

ZOLT_API zolt_leaf_node_t *zolt_leaf_node_t_object_create(zolt_leaf_node_t_object_create_args_t *args)
{
    NODE_LOG(ZOLT_LOG_DEBUG, "leaf node create\n");
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_leaf_node_t_object_create_args_t_validate, args,
                     "Failed to validate leaf node create args", nullptr);
    zolt_leaf_node_t *lnodes =
        zolt_leaf_node_t_object_alloc(db_memory_config(args->mdb), db_memory_stats(args->mdb), args->n_nodes);
    if (!lnodes)
        return nullptr;
    zolt::object_get(__func__, "zolt_leaf_node_t", lnodes);
    // As for attached entries, the index is written once at creation. For a stride of 3 bits the
    // leaf array runs from 0 to 7, one entry more than the attached array.
    for (int16_t i = 0; i < args->n_nodes; ++i)
        lnodes[i].node_idx = i;
    return lnodes;
}

// Frees the array without looking at what its entries link, be it node data or a child node.
ZOLT_API void zolt_leaf_node_t_object_destroy(zolt_leaf_node_t_object_destroy_args_t *args)
{
    NODE_LOG(ZOLT_LOG_DEBUG, "leaf node destroy\n");
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_leaf_node_t_object_destroy_args_t_validate, args,
                     "Failed to validate leaf node destroy args");
    if (zolt::object_put(__func__, "zolt_leaf_node_t", args->lnodes))
        zolt_leaf_node_t_object_free(db_memory_config(args->mdb), db_memory_stats(args->mdb), args->lnodes);
}

// ---- node data ----------------------------------------------------------------------------------------------

ZOLT_API zolt_node_data_t *zolt_node_data_t_object_create(zolt_node_data_t_object_create_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_node_data_t_object_create_args_t_validate, args,
                     "Failed to validate node data create args", nullptr);
    NODE_LOG(ZOLT_LOG_DEBUG, "node data create - key bits/bytes : %d/%d, key : %p, data ptr %p\n",
             args->key_args.key_bitsize, args->key_args.key_bytesize, static_cast<const void *>(args->key_args.key),
             args->data);
    zolt_db_t *mdb = args->mdb;
    zolt_node_data_t *node_data = zolt_node_data_t_object_alloc(db_memory_config(mdb), db_memory_stats(mdb));
    if (!node_data)
        return nullptr;
    zolt::object_get(__func__, "zolt_node_data_t", node_data);
    zolt_key_t_object_create_args_t key_args = {mdb, args->key_args};
    node_data->key = zolt_key_t_object_create(&key_args);
    // The half-built object still has a null key here, which the destroy function accepts by
    // skipping the key.
    if (!node_data->key) {
        zolt_node_data_t_object_destroy_args_t d = {mdb, node_data};
        zolt_node_data_t_object_destroy(&d);
        return nullptr;
    }
    // Only the pointer is stored. What it points to stays the caller's and must outlive this
    // object; node_data_valid rejects a node data object whose pointer is null.
    node_data->data = args->data;
    return node_data;
}

// Releases the key and the object but leaves node_data->data alone, so a caller that still needs
// the data must take the pointer before this call.
ZOLT_API void zolt_node_data_t_object_destroy(zolt_node_data_t_object_destroy_args_t *args)
{
    NODE_LOG(ZOLT_LOG_DEBUG, "node data destroy\n");
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_node_data_t_object_destroy_args_t_validate, args,
                     "Failed to validate node data destroy args");
    zolt_node_data_t *node_data = args->node_data;
    if (node_data->key) {
        zolt_key_t_object_destroy_args_t k = {args->mdb, node_data->key};
        zolt_key_t_object_destroy(&k);
        node_data->key = nullptr;
    }
    if (zolt::object_put(__func__, "zolt_node_data_t", node_data))
        zolt_node_data_t_object_free(db_memory_config(args->mdb), db_memory_stats(args->mdb), node_data);
}

// ---- node status ----------------------------------------------------------------------------------------------

ZOLT_API zolt_node_status_t *zolt_node_status_t_object_create(zolt_node_status_t_object_create_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_node_status_t_object_create_args_t_validate, args,
                     "Failed to validate node status create args", nullptr);
    NODE_LOG(ZOLT_LOG_DEBUG, "node status create\n");
    zolt_db_t *mdb = args->mdb;
    zolt_node_status_t *node_status = zolt_node_status_t_object_alloc(db_memory_config(mdb), db_memory_stats(mdb));
    if (!node_status)
        return nullptr;
    zolt::object_get(__func__, "zolt_node_status_t", node_status);
    // The same bit decides in zolt_node_t_object_create whether a status is made at all. With the
    // bit clear, a status created directly through this function has null node_stats, a case
    // node_stats and the counter helpers allow for.
    if (mdb->config->node_config.node_stats_enable & 1u) {
        zolt_node_stats_t_object_create_args_t s = {mdb, args->stride_size};
        node_status->node_stats = zolt_node_stats_t_object_create(&s);
        if (!node_status->node_stats) {
            NODE_LOG(ZOLT_LOG_ERROR, "Failed to create node stats\n");
            // The status already holds its reference, so it is given back through its destroy
            // function rather than freed directly.
            zolt_node_status_t_object_destroy_args_t d = {mdb, node_status};
            zolt_node_status_t_object_destroy(&d);
            return nullptr;
        }
    }
    return node_status;
}

ZOLT_API void zolt_node_status_t_object_destroy(zolt_node_status_t_object_destroy_args_t *args)
{
    NODE_LOG(ZOLT_LOG_DEBUG, "node status destroy");
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_MEMORY, zolt_node_status_t_object_destroy_args_t_validate, args,
                     "Failed to validate node status destroy args");
    zolt_node_status_t *node_status = args->node_status;
    // The statistics may be missing, either because they are disabled or because their creation
    // failed, so the pointer is tested. They go first because the status holds their address.
    if (node_status->node_stats) {
        zolt_node_stats_t_object_destroy_args_t s = {args->mdb, node_status->node_stats};
        zolt_node_stats_t_object_destroy(&s);
        node_status->node_stats = nullptr;
    }
    if (zolt::object_put(__func__, "zolt_node_status_t", node_status))
        zolt_node_status_t_object_free(db_memory_config(args->mdb), db_memory_stats(args->mdb), node_status);
}

} // extern "C"
