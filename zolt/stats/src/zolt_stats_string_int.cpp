// Text of the counter records: one line per record in the brief form, one
// line per counter in the detailed form.
#include "zolt_base_int.h"

#include <cstring>

// Turns counter records into text. Each to_string_buffer function checks its args and hands
// zolt::render a lambda that appends to the string buffer in the requested form; a form other than
// brief or detail appends nothing. Records that contain other counter records print them through
// zolt::render_member and the inner record's own function, so a change to an inner layout shows up
// in the outer text too.
ZOLT_STRING_FAMILY_DEFINE(zolt_memory_stats_t, 256, ZOLT_OBJECT_NOT_NULL)
ZOLT_STRING_FAMILY_DEFINE(zolt_operation_stats_t, 256, ZOLT_OBJECT_NOT_NULL)
ZOLT_STRING_FAMILY_DEFINE(zolt_node_operation_stats_t, 256, ZOLT_OBJECT_NOT_NULL)
ZOLT_STRING_FAMILY_DEFINE(zolt_node_stats_base_t, 256, ZOLT_OBJECT_NOT_NULL)
ZOLT_STRING_FAMILY_DEFINE(zolt_node_stats_t, 256, ZOLT_OBJECT_NOT_NULL)
ZOLT_STRING_FAMILY_DEFINE(zolt_node_global_stats_t, 256, ZOLT_OBJECT_NOT_NULL)
ZOLT_STRING_FAMILY_DEFINE(zolt_stats_t, 256, ZOLT_OBJECT_NOT_NULL)

namespace {

// Gives a counter the exact type that %llu expects. Variadic arguments are not converted to suit
// the format string, so a counter of another integer type must be cast before it is passed.
unsigned long long ull(zolt_counter_t c) { return static_cast<unsigned long long>(c); }

} // namespace

extern "C" {

ZOLT_API char *zolt_memory_stats_t_to_string_buffer(zolt_memory_stats_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_STATS, ZOLT_SUBMOD_STRING, zolt_memory_stats_t_string_buffer_args_t_validate, args,
                     "Failed to validate memory stats string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_memory_stats_t *s) {
        if (sa.type == ZOLT_STRING_TYPE_BRIEF) {
            // Each pair is calls|bytes: 3 allocations of 96 bytes in total and 1 free of 32 print
            // as "alloc 3|96, free 1|32". The arguments therefore alternate, while the detailed
            // form below lists both call counts before the byte counts.
            zolt::sb_append(sb, "alloc %llu|%llu, free %llu|%llu, overhead %llu\n", ull(s->alloc_calls),
                            ull(s->allocated_bytes), ull(s->free_calls), ull(s->freed_bytes), ull(s->overhead_bytes));
        } else if (sa.type == ZOLT_STRING_TYPE_DETAIL) {
            zolt::sb_append(sb, "Zolt Memory Statistics:\n");
            zolt::sb_append(sb, "allocation calls   - %llu\n", ull(s->alloc_calls));
            zolt::sb_append(sb, "deallocation calls - %llu\n", ull(s->free_calls));
            zolt::sb_append(sb, "allocated bytes    - %llu\n", ull(s->allocated_bytes));
            zolt::sb_append(sb, "deallocated bytes  - %llu\n", ull(s->freed_bytes));
            zolt::sb_append(sb, "overhead bytes     - %llu\n", ull(s->overhead_bytes));
        }
    });
}

ZOLT_API char *zolt_operation_stats_t_to_string_buffer(zolt_operation_stats_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_STATS, ZOLT_SUBMOD_STRING, zolt_operation_stats_t_string_buffer_args_t_validate, args,
                     "Failed to validate operation stats string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_operation_stats_t *s) {
        if (sa.type == ZOLT_STRING_TYPE_BRIEF) {
            // Each pair is succeeded|failed, so 5 adds and 1 failed add print as "adds 5|1". The
            // two counters are separate rather than total and part: zolt_remove, for one, raises
            // either removes or failed_removes for a call, not both.
            zolt::sb_append(sb, "adds %llu|%llu, updates %llu|%llu, removes %llu|%llu, lookups %llu|%llu\n",
                            ull(s->adds), ull(s->failed_adds), ull(s->updates), ull(s->failed_updates),
                            ull(s->removes), ull(s->failed_removes), ull(s->lookups), ull(s->failed_lookups));
        } else if (sa.type == ZOLT_STRING_TYPE_DETAIL) {
            zolt::sb_append(sb, "Zolt Operation Statistics:\n");
            zolt::sb_append(sb, "adds           - %llu\n", ull(s->adds));
            zolt::sb_append(sb, "failed adds    - %llu\n", ull(s->failed_adds));
            zolt::sb_append(sb, "updates        - %llu\n", ull(s->updates));
            zolt::sb_append(sb, "failed updates - %llu\n", ull(s->failed_updates));
            zolt::sb_append(sb, "removes        - %llu\n", ull(s->removes));
            zolt::sb_append(sb, "failed removes - %llu\n", ull(s->failed_removes));
            zolt::sb_append(sb, "lookups        - %llu\n", ull(s->lookups));
            zolt::sb_append(sb, "failed lookups - %llu\n", ull(s->failed_lookups));
        }
    });
}

