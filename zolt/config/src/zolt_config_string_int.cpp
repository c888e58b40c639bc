// Text of the configuration: a one-line summary or a detailed block, with the
// key, node and memory configurations rendered inside it.
#include "zolt_base_int.h"

// Renders a configuration as text, either into a caller's buffer or into a static one of 256
// bytes. The generated default form fills in brief arguments and passes them through the static
// form to the buffer renderer below, which writes the configuration's own fields and then its
// member records.
ZOLT_STRING_FAMILY_DEFINE(zolt_config_t, 256, zolt_config_t_validate)

extern "C" ZOLT_API char *zolt_config_t_to_string_buffer(zolt_config_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_CONFIG, ZOLT_SUBMOD_STRING, zolt_config_t_string_buffer_args_t_validate, args,
                     "Failed to validate config string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_config_t *config) {
        switch (sa.type) {
        case ZOLT_STRING_TYPE_BRIEF:
            zolt::sb_append(sb, "[%s]: lpm %s, node stats %s, ", config->app_name, zolt::yes_no(config->lpm),
                            zolt::yes_no(config->node_config.node_stats_enable));
            break;
        case ZOLT_STRING_TYPE_DETAIL:
            zolt::sb_append(sb, "Zolt Config:\n");
            zolt::sb_append(sb, "application  - %s\n", config->app_name);
            zolt::sb_append(sb, "lpm          - %s\n", zolt::yes_no(config->lpm));
            break;
        default:
            // Other types that pass validation add no text, and the rendering frame then returns
            // an empty string.
            return;
        }
        // Each member continues where the previous text stopped, so the order of these calls is
        // the order of the output.
        zolt::render_member(sb, sa, &config->key_config, zolt_key_config_t_to_string_buffer);
        zolt::render_member(sb, sa, &config->node_config, zolt_node_global_config_t_to_string_buffer);
        zolt::render_member(sb, sa, &config->memory_config, zolt_memory_config_t_to_string_buffer);
        // The brief summary is one line shared with the members, so its newline has to wait until
        // they are written.
        if (sa.type == ZOLT_STRING_TYPE_BRIEF)
            zolt::sb_append(sb, "\n");
    });
}
