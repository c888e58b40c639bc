// Add: find the deepest node on the key's path (lookup's descent), then store
// the key's node data there, creating the root, entry arrays and nodes as
// they become needed.  Data waits in the highest free leaf entry on its path;
// a second key needing that entry splits it into a new node, and a key
// leaving a path-compressed child's skipped bits gets an intermediate node.
//
// A failed add leaves the trie as it found it, with one exception: once the
// trie holds the new key's data (a later callback failed), what was built
// for it stays and the data stays stored.  The add keeps one list of what it
// created (the root, an entry array of the node the search found, the nodes
// made for splits) and a failure gives back the newest part of it in one
// place, give_back(): a split its own node, the add everything that is left.
#include "zolt_base_int.h"
#include "zolt_lookup_int.h"
#include "zolt_node_events_int.h"
#include "zolt_node_int.h"

#define ADD_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_ADD, ZOLT_SUBMOD_ALL, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ADD_STEP() ADD_LOG(ZOLT_LOG_DEBUG, "\n")

namespace {

using ops = zolt_node_operation_stats_t;

// Something one add created, in a list linked newest first.  A record lives
// as long as what it names may still be given back: a split's in the split's
// frame, the root's and the found node's array's in the call.
struct made {
    enum what_t : uint8_t { root, array, split_node } what;
    bool leaf = false;           // array: the leaf entries (else the attached ones)
    zolt_node_t *node = nullptr; // array: whose; split_node: which (root: mdb->root_node)
    made *older = nullptr;
};

// One add: its arguments, the new node data and the list of what the call
// created that a failure must give back.
struct add_call {
    zolt_add_args_t *args;
    zolt_node_data_t *node_data;
    bool stored = false;          // the trie holds node_data
    zolt_node_t *found = nullptr; // the node the search found
    made *newest = nullptr;       // the list, newest first
    made root_made{made::root};
    made array_made{made::array};
};

zolt_result_t zolt_add_to_node_internal(add_call &call, zolt_node_t *node, zolt_node_data_t *node_data, bool push);

bool keys_equal(zolt_db_t *mdb, zolt_key_t *a, zolt_key_t *b)
{
    return a->key_bitsize == b->key_bitsize && zolt::key_compare(mdb, a, b) == ZOLT_TRUE;
}

// The stride after base at which newkey branches off from key (the stride
// search's "next" rule); -1 when the search's temporary key cannot be had.
int16_t next_stride(zolt_db_t *mdb, int16_t base, zolt_key_t *key, zolt_key_t *newkey)
{
    int16_t s = zolt_key_stride_idx_get(mdb, base, key, newkey);
    if (s == 255)
        return -1;
    if (s == base)
        ++s;
    assert(s > 0 && s < mdb->context->n_strides);
    assert(base <= s && s <= zolt_key_longest_stride_idx_get(mdb, newkey));
    return s;
}

zolt_node_t *create_node(zolt_db_t *mdb, int16_t stride_idx, int16_t node_idx, zolt_node_t *parent,
                         int16_t n_leaf_nodes)
{
    zolt_node_t_object_create_args_t args = {mdb, stride_idx, node_idx, parent, 0, n_leaf_nodes};
    return zolt_node_t_object_create(&args);
}

void destroy_node(zolt_db_t *mdb, zolt_node_t *node)
{
    zolt_node_t_object_destroy_args_t args = {mdb, node};
    zolt_node_t_object_destroy(&args);
}

// Takes apart a node made by this add for a split that did not complete:
// it holds only data moved into it (still held by the entry it came from),
// whose counters and array counters are given back before it goes.
void discard_new_node(zolt_db_t *mdb, zolt_node_t *node)
{
    if (node->attached_nodes) {
        for (int16_t i = 0; i < zolt::attached_count(mdb, node->stride_idx); ++i) {
            zolt_attached_node_t &a = node->attached_nodes[i];
            if (a.node_data) {
                a.node_data = nullptr;
                zolt::entry_lost_data(mdb, node, false, i);
            }
        }
        zolt::release_array(mdb, node, false);
    }
    if (node->leaf_nodes) {
        for (int16_t i = 0; i < zolt::leaf_count(mdb, node->stride_idx); ++i) {
            zolt_leaf_node_t &l = node->leaf_nodes[i];
            assert(!l.u.raw_ptr || (l.leaf & 1u));
            if (l.u.raw_ptr) {
                l.u.raw_ptr = nullptr;
                l.leaf = 0;
                zolt::entry_lost_data(mdb, node, true, i);
            }
        }
        zolt::release_array(mdb, node, true);
    }
    destroy_node(mdb, node);
}

void remember(add_call &call, made &m)
{
    m.older = call.newest;
    call.newest = &m;
}

// Counts an entry array this call created; one in the node the search found
// goes on the list (one in a split's node goes with that node).
void note_array(add_call &call, zolt_node_t *node, bool leaf)
{
    zolt::array_created(call.args->mdb, node, leaf);
    if (node == call.found) {
        call.array_made.node = node;
        call.array_made.leaf = leaf;
        remember(call, call.array_made);
    }
}

// The one place a failed add gives back what it created: everything on the
// list newer than `keep`, newest first (a split's node with what was moved
// into it, an entry array that stayed empty, a root that stayed empty).
// Once the trie holds the new key nothing is given back: returns false, and
// the caller finishes what it built.
bool give_back(add_call &call, const made *keep)
{
    if (call.stored)
        return false;
    zolt_db_t *mdb = call.args->mdb;
    for (; call.newest != keep; call.newest = call.newest->older) {
        const made &m = *call.newest;
        zolt_node_t *node = m.node;
        switch (m.what) {
        case made::split_node:
            discard_new_node(mdb, node);
            break;
        case made::array:
            if ((m.leaf ? node->valid_leaf_nodes + node->valid_child_nodes : node->valid_attached_nodes) == 0)
                zolt::release_array(mdb, node, m.leaf);
            break;
        case made::root:
            if (mdb->root_node && !mdb->root_node->leaf_nodes && !mdb->root_node->attached_nodes)
                zolt::release_root(mdb);
            break;
        }
    }
    return true;
}

// A split's node is the trie's once the split is finished.
void keep_split_node(add_call &call, const made &m)
{
    assert(call.newest == &m);
    call.newest = m.older;
}

// ---- storing into an entry ---------------------------------------------------------------------------

// The two kinds of entry differ only in where the data sits and in the names
// of their counters and messages.
constexpr zolt::entry_kind attached_kind = {0,
                                           &ops::attached_node_adds,
                                           &ops::failed_attached_node_adds,
                                           "Pre add callback for attached node failed",
                                           "Post add callback for attached node failed",
                                           "Failed to add user data to attached node"};
constexpr zolt::entry_kind leaf_kind = {1,
                                       &ops::leaf_node_adds,
                                       &ops::failed_leaf_node_adds,
                                       "Pre add callback for leaf node failed",
                                       "Post add callback for leaf node failed",
                                       "Failed to add user data to leaf node"};

// Stores node_data in an empty entry between the pre and the post callback.
zolt_result_t store(add_call &call, zolt_node_t *node, const zolt::entry_kind &kind, void *entry, zolt_node_data_t *node_data,
                    bool push)
{
    zolt_add_args_t *args = call.args;
    zolt_db_t *mdb = args->mdb;
    const uint8_t leaf = kind.leaf;
    int r = zolt_add_callback(args, node, leaf, entry, 1, push);
    const char *failed = kind.pre_failed;
    if (r == ZOLT_TRUE) {
        int16_t idx;
        if (leaf) {
            auto *lnode = static_cast<zolt_leaf_node_t *>(entry);
            lnode->u.node_data = node_data;
            lnode->leaf = 1;
            idx = lnode->node_idx;
        } else {
            auto *anode = static_cast<zolt_attached_node_t *>(entry);
            anode->node_data = node_data;
            idx = anode->node_idx;
        }
        if (!push)
            call.stored = true;
        zolt::entry_gained_data(mdb, node, leaf, idx);
        r = zolt_add_callback(args, node, leaf, entry, 0, push);
        failed = kind.post_failed;
    }
    if (r != ZOLT_TRUE) {
        ADD_LOG(ZOLT_LOG_ERROR, "%s\n", failed);
        zolt::node_op_count(node, kind.failed_count);
        zolt::node_op_count(node, &ops::failed_node_adds);
        return r;
    }
    zolt::node_op_count(node, kind.done);
    zolt::node_op_count(node, &ops::node_adds);
    return ZOLT_SUCCESS;
}

zolt_result_t zolt_add_udata_to_attached_internal(add_call &call, zolt_attached_node_t *anode, zolt_node_t *node,
                                                  zolt_node_data_t *node_data, bool push)
{
    ADD_STEP();
    assert(zolt::lpm(call.args->mdb) && !anode->node_data);
    return store(call, node, attached_kind, anode, node_data, push);
}

zolt_result_t zolt_add_udata_to_leaf_internal(add_call &call, zolt_leaf_node_t *lnode, zolt_node_t *node,
                                              zolt_node_data_t *node_data, bool push)
{
    ADD_STEP();
    assert(!lnode->u.raw_ptr);
    return store(call, node, leaf_kind, lnode, node_data, push);
}

// ---- splits --------------------------------------------------------------------------------------------

// The leaf entry holds the data of a key E: a new node below the entry takes
// E and the new key.
zolt_result_t zolt_add_as_leaf_child_node_internal(add_call &call, zolt_node_t *node, zolt_leaf_node_t *lnode,
                                                   zolt_node_data_t *node_data)
{
    ADD_STEP();
    zolt_db_t *mdb = call.args->mdb;
    assert(lnode->leaf & 1u);
    zolt_node_data_t *existing = lnode->u.node_data;
    zolt_key_t *key = node_data->key;
    if (keys_equal(mdb, existing->key, key))
        return ZOLT_EEXISTS;
    const int16_t s = next_stride(mdb, node->stride_idx, existing->key, key);
    zolt_node_t *m = s < 0 ? nullptr : create_node(mdb, s, lnode->node_idx, node, 0);
    if (!m) {
        ADD_LOG(ZOLT_LOG_ERROR, "Failed to create intermediate node\n");
        return ZOLT_ENOMEM;
    }
    made split{made::split_node, false, m};
    remember(call, split);
    zolt_key_copy_bits_callback(mdb, m->base_key, 0, key, 0, zolt_key_bits_till_stride(mdb, s));
    zolt_result_t r = zolt_add_to_node_internal(call, m, existing, true);
    if (r != ZOLT_SUCCESS) {
        ADD_LOG(ZOLT_LOG_ERROR, "Failed to push existing node data to new node\n");
    } else if ((r = zolt_add_to_node_internal(call, m, node_data, false)) != ZOLT_SUCCESS) {
        ADD_LOG(ZOLT_LOG_ERROR, "Failed to add user data to new node\n");
    }
    // Once the new key is stored the split is finished whatever a later
    // callback said; before that the entry keeps E as it was.
    if (r != ZOLT_SUCCESS && give_back(call, split.older))
        return r;
    keep_split_node(call, split);
    lnode->u.child_node = m;
    lnode->leaf = 0;
    zolt::entry_became_child(mdb, node, lnode->node_idx);
    return r;
}

// The leaf entry holds a path-compressed child C whose skipped bits the new
// key leaves: an intermediate node at the stride where they part takes the
// key and C.
zolt_result_t zolt_add_to_leaf_child_node_internal(add_call &call, zolt_node_t *node, zolt_leaf_node_t *lnode,
                                                   zolt_node_data_t *node_data)
{
    ADD_STEP();
    zolt_db_t *mdb = call.args->mdb;
    zolt_node_t *child = lnode->u.child_node;
    assert(!(lnode->leaf & 1u) && child && child->node_idx == lnode->node_idx);
    zolt_key_t *key = node_data->key;
    int16_t s = next_stride(mdb, node->stride_idx, child->base_key, key);
    // The keys may part only at the first bit of the stride after the one the
    // search names; there both still need the same leaf entry, so the node
    // goes one stride further down.
    while (s >= 0 && s < child->stride_idx && key->key_bitsize >= zolt_key_bits_upto_stride(mdb, s) &&
           zolt::leaf_node_idx(mdb, key, s, nullptr) == zolt::leaf_node_idx(mdb, child->base_key, s, nullptr))
        ++s;
    assert(s < child->stride_idx);
    zolt_node_t *m = s < 0 ? nullptr : create_node(mdb, s, lnode->node_idx, node, zolt::leaf_count(mdb, s));
    if (!m) {
        ADD_LOG(ZOLT_LOG_ERROR, "Failed to create intermediate node\n");
        return ZOLT_ENOMEM;
    }
    // Counted at once, so that giving the node back treats all its arrays alike.
    zolt::array_created(mdb, m, true);
    made split{made::split_node, false, m};
    remember(call, split);
    zolt_key_copy_bits_callback(mdb, m->base_key, 0, key, 0, zolt_key_bits_till_stride(mdb, s));
    const zolt_result_t r = zolt_add_to_node_internal(call, m, node_data, false);
    if (r != ZOLT_SUCCESS) {
        ADD_LOG(ZOLT_LOG_ERROR, "Failed to add node data to new node\n");
        if (give_back(call, split.older))
            return r;
    }
    keep_split_node(call, split);
    assert(m->leaf_nodes);
    const int16_t i = zolt::leaf_node_idx(mdb, child->base_key, s, nullptr);
    assert(!m->leaf_nodes[i].u.raw_ptr);
    zolt::link_intermediate(mdb, lnode, m, i, child);
    return r;
}

// ---- placing in a node --------------------------------------------------------------------------------

zolt_result_t zolt_add_to_attached_node_internal(add_call &call, int16_t attached_node_idx, zolt_node_t *node,
                                                 zolt_node_data_t *node_data, bool push)
{
    ADD_STEP();
    zolt_db_t *mdb = call.args->mdb;
    assert(zolt::lpm(mdb));
    if (!node->attached_nodes) {
        zolt_attached_node_t_object_create_args_t args = {mdb, zolt::attached_count(mdb, node->stride_idx)};
        node->attached_nodes = zolt_attached_node_t_object_create(&args);
        if (!node->attached_nodes) {
            ADD_LOG(ZOLT_LOG_ERROR, "Failed to create attached nodes\n");
            return ZOLT_ENOMEM;
        }
        note_array(call, node, false);
    }
    zolt_attached_node_t *anode = zolt::attached_entry(mdb, node, attached_node_idx);
    if (anode->node_data) {
        // One attached place of one node stands for exactly one key.
        assert(keys_equal(mdb, anode->node_data->key, node_data->key));
        ADD_LOG(ZOLT_LOG_ERROR, "Node data already exists in attached node\n");
        return ZOLT_EEXISTS;
    }
    const zolt_result_t r = zolt_add_udata_to_attached_internal(call, anode, node, node_data, push);
    if (r != ZOLT_SUCCESS)
        ADD_LOG(ZOLT_LOG_ERROR, "%s\n", attached_kind.failed);
    return r;
}

zolt_result_t zolt_add_to_leaf_node_internal(add_call &call, int16_t leaf_node_idx, zolt_node_t *node,
                                             zolt_node_data_t *node_data, bool push)
{
    ADD_STEP();
    zolt_db_t *mdb = call.args->mdb;
    if (!node->leaf_nodes) {
        zolt_leaf_node_t_object_create_args_t args = {mdb, zolt::leaf_count(mdb, node->stride_idx)};
        node->leaf_nodes = zolt_leaf_node_t_object_create(&args);
        if (!node->leaf_nodes) {
            ADD_LOG(ZOLT_LOG_ERROR, "Failed to allocate leaf nodes during add\n");
            return ZOLT_ENOMEM;
        }
        note_array(call, node, true);
    }
    zolt_leaf_node_t *lnode = zolt::leaf_entry(mdb, node, leaf_node_idx);
    zolt_result_t r;
    if (!lnode->u.raw_ptr) {
        if ((r = zolt_add_udata_to_leaf_internal(call, lnode, node, node_data, push)) != ZOLT_SUCCESS)
            ADD_LOG(ZOLT_LOG_ERROR, "%s\n", leaf_kind.failed);
    } else if (!(lnode->leaf & 1u)) {
        if ((r = zolt_add_to_leaf_child_node_internal(call, node, lnode, node_data)) != ZOLT_SUCCESS)
            ADD_LOG(ZOLT_LOG_ERROR, "Failed to add data node to leaf child\n");
    } else if ((r = zolt_add_as_leaf_child_node_internal(call, node, lnode, node_data)) != ZOLT_SUCCESS) {
        ADD_LOG(ZOLT_LOG_ERROR, "Failed to add data node as leaf child\n");
    }
    return r;
}

zolt_result_t zolt_add_to_node_internal(add_call &call, zolt_node_t *node, zolt_node_data_t *node_data, bool push)
{
    ADD_STEP();
    zolt_db_t *mdb = call.args->mdb;
    if constexpr (zolt::self_checks) {
        const bool valid = zolt::node_check(node, mdb);
        if (!valid)
            ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_ADD, ZOLT_SUBMOD_ALL, zolt_node_t_validate);
        assert(valid);
    }
    const int trace = zolt_add_path_trace_callback(call.args, node, 0, nullptr);
    if (trace != ZOLT_TRUE) {
        ADD_LOG(ZOLT_LOG_ERROR, "Add trace callback for node failed\n");
        return trace;
    }
    zolt_key_t *key = node_data->key;
    zolt_result_t r;
    if (zolt_key_attaches_to_node(mdb, key, node)) {
        assert(node->stride_idx == zolt_key_longest_stride_idx_get(mdb, key));
        const int16_t idx = zolt::attached_node_idx(mdb, key, node->stride_idx, nullptr);
        if ((r = zolt_add_to_attached_node_internal(call, idx, node, node_data, push)) != ZOLT_SUCCESS)
            ADD_LOG(ZOLT_LOG_ERROR, "Failed to add data to attached node\n");
    } else {
        const int16_t idx = zolt::leaf_node_idx(mdb, key, node->stride_idx, nullptr);
        if ((r = zolt_add_to_leaf_node_internal(call, idx, node, node_data, push)) != ZOLT_SUCCESS)
            ADD_LOG(ZOLT_LOG_ERROR, "Failed to add data to leaf node\n");
    }
    return r;
}

