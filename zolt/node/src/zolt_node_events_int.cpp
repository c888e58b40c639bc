// Counter rules of the trie's events (see zolt_node_events_int.h).
#include "zolt_node_events_int.h"

#include "zolt_node_int.h"

namespace zolt {

namespace {

using base = zolt_node_stats_base_t;

void slot(zolt_db_t *mdb, zolt_node_t *node, int16_t idx, int64_t delta)
{
    zolt_node_status_stats_counters_update(mdb, node, idx, delta);
}

// Adds sign x the array's slot count to the database's and the node's counter.
void array_slots(zolt_db_t *mdb, zolt_node_t *node, bool leaf, int sign)
{
    // For a stride of 3 bits a leaf array counts 8 slots and an attached array 7, so releasing the
    // leaf array adds -8 to both counters. The count comes from the stride, not from the array,
    // and so does not need the array to exist.
    const int64_t n = sign * int64_t{leaf ? leaf_count(mdb, node->stride_idx) : attached_count(mdb, node->stride_idx)};
    zolt_counter_t zolt_node_stats_base_t::*counter = leaf ? &base::leaf_nodes : &base::attached_nodes;
    db_counters(mdb).*counter += static_cast<zolt_counter_t>(n);
    node_count(node, counter, n);
}

} // namespace

// Marks the entry as used in the database, in the node's own field and in its statistics. The
// database's data_objects is left to data_stored, because data that merely moves between entries
// does not change that total.
void entry_gained_data(zolt_db_t *mdb, zolt_node_t *node, bool leaf, int16_t idx)
{
    if (leaf) {
        db_counters(mdb).valid_leaf_nodes += 1;
        node->valid_leaf_nodes += 1;
        node_count(node, &base::valid_leaf_nodes, 1);
        slot(mdb, node, idx, 1);
        node_count(node, &base::data_objects, 1);
    } else {
        db_counters(mdb).valid_attached_nodes += 1;
        node->valid_attached_nodes += 1;
        node_count(node, &base::data_objects, 1);
        node_count(node, &base::valid_attached_nodes, 1);
        slot(mdb, node, idx, 1);
    }
}

void data_stored(zolt_db_t *mdb) { db_counters(mdb).data_objects += 1; }

void data_released(zolt_db_t *mdb) { db_counters(mdb).data_objects -= 1; }

// Takes back what entry_gained_data added for the same kind of entry and index; as there, the
// database's data_objects is the business of data_released.
void entry_lost_data(zolt_db_t *mdb, zolt_node_t *node, bool leaf, int16_t idx)
{
    if (leaf) {
        db_counters(mdb).valid_leaf_nodes -= 1;
        node->valid_leaf_nodes -= 1;
        node_count(node, &base::valid_leaf_nodes, -1);
        slot(mdb, node, idx, -1);
        node_count(node, &base::data_objects, -1);
    } else {
        db_counters(mdb).valid_attached_nodes -= 1;
        node->valid_attached_nodes -= 1;
        node_count(node, &base::data_objects, -1);
        slot(mdb, node, idx, -1);
        node_count(node, &base::valid_attached_nodes, -1);
    }
}

// The entry stops being a data entry and becomes a child link, so one valid leaf turns into one
// valid child. The counts of the child's entry that receives the data are not made here.
void entry_became_child(zolt_db_t *mdb, zolt_node_t *node, int16_t idx)
{
    zolt_node_stats_base_t &db = db_counters(mdb);
    db.nodes += 1;
    db.valid_leaf_nodes -= 1;
    db.valid_child_nodes += 1;
    node->valid_leaf_nodes -= 1;
    node->valid_child_nodes += 1;
    node_count(node, &base::valid_leaf_nodes, -1);
    node_count(node, &base::nodes, 1);
    slot(mdb, node, idx, -1);
}

void child_became_data(zolt_db_t *mdb, zolt_node_t *parent, int16_t idx, bool from_attached)
{
    // Data coming from an attached entry changes its kind in the database's totals. Data coming
    // from a leaf entry of the child ends in a leaf entry of the parent, so the totals stay as
    // they are.
    if (from_attached) {
        db_counters(mdb).valid_attached_nodes -= 1;
        db_counters(mdb).valid_leaf_nodes += 1;
    }
    // The database's child and node totals are not touched here; child_removed lowers those.
    parent->valid_child_nodes -= 1;
    parent->valid_leaf_nodes += 1;
    node_count(parent, &base::valid_leaf_nodes, 1);
    slot(mdb, parent, idx, 1);
}

void child_removed(zolt_db_t *mdb)
{
    db_counters(mdb).valid_child_nodes -= 1;
    db_counters(mdb).nodes -= 1;
}

void unlink_empty_child(zolt_db_t *mdb, zolt_node_t *parent, zolt_leaf_node_t *entry, zolt_node_t *child)
{
    // The link is cleared before the child is destroyed, so the parent's entry does not point at
    // released memory.
    entry->u.raw_ptr = nullptr;
    parent->valid_child_nodes -= 1;
    child_removed(mdb);
    zolt_node_t_object_destroy_args_t d = {mdb, child};
    zolt_node_t_object_destroy(&d);
}

// Afterwards the chain is entry, m, m's leaf entry i, child. The node that owns entry keeps its
// valid_child_nodes, since that entry still links exactly one child. m needs its leaf array
// beforehand, and its own parent and index are not set here.
void link_intermediate(zolt_db_t *mdb, zolt_leaf_node_t *entry, zolt_node_t *m, int16_t i, zolt_node_t *child)
{
    child->node_idx = i;
    child->parent = m;
    m->leaf_nodes[i].leaf = 0;
    m->leaf_nodes[i].u.child_node = child;
    entry->u.child_node = m;
    m->valid_child_nodes += 1;
    db_counters(mdb).nodes += 1;
    db_counters(mdb).valid_child_nodes += 1;
    node_count(m, &base::nodes, 1);
}

zolt_node_t *create_root(zolt_db_t *mdb)
{
    // The root has no parent and starts without entry arrays; those are counted through
    // array_created when they are made.
    zolt_node_t_object_create_args_t args = {mdb, 0, ZOLT_NODE_IDX_INVALID, nullptr, 0, 0};
    mdb->root_node = zolt_node_t_object_create(&args);
    if (mdb->root_node)
        db_counters(mdb).nodes += 1;
    return mdb->root_node;
}

void release_root(zolt_db_t *mdb)
{
    zolt_node_t_object_destroy_args_t d = {mdb, mdb->root_node};
    zolt_node_t_object_destroy(&d);
    // Clearing the pointer leaves the database without a root, the state zolt_db_t_create starts
    // from.
    mdb->root_node = nullptr;
    db_counters(mdb).nodes -= 1;
}

void array_created(zolt_db_t *mdb, zolt_node_t *node, bool leaf) { array_slots(mdb, node, leaf, 1); }

void array_released(zolt_db_t *mdb, zolt_node_t *node, bool leaf) { array_slots(mdb, node, leaf, -1); }

// Clearing the node's pointer after the release matters because the node lives on:
// zolt_node_t_object_destroy releases an array whenever its pointer is not null, and would release
// this one twice.
void release_array(zolt_db_t *mdb, zolt_node_t *node, bool leaf)
{
    array_released(mdb, node, leaf);
    if (leaf) {
        zolt_leaf_node_t_object_destroy_args_t d = {mdb, node->leaf_nodes};
        zolt_leaf_node_t_object_destroy(&d);
        node->leaf_nodes = nullptr;
    } else {
        zolt_attached_node_t_object_destroy_args_t d = {mdb, node->attached_nodes};
        zolt_attached_node_t_object_destroy(&d);
        node->attached_nodes = nullptr;
    }
}

} // namespace zolt
