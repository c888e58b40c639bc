// Walk: post-order visit of the whole trie, or of the part under one stored
// LPM prefix.
#include "zolt_lookup_int.h"
#include "zolt_node_int.h"

namespace {

#define WALK_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_WALK, ZOLT_SUBMOD_ALL, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

// Visits that go on after a failure report the first one.
struct FirstFailure {
    int rc = ZOLT_SUCCESS;
    void note(int r)
    {
        if (r != ZOLT_TRUE && rc == ZOLT_SUCCESS)
            rc = r;
    }
};

int walk_attached_node(zolt_walk_args_t *args, zolt_node_t *node, zolt_attached_node_t *anode)
{
    assert(zolt::lpm(args->mdb));
    ZOLT_SELF_ASSERT(zolt_attached_node_t_validate(anode, args->mdb));
    const int rc = zolt_walk_callback(args, node, 0, anode);
    if (rc != ZOLT_TRUE)
        WALK_LOG(ZOLT_LOG_ERROR, "Attached node walk callback failed\n");
    return rc;
}

int walk_leaf_node(zolt_walk_args_t *args, zolt_node_t *node, zolt_leaf_node_t *lnode)
{
    ZOLT_SELF_ASSERT(zolt_leaf_node_t_validate(lnode, args->mdb));
    assert(lnode->leaf & 1u);
    const int rc = zolt_walk_callback(args, node, 1, lnode);
    if (rc != ZOLT_TRUE)
        WALK_LOG(ZOLT_LOG_ERROR, "Leaf node walk callback failed\n");
    return rc;
}

// The node itself, then its attached entries, then its leaf entries with data.
int walk_node(zolt_walk_args_t *args, zolt_node_t *node)
{
    zolt_db_t *mdb = args->mdb;
    ZOLT_SELF_ASSERT(zolt::node_check(node, mdb));
    const int rc = zolt_walk_callback(args, node, 0, nullptr);
    if (rc != ZOLT_TRUE) {
        WALK_LOG(ZOLT_LOG_ERROR, "Node walk callback failed\n");
        return rc;
    }
    FirstFailure first;
    if (node->valid_attached_nodes > 0) {
        assert(zolt::lpm(mdb));
        const int n = zolt_attached_nodes_at_stride(mdb, node->stride_idx);
        for (int i = 0; i < n; ++i) {
            zolt_attached_node_t *anode = &node->attached_nodes[i];
            if (!anode->node_data)
                continue;
            const int r = walk_attached_node(args, node, anode);
            if (r != ZOLT_TRUE)
                WALK_LOG(ZOLT_LOG_ERROR, "Failed to walk attached node %d\n", i);
            first.note(r);
        }
    }
    if (node->valid_leaf_nodes > 0) {
        const int n = zolt_leaf_nodes_at_stride(mdb, node->stride_idx);
        for (int i = 0; i < n; ++i) {
            zolt_leaf_node_t *lnode = &node->leaf_nodes[i];
            if (!lnode->u.raw_ptr || !(lnode->leaf & 1u))
                continue;
            const int r = walk_leaf_node(args, node, lnode);
            if (r != ZOLT_TRUE)
                WALK_LOG(ZOLT_LOG_ERROR, "Failed to walk leaf node %d\n", i);
            first.note(r);
        }
    }
    return first.rc;
}

// First child link at or after slot `from`, or null.
zolt_node_t *next_child(zolt_db_t *mdb, zolt_node_t *node, int from)
{
    if (node->valid_child_nodes <= 0)
        return nullptr;
    const int n = zolt_leaf_nodes_at_stride(mdb, node->stride_idx);
    for (int i = from; i < n; ++i) {
        const zolt_leaf_node_t &l = node->leaf_nodes[i];
        if (l.u.raw_ptr && !(l.leaf & 1u))
            return l.u.child_node;
    }
    return nullptr;
}

// Post-order over the sub-trie rooted at start, children in slot order.  No
// stack: the way back up is each node's parent link and its slot there.
int walk_trie(zolt_walk_args_t *args, zolt_node_t *start)
{
    WALK_LOG(ZOLT_LOG_DEBUG, "Walking zolt\n");
    zolt_db_t *mdb = args->mdb;
    zolt_node_t *cur = start;
    int from = 0;
    for (;;) {
        ZOLT_SELF_ASSERT(zolt::node_check(cur, mdb));
        if (zolt_node_t *child = next_child(mdb, cur, from)) {
            cur = child;
            from = 0;
            continue;
        }
        const int rc = walk_node(args, cur);
        if (rc != ZOLT_SUCCESS)
            return rc;
        if (cur == start)
            return ZOLT_SUCCESS;
        from = cur->node_idx + 1;
        cur = cur->parent;
    }
}

// Everything under attached entry a of node: the attached entries of a's
// subtree level by level, then the leaf slots it covers (entries and child
// sub-tries).  All of them are visited; the first failure is reported.
int walk_under_attached(zolt_walk_args_t *args, zolt_node_t *node, int16_t a)
{
    zolt_db_t *mdb = args->mdb;
    const int16_t s = node->stride_idx;
    FirstFailure first;
    int count = 1;
    int16_t ai = a;
    int16_t ni = zolt_attached_node_idx_to_node_idx(mdb, a, s);
    while (zolt_attached_node_idx_valid(mdb, ai, s)) {
        for (int j = 0; j < count; ++j) {
            assert(zolt_attached_node_idx_valid(mdb, static_cast<int16_t>(ai + j), s));
            zolt_attached_node_t *anode = &node->attached_nodes[ai + j];
            if (!anode->node_data)
                continue;
            const int r = walk_attached_node(args, node, anode);
            if (r != ZOLT_TRUE)
                WALK_LOG(ZOLT_LOG_ERROR, "Failed to walk attached node %d\n", ai + j);
            first.note(r);
        }
        count *= 2;
        ni = zolt_node_left_child_node_idx(mdb, ni, s);
        ai = zolt_attached_node_left_child_node_idx(mdb, ai, s);
    }
    // A node holding only short prefixes has no leaf array to look at.
    if (!node->leaf_nodes)
        return first.rc;
    const int16_t li = zolt_node_idx_to_leaf_node_idx(mdb, ni, s);
    for (int j = 0; j < count; ++j) {
        const int16_t slot = static_cast<int16_t>(li + j);
        assert(zolt_leaf_node_idx_valid(mdb, slot, s));
        zolt_leaf_node_t *lnode = &node->leaf_nodes[slot];
        if (!lnode->u.raw_ptr)
            continue;
        int r;
        if (lnode->leaf & 1u) {
            r = walk_leaf_node(args, node, lnode);
            if (r != ZOLT_TRUE)
                WALK_LOG(ZOLT_LOG_ERROR, "Failed to walk leaf node %d\n", slot);
        } else {
            r = walk_trie(args, lnode->u.child_node);
            if (r != ZOLT_SUCCESS)
                WALK_LOG(ZOLT_LOG_ERROR, "Failed to walk child node %d\n", slot);
        }
        first.note(r);
    }
    return first.rc;
}

int walk_subtree(zolt_walk_args_t *args)
{
    WALK_LOG(ZOLT_LOG_DEBUG, "Walking subtree zolt\n");
    assert(args && args->mdb);
    zolt_db_t *mdb = args->mdb;
    if (!mdb->root_node) {
        WALK_LOG(ZOLT_LOG_INFO, "Trie is empty\n");
        // No prefix is stored in an empty trie; the whole of it is simply empty.
        return args->key ? ZOLT_ENOTFOUND : ZOLT_SUCCESS;
    }
    if (!args->key) {
        const int rc = walk_trie(args, mdb->root_node);
        if (rc != ZOLT_SUCCESS)
            WALK_LOG(ZOLT_LOG_ERROR, "Failed to walk full trie\n");
        return rc;
    }
    // The prefix is found untraced: the walk traces what it visits.
    zolt_lookup_result_t result{};
    zolt::op_search search;
    zolt::op_search_init(search, mdb, args->key, nullptr, nullptr, nullptr, nullptr);
    search.args.lookup_args.r_data = &result;
    if (zolt_lookup_result(&search.args) != ZOLT_SUCCESS || zolt_lookup_result_t_invalid(&result)) {
        WALK_LOG(ZOLT_LOG_ERROR, "Failed to lookup the key. Key doesn't exists\n");
        return ZOLT_ENOTFOUND;
    }
    if (!result.attached) {
        // A prefix waiting in a leaf entry has nothing stored under it (a
        // second key below it would have split the entry): its sub-trie is
        // the entry itself.
        return walk_leaf_node(args, result.node, zolt_leaf_node_at_node_idx(mdb, result.node, result.idx));
    }
    return walk_under_attached(args, result.node, result.idx);
}

} // namespace

extern "C" ZOLT_API zolt_result_t zolt_walk(zolt_walk_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_WALK, ZOLT_SUBMOD_ALL, zolt_walk_args_t_validate, args, "Failed to validate walk args",
                     ZOLT_FALSE);
    zolt::walk_scope scope(args->mdb);
    const int rc = walk_subtree(args);
    if (rc != ZOLT_SUCCESS)
        WALK_LOG(ZOLT_LOG_ERROR, "Failed to walk\n");
    return rc;
}
