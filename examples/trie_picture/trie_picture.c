/* Draws the worked databases of the guide as Graphviz DOT, through libzolt's
 * public API only: two small databases of 8-bit keys cut into strides of 2, 3
 * and 3 bits, one exact-match and one longest-prefix-match, built with the
 * façade and walked with zolt_db_walk.
 *
 * Usage: zolt_trie_picture OUT_DIR
 *   writes OUT_DIR/trie_exact.dot and OUT_DIR/trie_lpm.dot, and prints on
 *   standard output one line "<database> <bits>/<length>" per stored entry the
 *   walk visits, so that a test can check the drawing against the walk.
 *
 * Each trie node is drawn as a record: its stride, the key bits before the
 * stride that every key reaching it shares (its base key), then its occupied
 * places: attached entries "A" (LPM only: a key that ends inside the stride,
 * named by its bits within the stride) and leaf entries "L" (a full stride
 * value), each pointing at the stored key it holds or at the child node it
 * leads to.  A child may cover a stride further down than the next one (path
 * compression): its base key then holds the bits it skips. */
#include "zolt.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define MAX_NODES 64

struct picture {
    const char *name;
    FILE *out;
    zolt_db_t *db;
    const zolt_node_t *nodes[MAX_NODES]; /* visited nodes; the index is the DOT id */
    int n_nodes;
    int failed;
};

