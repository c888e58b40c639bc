// Texts of nodes, entries and the database, trace rows included, on a small
// trie built by hand: 8-bit keys with strides 2, 3, 3 (LPM).
//
//   root (stride 0)  leaf 1: data 55/8          leaf 2: child N
//   N    (stride 1)  base key 80/2, attached 2: data a0/3, leaf 6: child C
//   C    (stride 2)  base key b0/5, leaf 6: data b6/8
#include "zolt_test_util.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Declared apart from its definition because GCC does not accept this attribute on a definition.
// It lets the compiler check the arguments against the format.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // Texts longer than 511 characters would be cut here, so expected strings built with fmt have
    // to stay below that.
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// One row of the trace table as the table's format lays it out.
std::string row(const char *tag, int n0, int n1, int n2, int p0, int p1, int p2, int v0, int v1, int v2, int v3)
{
    // Ends after the last bar, so callers append the key column themselves. The three groups are
    // the node, its parent and the four value columns.
    return fmt("%s %8d %7d %7d | %8d %7d %7d | %8d %8d %8d %8d | ", tag, n0, n1, n2, p0, p1, p2, v0, v1, v2, v3);
}

// Parentheses matter: with braces, string would take 104 and '-' as a list of two characters.
const std::string dashes(104, '-');

// Owns the hand-built trie for one test. build fills the members and release empties them again,
// so a test can rebuild with other settings; the text helpers all render into the one member buf
// and hand back copies.
class Trie : public zt::Quiet {
  protected:
    // Returns void because the ASSERT macros leave the function with a plain return. Nodes are
    // created from the root down, since each one takes its parent's pointer.
    void build(bool node_stats)
    {
        zt::DbSpec spec;
        spec.strides = {2, 3, 3};
        spec.key_bitsize = 8;
        spec.key_bytesize = 1;
        spec.node_stats = node_stats;
        db = zt::make_db(spec);
        ASSERT_TRUE(db);
        mdb = db.get();
        const zolt_context_t *ctx = mdb->context;
        root = node(0, ZOLT_NODE_IDX_INVALID, nullptr, ctx->attached_nodes_at_stride[0], ctx->leaf_nodes_at_stride[0]);
        // Slot numbers follow from the key bits. b6 is 10 110 110 when split by the strides 2, 3,
        // 3: slot 2 in the root, slot 6 in n and slot 6 in c. 55 starts with 01 and so sits in the
        // root's slot 1.
        n = node(1, 2, root, ctx->attached_nodes_at_stride[1], ctx->leaf_nodes_at_stride[1]);
        c = node(2, 6, n, 0, ctx->leaf_nodes_at_stride[2]);
        ASSERT_TRUE(root && n && c);
        mdb->root_node = root;
        // Only the key byte is filled in by hand. The texts expect base key lengths of 2 and 5
        // bits, which are the strides above each node: 2, and 2 + 3.
        n->base_key->key[0] = 0x80;
        c->base_key->key[0] = 0xb0;

        d55 = data(0x55, 8);
        da0 = data(0xa0, 3);
        db6 = data(0xb6, 8);
        hold_data(root, 1, d55);
        hold_child(root, n);
        // a0/3 is 101: two bits lead to n and one bit, a 1, is left. Attached indices run 0 for no
        // bits left, then 1 and 2 for one bit, so the entry lands at 2.
        n->attached_nodes[2].node_data = da0;
        n->valid_attached_nodes = 1;
        hold_child(n, c);
        hold_data(c, 6, db6);
        ASSERT_TRUE(zolt_node_t_validate(root, mdb) && zolt_node_t_validate(n, mdb) && zolt_node_t_validate(c, mdb));
    }

    void TearDown() override
    {
        release();
        zt::Quiet::TearDown();
    }

