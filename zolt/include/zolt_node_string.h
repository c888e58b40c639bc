/**
 * @file zolt_node_string.h
 * @brief Text of the trie's objects: a node's status, node data, an attached entry, a leaf entry, a node and the database.
 */
#ifndef ZOLT_NODE_STRING_H
#define ZOLT_NODE_STRING_H

#include "zolt_string.h"
#include "zolt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup zolt_string
 * @{ */

/** @name Text of the trie's objects
 *  Each family has the five functions of @ref zolt_string.  Besides BRIEF and
 *  DETAIL, type TABLE renders the rows of the path-trace table: zolt_db_t prints
 *  the table header (five lines, the last without a newline), a node an "N" row,
 *  an attached entry an "A" row, a leaf entry an "L " (data) or "LC" (child) row:
 *  what the default path trace of an operation prints.  The entry, node and
 *  database records carry the database and the node as subjects, so their
 *  T_to_string_default takes those in place of a single object.  T_to_string
 *  renders into the family's static buffer (2048 characters for zolt_db_t, 256
 *  for the others), overwritten by the next call of the same family.
 * @{ */

ZOLT_STRING_ARGS_DECLARE(zolt_node_status_t, zolt_node_status_t)
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_status_t)

/** @brief Arguments of zolt_node_data_t_to_string(): how to render, the database and the node data. */
typedef struct zolt_node_data_t_string_args {
    zolt_object_t_string_args_t string_args; /**< how to render */
    zolt_db_t *mdb;                          /**< the database, valid */
    zolt_node_data_t *node_data;             /**< the node data, valid */
} zolt_node_data_t_string_args_t;
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_data_t)

/** @brief Arguments of zolt_attached_node_t_to_string(): how to render, the database, the node and its entry. */
typedef struct zolt_attached_node_t_string_args {
    zolt_object_t_string_args_t string_args; /**< how to render */
    zolt_db_t *mdb;                          /**< the database, valid */
    zolt_node_t *node;           /**< the node whose attached array holds anode */
    zolt_attached_node_t *anode; /**< a valid entry of node's stride */
} zolt_attached_node_t_string_args_t;
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_attached_node_t)

/** @brief Arguments of zolt_leaf_node_t_to_string(): how to render, the database, the node and its entry. */
typedef struct zolt_leaf_node_t_string_args {
    zolt_object_t_string_args_t string_args; /**< how to render */
    zolt_db_t *mdb;                          /**< the database, valid */
    zolt_node_t *node;           /**< the node whose leaf array holds lnode */
    zolt_leaf_node_t *lnode;     /**< a valid entry of node's stride */
} zolt_leaf_node_t_string_args_t;
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_leaf_node_t)

/** @brief Arguments of zolt_node_t_to_string(): how to render, the database and the node. */
typedef struct zolt_node_t_string_args {
    zolt_object_t_string_args_t string_args; /**< how to render */
    zolt_db_t *mdb;                          /**< the database, valid */
    zolt_node_t *node;                       /**< the node, valid */
} zolt_node_t_string_args_t;
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_node_t)

/** @brief Arguments of zolt_db_t_to_string(): how to render and the database. */
typedef struct zolt_db_t_string_args {
    zolt_object_t_string_args_t string_args; /**< how to render */
    zolt_db_t *mdb;                          /**< the database, valid */
} zolt_db_t_string_args_t;
ZOLT_STRING_BUFFER_ARGS_DECLARE_BUFFER_FIRST(zolt_db_t)

ZOLT_STRING_FAMILY_DECLARE(zolt_node_status_t)

/** @brief Appends the text of node data (its user-data pointer and key) to the caller's buffer; returns the start of the text added, or null when the arguments are refused or the buffer was full. */
ZOLT_API char *zolt_node_data_t_to_string_buffer(zolt_node_data_t_string_buffer_args_t *args);
/** @brief Renders node data (its user-data pointer and key) into the family's static buffer and returns it (null when the arguments are refused). */
ZOLT_API char *zolt_node_data_t_to_string(zolt_node_data_t_string_args_t *args);
/** @brief Renders node data (its user-data pointer and key) in one line (BRIEF) into the family's static buffer; null when refused. */
ZOLT_API char *zolt_node_data_t_to_string_default(zolt_db_t *mdb, zolt_node_data_t *node_data);
/** @brief ZOLT_TRUE when the string arguments of zolt_node_data_t are usable (subjects valid, string type below 4). */
ZOLT_API int zolt_node_data_t_string_args_t_validate(zolt_node_data_t_string_args_t *args);
/** @brief ZOLT_TRUE when the buffer arguments of zolt_node_data_t are usable (buffer and string arguments valid). */
ZOLT_API int zolt_node_data_t_string_buffer_args_t_validate(zolt_node_data_t_string_buffer_args_t *args);

