/* A fault for the self-test to find: preloaded in front of libzolt, this
 * lookup finds nothing, so the program's first lookup of a stored key fails
 * its check and the run must end with a verdict line naming that check. */
#include "zolt_db.h"

zolt_result_t zolt_db_lookup(zolt_db_lookup_args_t *args)
{
    (void)args;
    return ZOLT_ENOTFOUND;
}
