/**
 * @file zolt_types.h
 * @brief Records, constants and callback types of libzolt.
 *
 * Every record here is a plain struct whose members keep the order and widths
 * the library's text forms and callbacks rely on.  Functions are declared in
 * the module headers (zolt_log.h, zolt_memory.h, ...); zolt.h includes all.
 */
#ifndef ZOLT_TYPES_H
#define ZOLT_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ZOLT_API
/** @brief Marks a function or variable exported by libzolt. */
#define ZOLT_API __attribute__((visibility("default")))
#endif

/** @addtogroup zolt_results
 * @{ */

/** @brief Truth values returned by validators and predicates (as an int). */
enum {
    ZOLT_FALSE = 0, /**< false; also the result of every operation whose arguments are refused */
    ZOLT_TRUE = 1   /**< true; a callback returns it to let the operation go on */
};

/** @brief Result of an operation: one of the ZOLT_SUCCESS ... ZOLT_EEXISTS codes, ZOLT_FALSE for
 *  refused arguments, or the value a callback stopped the operation with.  Success is 1, never 0. */
typedef int zolt_result_t;
/** @brief Result codes of the operations (see @ref result_codes). */
enum {
    ZOLT_SUCCESS = 1,   /**< the operation was done */
    ZOLT_EFAIL = -1,    /**< the operation failed (empty database, no node for the key, a change during a walk) */
    ZOLT_ENOMEM = -2,   /**< an allocation failed; the trie is as it was */
    ZOLT_ENOTFOUND = -3, /**< the key is not stored */
    ZOLT_EEXISTS = -5   /**< the key is stored already */
};
/** @} */

/** @addtogroup zolt_log
 * @{ */

/** @brief Log levels, most severe first.  A line of level L is printed when L is at most the
 *  level stored for its module and submodule. */
typedef enum zolt_log_level {
    ZOLT_LOG_CRITICAL = 0, /**< damaged memory, exhausted accounted memory; the only level on by default */
    ZOLT_LOG_ERROR = 1,    /**< every refused argument record and every failed operation */
    ZOLT_LOG_WARN = 2,     /**< not used by the library */
    ZOLT_LOG_INFO = 3,     /**< an empty trie met by a walk */
    ZOLT_LOG_DEBUG = 4,    /**< allocation, object and operation tracing */
    ZOLT_LOG_ALL = 5       /**< stored level only: everything */
} zolt_log_level_t;

/** @brief Modules of the library: the first index of the log level table. */
typedef enum zolt_log_module {
    ZOLT_MOD_BASE = 0,    /**< shared helpers */
    ZOLT_MOD_DB = 1,      /**< the database façade */
    ZOLT_MOD_CONFIG = 2,  /**< configuration */
    ZOLT_MOD_STATUS = 3,  /**< status records */
    ZOLT_MOD_KEY = 4,     /**< keys and stride arithmetic */
    ZOLT_MOD_LOCK = 5,    /**< no code: nothing locks */
    ZOLT_MOD_NODE = 6,    /**< the trie's objects */
    ZOLT_MOD_STATS = 7,   /**< statistics */
    ZOLT_MOD_MEMORY = 8,  /**< accounted memory, and every allocation and reference line */
    ZOLT_MOD_ADD = 9,     /**< add */
    ZOLT_MOD_UPDATE = 10, /**< update */
    ZOLT_MOD_REMOVE = 11, /**< remove */
    ZOLT_MOD_LOOKUP = 12, /**< lookup */
    ZOLT_MOD_WALK = 13,   /**< walk */
    ZOLT_MOD_TEST = 14,   /**< the self-test program */
    ZOLT_MOD_ALL = 15     /**< an ordinary row of the table; setting it changes no other */
} zolt_log_module_t;

/** @brief Submodules: the aspect of a module a source file implements; the second index of the table. */
typedef enum zolt_log_submodule {
    ZOLT_SUBMOD_ALLOC = 0,     /**< allocation */
    ZOLT_SUBMOD_UTILS = 1,     /**< utilities */
    ZOLT_SUBMOD_VALIDATE = 2,  /**< validators */
    ZOLT_SUBMOD_CALLBACKS = 3, /**< callbacks and their dispatchers */
    ZOLT_SUBMOD_CONFIG = 4,    /**< configuration */
    ZOLT_SUBMOD_STATUS = 5,    /**< status */
    ZOLT_SUBMOD_STRING = 6,    /**< text rendering */
    ZOLT_SUBMOD_GETTERS = 7,   /**< getters */
    ZOLT_SUBMOD_SETTERS = 8,   /**< setters */
    ZOLT_SUBMOD_MEMORY = 9,    /**< object creation and destruction */
    ZOLT_SUBMOD_ALL = 10       /**< the operations and the façade */
} zolt_log_submodule_t;

