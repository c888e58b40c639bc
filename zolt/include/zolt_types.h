/* Records, constants and callback types of the multibit-trie database (libzolt).
 *
 * Every record here is a plain struct whose members keep the order and widths
 * the library's text forms and callbacks rely on.  Functions are declared in
 * the module headers (zolt_log.h, zolt_memory.h, ...); zolt.h includes all. */
#ifndef ZOLT_TYPES_H
#define ZOLT_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ZOLT_API
#define ZOLT_API __attribute__((visibility("default")))
#endif

/* ---- truth values, results ------------------------------------------------ */

enum { ZOLT_FALSE = 0, ZOLT_TRUE = 1 };

/* Operation results; success is 1, never 0. */
typedef int zolt_result_t;
enum {
    ZOLT_SUCCESS = 1,
    ZOLT_EFAIL = -1,
    ZOLT_ENOMEM = -2,
    ZOLT_ENOTFOUND = -3,
    ZOLT_EEXISTS = -5
};

/* ---- logging ---------------------------------------------------------------- */

typedef enum zolt_log_level {
    ZOLT_LOG_CRITICAL = 0,
    ZOLT_LOG_ERROR = 1,
    ZOLT_LOG_WARN = 2,
    ZOLT_LOG_INFO = 3,
    ZOLT_LOG_DEBUG = 4,
    ZOLT_LOG_ALL = 5
} zolt_log_level_t;

typedef enum zolt_log_module {
    ZOLT_MOD_BASE = 0,
    ZOLT_MOD_DB = 1,
    ZOLT_MOD_CONFIG = 2,
    ZOLT_MOD_STATUS = 3,
    ZOLT_MOD_KEY = 4,
    ZOLT_MOD_LOCK = 5,
    ZOLT_MOD_NODE = 6,
    ZOLT_MOD_STATS = 7,
    ZOLT_MOD_MEMORY = 8,
    ZOLT_MOD_ADD = 9,
    ZOLT_MOD_UPDATE = 10,
    ZOLT_MOD_REMOVE = 11,
    ZOLT_MOD_LOOKUP = 12,
    ZOLT_MOD_WALK = 13,
    ZOLT_MOD_TEST = 14,
    ZOLT_MOD_ALL = 15
} zolt_log_module_t;

typedef enum zolt_log_submodule {
    ZOLT_SUBMOD_ALLOC = 0,
    ZOLT_SUBMOD_UTILS = 1,
    ZOLT_SUBMOD_VALIDATE = 2,
    ZOLT_SUBMOD_CALLBACKS = 3,
    ZOLT_SUBMOD_CONFIG = 4,
    ZOLT_SUBMOD_STATUS = 5,
    ZOLT_SUBMOD_STRING = 6,
    ZOLT_SUBMOD_GETTERS = 7,
    ZOLT_SUBMOD_SETTERS = 8,
    ZOLT_SUBMOD_MEMORY = 9,
    ZOLT_SUBMOD_ALL = 10
} zolt_log_submodule_t;

#define ZOLT_LOG_N_MODULES 16
#define ZOLT_LOG_N_SUBMODULES 11

/* ---- common scalar types ---------------------------------------------------- */

typedef int16_t zolt_stride_t;   /* stride widths, stride indices, node indices */
typedef uint64_t zolt_counter_t; /* every statistics counter */

#define ZOLT_NODE_IDX_INVALID ((int16_t)-1)
#define ZOLT_LEAF_NODE_IDX_MAX ((int16_t)0x7fff)

typedef struct zolt_db zolt_db_t;
typedef struct zolt_config zolt_config_t;
typedef struct zolt_status zolt_status_t;
typedef struct zolt_context zolt_context_t;
typedef struct zolt_node zolt_node_t;
typedef struct zolt_key zolt_key_t;

/* ---- text rendering ----------------------------------------------------------- */

enum {
    ZOLT_STRING_TYPE_NONE = 0,
    ZOLT_STRING_TYPE_BRIEF = 1,
    ZOLT_STRING_TYPE_DETAIL = 2,
    ZOLT_STRING_TYPE_TABLE = 3
};

