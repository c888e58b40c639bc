// Text of the node configuration and of the trie itself: node status, node
// data, attached and leaf entries, nodes and the database.  Type TABLE gives
// the rows of the trace table the operations print while they walk the trie.
#include "zolt_base_int.h"

// Both records are rendered by hand-written to_string_buffer functions in this file, each of which
// first checks its arguments with the matching string_buffer_args_t_validate function. They need
// no database or node beside them, so they do not go through the subjects macro at the end.
ZOLT_STRING_FAMILY_DEFINE(zolt_node_global_config_t, 256, ZOLT_OBJECT_NOT_NULL)
ZOLT_STRING_FAMILY_DEFINE(zolt_node_status_t, 256, ZOLT_OBJECT_NOT_NULL)

extern "C" ZOLT_API char *zolt_node_global_config_t_to_string_buffer(
    zolt_node_global_config_t_string_buffer_args_t *args)
{
    // The check has to come before the rendering, because the lambda below reads node_config
    // without testing it for null.
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_STRING, zolt_node_global_config_t_string_buffer_args_t_validate, args,
                     "Failed to validate node global config string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_node_global_config_t *node_config) {
        // Text is written for BRIEF and DETAIL only. With TABLE or NONE neither branch runs and
        // the configuration adds nothing, so a trace table gets no row from here.
        if (sa.type == ZOLT_STRING_TYPE_BRIEF) {
            zolt::sb_append(sb, "node stats enable - %s\n", zolt::yes_no(node_config->node_stats_enable));
        } else if (sa.type == ZOLT_STRING_TYPE_DETAIL) {
            zolt::sb_append(sb, "Node Config:\n");
            zolt::sb_append(sb, "stats enable - %s\n", zolt::yes_no(node_config->node_stats_enable));
        }
    });
}