/** @brief Number of modules (rows of the log level table). */
#define ZOLT_LOG_N_MODULES 16
/** @brief Number of submodules (columns of the log level table). */
#define ZOLT_LOG_N_SUBMODULES 11
/** @} */

/** @addtogroup zolt_node
 * @{ */

/** @brief Stride widths, stride indices and positions inside a node (16-bit signed). */
typedef int16_t zolt_stride_t;
/** @brief Every statistics counter (64-bit unsigned). */
typedef uint64_t zolt_counter_t;

/** @brief "No place": the position of the root in its (absent) parent, or a step past the last position. */
#define ZOLT_NODE_IDX_INVALID ((int16_t)-1)
/** @brief Largest position a node can have (a 14-bit stride in an LPM database uses 0..32766). */
#define ZOLT_LEAF_NODE_IDX_MAX ((int16_t)0x7fff)

/** @brief A database (see struct zolt_db). */
typedef struct zolt_db zolt_db_t;
/** @brief A database configuration (see struct zolt_config). */
typedef struct zolt_config zolt_config_t;
/** @brief A database's status (see struct zolt_status). */
typedef struct zolt_status zolt_status_t;
/** @brief A database's per-stride tables (see struct zolt_context). */
typedef struct zolt_context zolt_context_t;
/** @brief A trie node (see struct zolt_node). */
typedef struct zolt_node zolt_node_t;
/** @brief A key (see struct zolt_key). */
typedef struct zolt_key zolt_key_t;
/** @} */

/** @addtogroup zolt_string
 * @{ */

/** @brief String types: what a renderer writes (see @ref zolt_string). */
enum {
    ZOLT_STRING_TYPE_NONE = 0,   /**< nothing: only the terminator */
    ZOLT_STRING_TYPE_BRIEF = 1,  /**< one line per record (the default) */
    ZOLT_STRING_TYPE_DETAIL = 2, /**< one line per field, with a heading */
    ZOLT_STRING_TYPE_TABLE = 3   /**< a row of the path-trace table (nodes, entries and the database only) */
};

/** @brief A caller's text buffer and how much of it is used. */
typedef struct zolt_string_buffer_config {
    char *string_buffer; /**< the buffer; renderers append at string_buffer + used */
    uint32_t used;       /**< characters already in the buffer; renderers advance it */
    uint32_t size;       /**< capacity, terminator included; text is cut at the end */
} zolt_string_buffer_config_t;

/** @brief How to render: string type, fill and indent, and where to report the length. */
typedef struct zolt_object_t_string_args {
    uint32_t type;     /**< a ZOLT_STRING_TYPE_* value; 4 and above are refused */
    char fill_char;    /**< character of the indent */
    uint32_t indent;   /**< indent in characters */
    uint32_t *written; /**< receives the characters added, may be null */
} zolt_object_t_string_args_t;

/** @brief Arguments of zolt_string_buffer_config_t_create(). */
typedef struct zolt_string_buffer_config_t_create_args {
    uint32_t size; /**< buffer size in characters, 64..511 */
} zolt_string_buffer_config_t_create_args_t;

/** @brief Arguments of zolt_string_buffer_config_t_destroy(). */
typedef struct zolt_string_buffer_config_t_destroy_args {
    zolt_string_buffer_config_t *string_buffer_config; /**< the record to release with its buffer */
} zolt_string_buffer_config_t_destroy_args_t;

/** @brief Declares T_string_args_t, the arguments of T_to_string(): how to render and the subject. */
#define ZOLT_STRING_ARGS_DECLARE(T, OBJ_T)                                        \
    /** @brief Arguments of T##_to_string(): how to render and the T to render. */  \
    typedef struct T##_string_args {                                              \
        zolt_object_t_string_args_t string_args; /**< how to render */           \
        OBJ_T *object;                           /**< the subject, not null */    \
    } T##_string_args_t;
/** @brief Declares T_string_buffer_args_t with the buffer first (the order of most records). */
#define ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(T)                           \
    /** @brief Arguments of T##_to_string_buffer(): the caller's buffer, then what to render. */ \
    typedef struct T##_string_buffer_args {                                       \
        zolt_string_buffer_config_t string_buffer_config; /**< where to append */ \
        T##_string_args_t string_args;                    /**< what and how */    \
    } T##_string_buffer_args_t;
/** @brief Declares T_string_buffer_args_t with the string arguments first (configuration and status records). */
#define ZOLT_STRING_BUFFER_ARGS_DECLARE_ARGS_FIRST(T)                             \
    /** @brief Arguments of T##_to_string_buffer(): what to render, then the caller's buffer. */ \
    typedef struct T##_string_buffer_args {                                       \
        T##_string_args_t string_args;                    /**< what and how */    \
        zolt_string_buffer_config_t string_buffer_config; /**< where to append */ \
    } T##_string_buffer_args_t;
