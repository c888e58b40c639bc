// Library-internal helpers shared by every module of libzolt: the log macro,
// the argument entry check, the reference steps of accounted objects and the
// rendering frame.  Nothing here is exported.
#ifndef ZOLT_BASE_INT_H
#define ZOLT_BASE_INT_H

#include "zolt.h"

#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

extern "C" {
// The level table, [module][submodule]; zero (critical only) until initialised.
extern int32_t zolt_mod_log_levels[ZOLT_LOG_N_MODULES][ZOLT_LOG_N_SUBMODULES];

const char *zolt_log_level_name(int level);
const char *zolt_log_module_name(int module);
const char *zolt_log_submodule_name(int submodule);
}

namespace zolt {
// zolt_mod_log_level_enabled as the library itself asks it: a read of the
// level table the library owns, so a line that is off costs a load and a
// compare instead of a call on every step of the hot paths.  Code outside
// the library (tests using these macros) cannot see the table and calls.
inline bool log_enabled(int module, int submodule, int level)
{
#ifdef ZOLT_INSIDE_LIBRARY
    return level <= zolt_mod_log_levels[module][submodule];
#else
    return zolt_mod_log_level_enabled(static_cast<zolt_log_module_t>(module),
                                      static_cast<zolt_log_submodule_t>(submodule),
                                      static_cast<zolt_log_level_t>(level)) == ZOLT_TRUE;
#endif
}
} // namespace zolt

// Every line of the library goes through here.  The level is checked before
// any argument is evaluated, so a key rendered for a debug line costs nothing
// while debug is off.
#define ZOLT_LOG_FN(fn, mod, sub, lvl, fmt, ...)                                              \
    do {                                                                                      \
        if (zolt::log_enabled((mod), (sub), (lvl)))                                           \
            printf("[%-45s]: " fmt, (fn)__VA_OPT__(, ) __VA_ARGS__);                          \
    } while (0)
#define ZOLT_LOG(mod, sub, lvl, fmt, ...) ZOLT_LOG_FN(__func__, mod, sub, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

// Memory accounting lines are always filed under memory/all.
#define ZOLT_LOG_MEM(fmt, ...) ZOLT_LOG(ZOLT_MOD_MEMORY, ZOLT_SUBMOD_ALL, ZOLT_LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)

