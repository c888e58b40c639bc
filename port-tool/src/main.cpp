/*
 * Hands the command line to lanyx::run and exits with its result.
 */
#include "lanyx.h"

int main(int argc, char **argv)
{
    return lanyx::run(argc, argv);
}
