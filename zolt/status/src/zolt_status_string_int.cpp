// Text of the database status: operation, node and memory counters.
#include "zolt_base_int.h"

// Turns the database status into text by descending through its parts. The status renderer writes
// a heading if asked for detail, then passes its statistics, node status and memory status to
// their own renderers, and the node status renderer does the same with its node statistics.
// zolt::render hands each lambda the buffer, the string arguments and the object.
ZOLT_STRING_FAMILY_DEFINE(zolt_status_t, 256, zolt_status_t_validate)
ZOLT_STRING_FAMILY_DEFINE(zolt_node_global_status_t, 256, ZOLT_OBJECT_NOT_NULL)

extern "C" {

ZOLT_API char *zolt_status_t_to_string_buffer(zolt_status_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_STATUS, ZOLT_SUBMOD_STRING, zolt_status_t_string_buffer_args_t_validate, args,
                     "Failed to validate status string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_status_t *status) {
        // String types other than brief and detail add no text here.
        if (sa.type != ZOLT_STRING_TYPE_BRIEF && sa.type != ZOLT_STRING_TYPE_DETAIL)
            return;
        if (sa.type == ZOLT_STRING_TYPE_DETAIL)
            zolt::sb_append(sb, "Zolt Status:\n");
        // The members follow in the order of these calls, in brief output too, which lacks only
        // the heading.
        zolt::render_member(sb, sa, &status->stats, zolt_stats_t_to_string_buffer);
        zolt::render_member(sb, sa, &status->node_status, zolt_node_global_status_t_to_string_buffer);
        zolt::render_member(sb, sa, &status->memory_status, zolt_memory_status_t_to_string_buffer);
    });
}

ZOLT_API char *zolt_node_global_status_t_to_string_buffer(zolt_node_global_status_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_STATUS, ZOLT_SUBMOD_STRING, zolt_node_global_status_t_string_buffer_args_t_validate,
                     args, "Failed to validate node global status string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_node_global_status_t *node_status) {
        // Detail gives heading and statistics, brief the statistics alone, other types neither.
        if (sa.type == ZOLT_STRING_TYPE_DETAIL)
            zolt::sb_append(sb, "Zolt Node Status:\n");
        if (sa.type == ZOLT_STRING_TYPE_BRIEF || sa.type == ZOLT_STRING_TYPE_DETAIL)
            zolt::render_member(sb, sa, &node_status->node_stats, zolt_node_global_stats_t_to_string_buffer);
    });
}

} // extern "C"
