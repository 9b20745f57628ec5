// Clean-up of an interrupted run (SIGINT, SIGTERM).
#include "hoststandin/Interruption.h"

#include <array>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace hoststandin {
namespace {

struct TemporaryFileSlot {
    volatile std::sig_atomic_t used = 0;
    char path[PATH_MAX] = {};
};

// A run writes one output at a time; a few slots leave room for more.
std::array<TemporaryFileSlot, 8> temporaryFiles;

volatile std::sig_atomic_t terminalSaved = 0;
int terminalFd = -1;
termios terminalSettings{};

sigset_t interruptions()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

extern "C" void onInterruption(int signal)
{
    for (auto& slot : temporaryFiles) {
        if (slot.used != 0)
            ::unlink(slot.path);
    }
    if (terminalSaved != 0)
        ::tcsetattr(terminalFd, TCSANOW, &terminalSettings);
    // The signal again, with its default action, so that the caller sees the
    // process ended by it (a shell's loop stops at an interrupted command).
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

} // namespace

void installInterruptionHandlers()
{
    struct sigaction action {};
    action.sa_handler = onInterruption;
    action.sa_mask = interruptions();
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

InterruptionsHeld::InterruptionsHeld()
{
    const sigset_t held = interruptions();
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

InterruptionsHeld::~InterruptionsHeld()
{
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool registerTemporaryFile(const std::string& path)
{
    if (path.empty() || path.size() >= PATH_MAX)
        return false;
    InterruptionsHeld held;
    for (auto& slot : temporaryFiles) {
        if (slot.used == 0) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.used = 1;
            return true;
        }
    }
    return false;
}

void forgetTemporaryFile(const std::string& path)
{
    InterruptionsHeld held;
    for (auto& slot : temporaryFiles) {
        if (slot.used != 0 && path == slot.path) {
            slot.used = 0;
            slot.path[0] = '\0';
        }
    }
}

void rememberTerminalSettings(int fd, const termios& settings)
{
    InterruptionsHeld held;
    terminalFd = fd;
    terminalSettings = settings;
    terminalSaved = 1;
}

void forgetTerminalSettings()
{
    InterruptionsHeld held;
    terminalSaved = 0;
}

}  // namespace hoststandin