ZOLT_API char *zolt_node_operation_stats_t_to_string_buffer(zolt_node_operation_stats_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_STATS, ZOLT_SUBMOD_STRING, zolt_node_operation_stats_t_string_buffer_args_t_validate,
                     args, "Failed to validate node operation stats string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_node_operation_stats_t *s) {
        // The 24 counters run in groups of six per operation, in record order.
        static_assert(sizeof(zolt_node_operation_stats_t) == 24 * sizeof(zolt_counter_t));
        zolt_counter_t c[24];
        // The copy gives a flat array that the loops below can index by position. The
        // static_assert guards the size alone, so a reordering of the record's members would still
        // build and would print counts under the wrong labels.
        memcpy(c, s, sizeof c);
        if (sa.type == ZOLT_STRING_TYPE_BRIEF) {
            // Within each group of six the pairs run node, attached, leaf, each as
            // succeeded|failed. The removes, for example, take c[12] to c[17], with c[16]|c[17]
            // for leaf entries.
            zolt::sb_append(sb,
                            "adds node %llu|%llu, attached %llu|%llu, leaf %llu|%llu, "
                            "updates node %llu|%llu, attached %llu|%llu, leaf %llu|%llu, "
                            "removes node %llu|%llu, attached %llu|%llu, leaf %llu|%llu, "
                            "lookups node %llu|%llu, attached %llu|%llu, leaf %llu|%llu\n",
                            ull(c[0]), ull(c[1]), ull(c[2]), ull(c[3]), ull(c[4]), ull(c[5]), ull(c[6]), ull(c[7]),
                            ull(c[8]), ull(c[9]), ull(c[10]), ull(c[11]), ull(c[12]), ull(c[13]), ull(c[14]),
                            ull(c[15]), ull(c[16]), ull(c[17]), ull(c[18]), ull(c[19]), ull(c[20]), ull(c[21]),
                            ull(c[22]), ull(c[23]));
        } else if (sa.type == ZOLT_STRING_TYPE_DETAIL) {
            // The order of both tables must follow the counters in the record, because the index
            // is computed from the positions in them.
            static const char *const ops[] = {"adds", "updates", "removes", "lookups"};
            static const char *const targets[] = {"node", "attached node", "leaf node"};
            zolt::sb_append(sb, "Zolt Node Operations Statistics:\n");
            // The longest label, "failed updates to attached node", has 31 characters, so it fits
            // with its terminator. A longer operation or target name would need this size and the
            // width of 31 below raised together, or the label could be cut and the column would
            // shift.
            char label[40];
            for (int op = 0; op < 4; ++op)
                for (int t = 0; t < 3; ++t)
                    for (int failed = 0; failed < 2; ++failed) {
                        snprintf(label, sizeof label, "%s%s to %s", failed ? "failed " : "", ops[op], targets[t]);
                        // With op 2, t 2 and failed 1 the index is 2 * 6 + 2 * 2 + 1 = 17,
                        // labelled "failed removes to leaf node". Shorter labels are padded to 31
                        // characters so that the dashes line up.
                        zolt::sb_append(sb, "%-31s - %llu\n", label, ull(c[op * 6 + t * 2 + failed]));
                    }
        }
    });
}

ZOLT_API char *zolt_node_stats_base_t_to_string_buffer(zolt_node_stats_base_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_STATS, ZOLT_SUBMOD_STRING, zolt_node_stats_base_t_string_buffer_args_t_validate, args,
                     "Failed to validate node stats base string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_node_stats_base_t *s) {
        if (sa.type == ZOLT_STRING_TYPE_BRIEF) {
            // The pairs here are not succeeded|failed as in the operation lines: the second number
            // is the valid count, so attached_nodes 8 with valid_attached_nodes 3 prints as
            // "attacheds 8|3". Children and nodes have a single number each.
            zolt::sb_append(sb, "ndata %llu, attacheds %llu|%llu, leafs %llu|%llu, children %llu, nodes %llu\n",
                            ull(s->data_objects), ull(s->attached_nodes), ull(s->valid_attached_nodes),
                            ull(s->leaf_nodes), ull(s->valid_leaf_nodes), ull(s->valid_child_nodes), ull(s->nodes));
        } else if (sa.type == ZOLT_STRING_TYPE_DETAIL) {
            zolt::sb_append(sb, "Zolt Node Statistics:\n");
            zolt::sb_append(sb, "Zolt Node Base Statistics:\n");
            zolt::sb_append(sb, "data objects         - %llu\n", ull(s->data_objects));
            zolt::sb_append(sb, "attached nodes       - %llu\n", ull(s->attached_nodes));
            zolt::sb_append(sb, "valid attached nodes - %llu\n", ull(s->valid_attached_nodes));
            zolt::sb_append(sb, "leaf nodes           - %llu\n", ull(s->leaf_nodes));
            zolt::sb_append(sb, "valid leaf nodes     - %llu\n", ull(s->valid_leaf_nodes));
            zolt::sb_append(sb, "valid child nodes    - %llu\n", ull(s->valid_child_nodes));
            zolt::sb_append(sb, "nodes                - %llu\n", ull(s->nodes));
        }
    });
}

