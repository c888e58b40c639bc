/* Keys of a trie database (bit 0 = most significant bit of the first byte),
 * the stride arithmetic that cuts them into strides, and the key callbacks. */
#ifndef ZOLT_KEY_H
#define ZOLT_KEY_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- objects ---- */

/* Plain key (refcnt 1) with a copy of args->key (zeros when null); null on bad args or no memory. */
ZOLT_API zolt_key_t *zolt_key_t_create(zolt_key_t_create_args_t *args);
/* Drops one reference of a plain key; frees bytes and record at the last. */
ZOLT_API void zolt_key_t_destroy(zolt_key_t_destroy_args_t *args);
/* Key in the database's accounted memory; null on bad args or no memory. */
ZOLT_API zolt_key_t *zolt_key_t_object_create(zolt_key_t_object_create_args_t *args);
/* Drops the single reference of a database key and releases it. */
ZOLT_API void zolt_key_t_object_destroy(zolt_key_t_object_destroy_args_t *args);

ZOLT_API int zolt_key_t_validate(zolt_key_t *key);
ZOLT_API int zolt_key_t_create_args_t_validate(zolt_key_t_create_args_t *args);
ZOLT_API int zolt_key_t_destroy_args_t_validate(zolt_key_t_destroy_args_t *args);
ZOLT_API int zolt_key_t_object_create_args_t_validate(zolt_key_t_object_create_args_t *args);
ZOLT_API int zolt_key_t_object_destroy_args_t_validate(zolt_key_t_object_destroy_args_t *args);

/* ---- stride arithmetic: table look-ups; a stride index out of range stops the process ---- */

ZOLT_API int16_t zolt_key_bits_at_stride(zolt_db_t *mdb, int16_t stride_idx);
ZOLT_API int16_t zolt_key_bits_till_stride(zolt_db_t *mdb, int16_t stride_idx);
ZOLT_API int16_t zolt_key_bits_upto_stride(zolt_db_t *mdb, int16_t stride_idx);
ZOLT_API int16_t zolt_key_bytes_at_stride(zolt_db_t *mdb, int16_t stride_idx);
ZOLT_API int16_t zolt_key_bytes_till_stride(zolt_db_t *mdb, int16_t stride_idx);
ZOLT_API int16_t zolt_key_bytes_upto_stride(zolt_db_t *mdb, int16_t stride_idx);
ZOLT_API int16_t zolt_key_bits_at_last_stride(zolt_db_t *mdb);
ZOLT_API int16_t zolt_key_bits_till_last_stride(zolt_db_t *mdb);
ZOLT_API int16_t zolt_key_bits_upto_last_stride(zolt_db_t *mdb);
ZOLT_API int16_t zolt_key_bytes_at_last_stride(zolt_db_t *mdb);
ZOLT_API int16_t zolt_key_bytes_till_last_stride(zolt_db_t *mdb);
ZOLT_API int16_t zolt_key_bytes_upto_last_stride(zolt_db_t *mdb);
/* The key's bits from the start of stride_idx on. */
ZOLT_API int16_t zolt_key_bits_from_stride(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx);
/* Bits of the strides strictly between the two (from < till). */
ZOLT_API int16_t zolt_key_bits_for_stride_range(zolt_db_t *mdb, int16_t stride_idx_from, int16_t stride_idx_till);

/* ---- stride search ---- */

/* The deepest stride whose start the key reaches. */
ZOLT_API int16_t zolt_key_longest_stride_idx_get(zolt_db_t *mdb, zolt_key_t *key);
/* The stride, at or after base_stride_idx, in which the two keys part; 255 when memory is short. */
ZOLT_API int16_t zolt_key_stride_idx_get(zolt_db_t *mdb, int16_t base_stride_idx, zolt_key_t *key_a,
                                         zolt_key_t *key_b);
/* The stride after base_stride_idx at which newkey branches off from key. */
ZOLT_API int16_t zolt_key_stride_idx_getnext(zolt_db_t *mdb, int16_t base_stride_idx, zolt_key_t *key,
                                             zolt_key_t *newkey);
/* Value of stride_bits key bits from stride_start_bit, first bit most significant. */
ZOLT_API int16_t zolt_key_node_idx_get(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_start_bit,
                                       int16_t stride_bits);

