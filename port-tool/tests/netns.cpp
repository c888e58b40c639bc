/*
 * Moves the test process into a new network namespace once and keeps the outcome for later calls.
 */
#include "netns.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace testns {

const std::string &enter()
{
    static const std::string why = [] {
        if (unshare(CLONE_NEWNET) == 0)
            return std::string();
        return "cannot create a network namespace (unshare(CLONE_NEWNET): " +
               std::string(std::strerror(errno)) + ")";
    }();
    return why;
}

} // namespace testns
