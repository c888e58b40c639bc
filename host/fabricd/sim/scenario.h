// The steps of a fabricd-sim scenario, as given on its command line.
#pragma once

#include "route_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace fabricd_sim {

enum class step_kind {
    routes,      // routes=FILE: program the routes of FILE
    update,      // update=N: move the next hops of the first N routes one port on
    remove,      // remove=N: remove the N routes programmed last
    up,          // up=PORTS: bring ports up
    down,        // down=PORTS: take ports down
    tx,          // tx=PORT[xCOUNT]: transmit COUNT packets out of PORT
    counters,    // counters=PORTS: read and print port counters
    ports,       // ports[=PORTS]: print the port table (default: the ports that are up)
    usage,       // usage: print resource usage
    show_routes, // show-routes: print the routes read back from the device
    fdb,         // fdb: print the entries the backend generates
    info,        // info: print the backend's description
    wait,        // wait=SECONDS: let the event loop run
};

struct step {
    step_kind kind = step_kind::info;
    std::string text;            // as given, for messages
    std::string file;            // routes
    std::vector<route_spec> routes;
    std::vector<int> ports;      // up, down, counters, ports; tx: one port
    unsigned count = 0;          // update, remove; tx: packets
    double seconds = 0;          // wait
};

// Parses "1-4,7" into ports 1, 2, 3, 4, 7 (each below HAL_PORTS_PER_DEVICE).
bool parse_ports(std::string_view text, std::vector<int> &ports);

// Parses one step; a routes step also reads and checks its file.  On failure
// error says what is wrong.
bool parse_step(const std::string &arg, step &out, std::string &error);

} // namespace fabricd_sim
