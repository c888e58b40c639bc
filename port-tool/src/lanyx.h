// lanyx command layer, shared by the program and its tests.
#ifndef LANYX_H
#define LANYX_H

#include <cstdio>

struct nl_cache;

namespace lanyx {

// Runs the command line argv[0..argc) (argv[0] is the program name) and
// returns the exit status; usage errors and incomplete command lines leave
// the process with status 1 and -1 on the spot.
int run(int argc, char **argv);

// Prints to out, one per line and in cache order, the name of every link of
// the cache whose kind is the port type given; other types print nothing.
void print_ports(nl_cache *links, const char *type, FILE *out);

} // namespace lanyx

#endif
