/*
 * Checks how a database configuration is validated, copied, reference counted and logged. A
 * ConfigOwner supplies a valid set of arguments, a test changes one part of it, and create()
 * either returns a record or null. Records that were made go back through destroy(), which drops
 * one reference and frees the memory with the last. The exact log lines serve as evidence for the
 * order of those steps, so the log levels are set just before the calls they observe.
 */
#include "zolt_test_util.h"

#include <string>

namespace {

using ConfigTest = zt::Quiet;

// Holds the arguments together with the stride array they use. strides must be declared before
// args, because members are initialised in that order and create_args fills the array while args
// is being built.
struct ConfigOwner {
    std::vector<zolt_stride_t> strides;
    zolt_config_t_create_args_t args;
    explicit ConfigOwner(const zt::DbSpec &spec = {}) : args(zt::create_args(spec, strides)) {}
};

zolt_config_t *create(zolt_config_t_create_args_t &args) { return zolt_config_t_create(&args); }
void destroy(zolt_config_t *config)
{
    zolt_config_t_destroy_args_t d = {config};
    zolt_config_t_destroy(&d);
}

TEST_F(ConfigTest, Limits)
{
    // Both sides of each limit are tried: stride counts and key bits pass at 126 and fail at 127
    // and 0, key bytes pass at 14 and fail at 15 and 0.
    struct {
        int16_t n_strides, key_bitsize, key_bytesize;
        bool ok;
    } cases[] = {
        {4, 32, 4, true},    {126, 32, 4, true},  {127, 32, 4, false}, {0, 32, 4, false},
        {4, 0, 4, false},    {4, 1, 4, true},     {4, 126, 14, true},  {4, 127, 14, false},
        {4, 32, 15, false},  {4, 32, 14, true},   {4, 32, 0, false},   {4, 100, 1, true}, // no rule ties them
    };
    for (const auto &c : cases) {
        ConfigOwner o;
        // A count of 0 still gets one element, so the pointer is good and the count alone causes
        // the refusal.
        o.strides.assign(static_cast<size_t>(c.n_strides > 0 ? c.n_strides : 1), 8); // widths need not add up
        // The pointer is taken again here because assign may have moved the array.
        o.args.stride_config = {o.strides.data(), c.n_strides, c.key_bitsize, c.key_bytesize};
        zolt_config_t *config = create(o.args);
        EXPECT_EQ(c.ok, config != nullptr) << c.n_strides << " " << c.key_bitsize << " " << c.key_bytesize;
        if (config) {
            EXPECT_TRUE(zolt_config_t_validate(config));
            destroy(config);
        }
    }
}

TEST_F(ConfigTest, MissingPiecesFailValidation)
{
    struct Case {
        const char *what;
        // Each case breaks one field of an otherwise valid set, so the refusal can be traced to
        // that field.
        void (*spoil)(zolt_config_t_create_args_t &);
    } cases[] = {
        {"app_name", [](zolt_config_t_create_args_t &a) { a.app_name = nullptr; }},
        {"strides", [](zolt_config_t_create_args_t &a) { a.stride_config.strides = nullptr; }},
        {"key compare", [](zolt_config_t_create_args_t &a) { a.key_cb.key_compare_bits_cb = nullptr; }},
        {"node renderer", [](zolt_config_t_create_args_t &a) { a.node_cb.node_to_string_buffer_cb = nullptr; }},
        {"free", [](zolt_config_t_create_args_t &a) { a.memory_cb.free_cb = nullptr; }},
    };
    for (const auto &c : cases) {
        ConfigOwner o;
        c.spoil(o.args);
        EXPECT_FALSE(zolt_config_t_create_args_t_validate(&o.args)) << c.what;
        EXPECT_EQ(nullptr, create(o.args)) << c.what;
    }
    EXPECT_EQ(nullptr, zolt_config_t_create(nullptr));
    // The node callbacks' data words may stay null.
    ConfigOwner o;
    EXPECT_TRUE(zolt_config_t_create_args_t_validate(&o.args));
}

TEST_F(ConfigTest, CopiesWhatItKeeps)
{
    ConfigOwner o;
    int app_data;
    o.args.app_data = &app_data;
    // 3 goes in and 1 is expected in the record, so the flag is not kept as a raw number.
    o.args.node_stats_enable = 3;
    o.args.lpm = 1;
    zolt_config_t *config = create(o.args);
    ASSERT_NE(nullptr, config);
    // Changing the caller's array after creation shows that the record's strides are separate: its
    // first width must still be 8.
    o.strides[0] = 2;
    EXPECT_NE(o.strides.data(), config->key_config.stride_config.strides);
    EXPECT_EQ(8, config->key_config.stride_config.strides[0]);
    EXPECT_EQ(1, config->node_config.node_stats_enable);
    EXPECT_EQ(o.args.app_name, config->app_name); // the caller's text, not a copy
    EXPECT_EQ(&app_data, config->app_data);
    EXPECT_EQ(1, config->lpm);
    EXPECT_EQ(1, config->refcnt);
    EXPECT_EQ(o.args.key_cb.key_node_idx_get_cb, config->key_config.key_cb.key_node_idx_get_cb);
    destroy(config);
}

TEST_F(ConfigTest, DestroyDropsReferencesAndFreesArrayThenRecord)
{
    ConfigOwner o;
    zolt_config_t *config = create(o.args);
    // Stands for a second holder. The first destroy then takes the count from 2 to 1 and must
    // leave the record readable; the second frees it, and config may not be used after that.
    config->refcnt = 2;
    // At debug level the memory module writes a line for each put and free, which makes the
    // release order visible.
    zolt_mod_log_level_set(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_DEBUG);
    EXPECT_EQ(zt::prefix("zolt_config_t_destroy") + "zolt_config_t_put\n", zt::captured([&] { destroy(config); }));
    EXPECT_EQ(1, config->refcnt);
    EXPECT_EQ(zt::prefix("zolt_config_t_destroy") + "zolt_config_t_put\n" + zt::prefix("zolt_config_t_free") +
                  "free\n" + zt::prefix("zolt_config_t_free") + "free\n",
              zt::captured([&] { destroy(config); }));
    destroy(nullptr); // nothing to do
    zolt_config_t_destroy(nullptr);
}

TEST_F(ConfigTest, CreateLogsUnderConfigMemory)
{
    ConfigOwner o;
    zolt_mod_log_level_set(ZOLT_MOD_CONFIG, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG);
    zolt_config_t *config = nullptr;
    EXPECT_EQ(zt::prefix("zolt_config_t_create") + "Config create - lpm 1, app \"test\", node stats 0\n",
              zt::captured([&] { config = create(o.args); }));
    destroy(config);
    o.args.app_name = nullptr;
    // At error level the refused creation shows two lines, first the validator's and then that of
    // create itself.
    zolt_mod_log_level_set(ZOLT_MOD_CONFIG, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_ERROR);
    EXPECT_EQ(zt::prefix("zolt_config_t_create") + "zolt_config_t_create_args_t_validate failed...\n" +
                  zt::prefix("zolt_config_t_create") + "Failed to validate zolt config args\n",
              zt::captured([&] { create(o.args); }));
}

} // namespace