namespace {

using sb_t = zolt_string_buffer_config_t;
using sa_t = zolt_object_t_string_args_t;

// ---- trace table ------------------------------------------------------------------------------

constexpr int rule_width = 104;
// Two adjacent literals that the compiler joins into one string. The database's table heading
// prints it three times.
constexpr char rule[] = "----------------------------------------------------------------------------------------------------"
                        "----";
// sizeof counts the terminating null character, hence the minus one. Changing the dashes without
// changing rule_width, or the reverse, stops the build here.
static_assert(sizeof rule - 1 == rule_width);

int16_t leaf_slots(zolt_db_t *mdb, int16_t stride_idx)
{
    // The stride index goes straight into a context array that has n_strides usable positions, so
    // with 4 strides the accepted values are 0 to 3.
    assert(stride_idx >= 0 && stride_idx < mdb->context->n_strides);
    return mdb->context->leaf_nodes_at_stride[stride_idx];
}

// Ids are display text: the holder's leaf-slot count times the holder's index
// plus the node's own index, cut to 16 bits.  The root's index -1 makes the
// ids of its children negative; in the parent column the root's index counts
// as 0 instead, so one node shows two ids depending on the row.
int16_t node_id(zolt_db_t *mdb, const zolt_node_t *node, bool holder_root_as_zero)
{
    // The parent is dereferenced without a test, so this must not be called for the root. own_id
    // and parent_column_id both check for a parent first.
    const zolt_node_t *holder = node->parent;
    // With 8 leaf slots at the holder's stride, a holder index of 3 and a node index of 5, the id
    // is 8 * 3 + 5 = 29. If the holder is the root, the same node gets 8 * -1 + 5 = -3 when the
    // flag is false and 8 * 0 + 5 = 5 when it is true.
    const int holder_idx =
        holder_root_as_zero && holder->node_idx == ZOLT_NODE_IDX_INVALID ? 0 : holder->node_idx;
    // The sum is formed as int and narrowed only at the end. Ids are not unique: the holder's own
    // parent plays no part, so two holders with the same stride and index give equal ids to
    // children with equal indexes. Do not use an id to look up a node.
    return static_cast<int16_t>(leaf_slots(mdb, holder->stride_idx) * holder_idx + node->node_idx);
}

// The root has no holder to compute from and shows as 0. Any other node uses its holder's index
// unchanged, so direct children of the root get ids based on -1.
int16_t own_id(zolt_db_t *mdb, const zolt_node_t *node) { return node->parent ? node_id(mdb, node, false) : 0; }

// The id a node shows when it stands in the parent column of another node's row. The argument is
// the parent itself, not the child whose row is being written.
int16_t parent_column_id(zolt_db_t *mdb, const zolt_node_t *parent)
{
    // A parent that is the root shows as the invalid index here, although the root's own row gives
    // it id 0.
    return parent->parent ? node_id(mdb, parent, true) : ZOLT_NODE_IDX_INVALID;
}

// The low 16 bits of the slot counter of an entry; 0 without node statistics.
int16_t slot_counter(const zolt_node_t *node, int16_t entry_idx)
{
    // Both the status record and the statistics inside it may be absent, so each pointer is tested
    // before the next is followed.
    const zolt_node_stats_t *stats = node->node_status ? node->node_status->node_stats : nullptr;
    if (!stats)
        return 0;
    // Once statistics exist, their counter array must exist too, and the entry index must lie
    // below stride_size. The index check made by the argument validators uses the context's slot
    // tables instead, so the two sizes have to agree.
    assert(stats->node_counters);
    assert(entry_idx >= 0 && entry_idx < stats->stride_size);
    // The mask drops the high bits, and the conversion then makes large values negative. A counter
    // of 65537 shows as 1, and one of 40000 shows as -25536.
    return static_cast<int16_t>(stats->node_counters[entry_idx] & 0xffffu);
}

// All rows share this layout so that the columns line up. The tag must be two characters wide:
// with the space after it, it fills the three columns that the table heading leaves blank. The row
// ends after a separator with no line break, so that the key can follow on the same line.
void append_row(sb_t &sb, const char *tag, int n0, int n1, int n2, int p0, int p1, int p2, int v0, int v1, int v2,
                int v3)
{
    zolt::sb_append(sb, "%s %8d %7d %7d | %8d %7d %7d | %8d %8d %8d %8d | ", tag, n0, n1, n2, p0, p1, p2, v0, v1, v2,
                    v3);
}

// An entry's row: the holding node and the entry's index, the holding node
// again with its own index, then 0, 0, 0 and the entry's slot counter.
void append_entry_row(sb_t &sb, const char *tag, zolt_db_t *mdb, const zolt_node_t *node, int16_t entry_idx)
{
    const int16_t id = own_id(mdb, node);
    append_row(sb, tag, node->stride_idx, id, entry_idx, node->stride_idx, id, node->node_idx, 0, 0, 0,
               slot_counter(node, entry_idx));
}

// ---- nested records ---------------------------------------------------------------------------

void render_key(sb_t &sb, const sa_t &sa, zolt_key_t *key)
{
    // There is no null test here; the places that pass a node's base_key test it first. The
    // caller's string arguments are handed on, so the key is written in the same text type as the
    // record around it.
    zolt::render_member(sb, sa, key, zolt_key_t_to_string_buffer);
}

// This goes through the exported function, so the data record is validated again on the way. The
// entries of a node take the other route and are rendered through the internal functions without
// that check.
void render_node_data(sb_t &sb, const sa_t &sa, zolt_db_t *mdb, zolt_node_data_t *node_data)
{
    zolt::render_nested(sb, sa, zolt_node_data_t_to_string_buffer, [&](zolt_node_data_t_string_args_t &s) {
        s.mdb = mdb;
        s.node_data = node_data;
    });
}

bool db_and_node_valid(zolt_db_t *mdb, zolt_node_t *node)
{
    // The database comes first because the node's validator is given it. The checks that follow in
    // the callers then index the context's tables by the node's stride.
    return zolt_db_t_validate(mdb) && zolt_node_t_validate(node, mdb);
}

// An entry is rendered with the node holding it: its index must be one of
// that node's slots, as the trace row reads the node's counter at it.
bool entry_idx_fits(int16_t entry_idx, const zolt_stride_t *slots_at_stride, const zolt_node_t *node)
{
    // The upper bound is exclusive: with 8 slots, 0 to 7 pass and 8 fails. The node's stride is
    // used as an index, so the node must have been validated before this is called.
    return entry_idx >= 0 && entry_idx < slots_at_stride[node->stride_idx];
}

} // namespace

