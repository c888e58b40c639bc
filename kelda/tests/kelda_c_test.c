/*
 * Exercises the hash table interfaces from plain C: plain() covers an ordinary table, tagged() one
 * whose entries carry a tag. A failed group of checks returns its own number, which becomes the
 * exit status: 1 to 3 come from plain(), 4 to 6 from tagged(), which runs only if plain() returned
 * 0.
 */
#include "hash_table.h"
#include "hash_table_dt.h"

#include <stdlib.h>

static int count_cb(void *value, void *user)
{
    (void)value;
    ++*(int *)user;
    return HASH_TABLE_CB_CONTINUE;
}

static int delete_kv_cb(const void *key, uint32_t key_size, void *value, void *user)
{
    (void)key;
    (void)value;
    (void)user;
    /* One-byte keys go, longer ones stay: of the keys "a" and "ab" in plain(), only "ab" survives. */
    return key_size == 1 ? HASH_TABLE_CB_DELETE : HASH_TABLE_CB_CONTINUE;
}

static int plain(void)
{
    static int one = 1;
    hash_table *t = hash_table_alloc(16);
    void *v = NULL;
    int n = 0;
    /* Adding "a" again must fail, and the lookup below must still find &one, not the rejected
       NULL. */
    if (!hash_table_add(t, "a", 1, &one) || hash_table_add(t, "a", 1, NULL) ||
        !hash_table_add(t, "ab", 2, NULL))
        return 1;
    if (!hash_table_find(t, "a", 1, &v) || v != &one || hash_table_find(t, "b", 1, NULL))
        return 2;
    hash_table_foreach_keyval(t, delete_kv_cb, NULL);
    hash_table_foreach(t, count_cb, &n);
    if (n != 1 || hash_table_count(t) != 1 || !hash_table_delete(t, "ab", 2, NULL))
        return 3;
    hash_table_free(t, NULL);
    return 0;
}

static int tagged(void)
{
    hash_table_dt_config cfg = {1, 1, 1};
    hash_table_dt *t = hash_table_dt_alloc(8, &cfg);
    int n = 0;
    if (!hash_table_dt_add(t, "k1", 2, NULL, 1) || !hash_table_dt_add(t, "k2", 2, NULL, 0))
        return 4;
    if (hash_table_dt_tagged_count(t) != 1 || hash_table_dt_untagged_count(t) != 1 ||
        !hash_table_dt_tag(t, "k2", 2) || !hash_table_dt_untag(t, "k1", 2))
        return 5;
    hash_table_dt_foreach_tagged(t, count_cb, &n);
    /* Clearing the tags must not remove entries, so both keys still count. */
    if (n != 1 || !hash_table_dt_untag_all(t) || hash_table_dt_count(t) != 2)
        return 6;
    hash_table_dt_free(t, NULL);
    free(t);
    return 0;
}

int main(void)
{
    int rc = plain();
    return rc != 0 ? rc : tagged();
}
