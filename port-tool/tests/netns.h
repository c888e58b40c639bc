// Kernel tests run in a network namespace of their own, so that they neither
// see nor change the links of the machine.
#ifndef LANYX_TESTS_NETNS_H
#define LANYX_TESTS_NETNS_H

#include <string>

namespace testns {

// Moves this process (and the programs it starts later) into a new network
// namespace the first time it is called.  Returns "" once inside, otherwise
// why namespaces are not available here.
const std::string &enter();

} // namespace testns

// Skips the current test, with the reason, where no namespace can be made.
#define REQUIRE_NETNS()                                                          \
    do {                                                                         \
        const std::string &why_ = testns::enter();                              \
        if (!why_.empty())                                                       \
            GTEST_SKIP() << "kernel test skipped: " << why_;                     \
    } while (0)

#endif