/** @} */

/** @addtogroup zolt_memory
 * @{ */

/** @brief Magic number of every accounted block's header. */
#define ZOLT_MEMORY_MAGIC 0xbadfacedu

/** @brief The 16-byte header that sits immediately before every accounted block handed out. */
typedef struct zolt_memory_header {
    uint32_t magic;    /**< ZOLT_MEMORY_MAGIC */
    uint32_t size;     /**< bytes obtained, header included (a multiple of 8, at least 24) */
    uint32_t overhead; /**< size minus the bytes requested */
    int16_t refcnt;    /**< 1 while an object lives in the block, 0 for raw buffers and on hand-out and release */
    uint16_t reserved; /**< 0 */
} zolt_memory_header_t;

/** @brief Memory counters of a database; after balanced allocations and releases alloc_calls equals
 *  free_calls and allocated_bytes equals freed_bytes. */
typedef struct zolt_memory_stats {
    zolt_counter_t alloc_calls;     /**< accounted allocations made */
    zolt_counter_t free_calls;      /**< accounted releases made */
    zolt_counter_t allocated_bytes; /**< bytes obtained, headers and padding included */
    zolt_counter_t freed_bytes;     /**< bytes given back */
    zolt_counter_t overhead_bytes;  /**< header and padding bytes of the blocks held now */
} zolt_memory_stats_t;

/** @brief Memory part of a database's status. */
typedef struct zolt_memory_status {
    zolt_memory_stats_t mem_stats; /**< the counters */
} zolt_memory_status_t;

struct zolt_memory_config;

/** @brief Context of an alloc callback: a zero-filled block of size bytes, counted in sts. */
typedef struct zolt_memory_alloc_callback_context {
    struct zolt_memory_config *cfg; /**< the memory configuration in use */
    zolt_memory_stats_t *sts;       /**< counters to charge */
    uint32_t size;                  /**< bytes requested */
} zolt_memory_alloc_callback_context_t;

/** @brief Context of a calloc callback: n_elems zero-filled elements of size bytes. */
typedef struct zolt_memory_calloc_callback_context {
    struct zolt_memory_config *cfg; /**< the memory configuration in use */
    zolt_memory_stats_t *sts;       /**< counters to charge */
    uint32_t n_elems;               /**< element count */
    uint32_t size;                  /**< bytes per element */
} zolt_memory_calloc_callback_context_t;

/** @brief Context of a free callback: releases memory, counted in sts. */
typedef struct zolt_memory_free_callback_context {
    struct zolt_memory_config *cfg; /**< the memory configuration in use */
    zolt_memory_stats_t *sts;       /**< counters to credit */
    void *memory;                   /**< the user pointer handed out */
} zolt_memory_free_callback_context_t;

/** @brief Allocates for a database; returns the user pointer or null. */
typedef void *(*zolt_memory_alloc_cb_t)(zolt_memory_alloc_callback_context_t *context);
/** @brief Allocates an array for a database; returns the user pointer or null. */
typedef void *(*zolt_memory_calloc_cb_t)(zolt_memory_calloc_callback_context_t *context);
/** @brief Releases memory of a database. */
typedef void (*zolt_memory_free_cb_t)(zolt_memory_free_callback_context_t *context);

/** @brief The three memory callbacks of a database, each followed by a data word the library never reads. */
typedef struct zolt_memory_callback_config {
    zolt_memory_alloc_cb_t alloc_cb;   /**< allocation */
    void *alloc_cb_data;               /**< stored, never read */
    zolt_memory_calloc_cb_t calloc_cb; /**< array allocation */
    void *calloc_cb_data;              /**< stored, never read */
    zolt_memory_free_cb_t free_cb;     /**< release */
    void *free_cb_data;                /**< stored, never read */
} zolt_memory_callback_config_t;

/** @brief Memory part of a configuration. */
typedef struct zolt_memory_config {
    zolt_memory_callback_config_t memory_cb; /**< the callbacks */
} zolt_memory_config_t;
/** @} */

/** @addtogroup zolt_key
 * @{ */

/** @brief A key: key_bitsize bits, bit 0 the most significant bit of the first byte. */
struct zolt_key {
    uint8_t *key;         /**< the bytes, owned by the key */
    int16_t key_bitsize;  /**< bits, 0..126 */
    int16_t key_bytesize; /**< bytes, 1..14 */
    int16_t refcnt;       /**< references of a plain key; a database key counts in its memory header */
};