typedef struct zolt_string_buffer_config {
    char *string_buffer;
    uint32_t used; /* characters already in the buffer */
    uint32_t size; /* capacity, terminator included */
} zolt_string_buffer_config_t;

typedef struct zolt_object_t_string_args {
    uint32_t type;
    char fill_char;
    uint32_t indent;
    uint32_t *written; /* receives the characters added, may be null */
} zolt_object_t_string_args_t;

typedef struct zolt_string_buffer_config_t_create_args {
    uint32_t size;
} zolt_string_buffer_config_t_create_args_t;

typedef struct zolt_string_buffer_config_t_destroy_args {
    zolt_string_buffer_config_t *string_buffer_config;
} zolt_string_buffer_config_t_destroy_args_t;

/* Declares the two argument records of a renderable type.  BUFFER_FIRST
 * selects the member order of the buffer arguments. */
#define ZOLT_STRING_ARGS_DECLARE(T, OBJ_T)                                        \
    typedef struct T##_string_args {                                              \
        zolt_object_t_string_args_t string_args;                                  \
        OBJ_T *object;                                                            \
    } T##_string_args_t;
#define ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(T)                           \
    typedef struct T##_string_buffer_args {                                       \
        zolt_string_buffer_config_t string_buffer_config;                         \
        T##_string_args_t string_args;                                            \
    } T##_string_buffer_args_t;
#define ZOLT_STRING_BUFFER_ARGS_DECLARE_ARGS_FIRST(T)                             \
    typedef struct T##_string_buffer_args {                                       \
        T##_string_args_t string_args;                                            \
        zolt_string_buffer_config_t string_buffer_config;                         \
    } T##_string_buffer_args_t;

/* ---- accounted memory ------------------------------------------------------------ */

#define ZOLT_MEMORY_MAGIC 0xbadfacedu

/* Sits immediately before every accounted block handed out. */
typedef struct zolt_memory_header {
    uint32_t magic;
    uint32_t size;     /* bytes obtained, header included */
    uint32_t overhead; /* size minus the bytes requested */
    int16_t refcnt;
    uint16_t reserved;
} zolt_memory_header_t;

typedef struct zolt_memory_stats {
    zolt_counter_t alloc_calls;
    zolt_counter_t free_calls;
    zolt_counter_t allocated_bytes;
    zolt_counter_t freed_bytes;
    zolt_counter_t overhead_bytes;
} zolt_memory_stats_t;

typedef struct zolt_memory_status {
    zolt_memory_stats_t mem_stats;
} zolt_memory_status_t;

struct zolt_memory_config;

typedef struct zolt_memory_alloc_callback_context {
    struct zolt_memory_config *cfg;
    zolt_memory_stats_t *sts;
    uint32_t size;
} zolt_memory_alloc_callback_context_t;

typedef struct zolt_memory_calloc_callback_context {
    struct zolt_memory_config *cfg;
    zolt_memory_stats_t *sts;
    uint32_t n_elems;
    uint32_t size;
} zolt_memory_calloc_callback_context_t;

typedef struct zolt_memory_free_callback_context {
    struct zolt_memory_config *cfg;
    zolt_memory_stats_t *sts;
    void *memory;
} zolt_memory_free_callback_context_t;

typedef void *(*zolt_memory_alloc_cb_t)(zolt_memory_alloc_callback_context_t *context);
typedef void *(*zolt_memory_calloc_cb_t)(zolt_memory_calloc_callback_context_t *context);
typedef void (*zolt_memory_free_cb_t)(zolt_memory_free_callback_context_t *context);

typedef struct zolt_memory_callback_config {
    zolt_memory_alloc_cb_t alloc_cb;
    void *alloc_cb_data;
    zolt_memory_calloc_cb_t calloc_cb;
    void *calloc_cb_data;
    zolt_memory_free_cb_t free_cb;
    void *free_cb_data;
} zolt_memory_callback_config_t;

