// The 16-bit exact-match suite (option --data16).
#include "zolt_test_int.h"

// Describes the 16-bit exact-match suite in one constant and passes it to the shared exact-match
// runner.
int zolt_test_exact_match_suite(const zolt_test_suite_t *suite, FILE *fp);

static const zolt_test_suite_t data16 = {
    "Data16 Exact Match Test S457", "EXACT MATCH DATA16", "S457", 0, 65536, {4, 5, 7}, 3, 16};

int zolt_test_exact_match_data16(FILE *fp)
{
    return zolt_test_exact_match_suite(&data16, fp);
}
