// The marks of the walks the calling thread is running.
#include "zolt_lookup_int.h"

namespace {

// Innermost first; the marks live in the walks' own frames.
thread_local const zolt::walk_scope *walk_marks = nullptr;

} // namespace

zolt::walk_scope::walk_scope(const zolt_db_t *mdb) : mdb_(mdb), outer_(walk_marks) { walk_marks = this; }

zolt::walk_scope::~walk_scope() { walk_marks = outer_; }

bool zolt::walk_forbids_change(zolt_db_t *mdb, const char *fn, zolt_log_module_t module)
{
    for (const walk_scope *m = walk_marks; m; m = m->outer_) {
        if (m->mdb_ == mdb) {
            ZOLT_LOG_FN(fn, module, ZOLT_SUBMOD_ALL, ZOLT_LOG_ERROR,
                        "Database is being walked by this thread; change refused\n");
            return true;
        }
    }
    return false;
}
