// The follower as fabricd-sim runs it: the kernel session, the software
// table and the devices, the control socket and the signals that end it, all
// on the calling thread's libpoll loop.
#pragma once

#include "table.h"

#include "fabricd_hal.h"

#include <string>
#include <vector>

namespace follow {

struct follower_options {
    config cfg;                // followed tables (VRF order) and port names
    std::string control_path;  // empty: no control socket
    // The event socket's receive buffer.  Any size works (overflows are
    // recovered by a resync); a small one makes the tests overflow it.
    int netlink_rcvbuf = 8 << 20;
};

// Starts following on the calling thread's loop, which must be initialised
// and whose devices are ready.  On SIGTERM or SIGINT the routes are removed
// from the devices, the databases destroyed and the process exits: 0, or 1
// when a database's accounted memory did not come back.  False with a
// message when the follower cannot start.
bool start_follower(const follower_options &opts, const std::vector<hal_backend_t *> &devices,
                    std::string &error);

} // namespace follow
