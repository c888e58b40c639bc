/*
 * Checks the table of log levels, which has one entry per module and submodule, along with the
 * name lookups and the text of a log line. The table is global state, so its startup values are
 * sampled by a static object before the tests change anything. Later tests set entries and then
 * count or query them, relying on the fixture to begin with no entry at ZOLT_LOG_ALL.
 */
#include "zolt_base_int.h"
#include "zolt_test_util.h"

#include <string>

namespace {

// The table as the process found it, read before main() and any test runs.
struct StartupTable {
    // Both flags start true and are only ever ANDed, so a single wrong entry clears them for good.
    bool critical_on = true, error_off = true;
    StartupTable()
    {
        for (int m = 0; m < ZOLT_LOG_N_MODULES; ++m)
            for (int s = 0; s < ZOLT_LOG_N_SUBMODULES; ++s) {
                auto mod = static_cast<zolt_log_module_t>(m);
                auto sub = static_cast<zolt_log_submodule_t>(s);
                critical_on &= zolt_mod_log_level_enabled(mod, sub, ZOLT_LOG_CRITICAL) == ZOLT_TRUE;
                error_off &= zolt_mod_log_level_enabled(mod, sub, ZOLT_LOG_ERROR) == ZOLT_FALSE;
            }
    }
} const startup;

// Counts entries whose stored level equals the given one exactly; entries that merely enable it
// are not included.
int count_entries(int level)
{
    int n = 0;
    for (int m = 0; m < ZOLT_LOG_N_MODULES; ++m)
        for (int s = 0; s < ZOLT_LOG_N_SUBMODULES; ++s)
            n += zolt_mod_log_level_get(static_cast<zolt_log_module_t>(m), static_cast<zolt_log_submodule_t>(s)) ==
                 level;
    return n;
}

using LogTest = zt::Quiet;

TEST_F(LogTest, OnlyCriticalBeforeInit)
{
    EXPECT_TRUE(startup.critical_on);
    EXPECT_TRUE(startup.error_off);
}

TEST_F(LogTest, InitSetsEveryEntry)
{
    zolt_mod_log_init(1);
    // There are 16 modules with 11 submodules each, so 176 matches mean that no entry was skipped.
    EXPECT_EQ(16 * 11, count_entries(ZOLT_LOG_ALL));
    zolt_mod_log_init(0);
    EXPECT_EQ(16 * 11, count_entries(ZOLT_LOG_CRITICAL));
}

TEST_F(LogTest, SetAndSetallTouchOnlyTheirEntries)
{
    zolt_mod_log_level_setall(ZOLT_MOD_TEST, ZOLT_LOG_ALL);
    for (int s = 0; s < ZOLT_LOG_N_SUBMODULES; ++s)
        EXPECT_EQ(ZOLT_LOG_ALL, zolt_mod_log_level_get(ZOLT_MOD_TEST, static_cast<zolt_log_submodule_t>(s)));
    // Eleven is one module's full row, so no other module was changed.
    EXPECT_EQ(11, count_entries(ZOLT_LOG_ALL));

    // Without this reset the eleven entries from above would still be counted below.
    zolt_mod_log_init(0);
    // The ALL names are ordinary indexes here and not wildcards: only the entry at module 15,
    // submodule 10 changes.
    zolt_mod_log_level_set(ZOLT_MOD_ALL, ZOLT_SUBMOD_ALL, ZOLT_LOG_ALL);
    EXPECT_EQ(ZOLT_LOG_ALL, zolt_mod_log_level_get(ZOLT_MOD_ALL, ZOLT_SUBMOD_ALL));
    EXPECT_EQ(1, count_entries(ZOLT_LOG_ALL));
}

TEST_F(LogTest, StoredLevelEnablesItselfAndBelow)
{
    zolt_mod_log_level_set(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, ZOLT_LOG_INFO);
    // INFO is level 3, so levels 0 to 3 are enabled and 4 and 5 are not.
    for (int level = 0; level <= 5; ++level)
        EXPECT_EQ(level <= 3 ? ZOLT_TRUE : ZOLT_FALSE,
                  zolt_mod_log_level_enabled(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, static_cast<zolt_log_level_t>(level)))
            << level;
}

TEST_F(LogTest, Names)
{
    // The name functions take a plain int, so values just outside the enums can be passed. Each
    // upper limit is tested on both sides, as with 15 and 16 for modules.
    struct {
        const char *(*fn)(int);
        int value;
        const char *name;
    } cases[] = {
        {zolt_log_level_name, 0, "critical"},    {zolt_log_level_name, 5, "all"},
        {zolt_log_level_name, 6, "invalid"},     {zolt_log_level_name, -1, "invalid"},
        {zolt_log_module_name, 8, "memory"},     {zolt_log_module_name, 15, "all"},
        {zolt_log_module_name, 16, "invalid"},   {zolt_log_submodule_name, 3, "callbacks"},
        {zolt_log_submodule_name, 10, "all"},    {zolt_log_submodule_name, 11, "invalid"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.name, c.fn(c.value)) << c.value;
}

TEST_F(LogTest, LineNamesTheFunctionInA45CharacterField)
{
    zolt_mod_log_level_set(ZOLT_MOD_KEY, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG);
    const uint8_t bytes[2] = {1, 2};
    zolt_key_t_create_args_t args = {bytes, 16, 2};
    zolt_key_t *key = nullptr;
    const std::string out = zt::captured([&] { key = zolt_key_t_create(&args); });
    char expected[160];
    // The 17-character function name is padded with 28 spaces to fill the field. The pointer
    // printed is the caller's buffer, not the new key.
    snprintf(expected, sizeof expected, "[zolt_key_t_create                            ]: key create - bits/bytes : "
                                        "16/2, key : %p\n",
             static_cast<const void *>(bytes));
    EXPECT_EQ(expected, out); // memory/all lines ("allocate", "_get") stay off
    zolt_key_t_destroy_args_t d = {key};
    zolt_key_t_destroy(&d);
}

TEST_F(LogTest, DisabledLineEvaluatesNoArgument)
{
    int evaluated = 0;
    // The counter shows whether the macro checks the level before it evaluates its arguments.
    // Callers can therefore pass costly expressions, but must not depend on their side effects.
    auto costly = [&] { return ++evaluated; };
    const std::string off = zt::captured([&] { ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG, "%d\n", costly()); });
    EXPECT_EQ("", off);
    EXPECT_EQ(0, evaluated);
    zolt_mod_log_level_set(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG);
    const std::string on = zt::captured([&] { ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_UTILS, ZOLT_LOG_DEBUG, "%d\n", costly()); });
    EXPECT_EQ(1, evaluated);
    // The macro expands inside the lambda, so the function name in the line is operator().
    EXPECT_EQ(zt::prefix("operator()") + "1\n", on);
}

} // namespace
