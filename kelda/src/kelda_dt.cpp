// Tagged hash table.
//
// The tag of an entry is its position: in every chain the untagged nodes come
// first and tagged_nodes[b] points at the first tagged one, so a tag costs no
// memory per entry.  Tagging moves a node behind the boundary; untagging
// moves the boundary one node on after exchanging payloads with the first
// tagged node, which keeps both constant-time.  The optional bitsets hold one
// bit per bucket that may contain tagged (untagged) nodes; a bit may stay set
// after its bucket lost such nodes, which only costs a wasted visit.
#include "hash_table_dt.h"
#include "bitset64.h"
#include "kelda_int.h"

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#if UINTPTR_MAX == 0xFFFFFFFFu
// On targets with 32-bit pointers the layout is fixed field by field. The configuration starts at
// 32 and takes three bytes, so it ends at 35, and pointer alignment rounds the size up to 36.
static_assert(offsetof(hash_table_dt, tagged_count) == 16 &&
              offsetof(hash_table_dt, tagged_nodes) == 20 &&
              offsetof(hash_table_dt, tagged_buckets) == 24 &&
              offsetof(hash_table_dt, untagged_buckets) == 28 &&
              offsetof(hash_table_dt, hash_table_dt_config) == 32 && sizeof(hash_table_dt) == 36);
#endif
static_assert(sizeof(hash_table_dt_config) == 3);

