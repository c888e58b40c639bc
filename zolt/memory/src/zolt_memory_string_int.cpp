// Text of the memory configuration (nothing to show: callbacks are addresses)
// and of the memory status.
#include "zolt_base_int.h"

// Renders the two memory records into a caller's string buffer. Each function checks its argument
// record first, then hands zolt::render a lambda that appends the record's own text.
ZOLT_STRING_FAMILY_DEFINE(zolt_memory_config_t, 256, ZOLT_OBJECT_NOT_NULL)
ZOLT_STRING_FAMILY_DEFINE(zolt_memory_status_t, 256, ZOLT_OBJECT_NOT_NULL)

extern "C" ZOLT_API char *zolt_memory_config_t_to_string_buffer(zolt_memory_config_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_STRING, zolt_memory_config_t_string_buffer_args_t_validate, args,
                     "Failed to validate memory config string buffer args", nullptr);
    // The lambda is empty on purpose: the configuration adds no text of its own, whatever string
    // type is asked for.
    return zolt::render(args, [](zolt_string_buffer_config_t &, const zolt_object_t_string_args_t &,
                                 zolt_memory_config_t *) {});
}

extern "C" ZOLT_API char *zolt_memory_status_t_to_string_buffer(zolt_memory_status_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_STRING, zolt_memory_status_t_string_buffer_args_t_validate, args,
                     "Failed to validate memory status string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_memory_status_t *status) {
        // The detail form gets a heading and then the statistics, the brief form the statistics
        // alone; for any other type this lambda appends nothing.
        if (sa.type == ZOLT_STRING_TYPE_DETAIL)
            zolt::sb_append(sb, "Zolt Memory Status:\n");
        if (sa.type == ZOLT_STRING_TYPE_BRIEF || sa.type == ZOLT_STRING_TYPE_DETAIL)
            zolt::render_member(sb, sa, &status->mem_stats, zolt_memory_stats_t_to_string_buffer);
    });
}