// ---- the subjects a record may be rendered with -------------------------------------------------

extern "C" {

ZOLT_API int zolt_node_data_t_string_args_t_validate(zolt_node_data_t_string_args_t *args)
{
    // The order matters in all of these validators: a null args ends the chain before any member
    // of it is read.
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && zolt_node_data_t_validate(args->node_data) &&
                       zolt_object_t_string_args_t_validate(&args->string_args));
}

ZOLT_API int zolt_attached_node_t_string_args_t_validate(zolt_attached_node_t_string_args_t *args)
{
    // The entry is validated before its node_idx is read for the range check. The limit comes from
    // the attached-node table, which is separate from the leaf table, so the two must not be
    // swapped.
    return zolt::truth(args && db_and_node_valid(args->mdb, args->node) &&
                       zolt_attached_node_t_validate(args->anode, args->mdb) &&
                       entry_idx_fits(args->anode->node_idx, args->mdb->context->attached_nodes_at_stride,
                                      args->node) &&
                       zolt_object_t_string_args_t_validate(&args->string_args));
}

ZOLT_API int zolt_leaf_node_t_string_args_t_validate(zolt_leaf_node_t_string_args_t *args)
{
    // Same order as for attached entries, but the limit is the number of leaf slots at the node's
    // stride.
    return zolt::truth(args && db_and_node_valid(args->mdb, args->node) &&
                       zolt_leaf_node_t_validate(args->lnode, args->mdb) &&
                       entry_idx_fits(args->lnode->node_idx, args->mdb->context->leaf_nodes_at_stride, args->node) &&
                       zolt_object_t_string_args_t_validate(&args->string_args));
}

ZOLT_API int zolt_node_t_string_args_t_validate(zolt_node_t_string_args_t *args)
{
    // Nothing is asked here about the node's parent or base key. Both may be null, and the node
    // renderers handle that themselves.
    return zolt::truth(args && db_and_node_valid(args->mdb, args->node) &&
                       zolt_object_t_string_args_t_validate(&args->string_args));
}

ZOLT_API int zolt_db_t_string_args_t_validate(zolt_db_t_string_args_t *args)
{
    return zolt::truth(args && zolt_db_t_validate(args->mdb) &&
                       zolt_object_t_string_args_t_validate(&args->string_args));
}

} // extern "C"

// ---- texts --------------------------------------------------------------------------------------