typedef struct zolt_memory_config {
    zolt_memory_callback_config_t memory_cb;
} zolt_memory_config_t;

/* ---- keys ---------------------------------------------------------------------------- */

/* Bit 0 is the most significant bit of the first byte. */
struct zolt_key {
    uint8_t *key;
    int16_t key_bitsize;
    int16_t key_bytesize;
    int16_t refcnt;
};

typedef struct zolt_key_t_create_args {
    const uint8_t *key; /* bytes to copy, may be null */
    int16_t key_bitsize;
    int16_t key_bytesize;
} zolt_key_t_create_args_t;

typedef struct zolt_key_t_destroy_args {
    zolt_key_t *keyp;
} zolt_key_t_destroy_args_t;

typedef struct zolt_key_t_object_create_args {
    zolt_db_t *mdb;
    zolt_key_t_create_args_t key_args;
} zolt_key_t_object_create_args_t;

typedef struct zolt_key_t_object_destroy_args {
    zolt_db_t *mdb;
    zolt_key_t *key;
} zolt_key_t_object_destroy_args_t;

typedef struct zolt_key_to_string_buffer_callback_context {
    zolt_db_t *mdb;
    zolt_key_t *key;
    zolt_object_t_string_args_t string_args;
    zolt_string_buffer_config_t string_buffer_config;
} zolt_key_to_string_buffer_callback_context_t;

typedef struct zolt_key_copy_bits_callback_context {
    zolt_db_t *mdb;
    zolt_key_t *dst;
    int16_t dst_start_bit;
    zolt_key_t *src;
    int16_t src_start_bit;
    int16_t n_bits;
} zolt_key_copy_bits_callback_context_t;

typedef struct zolt_key_compare_bits_callback_context {
    zolt_db_t *mdb;
    zolt_key_t *dst;
    int16_t dst_start_bit;
    zolt_key_t *src;
    int16_t src_start_bit;
    int16_t n_bits;
} zolt_key_compare_bits_callback_context_t;

typedef struct zolt_key_node_idx_callback_context {
    zolt_db_t *mdb;
    zolt_key_t *key;
    int16_t stride_start_bit;
    int16_t stride_bits;
} zolt_key_node_idx_callback_context_t;

typedef struct zolt_key_common_bits_callback_context {
    zolt_db_t *mdb;
    zolt_key_t *dst;
    int16_t dst_start_bit;
    zolt_key_t *src;
    int16_t src_start_bit;
    zolt_key_t *common;
} zolt_key_common_bits_callback_context_t;

typedef char *(*zolt_key_to_string_buffer_cb_t)(zolt_key_to_string_buffer_callback_context_t *context);
typedef void (*zolt_key_copy_bits_cb_t)(zolt_key_copy_bits_callback_context_t *context);
typedef int (*zolt_key_compare_bits_cb_t)(zolt_key_compare_bits_callback_context_t *context);
typedef int16_t (*zolt_key_node_idx_get_cb_t)(zolt_key_node_idx_callback_context_t *context);
typedef void (*zolt_key_common_bits_get_cb_t)(zolt_key_common_bits_callback_context_t *context);

typedef struct zolt_key_callback_config {
    zolt_key_to_string_buffer_cb_t key_to_string_buffer_cb;
    zolt_key_copy_bits_cb_t key_copy_bits_cb;
    zolt_key_compare_bits_cb_t key_compare_bits_cb;
    zolt_key_node_idx_get_cb_t key_node_idx_get_cb;
    zolt_key_common_bits_get_cb_t key_common_bits_get_cb;
} zolt_key_callback_config_t;

/* ---- configuration ----------------------------------------------------------------------- */

typedef struct zolt_key_stride_config {
    zolt_stride_t *strides; /* width in bits of each stride, first stride first */
    int16_t n_strides;
    int16_t key_bitsize;
    int16_t key_bytesize;
} zolt_key_stride_config_t;

typedef struct zolt_key_config {
    zolt_key_stride_config_t stride_config;
    zolt_key_callback_config_t key_cb;
} zolt_key_config_t;

