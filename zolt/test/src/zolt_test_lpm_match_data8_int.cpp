// The 8-bit LPM suite, run by every run of the program.
#include "zolt_test_int.h"

int zolt_test_lpm_match_suite(const zolt_test_suite_t *suite, FILE *fp);

static const zolt_test_suite_t data8 = {
    "Data8 LPM Match Test S233", "LPM MATCH DATA8", "S233", 1, 511, {2, 3, 3}, 3, 8};

int zolt_test_lpm_match_data8(FILE *fp)
{
    return zolt_test_lpm_match_suite(&data8, fp);
}
