// Callback records shared by the operations: defaults, validation and the
// node renderer dispatchers.
#include "zolt_test_util.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using CallbacksTest = zt::Quiet;

// Shared by the add and lookup defaults, which must agree on the path trace. The cast is needed
// because the validator takes a pointer to non-const.
void expect_default_path_trace(const zolt_node_path_trace_config_t &pt)
{
    EXPECT_EQ(stdout, pt.fp);
    EXPECT_EQ(0, pt.leaf_only);
    EXPECT_EQ(uint32_t{ZOLT_STRING_TYPE_TABLE}, pt.string_args.type);
    EXPECT_EQ(' ', pt.string_args.fill_char);
    EXPECT_EQ(0u, pt.string_args.indent);
    EXPECT_EQ(nullptr, pt.string_args.written);
    EXPECT_EQ(nullptr, pt.string_buffer_config);
    EXPECT_TRUE(zolt_node_path_trace_config_t_validate(const_cast<zolt_node_path_trace_config_t *>(&pt)));
}

// A pre callback that refuses: 0 is not ZOLT_TRUE, and the dispatcher hands it back as its own
// result.
int veto(zolt_add_data_callback_context_t *) { return 0; }

TEST_F(CallbacksTest, DefaultsLeaveOnlyThePathTrace)
{
    zolt_add_config_t add;
    // Filling the record with 0xff first makes every pointer non-null, so a slot that the setter
    // forgot would fail the null checks below instead of passing by luck.
    memset(&add, 0xff, sizeof add);
    zolt_add_config_default_set(&add);
    EXPECT_EQ(nullptr, add.callbacks.data_pre_cb);
    EXPECT_EQ(nullptr, add.callbacks.data_post_cb);
    EXPECT_EQ(nullptr, add.callbacks.path_trace_cb_data);
    EXPECT_EQ(zolt_add_path_trace_callback_default_get(), add.callbacks.path_trace_cb);
    expect_default_path_trace(add.path_trace);
    EXPECT_TRUE(zolt_add_config_t_validate(&add));

    zolt_lookup_config_t lookup;
    memset(&lookup, 0xff, sizeof lookup);
    zolt_lookup_config_default_set(&lookup);
    EXPECT_EQ(nullptr, lookup.callbacks.data_cb);
    EXPECT_EQ(zolt_lookup_path_trace_callback_default_get(), lookup.callbacks.path_trace_cb);
    expect_default_path_trace(lookup.path_trace);
    EXPECT_TRUE(zolt_lookup_config_t_validate(&lookup));

    zolt_node_callback_config_t node_cb{};
    int word = 0;
    // The data word is set before the call because this setter must fill the two function slots
    // and leave the caller's word as it was.
    node_cb.node_to_string_buffer_cb_data = &word;
    zolt_node_callback_default_set(&node_cb);
    EXPECT_NE(nullptr, node_cb.node_data_to_string_buffer_cb);
    EXPECT_NE(nullptr, node_cb.node_to_string_buffer_cb);
    EXPECT_EQ(&word, node_cb.node_to_string_buffer_cb_data);
}

