// The 16-bit LPM suite (option --data16).
#include "zolt_test_int.h"

// Runs the shared LPM suite on 16-bit keys: prefixes of length 0 to 16 make 2^17 - 1 = 131071
// entries.
int zolt_test_lpm_match_suite(const zolt_test_suite_t *suite, FILE *fp);

static const zolt_test_suite_t data16 = {
    "Data16 LPM Match Test S457", "LPM MATCH DATA16", "S457", 1, 131071, {4, 5, 7}, 3, 16};

int zolt_test_lpm_match_data16(FILE *fp)
{
    return zolt_test_lpm_match_suite(&data16, fp);
}
