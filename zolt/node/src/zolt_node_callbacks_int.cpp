// The callbacks every operation shares: the default path trace and the two
// node renderers of the trie configuration, with their dispatchers.
#include "zolt_base_int.h"

// __VA_OPT__ drops the comma when no argument follows fmt, so a plain text such as the NULL
// pointer messages below still expands to a well-formed call.
#define CB_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_NODE, ZOLT_SUBMOD_CALLBACKS, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Renders one subject of family T (node, leaf entry or attached entry): into
// the given buffer configuration when there is one, else into T's static buffer.
template <class BufferArgs, class Args>
char *render(const Args &subject, const zolt_string_buffer_config_t *sbc, char *(*to_string_buffer)(BufferArgs *),
             char *(*to_string)(Args *))
{
    // The renderers take a non-const pointer while the subject is a const reference, often bound
    // to a temporary, so a local copy is what they work on.
    Args args = subject;
    if (!sbc)
        return to_string(&args);
    // The value initialisation zeroes fields not set below. Each BufferArgs type used here must
    // have the members string_buffer_config and string_args, since the template fills them by
    // name.
    BufferArgs buffer_args{};
    buffer_args.string_buffer_config = *sbc;
    buffer_args.string_args = args;
    return to_string_buffer(&buffer_args);
}

char *render_node(zolt_db_t *mdb, zolt_node_t *node, const zolt_object_t_string_args_t &sa,
                  const zolt_string_buffer_config_t *sbc)
{
    return render(zolt_node_t_string_args_t{sa, mdb, node}, sbc, zolt_node_t_to_string_buffer, zolt_node_t_to_string);
}

// The type of entry is decided by leaf alone: 1 makes it a leaf entry, and other values make it an
// attached entry. A leaf value that does not match the array the entry came from would read it
// through the wrong type.
char *render_entry(zolt_db_t *mdb, zolt_node_t *node, uint8_t leaf, void *entry, const zolt_object_t_string_args_t &sa,
                   const zolt_string_buffer_config_t *sbc)
{
    if (leaf == 1)
        return render(zolt_leaf_node_t_string_args_t{sa, mdb, node, static_cast<zolt_leaf_node_t *>(entry)}, sbc,
                      zolt_leaf_node_t_to_string_buffer, zolt_leaf_node_t_to_string);
    return render(zolt_attached_node_t_string_args_t{sa, mdb, node, static_cast<zolt_attached_node_t *>(entry)}, sbc,
                  zolt_attached_node_t_to_string_buffer, zolt_attached_node_t_to_string);
}

// Prints one line per visited subject, a node when entry is null, else that entry. With leaf_only
// set, nodes and attached entries are skipped and leaf entries still print; with it clear, the
// three kinds all print. The result is ZOLT_TRUE even when nothing was printed, because dispatch
// treats other results as a failed callback.
int zolt_node_path_trace_callback_default(zolt_node_path_trace_callback_context_t *c)
{
    const zolt_node_path_trace_config_t &pt = c->path_trace;
    // The lowest bit alone decides, so a value of 2 counts as off.
    const bool leaf_only = pt.leaf_only & 1u;
    const char *text = nullptr;
    if (!c->entry) {
        if (!leaf_only)
            text = render_node(c->mdb, c->node, pt.string_args, pt.string_buffer_config);
    } else if (c->leaf == 1 || !leaf_only) {
        text = render_entry(c->mdb, c->node, c->leaf, c->entry, pt.string_args, pt.string_buffer_config);
    }
    // text stays null when the filter skipped the subject. The second test keeps an empty
    // rendering from printing a blank line.
    if (text && *text)
        fprintf(pt.fp, "%s\n", text);
    return ZOLT_TRUE;
}

// The slot's parameter is untyped, so context must be the record that
// zolt_node_to_string_buffer_callback builds. Passing the address of its buffer configuration
// makes render choose the buffer variant, never the static one.
char *zolt_node_to_string_buffer_callback_default(void *context)
{
    auto *c = static_cast<zolt_node_to_string_buffer_callback_context_t *>(context);
    if (c->entry)
        return render_entry(c->mdb, c->node, c->leaf, c->entry, c->string_args, &c->string_buffer_config);
    return render_node(c->mdb, c->node, c->string_args, &c->string_buffer_config);
}

