// What the other operations need to know about a running walk.
#ifndef ZOLT_WALK_INT_H
#define ZOLT_WALK_INT_H

#include "zolt_base_int.h"

namespace zolt {

// A walk follows the trie's live links; a change made from one of its
// callbacks can free the node it stands on.  Add, remove and update call this
// at their door: true (after an error line under the caller's module) when the
// calling thread is inside a walk of mdb, and the change must be refused.
bool walk_forbids_change(zolt_db_t *mdb, const char *fn, zolt_log_module_t module);

} // namespace zolt

#endif