/** @brief Arguments of zolt_key_t_create(), and the key part of other creations. */
typedef struct zolt_key_t_create_args {
    const uint8_t *key;   /**< bytes to copy, may be null (zeros) */
    int16_t key_bitsize;  /**< bits, 0..126 */
    int16_t key_bytesize; /**< bytes, 1..14 */
} zolt_key_t_create_args_t;

/** @brief Arguments of zolt_key_t_destroy(). */
typedef struct zolt_key_t_destroy_args {
    zolt_key_t *keyp; /**< the plain key */
} zolt_key_t_destroy_args_t;

/** @brief Arguments of zolt_key_t_object_create(). */
typedef struct zolt_key_t_object_create_args {
    zolt_db_t *mdb;                    /**< the database whose memory holds the key */
    zolt_key_t_create_args_t key_args; /**< bytes and sizes */
} zolt_key_t_object_create_args_t;

/** @brief Arguments of zolt_key_t_object_destroy(). */
typedef struct zolt_key_t_object_destroy_args {
    zolt_db_t *mdb;  /**< the database whose memory holds the key */
    zolt_key_t *key; /**< the key */
} zolt_key_t_object_destroy_args_t;

/** @brief Context of a key_to_string_buffer callback: renders key into the buffer. */
typedef struct zolt_key_to_string_buffer_callback_context {
    zolt_db_t *mdb;                                   /**< the database */
    zolt_key_t *key;                                  /**< the key to render */
    zolt_object_t_string_args_t string_args;          /**< how to render */
    zolt_string_buffer_config_t string_buffer_config; /**< where to append */
} zolt_key_to_string_buffer_callback_context_t;

/** @brief Context of a key_copy_bits callback: n_bits of src from src_start_bit into dst at dst_start_bit. */
typedef struct zolt_key_copy_bits_callback_context {
    zolt_db_t *mdb;        /**< the database */
    zolt_key_t *dst;       /**< key written */
    int16_t dst_start_bit; /**< first bit written */
    zolt_key_t *src;       /**< key read */
    int16_t src_start_bit; /**< first bit read */
    int16_t n_bits;        /**< bits to copy */
} zolt_key_copy_bits_callback_context_t;

/** @brief Context of a key_compare_bits callback: compares n_bits of the two keys. */
typedef struct zolt_key_compare_bits_callback_context {
    zolt_db_t *mdb;        /**< the database */
    zolt_key_t *dst;       /**< first key */
    int16_t dst_start_bit; /**< its first bit compared */
    zolt_key_t *src;       /**< second key */
    int16_t src_start_bit; /**< its first bit compared */
    int16_t n_bits;        /**< bits to compare */
} zolt_key_compare_bits_callback_context_t;

/** @brief Context of a key_node_idx_get callback: the value of stride_bits bits of key. */
typedef struct zolt_key_node_idx_callback_context {
    zolt_db_t *mdb;           /**< the database */
    zolt_key_t *key;          /**< the key read */
    int16_t stride_start_bit; /**< first bit read */
    int16_t stride_bits;      /**< bits read, most significant first */
} zolt_key_node_idx_callback_context_t;

/** @brief Context of a key_common_bits_get callback: the bits dst and src share, into common. */
typedef struct zolt_key_common_bits_callback_context {
    zolt_db_t *mdb;        /**< the database */
    zolt_key_t *dst;       /**< first key */
    int16_t dst_start_bit; /**< its first bit compared */
    zolt_key_t *src;       /**< second key */
    int16_t src_start_bit; /**< its first bit compared */
    zolt_key_t *common;    /**< receives the shared leading bits */
} zolt_key_common_bits_callback_context_t;

/** @brief Renders a key; returns the start of the text added, or null. */
typedef char *(*zolt_key_to_string_buffer_cb_t)(zolt_key_to_string_buffer_callback_context_t *context);
/** @brief Copies bits between keys. */
typedef void (*zolt_key_copy_bits_cb_t)(zolt_key_copy_bits_callback_context_t *context);
/** @brief Compares bits of two keys; ZOLT_TRUE when they are equal, else ZOLT_FALSE. */
typedef int (*zolt_key_compare_bits_cb_t)(zolt_key_compare_bits_callback_context_t *context);
/** @brief Reads the position of a key's bits in a stride. */
typedef int16_t (*zolt_key_node_idx_get_cb_t)(zolt_key_node_idx_callback_context_t *context);
/** @brief Computes the bits two keys share. */
typedef void (*zolt_key_common_bits_get_cb_t)(zolt_key_common_bits_callback_context_t *context);

