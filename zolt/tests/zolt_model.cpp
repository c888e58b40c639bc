/*
 * Answers lookups from a sorted map by plain scanning, passes the same keys to the library through
 * thin wrappers, and compares the trie's bookkeeping with what a walk of it finds. Keys are
 * normalised when built, so the map can order and match them by whole bytes. check_counters takes
 * a census, which recurses from the root, and turns each disagreement into a line of text. Release
 * goes bottom-up: drop_trie frees data and nodes while the database still exists, and only then
 * does TrieDbDestroy destroy the database.
 */
#include "zolt_model.h"

#include <cstdio>

namespace zt {

namespace {

// Rounds up to whole bytes, so 8 bits take 1 byte and 9 take 2. Zero bits still take one byte, so
// a key's byte vector is never empty.
int16_t bytes_for(int16_t bits) { return static_cast<int16_t>(bits > 0 ? (bits + 7) / 8 : 1); }

// Accounted blocks of a key object: the record and its bytes.
constexpr uint64_t key_blocks = 2;

// A node's own statistics, where it keeps them, against its arrays: the entry
// and slot counts, and each slot counter equal to the data entries at that
// index (an entry's node_idx) and, in LPM, at the indices below it.
void census_node_stats(zolt_db_t *mdb, zolt_node_t *node, Census &c)
{
    const zolt_node_stats_t *ns = node->node_status ? node->node_status->node_stats : nullptr;
    if (!ns)
        return;
    const int s = node->stride_idx;
    const int n_attached = mdb->context->attached_nodes_at_stride[s];
    const int n_leaf = mdb->context->leaf_nodes_at_stride[s];
    std::vector<zolt_counter_t> slots(static_cast<size_t>(ns->stride_size));
    uint64_t attached = 0, leaf = 0;
    auto count = [&](int16_t idx) {
        // In LPM mode the indices form a binary heap whose parent step is (p + 1) / 2 - 1, so
        // index 6 counts at 6, 2 and 0, then reaches -1 and stops. In exact mode the step is -1 at
        // once and only the entry's own index counts.
        for (int p = idx; p >= 0 && p < ns->stride_size; p = mdb->config->lpm ? (p + 1) / 2 - 1 : -1)
            slots[static_cast<size_t>(p)] += 1;
    };
    for (int i = 0; node->attached_nodes && i < n_attached; ++i)
        if (node->attached_nodes[i].node_data) {
            ++attached;
            count(node->attached_nodes[i].node_idx);
        }
    // A slot with a pointer but a clear low bit in leaf holds a child node. It is no data entry
    // and must not reach the slot counters.
    for (int i = 0; node->leaf_nodes && i < n_leaf; ++i)
        if (node->leaf_nodes[i].u.raw_ptr && (node->leaf_nodes[i].leaf & 1u)) {
            ++leaf;
            count(node->leaf_nodes[i].node_idx);
        }
    const zolt_node_stats_base_t &b = ns->base_stats;
    const std::string where = "node stats at stride " + std::to_string(s) + " idx " + std::to_string(node->node_idx);
    if (b.valid_attached_nodes != attached || b.valid_leaf_nodes != leaf)
        c.faults.push_back(where + ": valid attached/leaf " + std::to_string(b.valid_attached_nodes) + "/" +
                           std::to_string(b.valid_leaf_nodes) + ", node holds " + std::to_string(attached) + "/" +
                           std::to_string(leaf));
    if (b.attached_nodes != (node->attached_nodes ? uint64_t(n_attached) : 0) ||
        b.leaf_nodes != (node->leaf_nodes ? uint64_t(n_leaf) : 0))
        c.faults.push_back(where + ": attached/leaf slots " + std::to_string(b.attached_nodes) + "/" +
                           std::to_string(b.leaf_nodes) + " disagree with its arrays");
    for (int p = 0; p < ns->stride_size; ++p)
        if (ns->node_counters[p] != slots[static_cast<size_t>(p)]) {
            c.faults.push_back(where + ": slot counter " + std::to_string(p) + " is " +
                               std::to_string(ns->node_counters[p]) + ", entries there " +
                               std::to_string(slots[static_cast<size_t>(p)]));
            // One report per node is enough: in LPM a single miscounted entry shifts every index
            // on its way to 0.
            break;
        }
}

// Adds one node to the census and recurses into its children. Failed checks are recorded and the
// walk goes on, so the totals still cover the whole subtree.
void census_node(zolt_db_t *mdb, zolt_node_t *node, Census &c)
{
    census_node_stats(mdb, node, c);
    const int s = node->stride_idx;
    c.nodes += 1;
    // One block for the node, two for a base key, one for the status and two for its statistics.
    // The slot arrays and data objects are added below, where they are found.
    c.blocks += 1 + (node->base_key ? key_blocks : 0) + (node->node_status ? 1 : 0) +
                (node->node_status && node->node_status->node_stats ? 2 : 0);
    if (!zolt_node_t_validate(node, mdb))
        c.faults.push_back("node at stride " + std::to_string(s) + " fails validation");
    if (node->attached_nodes) {
        c.blocks += 1;
        c.attached_slots += mdb->context->attached_nodes_at_stride[s];
        for (int i = 0; i < mdb->context->attached_nodes_at_stride[s]; ++i)
            if (node->attached_nodes[i].node_data) {
                c.valid_attached += 1;
                c.blocks += 1 + key_blocks;
            }
    }
    if (node->leaf_nodes) {
        c.blocks += 1;
        c.leaf_slots += mdb->context->leaf_nodes_at_stride[s];
        for (int i = 0; i < mdb->context->leaf_nodes_at_stride[s]; ++i) {
            zolt_leaf_node_t &l = node->leaf_nodes[i];
            if (!l.u.raw_ptr)
                continue;
            if (l.leaf & 1u) {
                c.valid_leaf += 1;
                c.blocks += 1 + key_blocks;
                continue;
            }
            zolt_node_t *child = l.u.child_node;
            c.valid_child += 1;
            // A child has to point back at this node, carry the index of the slot it hangs in, and
            // lie at a deeper stride. The stride test is strict but does not ask for the very next
            // stride.
            if (child->parent != node || child->node_idx != i || child->stride_idx <= s)
                c.faults.push_back("child link at stride " + std::to_string(s) + " index " + std::to_string(i));
            census_node(mdb, child, c);
        }
    }
}

// Works in post-order: data and child subtrees go first, because their pointers are reached only
// through this node's arrays.
void drop_node(zolt_db_t *mdb, zolt_node_t *node)
{
    if (node->attached_nodes)
        for (int i = 0; i < mdb->context->attached_nodes_at_stride[node->stride_idx]; ++i)
            if (zolt_node_data_t *nd = node->attached_nodes[i].node_data) {
                zolt_node_data_t_object_destroy_args_t a = {mdb, nd};
                zolt_node_data_t_object_destroy(&a);
            }
    if (node->leaf_nodes)
        for (int i = 0; i < mdb->context->leaf_nodes_at_stride[node->stride_idx]; ++i) {
            zolt_leaf_node_t &l = node->leaf_nodes[i];
            if (!l.u.raw_ptr)
                continue;
            if (l.leaf & 1u) {
                zolt_node_data_t_object_destroy_args_t a = {mdb, l.u.node_data};
                zolt_node_data_t_object_destroy(&a);
            } else {
                drop_node(mdb, l.u.child_node);
            }
        }
    zolt_node_t_object_destroy_args_t a = {mdb, node};
    zolt_node_t_object_destroy(&a);
}

} // namespace

// Cuts or zero-pads the bytes to the key's length and clears the bits past n. With byte ff and n =
// 3, bits 3 to 7 are cleared and e0 remains; without this, two equal keys could differ in their
// unused bits and be stored twice.
Key::Key(std::vector<uint8_t> b, int16_t n) : bytes(std::move(b)), bits(n)
{
    bytes.resize(static_cast<size_t>(bytes_for(n)));
    for (int i = n; i < static_cast<int>(bytes.size()) * 8; ++i)
        bytes[i / 8] &= static_cast<uint8_t>(~(0x80u >> (i % 8)));
}

bool Key::prefix_of(const Key &longer) const
{
    // Equal lengths pass, so a key is a prefix of itself, and a zero-bit key is a prefix of every
    // key.
    if (bits > longer.bits)
        return false;
    for (int i = 0; i < bits; ++i)
        if (bit(i) != longer.bit(i))
            return false;
    return true;
}

std::string Key::text() const
{
    std::string s;
    char buf[8];
    for (uint8_t b : bytes) {
        snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s + "/" + std::to_string(bits);
}

Key random_key(std::mt19937 &rng, int16_t bits)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(bytes_for(bits)));
    // Each byte takes the low 8 bits of one draw; the Key constructor then clears the bits beyond
    // the length.
    for (auto &b : bytes)
        b = static_cast<uint8_t>(rng());
    return Key(bytes, bits);
}

