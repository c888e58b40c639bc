// Text of the node configuration.
#include "zolt_base_int.h"

ZOLT_STRING_FAMILY_DEFINE(zolt_node_global_config_t, 256, ZOLT_OBJECT_NOT_NULL)

extern "C" ZOLT_API char *zolt_node_global_config_t_to_string_buffer(
    zolt_node_global_config_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_STRING, zolt_node_global_config_t_string_buffer_args_t_validate, args,
                     "Failed to validate node global config string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_node_global_config_t *node_config) {
        if (sa.type == ZOLT_STRING_TYPE_BRIEF) {
            zolt::sb_append(sb, "node stats enable - %s\n", zolt::yes_no(node_config->node_stats_enable));
        } else if (sa.type == ZOLT_STRING_TYPE_DETAIL) {
            zolt::sb_append(sb, "Node Config:\n");
            zolt::sb_append(sb, "stats enable - %s\n", zolt::yes_no(node_config->node_stats_enable));
        }
    });
}