/* The two node renderers; their contexts belong to the trie operations. */
typedef char *(*zolt_node_data_to_string_buffer_cb_t)(void *context);
typedef char *(*zolt_node_to_string_buffer_cb_t)(void *context);

typedef struct zolt_node_callback_config {
    zolt_node_data_to_string_buffer_cb_t node_data_to_string_buffer_cb;
    void *node_data_to_string_buffer_cb_data;
    zolt_node_to_string_buffer_cb_t node_to_string_buffer_cb;
    void *node_to_string_buffer_cb_data;
} zolt_node_callback_config_t;

typedef struct zolt_node_global_config {
    uint8_t node_stats_enable; /* bit 0 only */
    zolt_node_callback_config_t node_cb;
} zolt_node_global_config_t;

struct zolt_config {
    uint8_t lpm;
    const char *app_name; /* the caller's text, not copied */
    zolt_key_config_t key_config;
    zolt_node_global_config_t node_config;
    zolt_memory_config_t memory_config;
    void *app_data;
    int16_t refcnt;
};

typedef struct zolt_config_t_create_args {
    const char *app_name;
    uint8_t lpm;
    zolt_key_stride_config_t stride_config; /* strides copied */
    zolt_key_callback_config_t key_cb;
    uint8_t node_stats_enable;
    zolt_node_callback_config_t node_cb;
    zolt_memory_callback_config_t memory_cb;
    void *app_data;
} zolt_config_t_create_args_t;

typedef struct zolt_config_t_destroy_args {
    zolt_config_t *config;
} zolt_config_t_destroy_args_t;

/* ---- statistics ------------------------------------------------------------------------------ */

typedef struct zolt_operation_stats {
    zolt_counter_t adds;
    zolt_counter_t failed_adds;
    zolt_counter_t updates;
    zolt_counter_t failed_updates;
    zolt_counter_t removes;
    zolt_counter_t failed_removes;
    zolt_counter_t lookups;
    zolt_counter_t failed_lookups;
} zolt_operation_stats_t;

typedef struct zolt_stats {
    zolt_operation_stats_t op_stats;
} zolt_stats_t;

typedef struct zolt_node_stats_base {
    zolt_counter_t data_objects;
    zolt_counter_t attached_nodes;
    zolt_counter_t valid_attached_nodes;
    zolt_counter_t leaf_nodes;
    zolt_counter_t valid_leaf_nodes;
    zolt_counter_t valid_child_nodes;
    zolt_counter_t nodes;
} zolt_node_stats_base_t;

typedef struct zolt_node_global_stats {
    zolt_node_stats_base_t base_stats;
} zolt_node_global_stats_t;

typedef struct zolt_node_operation_stats {
    zolt_counter_t node_adds;
    zolt_counter_t failed_node_adds;
    zolt_counter_t attached_node_adds;
    zolt_counter_t failed_attached_node_adds;
    zolt_counter_t leaf_node_adds;
    zolt_counter_t failed_leaf_node_adds;
    zolt_counter_t node_updates;
    zolt_counter_t failed_node_updates;
    zolt_counter_t attached_node_updates;
    zolt_counter_t failed_attached_node_updates;
    zolt_counter_t leaf_node_updates;
    zolt_counter_t failed_leaf_node_updates;
    zolt_counter_t node_removes;
    zolt_counter_t failed_node_removes;
    zolt_counter_t attached_node_removes;
    zolt_counter_t failed_attached_node_removes;
    zolt_counter_t leaf_node_removes;
    zolt_counter_t failed_leaf_node_removes;
    zolt_counter_t node_lookups;
    zolt_counter_t failed_node_lookups;
    zolt_counter_t attached_node_lookups;
    zolt_counter_t failed_attached_node_lookups;
    zolt_counter_t leaf_node_lookups;
    zolt_counter_t failed_leaf_node_lookups;
} zolt_node_operation_stats_t;

