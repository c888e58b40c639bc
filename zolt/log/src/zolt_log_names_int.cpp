// Names of log levels, modules and submodules, for tools and messages that
// show a table entry.  Numbers outside the tables are "invalid".
#include "zolt_base_int.h"

namespace {

const char *const level_names[] = {"critical", "error", "warn", "info", "debug", "all"};
const char *const module_names[] = {"base",   "db",     "config", "status", "key",    "lock",
                                    "node",   "stats",  "memory", "add",    "update", "remove",
                                    "lookup", "walk",   "test",   "all"};
const char *const submodule_names[] = {"alloc",  "utils",   "validate", "callbacks", "config", "status",
                                       "string", "getters", "setters",  "memory",    "all"};

template <size_t N> const char *name_of(const char *const (&names)[N], int value)
{
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : "invalid";
}

} // namespace

extern "C" {

const char *zolt_log_level_name(int level) { return name_of(level_names, level); }
const char *zolt_log_module_name(int module) { return name_of(module_names, module); }
const char *zolt_log_submodule_name(int submodule) { return name_of(submodule_names, submodule); }

} // extern "C"