namespace {

enum hash_table_dt_op {
    HASH_TABLE_DT_OP_ADD = 0,
    HASH_TABLE_DT_OP_FIND = 1,
    HASH_TABLE_DT_OP_DELETE = 2,
    HASH_TABLE_DT_OP_ADD_TAGGED = 3,
    HASH_TABLE_DT_OP_TAG = 4,
    HASH_TABLE_DT_OP_UNTAG = 5,
};

constexpr hash_table_dt_config default_config = {1, 0, 0};

// Only the exact value 1 turns a configuration flag on; tagging and use_bitsets are compared the
// same way.
bool lazy(const hash_table_dt *ht_dt) { return ht_dt->hash_table_dt_config.lazy_alloc == 1; }

// Null stands both for a missing array and for a bucket without tagged nodes. Callers need not
// tell them apart, because either way the whole chain is untagged.
hash_node *first_tagged(const hash_table_dt *ht_dt, uint32_t b)
{
    return ht_dt->tagged_nodes != nullptr ? ht_dt->tagged_nodes[b] : nullptr;
}

// A null bitset means bitsets are switched off or not allocated at the moment, so callers can mark
// without checking.
void mark(bitset64 *bs, uint32_t b)
{
    if (bs != nullptr)
        bitset64_set(bs, b);
}

void unmark(bitset64 *bs, uint32_t b)
{
    if (bs != nullptr)
        bitset64_clear(bs, b);
}

// The key bytes are copied, so the caller's buffer may go away after the call; the value pointer
// is stored as given.
hash_node *hash_node_init(const void *key, uint32_t key_size, void *value)
{
    auto *node = static_cast<hash_node *>(std::calloc(1, sizeof(hash_node)));
    void *copy = std::calloc(1, key_size);
    if (node == nullptr || copy == nullptr) {
        assert(0);
        std::abort();
    }
    std::memcpy(copy, key, key_size);
    node->key = copy;
    node->key_size = key_size;
    node->data = value;
    return node;
}

// Nodes and key copies are separate blocks here: untagging and deleting
// exchange key pointers between nodes.
void free_node(hash_node *node)
{
    std::free(node->key);
    std::free(node);
}

// The next pointers stay put, so the shape of the chain and the boundary do not change. Each key
// copy still has exactly one owning node afterwards.
void swap_payload(hash_node *a, hash_node *b)
{
    std::swap(a->key, b->key);
    std::swap(a->key_size, b->key_size);
    std::swap(a->data, b->data);
}

// ---- the arrays and bitsets ---------------------------------------------------

bitset64 *new_bitset(uint32_t n_bits)
{
    auto *bs = static_cast<bitset64 *>(kelda::calloc_or_abort(1, sizeof(bitset64)));
    bitset64_create(n_bits, -1, bs);
    return bs;
}

// Takes the pointer by reference to reset it: mark and unmark then skip the bitset, and the
// allocation functions see that it has to be created again.
void delete_bitset(bitset64 *&bs)
{
    if (bs == nullptr)
        return;
    bitset64_destroy(bs);
    std::free(bs);
    bs = nullptr;
}

// Creates only what is absent, so it can run before any operation. The zeroed array says that no
// bucket has a tagged node, which is true because the array is given up only while tagged_count is
// 0.
void allocate_tagged_structures(hash_table_dt *ht_dt)
{
    if (ht_dt->hash_table_dt_config.tagging != 1)
        return;
    if (ht_dt->tagged_nodes == nullptr)
        ht_dt->tagged_nodes = static_cast<hash_node **>(
            kelda::calloc_or_abort(ht_dt->ht_super.size, sizeof(hash_node *)));
    if (ht_dt->hash_table_dt_config.use_bitsets == 1 && ht_dt->tagged_buckets == nullptr)
        ht_dt->tagged_buckets = new_bitset(ht_dt->ht_super.size);
}

// A new untagged_buckets starts with all bits clear. That is correct only for a table without
// entries, which holds because release_when_empty drops the bitset only when the count is 0.
void allocate_structures(hash_table_dt *ht_dt)
{
    allocate_tagged_structures(ht_dt);
    if (ht_dt->ht_super.buckets == nullptr)
        ht_dt->ht_super.buckets = static_cast<hash_node **>(
            kelda::calloc_or_abort(ht_dt->ht_super.size, sizeof(hash_node *)));
    if (ht_dt->hash_table_dt_config.use_bitsets == 1 && ht_dt->untagged_buckets == nullptr)
        ht_dt->untagged_buckets = new_bitset(ht_dt->ht_super.size);
}

// Does not look at tagged_count. Callers make sure it is 0 first, since the boundaries are the
// only record of which entries are tagged.
void release_tagged_structures(hash_table_dt *ht_dt)
{
    delete_bitset(ht_dt->tagged_buckets);
    std::free(ht_dt->tagged_nodes);
    ht_dt->tagged_nodes = nullptr;
}

// The two parts go separately: the tagged array and its bitset when the last tag is gone, the
// bucket array and its bitset when the last entry is gone.
void release_when_empty(hash_table_dt *ht_dt)
{
    if (ht_dt->tagged_count == 0)
        release_tagged_structures(ht_dt);
    if (ht_dt->ht_super.count == 0) {
        delete_bitset(ht_dt->untagged_buckets);
        std::free(ht_dt->ht_super.buckets);
        ht_dt->ht_super.buckets = nullptr;
    }
}

// Does nothing for a table that is not lazy, whose structures exist from hash_table_dt_alloc until
// hash_table_dt_free.
void lazy_allocate(hash_table_dt *ht_dt)
{
    if (lazy(ht_dt))
        allocate_structures(ht_dt);
}

void lazy_release(hash_table_dt *ht_dt)
{
    if (lazy(ht_dt))
        release_when_empty(ht_dt);
}

// ---- chain surgery ------------------------------------------------------------

hash_node *&link_of(hash_table_dt *ht_dt, uint32_t b, hash_node *pred)
{
    // Returning the link itself lets callers relink by assignment, with no special case for the
    // head of a chain.
    return pred != nullptr ? pred->next : ht_dt->ht_super.buckets[b];
}

// Inserts behind the first tagged node when there is one (constant time),
// otherwise at the end of the chain, where it starts the tagged part.
void insert_tagged(hash_table_dt *ht_dt, uint32_t b, hash_node *node)
{
    // A reference, so that the assignment below also updates the array slot.
    hash_node *&first = ht_dt->tagged_nodes[b];
    // The boundary node keeps its place and the new one becomes second in the tagged part: A | T1
    // T2 with X added gives A | T1 X T2.
    if (first != nullptr) {
        node->next = first->next;
        first->next = node;
    } else {
        // Walking the links instead of the nodes covers the empty chain too, where the link to
        // fill is the bucket slot. This case takes time in proportion to the chain length.
        hash_node **link = &ht_dt->ht_super.buckets[b];
        while (*link != nullptr)
            link = &(*link)->next;
        node->next = nullptr;
        *link = node;
        first = node;
    }
    ht_dt->tagged_count++;
    mark(ht_dt->tagged_buckets, b);
}

// An untagged node goes to the head, which is always in front of the boundary. For a tagged one
// the tagged_nodes array must exist.
void insert(hash_table_dt *ht_dt, uint32_t b, hash_node *node, bool tagged)
{
    if (tagged) {
        insert_tagged(ht_dt, b, node);
    } else {
        node->next = ht_dt->ht_super.buckets[b];
        ht_dt->ht_super.buckets[b] = node;
        mark(ht_dt->untagged_buckets, b);
    }
    // Counted here and not in insert_tagged, because move_to_tagged calls that with a node the
    // table has already counted.
    ht_dt->ht_super.count++;
}

// pred must be the direct predecessor, or null when node is the head, and tagged must tell which
// side of the boundary the node is on; neither is checked.
void unlink(hash_table_dt *ht_dt, uint32_t b, hash_node *pred, hash_node *node, bool tagged)
{
    link_of(ht_dt, b, pred) = node->next;
    if (ht_dt->tagged_nodes != nullptr) {
        if (tagged)
            ht_dt->tagged_count--;
        // Everything behind the first tagged node is tagged as well, so its successor is the new
        // boundary, or null when it was the last.
        if (ht_dt->tagged_nodes[b] == node)
            ht_dt->tagged_nodes[b] = node->next;
        if (ht_dt->tagged_nodes[b] == nullptr)
            unmark(ht_dt->tagged_buckets, b);
    }
    // When the head is the boundary, no untagged node is left. Removing A from A | T makes T the
    // head and the bit is cleared; an emptied chain gives null on both sides.
    if (ht_dt->ht_super.buckets[b] == first_tagged(ht_dt, b))
        unmark(ht_dt->untagged_buckets, b);
    ht_dt->ht_super.count--;
    node->next = nullptr;
}

void unlink_and_free(hash_table_dt *ht_dt, uint32_t b, hash_node *pred, hash_node *node,
                     bool tagged)
{
    unlink(ht_dt, b, pred, node, tagged);
    free_node(node);
}

// Moves an untagged node (after pred, or the head) into the tagged part.
void move_to_tagged(hash_table_dt *ht_dt, uint32_t b, hash_node *pred, hash_node *node)
{
    // The node has to leave the chain before insert_tagged runs, which may walk to the end of it.
    // The total count stays the same.
    link_of(ht_dt, b, pred) = node->next;
    // Clears the bit only if the node was alone in its chain. With other nodes left the bit stays
    // set, which at worst costs a visit.
    if (ht_dt->ht_super.buckets[b] == nullptr)
        unmark(ht_dt->untagged_buckets, b);
    insert_tagged(ht_dt, b, node);
}

// Untags a tagged node of bucket key_hash: its payload goes to the first
// tagged node, which then becomes the last untagged one.
void hash_table_dt_do_node_untag(hash_table_dt *ht_dt, uint32_t key_hash, hash_node *node)
{
    assert(ht_dt->tagged_nodes[key_hash] != NULL);
    ht_dt->tagged_count--;
    // In A | T1 T2 T3, untagging T3 swaps the entries of T1 and T3 and moves the boundary on,
    // giving A T3 | T2 T1. A node pointer held by the caller may therefore refer to another entry
    // afterwards.
    hash_node *first = ht_dt->tagged_nodes[key_hash];
    if (node != first)
        swap_payload(node, first);
    ht_dt->tagged_nodes[key_hash] = first->next;
    mark(ht_dt->untagged_buckets, key_hash);
    if (ht_dt->tagged_nodes[key_hash] == nullptr)
        unmark(ht_dt->tagged_buckets, key_hash);
}

// Deletes the first tagged node of bucket b while untagged nodes precede it
// and the walk does not know its predecessor: the node takes over the head's
// entry and becomes the last untagged node as the boundary moves on, and the
// old head, now holding the deleted entry, leaves the chain.  The bitsets stay
// as they are (the bucket still has untagged nodes).
void delete_first_tagged_behind_untagged(hash_table_dt *ht_dt, uint32_t b, hash_node *node)
{
    // In A B | T1 T2, deleting T1 puts A's entry into its node and T1's into the head. The
    // boundary moves to T2 and the old head is freed, leaving B A | T2.
    hash_node *head = ht_dt->ht_super.buckets[b];
    swap_payload(head, node);
    ht_dt->tagged_nodes[b] = node->next;
    ht_dt->ht_super.buckets[b] = head->next;
    ht_dt->ht_super.count--;
    ht_dt->tagged_count--;
    free_node(head);
}

// ---- operations on one key ----------------------------------------------------

int _hash_table_dt_do_op(hash_table_dt *ht_dt, const void *key, uint32_t key_size, void **value,
                         hash_table_dt_op op)
{
    const uint32_t key_hash = kelda::bucket_of(key, key_size, ht_dt->ht_super.size);

    hash_node *pred = nullptr;
    hash_node *node = nullptr;
    bool tagged = false;
    // A lazy table without entries may have no bucket array. The search then finds nothing, so
    // only the add operations go on to allocate.
    if (ht_dt->ht_super.buckets != nullptr) {
        hash_node *boundary = first_tagged(ht_dt, key_hash);
        // The break skips the step that advances pred, so on a hit pred is still the node before
        // the match, or null for the head.
        for (hash_node *n = ht_dt->ht_super.buckets[key_hash]; n != nullptr; pred = n, n = n->next) {
            // Once the boundary has been passed, the flag stays true for the rest of the chain. It
            // means nothing when no node was found, so each case tests node first.
            tagged = tagged || n == boundary;
            if (kelda::key_equal(n, key, key_size)) {
                node = n;
                break;
            }
        }
    }

    switch (op) {
    // A missing key stores null through value; only the return value tells that apart from an
    // entry whose data is null.
    case HASH_TABLE_DT_OP_FIND:
        if (value != nullptr)
            *value = node != nullptr ? node->data : nullptr;
        return node != nullptr;

    // The data pointer is handed out before the node is freed. The data itself is left to the
    // caller.
    case HASH_TABLE_DT_OP_DELETE:
        if (value != nullptr)
            *value = node != nullptr ? node->data : nullptr;
        if (node == nullptr)
            return 0;
        unlink_and_free(ht_dt, key_hash, pred, node, tagged);
        lazy_release(ht_dt);
        return 1;

    case HASH_TABLE_DT_OP_TAG:
        // Without tagging there is no boundary to move the entry behind.
        if (node == nullptr || tagged || ht_dt->hash_table_dt_config.tagging != 1)
            return 0;
        // Brings back the tagged array, which a lazy table gives up while nothing is tagged.
        lazy_allocate(ht_dt);
        move_to_tagged(ht_dt, key_hash, pred, node);
        lazy_release(ht_dt);
        return 1;

    case HASH_TABLE_DT_OP_UNTAG:
        if (node == nullptr || !tagged)
            return 0;
        lazy_allocate(ht_dt);
        hash_table_dt_do_node_untag(ht_dt, key_hash, node);
        // If this was the last tagged entry, a lazy table frees its tagged array and bitset here.
        lazy_release(ht_dt);
        return 1;

    case HASH_TABLE_DT_OP_ADD:
    case HASH_TABLE_DT_OP_ADD_TAGGED:
        // A key that is already present keeps its value and its tag, and the caller gets 0.
        if (node != nullptr)
            return 0;
        lazy_allocate(ht_dt);
        // After the allocation above, the array is absent only when tagging is off; a tagged add
        // then stores an untagged entry and still returns 1.
        insert(ht_dt, key_hash, hash_node_init(key, key_size, *value),
               op == HASH_TABLE_DT_OP_ADD_TAGGED && ht_dt->tagged_nodes != nullptr);
        return 1;

    default:
        assert(0);
        return 0;
    }
}

// ---- walks --------------------------------------------------------------------

// The next bucket after b (-1: the first) that may hold wanted nodes: from
// the bitset when there is one, otherwise simply the next index.
int32_t next_bucket(const hash_table_dt *ht_dt, const bitset64 *bs, int32_t b)
{
    if (bs != nullptr)
        return bitset64_getnext(bs, b);
    // Starting from -1 gives bucket 0. With 4 buckets, b = 3 gives 4, which is out of range and
    // ends the walk with -1.
    const uint32_t next = static_cast<uint32_t>(b + 1);
    return next < ht_dt->ht_super.size ? static_cast<int32_t>(next) : -1;
}

template <class Visit> void walk_all(hash_table_dt *ht_dt, Visit visit)
{
    if (ht_dt->ht_super.count == 0)
        return;
    // The array is tested again for each bucket, because a callback that removes the last entry
    // through hash_table_dt_delete makes a lazy table free it.
    for (uint32_t b = 0; b < ht_dt->ht_super.size && ht_dt->ht_super.buckets != nullptr; ++b) {
        hash_node *pred = nullptr;
        bool tagged = false;
        for (hash_node *node = ht_dt->ht_super.buckets[b], *next; node != nullptr; node = next) {
            // Read before the visit, since the node may be freed by it.
            next = node->next;
            tagged = tagged || node == first_tagged(ht_dt, b);
            switch (visit(node)) {
            // pred stays as it is: the node before the deleted one now precedes next.
            case HASH_TABLE_CB_DELETE:
                unlink_and_free(ht_dt, b, pred, node, tagged);
                break;
            case HASH_TABLE_CB_STOP:
                return;
            // Requests to tag or untag have no effect in this walk and count as going on.
            default:
                pred = node;
                break;
            }
        }
    }
    lazy_release(ht_dt);
}

template <class Visit> void walk_tagged(hash_table_dt *ht_dt, Visit visit)
{
    if (ht_dt->ht_super.count == 0 || ht_dt->tagged_count == 0)
        return;
    lazy_allocate(ht_dt);
    for (int32_t b = next_bucket(ht_dt, ht_dt->tagged_buckets, -1);
         b != -1 && ht_dt->tagged_nodes != nullptr; b = next_bucket(ht_dt, ht_dt->tagged_buckets, b)) {
        // No predecessor means the node is the first tagged one.
        hash_node *pred = nullptr;
        for (hash_node *node = ht_dt->tagged_nodes[b], *next; node != nullptr; node = next) {
            next = node->next;
            switch (visit(node)) {
            case HASH_TABLE_CB_STOP:
                return;
            case HASH_TABLE_CB_UNTAG:
                // Unless it was the first, the node now holds the former first
                // tagged entry, already visited and still tagged.
                hash_table_dt_do_node_untag(ht_dt, b, node);
                // With T1 kept and T2 being untagged, T1's entry moves into the current node,
                // which now starts the tagged part. That node directly precedes next, so it is the
                // right predecessor. With pred null the boundary simply moves on and next is the
                // first tagged node again.
                if (pred != nullptr)
                    pred = node;
                break;
            case HASH_TABLE_CB_DELETE:
                // Without pred, an ordinary unlink works only at the head of the chain. Otherwise
                // untagged nodes come first and the link to this node is unknown.
                if (pred != nullptr || node == ht_dt->ht_super.buckets[b])
                    unlink_and_free(ht_dt, b, pred, node, true);
                else
                    delete_first_tagged_behind_untagged(ht_dt, b, node);
                break;
            default:
                pred = node;
                break;
            }
        }
    }
    lazy_release(ht_dt);
}

template <class Visit> void walk_untagged(hash_table_dt *ht_dt, Visit visit)
{
    if (ht_dt->ht_super.count == 0 || ht_dt->ht_super.count == ht_dt->tagged_count)
        return;
    // A lazy table without tags has no tagged array; it is needed here in case the callback asks
    // to tag.
    lazy_allocate(ht_dt);
    for (int32_t b = next_bucket(ht_dt, ht_dt->untagged_buckets, -1);
         b != -1 && ht_dt->ht_super.buckets != nullptr;
         b = next_bucket(ht_dt, ht_dt->untagged_buckets, b)) {
        hash_node *pred = nullptr;
        // The boundary is re-read at every step: tagging a node moves it.
        for (hash_node *node = ht_dt->ht_super.buckets[b], *next;
             node != nullptr && node != first_tagged(ht_dt, b); node = next) {
            next = node->next;
            switch (visit(node)) {
            case HASH_TABLE_CB_STOP:
                return;
            case HASH_TABLE_CB_TAG:
                // Tagging A in the chain A B gives B | A. The saved next is B, and after B the
                // walk meets the boundary, so A is not visited twice. pred stays, because the node
                // has left its place.
                if (ht_dt->tagged_nodes != nullptr)
                    move_to_tagged(ht_dt, b, pred, node);
                else
                    pred = node;
                break;
            case HASH_TABLE_CB_DELETE:
                unlink_and_free(ht_dt, b, pred, node, false);
                break;
            default:
                pred = node;
                break;
            }
        }
    }
    lazy_release(ht_dt);
}

// Adapts a C callback and its user pointer to the one-argument visitor the walks expect.
auto value_cb(hash_table_foreach_fn cb, void *user)
{
    return [cb, user](hash_node *node) { return cb(node->data, user); };
}

// The callback sees the table's own copy of the key, not the buffer given to the add.
auto kv_cb(hash_table_foreach_kv_fn cb, void *user)
{
    return [cb, user](hash_node *node) { return cb(node->key, node->key_size, node->data, user); };
}

} // namespace

