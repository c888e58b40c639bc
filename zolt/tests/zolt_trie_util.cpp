/*
 * Drives a database through short calls that take a Key, and turns its trie into text that tests
 * can compare. Trie owns the database and packs each call into the library's argument record. The
 * audit and shape functions read the nodes directly, recursing from the root, the first to collect
 * broken rules and the second to print one line per node. The walk helpers go through the
 * library's own walk instead and collect its visits in a WalkLog. Shape and walk write keys the
 * same way, so their outputs can be matched.
 */
#include "zolt_trie_util.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace zt {

Trie::Trie(bool lpm, std::vector<zolt_stride_t> strides, int16_t key_bits, bool node_stats)
{
    // Through the record, which takes the bit count of an exact-match key as
    // it is (the exact-match helper counts whole bytes: 16 bits for 12).
    zolt_db_create_args_t args = {lpm,
                                  "test",
                                  node_stats,
                                  strides.data(),
                                  static_cast<int16_t>(strides.size()),
                                  key_bits,
                                  static_cast<int16_t>((key_bits + 7) / 8),
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr};
    // The strides vector is the constructor's own copy and ends with it, so the pointer in args is
    // good only during this call.
    mdb_ = zolt_db_create(&args);
}

Trie::~Trie()
{
    // Null after a successful destroy(), which leaves nothing to release here.
    if (!mdb_)
        return;
    // A test that left entries behind (or stopped early) still releases them.
    if (mdb_->root_node)
        drop_trie(mdb_);
    zolt_db_destroy_lpm_match(mdb_);
}

// Returns a data pointer that belongs to the key's text: asking again for the same key gives the
// same address. Each string has its own heap object, so growing tags_ does not move the strings
// the trie points to.
void *Trie::tag(const Key &k)
{
    const std::string name = k.text();
    for (auto &t : tags_)
        if (*t == name)
            return t.get();
    tags_.push_back(std::make_unique<std::string>(name));
    return tags_.back().get();
}

zolt_result_t Trie::add(const Key &k, void *data, zolt_add_config_t *config)
{
    // Null data is replaced by the key's tag, so a test cannot store null through this helper. The
    // update helper passes null on as it is.
    zolt_db_add_args_t a = {mdb_, k.bytes.data(), k.bits, data ? data : tag(k), config};
    return zolt_db_add(&a);
}

zolt_result_t Trie::remove(const Key &k, void **r_data, zolt_remove_config_t *config)
{
    zolt_db_remove_args_t a = {mdb_, k.bytes.data(), k.bits, config, nullptr};
    const zolt_result_t rc = zolt_db_remove(&a);
    // The data pointer is copied out whatever the result code, so a test can also check it after a
    // failed removal.
    if (r_data)
        *r_data = a.r_data;
    return rc;
}

zolt_result_t Trie::update(const Key &k, void *data, zolt_update_config_t *config)
{
    zolt_db_update_args_t a = {mdb_, k.bytes.data(), k.bits, data, config};
    return zolt_db_update(&a);
}

zolt_result_t Trie::lookup(const Key &k, void **r_data)
{
    zolt_db_lookup_args_t a = {mdb_, k.bytes.data(), k.bits, nullptr, nullptr};
    const zolt_result_t rc = zolt_db_lookup(&a);
    if (r_data)
        *r_data = a.r_data;
    return rc;
}

zolt_result_t Trie::destroy()
{
    const zolt_result_t rc = zolt_db_destroy_lpm_match(mdb_);
    // The pointer is cleared only on success. After a refusal the database is still owned, and the
    // destructor releases it.
    if (rc == ZOLT_SUCCESS)
        mdb_ = nullptr;
    return rc;
}

// Writes a key as hex bytes and bit count, such as 0a0b/16, or "-" for null. It prints
// key_bytesize bytes, even where the bit count covers fewer.
std::string key_text(const zolt_key_t *key)
{
    if (!key)
        return "-";
    std::string s;
    for (int i = 0; i < key->key_bytesize; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02x", key->key[i]);
        s += hex;
    }
    return s + "/" + std::to_string(key->key_bitsize);
}