TEST_F(CallbacksTest, NullRecordsOnlyLog)
{
    // The errors must be switched on to be captured. The comparison below is for equality, so each
    // setter has to write exactly one line and return without touching the null record.
    zolt_mod_log_init(ZOLT_LOG_ERROR);
    struct {
        void (*set)();
        const char *fn, *text;
    } const cases[] = {
        {[] { zolt_add_config_default_set(nullptr); }, "zolt_add_config_default_set", "Add config pointer is NULL"},
        {[] { zolt_add_callback_default_set(nullptr); }, "zolt_add_callback_default_set", "Add callback pointer is NULL"},
        {[] { zolt_lookup_config_default_set(nullptr); }, "zolt_lookup_config_default_set",
         "lookup config pointer is NULL"},
        {[] { zolt_lookup_callback_default_set(nullptr); }, "zolt_lookup_callback_default_set",
         "Lookup callback pointer is NULL"},
        {[] { zolt_node_callback_default_set(nullptr); }, "zolt_node_callback_default_set",
         "Node callback pointer is NULL"},
        {[] { zolt_node_path_trace_config_default_set(nullptr); }, "zolt_node_path_trace_config_default_set",
         "Node config pointer is NULL"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zt::prefix(c.fn) + c.text + "\n", zt::captured(c.set));
}

TEST_F(CallbacksTest, PathTraceConfigValidation)
{
    char text[8];
    // The second field is the count of bytes used: 9 of 8 makes a buffer that cannot be valid,
    // while 0 of 8 is empty and usable.
    zolt_string_buffer_config_t good_buffer = {text, 0, sizeof text}, full_buffer = {text, 9, sizeof text};
    struct {
        const char *what;
        // Both buffers are passed in so that the lambdas need no capture and still convert to
        // plain function pointers.
        void (*spoil)(zolt_node_path_trace_config_t &, zolt_string_buffer_config_t *, zolt_string_buffer_config_t *);
        bool valid;
    } const cases[] = {
        {"defaults", [](auto &, auto *, auto *) {}, true},
        {"no stream", [](auto &pt, auto *, auto *) { pt.fp = nullptr; }, false},
        {"string type 4", [](auto &pt, auto *, auto *) { pt.string_args.type = 4; }, false},
        {"buffer", [](auto &pt, auto *good, auto *) { pt.string_buffer_config = good; }, true},
        {"bad buffer", [](auto &pt, auto *, auto *bad) { pt.string_buffer_config = bad; }, false},
    };
    for (const auto &c : cases) {
        // The record is built anew for each case, so one spoiled field cannot carry over into the
        // next.
        zolt_node_path_trace_config_t pt;
        zolt_node_path_trace_config_default_set(&pt);
        c.spoil(pt, &good_buffer, &full_buffer);
        EXPECT_EQ(c.valid, zolt_node_path_trace_config_t_validate(&pt) == ZOLT_TRUE) << c.what;
        // The add configuration embeds a path trace and must reach the same verdict on it. The
        // rest of the record keeps its valid defaults, so a refusal can come from the trace alone.
        zolt_add_config_t add;
        zolt_add_config_default_set(&add);
        add.path_trace = pt;
        EXPECT_EQ(c.valid, zolt_add_config_t_validate(&add) == ZOLT_TRUE) << c.what;
    }
    EXPECT_FALSE(zolt_node_path_trace_config_t_validate(nullptr));
}

// Builds a database with the library's own node renderers and one root node.
struct RenderedDb {
    // The destructor body destroys the root first, while db is still alive, and db is released
    // afterwards as a member. The root's destroy call needs the database, so this order must stay.
    zt::Db db;
    zolt_node_t *root = nullptr;
    RenderedDb()
    {
        // This array ends with the constructor. That is enough, because the configuration keeps
        // its own copy of the strides.
        std::vector<zolt_stride_t> strides;
        zolt_db_t_create_args_t args = zt::create_args({}, strides);
        // Replaces the renderers that create_args put in. It has to happen before creation, since
        // the database works from its own configuration afterwards.
        zolt_node_callback_default_set(&args.node_cb);
        db.reset(zolt_db_t_create(&args));
        // A node with no parent and no index: the invalid index appears as -1 in the text expected
        // below.
        zolt_node_t_object_create_args_t na = {db.get(), 0, ZOLT_NODE_IDX_INVALID, nullptr, 0, 0};
        root = zolt_node_t_object_create(&na);
    }
    ~RenderedDb()
    {
        zolt_node_t_object_destroy_args_t nd = {db.get(), root};
        zolt_node_t_object_destroy(&nd);
    }
};

TEST_F(CallbacksTest, NodeRenderersGoThroughTheConfiguration)
{
    RenderedDb r;
    ASSERT_NE(nullptr, r.root);
    char text[128];
    zolt_string_buffer_config_t sbc = {text, 0, sizeof text};
    zolt_object_t_string_args_t sa = {ZOLT_STRING_TYPE_BRIEF, ' ', 0, nullptr};
    const char *node_text = zolt_node_to_string_buffer_callback(r.db.get(), r.root, 0, nullptr, &sa, &sbc);
    ASSERT_NE(nullptr, node_text);
    EXPECT_STREQ("node[0 - -1], key na, parent [null] valid attached|leaf|child nodes - 0|0|0\n", node_text);

    int user = 0;
    const uint8_t bytes[] = {0x0a, 0x01, 0x01, 0x01};
    zolt_node_data_t_object_create_args_t da = {r.db.get(), {bytes, 32, 4}, &user};
    zolt_node_data_t *nd = zolt_node_data_t_object_create(&da);
    // Renders into the same array as the node text, which is why that text is checked before this
    // call.
    const char *data_text = zolt_node_data_to_string_buffer_callback(r.db.get(), nd, &sa, &sbc);
    ASSERT_NE(nullptr, data_text);
    char expected[64];
    // The form of %p depends on the platform, so the expected start is printed with the same
    // conversion, and the text after the key label is left unchecked.
    snprintf(expected, sizeof expected, "data %p, key ", static_cast<void *>(&user));
    EXPECT_EQ(0u, std::string(data_text).find(expected)) << data_text;

    // Contexts that fail validation render nothing.
    zolt_mod_log_init(ZOLT_LOG_ERROR);
    // A missing string buffer must give two lines, one for the context's validation and one for
    // the dispatcher that gives up on it.
    const std::string out = zt::captured([&] {
        EXPECT_EQ(nullptr, zolt_node_to_string_buffer_callback(r.db.get(), r.root, 0, nullptr, &sa, nullptr));
    });
    EXPECT_EQ(zt::prefix("zolt_node_to_string_buffer_callback") +
                  "zolt_node_to_string_buffer_callback_context_t_validate failed...\n" +
                  zt::prefix("zolt_node_to_string_buffer_callback") +
                  "Failed to validate node to string callback context\n",
              out);
    EXPECT_EQ(nullptr, zolt_node_data_to_string_buffer_callback(r.db.get(), nullptr, &sa, &sbc));
    // The data object goes before r leaves scope, because its destroy call still needs the
    // database.
    zolt_node_data_t_object_destroy_args_t dd = {r.db.get(), nd};
    zolt_node_data_t_object_destroy(&dd);
}

TEST_F(CallbacksTest, DispatchersWithoutConfigurationCallNothing)
{
    RenderedDb r;
    int user = 0;
    zolt_key_t *key = zt::db_key(r.db.get(), {10, 1, 1, 1}, 32);
    // The last field is the configuration. While it is null the dispatchers have no callback to
    // ask and answer ZOLT_TRUE for each combination of pre and push.
    zolt_add_args_t args = {r.db.get(), key, &user, nullptr};
    for (uint8_t pre : {0, 1})
        for (uint8_t push : {0, 1})
            EXPECT_EQ(ZOLT_TRUE, zolt_add_callback(&args, r.root, 0, nullptr, pre, push));
    zolt_lookup_args_t largs = {r.db.get(), key, nullptr, nullptr, 1};
    EXPECT_EQ(ZOLT_TRUE, zolt_lookup_callback(&largs, r.root, 0, nullptr));
    EXPECT_EQ(ZOLT_TRUE, zolt_lookup_path_trace_callback(&largs, r.root, 0, nullptr));

    // With a configuration, a vetoing pre callback is the dispatcher's result; a moved entry skips it.
    zolt_add_config_t config;
    zolt_add_config_default_set(&config);
    config.callbacks.data_pre_cb = veto;
    // Without the default path trace, the veto is the one callback left that can decide the
    // result.
    config.callbacks.path_trace_cb = nullptr;
    args.config = &config;
    EXPECT_EQ(0, zolt_add_callback(&args, r.root, 0, nullptr, 1, 0));
    // The same vetoing callback is still installed, but push is 1 here, so it is not asked and the
    // result stays ZOLT_TRUE.
    EXPECT_EQ(ZOLT_TRUE, zolt_add_callback(&args, r.root, 0, nullptr, 1, 1));
    zt::destroy_db_key(r.db.get(), key);
}

} // namespace