extern "C" {

// The bucket array is created at once even for a lazy table; the tagged array and the bitsets then
// wait for the first add. size is the divisor in bucket_of and must be at least 1.
hash_table_dt *hash_table_dt_alloc(uint32_t size, const hash_table_dt_config *config)
{
    auto *ht_dt = static_cast<hash_table_dt *>(kelda::calloc_or_abort(1, sizeof(hash_table_dt)));
    ht_dt->ht_super.buckets =
        static_cast<hash_node **>(kelda::calloc_or_abort(size, sizeof(hash_node *)));
    ht_dt->ht_super.size = size;
    ht_dt->hash_table_dt_config = config != nullptr ? *config : default_config;
    if (!lazy(ht_dt))
        allocate_structures(ht_dt);
    return ht_dt;
}

void hash_table_dt_free(hash_table_dt *ht_dt, hash_table_release_fn release)
{
    // release sees each value before its node is freed. The visitor always answers delete, so both
    // counts must end at 0.
    walk_all(ht_dt, [release](hash_node *node) {
        if (release != nullptr)
            release(node->data);
        return HASH_TABLE_CB_DELETE;
    });
    assert(ht_dt->ht_super.count == 0);
    assert(ht_dt->tagged_count == 0);
    // The walk releases arrays only for a lazy table and returns early for an empty one, so the
    // rest is released here.
    release_when_empty(ht_dt);
}

int hash_table_dt_add(hash_table_dt *ht_dt, const void *key, uint32_t key_size, void *value,
                      int tagged)
{
    // value is a local copy; its address is passed because the shared function takes the value
    // through a pointer.
    return _hash_table_dt_do_op(ht_dt, key, key_size, &value,
                                tagged ? HASH_TABLE_DT_OP_ADD_TAGGED : HASH_TABLE_DT_OP_ADD);
}

int hash_table_dt_find(hash_table_dt *ht_dt, const void *key, uint32_t key_size, void **value)
{
    return _hash_table_dt_do_op(ht_dt, key, key_size, value, HASH_TABLE_DT_OP_FIND);
}

int hash_table_dt_delete(hash_table_dt *ht_dt, const void *key, uint32_t key_size, void **value)
{
    return _hash_table_dt_do_op(ht_dt, key, key_size, value, HASH_TABLE_DT_OP_DELETE);
}

// Returns 1 only when the entry changed sides; a missing or already tagged key gives 0.
int hash_table_dt_tag(hash_table_dt *ht_dt, const void *key, uint32_t key_size)
{
    return _hash_table_dt_do_op(ht_dt, key, key_size, nullptr, HASH_TABLE_DT_OP_TAG);
}

int hash_table_dt_untag(hash_table_dt *ht_dt, const void *key, uint32_t key_size)
{
    return _hash_table_dt_do_op(ht_dt, key, key_size, nullptr, HASH_TABLE_DT_OP_UNTAG);
}

void hash_table_dt_foreach(hash_table_dt *ht_dt, hash_table_foreach_fn cb, void *user)
{
    walk_all(ht_dt, value_cb(cb, user));
}

void hash_table_dt_foreach_kv(hash_table_dt *ht_dt, hash_table_foreach_kv_fn cb, void *user)
{
    walk_all(ht_dt, kv_cb(cb, user));
}

void hash_table_dt_foreach_tagged(hash_table_dt *ht_dt, hash_table_foreach_fn cb, void *user)
{
    walk_tagged(ht_dt, value_cb(cb, user));
}

void hash_table_dt_foreach_kv_tagged(hash_table_dt *ht_dt, hash_table_foreach_kv_fn cb, void *user)
{
    walk_tagged(ht_dt, kv_cb(cb, user));
}

void hash_table_dt_foreach_untagged(hash_table_dt *ht_dt, hash_table_foreach_fn cb, void *user)
{
    walk_untagged(ht_dt, value_cb(cb, user));
}

void hash_table_dt_foreach_kv_untagged(hash_table_dt *ht_dt, hash_table_foreach_kv_fn cb,
                                       void *user)
{
    walk_untagged(ht_dt, kv_cb(cb, user));
}

int hash_table_dt_tag_all(hash_table_dt *ht_dt)
{
    if (ht_dt->ht_super.count == 0 || ht_dt->hash_table_dt_config.tagging != 1)
        return 0;
    allocate_tagged_structures(ht_dt);
    // Every chain becomes entirely tagged: its head starts the tagged part.
    std::memcpy(ht_dt->tagged_nodes, ht_dt->ht_super.buckets,
                ht_dt->ht_super.size * sizeof(hash_node *));
    // Buckets with empty chains are marked too. Their boundary is null, so a walk passes them
    // without a visit to any node.
    if (ht_dt->tagged_buckets != nullptr)
        bitset64_setall(ht_dt->tagged_buckets);
    if (ht_dt->untagged_buckets != nullptr)
        bitset64_clearall(ht_dt->untagged_buckets);
    ht_dt->tagged_count = ht_dt->ht_super.count;
    return 1;
}

int hash_table_dt_untag_all(hash_table_dt *ht_dt)
{
    // A count above 0 also guarantees that the tagged array exists for the code below.
    if (ht_dt->tagged_count == 0)
        return 0;
    ht_dt->tagged_count = 0;
    if (lazy(ht_dt)) {
        release_tagged_structures(ht_dt);
    } else {
        if (ht_dt->tagged_buckets != nullptr)
            bitset64_clearall(ht_dt->tagged_buckets);
        // A null boundary turns a whole chain untagged without touching its nodes.
        std::memset(ht_dt->tagged_nodes, 0, ht_dt->ht_super.size * sizeof(hash_node *));
    }
    if (ht_dt->untagged_buckets != nullptr)
        bitset64_setall(ht_dt->untagged_buckets);
    return 1;
}

uint32_t hash_table_dt_count(hash_table_dt *ht_dt) { return ht_dt->ht_super.count; }

uint32_t hash_table_dt_tagged_count(hash_table_dt *ht_dt) { return ht_dt->tagged_count; }

uint32_t hash_table_dt_untagged_count(hash_table_dt *ht_dt)
{
    // Tagged entries are part of the total count, so the difference does not go below 0.
    return ht_dt->ht_super.count - ht_dt->tagged_count;
}

} // extern "C"