// emplace leaves an existing entry alone, so a duplicate add returns false and the first data
// pointer stays.
bool Model::add(const Key &k, void *data) { return entries_.emplace(k, data).second; }

bool Model::remove(const Key &k, void **r_data)
{
    auto it = entries_.find(k);
    if (it == entries_.end())
        return false;
    if (r_data)
        *r_data = it->second;
    entries_.erase(it);
    return true;
}

// A null answer means either no such key or a key stored with null data.
void *Model::exact(const Key &k) const
{
    auto it = entries_.find(k);
    return it == entries_.end() ? nullptr : it->second;
}

void *Model::longest_prefix(const Key &k) const
{
    void *best = nullptr;
    // Starting at -1 lets a stored zero-bit key win when nothing longer matches. Ties cannot
    // arise, since two prefixes of k with the same length are the same key.
    int best_bits = -1;
    for (const auto &[key, data] : entries_)
        if (key.bits > best_bits && key.prefix_of(k)) {
            best = data;
            best_bits = key.bits;
        }
    return best;
}

zolt_key_t view(Key &k) { return zolt_key_t{k.bytes.data(), k.bits, static_cast<int16_t>(k.bytes.size()), 1}; }

// The key is taken by value because view needs a modifiable Key. The copy ends with the call, and
// so does the view into it.
zolt_result_t add(zolt_db_t *mdb, Key k, void *data, zolt_add_config_t *config)
{
    zolt_key_t key = view(k);
    zolt_add_args_t args = {mdb, &key, data, config};
    return zolt_add(&args);
}

