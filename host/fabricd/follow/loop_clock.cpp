// Times each callback of the follower's loop (see loop_clock.h).
#include "loop_clock.h"

#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace follow {

namespace {

struct timed_fd {
    poll_fd_cb cb = nullptr;
    void *arg = nullptr;
    const char *name = "";
};

// By descriptor: libpoll watches descriptors below FD_SETSIZE only.
thread_local timed_fd slots[FD_SETSIZE];
thread_local loop_timing times;
thread_local std::function<void(stats_lines &)> more_stats;

constexpr uint64_t long_us = 5000;

void timed(int fd, int events, void *arg)
{
    // Copied first: the callback may take its descriptor off the loop.
    const timed_fd slot = *static_cast<timed_fd *>(arg);
    const auto start = std::chrono::steady_clock::now();
    slot.cb(fd, events, slot.arg);
    note_callback(slot.name, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count()));
}

} // namespace

void note_callback(const char *name, uint64_t us)
{
    if (us > long_us) {
        times.over_5ms++;
        auto by = std::find_if(times.over_5ms_by.begin(), times.over_5ms_by.end(),
                               [name](const auto &n) { return std::strcmp(n.first, name) == 0; });
        if (by == times.over_5ms_by.end())
            times.over_5ms_by.emplace_back(name, 1);
        else
            by->second++;
    }
    if (us > times.longest_us) {
        times.longest_us = us;
        times.longest = name;
    }
}

void timed_add_fd(int fd, int events, poll_fd_cb cb, void *arg, const char *name)
{
    timed_fd &slot = slots[fd];
    slot = {cb, arg, name};
    poll_add_fd(fd, events, timed, &slot);
}

void timed_del_fd(int fd) { poll_del_fd(fd); }

bool trim_policy::due(size_t size, uint64_t finished, std::chrono::steady_clock::time_point now)
{
    peak_ = std::max(peak_, size);
    // A drop is its own bound (a quarter of what is left each time); the
    // ends of syncs and audits, which may follow one another all day, wait
    // for the gap.
    const bool shrank = peak_ - size >= std::max(least, peak_ / 4);
    if (!shrank && (finished == finished_ || (trimmed_ && now - last_ < gap)))
        return false;
    trimmed_ = true;
    last_ = now;
    peak_ = size;
    finished_ = finished;
    return true;
}

const loop_timing &loop_times() { return times; }

stats_lines loop_stats()
{
    stats_lines s;
    s.emplace_back("loop-longest-callback-us", std::to_string(times.longest_us));
    s.emplace_back("loop-callbacks-over-5ms", std::to_string(times.over_5ms));
    s.emplace_back("loop-longest-callback", times.longest);
    for (const auto &[name, n] : times.over_5ms_by)
        s.emplace_back(std::string("loop-over-5ms-") + name, std::to_string(n));
    if (more_stats)
        more_stats(s);
    return s;
}

void set_loop_stats(std::function<void(stats_lines &)> more) { more_stats = std::move(more); }

} // namespace follow
