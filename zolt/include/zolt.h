/**
 * @file zolt.h
 * @brief libzolt: multibit-trie database for fixed-width binary keys of up to 112 bits.
 *
 * Includes every header of the library.  An application normally needs only the
 * database façade of zolt_db.h (see @ref zolt_db).
 */
#ifndef ZOLT_H
#define ZOLT_H

/**
 * @defgroup zolt libzolt
 * @brief Multibit-trie database for exact and longest-prefix matching of keys up to 112 bits.
 *
 * A database cuts every key into strides whose widths the application chooses; each
 * trie node covers one stride.  The façade (@ref zolt_db) is what an application
 * uses: create, add, update, remove, look up, walk, print, destroy.  The other
 * groups document the operations and records it is built from, which are exported
 * as well.  See @ref zolt_overview for pictures of the trie and @ref stride_layout
 * for choosing strides.
 *
 * Common rules of every function of the library:
 * - success of an operation is @ref ZOLT_SUCCESS (1), never 0 (@ref result_codes);
 * - every function validates its argument record first; refused arguments give
 *   @ref ZOLT_FALSE (0) from operations, validators, predicates and counts, and a
 *   null pointer from creators and renderers, after an error line that is printed
 *   only when the module's log level allows it (@ref refusals);
 * - a broken internal invariant stops the process through assert;
 * - nothing locks: a database is used by one thread at a time, and callbacks run
 *   synchronously on the caller's thread.
 * @{
 * @defgroup zolt_results Truth values and result codes
 * @defgroup zolt_log Log levels
 * @defgroup zolt_memory Accounted memory
 * @defgroup zolt_config Configuration
 * @defgroup zolt_key Keys and stride arithmetic
 * @defgroup zolt_node Trie nodes and positions
 * @defgroup zolt_callbacks Operation callbacks and path traces
 * @defgroup zolt_add Add
 * @defgroup zolt_lookup Lookup
 * @defgroup zolt_remove Remove
 * @defgroup zolt_update Update
 * @defgroup zolt_walk Walk
 * @defgroup zolt_stats Statistics and status
 * @defgroup zolt_string Text rendering
 * @defgroup zolt_db Database façade
 * @}
 */

#include "zolt_types.h"
#include "zolt_log.h"
#include "zolt_memory.h"
#include "zolt_config.h"
#include "zolt_string.h"
#include "zolt_key.h"
#include "zolt_stats.h"
#include "zolt_status.h"
#include "zolt_node.h"
#include "zolt_node_utils.h"
#include "zolt_node_string.h"
#include "zolt_node_callbacks.h"
#include "zolt_lookup.h"
#include "zolt_add.h"
#include "zolt_remove.h"
#include "zolt_update.h"
#include "zolt_walk.h"
#include "zolt_db.h"

#endif