/* ---- node predicates (only the node's stride_idx is read) ---- */

/* ZOLT_TRUE when the key ends inside the node's stride. */
ZOLT_API int zolt_key_attaches_to_node(zolt_db_t *mdb, zolt_key_t *key, zolt_node_t *node);
/* ZOLT_TRUE when the key runs past the node's stride. */
ZOLT_API int zolt_key_slips_through_node(zolt_db_t *mdb, zolt_key_t *key, zolt_node_t *node);
/* ZOLT_TRUE when either of the two above holds. */
ZOLT_API int zolt_key_valid_for_node(zolt_db_t *mdb, zolt_key_t *key, zolt_node_t *node);
/* ZOLT_TRUE when n_bits bits can be read from both keys at their start bits. */
ZOLT_API int zolt_keys_comparable(zolt_key_t *src, int16_t src_start_bit, zolt_key_t *dst, int16_t dst_start_bit,
                                  int16_t n_bits);

/* ---- key callbacks ---- */

/* Installs the five default key callbacks. */
ZOLT_API void zolt_key_callback_default_set(zolt_key_callback_config_t *key_cb);

/* Dispatchers: build and validate the context, call the database's callback. */
ZOLT_API char *zolt_key_to_string_buffer_callback(zolt_db_t *mdb, zolt_key_t *key,
                                                  zolt_object_t_string_args_t *string_args,
                                                  zolt_string_buffer_config_t *string_buffer_config);
ZOLT_API void zolt_key_copy_bits_callback(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit, zolt_key_t *src,
                                          int16_t src_start_bit, int16_t n_bits);
ZOLT_API int zolt_key_compare_bits_callback(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit,
                                            zolt_key_t *src, int16_t src_start_bit, int16_t n_bits);
ZOLT_API void zolt_key_common_bits_get_callback(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit,
                                                zolt_key_t *src, int16_t src_start_bit, int16_t n_bits,
                                                zolt_key_t *common);

/* Whole-key wrappers and their argument checks. */
ZOLT_API void zolt_key_copy_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src);
ZOLT_API void zolt_key_copy_nbits_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src, int16_t n_bits);
ZOLT_API int zolt_key_compare_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src);
ZOLT_API int zolt_key_compare_nbits_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src, int16_t n_bits);
ZOLT_API void zolt_key_common_get_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src, zolt_key_t *common);
ZOLT_API int zolt_key_copy_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src);
ZOLT_API int zolt_key_copy_nbits_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src,
                                                   int16_t n_bits);
ZOLT_API int zolt_key_compare_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src);
ZOLT_API int zolt_key_compare_nbits_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src,
                                                      int16_t n_bits);
ZOLT_API int zolt_key_common_get_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src,
                                                   zolt_key_t *common);

/* Context validators. */
ZOLT_API int zolt_key_to_string_buffer_callback_context_t_validate(zolt_key_to_string_buffer_callback_context_t *c);
ZOLT_API int zolt_key_copy_bits_callback_context_t_validate(zolt_key_copy_bits_callback_context_t *c);
ZOLT_API int zolt_key_compare_bits_callback_context_t_validate(zolt_key_compare_bits_callback_context_t *c);
ZOLT_API int zolt_key_node_idx_callback_context_t_validate(zolt_key_node_idx_callback_context_t *c);
ZOLT_API int zolt_key_common_bits_callback_context_t_validate(zolt_key_common_bits_callback_context_t *c);

/* The default callbacks, for applications that replace only some of them. */
ZOLT_API char *zolt_default_key_to_string_buffer_callback(zolt_key_to_string_buffer_callback_context_t *c);
ZOLT_API void zolt_default_key_copy_bits_callback(zolt_key_copy_bits_callback_context_t *c);
ZOLT_API int zolt_default_key_compare_bits_callback(zolt_key_compare_bits_callback_context_t *c);
ZOLT_API int16_t zolt_default_key_node_idx_get_callback(zolt_key_node_idx_callback_context_t *c);
ZOLT_API void zolt_default_key_common_bits_get_callback(zolt_key_common_bits_callback_context_t *c);

#ifdef __cplusplus
}
#endif

#endif