/* The first n bits of a key as 0s and 1s ("" for none). */
static void bits_text(const uint8_t *bytes, int n, char *buf)
{
    for (int i = 0; i < n; ++i)
        buf[i] = (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    buf[n] = '\0';
}

/* v as w bits. */
static void value_text(unsigned v, int w, char *buf)
{
    for (int i = 0; i < w; ++i)
        buf[i] = (v >> (w - 1 - i)) & 1 ? '1' : '0';
    buf[w] = '\0';
}

static int node_id(struct picture *p, const zolt_node_t *node)
{
    for (int i = 0; i < p->n_nodes; ++i)
        if (p->nodes[i] == node)
            return i;
    return -1;
}

/* The DOT node of one stored key, and the edge from the place holding it. */
static void draw_key(struct picture *p, int id, const char *port, const zolt_node_data_t *nd)
{
    char bits[130];
    bits_text(nd->key->key, nd->key->key_bitsize, bits);
    fprintf(p->out, "  k_%s_%d [shape=box, style=\"rounded,filled\", fillcolor=\"#eef5ff\", label=\"%s/%d\\n%s\"];\n",
            bits, nd->key->key_bitsize, bits, nd->key->key_bitsize, (const char *)nd->data);
    fprintf(p->out, "  n%d:%s -> k_%s_%d;\n", id, port, bits, nd->key->key_bitsize);
}

/* A node visit: the node as a record with its occupied places, then an edge
 * per place.  Children were visited before (the walk is post-order). */
static void draw_node(struct picture *p, const zolt_node_t *node)
{
    zolt_db_t *db = p->db;
    const int16_t s = node->stride_idx;
    const int w = zolt_key_bits_at_stride(db, s);
    const int before = zolt_key_bits_till_stride(db, s);
    if (p->n_nodes == MAX_NODES) {
        p->failed = 1;
        return;
    }
    const int id = p->n_nodes++;
    p->nodes[id] = node;

    char base[130] = "";
    if (node->base_key)
        bits_text(node->base_key->key, before, base);
    fprintf(p->out, "  n%d [shape=record, label=\"{stride %d: bits %d-%d|base %s|{", id, s, before,
            before + w - 1, node->base_key ? base : "(root)");
    int first = 1;
    const int n_attached = node->attached_nodes ? zolt_attached_nodes_at_stride(db, s) : 0;
    for (int i = 0; i < n_attached; ++i) {
        if (!node->attached_nodes[i].node_data)
            continue;
        /* Attached index i is position i of the node's binary tree: a prefix
         * of n bits with value v sits at 2^n - 1 + v. */
        int n = 0;
        while ((2 << n) - 1 <= i)
            ++n;
        char v[20];
        value_text((unsigned)(i + 1 - (1 << n)), n, v);
        fprintf(p->out, "%s<a%d> A %s*", first ? "" : "|", i, v);
        first = 0;
    }
    const int n_leaf = node->leaf_nodes ? zolt_leaf_nodes_at_stride(db, s) : 0;
    for (int i = 0; i < n_leaf; ++i) {
        const zolt_leaf_node_t *l = &node->leaf_nodes[i];
        if (!l->u.raw_ptr)
            continue;
        char v[20];
        value_text((unsigned)i, w, v);
        fprintf(p->out, "%s<l%d> L %s%s", first ? "" : "|", i, v, (l->leaf & 1) ? "" : " +");
        first = 0;
    }
    fprintf(p->out, "}}\"];\n");

    char port[16];
    for (int i = 0; i < n_attached; ++i) {
        if (!node->attached_nodes[i].node_data)
            continue;
        snprintf(port, sizeof port, "a%d", i);
        draw_key(p, id, port, node->attached_nodes[i].node_data);
    }
    for (int i = 0; i < n_leaf; ++i) {
        const zolt_leaf_node_t *l = &node->leaf_nodes[i];
        if (!l->u.raw_ptr)
            continue;
        snprintf(port, sizeof port, "l%d", i);
        if (l->leaf & 1) {
            draw_key(p, id, port, l->u.node_data);
        } else {
            const int child = node_id(p, l->u.child_node);
            if (child < 0)
                p->failed = 1;
            fprintf(p->out, "  n%d:%s -> n%d [style=bold];\n", id, port, child);
        }
    }
}

/* The walk's data callback: a node visit draws the node; an entry visit
 * reports the stored key, which the drawing must hold exactly once. */
static int visit(zolt_walk_data_callback_context_t *context)
{
    struct picture *p = context->args->config->callbacks.data_cb_data;
    if (!context->u.data_node) {
        draw_node(p, context->node);
        return ZOLT_TRUE;
    }
    const zolt_node_data_t *nd = context->leaf ? context->u.leaf_node->u.node_data
                                               : context->u.attached_node->node_data;
    char bits[130];
    bits_text(nd->key->key, nd->key->key_bitsize, bits);
    printf("%s %s/%d\n", p->name, bits, nd->key->key_bitsize);
    return ZOLT_TRUE;
}

struct entry {
    uint8_t key;
    int16_t bits;
    const char *data;
};

/* Builds one database, draws it, empties and destroys it.  Returns 0 when
 * every step succeeded. */
static int picture(const char *dir, const char *name, uint8_t lpm, const struct entry *entries, int n)
{
    zolt_stride_t strides[] = {2, 3, 3};
    zolt_db_t *db = lpm ? zolt_db_create_lpm_match(name, 0, strides, 3, 8, NULL, NULL, NULL, NULL)
                        : zolt_db_create_exact_match(name, 0, strides, 3, 1, NULL, NULL, NULL, NULL);
    if (!db)
        return 1;
    for (int i = 0; i < n; ++i) {
        zolt_db_add_args_t add = {db, &entries[i].key, entries[i].bits, (void *)entries[i].data, NULL};
        if (zolt_db_add(&add) != ZOLT_SUCCESS)
            return 2;
    }

    char path[4096];
    snprintf(path, sizeof path, "%s/trie_%s.dot", dir, name);
    struct picture p;
    memset(&p, 0, sizeof p);
    p.name = name;
    p.db = db;
    p.out = fopen(path, "w");
    if (!p.out)
        return 3;
    fprintf(p.out, "digraph trie_%s {\n", name);
    fprintf(p.out, "  graph [fontname=Helvetica, fontsize=11, labelloc=t, label=\"%s database, 8-bit keys, "
                   "strides 2, 3, 3\"];\n",
            lpm ? "longest-prefix-match" : "exact-match");
    fprintf(p.out, "  node [fontname=Helvetica, fontsize=10];\n  edge [arrowsize=0.6];\n");

    zolt_walk_config_t config;
    zolt_walk_config_default_set(&config);
    config.callbacks.data_cb = visit;
    config.callbacks.data_cb_data = &p;
    config.callbacks.path_trace_cb = NULL;
    zolt_db_walk_args_t walk = {db, NULL, &config};
    const zolt_result_t rc = zolt_db_walk(&walk);
    fprintf(p.out, "}\n");
    if (fclose(p.out) != 0 || rc != ZOLT_SUCCESS || p.failed)
        return 4;

    for (int i = 0; i < n; ++i) {
        zolt_db_remove_args_t remove = {db, &entries[i].key, entries[i].bits, NULL, NULL};
        if (zolt_db_remove(&remove) != ZOLT_SUCCESS)
            return 5;
    }
    return zolt_db_destroy(&(zolt_db_destroy_args_t){db}) == ZOLT_SUCCESS ? 0 : 6;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 64;
    }
    /* Exact match: every key has all 8 bits.  A key alone under its first
     * stride's bits stays in the root's leaf entry.  10 100 011 and 10 100 110
     * share two strides: they sit in a node of the last stride, under a node of
     * the middle stride that also holds 10 111 000 in a leaf entry. */
    static const struct entry exact[] = {
        {0x05, 8, "a"}, /* 00 000 101 */
        {0x63, 8, "b"}, /* 01 100 011 */
        {0xA3, 8, "c"}, /* 10 100 011 */
        {0xA6, 8, "d"}, /* 10 100 110 */
        {0xB8, 8, "e"}, /* 10 111 000 */
    };
    /* Longest-prefix match: prefixes of every length, the empty default route
     * included; those ending inside a stride sit in attached entries. */
    static const struct entry lpm[] = {
        {0x00, 0, "default"}, /* */
        {0x80, 1, "p1"},      /* 1 */
        {0xA0, 3, "p3"},      /* 101 */
        {0xA8, 5, "p5"},      /* 10101 */
        {0xAB, 8, "p8"},      /* 10101011 */
        {0x40, 2, "p2"},      /* 01 */
        {0x44, 6, "p6"},      /* 010001 */
    };
    const int rc_exact = picture(argv[1], "exact", 0, exact, (int)(sizeof exact / sizeof exact[0]));
    if (rc_exact != 0) {
        fprintf(stderr, "exact-match picture failed at step %d\n", rc_exact);
        return 1;
    }
    const int rc_lpm = picture(argv[1], "lpm", 1, lpm, (int)(sizeof lpm / sizeof lpm[0]));
    if (rc_lpm != 0) {
        fprintf(stderr, "LPM picture failed at step %d\n", rc_lpm);
        return 1;
    }
    return 0;
}