    // Takes the trie apart again; every block but the context's goes back.
    void release()
    {
        // Does nothing when no trie is built, which lets TraceRows call it before its first build
        // and TearDown call it in any case.
        if (mdb) {
            mdb->root_node = nullptr;
            // Children go before their parents, the reverse of the order in build.
            for (zolt_node_t *x : {c, n, root}) {
                zolt_node_t_object_destroy_args_t a = {mdb, x};
                zolt_node_t_object_destroy(&a);
            }
            // Node data is destroyed separately from the nodes that hold it, as drop_node does in
            // the model.
            for (zolt_node_data_t *x : {d55, da0, db6}) {
                zolt_node_data_t_object_destroy_args_t a = {mdb, x};
                zolt_node_data_t_object_destroy(&a);
            }
            // Has to be checked while the database still lives, since the ten blocks left over
            // belong to its context.
            EXPECT_EQ(zt::mem(mdb).alloc_calls, zt::mem(mdb).free_calls + 10);
        }
        // Clearing every pointer makes a second release harmless and leaves the fixture ready for
        // another build.
        mdb = nullptr;
        root = n = c = nullptr;
        d55 = da0 = db6 = nullptr;
        db.reset();
    }

    zolt_node_t *node(int16_t stride, int16_t idx, zolt_node_t *parent, int16_t n_attached, int16_t n_leaf)
    {
        zolt_node_t_object_create_args_t a = {mdb, stride, idx, parent, n_attached, n_leaf};
        return zolt_node_t_object_create(&a);
    }
    zolt_node_data_t *data(uint8_t byte, int16_t bits)
    {
        // byte is a parameter whose address ends with this call, yet the tests render the key
        // later, so they rely on the created object keeping its own copy. All entries share the
        // address of user as their data.
        zolt_node_data_t_object_create_args_t a = {mdb, {&byte, bits, 1}, &user};
        return zolt_node_data_t_object_create(&a);
    }
    static void hold_data(zolt_node_t *holder, int idx, zolt_node_data_t *d)
    {
        // The low bit of leaf tells data from a child, so it has to be set together with the
        // pointer. The valid count is raised by hand too, because the texts print it.
        holder->leaf_nodes[idx].leaf = 1;
        holder->leaf_nodes[idx].u.node_data = d;
        ++holder->valid_leaf_nodes;
    }
    static void hold_child(zolt_node_t *holder, zolt_node_t *child)
    {
        // The slot comes from the child's own node_idx, so link and index cannot disagree. leaf
        // stays as created, without the data mark.
        holder->leaf_nodes[child->node_idx].u.child_node = child;
        ++holder->valid_child_nodes;
    }
    void set_counter(zolt_node_t *x, int idx, zolt_counter_t v)
    {
        // Without node statistics there are no counters to set, so TraceRows can make the same
        // calls in both rounds.
        if (x->node_status)
            x->node_status->node_stats->node_counters[idx] = v;
    }

    // Renders through the caller-buffer form into `buf`.
    template <class A, class Set> std::string render(char *(*fn)(A *), uint32_t type, Set &&set)
    {
        A a{};
        a.string_buffer_config = {buf, 0, sizeof buf};
        // Fills the fields common to each family; the caller's set then adds the database, node
        // and entry, whose struct type differs by family. That is why the lambdas below take auto.
        a.string_args.string_args = {type, ' ', 0, nullptr};
        set(a.string_args);
        const char *text = fn(&a);
        // A null result becomes visible text, since building a std::string from null is undefined.
        // The copy also frees buf for the next render.
        return text ? text : "(null)";
    }
    std::string node_text(zolt_node_t *x, uint32_t type)
    {
        return render(zolt_node_t_to_string_buffer, type, [&](auto &s) {
            s.mdb = mdb;
            s.node = x;
        });
    }
    std::string leaf_text(zolt_node_t *x, int idx, uint32_t type)
    {
        return render(zolt_leaf_node_t_to_string_buffer, type, [&](auto &s) {
            s.mdb = mdb;
            s.node = x;
            s.lnode = &x->leaf_nodes[idx];
        });
    }
    std::string attached_text(zolt_node_t *x, int idx, uint32_t type)
    {
        return render(zolt_attached_node_t_to_string_buffer, type, [&](auto &s) {
            s.mdb = mdb;
            s.node = x;
            s.anode = &x->attached_nodes[idx];
        });
    }
    std::string db_text(uint32_t type)
    {
        return render(zolt_db_t_to_string_buffer, type, [&](auto &s) { s.mdb = mdb; });
    }

