/*
 * Moves the test process into a private network namespace whose only interface is loopback, on
 * request at start-up or by an explicit call. A static initializer reads the request from the
 * environment before main and stores the outcome in a function-local state, which inOwnNetwork()
 * and ownNetworkFailure() report. enterOwnNetwork first tries a plain namespace and falls back to
 * one inside a user namespace that maps the process's own ids.
 */
#include "support/common/OwnNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace testnet {
namespace {

bool loopbackUp(std::string& reason)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ifreq request{};
    // The zeroed request keeps a terminating null after the copied name.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        // The loopback of a new namespace starts down; the flags read back are kept and only up
        // and running are added before writing them.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up)
        reason = std::string("bringing the loopback interface up: ") + std::strerror(errno);
    ::close(fd);
    return up;
}

bool writeFile(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// A user namespace in which this process keeps its own user and group ids.
bool mapOwnIds(uid_t uid, gid_t gid)
{
    // setgroups must read "deny" before an unprivileged process may write gid_map; each map line
    // maps one id onto itself.
    return writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
           writeFile("/proc/self/setgroups", "deny\n") &&
           writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

struct StartUp {
    bool entered = false;
    std::string failure;
};

StartUp& startUp()
{
    static StartUp state;
    return state;
}

// Runs while the program starts, before main and before any thread. The
// programs that this one starts share its namespace: they are not to make
// one of their own.
const bool kAskedAtStartUp = [] {
    const char* asked = std::getenv("PADES_OWN_NETWORK");
    if (asked == nullptr || std::string(asked) != "1")
        return false;
    ::unsetenv("PADES_OWN_NETWORK");
    std::string reason;
    startUp().entered = enterOwnNetwork(reason);
    startUp().failure = reason;
    return true;
}();

}  // namespace

bool enterOwnNetwork(std::string& reason)
{
    if (::unshare(CLONE_NEWNET) == 0)
        return loopbackUp(reason);
    const std::string plain = std::strerror(errno);
    const uid_t uid = ::geteuid();
    // The effective ids are read before unsharing, because inside the new user namespace they stay
    // unmapped until the map files are written.
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        reason = "no network namespace can be made here (" + plain + "; in a user namespace: " +
                 std::strerror(errno) + ")";
        return false;
    }
    if (!mapOwnIds(uid, gid)) {
        reason = "the user namespace cannot keep this process's ids";
        return false;
    }
    return loopbackUp(reason);
}

bool inOwnNetwork()
{
    return startUp().entered;
}

const std::string& ownNetworkFailure()
{
    return startUp().failure;
}

}  // namespace testnet
