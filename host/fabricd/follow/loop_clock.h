// The follower's loop, timed: every descriptor the follower watches is added
// through timed_add_fd(), whose wrapper measures each call of its callback
// and keeps the longest (and whose it was) and how many ran over 5 ms.  A
// long callback delays every other one, the reading of the kernel's events
// first; `stats` shows the figures.
#pragma once

#include "libpoll.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace follow {

// As poll_add_fd() and poll_del_fd(); `name` (a string that lives for ever)
// says whose callback it is.
void timed_add_fd(int fd, int events, poll_fd_cb cb, void *arg, const char *name);
void timed_del_fd(int fd);

struct loop_timing {
    uint64_t longest_us = 0;
    uint64_t over_5ms = 0;
    const char *longest = "none";
};
// The calling thread's figures.
const loop_timing &loop_times();

using stats_lines = std::vector<std::pair<std::string, std::string>>;
// `stats` lines: the callbacks' timing, then what the unit set with
// set_loop_stats() adds (the kernel session's held events); null clears it.
stats_lines loop_stats();
void set_loop_stats(std::function<void(stats_lines &)> more);

} // namespace follow
