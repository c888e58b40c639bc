// The follower's loop, timed: every descriptor the follower watches is added
// through timed_add_fd(), whose wrapper measures each call of its callback
// and keeps the longest (and whose it was) and how many ran over 5 ms.  A
// long callback delays every other one, the reading of the kernel's events
// first; `stats` shows the figures.
#pragma once

#include "libpoll.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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
};
// The calling thread's figures.
const loop_timing &loop_times();

// When the loop hands freed memory back to the system (malloc_trim()).  The
// allocator keeps what is freed for later use, so a follower that held a
// full table and lost half of it would keep its peak for ever.  A trim
// walks the heap and holds the loop for as long as it takes to hand the
// pages back (tens of milliseconds after a large drop), so it must stay
// rare: the loop runs it from its idle phase only, when the table has shrunk
// by a quarter since the last trim (by `least` routes at least: a few times
// in a row at most), or after a sync or an audit ended (their dumps, held
// events and replies are freed then) but not within `gap` of the last trim.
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

// Runs the trim on a thread of its own, so that the loop goes on meanwhile:
// glibc's trim walks the whole heap (up to a fifth of a second after a full
// table's delete) and cannot be done in slices.  The loop still waits for
// an allocation its thread's cache cannot serve while the trim holds the
// heap's lock, so a trim is asked for on the same rare occasions
// (trim_policy).  A request while one runs is dropped (that one hands back
// what it finds).  The destructor waits for the one under way.
class background_trim {
public:
    explicit background_trim(std::function<void()> trim);
    ~background_trim();
    background_trim(const background_trim &) = delete;
    background_trim &operator=(const background_trim &) = delete;
    // Starts a trim unless one runs; false when one did.
    bool request();
    // Trims finished, and the longest one (microseconds).
    uint64_t done() const { return done_.load(); }
    uint64_t longest_us() const { return longest_us_.load(); }

private:
    void run();
    std::function<void()> trim_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false, busy_ = false, stop_ = false;
    std::atomic<uint64_t> done_{0}, longest_us_{0};
    std::thread worker_;
};

// `stats` shows this trimmer's figures (malloc-trims, malloc-trim-longest-us).
void show_trims(const background_trim *t);

using stats_lines = std::vector<std::pair<std::string, std::string>>;
// `stats` lines: the callbacks' timing, then what the unit set with
// set_loop_stats() adds (the kernel session's held events); null clears it.
stats_lines loop_stats();
void set_loop_stats(std::function<void(stats_lines &)> more);

} // namespace follow