ZOLT_API char *zolt_node_stats_t_to_string_buffer(zolt_node_stats_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_STATS, ZOLT_SUBMOD_STRING, zolt_node_stats_t_string_buffer_args_t_validate, args,
                     "Failed to validate node stats string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_node_stats_t *s) {
        // Other forms leave before the assert and the member rendering, which lets the code below
        // treat everything that is not brief as detail.
        if (sa.type != ZOLT_STRING_TYPE_BRIEF && sa.type != ZOLT_STRING_TYPE_DETAIL)
            return;
        // Missing counters are acceptable just when the stride size is zero or less, as the loops
        // below then make no pass and never read the array.
        assert(s->node_counters || s->stride_size <= 0);
        const bool brief = sa.type == ZOLT_STRING_TYPE_BRIEF;
        if (brief) {
            zolt::sb_append(sb, "stride size %u, counters ", static_cast<unsigned>(s->stride_size));
            // The size is clamped to zero before the cast, because a negative value would become a
            // huge size_t bound. For three slots holding 4, 0 and 7 the loop appends "0|4 1|0 2|7
            // ", each item with its trailing space, and the newline after the loop ends the line.
            for (size_t i = 0; i < static_cast<size_t>(s->stride_size > 0 ? s->stride_size : 0); ++i)
                zolt::sb_append(sb, "%zu|%llu ", i, ull(s->node_counters[i]));
            zolt::sb_append(sb, "\n");
        } else {
            zolt::sb_append(sb, "Zolt Node Statistics:\n");
            zolt::sb_append(sb, "stride size - %u\n", static_cast<unsigned>(s->stride_size));
            // Same clamp as in the brief form, but one line per slot: slot 2 holding 7 gives
            // "node[2]    - 7". The gap is fixed, so the dashes move one column to the right from
            // slot 10 on.
            for (size_t i = 0; i < static_cast<size_t>(s->stride_size > 0 ? s->stride_size : 0); ++i)
                zolt::sb_append(sb, "node[%zu]    - %llu\n", i, ull(s->node_counters[i]));
        }
        // The base counters and then the operation counters follow the slots. Passing sa on hands
        // the inner functions the same string settings, and they add their own headings and line
        // ends.
        zolt::render_member(sb, sa, &s->base_stats, zolt_node_stats_base_t_to_string_buffer);
        zolt::render_member(sb, sa, &s->op_stats, zolt_node_operation_stats_t_to_string_buffer);
    });
}

ZOLT_API char *zolt_node_global_stats_t_to_string_buffer(zolt_node_global_stats_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_STATS, ZOLT_SUBMOD_STRING, zolt_node_global_stats_t_string_buffer_args_t_validate, args,
                     "Failed to validate root node stats string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_node_global_stats_t *s) {
        // This record has no heading of its own; its text is that of the base counters. The test
        // keeps other forms from reaching the inner function.
        if (sa.type == ZOLT_STRING_TYPE_BRIEF || sa.type == ZOLT_STRING_TYPE_DETAIL)
            zolt::render_member(sb, sa, &s->base_stats, zolt_node_stats_base_t_to_string_buffer);
    });
}

ZOLT_API char *zolt_stats_t_to_string_buffer(zolt_stats_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_STATS, ZOLT_SUBMOD_STRING, zolt_stats_t_string_buffer_args_t_validate, args,
                     "Failed to validate stats string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_stats_t *s) {
        // The heading belongs to the detailed form alone, so that the brief form stays the single
        // line written for the operation counters.
        if (sa.type == ZOLT_STRING_TYPE_DETAIL)
            zolt::sb_append(sb, "Zolt Statistics:\n");
        if (sa.type == ZOLT_STRING_TYPE_BRIEF || sa.type == ZOLT_STRING_TYPE_DETAIL)
            zolt::render_member(sb, sa, &s->op_stats, zolt_operation_stats_t_to_string_buffer);
    });
}

} // extern "C"