namespace {

// The shape rules a census does not look at: no empty entry array, no empty
// node below the root.  Counts the stored entries on the way.
void audit_node(zolt_db_t *mdb, zolt_node_t *node, size_t &stored, std::vector<std::string> &faults)
{
    const int s = node->stride_idx;
    const std::string where = "node stride " + std::to_string(s) + " idx " + std::to_string(node->node_idx) + ": ";
    int att = 0, used = 0;
    if (node->attached_nodes) {
        // An allocated array has to hold at least one entry, so the used slots are counted and a
        // total of zero is a fault.
        for (int i = 0; i < mdb->context->attached_nodes_at_stride[s]; ++i)
            att += node->attached_nodes[i].node_data != nullptr;
        if (att == 0)
            faults.push_back(where + "empty attached array");
    }
    if (node->leaf_nodes) {
        for (int i = 0; i < mdb->context->leaf_nodes_at_stride[s]; ++i) {
            zolt_leaf_node_t &l = node->leaf_nodes[i];
            if (!l.u.raw_ptr)
                continue;
            ++used;
            // The low bit of leaf tells which union member is in use: set for a stored entry,
            // clear for a child node. The audit goes down only into a child whose parent link
            // points back here, so entries below any other child stay out of the count.
            if (l.leaf & 1u)
                ++stored;
            else if (l.u.child_node->parent == node)
                audit_node(mdb, l.u.child_node, stored, faults);
        }
        if (used == 0)
            faults.push_back(where + "empty leaf array");
    }
    stored += static_cast<size_t>(att);
    // The root is exempt, since it has no parent; any other node must hold an entry or a child.
    if (node->parent && att + used == 0)
        faults.push_back(where + "empty node below the root");
}

// Prints a node such as "N0:0 base - | A1=80/1 C5": stride and node index, base key, then attached
// entries, leaf entries and children with their slot numbers.
void shape_node(zolt_db_t *mdb, zolt_node_t *node, std::ostream &out)
{
    const int s = node->stride_idx;
    out << "N" << s << ":" << node->node_idx << " base " << key_text(node->base_key) << " |";
    if (node->attached_nodes)
        for (int i = 0; i < mdb->context->attached_nodes_at_stride[s]; ++i)
            if (zolt_node_data_t *nd = node->attached_nodes[i].node_data)
                out << " A" << i << "=" << key_text(nd->key);
    // Children are kept back until this node's line is finished, then printed below it in slot
    // order.
    std::vector<zolt_node_t *> children;
    if (node->leaf_nodes)
        for (int i = 0; i < mdb->context->leaf_nodes_at_stride[s]; ++i) {
            zolt_leaf_node_t &l = node->leaf_nodes[i];
            if (!l.u.raw_ptr)
                continue;
            if (l.leaf & 1u) {
                out << " L" << i << "=" << key_text(l.u.node_data->key);
            } else {
                out << " C" << i;
                children.push_back(l.u.child_node);
            }
        }
    out << "\n";
    for (zolt_node_t *c : children)
        shape_node(mdb, c, out);
}

int record_visit(zolt_walk_data_callback_context_t *context)
{
    auto *log = static_cast<WalkLog *>(context->args->config->callbacks.data_cb_data);
    // A set data_node means the visit is to an entry, and leaf says which kind of slot holds it.
    // Otherwise the visit is to a node, logged as stride and node index.
    if (context->u.data_node) {
        zolt_node_data_t *nd = context->leaf ? context->u.leaf_node->u.node_data : context->u.attached_node->node_data;
        log->visits.push_back(key_text(nd->key));
    } else {
        log->visits.push_back("N" + std::to_string(context->node->stride_idx) + ":" +
                              std::to_string(context->node->node_idx));
    }
    if (log->on_visit) {
        // The hook runs after the visit is logged, so it sees its own entry at the end. Any result
        // but ZOLT_TRUE goes straight back to the walk, ahead of the fail_at test.
        const int rc = log->on_visit(context, log);
        if (rc != ZOLT_TRUE)
            return rc;
    }
    // fail_at counts visits from zero: with 2, the third visit is logged and then answered with 0.
    return static_cast<int>(log->visits.size()) - 1 == log->fail_at ? 0 : ZOLT_TRUE;
}

} // namespace

// Returns an empty string when no rule is broken, otherwise the faults joined by semicolons. The
// entries counted on the way down become the expected total for the counter check, so the trie is
// measured against its own contents.
std::string audit(zolt_db_t *mdb)
{
    std::vector<std::string> faults;
    size_t stored = 0;
    if (mdb->root_node)
        audit_node(mdb, mdb->root_node, stored, faults);
    for (const std::string &f : check_counters(mdb, stored))
        faults.push_back(f);
    std::string out;
    for (const std::string &f : faults)
        out += f + "; ";
    return out;
}

std::string shape(zolt_db_t *mdb)
{
    std::ostringstream out;
    if (mdb->root_node)
        shape_node(mdb, mdb->root_node, out);
    return out.str();
}

// The configuration keeps a pointer to log, which must outlive every walk that uses it. The
// defaults go in first because they would otherwise overwrite the callbacks set here.
zolt_walk_config_t walk_config(WalkLog *log)
{
    zolt_walk_config_t config;
    zolt_walk_config_default_set(&config);
    config.callbacks.data_cb = record_visit;
    config.callbacks.data_cb_data = log;
    config.callbacks.path_trace_cb = nullptr;
    return config;
}

std::vector<std::string> walk(zolt_db_t *mdb, const Key *sub, zolt_result_t *rc)
{
    WalkLog log;
    zolt_walk_config_t config = walk_config(&log);
    std::vector<uint8_t> bytes;
    zolt_key_t key{};
    if (sub) {
        bytes = sub->bytes;
        key.key = bytes.data();
        key.key_bitsize = sub->bits;
        // Rounds the bits up to whole bytes, 12 bits to 2, but gives a zero-length key one byte.
        key.key_bytesize = static_cast<int16_t>(sub->bits ? (sub->bits + 7) / 8 : 1);
    }
    // The arguments point at the local key and its copied bytes, which stay alive until the walk
    // is done. Without sub no key is passed.
    zolt_db_walk_args_t args = {mdb, sub ? &key : nullptr, &config};
    const zolt_result_t r = zolt_db_walk(&args);
    if (rc)
        *rc = r;
    // The visits come back even if the walk failed, so a test can see how far it got.
    return log.visits;
}

} // namespace zt