    zt::Db db;
    zolt_db_t *mdb = nullptr;
    zolt_node_t *root = nullptr, *n = nullptr, *c = nullptr;
    zolt_node_data_t *d55 = nullptr, *da0 = nullptr, *db6 = nullptr;
    // Only its address matters: it is the data pointer of each entry and shows up as %p in the
    // expected texts.
    int user = 0;
    char buf[2048];
};

TEST_F(Trie, RootBriefLine)
{
    build(false);
    // The root has no index, shown as -1, and no key. Its counts read attached 0, leaf 1 for 55/8
    // and child 1 for n.
    const std::string expected = "node[0 - -1], key na, parent [null] valid attached|leaf|child nodes - 0|1|1\n";
    EXPECT_EQ(expected, node_text(root, ZOLT_STRING_TYPE_BRIEF));
    EXPECT_EQ(expected, zolt_node_t_to_string_default(mdb, root));
    // A node under another: both base keys in their brief form.
    EXPECT_EQ("node[2 - 6], key key : b0/5, 1parent [1 - 2], key key : 80/2, 1"
              "valid attached|leaf|child nodes - 0|1|0\n",
              node_text(c, ZOLT_STRING_TYPE_BRIEF));
}

// Every row of the trie's trace table, with node statistics on and off.  A
// child of the root has id 4 * -1 + 2 = -2 in its own row and 2 in the parent
// column of its child; entry rows show the low 16 bits of the slot counter.
TEST_F(Trie, TraceRows)
{
    for (bool stats : {false, true}) {
        SCOPED_TRACE(stats ? "node stats on" : "node stats off");
        // Returns the first round's trie before the second is built; in the first round it finds
        // nothing to do.
        release();
        build(stats);
        set_counter(root, 2, 0x10003); // shown as 3
        set_counter(n, 2, 0xffff);     // shown as -1
        set_counter(c, 6, 1);
        const int on = stats ? 1 : 0;
        EXPECT_EQ(row("N ", 0, 0, -1, -1, -1, -1, 0, 1, 1, 0) + "0/0", node_text(root, ZOLT_STRING_TYPE_TABLE));
        EXPECT_EQ(row("N ", 1, -2, 2, 0, -1, -1, 1, 0, 1, 0) + "80/2, 1", node_text(n, ZOLT_STRING_TYPE_TABLE));
        // The id is the slot count of the parent's stride times the parent's index plus the own
        // index: 3 bits give 8 slots, so 8 * 2 + 6 = 22.
        EXPECT_EQ(row("N ", 2, 22, 6, 1, 2, 2, 0, 1, 0, 0) + "b0/5, 1", node_text(c, ZOLT_STRING_TYPE_TABLE));
        // In entry rows the parent columns describe the node that holds the entry. For LC the key
        // is the child's base key, and the last column is the holder's counter at that slot, or 0
        // with statistics off.
        EXPECT_EQ(row("LC", 0, 0, 2, 0, 0, -1, 0, 0, 0, 3 * on) + "80/2, 1", leaf_text(root, 2, ZOLT_STRING_TYPE_TABLE));
        EXPECT_EQ(row("L ", 0, 0, 1, 0, 0, -1, 0, 0, 0, 0) + "55/8, 1", leaf_text(root, 1, ZOLT_STRING_TYPE_TABLE));
        EXPECT_EQ(row("L ", 2, 22, 6, 2, 22, 6, 0, 0, 0, on) + "b6/8, 1", leaf_text(c, 6, ZOLT_STRING_TYPE_TABLE));
        // The counter ffff reads as -1 in signed 16 bits, hence minus on.
        EXPECT_EQ(row("A ", 1, -2, 2, 1, -2, 2, 0, 0, 0, -on) + "a0/3, 1", attached_text(n, 2, ZOLT_STRING_TYPE_TABLE));
    }
}