zolt_result_t zolt_add_internal(add_call &call)
{
    zolt_add_args_t *args = call.args;
    zolt_db_t *mdb = args->mdb;
    ADD_LOG(ZOLT_LOG_DEBUG, "Adding key %s\n", zolt_key_t_to_string_default(args->key));
    if (!mdb->root_node) {
        if (!zolt::create_root(mdb)) {
            ADD_LOG(ZOLT_LOG_ERROR, "Failed to create root node for mdb (%p)\n", static_cast<void *>(mdb));
            return ZOLT_ENOMEM;
        }
        remember(call, call.root_made);
    }
    zolt::op_search search;
    zolt::op_search_init<zolt_add_path_trace_callback_context_t>(search, args, call.node_data->key);
    zolt_result_t r = zolt_lookup_longest_stride_node(&search.args);
    if (r != ZOLT_SUCCESS) {
        ADD_LOG(ZOLT_LOG_ERROR, "Failed to lookup key's longest stride info\n");
    } else {
        call.found = static_cast<zolt_node_t *>(search.args.lookup_args.r_data);
        r = zolt_add_to_node_internal(call, call.found, call.node_data, false);
        if (r != ZOLT_SUCCESS)
            ADD_LOG(ZOLT_LOG_ERROR, "Failed to add node %p to trie %p\n", args->data, static_cast<void *>(mdb));
    }
    if (r != ZOLT_SUCCESS)
        give_back(call, nullptr);
    return r;
}

} // namespace

