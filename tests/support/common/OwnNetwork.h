// A network namespace of the test process's own: only a loopback interface,
// brought up, and no other program on it. Tests that must listen on a fixed
// port (the time-stamp port 318) run there, so that neither another program
// holding the port nor a parallel run of the same tests can take it from them.
//
// ctest sets PADES_OWN_NETWORK=1 for the suites named *Port318*
// (cmake/Areas.cmake); a test program that links this unit then moves into
// its own namespace while it starts, before any thread runs (the servers of
// the tests must live in the same namespace as the client); the programs it
// starts share that namespace. By hand:
//   PADES_OWN_NETWORK=1 ./timestamp_tests --gtest_filter='*Port318*'
#pragma once

#include <string>

namespace testnet {

// Moves the calling process into a network namespace of its own and brings
// its loopback interface up: a plain network namespace where the process may
// make one (root), else one inside a user namespace of its own (unprivileged;
// the process must be single-threaded then, and keeps its user and group
// ids). False, with the reason, where no namespace can be made.
bool enterOwnNetwork(std::string& reason);

// Whether this process was asked, at start-up, for a namespace of its own and
// got one; and why not, when it was asked and none could be made (empty
// otherwise).
bool inOwnNetwork();
const std::string& ownNetworkFailure();

}  // namespace testnet