TEST_F(Trie, NodeDetailListsEntriesAndStatisticsWhenOn)
{
    const std::string entries = fmt("Zolt Node[1 - 2]:\nZolt Key - 80/2, 1\nParent Node[0 - -1]:\n"
                                    "valid attached nodes - 1\nvalid leaf nodes  - 0\nvalid child nodes    - 1\n"
                                    "Zolt Attached Node[2]:\nZolt Node Data:\nData - %p\nZolt Key - a0/3, 1\n"
                                    "Zolt Leaf Node[6]:\nChild Node[2 - 6]:\nZolt Key - b0/5, 1\n",
                                    static_cast<void *>(&user));
    build(false);
    EXPECT_EQ(entries, node_text(n, ZOLT_STRING_TYPE_DETAIL));
    // Rebuilding replaces n, but user keeps its address, so the text in entries still fits the new
    // trie.
    release();
    build(true);
    zolt_node_stats_t_string_buffer_args_t sa{};
    // The statistics need a buffer of their own, because node_text overwrites the member buf.
    char stats_buf[2048];
    sa.string_buffer_config = {stats_buf, 0, sizeof stats_buf};
    sa.string_args = {{ZOLT_STRING_TYPE_DETAIL, ' ', 0, nullptr}, n->node_status->node_stats};
    ASSERT_NE(nullptr, zolt_node_stats_t_to_string_buffer(&sa));
    // With statistics on, the detailed text is the same as before with the statistics' own
    // detailed text appended.
    EXPECT_EQ(entries + stats_buf, node_text(n, ZOLT_STRING_TYPE_DETAIL));
}

TEST_F(Trie, EntryAndDataTexts)
{
    build(true);
    const std::string data = fmt("data %p, key key : a0/3, 1", static_cast<void *>(&user));
    EXPECT_EQ("attached node[2]:\n" + data, attached_text(n, 2, ZOLT_STRING_TYPE_BRIEF));
    EXPECT_EQ("attached node[2]:\n" + data, zolt_attached_node_t_to_string_default(mdb, n, &n->attached_nodes[2]));
    EXPECT_EQ(data, zolt_node_data_t_to_string_default(mdb, da0));
    EXPECT_STREQ("leaf node[6]:\nkey : b6/8, 1", zolt_leaf_node_t_to_string_default(mdb, c, &c->leaf_nodes[6]));
    // For a slot that holds a child, the key shown is the child's base key.
    EXPECT_EQ("leaf node[2]:\nkey : 80/2, 1", leaf_text(root, 2, ZOLT_STRING_TYPE_BRIEF));
    EXPECT_EQ("Zolt Leaf Node[2]:\nChild Node[1 - 2]:\nZolt Key - 80/2, 1\n", leaf_text(root, 2, ZOLT_STRING_TYPE_DETAIL));
    // The node status shows the node's statistics; without them only its heading.
    zolt_node_stats_t_string_args_t stats_args = {{ZOLT_STRING_TYPE_BRIEF, ' ', 0, nullptr}, c->node_status->node_stats};
    const std::string stats_brief = zolt_node_stats_t_to_string(&stats_args);
    // In brief form the status adds nothing of its own, so both texts are equal.
    EXPECT_EQ(stats_brief, zolt_node_status_t_to_string_default(c->node_status));
    zolt_node_status_t no_stats{nullptr};
    zolt_node_status_t_string_args_t status_args = {{ZOLT_STRING_TYPE_DETAIL, ' ', 0, nullptr}, &no_stats};
    EXPECT_STREQ("Node Status:\n", zolt_node_status_t_to_string(&status_args));
}

TEST_F(Trie, TraceTableHeaderIsFiveLines)
{
    build(false);
    EXPECT_EQ(dashes + "\n" +
                  "    Node                    |  Parent Node             | Valid Nodes                         |\n" +
                  dashes + "\n" +
                  "     Stride Node Id   Index |   Stride Node Id   Index | Attached     Leaf    Child    Nodes | Keys\n" +
                  dashes,
              db_text(ZOLT_STRING_TYPE_TABLE));
    // The other types carry the configuration and the status.
    const std::string config = zolt_config_t_to_string_default(mdb->config);
    const std::string status = zolt_status_t_to_string_default(mdb->status);
    EXPECT_EQ(config + status, zolt_db_t_to_string_default(mdb));
    // A position of 0 means the text starts with these two headings; the rest is not compared.
    EXPECT_EQ(0u, db_text(ZOLT_STRING_TYPE_DETAIL).find("Zolt DB:\nZolt Config:\n"));
}