/** @brief Appends the text of an attached entry and its node data (TABLE: an "A" row) to the caller's buffer; returns the start of the text added, or null when the arguments are refused or the buffer was full. */
ZOLT_API char *zolt_attached_node_t_to_string_buffer(zolt_attached_node_t_string_buffer_args_t *args);
/** @brief Renders an attached entry and its node data (TABLE: an "A" row) into the family's static buffer and returns it (null when the arguments are refused). */
ZOLT_API char *zolt_attached_node_t_to_string(zolt_attached_node_t_string_args_t *args);
/** @brief Renders an attached entry and its node data (TABLE: an "A" row) in one line (BRIEF) into the family's static buffer; null when refused. */
ZOLT_API char *zolt_attached_node_t_to_string_default(zolt_db_t *mdb, zolt_node_t *node,
                                                      zolt_attached_node_t *anode);
/** @brief ZOLT_TRUE when the string arguments of zolt_attached_node_t are usable (subjects valid, string type below 4). */
ZOLT_API int zolt_attached_node_t_string_args_t_validate(zolt_attached_node_t_string_args_t *args);
/** @brief ZOLT_TRUE when the buffer arguments of zolt_attached_node_t are usable (buffer and string arguments valid). */
ZOLT_API int zolt_attached_node_t_string_buffer_args_t_validate(zolt_attached_node_t_string_buffer_args_t *args);

/** @brief Appends the text of a leaf entry with the stored key or the child's base key (TABLE: an "L " or "LC" row) to the caller's buffer; returns the start of the text added, or null when the arguments are refused or the buffer was full. */
ZOLT_API char *zolt_leaf_node_t_to_string_buffer(zolt_leaf_node_t_string_buffer_args_t *args);
/** @brief Renders a leaf entry with the stored key or the child's base key (TABLE: an "L " or "LC" row) into the family's static buffer and returns it (null when the arguments are refused). */
ZOLT_API char *zolt_leaf_node_t_to_string(zolt_leaf_node_t_string_args_t *args);
/** @brief Renders a leaf entry with the stored key or the child's base key (TABLE: an "L " or "LC" row) in one line (BRIEF) into the family's static buffer; null when refused. */
ZOLT_API char *zolt_leaf_node_t_to_string_default(zolt_db_t *mdb, zolt_node_t *node, zolt_leaf_node_t *lnode);
/** @brief ZOLT_TRUE when the string arguments of zolt_leaf_node_t are usable (subjects valid, string type below 4). */
ZOLT_API int zolt_leaf_node_t_string_args_t_validate(zolt_leaf_node_t_string_args_t *args);
/** @brief ZOLT_TRUE when the buffer arguments of zolt_leaf_node_t are usable (buffer and string arguments valid). */
ZOLT_API int zolt_leaf_node_t_string_buffer_args_t_validate(zolt_leaf_node_t_string_buffer_args_t *args);

/** @brief Appends the text of a node: one line (BRIEF), its entries and statistics (DETAIL) or an "N" row (TABLE) to the caller's buffer; returns the start of the text added, or null when the arguments are refused or the buffer was full. */
ZOLT_API char *zolt_node_t_to_string_buffer(zolt_node_t_string_buffer_args_t *args);
/** @brief Renders a node: one line (BRIEF), its entries and statistics (DETAIL) or an "N" row (TABLE) into the family's static buffer and returns it (null when the arguments are refused). */
ZOLT_API char *zolt_node_t_to_string(zolt_node_t_string_args_t *args);
/** @brief Renders a node: one line (BRIEF), its entries and statistics (DETAIL) or an "N" row (TABLE) in one line (BRIEF) into the family's static buffer; null when refused. */
ZOLT_API char *zolt_node_t_to_string_default(zolt_db_t *mdb, zolt_node_t *node);
/** @brief ZOLT_TRUE when the string arguments of zolt_node_t are usable (subjects valid, string type below 4). */
ZOLT_API int zolt_node_t_string_args_t_validate(zolt_node_t_string_args_t *args);
/** @brief ZOLT_TRUE when the buffer arguments of zolt_node_t are usable (buffer and string arguments valid). */
ZOLT_API int zolt_node_t_string_buffer_args_t_validate(zolt_node_t_string_buffer_args_t *args);

/** @brief Appends the text of the database's configuration and status (TABLE: the header of the trace table) to the caller's buffer; returns the start of the text added, or null when the arguments are refused or the buffer was full. */
ZOLT_API char *zolt_db_t_to_string_buffer(zolt_db_t_string_buffer_args_t *args);
/** @brief Renders the database's configuration and status (TABLE: the header of the trace table) into the family's static buffer and returns it (null when the arguments are refused). */
ZOLT_API char *zolt_db_t_to_string(zolt_db_t_string_args_t *args);
/** @brief Renders the database's configuration and status (TABLE: the header of the trace table) in one line (BRIEF) into the family's static buffer; null when refused. */
ZOLT_API char *zolt_db_t_to_string_default(zolt_db_t *mdb);
/** @brief ZOLT_TRUE when the string arguments of zolt_db_t are usable (subjects valid, string type below 4). */
ZOLT_API int zolt_db_t_string_args_t_validate(zolt_db_t_string_args_t *args);
/** @brief ZOLT_TRUE when the buffer arguments of zolt_db_t are usable (buffer and string arguments valid). */
ZOLT_API int zolt_db_t_string_buffer_args_t_validate(zolt_db_t_string_buffer_args_t *args);

/** @} */

/** @} */

#ifdef __cplusplus
}
#endif

#endif
