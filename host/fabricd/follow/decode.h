// decode: one rtnetlink message in, one plain record (or the reason it is of
// no interest) out.  It keeps no state and knows nothing of tables, devices or
// sockets, so recorded messages test it completely.
#pragma once

#include "records.h"

#include <cstdint>
#include <vector>

struct nlmsghdr;

namespace follow {

// The kernel routing tables the follower mirrors, or every one of them (the
// audit's fresh dump keeps them all and lets the table pick).
struct table_set {
    bool all = false;
    std::vector<uint32_t> ids;
    bool contains(uint32_t table) const;
};

// Decodes RTM_NEWROUTE/DELROUTE, RTM_NEWNEXTHOP/DELNEXTHOP, RTM_NEWLINK/
// DELLINK and RTM_NEWNEIGH/DELNEIGH.  Routes of tables not in `tables` are
// ignored ("table"), as are the local table and local, broadcast and anycast
// routes ("local"), cloned entries ("cache"), multicast routes ("multicast"),
// other families ("family"), IPv6 link-local destinations ("link-local"),
// source-specific or TOS routes ("source", "tos"), route types no device
// forwards by ("type"), proxy neighbours ("proxy"), next hops for bridge
// forwarding ("fdb"), other message types ("message") and messages too short
// for what they claim ("malformed").  The message is only read.
decoded decode(const nlmsghdr *msg, const table_set &tables);

} // namespace follow