// Type NONE adds nothing in every family and leaves used where it was.
TEST_F(Trie, TypeNoneAddsNothing)
{
    build(true);
    const std::vector<std::string> texts = {node_text(n, 0), leaf_text(c, 6, 0), attached_text(n, 2, 0), db_text(0)};
    for (const std::string &t : texts)
        EXPECT_EQ("", t);
    zolt_node_data_t_string_buffer_args_t a{};
    // Starting with 5 bytes used shows that an empty text leaves the offset alone, and that the
    // returned pointer is where the text would have begun.
    a.string_buffer_config = {buf, 5, sizeof buf};
    // Starts at a value no empty text would give, so the 0 below proves that the renderer wrote
    // it.
    uint32_t written = 99;
    a.string_args = {{ZOLT_STRING_TYPE_NONE, ' ', 0, &written}, mdb, db6};
    EXPECT_EQ(buf + 5, zolt_node_data_t_to_string_buffer(&a));
    EXPECT_EQ(5u, a.string_buffer_config.used);
    EXPECT_EQ(0u, written);
}

// A 64-byte buffer cuts a node's detailed text at 63 characters; entry renderers
// called afterwards with the same arguments find it full and add nothing.
TEST_F(Trie, SmallBufferCutsNodeDetail)
{
    build(false);
    const std::string full = node_text(n, ZOLT_STRING_TYPE_DETAIL);
    // Without a text longer than 63 characters the cut below would not take place and the test
    // would prove nothing.
    ASSERT_GT(full.size(), 63u);
    char small[64];
    uint32_t written = 0;
    zolt_node_t_string_buffer_args_t a{};
    a.string_buffer_config = {small, 0, sizeof small};
    a.string_args = {{ZOLT_STRING_TYPE_DETAIL, ' ', 0, &written}, mdb, n};
    EXPECT_EQ(small, zolt_node_t_to_string_buffer(&a));
    EXPECT_EQ(full.substr(0, 63), std::string(small));
    // used and written count the terminator: 63 characters plus the zero fill all 64 bytes.
    EXPECT_EQ(64u, a.string_buffer_config.used);
    EXPECT_EQ(64u, written);

    zolt_leaf_node_t_string_buffer_args_t l{};
    // Copied after the cut, so used already equals the size and the entry renderers start with no
    // room left.
    l.string_buffer_config = a.string_buffer_config;
    l.string_args = {{ZOLT_STRING_TYPE_DETAIL, ' ', 0, nullptr}, mdb, c, &c->leaf_nodes[6]};
    EXPECT_EQ(nullptr, zolt_leaf_node_t_to_string_buffer(&l));
    zolt_attached_node_t_string_buffer_args_t at{};
    at.string_buffer_config = a.string_buffer_config;
    at.string_args = {{ZOLT_STRING_TYPE_DETAIL, ' ', 0, nullptr}, mdb, n, &n->attached_nodes[2]};
    EXPECT_EQ(nullptr, zolt_attached_node_t_to_string_buffer(&at));
    // The refused calls must not have disturbed the text already in the buffer.
    EXPECT_EQ(full.substr(0, 63), std::string(small));
}

