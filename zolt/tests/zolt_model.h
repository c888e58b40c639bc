// The reference the trie is checked against: a brute-force store of keys
// with user data, answering exact and longest-prefix lookups by scanning;
// plus what the tests need around it: keys from bytes, the trie's census
// (what a walk of the nodes finds) and the release of a whole trie.
#ifndef ZOLT_MODEL_H
#define ZOLT_MODEL_H

#include "zolt_test_util.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zt {

// A key as the model holds it: its bits, with the bytes past them zero.
struct Key {
    std::vector<uint8_t> bytes; // max(1, (bits + 7) / 8) bytes
    int16_t bits = 0;

    Key() = default;
    Key(std::vector<uint8_t> b, int16_t n);
    bool operator<(const Key &o) const { return bits != o.bits ? bits < o.bits : bytes < o.bytes; }
    bool operator==(const Key &o) const { return bits == o.bits && bytes == o.bytes; }
    bool bit(int i) const { return (bytes[i / 8] >> (7 - i % 8)) & 1; }
    bool prefix_of(const Key &longer) const;
    std::string text() const; // hex bytes "/" bits
};

// A random key of `bits` bits.
Key random_key(std::mt19937 &rng, int16_t bits);

// Exact-match or LPM store keyed by (bits, bit count).
class Model {
  public:
    explicit Model(bool lpm) : lpm_(lpm) {}
    bool add(const Key &k, void *data); // false when present
    bool remove(const Key &k, void **r_data = nullptr);
    void *exact(const Key &k) const;
    void *longest_prefix(const Key &k) const; // null when no stored key is a prefix of k
    void *lookup(const Key &k, bool exact_match) const { return exact_match ? exact(k) : longest_prefix(k); }
    size_t size() const { return entries_.size(); }
    const std::map<Key, void *> &entries() const { return entries_; }
    bool lpm() const { return lpm_; }

  private:
    bool lpm_;
    std::map<Key, void *> entries_;
};

// ---- the trie through the library ----------------------------------------------------------------

// A plain key over k's bytes (owned by k; valid while k lives).
zolt_key_t view(Key &k);

zolt_result_t add(zolt_db_t *mdb, Key k, void *data, zolt_add_config_t *config = nullptr);
// zolt_lookup; *r_data receives the answer.
zolt_result_t lookup(zolt_db_t *mdb, Key k, bool exact_match, void **r_data, zolt_lookup_config_t *config = nullptr);
// zolt_lookup_result with statistics on.
zolt_result_t lookup_result(zolt_db_t *mdb, Key k, bool exact_match, zolt_lookup_result_t *result,
                            zolt_lookup_config_t *config = nullptr);

// What a walk of the trie finds, in the terms of the database's node counters.
struct Census {
    uint64_t nodes = 0, leaf_slots = 0, attached_slots = 0;
    uint64_t valid_leaf = 0, valid_attached = 0, valid_child = 0;
    uint64_t blocks = 0; // accounted blocks the trie holds
    std::vector<std::string> faults; // broken links, counts or validations
};
Census census(zolt_db_t *mdb);

// Checks the database counters and the accounted memory against a census of
// the trie and the number of stored keys; returns the disagreements.
std::vector<std::string> check_counters(zolt_db_t *mdb, size_t stored);

// Releases every node and node data of the trie (the database's counters are
// left alone), so the database can be destroyed.
void drop_trie(zolt_db_t *mdb);

// A database that releases its trie before it is destroyed.
struct TrieDbDestroy {
    void operator()(zolt_db_t *mdb) const;
};
using TrieDb = std::unique_ptr<zolt_db_t, TrieDbDestroy>;
TrieDb make_trie_db(const DbSpec &spec);

// A spec for keys of the strides' total width.
DbSpec layout(std::vector<zolt_stride_t> strides, bool lpm, bool node_stats = false);

} // namespace zt

#endif
