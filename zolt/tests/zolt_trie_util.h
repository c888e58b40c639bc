// Tries built through the façade, and the checks the remove, update and walk
// tests share: a structural audit of the whole trie, a canonical text of its
// shape, and a recorder of what a walk visits.
#ifndef ZOLT_TRIE_UTIL_H
#define ZOLT_TRIE_UTIL_H

#include "zolt_model.h"
#include "zolt_test_util.h"

#include <string>
#include <vector>

namespace zt {

// A database made through the façade with the default callbacks; tests
// empty and destroy it themselves (destroy()), the destructor releases what a
// test left behind.
class Trie {
  public:
    Trie(bool lpm, std::vector<zolt_stride_t> strides, int16_t key_bits, bool node_stats = false);
    ~Trie();
    Trie(const Trie &) = delete;
    Trie &operator=(const Trie &) = delete;

    zolt_db_t *db() const { return mdb_; }
    zolt_result_t add(const Key &k, void *data = nullptr, zolt_add_config_t *config = nullptr);
    zolt_result_t remove(const Key &k, void **r_data = nullptr, zolt_remove_config_t *config = nullptr);
    zolt_result_t update(const Key &k, void *data, zolt_update_config_t *config = nullptr);
    zolt_result_t lookup(const Key &k, void **r_data = nullptr);
    zolt_result_t destroy();
    const zolt_node_stats_base_t &counters() const { return mdb_->status->node_status.node_stats.base_stats; }
    const zolt_operation_stats_t &ops() const { return mdb_->status->stats.op_stats; }
    // The user data a key is added with when none is given: a stable pointer per key.
    void *tag(const Key &k);

  private:
    zolt_db_t *mdb_;
    std::vector<std::unique_ptr<std::string>> tags_;
};

// Empty when the trie is as every finished operation must leave it: the
// census finds no fault, the counters agree with it (check_counters), no node
// holds an empty entry array and no node but the root is empty.  Otherwise
// the disagreements.
std::string audit(zolt_db_t *mdb);

// One line per node (depth-first, slots in order): stride, node_idx, base key
// bits, then its attached and leaf entries with their keys.
std::string shape(zolt_db_t *mdb);

// Text of a key as "hex/bits".
std::string key_text(const zolt_key_t *key);

// What a walk visits, one word per visit: "N<stride>:<node_idx>" for a node,
// the entry's key text for an entry.
struct WalkLog {
    std::vector<std::string> visits;
    int fail_at = -1; // visit number whose data callback returns 0
    int (*on_visit)(zolt_walk_data_callback_context_t *, WalkLog *) = nullptr;
};
zolt_walk_config_t walk_config(WalkLog *log);
std::vector<std::string> walk(zolt_db_t *mdb, const Key *sub = nullptr, zolt_result_t *rc = nullptr);

} // namespace zt

#endif