/** @brief The five key callbacks of a database (zolt_key_callback_default_set() installs the library's). */
typedef struct zolt_key_callback_config {
    zolt_key_to_string_buffer_cb_t key_to_string_buffer_cb; /**< renders a key */
    zolt_key_copy_bits_cb_t key_copy_bits_cb;               /**< copies bits */
    zolt_key_compare_bits_cb_t key_compare_bits_cb;         /**< compares bits */
    zolt_key_node_idx_get_cb_t key_node_idx_get_cb;         /**< reads a stride's bits */
    zolt_key_common_bits_get_cb_t key_common_bits_get_cb;   /**< shared leading bits */
} zolt_key_callback_config_t;
/** @} */

/** @addtogroup zolt_config
 * @{ */

/** @brief The stride layout: how keys are cut into strides (see @ref stride_layout). */
typedef struct zolt_key_stride_config {
    zolt_stride_t *strides; /**< width in bits of each stride, first stride first; 1..14 each */
    int16_t n_strides;      /**< number of strides, 1..126 */
    int16_t key_bitsize;    /**< bits of a full key, 1..126 */
    int16_t key_bytesize;   /**< bytes of a full key, 1..14 */
} zolt_key_stride_config_t;

/** @brief Key part of a configuration. */
typedef struct zolt_key_config {
    zolt_key_stride_config_t stride_config; /**< the stride layout */
    zolt_key_callback_config_t key_cb;      /**< the key callbacks */
} zolt_key_config_t;

/** @brief Renders a node data record (context: zolt_node_data_to_string_buffer_callback_context_t). */
typedef char *(*zolt_node_data_to_string_buffer_cb_t)(void *context);
/** @brief Renders a node or an entry (context: zolt_node_to_string_buffer_callback_context_t). */
typedef char *(*zolt_node_to_string_buffer_cb_t)(void *context);

/** @brief The two node renderers of a database, each followed by a data word the library never reads. */
typedef struct zolt_node_callback_config {
    zolt_node_data_to_string_buffer_cb_t node_data_to_string_buffer_cb; /**< renders node data */
    void *node_data_to_string_buffer_cb_data;                           /**< stored, never read */
    zolt_node_to_string_buffer_cb_t node_to_string_buffer_cb;           /**< renders nodes and entries */
    void *node_to_string_buffer_cb_data;                                /**< stored, never read */
} zolt_node_callback_config_t;

/** @brief Node part of a configuration. */
typedef struct zolt_node_global_config {
    uint8_t node_stats_enable;       /**< bit 0: keep per-node statistics (bit 0 only) */
    zolt_node_callback_config_t node_cb; /**< the node renderers */
} zolt_node_global_config_t;

/** @brief A database configuration: created once with the database and never changed. */
struct zolt_config {
    uint8_t lpm;                           /**< 1: longest-prefix match; 0: exact match */
    const char *app_name;                  /**< the caller's text, not copied */
    zolt_key_config_t key_config;          /**< strides and key callbacks */
    zolt_node_global_config_t node_config; /**< node statistics and renderers */
    zolt_memory_config_t memory_config;    /**< memory callbacks */
    void *app_data;                        /**< the application's word, never read */
    int16_t refcnt;                        /**< reference count, 1 while in use */
};

/** @brief Arguments of zolt_config_t_create() and zolt_db_t_create(). */
typedef struct zolt_config_t_create_args {
    const char *app_name;                   /**< kept by pointer: must outlive the database */
    uint8_t lpm;                            /**< 1: longest-prefix match; 0: exact match */
    zolt_key_stride_config_t stride_config; /**< stride layout; the widths are copied */
    zolt_key_callback_config_t key_cb;      /**< key callbacks, all set */
    uint8_t node_stats_enable;              /**< bit 0: keep per-node statistics */
    zolt_node_callback_config_t node_cb;    /**< node renderers, both set */
    zolt_memory_callback_config_t memory_cb; /**< memory callbacks, all set */
    void *app_data;                         /**< the application's word */
} zolt_config_t_create_args_t;

/** @brief Arguments of zolt_config_t_destroy(). */
typedef struct zolt_config_t_destroy_args {
    zolt_config_t *config; /**< the configuration */
} zolt_config_t_destroy_args_t;
/** @} */

/** @addtogroup zolt_stats
 * @{ */

/** @brief Operation counters of a database.  Lookups made inside remove, update and a sub-trie
 *  walk are not counted; walks and dumps count nothing. */
typedef struct zolt_operation_stats {
    zolt_counter_t adds;           /**< successful adds */
    zolt_counter_t failed_adds;    /**< failed adds, refused arguments of a valid database included */
    zolt_counter_t updates;        /**< successful updates */
    zolt_counter_t failed_updates; /**< updates that failed after their arguments were accepted */
    zolt_counter_t removes;        /**< successful removes */
    zolt_counter_t failed_removes; /**< removes that failed after their arguments were accepted */
    zolt_counter_t lookups;        /**< successful counted lookups (zolt_lookup, zolt_db_lookup, and the others with update_stats set) */
    zolt_counter_t failed_lookups; /**< counted lookups that found no entry */
} zolt_operation_stats_t;

