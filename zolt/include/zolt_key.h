/**
 * @file zolt_key.h
 * @brief Keys of a trie database, the stride arithmetic that cuts them into strides, and the key callbacks.
 */
#ifndef ZOLT_KEY_H
#define ZOLT_KEY_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_key
 * @brief Keys (bit 0 = most significant bit of the first byte), strides and key callbacks.
 *
 * A key has up to 126 bits in 1 to 14 bytes; a database stores keys of up to
 * its key_bitsize.  The stride functions read the database's per-stride tables
 * (zolt_context_t): a stride index out of range is a broken invariant and stops
 * the process.  The key callbacks of a database do every bit operation; the
 * dispatchers here build and validate the callback's context, print an error
 * line and do nothing (or return @ref ZOLT_FALSE or null) when it is refused.
 * @{ */

/** @name Key objects
 * @{ */
/** @brief Creates a plain key (refcnt 1), not tied to a database.
 *  @param args bytes to copy (zeros when null), bit size 0..126, byte size 1..14.
 *  @return the key, or null when args are refused or memory is short.  Release it with zolt_key_t_destroy(). */
ZOLT_API zolt_key_t *zolt_key_t_create(zolt_key_t_create_args_t *args);
/** @brief Drops one reference of a plain key; frees bytes and record at the last. */
ZOLT_API void zolt_key_t_destroy(zolt_key_t_destroy_args_t *args);
/** @brief Creates a key in the database's accounted memory.
 *  @return the key, or null when args are refused or memory is short. */
ZOLT_API zolt_key_t *zolt_key_t_object_create(zolt_key_t_object_create_args_t *args);
/** @brief Drops the single reference of a database key and releases it. */
ZOLT_API void zolt_key_t_object_destroy(zolt_key_t_object_destroy_args_t *args);

/** @brief ZOLT_TRUE when the key is set, has bytes, and 0..126 bits in 1..14 bytes. */
ZOLT_API int zolt_key_t_validate(zolt_key_t *key);
/** @brief ZOLT_TRUE when the sizes are usable: 0..126 bits, 1..14 bytes. */
ZOLT_API int zolt_key_t_create_args_t_validate(zolt_key_t_create_args_t *args);
/** @brief ZOLT_TRUE when the key to destroy is set. */
ZOLT_API int zolt_key_t_destroy_args_t_validate(zolt_key_t_destroy_args_t *args);
/** @brief ZOLT_TRUE when the database is valid and the sizes usable. */
ZOLT_API int zolt_key_t_object_create_args_t_validate(zolt_key_t_object_create_args_t *args);
/** @brief ZOLT_TRUE when the database is valid and the key set. */
ZOLT_API int zolt_key_t_object_destroy_args_t_validate(zolt_key_t_object_destroy_args_t *args);
/** @} */

/** @name Stride arithmetic
 *  Table look-ups; a stride index out of range stops the process.
 * @{ */
/** @brief Width in bits of stride stride_idx. */
ZOLT_API int16_t zolt_key_bits_at_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Bits of the strides before stride_idx. */
ZOLT_API int16_t zolt_key_bits_till_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Bits up to the end of stride_idx. */
ZOLT_API int16_t zolt_key_bits_upto_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Bytes holding the width of stride_idx. */
ZOLT_API int16_t zolt_key_bytes_at_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Bytes holding the bits before stride_idx. */
ZOLT_API int16_t zolt_key_bytes_till_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief Bytes holding the bits up to the end of stride_idx. */
ZOLT_API int16_t zolt_key_bytes_upto_stride(zolt_db_t *mdb, int16_t stride_idx);
/** @brief zolt_key_bits_at_stride() of the last stride. */
ZOLT_API int16_t zolt_key_bits_at_last_stride(zolt_db_t *mdb);
/** @brief zolt_key_bits_till_stride() of the last stride. */
ZOLT_API int16_t zolt_key_bits_till_last_stride(zolt_db_t *mdb);
/** @brief zolt_key_bits_upto_stride() of the last stride: the bits the layout covers. */
ZOLT_API int16_t zolt_key_bits_upto_last_stride(zolt_db_t *mdb);
/** @brief zolt_key_bytes_at_stride() of the last stride. */
ZOLT_API int16_t zolt_key_bytes_at_last_stride(zolt_db_t *mdb);
/** @brief zolt_key_bytes_till_stride() of the last stride. */
ZOLT_API int16_t zolt_key_bytes_till_last_stride(zolt_db_t *mdb);
/** @brief zolt_key_bytes_upto_stride() of the last stride. */
ZOLT_API int16_t zolt_key_bytes_upto_last_stride(zolt_db_t *mdb);
/** @brief The key's bits from the start of stride_idx on. */
ZOLT_API int16_t zolt_key_bits_from_stride(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx);
/** @brief Bits of the strides strictly between the two (from < till). */
ZOLT_API int16_t zolt_key_bits_for_stride_range(zolt_db_t *mdb, int16_t stride_idx_from, int16_t stride_idx_till);
/** @} */

/** @name Stride search
 * @{ */
/** @brief The deepest stride whose start the key reaches. */
ZOLT_API int16_t zolt_key_longest_stride_idx_get(zolt_db_t *mdb, zolt_key_t *key);
/** @brief The stride, at or after base_stride_idx, in which the two keys part; 255 when memory is short. */
ZOLT_API int16_t zolt_key_stride_idx_get(zolt_db_t *mdb, int16_t base_stride_idx, zolt_key_t *key_a,
                                         zolt_key_t *key_b);
/** @brief The stride after base_stride_idx at which newkey branches off from key. */
ZOLT_API int16_t zolt_key_stride_idx_getnext(zolt_db_t *mdb, int16_t base_stride_idx, zolt_key_t *key,
                                             zolt_key_t *newkey);
/** @brief Value of stride_bits key bits from stride_start_bit, first bit most significant (through
 *  the database's node_idx callback). */
ZOLT_API int16_t zolt_key_node_idx_get(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_start_bit,
                                       int16_t stride_bits);
/** @} */

/** @name Node predicates
 *  Only the node's stride_idx is read.
 * @{ */
/** @brief ZOLT_TRUE when the key ends inside the node's stride. */
ZOLT_API int zolt_key_attaches_to_node(zolt_db_t *mdb, zolt_key_t *key, zolt_node_t *node);
/** @brief ZOLT_TRUE when the key runs past the node's stride. */
ZOLT_API int zolt_key_slips_through_node(zolt_db_t *mdb, zolt_key_t *key, zolt_node_t *node);
/** @brief ZOLT_TRUE when either of the two above holds. */
ZOLT_API int zolt_key_valid_for_node(zolt_db_t *mdb, zolt_key_t *key, zolt_node_t *node);
/** @brief ZOLT_TRUE when n_bits bits can be read from both keys at their start bits. */
ZOLT_API int zolt_keys_comparable(zolt_key_t *src, int16_t src_start_bit, zolt_key_t *dst, int16_t dst_start_bit,
                                  int16_t n_bits);
/** @} */

/** @name Key callbacks and their dispatchers
 * @{ */
/** @brief Installs the five default key callbacks (a null record: an error line, nothing else). */
ZOLT_API void zolt_key_callback_default_set(zolt_key_callback_config_t *key_cb);

/** @brief Renders key through the database's callback.
 *  @return the start of the text in string_buffer_config's buffer, or null when the context is refused. */
ZOLT_API char *zolt_key_to_string_buffer_callback(zolt_db_t *mdb, zolt_key_t *key,
                                                  zolt_object_t_string_args_t *string_args,
                                                  zolt_string_buffer_config_t *string_buffer_config);
/** @brief Copies n_bits of src from src_start_bit into dst from dst_start_bit through the database's callback. */
ZOLT_API void zolt_key_copy_bits_callback(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit, zolt_key_t *src,
                                          int16_t src_start_bit, int16_t n_bits);
/** @brief Compares n_bits of the two keys through the database's callback.
 *  @retval ZOLT_TRUE the bits are equal.
 *  @retval ZOLT_FALSE they differ, or the context is refused. */
ZOLT_API int zolt_key_compare_bits_callback(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit,
                                            zolt_key_t *src, int16_t src_start_bit, int16_t n_bits);
/** @brief Stores in common the leading bits dst and src share (n_bits is unused: the shorter key decides). */
ZOLT_API void zolt_key_common_bits_get_callback(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit,
                                                zolt_key_t *src, int16_t src_start_bit, int16_t n_bits,
                                                zolt_key_t *common);

/** @brief Copies all of src into dst (keys of the same sizes). */
ZOLT_API void zolt_key_copy_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src);
/** @brief Copies the first n_bits of src into dst. */
ZOLT_API void zolt_key_copy_nbits_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src, int16_t n_bits);
/** @brief ZOLT_TRUE when two keys of the same sizes are equal; ZOLT_FALSE otherwise or when refused. */
ZOLT_API int zolt_key_compare_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src);
/** @brief ZOLT_TRUE when the first n_bits of the two keys are equal; ZOLT_FALSE otherwise or when refused. */
ZOLT_API int zolt_key_compare_nbits_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src, int16_t n_bits);
/** @brief Stores in common the leading bits two keys of the same sizes share. */
ZOLT_API void zolt_key_common_get_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src, zolt_key_t *common);
/** @brief ZOLT_TRUE when zolt_key_copy_callback() accepts its arguments (database and keys valid, same sizes). */
ZOLT_API int zolt_key_copy_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src);
/** @brief ZOLT_TRUE when zolt_key_copy_nbits_callback() accepts its arguments (n_bits shorter than both keys). */
ZOLT_API int zolt_key_copy_nbits_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src,
                                                   int16_t n_bits);