namespace {

// The internal functions check nothing themselves. They are reached through the exported
// functions, which validate first, or from node_detail, which works on a node that has already
// been validated.
char *zolt_node_data_t_to_string_buffer_internal(zolt_node_data_t_string_buffer_args_t *args)
{
    return zolt::render_subjects(args, [](sb_t &sb, const sa_t &sa, zolt_node_data_t_string_args_t &s) {
        // The key at the end is written for whatever type gets that far, so NONE has to leave
        // here.
        if (sa.type == ZOLT_STRING_TYPE_NONE)
            return;
        if (sa.type == ZOLT_STRING_TYPE_BRIEF) {
            zolt::sb_append(sb, "data %p, key ", s.node_data->data);
        } else if (sa.type == ZOLT_STRING_TYPE_DETAIL) {
            zolt::sb_append(sb, "Zolt Node Data:\n");
            zolt::sb_append(sb, "Data - %p\n", s.node_data->data);
        }
        // TABLE matches neither branch above and arrives here with nothing written, so the key
        // alone completes the row that the attached entry began.
        render_key(sb, sa, s.node_data->key);
    });
}

char *zolt_attached_node_t_to_string_buffer_internal(zolt_attached_node_t_string_buffer_args_t *args)
{
    return zolt::render_subjects(args, [](sb_t &sb, const sa_t &sa, zolt_attached_node_t_string_args_t &s) {
        switch (sa.type) {
        case ZOLT_STRING_TYPE_BRIEF:
            zolt::sb_append(sb, "attached node[%d]:\n", s.anode->node_idx);
            break;
        case ZOLT_STRING_TYPE_DETAIL:
            zolt::sb_append(sb, "Zolt Attached Node[%d]:\n", s.anode->node_idx);
            break;
        case ZOLT_STRING_TYPE_TABLE:
            append_entry_row(sb, "A ", s.mdb, s.node, s.anode->node_idx);
            break;
        // Leaving here, instead of breaking out, keeps the data below from being written for a
        // type that has no heading.
        default:
            return;
        }
        // An attached slot may be empty. It still gets its heading or row, just without data after
        // it.
        if (s.anode->node_data)
            render_node_data(sb, sa, s.mdb, s.anode->node_data);
    });
}

char *zolt_leaf_node_t_to_string_buffer_internal(zolt_leaf_node_t_string_buffer_args_t *args)
{
    return zolt::render_subjects(args, [](sb_t &sb, const sa_t &sa, zolt_leaf_node_t_string_args_t &s) {
        const zolt_leaf_node_t *lnode = s.lnode;
        // The lowest bit of leaf tells which member of the union is in use: set means node_data,
        // clear means child_node. The other member must not be followed, as both share the same
        // storage. An empty slot gives false here and a null child below, so at most one of the
        // two holds.
        const bool holds_data = (lnode->leaf & 1u) && lnode->u.node_data;
        const zolt_node_t *child = !(lnode->leaf & 1u) ? lnode->u.child_node : nullptr;
        switch (sa.type) {
        case ZOLT_STRING_TYPE_BRIEF:
            zolt::sb_append(sb, "leaf node[%d]:\n", lnode->node_idx);
            break;
        case ZOLT_STRING_TYPE_DETAIL:
            zolt::sb_append(sb, "Zolt Leaf Node[%d]:\n", lnode->node_idx);
            if (child) {
                // A child carries the index of the leaf slot that holds it. The node ids in the
                // table depend on this, as they are computed from the node's own index.
                assert(child->node_idx == lnode->node_idx);
                zolt::sb_append(sb, "Child Node[%d - %d]:\n", child->stride_idx, child->node_idx);
            }
            break;
        case ZOLT_STRING_TYPE_TABLE:
            // The tag LC marks a slot that leads to a child node. A slot with data, or an empty
            // one, gets the plain L.
            append_entry_row(sb, child ? "LC" : "L ", s.mdb, s.node, lnode->node_idx);
            break;
        default:
            return;
        }
        // A leaf with data shows the key of that data, and one with a child shows the child's base
        // key if it has one. An empty slot adds no key. Unlike an attached entry, a leaf's data
        // pointer is not printed.
        if (holds_data)
            render_key(sb, sa, lnode->u.node_data->key);
        else if (child && child->base_key)
            render_key(sb, sa, child->base_key);
    });
}

// The two overloads let render_entries fill in either kind of string arguments, whose entry
// members have different names.
void set_entry(zolt_attached_node_t_string_args_t &s, zolt_attached_node_t *anode) { s.anode = anode; }
void set_entry(zolt_leaf_node_t_string_args_t &s, zolt_leaf_node_t *lnode) { s.lnode = lnode; }

void node_brief(sb_t &sb, const sa_t &sa, const zolt_node_t *node)
{
    zolt::sb_append(sb, "node[%d - %d], key ", node->stride_idx, node->node_idx);
    if (node->base_key)
        render_key(sb, sa, node->base_key);
    else
        zolt::sb_append(sb, "na, ");
    // The parent is identified by stride and index, the same pair that opens the line for the node
    // itself. The root writes [null] instead.
    zolt::sb_append(sb, "parent ");
    if (const zolt_node_t *parent = node->parent) {
        zolt::sb_append(sb, "[%d - %d], key ", parent->stride_idx, parent->node_idx);
        if (parent->base_key)
            render_key(sb, sa, parent->base_key);
    } else {
        zolt::sb_append(sb, "[null] ");
    }
    // The casts give the variable argument list the unsigned type that %u expects, whatever
    // integer type the counters have.
    zolt::sb_append(sb, "valid attached|leaf|child nodes - %u|%u|%u\n",
                    static_cast<unsigned>(node->valid_attached_nodes), static_cast<unsigned>(node->valid_leaf_nodes),
                    static_cast<unsigned>(node->valid_child_nodes));
}

// Renders every non-empty entry of one of a node's arrays in index order.
// The entry pointer is the last subject of an entry's string arguments.
template <class E, class A, class Set>
void render_entries(sb_t &sb, const sa_t &sa, zolt_db_t *mdb, zolt_node_t *node, E *entries,
                    const zolt_stride_t *slots_at_stride, char *(*render_entry)(A *), Set &&is_set)
{
    // A node without this array simply adds nothing.
    if (!entries)
        return;
    // The number of slots depends on the node's stride, and the whole array is walked because used
    // slots can lie between empty ones. The table passed in must belong to the same kind of entry
    // as the array, or the walk would stop at the wrong place.
    for (int i = 0; i < slots_at_stride[node->stride_idx]; ++i) {
        E *entry = &entries[i];
        // The renderers print and look up by the entry's own node_idx, not by i. Since i stays
        // within the slot count, this equality stands in for the range check that the internal
        // renderers do not make.
        assert(entry->node_idx == i);
        if (!is_set(*entry))
            continue;
        // The generic lambda serves both kinds of string arguments: the database and node members
        // are named alike in the two, and set_entry covers the member that differs.
        zolt::render_nested(sb, sa, render_entry, [&](auto &s) {
            s.mdb = mdb;
            s.node = node;
            set_entry(s, entry);
        });
    }
}

// Covers one node only. Children appear as leaf entries with their position and base key, and
// their own entries are not visited, so the text does not grow with the depth of the trie.
void node_detail(sb_t &sb, const sa_t &sa, zolt_db_t *mdb, zolt_node_t *node)
{
    zolt::sb_append(sb, "Zolt Node[%d - %d]:\n", node->stride_idx, node->node_idx);
    if (node->base_key)
        render_key(sb, sa, node->base_key);
    if (const zolt_node_t *parent = node->parent) {
        zolt::sb_append(sb, "Parent Node[%d - %d]:\n", parent->stride_idx, parent->node_idx);
        if (parent->base_key)
            render_key(sb, sa, parent->base_key);
    }
    zolt::sb_append(sb, "valid attached nodes - %u\n", static_cast<unsigned>(node->valid_attached_nodes));
    zolt::sb_append(sb, "valid leaf nodes  - %u\n", static_cast<unsigned>(node->valid_leaf_nodes));
    zolt::sb_append(sb, "valid child nodes    - %u\n", static_cast<unsigned>(node->valid_child_nodes));
    // The node was validated at the door: its entries are rendered without
    // validating it again for each of them.
    render_entries(sb, sa, mdb, node, node->attached_nodes, mdb->context->attached_nodes_at_stride,
                   zolt_attached_node_t_to_string_buffer_internal,
                   [](const zolt_attached_node_t &e) { return e.node_data != nullptr; });
    // Testing the raw pointer catches slots with data and slots with a child alike, without
    // looking at the leaf bit.
    render_entries(sb, sa, mdb, node, node->leaf_nodes, mdb->context->leaf_nodes_at_stride,
                   zolt_leaf_node_t_to_string_buffer_internal,
                   [](const zolt_leaf_node_t &e) { return e.u.raw_ptr != nullptr; });
    if (node->node_status && node->node_status->node_stats)
        zolt::render_member(sb, sa, node->node_status->node_stats, zolt_node_stats_t_to_string_buffer);
}

void node_row(sb_t &sb, const sa_t &sa, zolt_db_t *mdb, const zolt_node_t *node)
{
    const zolt_node_t *parent = node->parent;
    // For the root this gives id 0 in the first group and the invalid index in all three parent
    // columns. The last column is 0 because the slot counter belongs to entries; entry rows in
    // turn put 0 in the three columns that hold the valid counts here.
    append_row(sb, "N ", node->stride_idx, own_id(mdb, node), node->node_idx,
               parent ? parent->stride_idx : ZOLT_NODE_IDX_INVALID,
               parent ? parent_column_id(mdb, parent) : ZOLT_NODE_IDX_INVALID,
               parent ? parent->node_idx : ZOLT_NODE_IDX_INVALID, node->valid_attached_nodes, node->valid_leaf_nodes,
               node->valid_child_nodes, 0);
    // A node without a base key gets a fixed 0/0, so the key column is never left blank.
    if (node->base_key)
        render_key(sb, sa, node->base_key);
    else
        zolt::sb_append(sb, "0/0");
}

char *zolt_node_t_to_string_buffer_internal(zolt_node_t_string_buffer_args_t *args)
{
    // NONE matches no branch and nothing follows them, so no early return is needed, unlike in the
    // node data and database renderers.
    return zolt::render_subjects(args, [](sb_t &sb, const sa_t &sa, zolt_node_t_string_args_t &s) {
        if (sa.type == ZOLT_STRING_TYPE_BRIEF)
            node_brief(sb, sa, s.node);
        else if (sa.type == ZOLT_STRING_TYPE_DETAIL)
            node_detail(sb, sa, s.mdb, s.node);
        else if (sa.type == ZOLT_STRING_TYPE_TABLE)
            node_row(sb, sa, s.mdb, s.node);
    });
}

char *zolt_db_t_to_string_buffer_internal(zolt_db_t_string_buffer_args_t *args)
{
    return zolt::render_subjects(args, [](sb_t &sb, const sa_t &sa, zolt_db_t_string_args_t &s) {
        // Configuration and status are rendered below for every other type, so NONE must leave
        // before them.
        if (sa.type == ZOLT_STRING_TYPE_NONE)
            return;
        if (sa.type == ZOLT_STRING_TYPE_DETAIL) {
            zolt::sb_append(sb, "Zolt DB:\n");
        } else if (sa.type == ZOLT_STRING_TYPE_TABLE) {
            zolt::sb_append(sb, "%s\n", rule);
            // The widths of this line follow from the columns below it: 8 + 1 + 7 + 1 + 7 = 24 for
            // each of the node groups and 4 * 8 + 3 = 35 for the counts. Change them together with
            // the format in append_row.
            zolt::sb_append(sb, "   %-24s | %-24s | %-35s |\n", " Node", " Parent Node", "Valid Nodes");
            zolt::sb_append(sb, "%s\n", rule);
            zolt::sb_append(sb, "   %8s %7s %7s | %8s %7s %7s | %8s %8s %8s %8s | %4s\n", "Stride", "Node Id",
                            "Index", "Stride", "Node Id", "Index", "Attached", "Leaf", "Child", "Nodes", "Keys");
            zolt::sb_append(sb, "%s", rule);
        }
        // For BRIEF these two members are the whole text, since only DETAIL and TABLE write a
        // heading.
        zolt::render_member(sb, sa, s.mdb->config, zolt_config_t_to_string_buffer);
        zolt::render_member(sb, sa, s.mdb->status, zolt_status_t_to_string_buffer);
    });
}

} // namespace

