/* The database record and the objects of its trie: per-stride context, nodes,
 * attached and leaf entry arrays, node data and node status. */
#ifndef ZOLT_NODE_H
#define ZOLT_NODE_H

#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* New empty database (configuration, status, context; no root); null on bad args or no memory. */
ZOLT_API zolt_db_t *zolt_db_t_create(zolt_db_t_create_args_t *args);
/* Destroys context, configuration and status, then the record; refused while a root node exists. */
ZOLT_API void zolt_db_t_destroy(zolt_db_t_destroy_args_t *args);

/* Database objects in accounted memory; creators return null on failure, destroyers release one object. */
ZOLT_API zolt_context_t *zolt_context_t_object_create(zolt_context_t_object_create_args_t *args);
ZOLT_API void zolt_context_t_object_destroy(zolt_context_t_object_destroy_args_t *args);
/* A node owns its base key, entry arrays and node status, not what the entries point to. */
ZOLT_API zolt_node_t *zolt_node_t_object_create(zolt_node_t_object_create_args_t *args);
ZOLT_API void zolt_node_t_object_destroy(zolt_node_t_object_destroy_args_t *args);
/* Entry arrays: n_nodes elements numbered 0, 1, ...; destroying leaves their targets alone. */
ZOLT_API zolt_attached_node_t *zolt_attached_node_t_object_create(zolt_attached_node_t_object_create_args_t *args);
ZOLT_API void zolt_attached_node_t_object_destroy(zolt_attached_node_t_object_destroy_args_t *args);
ZOLT_API zolt_leaf_node_t *zolt_leaf_node_t_object_create(zolt_leaf_node_t_object_create_args_t *args);
ZOLT_API void zolt_leaf_node_t_object_destroy(zolt_leaf_node_t_object_destroy_args_t *args);
/* Node data holds a database copy of the key and the caller's (never freed) user data. */
ZOLT_API zolt_node_data_t *zolt_node_data_t_object_create(zolt_node_data_t_object_create_args_t *args);
ZOLT_API void zolt_node_data_t_object_destroy(zolt_node_data_t_object_destroy_args_t *args);
ZOLT_API zolt_node_status_t *zolt_node_status_t_object_create(zolt_node_status_t_object_create_args_t *args);
ZOLT_API void zolt_node_status_t_object_destroy(zolt_node_status_t_object_destroy_args_t *args);

/* Validators: ZOLT_TRUE when the object obeys the trie's invariants. */
ZOLT_API int zolt_db_t_validate(zolt_db_t *mdb);
ZOLT_API int zolt_context_t_validate(zolt_context_t *context, zolt_db_t *mdb);
ZOLT_API int zolt_node_t_validate(zolt_node_t *node, zolt_db_t *mdb);
ZOLT_API int zolt_attached_node_t_validate(zolt_attached_node_t *anode, zolt_db_t *mdb);
ZOLT_API int zolt_leaf_node_t_validate(zolt_leaf_node_t *lnode, zolt_db_t *mdb);
ZOLT_API int zolt_node_data_t_validate(zolt_node_data_t *node_data);
ZOLT_API int zolt_node_status_t_validate(zolt_node_status_t *node_status, zolt_db_t *mdb, int16_t stride_idx);
ZOLT_API int zolt_db_t_create_args_t_validate(zolt_db_t_create_args_t *args);
ZOLT_API int zolt_db_t_destroy_args_t_validate(zolt_db_t_destroy_args_t *args);
ZOLT_API int zolt_context_t_object_create_args_t_validate(zolt_context_t_object_create_args_t *args);
ZOLT_API int zolt_context_t_object_destroy_args_t_validate(zolt_context_t_object_destroy_args_t *args);
ZOLT_API int zolt_node_t_object_create_args_t_validate(zolt_node_t_object_create_args_t *args);
ZOLT_API int zolt_node_t_object_destroy_args_t_validate(zolt_node_t_object_destroy_args_t *args);
ZOLT_API int zolt_attached_node_t_object_create_args_t_validate(zolt_attached_node_t_object_create_args_t *args);
ZOLT_API int zolt_attached_node_t_object_destroy_args_t_validate(zolt_attached_node_t_object_destroy_args_t *args);
ZOLT_API int zolt_leaf_node_t_object_create_args_t_validate(zolt_leaf_node_t_object_create_args_t *args);
ZOLT_API int zolt_leaf_node_t_object_destroy_args_t_validate(zolt_leaf_node_t_object_destroy_args_t *args);
ZOLT_API int zolt_node_data_t_object_create_args_t_validate(zolt_node_data_t_object_create_args_t *args);
ZOLT_API int zolt_node_data_t_object_destroy_args_t_validate(zolt_node_data_t_object_destroy_args_t *args);
ZOLT_API int zolt_node_status_t_object_create_args_t_validate(zolt_node_status_t_object_create_args_t *args);
ZOLT_API int zolt_node_status_t_object_destroy_args_t_validate(zolt_node_status_t_object_destroy_args_t *args);

#ifdef __cplusplus
}
#endif

#endif