typedef struct zolt_node_stats {
    zolt_counter_t *node_counters; /* stride_size counters, one per position */
    int16_t stride_size;
    zolt_node_stats_base_t base_stats;
    zolt_node_operation_stats_t op_stats;
} zolt_node_stats_t;

typedef struct zolt_node_stats_t_object_create_args {
    zolt_db_t *mdb;
    int16_t stride_size;
} zolt_node_stats_t_object_create_args_t;

typedef struct zolt_node_stats_t_object_destroy_args {
    zolt_db_t *mdb;
    zolt_node_stats_t *stats;
} zolt_node_stats_t_object_destroy_args_t;

/* ---- status ------------------------------------------------------------------------------------ */

typedef struct zolt_node_global_status {
    zolt_node_global_stats_t node_stats;
} zolt_node_global_status_t;

struct zolt_status {
    zolt_stats_t stats;
    zolt_node_global_status_t node_status;
    zolt_memory_status_t memory_status;
    uint16_t refcnt;
};

typedef struct zolt_status_t_create_args {
    zolt_config_t *config;
} zolt_status_t_create_args_t;

typedef struct zolt_status_t_destroy_args {
    zolt_status_t *status;
} zolt_status_t_destroy_args_t;

/* ---- node model ------------------------------------------------------------------------------------ */

struct zolt_db {
    zolt_config_t *config;
    zolt_status_t *status;
    int16_t refcnt;
    zolt_node_t *root_node; /* null while the trie is empty */
    zolt_context_t *context;
};

/* Per-stride tables, computed once when the database is created. */
struct zolt_context {
    zolt_stride_t n_strides;
    zolt_stride_t *bits_till_stride;
    zolt_stride_t *bits_at_stride;
    zolt_stride_t *bits_upto_stride;
    zolt_stride_t *bytes_till_stride;
    zolt_stride_t *bytes_at_stride;
    zolt_stride_t *bytes_upto_stride;
    zolt_stride_t *internal_nodes_at_stride;
    zolt_stride_t *attached_nodes_at_stride;
    zolt_stride_t *leaf_nodes_at_stride;
};

typedef struct zolt_node_data {
    zolt_key_t *key; /* the database's own copy */
    void *data;      /* the caller's user data, never null */
} zolt_node_data_t;

typedef struct zolt_attached_node {
    zolt_node_data_t *node_data;
    int16_t node_idx;
} zolt_attached_node_t;

typedef struct zolt_leaf_node {
    int16_t node_idx;
    uint8_t leaf; /* bit 0: u holds node data rather than a child or nothing */
    union {
        zolt_node_data_t *node_data;
        zolt_node_t *child_node;
        void *raw_ptr;
    } u;
} zolt_leaf_node_t;

typedef struct zolt_node_status {
    zolt_node_stats_t *node_stats;
} zolt_node_status_t;

struct zolt_node {
    zolt_node_status_t *node_status;
    zolt_key_t *base_key;
    zolt_node_t *parent;
    int16_t stride_idx;
    int16_t node_idx;
    zolt_attached_node_t *attached_nodes;
    int16_t valid_attached_nodes;
    zolt_leaf_node_t *leaf_nodes;
    int16_t valid_leaf_nodes;
    int16_t valid_child_nodes;
};

/* The database is created from the configuration's creation arguments. */
typedef zolt_config_t_create_args_t zolt_db_t_create_args_t;

typedef struct zolt_db_t_destroy_args {
    zolt_db_t *mdb;
} zolt_db_t_destroy_args_t;

typedef struct zolt_context_t_object_create_args {
    zolt_db_t *mdb;
    int16_t n_strides;
    zolt_stride_t *strides;
} zolt_context_t_object_create_args_t;

typedef struct zolt_context_t_object_destroy_args {
    zolt_db_t *mdb;
    zolt_context_t *context;
} zolt_context_t_object_destroy_args_t;

typedef struct zolt_node_t_object_create_args {
    zolt_db_t *mdb;
    int16_t stride_idx;
    int16_t node_idx;
    zolt_node_t *parent;
    int16_t n_attached_nodes; /* 0: no attached array */
    int16_t n_leaf_nodes;     /* 0: no leaf array */
} zolt_node_t_object_create_args_t;

