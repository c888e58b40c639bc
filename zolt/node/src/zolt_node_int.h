// Node-model helpers shared by the trie operations.  Nothing here is exported.
#ifndef ZOLT_NODE_INT_H
#define ZOLT_NODE_INT_H

#include "zolt_base_int.h"

namespace zolt {

// Node and leaf-entry validation as the operations run it: the counting of
// every entry follows the ZOLT_NODE_ARRAY_CHECKS build switch, the field
// checks always run.  The exported validators always count.
bool node_check(zolt_node_t *node, zolt_db_t *mdb);
bool leaf_node_check(zolt_leaf_node_t *lnode, zolt_db_t *mdb);

inline bool lpm(zolt_db_t *mdb) { return mdb->config->lpm != 0; }

// The database-wide node counters.
inline zolt_node_stats_base_t &db_counters(zolt_db_t *mdb) { return mdb->status->node_status.node_stats.base_stats; }

// The node's own statistics, null when node statistics are off.
inline zolt_node_stats_t *node_stats(zolt_node_t *node)
{
    return node->node_status ? node->node_status->node_stats : nullptr;
}

// Adds to one of the node's base counters when the node has statistics.
inline void node_count(zolt_node_t *node, zolt_counter_t zolt_node_stats_base_t::*counter, int64_t delta)
{
    if (zolt_node_stats_t *stats = node_stats(node))
        stats->base_stats.*counter += static_cast<zolt_counter_t>(delta);
}

// Adds 1 to one of the node's operation counters when the node has statistics.
inline void node_op_count(zolt_node_t *node, zolt_counter_t zolt_node_operation_stats_t::*counter)
{
    if (zolt_node_stats_t *stats = node_stats(node))
        stats->op_stats.*counter += 1;
}

} // namespace zolt

#endif