/** @brief Statistics of a database. */
typedef struct zolt_stats {
    zolt_operation_stats_t op_stats; /**< operation counters */
} zolt_stats_t;

/** @brief Node counters: of the whole database, or of one node. */
typedef struct zolt_node_stats_base {
    zolt_counter_t data_objects;         /**< entries holding user data */
    zolt_counter_t attached_nodes;       /**< attached entries allocated (slots of every attached array) */
    zolt_counter_t valid_attached_nodes; /**< attached entries holding data */
    zolt_counter_t leaf_nodes;           /**< leaf entries allocated (slots of every leaf array) */
    zolt_counter_t valid_leaf_nodes;     /**< leaf entries holding data */
    zolt_counter_t valid_child_nodes;    /**< leaf entries holding a child node */
    zolt_counter_t nodes;                /**< nodes (database-wide counters only) */
} zolt_node_stats_base_t;

/** @brief Database-wide node statistics. */
typedef struct zolt_node_global_stats {
    zolt_node_stats_base_t base_stats; /**< the counters */
} zolt_node_global_stats_t;

/** @brief Per-node operation counters: each operation on an entry counts for the node, and for
 *  the entry's kind (attached or leaf), as done or failed. */
typedef struct zolt_node_operation_stats {
    zolt_counter_t node_adds;                    /**< data put into an entry of the node */
    zolt_counter_t failed_node_adds;             /**< ... where a callback failed */
    zolt_counter_t attached_node_adds;           /**< data put into an attached entry */
    zolt_counter_t failed_attached_node_adds;    /**< ... where a callback failed */
    zolt_counter_t leaf_node_adds;               /**< data put into a leaf entry */
    zolt_counter_t failed_leaf_node_adds;        /**< ... where a callback failed */
    zolt_counter_t node_updates;                 /**< entries of the node updated */
    zolt_counter_t failed_node_updates;          /**< ... failed */
    zolt_counter_t attached_node_updates;        /**< attached entries updated */
    zolt_counter_t failed_attached_node_updates; /**< ... failed */
    zolt_counter_t leaf_node_updates;            /**< leaf entries updated */
    zolt_counter_t failed_leaf_node_updates;     /**< ... failed */
    zolt_counter_t node_removes;                 /**< data cleared from an entry of the node */
    zolt_counter_t failed_node_removes;          /**< ... failed */
    zolt_counter_t attached_node_removes;        /**< data cleared from an attached entry */
    zolt_counter_t failed_attached_node_removes; /**< ... failed */
    zolt_counter_t leaf_node_removes;            /**< data cleared from a leaf entry */
    zolt_counter_t failed_leaf_node_removes;     /**< ... failed */
    zolt_counter_t node_lookups;                 /**< counted lookups that reached the node */
    zolt_counter_t failed_node_lookups;          /**< counted lookups that ended at the node without an answer */
    zolt_counter_t attached_node_lookups;        /**< counted lookups answered by an attached entry */
    zolt_counter_t failed_attached_node_lookups; /**< counted lookups that tested one without an answer */
    zolt_counter_t leaf_node_lookups;            /**< counted lookups answered by a leaf entry */
    zolt_counter_t failed_leaf_node_lookups;     /**< counted lookups that tested one without an answer */
} zolt_node_operation_stats_t;

/** @brief Statistics of one node (present when the configuration enables node statistics). */
typedef struct zolt_node_stats {
    zolt_counter_t *node_counters; /**< stride_size counters, one per position: entries holding data at or (LPM) below it */
    int16_t stride_size;           /**< positions of the node's stride */
    zolt_node_stats_base_t base_stats; /**< the node's own node counters */
    zolt_node_operation_stats_t op_stats; /**< the node's operation counters */
} zolt_node_stats_t;

/** @brief Arguments of zolt_node_stats_t_object_create(). */
typedef struct zolt_node_stats_t_object_create_args {
    zolt_db_t *mdb;      /**< the database whose memory holds the statistics */
    int16_t stride_size; /**< number of per-position counters */
} zolt_node_stats_t_object_create_args_t;

/** @brief Arguments of zolt_node_stats_t_object_destroy(). */
typedef struct zolt_node_stats_t_object_destroy_args {
    zolt_db_t *mdb;           /**< the database */
    zolt_node_stats_t *stats; /**< the statistics */
} zolt_node_stats_t_object_destroy_args_t;

