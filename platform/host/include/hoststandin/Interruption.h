// A run ended by SIGINT or SIGTERM: the files it was still writing are removed,
// a terminal whose echo a prompt had turned off gets it back, and the signal is
// raised again with its default action, so that the process ends by it and its
// caller sees that (a shell reports 130 or 143 and stops its loop). The input
// and a file that a run completed are never touched.
//
// Everything here may run while the signal handler does: the registered paths
// and terminal settings live in fixed storage, and registrations are made with
// the two signals blocked.
#pragma once

#include <signal.h>
#include <string>
#include <termios.h>

namespace hoststandin {

// Installs the handlers of SIGINT and SIGTERM (a program calls it once).
void installInterruptionHandlers();

// Blocks SIGINT and SIGTERM in this thread for its lifetime, so that a file is
// never created without being registered, nor renamed while still registered.
class InterruptionsHeld {
public:
    InterruptionsHeld();
    ~InterruptionsHeld();
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

private:
    sigset_t previous_;
};

// A file that an interrupted run removes. Answers false when there is no room
// left (a few files at a time) or the path is too long; the file is then left
// to its owner's own clean-up.
bool registerTemporaryFile(const std::string& path);
void forgetTemporaryFile(const std::string& path);

// Settings of the terminal `fd` to put back when the run is interrupted (a
// prompt that hides what is typed); forgotten once the prompt restored them.
void rememberTerminalSettings(int fd, const termios& settings);
void forgetTerminalSettings();

}  // namespace hoststandin
