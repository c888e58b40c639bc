/* Text of the trie's objects: a node's status, a node data record, an attached
 * entry, a leaf entry, a node and the database.
 *
 * Besides the string types of zolt_string.h, type TABLE renders the row of the
 * trace table: zolt_db_t prints the table header, the node and the two entry
 * renderers print one row each (what the path trace of an operation prints).
 *
 * Every family T has the five functions of zolt_string.h.  The records of the
 * entry, node and database families carry the database and the node as
 * subjects, so their T_to_string_default takes those subjects in place of a
 * single object.  T_to_string renders into T's own static buffer (2048
 * characters for zolt_db_t, 256 for the others), overwritten by the next call of
 * the same family; T_to_string_buffer writes only into the caller's buffer. */
#ifndef ZOLT_NODE_STRING_H
#define ZOLT_NODE_STRING_H

#include "zolt_string.h"
#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- argument records --------------------------------------------------------------------------- */

ZOLT_STRING_ARGS_DECLARE(zolt_node_status_t, zolt_node_status_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_status_t)

typedef struct zolt_node_data_t_string_args {
    zolt_object_t_string_args_t string_args;
    zolt_db_t *mdb;
    zolt_node_data_t *node_data;
} zolt_node_data_t_string_args_t;
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_data_t)

typedef struct zolt_attached_node_t_string_args {
    zolt_object_t_string_args_t string_args;
    zolt_db_t *mdb;
    zolt_node_t *node;           /* the node whose attached array holds anode */
    zolt_attached_node_t *anode;
} zolt_attached_node_t_string_args_t;
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_attached_node_t)

typedef struct zolt_leaf_node_t_string_args {
    zolt_object_t_string_args_t string_args;
    zolt_db_t *mdb;
    zolt_node_t *node;           /* the node whose leaf array holds lnode */
    zolt_leaf_node_t *lnode;
} zolt_leaf_node_t_string_args_t;
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_leaf_node_t)

typedef struct zolt_node_t_string_args {
    zolt_object_t_string_args_t string_args;
    zolt_db_t *mdb;
    zolt_node_t *node;
} zolt_node_t_string_args_t;
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_t)

typedef struct zolt_db_t_string_args {
    zolt_object_t_string_args_t string_args;
    zolt_db_t *mdb;
} zolt_db_t_string_args_t;
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_db_t)

/* ---- functions ------------------------------------------------------------------------------------- */

/* A node's status: its node statistics (nothing in type TABLE).  Object must be set. */
ZOLT_STRING_FAMILY_DECLARE(zolt_node_status_t)

/* Node data: its user-data pointer and key.  mdb and node_data must be valid. */
ZOLT_API char *zolt_node_data_t_to_string_buffer(zolt_node_data_t_string_buffer_args_t *args);
ZOLT_API char *zolt_node_data_t_to_string(zolt_node_data_t_string_args_t *args);
ZOLT_API char *zolt_node_data_t_to_string_default(zolt_db_t *mdb, zolt_node_data_t *node_data);
ZOLT_API int zolt_node_data_t_string_args_t_validate(zolt_node_data_t_string_args_t *args);
ZOLT_API int zolt_node_data_t_string_buffer_args_t_validate(zolt_node_data_t_string_buffer_args_t *args);

/* An attached entry of node and its node data; in type TABLE an "A" trace row.
 * mdb and node must be valid and anode a valid entry of node's stride. */
ZOLT_API char *zolt_attached_node_t_to_string_buffer(zolt_attached_node_t_string_buffer_args_t *args);
ZOLT_API char *zolt_attached_node_t_to_string(zolt_attached_node_t_string_args_t *args);
ZOLT_API char *zolt_attached_node_t_to_string_default(zolt_db_t *mdb, zolt_node_t *node,
                                                      zolt_attached_node_t *anode);
ZOLT_API int zolt_attached_node_t_string_args_t_validate(zolt_attached_node_t_string_args_t *args);
ZOLT_API int zolt_attached_node_t_string_buffer_args_t_validate(zolt_attached_node_t_string_buffer_args_t *args);

/* A leaf entry of node with the stored key or the child's base key; in type TABLE an "L " or
 * "LC" trace row.  mdb and node must be valid and lnode a valid entry of node's stride. */
ZOLT_API char *zolt_leaf_node_t_to_string_buffer(zolt_leaf_node_t_string_buffer_args_t *args);
ZOLT_API char *zolt_leaf_node_t_to_string(zolt_leaf_node_t_string_args_t *args);
ZOLT_API char *zolt_leaf_node_t_to_string_default(zolt_db_t *mdb, zolt_node_t *node, zolt_leaf_node_t *lnode);
ZOLT_API int zolt_leaf_node_t_string_args_t_validate(zolt_leaf_node_t_string_args_t *args);
ZOLT_API int zolt_leaf_node_t_string_buffer_args_t_validate(zolt_leaf_node_t_string_buffer_args_t *args);

/* A node: one line (BRIEF), its entries and statistics (DETAIL) or an "N" trace row (TABLE).
 * mdb and node must be valid. */
ZOLT_API char *zolt_node_t_to_string_buffer(zolt_node_t_string_buffer_args_t *args);
ZOLT_API char *zolt_node_t_to_string(zolt_node_t_string_args_t *args);
ZOLT_API char *zolt_node_t_to_string_default(zolt_db_t *mdb, zolt_node_t *node);
ZOLT_API int zolt_node_t_string_args_t_validate(zolt_node_t_string_args_t *args);
ZOLT_API int zolt_node_t_string_buffer_args_t_validate(zolt_node_t_string_buffer_args_t *args);

/* The database's configuration and status; in type TABLE the header of the trace table
 * (five lines, the last without a newline).  mdb must be valid. */
ZOLT_API char *zolt_db_t_to_string_buffer(zolt_db_t_string_buffer_args_t *args);
ZOLT_API char *zolt_db_t_to_string(zolt_db_t_string_args_t *args);
ZOLT_API char *zolt_db_t_to_string_default(zolt_db_t *mdb);
ZOLT_API int zolt_db_t_string_args_t_validate(zolt_db_t_string_args_t *args);
ZOLT_API int zolt_db_t_string_buffer_args_t_validate(zolt_db_t_string_buffer_args_t *args);

#ifdef __cplusplus
}
#endif

#endif