/** @brief Database-wide node status. */
typedef struct zolt_node_global_status {
    zolt_node_global_stats_t node_stats; /**< the database-wide node counters */
} zolt_node_global_status_t;

/** @brief Every database-wide counter of a database.  Never reset: copy it to measure an interval. */
struct zolt_status {
    zolt_stats_t stats;                    /**< operation counters */
    zolt_node_global_status_t node_status; /**< node counters */
    zolt_memory_status_t memory_status;    /**< memory counters */
    uint16_t refcnt;                       /**< reference count, 1 while in use */
};

/** @brief Arguments of zolt_status_t_create(). */
typedef struct zolt_status_t_create_args {
    zolt_config_t *config; /**< a valid configuration */
} zolt_status_t_create_args_t;

/** @brief Arguments of zolt_status_t_destroy(). */
typedef struct zolt_status_t_destroy_args {
    zolt_status_t *status; /**< the status */
} zolt_status_t_destroy_args_t;
/** @} */

/** @addtogroup zolt_node
 * @{ */

/** @brief A database.  Create it through the façade (@ref zolt_db); read its members, never write them. */
struct zolt_db {
    zolt_config_t *config;   /**< the database's own configuration */
    zolt_status_t *status;   /**< its counters */
    int16_t refcnt;          /**< 1 while the database exists */
    zolt_node_t *root_node;  /**< the root (stride 0); null while the trie is empty */
    zolt_context_t *context; /**< per-stride tables */
};

/** @brief Per-stride tables, computed once when the database is created; arrays of n_strides values. */
struct zolt_context {
    zolt_stride_t n_strides;                 /**< number of strides */
    zolt_stride_t *bits_till_stride;         /**< bits of the strides before each stride */
    zolt_stride_t *bits_at_stride;           /**< width w of each stride */
    zolt_stride_t *bits_upto_stride;         /**< bits up to the end of each stride */
    zolt_stride_t *bytes_till_stride;        /**< bytes holding bits_till_stride bits */
    zolt_stride_t *bytes_at_stride;          /**< bytes holding w bits */
    zolt_stride_t *bytes_upto_stride;        /**< bytes holding bits_upto_stride bits */
    zolt_stride_t *internal_nodes_at_stride; /**< positions: 2^(w+1) - 1 (LPM) or 2^w (exact match) */
    zolt_stride_t *attached_nodes_at_stride; /**< attached entries: 2^w - 1 */
    zolt_stride_t *leaf_nodes_at_stride;     /**< leaf entries: 2^w */
};

/** @brief One stored entry: the database's copy of the key and the caller's user data. */
typedef struct zolt_node_data {
    zolt_key_t *key; /**< the database's own copy */
    void *data;      /**< the caller's user data, never null, never freed by the library */
} zolt_node_data_t;

/** @brief An attached entry (LPM only): the place of a key that ends inside the node's stride. */
typedef struct zolt_attached_node {
    zolt_node_data_t *node_data; /**< the entry's data, null when empty */
    int16_t node_idx;            /**< the element's own index in the attached array */
} zolt_attached_node_t;

/** @brief A leaf entry: empty, the data of a key running through the stride, or a child node. */
typedef struct zolt_leaf_node {
    int16_t node_idx; /**< the element's own index in the leaf array */
    uint8_t leaf;     /**< bit 0: u holds node data rather than a child or nothing */
    /** @brief What the entry holds; raw_ptr null: nothing. */
    union {
        zolt_node_data_t *node_data; /**< the data (leaf bit set) */
        zolt_node_t *child_node;     /**< the child covering a deeper stride (leaf bit clear) */
        void *raw_ptr;               /**< the same word untyped */
    } u;
} zolt_leaf_node_t;

/** @brief Per-node status. */
typedef struct zolt_node_status {
    zolt_node_stats_t *node_stats; /**< the node's statistics; null when node statistics are off */
} zolt_node_status_t;

/** @brief A trie node: covers one stride; its base key holds the bits every key reaching it shares. */
struct zolt_node {
    zolt_node_status_t *node_status;     /**< present exactly when node statistics are on */
    zolt_key_t *base_key;                /**< bits of the strides above; null for the root */
    zolt_node_t *parent;                 /**< the node whose leaf entry holds this one; null for the root */
    int16_t stride_idx;                  /**< the stride covered (deeper than parent's next when path-compressed) */
    int16_t node_idx;                    /**< index of the parent's leaf entry holding it; ZOLT_NODE_IDX_INVALID for the root */
    zolt_attached_node_t *attached_nodes; /**< attached_nodes_at_stride entries, or null while none is needed */
    int16_t valid_attached_nodes;        /**< attached entries holding data */
    zolt_leaf_node_t *leaf_nodes;        /**< leaf_nodes_at_stride entries, or null while none is needed */
    int16_t valid_leaf_nodes;            /**< leaf entries holding data */
    int16_t valid_child_nodes;           /**< leaf entries holding a child node */
};

