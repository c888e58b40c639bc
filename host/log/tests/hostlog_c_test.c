/*
 * Checks the logging macro from plain C: it logs to a temporary file, reads the one expected line
 * back, and gives a different non-zero exit code for each step that can fail.
 */
#include "log_facility.h"

#include <stdio.h>
#include <string.h>

int main(void)
{
    char line[256] = {0};
    FILE *f = tmpfile();
    if (f == NULL)
        return 1;
    log_facility_set_stream(f);
    LOG_FACILITY_LOG(LOG_LEVEL_CRIT, "CRIT %s %d\n", "code", 7);
    LOG_FACILITY_LOG(LOG_LEVEL_DEBUG, "DEBUG %s\n", "filtered");
    log_facility_set_stream(NULL);
    rewind(f);
    if (fgets(line, sizeof line, f) == NULL)
        return 2;
    if (strstr(line, " hostlog_c_test.c:") == NULL || strstr(line, " CRIT code 7\n") == NULL)
        return 3;
    if (fgets(line, sizeof line, f) != NULL) /* the debug line is filtered */
        return 4;
    return fclose(f) == 0 && _log_datestamp()[0] != '\0' ? 0 : 5;
}
