// The seams between the follower's units.  The kernel side (netlink session
// and decode) feeds a sink; the table is that sink.  The control side asks
// the kernel side for a fresh dump when it audits.
#pragma once

#include "records.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace follow {

// Why a sync follows the first one: events were lost (the socket overflowed,
// ENOBUFS, or a datagram could not be read whole), a link went up, down or
// away (the kernel changes routes through it without a word), the kernel
// marked a dump as interrupted, or a dump failed (it ended with an error, its
// request could not be sent, or its socket failed while reading it).
enum class resync_cause : uint8_t { lost_events, link_change, interrupted_dump, failed_dump };

// Receives what the kernel says, in order.  Every sync, the first one and
// each one after, is begin_sync(), the dump's records as apply() calls, then
// end_sync().  A sync whose dumps all ended well is complete: whatever the
// table held before begin_sync() and the dump did not confirm is removed then
// (mark and sweep).  A sweep follows only a complete dump: after one that
// failed or that the kernel marked as interrupted, the records read stay
// applied, nothing is removed, and another sync follows, whose sweep removes
// what is gone.  Between syncs, apply() gets the events as they come.
class sink {
public:
    virtual ~sink() = default;
    virtual void begin_sync() = 0;
    // A sync of what a change of these links can have changed silently: its
    // dump is every next-hop object and the routes with a next hop through
    // one of the links, and its sweep removes what the dump did not confirm
    // of those alone (objects, and the routes through the links, directly
    // or through an object).  Then end_sync() as for any sync.
    virtual void begin_link_sync(const std::vector<int> &links) = 0;
    virtual void apply(const change &c) = 0;
    // complete: the dump read everything; sweep what it did not confirm.
    // The sweep may go on after the call, in slices (sweeping() true until
    // work() has finished it): its removals come before whatever follows the
    // sync, so the session holds its events until then.
    virtual void end_sync(bool complete) = 0;
    virtual bool sweeping() const { return false; }
    // Work the sink left for later (the sweep, re-resolving routes): does up
    // to `budget` entries of it; true while more is left.
    virtual bool work(size_t budget)
    {
        (void)budget;
        return false;
    }
    virtual bool pending_work() const { return false; }
    // A message that was decoded and ignored, by its one-word reason.
    virtual void ignored(const std::string &reason) = 0;
    // Another sync follows, for this reason.
    virtual void resynced(resync_cause why) = 0;
};

// A fresh dump of what the kernel holds now, for the audit: links, next-hop
// objects, neighbours and routes (routes of every table; the caller picks the
// followed ones).
class kernel_source {
public:
    virtual ~kernel_source() = default;
    // The dump, synchronously.  False with a message when it fails.
    virtual bool dump(std::vector<record> &out, std::string &error) = 0;

    // How a dump started with start_dump() ended: ok with its records, or
    // not with a message.
    using dump_done = std::function<void(bool ok, std::vector<record> &records, const std::string &error)>;
    // Starts a dump that does not hold the caller's loop; `done` is called
    // once, when it ends, from the loop or before start_dump() returns (this
    // default: the synchronous dump).  One dump at a time: starting another
    // abandons the one under way.
    virtual void start_dump(dump_done done)
    {
        std::vector<record> records;
        std::string error;
        bool ok = dump(records, error);
        done(ok, records, error);
    }
    // Abandons the dump under way, if any: its `done` is not called.
    virtual void cancel_dump() {}
    // About how many records the next dump will hold (at least), so that it
    // can make room for them at once.
    virtual void expect(size_t records) { (void)records; }
};

} // namespace follow
