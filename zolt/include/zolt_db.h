/**
 * @file zolt_db.h
 * @brief The database façade: what an application of libzolt is meant to use.
 */
#ifndef ZOLT_DB_H
#define ZOLT_DB_H

#include <stdio.h>

#include "zolt_types.h"
#include "zolt_add.h"
#include "zolt_lookup.h"
#include "zolt_remove.h"
#include "zolt_update.h"
#include "zolt_walk.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_db
 * @brief Create a database, add, update, remove, look up, walk, print and destroy.
 *
 * Keys are given as bytes (most significant bit of the first byte first) and a
 * bit count; the façade fills in the defaults the application leaves out and
 * calls the operations (@ref zolt_add, @ref zolt_update, @ref zolt_remove,
 * @ref zolt_lookup, @ref zolt_walk), whose results it returns.  Success is
 * @ref ZOLT_SUCCESS (1); refused arguments give @ref ZOLT_FALSE (0) after an
 * error line that is printed only when the module's log level allows it
 * (@ref refusals).  The guide's example, examples/guide/guide.c, uses every call.
 *
 * Ownership:
 * - key bytes stay the caller's: the database keeps its own copy of every key
 *   it stores, so a key buffer may be reused as soon as a call returns;
 * - user data is never freed by the library; it comes back to the caller only
 *   through zolt_db_remove() (r_data), also when a remove callback fails after
 *   the entry was taken out.  Lookup's r_data is borrowed: it stays valid while
 *   the entry is stored;
 * - app_name is kept by pointer and must outlive the database; the strides and
 *   the callback records are copied at creation;
 * - every call's records belong to the caller and are read during the call only.
 *
 * Walks follow the trie's live links, so a walk's callbacks must not add,
 * update or remove entries of the database being walked (such calls from the
 * walking thread are refused with @ref ZOLT_EFAIL).  The safe pattern is to
 * collect copies of the keys (bytes and bit count) in the walk's data callback
 * and to remove them after zolt_db_walk() returns.
 *
 * Threads: a database is used by one thread at a time; nothing here locks.
 * @{ */

/** @brief Arguments of zolt_db_create(). */
typedef struct zolt_db_create_args {
    uint8_t lpm;               /**< 1: longest-prefix match; 0: exact match */
    const char *app_name;      /**< kept by pointer: must outlive the database; not null */
    uint8_t node_stats_enable; /**< keep per-node statistics (bit 0) */
    zolt_stride_t *strides;    /**< stride widths, 1..14 bits each, first stride first; copied (see @ref stride_layout) */
    int16_t n_strides;         /**< number of strides, 1..126 */
    int16_t key_bitsize;       /**< bits of a full key, 1..126 (at most 112 fit in 14 bytes) */
    int16_t key_bytesize;      /**< bytes of a full key, 1..14 */
    zolt_key_callback_config_t *key_cb_config;       /**< null: the default key callbacks; else the whole record, copied */
    zolt_node_callback_config_t *node_cb_config;     /**< null: the default node renderers; else the whole record, copied */
    zolt_memory_callback_config_t *memory_cb_config; /**< null: the default accounted allocator; else the whole record, copied */
    void *app_data;            /**< handed to the application's callbacks through the configuration */
} zolt_db_create_args_t;

/** @brief Arguments of zolt_db_destroy(). */
typedef struct zolt_db_destroy_args {
    zolt_db_t *mdb; /**< the database, empty */
} zolt_db_destroy_args_t;

/** @brief Arguments of zolt_db_add(). */
typedef struct zolt_db_add_args {
    zolt_db_t *mdb;            /**< the database */
    const uint8_t *key;        /**< key bytes, copied */
    int16_t key_bitsize;       /**< key bits: exactly the layout's in an exact-match database, 0 up to it in an LPM one */
    void *data;                /**< the user data, not null */
    zolt_add_config_t *config; /**< null: no callbacks */
} zolt_db_add_args_t;

/** @brief Arguments of zolt_db_update(). */
typedef struct zolt_db_update_args {
    zolt_db_t *mdb;               /**< the database */
    const uint8_t *key;           /**< key bytes */
    int16_t key_bitsize;          /**< key bits */
    void *data;                   /**< the new user data, not null */
    zolt_update_config_t *config; /**< null: no callbacks */
} zolt_db_update_args_t;

/** @brief Arguments of zolt_db_remove(). */
typedef struct zolt_db_remove_args {
    zolt_db_t *mdb;               /**< the database */
    const uint8_t *key;           /**< key bytes */
    int16_t key_bitsize;          /**< key bits */
    zolt_remove_config_t *config; /**< null: no callbacks */
    void *r_data;                 /**< out: the removed user data, the caller's again; null when nothing was removed */
} zolt_db_remove_args_t;

/** @brief Arguments of zolt_db_lookup(). */
typedef struct zolt_db_lookup_args {
    zolt_db_t *mdb;               /**< the database */
    const uint8_t *key;           /**< key bytes */
    int16_t key_bitsize;          /**< key bits */
    void *r_data;                 /**< out: the found user data (borrowed); null on failure */
    zolt_lookup_config_t *config; /**< null: no callbacks */
} zolt_db_lookup_args_t;

/** @brief Arguments of zolt_db_walk(). */
typedef struct zolt_db_walk_args {
    zolt_db_t *mdb;             /**< the database */
    zolt_key_t *key;            /**< null: the whole trie; set: the sub-trie under this stored LPM prefix */
    zolt_walk_config_t *config; /**< required, with at least one callback */
} zolt_db_walk_args_t;

/** @brief Arguments of zolt_db_to_string(). */
typedef struct zolt_db_to_string_args {
    zolt_db_t *mdb;    /**< the database */
    FILE *fp;          /**< stream to print to, not null */
    uint8_t full_dump; /**< 1: also one line per node and entry (a full walk) */
    uint8_t leaf_only; /**< full dump: leaf entries only */
    zolt_object_t_string_args_t string_args; /**< how to render (string type, fill, indent) */
    zolt_string_buffer_config_t *string_buffer_config; /**< null: the database renderer's own buffer */
} zolt_db_to_string_args_t;

/** @brief Creates an empty database.
 *  @param args match kind, stride layout, key size, optional callback records.
 *  @return the database, or null (after an error line) when the arguments are refused (a stride
 *          width outside 1..14, stride widths that add up to fewer bits than key_bitsize (wider
 *          strides leave bits unused), sizes out of range, no app_name) or memory is short.
 *          Release it, once emptied, with zolt_db_destroy(). */
ZOLT_API zolt_db_t *zolt_db_create(zolt_db_create_args_t *args);
/** @brief zolt_db_create() of an exact-match database for keys of key_bytesize * 8 bits. */
ZOLT_API zolt_db_t *zolt_db_create_exact_match(const char *app_name, uint8_t node_stats_enable, zolt_stride_t *strides,
                                               int16_t n_strides, int16_t key_bytesize,
                                               zolt_key_callback_config_t *key_cb_config,
                                               zolt_node_callback_config_t *node_cb_config,
                                               zolt_memory_callback_config_t *memory_cb_config, void *app_data);
/** @brief zolt_db_create() of a longest-prefix-match database for keys of up to key_bitsize bits. */
ZOLT_API zolt_db_t *zolt_db_create_lpm_match(const char *app_name, uint8_t node_stats_enable, zolt_stride_t *strides,
                                             int16_t n_strides, int16_t key_bitsize,
                                             zolt_key_callback_config_t *key_cb_config,
                                             zolt_node_callback_config_t *node_cb_config,
                                             zolt_memory_callback_config_t *memory_cb_config, void *app_data);

/** @brief Destroys an empty database; remove every key first.
 *  @retval ZOLT_SUCCESS released.
 *  @retval ZOLT_EFAIL refused: entries still stored, or bad arguments. */
ZOLT_API zolt_result_t zolt_db_destroy(zolt_db_destroy_args_t *args);
/** @brief zolt_db_destroy() of mdb. */
ZOLT_API zolt_result_t zolt_db_destroy_exact_match(zolt_db_t *mdb);
/** @brief zolt_db_destroy() of mdb. */
ZOLT_API zolt_result_t zolt_db_destroy_lpm_match(zolt_db_t *mdb);

/** @brief Stores a key with user data: zolt_add() with the key made from bytes and bit count.
 *  @retval ZOLT_SUCCESS stored.
 *  @retval ZOLT_EEXISTS the key is stored already; its data stays.
 *  @retval ZOLT_ENOMEM memory ran short; the trie is as it was.
 *  @retval ZOLT_EFAIL called from a walk of the same database.
 *  @retval ZOLT_FALSE refused arguments (null data, a key size the layout does not hold).
 *  @return otherwise the value of the callback that stopped the add. */
ZOLT_API zolt_result_t zolt_db_add(zolt_db_add_args_t *args);
/** @brief Replaces the user data of a stored key: zolt_update() with the key made from bytes and bit count.
 *  @retval ZOLT_SUCCESS replaced; the old data is the caller's.
 *  @retval ZOLT_ENOTFOUND the key is not stored.
 *  @retval ZOLT_EFAIL called from a walk of the same database.
 *  @retval ZOLT_FALSE refused arguments.
 *  @return otherwise the value of the callback that stopped the update. */
ZOLT_API zolt_result_t zolt_db_update(zolt_db_update_args_t *args);
/** @brief Removes the entry stored under exactly the key and hands back its data in r_data.
 *  @retval ZOLT_SUCCESS removed.
 *  @retval ZOLT_ENOTFOUND the key is not stored (in LPM, a shorter covering prefix is never removed).
 *  @retval ZOLT_EFAIL called from a walk of the same database.
 *  @retval ZOLT_FALSE refused arguments.
 *  @return otherwise the value of the callback that stopped the remove (r_data tells whether the
 *          entry was taken out all the same). */
ZOLT_API zolt_result_t zolt_db_remove(zolt_db_remove_args_t *args);
/** @brief Looks a key up: exact in an exact-match database, longest prefix in an LPM one; counted
 *  in the database's lookups or failed_lookups.
 *  @retval ZOLT_SUCCESS found; r_data holds the user data (borrowed).
 *  @retval ZOLT_ENOTFOUND no entry answers the key.
 *  @retval ZOLT_EFAIL the database is empty.
 *  @retval ZOLT_FALSE refused arguments.
 *  @return otherwise the value of the callback that stopped the lookup; r_data is null on every failure. */
ZOLT_API zolt_result_t zolt_db_lookup(zolt_db_lookup_args_t *args);
/** @brief Walks the whole trie, or the sub-trie under a stored LPM prefix: zolt_walk().
 *  @retval ZOLT_SUCCESS every visit let the walk go on (also for an empty database without a key).
 *  @retval ZOLT_ENOTFOUND the prefix is not stored.
 *  @retval ZOLT_FALSE refused arguments (no configuration, no callback in it).
 *  @return otherwise the first callback result other than ZOLT_TRUE. */
ZOLT_API zolt_result_t zolt_db_walk(zolt_db_walk_args_t *args);

/** @brief Prints the database (configuration and status) to fp and, with full_dump, one line per node
 *  and entry.  Without a buffer it shares the database renderer's static buffer.
 *  @return without a full dump ZOLT_SUCCESS when text was rendered, ZOLT_EFAIL when none could be
 *          (or fp is null); with it, the walk's result. */
ZOLT_API zolt_result_t zolt_db_to_string(zolt_db_to_string_args_t *args);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