extern "C" {

ZOLT_API zolt_result_t zolt_add(zolt_add_args_t *args)
{
    if (!zolt_add_args_t_validate(args)) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_ADD, ZOLT_SUBMOD_ALL, zolt_add_args_t_validate);
        ADD_LOG(ZOLT_LOG_ERROR, "Failed to validate add\n");
        // Only a database that passed validation can count the failure.
        if (args && zolt_db_t_validate(args->mdb))
            args->mdb->status->stats.op_stats.failed_adds += 1;
        return ZOLT_FALSE;
    }
    zolt_db_t *mdb = args->mdb;
    zolt_operation_stats_t &op = mdb->status->stats.op_stats;
    if (zolt::walk_forbids_change(mdb, __func__, ZOLT_MOD_ADD)) {
        op.failed_adds += 1;
        return ZOLT_EFAIL;
    }
    zolt_node_data_t_object_create_args_t data_args = {
        mdb, {args->key->key, args->key->key_bitsize, args->key->key_bytesize}, args->data};
    zolt_node_data_t *node_data = zolt_node_data_t_object_create(&data_args);
    if (!node_data) {
        ADD_LOG(ZOLT_LOG_ERROR, "Failed to allocate node data - mdb : %p, key : %p, data : %p\n",
                static_cast<void *>(mdb), static_cast<void *>(args->key), args->data);
        op.failed_adds += 1;
        return ZOLT_ENOMEM;
    }
    add_call call{args, node_data};
    const zolt_result_t r = zolt_add_internal(call);
    if (r != ZOLT_SUCCESS)
        ADD_LOG(ZOLT_LOG_ERROR, "Failed to add node (%p) to mdb (%p) for key (%p)\n", args->data,
                static_cast<void *>(mdb), static_cast<void *>(args->key));
    // data_objects counts what the trie holds, also data a failing post
    // callback left stored, so that its later removal balances.
    if (call.stored) {
        zolt::data_stored(mdb);
    } else {
        zolt_node_data_t_object_destroy_args_t destroy_args = {mdb, node_data};
        zolt_node_data_t_object_destroy(&destroy_args);
    }
    (r == ZOLT_SUCCESS ? op.adds : op.failed_adds) += 1;
    return r;
}

} // extern "C"
