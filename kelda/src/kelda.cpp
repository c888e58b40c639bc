// Chained hash table with byte-string keys.
//
// Buckets are fixed at creation and new nodes go to the head of their chain,
// so an add is one chain search plus one allocation, and walks see the most
// recently added key of a bucket first.  Values are the caller's words: the
// table only stores and hands them back.
#include "hash_table.h"
#include "kelda_int.h"

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if UINTPTR_MAX == 0xFFFFFFFFu
// The daemon reads these records directly.
static_assert(offsetof(hash_table, size) == 0 && offsetof(hash_table, count) == 4 &&
              offsetof(hash_table, buckets) == 12 && sizeof(hash_table) == 16);
static_assert(offsetof(hash_node, key) == 0 && offsetof(hash_node, key_size) == 4 &&
              offsetof(hash_node, data) == 8 && offsetof(hash_node, next) == 12 &&
              sizeof(hash_node) == 16);
#endif

namespace {

enum hash_table_op { HASH_TABLE_OP_ADD, HASH_TABLE_OP_FIND, HASH_TABLE_OP_DELETE };

// The key copy lives in the same block, right behind the node: one
// allocation per entry, and comparing a key touches the memory the chain walk
// has just loaded.  Nothing here ever moves a key to another node.
hash_node *new_node(const void *key, uint32_t key_size, void *value)
{
    auto *node = static_cast<hash_node *>(std::malloc(sizeof(hash_node) + key_size));
    if (node == nullptr)
        std::abort();
    node->key = node + 1;
    std::memcpy(node->key, key, key_size);
    node->key_size = key_size;
    node->data = value;
    node->next = nullptr;
    return node;
}

// Frees the node together with its key copy.
void free_node(hash_node *node) { std::free(node); }

// Add, find and delete: one chain search, then the operation's own step.
// value is the value to add, or the caller's place for the found one.
int _hash_table_do_op(hash_table *table, const void *key, uint32_t key_size, void **value,
                      hash_table_op op)
{
    assert(key_size > 0);
    assert(key != NULL);

    hash_node **head = &table->buckets[kelda::bucket_of(key, key_size, table->size)];
    for (hash_node **link = head; *link != nullptr; link = &(*link)->next) {
        hash_node *node = *link;
        if (!kelda::key_equal(node, key, key_size))
            continue;
        if (op == HASH_TABLE_OP_ADD)
            return 0;
        if (value != nullptr)
            *value = node->data;
        if (op == HASH_TABLE_OP_DELETE) {
            *link = node->next;
            free_node(node);
            table->count--;
        }
        return 1;
    }

    if (op != HASH_TABLE_OP_ADD) {
        if (value != nullptr)
            *value = nullptr;
        return 0;
    }
    hash_node *node = new_node(key, key_size, *value);
    node->next = *head;
    *head = node;
    table->count++;
    return 1;
}

// One walk for both callback shapes: Visit(node) returns the callback result.
template <class Visit> void walk(hash_table *table, Visit visit)
{
    if (table->count == 0)
        return;
    for (uint32_t b = 0; b < table->size; ++b) {
        hash_node **link = &table->buckets[b];
        while (hash_node *node = *link) {
            hash_node *next = node->next;
            switch (visit(node)) {
            case HASH_TABLE_CB_DELETE:
                *link = next;
                free_node(node);
                table->count--;
                break;
            case HASH_TABLE_CB_STOP:
                return;
            default:
                link = &node->next;
                break;
            }
        }
    }
}

} // namespace

extern "C" {

hash_table *hash_table_alloc(uint32_t size)
{
    auto *table = static_cast<hash_table *>(kelda::calloc_or_abort(1, sizeof(hash_table)));
    table->buckets = static_cast<hash_node **>(kelda::calloc_or_abort(size, sizeof(hash_node *)));
    table->size = size;
    return table;
}

hash_table *hash_table_alloc_v2(uint32_t size, hash_table_init_fn init, void *user)
{
    hash_table *table = hash_table_alloc(size);
    if (init != nullptr && !init(table, user)) {
        hash_table_free_v2(table, nullptr, nullptr);
        return nullptr;
    }
    return table;
}

void hash_table_free(hash_table *table, hash_table_release_fn release)
{
    walk(table, [release](hash_node *node) {
        if (release != nullptr)
            release(node->data);
        return HASH_TABLE_CB_DELETE;
    });
    std::free(table->buckets);
    std::free(table);
}

void hash_table_free_v2(hash_table *table, hash_table_fini_fn fini, hash_table_release_fn release)
{
    if (fini != nullptr)
        fini(table);
    hash_table_free(table, release);
}

int hash_table_add(hash_table *table, const void *key, uint32_t key_size, void *value)
{
    return _hash_table_do_op(table, key, key_size, &value, HASH_TABLE_OP_ADD);
}

int hash_table_find(hash_table *table, const void *key, uint32_t key_size, void **value)
{
    return _hash_table_do_op(table, key, key_size, value, HASH_TABLE_OP_FIND);
}

int hash_table_delete(hash_table *table, const void *key, uint32_t key_size, void **value)
{
    return _hash_table_do_op(table, key, key_size, value, HASH_TABLE_OP_DELETE);
}

void hash_table_foreach(hash_table *table, hash_table_foreach_fn cb, void *user)
{
    walk(table, [cb, user](hash_node *node) { return cb(node->data, user); });
}

void hash_table_foreach_keyval(hash_table *table, hash_table_foreach_kv_fn cb, void *user)
{
    walk(table, [cb, user](hash_node *node) {
        return cb(node->key, node->key_size, node->data, user);
    });
}

uint32_t hash_table_count(hash_table *table) { return table->count; }

} // extern "C"