char *zolt_node_data_to_string_buffer_callback_default(void *context)
{
    auto *c = static_cast<zolt_node_data_to_string_buffer_callback_context_t *>(context);
    zolt_node_data_t_string_buffer_args_t args{};
    args.string_buffer_config = c->string_buffer_config;
    args.string_args = {c->string_args, c->mdb, c->node_data};
    return zolt_node_data_t_to_string_buffer(&args);
}

} // namespace

extern "C" {

// Overwrites the two renderer slots and touches nothing else in node_cb. On null it logs and
// returns.
ZOLT_API void zolt_node_callback_default_set(zolt_node_callback_config_t *node_cb)
{
    if (!node_cb) {
        CB_LOG(ZOLT_LOG_ERROR, "Node callback pointer is NULL\n");
        return;
    }
    node_cb->node_data_to_string_buffer_cb = zolt_node_data_to_string_buffer_callback_default;
    node_cb->node_to_string_buffer_cb = zolt_node_to_string_buffer_callback_default;
}

ZOLT_API void zolt_node_path_trace_config_default_set(zolt_node_path_trace_config_t *path_trace)
{
    if (!path_trace) {
        CB_LOG(ZOLT_LOG_ERROR, "Node config pointer is NULL\n");
        return;
    }
    *path_trace = {};
    // After the reset string_buffer_config is null and leaf_only is 0, so a default trace renders
    // into the static buffers and prints nodes and both kinds of entry to stdout.
    path_trace->fp = stdout;
    path_trace->string_args = {ZOLT_STRING_TYPE_TABLE, ' ', 0, nullptr};
}

// The default trace has internal linkage; this getter is how the operations' own default traces,
// generated in zolt_node_int.h, reach it.
ZOLT_API zolt_node_path_trace_cb_t zolt_node_path_trace_callback_default_get(void)
{
    return zolt_node_path_trace_callback_default;
}

ZOLT_API char *zolt_node_data_to_string_buffer_callback(zolt_db_t *mdb, zolt_node_data_t *node_data,
                                                        zolt_object_t_string_args_t *string_args,
                                                        zolt_string_buffer_config_t *string_buffer_config)
{
    zolt_node_data_to_string_buffer_callback_context_t context{};
    context.mdb = mdb;
    context.node_data = node_data;
    // Both string parameters are optional: a null one leaves its part of the context zeroed, and
    // the validation below judges the result.
    if (string_args)
        context.string_args = *string_args;
    if (string_buffer_config)
        context.string_buffer_config = *string_buffer_config;
    // These checks come before mdb->config is followed to find the slot.
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_CALLBACKS, zolt_node_data_to_string_buffer_callback_context_t_validate,
                     &context, "Failed to validate node data to string callback context", nullptr);
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_CALLBACKS, zolt_node_data_t_validate, node_data,
                     "Failed to validate node data", nullptr);
    assert(mdb->config->node_config.node_cb.node_data_to_string_buffer_cb);
    return mdb->config->node_config.node_cb.node_data_to_string_buffer_cb(&context);
}

// A null entry asks for the node itself; otherwise leaf tells which kind of entry it is. The
// context lives on this function's stack, so a callback must not keep its address.
ZOLT_API char *zolt_node_to_string_buffer_callback(zolt_db_t *mdb, zolt_node_t *node, uint8_t leaf, void *entry,
                                                   zolt_object_t_string_args_t *string_args,
                                                   zolt_string_buffer_config_t *string_buffer_config)
{
    zolt_node_to_string_buffer_callback_context_t context{};
    context.mdb = mdb;
    context.node = node;
    context.leaf = leaf;
    context.entry = entry;
    if (string_args)
        context.string_args = *string_args;
    if (string_buffer_config)
        context.string_buffer_config = *string_buffer_config;
    ZOLT_ENTRY_CHECK(ZOLT_MOD_NODE, ZOLT_SUBMOD_CALLBACKS, zolt_node_to_string_buffer_callback_context_t_validate,
                     &context, "Failed to validate node to string callback context", nullptr);
    // The slot has to be filled, for instance by zolt_node_callback_default_set; unlike the
    // operations' dispatchers, there is no result for an empty slot.
    assert(mdb->config->node_config.node_cb.node_to_string_buffer_cb);
    return mdb->config->node_config.node_cb.node_to_string_buffer_cb(&context);
}

} // extern "C"