typedef struct zolt_node_t_object_destroy_args {
    zolt_db_t *mdb;
    zolt_node_t *node;
} zolt_node_t_object_destroy_args_t;

typedef struct zolt_attached_node_t_object_create_args {
    zolt_db_t *mdb;
    int16_t n_nodes;
} zolt_attached_node_t_object_create_args_t;

typedef struct zolt_attached_node_t_object_destroy_args {
    zolt_db_t *mdb;
    zolt_attached_node_t *anodes;
} zolt_attached_node_t_object_destroy_args_t;

typedef struct zolt_leaf_node_t_object_create_args {
    zolt_db_t *mdb;
    int16_t n_nodes;
} zolt_leaf_node_t_object_create_args_t;

typedef struct zolt_leaf_node_t_object_destroy_args {
    zolt_db_t *mdb;
    zolt_leaf_node_t *lnodes;
} zolt_leaf_node_t_object_destroy_args_t;

typedef struct zolt_node_data_t_object_create_args {
    zolt_db_t *mdb;
    zolt_key_t_create_args_t key_args;
    void *data;
} zolt_node_data_t_object_create_args_t;

typedef struct zolt_node_data_t_object_destroy_args {
    zolt_db_t *mdb;
    zolt_node_data_t *node_data;
} zolt_node_data_t_object_destroy_args_t;

typedef struct zolt_node_status_t_object_create_args {
    zolt_db_t *mdb;
    int16_t stride_size;
} zolt_node_status_t_object_create_args_t;

typedef struct zolt_node_status_t_object_destroy_args {
    zolt_db_t *mdb;
    zolt_node_status_t *node_status;
} zolt_node_status_t_object_destroy_args_t;

/* ---- rendering argument records ------------------------------------------------------------------------- */

ZOLT_STRING_ARGS_DECLARE(zolt_config_t, zolt_config_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_ARGS_FIRST(zolt_config_t)
ZOLT_STRING_ARGS_DECLARE(zolt_memory_config_t, zolt_memory_config_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_ARGS_FIRST(zolt_memory_config_t)
ZOLT_STRING_ARGS_DECLARE(zolt_memory_status_t, zolt_memory_status_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_ARGS_FIRST(zolt_memory_status_t)
ZOLT_STRING_ARGS_DECLARE(zolt_status_t, zolt_status_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_ARGS_FIRST(zolt_status_t)

ZOLT_STRING_ARGS_DECLARE(zolt_node_global_config_t, zolt_node_global_config_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_global_config_t)
ZOLT_STRING_ARGS_DECLARE(zolt_key_t, zolt_key_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_key_t)
ZOLT_STRING_ARGS_DECLARE(zolt_key_config_t, zolt_key_config_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_key_config_t)
ZOLT_STRING_ARGS_DECLARE(zolt_memory_stats_t, zolt_memory_stats_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_memory_stats_t)
ZOLT_STRING_ARGS_DECLARE(zolt_operation_stats_t, zolt_operation_stats_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_operation_stats_t)
ZOLT_STRING_ARGS_DECLARE(zolt_node_operation_stats_t, zolt_node_operation_stats_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_operation_stats_t)
ZOLT_STRING_ARGS_DECLARE(zolt_node_stats_base_t, zolt_node_stats_base_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_stats_base_t)
ZOLT_STRING_ARGS_DECLARE(zolt_node_stats_t, zolt_node_stats_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_stats_t)
ZOLT_STRING_ARGS_DECLARE(zolt_node_global_stats_t, zolt_node_global_stats_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_global_stats_t)
ZOLT_STRING_ARGS_DECLARE(zolt_stats_t, zolt_stats_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_stats_t)
ZOLT_STRING_ARGS_DECLARE(zolt_node_global_status_t, zolt_node_global_status_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_global_status_t)

#ifdef __cplusplus
}
#endif

#endif