// The entry check of every public function: validate, report, return the failure value.
#define ZOLT_ENTRY_CHECK(mod, sub, validator, arg, failmsg, ...)                               \
    do {                                                                                      \
        if (!validator(arg)) {                                                                \
            ZOLT_LOG(mod, sub, ZOLT_LOG_ERROR, #validator " failed...\n");                    \
            ZOLT_LOG(mod, sub, ZOLT_LOG_ERROR, failmsg "\n");                                 \
            return __VA_ARGS__;                                                               \
        }                                                                                     \
    } while (0)

// Reports a failed validator by name (used where the failure is then fatal).
#define ZOLT_LOG_VALIDATE_FAILED(mod, sub, validator)                                          \
    ZOLT_LOG(mod, sub, ZOLT_LOG_ERROR, #validator " failed...\n")

// The build switch (CMake option SWCP_ZOLT_PRODUCTION, ZOLT_PRODUCTION=1).
// Both builds validate what the caller hands in at every exported entry:
// argument records, keys, sizes, the database handle, a node passed to an
// exported helper.  The checked build (the default) also re-validates the
// library's own objects at every step of an operation: each node it steps
// onto, counting the entries of its arrays, each entry, the node data and
// the found result.  Only corrupted memory can fail those checks, so the
// production build leaves them out; results, counters, log lines and traces
// are the same in both.
#ifndef ZOLT_PRODUCTION
#define ZOLT_PRODUCTION 0
#endif

namespace zolt {
// Whether an operation re-validates the library's own objects as it goes.
inline constexpr bool self_checks = !ZOLT_PRODUCTION;
} // namespace zolt

// An assertion on the library's own objects inside an operation: an assert in
// the checked build; in the production build the expression is compiled (so
// it keeps building) but never evaluated.
#if ZOLT_PRODUCTION
#define ZOLT_SELF_ASSERT(expr) static_cast<void>(sizeof(!(expr)))
#else
#define ZOLT_SELF_ASSERT(expr) assert(expr)
#endif

namespace zolt {

constexpr uint32_t memory_header_size = sizeof(zolt_memory_header_t);

inline zolt_memory_config_t *db_memory_config(zolt_db_t *mdb) { return &mdb->config->memory_config; }
inline zolt_memory_stats_t *db_memory_stats(zolt_db_t *mdb) { return &mdb->status->memory_status.mem_stats; }

inline zolt_memory_header_t *header_of(void *memory)
{
    return reinterpret_cast<zolt_memory_header_t *>(static_cast<char *>(memory) - memory_header_size);
}

// Reference steps of a database object living in accounted memory: take the
// single reference right after allocation, drop it on destruction.  Both log
// "<type>_get" / "<type>_put" under the caller's name.  object_put returns
// true when the count reached 0 and the memory must be released.
void object_get(const char *fn, const char *type_name, void *memory);
bool object_put(const char *fn, const char *type_name, void *memory);

// ---- configuration checks ------------------------------------------------------------
//
// The configuration validators, inline: zolt_db_t_validate runs them all and
// every object create and destroy validates its database, so as calls they
// were a dozen per database check.  The exported validators use these.

inline bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }
inline bool stride_config_valid(const zolt_key_stride_config_t *c)
{
    return c && c->strides && in_range(c->n_strides, 1, 126) && in_range(c->key_bitsize, 1, 126) &&
           in_range(c->key_bytesize, 1, 14);
}
inline bool key_callbacks_valid(const zolt_key_callback_config_t *k)
{
    return k && k->key_to_string_buffer_cb && k->key_copy_bits_cb && k->key_compare_bits_cb &&
           k->key_node_idx_get_cb && k->key_common_bits_get_cb;
}
inline bool key_config_valid(const zolt_key_config_t *k)
{
    return k && stride_config_valid(&k->stride_config) && key_callbacks_valid(&k->key_cb);
}
inline bool node_callbacks_valid(const zolt_node_callback_config_t *n)
{
    return n && n->node_data_to_string_buffer_cb && n->node_to_string_buffer_cb;
}
inline bool node_config_valid(const zolt_node_global_config_t *n) { return n && node_callbacks_valid(&n->node_cb); }
inline bool memory_callbacks_valid(const zolt_memory_callback_config_t *m)
{
    return m && m->alloc_cb && m->calloc_cb && m->free_cb;
}
inline bool memory_config_valid(const zolt_memory_config_t *m) { return m && memory_callbacks_valid(&m->memory_cb); }
inline bool config_valid(const zolt_config_t *c)
{
    return c && c->app_name && key_config_valid(&c->key_config) && node_config_valid(&c->node_config) &&
           memory_config_valid(&c->memory_config);
}
inline bool status_valid(const zolt_status_t *status) { return status != nullptr; }

// Key sizes a key object may have: up to 126 bits in 1 to 14 bytes.
inline bool key_sizes_ok(int bits, int bytes) { return bits >= 0 && bits <= 126 && bytes >= 1 && bytes <= 14; }

// zolt_key_t_validate, inline for the library's own checks on its hot paths.
inline bool key_valid(const zolt_key_t *key)
{
    return key && key->key && key_sizes_ok(key->key_bitsize, key->key_bytesize);
}

// The key dispatchers as an operation calls them on a database it validated at
// its entry: the same decisions, context checks, callbacks and log lines (under
// the exported names), without validating the database again on every call.
int16_t key_node_idx_get(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_start_bit, int16_t stride_bits);
int key_compare_bits(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit, zolt_key_t *src, int16_t src_start_bit,
                     int16_t n_bits);
int key_compare(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src);

inline const char *yes_no(int flag) { return flag ? "yes" : "no"; }
inline int truth(bool b) { return b ? ZOLT_TRUE : ZOLT_FALSE; }

// ---- rendering frame --------------------------------------------------------------

// Bounded append: formats into the room left and advances used, never past size.
void sb_append(zolt_string_buffer_config_t &sb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

constexpr zolt_object_t_string_args_t default_string_args() { return {ZOLT_STRING_TYPE_BRIEF, ' ', 0, nullptr}; }

// Runs body(sb, string_args, subjects) over the arguments' buffer and finishes:
// the terminator for an empty text, the used length, `written`, the start.
// `subjects` is the arguments' string-arguments record, for records that
// render more than one object (an entry with its node and database).
template <class A, class Body> char *render_subjects(A *args, Body &&body)
{
    zolt_string_buffer_config_t &sb = args->string_buffer_config;
    const uint32_t start = sb.used;
    if (start >= sb.size)
        return nullptr;
    const zolt_object_t_string_args_t &sa = args->string_args.string_args;
    body(sb, sa, args->string_args);
    if (sb.used == start)
        sb.string_buffer[start] = '\0';
    if (sa.written)
        *sa.written = sb.used - start;
    return sb.string_buffer + start;
}

// The same for the records of one object: body(sb, string_args, object).
template <class A, class Body> char *render(A *args, Body &&body)
{
    return render_subjects(args, [&](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                     auto &subjects) { body(sb, sa, subjects.object); });
}

// Renders a nested record into the same buffer with the same string
// arguments and continues from where it stopped; set_subjects fills the
// nested record's subjects.
template <class A, class Set>
void render_nested(zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa, char *(*to_string_buffer)(A *),
                   Set &&set_subjects)
{
    A a{};
    a.string_buffer_config = sb;
    a.string_args.string_args = sa;
    set_subjects(a.string_args);
    to_string_buffer(&a);
    sb.used = a.string_buffer_config.used;
}

// Renders a member record of one object (see render_nested).
template <class A, class Obj>
void render_member(zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa, Obj *object,
                   char *(*to_string_buffer)(A *))
{
    render_nested(sb, sa, to_string_buffer, [object](auto &subjects) { subjects.object = object; });
}

// The static-buffer form of a renderer: the text starts at the buffer's first
// character and stays valid until the next call with the same buffer.
template <class A, class S, uint32_t N> char *render_static(char (&buffer)[N], S *args, char *(*to_string_buffer)(A *))
{
    if (!args)
        return nullptr;
    A a{};
    a.string_buffer_config.string_buffer = buffer;
    a.string_buffer_config.used = 0;
    a.string_buffer_config.size = N;
    a.string_args = *args;
    return to_string_buffer(&a);
}

} // namespace zolt

// The buffer-arguments validator and the static-buffer form, the same for
// every renderable type once its string-arguments validator and its
// T_to_string_buffer exist.
#define ZOLT_STRING_BUFFER_FORMS_DEFINE(T, BUFSIZE)                                            \
    extern "C" ZOLT_API int T##_string_buffer_args_t_validate(T##_string_buffer_args_t *args)  \
    {                                                                                         \
        return zolt::truth(args && zolt_string_buffer_config_t_validate(&args->string_buffer_config) && \
                           T##_string_args_t_validate(&args->string_args));                   \
    }                                                                                         \
    extern "C" ZOLT_API char *T##_to_string(T##_string_args_t *args)                           \
    {                                                                                         \
        static char buffer[BUFSIZE];                                                          \
        return zolt::render_static(buffer, args, T##_to_string_buffer);                       \
    }

// Generates the four functions every renderable type of one object shares:
// the two argument validators, the static-buffer form and the default form.
// OBJ_OK decides whether the object may be rendered.
#define ZOLT_STRING_FAMILY_DEFINE(T, BUFSIZE, OBJ_OK)                                          \
    extern "C" ZOLT_API int T##_string_args_t_validate(T##_string_args_t *args)                \
    {                                                                                         \
        return zolt::truth(args && (OBJ_OK(args->object)) &&                                   \
                           zolt_object_t_string_args_t_validate(&args->string_args));         \
    }                                                                                         \
    ZOLT_STRING_BUFFER_FORMS_DEFINE(T, BUFSIZE)                                               \
    extern "C" ZOLT_API char *T##_to_string_default(T *object)                                 \
    {                                                                                         \
        T##_string_args_t a{};                                                                \
        a.string_args = zolt::default_string_args();                                          \
        a.object = object;                                                                    \
        return T##_to_string(&a);                                                             \
    }

#define ZOLT_OBJECT_NOT_NULL(p) ((p) != nullptr)

#endif