extern "C" ZOLT_API char *zolt_node_status_t_to_string_buffer(zolt_node_status_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_STRING, zolt_node_status_t_string_buffer_args_t_validate, args,
                     "Failed to validate node status string buffer args", nullptr);
    return zolt::render(args, [](sb_t &sb, const sa_t &sa, zolt_node_status_t *node_status) {
        if (sa.type == ZOLT_STRING_TYPE_DETAIL)
            zolt::sb_append(sb, "Node Status:\n");
        // The statistics are optional and are left out for TABLE, so a status record adds nothing
        // to a trace table.
        if ((sa.type == ZOLT_STRING_TYPE_BRIEF || sa.type == ZOLT_STRING_TYPE_DETAIL) && node_status->node_stats)
            zolt::render_member(sb, sa, node_status->node_stats, zolt_node_stats_t_to_string_buffer);
    });
}

// The exported functions of a record with several subjects: the buffer-arguments
// validator, the validated entry, the static-buffer form and the default form,
// which takes the subjects (PARAMS) and passes them on in order (SUBJECTS).
#define ZOLT_EXPAND(...) __VA_ARGS__
// PARAMS and SUBJECTS are passed in parentheses so that their commas do not split the macro's
// arguments, and ZOLT_EXPAND then strips those around SUBJECTS. For zolt_node_t the initializer
// becomes a{zolt::default_string_args(), mdb, node}. The values are matched by position, so their
// order must be that of the members in the string arguments struct. The matching internal function
// must be declared before the macro is used.
#define ZOLT_SUBJECTS_STRING_FAMILY_DEFINE(T, BUFSIZE, FAILMSG, PARAMS, SUBJECTS)                   \
    extern "C" ZOLT_API char *T##_to_string_buffer(T##_string_buffer_args_t *args)                 \
    {                                                                                             \
        ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_STRING, T##_string_buffer_args_t_validate, args, FAILMSG, \
                         nullptr);                                                                \
        return T##_to_string_buffer_internal(args);                                               \
    }                                                                                             \
    ZOLT_STRING_BUFFER_FORMS_DEFINE(T, BUFSIZE)                                                   \
    extern "C" ZOLT_API char *T##_to_string_default PARAMS                                         \
    {                                                                                             \
        T##_string_args_t a{zolt::default_string_args(), ZOLT_EXPAND SUBJECTS};                   \
        return T##_to_string(&a);                                                                 \
    }

