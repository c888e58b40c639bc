// The follower's loop, timed: every descriptor the follower watches is added
// through timed_add_fd(), whose wrapper measures each call of its callback
// and keeps the longest (and whose it was) and how many ran over 5 ms.  A
// long callback delays every other one, the reading of the kernel's events
// first; `stats` shows the figures.
#pragma once

#include "libpoll.h"

#include <chrono>
#include <cstddef>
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

// Counts a call of `us` microseconds made from the loop outside a descriptor
// callback (an idle callback) in the same figures.
void note_callback(const char *name, uint64_t us);

struct loop_timing {
    uint64_t longest_us = 0;
    uint64_t over_5ms = 0;
    const char *longest = "none";
    // The callbacks over 5 ms by whose they were, in order of first.
    std::vector<std::pair<const char *, uint64_t>> over_5ms_by;
};
// The calling thread's figures.
const loop_timing &loop_times();

// When the loop hands freed memory back to the system (malloc_trim()).  The
// allocator keeps what is freed for later use, so a follower that held a
// full table and lost half of it would keep its peak for ever.  A trim
// walks the heap and holds the loop for as long as it takes to hand the
// pages back (tens of milliseconds after a large drop, 190 ms once a full
// table is gone), so it must stay rare.  Smaller trims more often are no
// cheaper: each walks every free chunk of the heap, and a table that lost
// half its routes leaves hundreds of thousands (trims at every 32nd of the
// peak took up to 280 ms each during a full table's deletion).  So the
// loop runs it from its idle phase only, when the table has shrunk by a
// quarter since the last trim (by `least` routes at least: a few times in a
// row at most), or after a sync or an audit ended (their dumps, held events
// and replies are freed then) but not within `gap` of the last trim.
class trim_policy {
public:
    static constexpr size_t least = 4096;
    static constexpr std::chrono::milliseconds gap{10000};
    // size: the routes the table holds now; finished: the syncs and audits
    // ended so far.  True when a trim is due (it is then taken as done).
    bool due(size_t size, uint64_t finished, std::chrono::steady_clock::time_point now);

private:
    size_t peak_ = 0; // the most routes held since the last trim
    uint64_t finished_ = 0;
    bool trimmed_ = false;
    std::chrono::steady_clock::time_point last_{};
};

using stats_lines = std::vector<std::pair<std::string, std::string>>;
// `stats` lines: the callbacks' timing, then what the unit set with
// set_loop_stats() adds (the kernel session's held events); null clears it.
stats_lines loop_stats();
void set_loop_stats(std::function<void(stats_lines &)> more);

} // namespace follow
