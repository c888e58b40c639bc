/*
 * Builds the header as plain C and checks one copy, one short source and one null destination,
 * each with its own exit code.
 */
#include "strncpy_safe.h"

#include <string.h>

int main(void)
{
    char buf[8];
    if (_strncpy_safe(buf, sizeof buf, "switch", 3) != 0 || strcmp(buf, "swi") != 0)
        return 1;
    if (_strncpy_safe(buf, sizeof buf, "ab", 5) != -1 || buf[0] != '\0')
        return 2;
    if (_strncpy_safe(NULL, sizeof buf, "ab", 1) != -1)
        return 3;
    return 0;
}