/** @brief ZOLT_TRUE when zolt_key_compare_callback() accepts its arguments. */
ZOLT_API int zolt_key_compare_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src);
/** @brief ZOLT_TRUE when zolt_key_compare_nbits_callback() accepts its arguments (n_bits within both keys). */
ZOLT_API int zolt_key_compare_nbits_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src,
                                                      int16_t n_bits);
/** @brief ZOLT_TRUE when zolt_key_common_get_callback() accepts its arguments. */
ZOLT_API int zolt_key_common_get_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src,
                                                   zolt_key_t *common);

/** @brief ZOLT_TRUE when a to_string_buffer context is usable (database, key, buffer and string arguments valid). */
ZOLT_API int zolt_key_to_string_buffer_callback_context_t_validate(zolt_key_to_string_buffer_callback_context_t *c);
/** @brief ZOLT_TRUE when a copy_bits context is usable (the bits lie inside both keys). */
ZOLT_API int zolt_key_copy_bits_callback_context_t_validate(zolt_key_copy_bits_callback_context_t *c);
/** @brief ZOLT_TRUE when a compare_bits context is usable (the bits lie inside both keys). */
ZOLT_API int zolt_key_compare_bits_callback_context_t_validate(zolt_key_compare_bits_callback_context_t *c);
/** @brief ZOLT_TRUE when a node_idx context is usable (the stride's bits start inside the key). */
ZOLT_API int zolt_key_node_idx_callback_context_t_validate(zolt_key_node_idx_callback_context_t *c);
/** @brief ZOLT_TRUE when a common_bits context is usable (common large enough for the shorter key). */
ZOLT_API int zolt_key_common_bits_callback_context_t_validate(zolt_key_common_bits_callback_context_t *c);

/** @brief The default renderer of a key: zolt_key_t_to_string_buffer(). */
ZOLT_API char *zolt_default_key_to_string_buffer_callback(zolt_key_to_string_buffer_callback_context_t *c);
/** @brief The default bit copy. */
ZOLT_API void zolt_default_key_copy_bits_callback(zolt_key_copy_bits_callback_context_t *c);
/** @brief The default bit comparison: ZOLT_TRUE when the bits are equal. */
ZOLT_API int zolt_default_key_compare_bits_callback(zolt_key_compare_bits_callback_context_t *c);
/** @brief The default reading of a stride's bits (at most 16). */
ZOLT_API int16_t zolt_default_key_node_idx_get_callback(zolt_key_node_idx_callback_context_t *c);
/** @brief The default shared-prefix computation: common receives the leading bits both keys share. */
ZOLT_API void zolt_default_key_common_bits_get_callback(zolt_key_common_bits_callback_context_t *c);
/** @} */

/** @} */

#ifdef __cplusplus
}
#endif

#endif