/** @brief Arguments of zolt_db_t_create(): the configuration's creation arguments. */
typedef zolt_config_t_create_args_t zolt_db_t_create_args_t;

/** @brief Arguments of zolt_db_t_destroy(). */
typedef struct zolt_db_t_destroy_args {
    zolt_db_t *mdb; /**< the database */
} zolt_db_t_destroy_args_t;

/** @brief Arguments of zolt_context_t_object_create(). */
typedef struct zolt_context_t_object_create_args {
    zolt_db_t *mdb;         /**< the database */
    int16_t n_strides;      /**< number of strides */
    zolt_stride_t *strides; /**< their widths */
} zolt_context_t_object_create_args_t;

/** @brief Arguments of zolt_context_t_object_destroy(). */
typedef struct zolt_context_t_object_destroy_args {
    zolt_db_t *mdb;          /**< the database */
    zolt_context_t *context; /**< the context */
} zolt_context_t_object_destroy_args_t;

/** @brief Arguments of zolt_node_t_object_create(). */
typedef struct zolt_node_t_object_create_args {
    zolt_db_t *mdb;           /**< the database */
    int16_t stride_idx;       /**< stride the node covers */
    int16_t node_idx;         /**< its leaf index in parent, or ZOLT_NODE_IDX_INVALID */
    zolt_node_t *parent;      /**< its parent, null for the root */
    int16_t n_attached_nodes; /**< 0: no attached array */
    int16_t n_leaf_nodes;     /**< 0: no leaf array */
} zolt_node_t_object_create_args_t;

/** @brief Arguments of zolt_node_t_object_destroy(). */
typedef struct zolt_node_t_object_destroy_args {
    zolt_db_t *mdb;    /**< the database */
    zolt_node_t *node; /**< the node */
} zolt_node_t_object_destroy_args_t;

/** @brief Arguments of zolt_attached_node_t_object_create(). */
typedef struct zolt_attached_node_t_object_create_args {
    zolt_db_t *mdb;  /**< the database */
    int16_t n_nodes; /**< elements */
} zolt_attached_node_t_object_create_args_t;

/** @brief Arguments of zolt_attached_node_t_object_destroy(). */
typedef struct zolt_attached_node_t_object_destroy_args {
    zolt_db_t *mdb;               /**< the database */
    zolt_attached_node_t *anodes; /**< the array */
} zolt_attached_node_t_object_destroy_args_t;

/** @brief Arguments of zolt_leaf_node_t_object_create(). */
typedef struct zolt_leaf_node_t_object_create_args {
    zolt_db_t *mdb;  /**< the database */
    int16_t n_nodes; /**< elements */
} zolt_leaf_node_t_object_create_args_t;

/** @brief Arguments of zolt_leaf_node_t_object_destroy(). */
typedef struct zolt_leaf_node_t_object_destroy_args {
    zolt_db_t *mdb;           /**< the database */
    zolt_leaf_node_t *lnodes; /**< the array */
} zolt_leaf_node_t_object_destroy_args_t;

/** @brief Arguments of zolt_node_data_t_object_create(). */
typedef struct zolt_node_data_t_object_create_args {
    zolt_db_t *mdb;                    /**< the database */
    zolt_key_t_create_args_t key_args; /**< the caller's key, copied */
    void *data;                        /**< the user data, not null */
} zolt_node_data_t_object_create_args_t;

/** @brief Arguments of zolt_node_data_t_object_destroy(). */
typedef struct zolt_node_data_t_object_destroy_args {
    zolt_db_t *mdb;              /**< the database */
    zolt_node_data_t *node_data; /**< the record; its user data is left alone */
} zolt_node_data_t_object_destroy_args_t;

/** @brief Arguments of zolt_node_status_t_object_create(). */
typedef struct zolt_node_status_t_object_create_args {
    zolt_db_t *mdb;      /**< the database */
    int16_t stride_size; /**< number of per-position counters */
} zolt_node_status_t_object_create_args_t;

/** @brief Arguments of zolt_node_status_t_object_destroy(). */
typedef struct zolt_node_status_t_object_destroy_args {
    zolt_db_t *mdb;                  /**< the database */
    zolt_node_status_t *node_status; /**< the status */
} zolt_node_status_t_object_destroy_args_t;
/** @} */

/** @addtogroup zolt_string
 * @{ */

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
/** @} */

#ifdef __cplusplus
}
#endif

#endif