zolt_result_t lookup(zolt_db_t *mdb, Key k, bool exact_match, void **r_data, zolt_lookup_config_t *config)
{
    zolt_key_t key = view(k);
    zolt_lookup_args_t args = {mdb, &key, nullptr, config, static_cast<uint8_t>(exact_match)};
    // The answer is copied out whatever the result code says, so r_data must not be null.
    const zolt_result_t r = zolt_lookup(&args);
    *r_data = args.r_data;
    return r;
}

zolt_result_t lookup_result(zolt_db_t *mdb, Key k, bool exact_match, zolt_lookup_result_t *result,
                            zolt_lookup_config_t *config)
{
    zolt_key_t key = view(k);
    zolt_lookup_result_args_t args = {{mdb, &key, result, config, static_cast<uint8_t>(exact_match)}, 1};
    return zolt_lookup_result(&args);
}

Census census(zolt_db_t *mdb)
{
    Census c;
    if (mdb->root_node)
        census_node(mdb, mdb->root_node, c);
    return c;
}

std::vector<std::string> check_counters(zolt_db_t *mdb, size_t stored)
{
    const Census c = census(mdb);
    std::vector<std::string> out = c.faults;
    const zolt_node_stats_base_t &b = mdb->status->node_status.node_stats.base_stats;
    auto expect = [&](const char *what, uint64_t counter, uint64_t seen) {
        if (counter != seen)
            out.push_back(std::string(what) + " counter " + std::to_string(counter) + ", trie " +
                          std::to_string(seen));
    };
    expect("data_objects", b.data_objects, stored);
    expect("stored entries", stored, c.valid_leaf + c.valid_attached);
    expect("nodes", b.nodes, c.nodes);
    expect("leaf_nodes", b.leaf_nodes, c.leaf_slots);
    expect("attached_nodes", b.attached_nodes, c.attached_slots);
    expect("valid_leaf_nodes", b.valid_leaf_nodes, c.valid_leaf);
    expect("valid_attached_nodes", b.valid_attached_nodes, c.valid_attached);
    expect("valid_child_nodes", b.valid_child_nodes, c.valid_child);
    // The context holds ten blocks; everything else the trie holds.
    const zolt_memory_stats_t &m = mem(mdb);
    // A lone root with a leaf array, no status, no base key and one data entry makes 1 + 1 + 3 = 5
    // blocks, so 15 must be live. Any other accounted object still alive during the check upsets
    // this sum.
    expect("live blocks", m.alloc_calls - m.free_calls, 10 + c.blocks);
    return out;
}

void drop_trie(zolt_db_t *mdb)
{
    if (mdb->root_node)
        drop_node(mdb, mdb->root_node);
    // With the root cleared, a second call does nothing and the database keeps no pointer to freed
    // nodes.
    mdb->root_node = nullptr;
}

// The trie goes first because drop_node reads slot counts from the database's context. unique_ptr
// skips its deleter for null, so mdb is valid here even if creation returned null.
void TrieDbDestroy::operator()(zolt_db_t *mdb) const
{
    drop_trie(mdb);
    DbDestroy()(mdb);
}

TrieDb make_trie_db(const DbSpec &spec)
{
    std::vector<zolt_stride_t> strides;
    zolt_db_t_create_args_t args = create_args(spec, strides);
    return TrieDb(zolt_db_t_create(&args));
}

DbSpec layout(std::vector<zolt_stride_t> strides, bool lpm, bool node_stats)
{
    DbSpec spec;
    // Summed as int and then narrowed, so the total width has to fit int16_t. Strides 2, 3, 3 give
    // 8 bits in 1 byte.
    int bits = 0;
    for (zolt_stride_t w : strides)
        bits += w;
    spec.strides = std::move(strides);
    spec.key_bitsize = static_cast<int16_t>(bits);
    spec.key_bytesize = bytes_for(static_cast<int16_t>(bits));
    spec.lpm = lpm;
    spec.node_stats = node_stats;
    return spec;
}

} // namespace zt