// The string arguments are built from the subjects in the order given here. The database has a
// larger buffer size than the others, 2048 against 256, as its text takes in the configuration and
// status records.
ZOLT_SUBJECTS_STRING_FAMILY_DEFINE(zolt_node_data_t, 256, "Failed to validate node data string buffer args",
                                   (zolt_db_t * mdb, zolt_node_data_t *node_data), (mdb, node_data))
ZOLT_SUBJECTS_STRING_FAMILY_DEFINE(zolt_attached_node_t, 256, "Failed to validate attached node string buffer args",
                                   (zolt_db_t * mdb, zolt_node_t *node, zolt_attached_node_t *anode),
                                   (mdb, node, anode))
ZOLT_SUBJECTS_STRING_FAMILY_DEFINE(zolt_leaf_node_t, 256, "Failed to validate leaf node string buffer args",
                                   (zolt_db_t * mdb, zolt_node_t *node, zolt_leaf_node_t *lnode), (mdb, node, lnode))
ZOLT_SUBJECTS_STRING_FAMILY_DEFINE(zolt_node_t, 256, "Failed to validate node string buffer args",
                                   (zolt_db_t * mdb, zolt_node_t *node), (mdb, node))
ZOLT_SUBJECTS_STRING_FAMILY_DEFINE(zolt_db_t, 2048, "Failed to validate db string buffer args", (zolt_db_t * mdb),
                                   (mdb))
