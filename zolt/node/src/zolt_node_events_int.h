// The counter rules of the trie's events.  Each event changes the database's
// node counters, the node's own fields, its statistics and its per-position
// counters in one fixed order; add, remove and merge call these helpers so
// that every order lives in one place.  Nothing here is exported.
#ifndef ZOLT_NODE_EVENTS_INT_H
#define ZOLT_NODE_EVENTS_INT_H

#include "zolt_base_int.h"

namespace zolt {

// The entry of `node` at index idx (leaf: a leaf entry, else an attached
// entry) now holds node data.
void entry_gained_data(zolt_db_t *mdb, zolt_node_t *node, bool leaf, int16_t idx);

// The trie holds one node data object more (an add stored a key's data) or
// one fewer (a remove released it).
void data_stored(zolt_db_t *mdb);
void data_released(zolt_db_t *mdb);

// The entry no longer holds node data.
void entry_lost_data(zolt_db_t *mdb, zolt_node_t *node, bool leaf, int16_t idx);

// The leaf entry idx of `node`, which held data, now links a new child node
// that took the data (the split of an add).
void entry_became_child(zolt_db_t *mdb, zolt_node_t *node, int16_t idx);

// The leaf entry idx of `parent`, which linked a child, now holds the child's
// only data (a merge of remove), which sat in an attached entry of the child
// (from_attached) or in one of its leaf entries.
void child_became_data(zolt_db_t *mdb, zolt_node_t *parent, int16_t idx, bool from_attached);

// A child node was taken out of the trie and its parent's entry given to
// what it held (a merge of remove).
void child_removed(zolt_db_t *mdb);

// The leaf entry of `parent` linking the empty node `child` is cleared, and
// the child, taken out of the trie, destroyed (remove).
void unlink_empty_child(zolt_db_t *mdb, zolt_node_t *parent, zolt_leaf_node_t *entry, zolt_node_t *child);

// The new node m takes the place of `child` below `entry` and links child
// from its own leaf entry i (the intermediate node of an add).
void link_intermediate(zolt_db_t *mdb, zolt_leaf_node_t *entry, zolt_node_t *m, int16_t i, zolt_node_t *child);

// The root: created for the first key (null when memory runs out), destroyed
// once it holds nothing.
zolt_node_t *create_root(zolt_db_t *mdb);
void release_root(zolt_db_t *mdb);

// An entry array of `node` (leaf or attached) was created / is given up with
// the node: the database's and the node's slot counts follow.
void array_created(zolt_db_t *mdb, zolt_node_t *node, bool leaf);
void array_released(zolt_db_t *mdb, zolt_node_t *node, bool leaf);

// Releases an entry array of `node` that stays with it, and its counts.
void release_array(zolt_db_t *mdb, zolt_node_t *node, bool leaf);

} // namespace zolt

#endif