// Entry rows read the holding node, its parent and its counters: an entry
// without a valid node and database, or outside the node's slots, is refused.
TEST_F(Trie, EntryRenderersRefuseEntriesWithoutTheirNode)
{
    build(true);
    // A shallow copy that shares its arrays with n. It exists only to carry a stride beyond the
    // trie's 0 to 2 and must not be destroyed as a node.
    zolt_node_t bad_stride = *n;
    bad_stride.stride_idx = 9;
    // Index 7 is the first past the root's counters, 0 to 6, and index 4 below is the first past
    // its leaf slots, 0 to 3.
    zolt_attached_node_t far_anode = {da0, 7}; // the root has 3 attached slots and 7 counters
    zolt_leaf_node_t far_lnode = {4, 1, {db6}}; // the root has 4 leaf slots
    struct Case {
        const char *what;
        zolt_db_t *mdb;
        zolt_node_t *node;
        zolt_attached_node_t *anode;
        zolt_leaf_node_t *lnode;
    } cases[] = {
        {"no node", mdb, nullptr, &n->attached_nodes[2], &c->leaf_nodes[6]},
        {"no database", nullptr, n, &n->attached_nodes[2], &c->leaf_nodes[6]},
        {"invalid node", mdb, &bad_stride, &n->attached_nodes[2], &c->leaf_nodes[6]},
        {"index outside the node", mdb, root, &far_anode, &far_lnode},
        {"no entry", mdb, n, nullptr, nullptr},
    };
    // The refusals have to be logged for the captured text to be compared below.
    zolt_mod_log_level_set(ZOLT_MOD_NODE, ZOLT_SUBMOD_STRING, ZOLT_LOG_ERROR);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Type 0 would print nothing, yet it is refused as well: the arguments are validated
        // whatever the type.
        for (uint32_t type = 0; type < 4; ++type) {
            zolt_attached_node_t_string_args_t aa = {{type, ' ', 0, nullptr}, k.mdb, k.node, k.anode};
            EXPECT_FALSE(zolt_attached_node_t_string_args_t_validate(&aa));
            zolt_leaf_node_t_string_args_t la = {{type, ' ', 0, nullptr}, k.mdb, k.node, k.lnode};
            EXPECT_FALSE(zolt_leaf_node_t_string_args_t_validate(&la));
            std::string out = zt::captured([&] { EXPECT_EQ(nullptr, zolt_attached_node_t_to_string(&aa)); });
            EXPECT_EQ(zt::prefix("zolt_attached_node_t_to_string_buffer") +
                          "zolt_attached_node_t_string_buffer_args_t_validate failed...\n" +
                          zt::prefix("zolt_attached_node_t_to_string_buffer") +
                          "Failed to validate attached node string buffer args\n",
                      out);
            out = zt::captured([&] { EXPECT_EQ(nullptr, zolt_leaf_node_t_to_string(&la)); });
            // Here only the closing message is looked for, while the attached renderer's log is
            // compared in full.
            EXPECT_NE(std::string::npos, out.find("Failed to validate leaf node string buffer args\n"));
        }
    }
    zolt_mod_log_init(0);
    EXPECT_EQ(nullptr, zolt_attached_node_t_to_string_default(mdb, nullptr, &n->attached_nodes[2]));
    EXPECT_EQ(nullptr, zolt_leaf_node_t_to_string_default(nullptr, c, &c->leaf_nodes[6]));
    EXPECT_EQ(nullptr, zolt_node_t_to_string_default(mdb, nullptr));
    EXPECT_EQ(nullptr, zolt_node_data_t_to_string_default(nullptr, db6));
    EXPECT_EQ(nullptr, zolt_db_t_to_string_default(nullptr));
    EXPECT_EQ(nullptr, zolt_node_status_t_to_string_default(nullptr));
    EXPECT_EQ(nullptr, zolt_node_t_to_string(nullptr));
    // The entries themselves stay renderable with their own node.
    EXPECT_NE(nullptr, zolt_attached_node_t_to_string_default(mdb, n, &n->attached_nodes[2]));
    EXPECT_NE(nullptr, zolt_leaf_node_t_to_string_default(mdb, c, &c->leaf_nodes[6]));
}

// Both calls return the same pointer, so the second text replaces the first. Whoever needs a text
// beyond the next call of the same family has to copy it.
TEST_F(Trie, StaticBuffersAreSharedPerFamily)
{
    build(false);
    char *first = zolt_node_t_to_string_default(mdb, root);
    char *second = zolt_node_t_to_string_default(mdb, c);
    EXPECT_EQ(first, second);
    EXPECT_EQ(0u, std::string(second).find("node[2 - 6]"));
}

} // namespace
