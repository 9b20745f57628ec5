/*
 * Runs a shell command on a pseudo-terminal made by forkpty and lets a test read its output and
 * type into it. readSome gathers all output in output_, and waitFor and wait call it in short
 * slices. waitFor moves consumed_ past each match, so later waits only look further on. wait reaps
 * the child and caches its status, and the destructor kills a child that was never reaped.
 */
#include "support/common/TerminalRun.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <algorithm>
#include <unistd.h>

TerminalRun::TerminalRun(const std::string& command)
{
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    if (pid_ == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

TerminalRun::~TerminalRun()
{
    if (status_ < 0 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        ::close(master_);
}

int TerminalRun::readSome(std::chrono::milliseconds timeout)
{
    pollfd p{master_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return 0;
    if (ready < 0)
        return -1;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0)
        return -1;  // the program closed the terminal (EIO)
    output_.append(buffer, static_cast<std::size_t>(n));
    return 1;
}

bool TerminalRun::waitFor(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Because the search starts at consumed_, waiting twice for the same text needs it to
        // appear twice.
        const auto found = output_.find(text, consumed_);
        if (found != std::string::npos) {
            consumed_ = found + text.size();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Slices of at most 100 ms keep the deadline checked while the program stays quiet; the
        // end of output answers false at once.
        if (left.count() <= 0 || readSome(std::min(left, std::chrono::milliseconds(100))) < 0)
            return false;
    }
}

void TerminalRun::type(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            throw std::runtime_error("cannot type on the pseudo-terminal");
        // A partial write advances by what was taken, and an interrupted write is retried.
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
}

int TerminalRun::wait(std::chrono::milliseconds timeout)
{
    if (status_ >= 0)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int raw = 0;
    for (;;) {
        // Keep draining the terminal so that the program never blocks writing to it.
        readSome(std::chrono::milliseconds(20));
        // WNOHANG lets the loop keep draining between checks instead of blocking on an
        // exited-but-unread child.
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &raw, 0);
            break;
        }
    }
    // Output still buffered after the exit is drained until a read brings nothing.
    while (readSome(std::chrono::milliseconds(20)) > 0) {
    }
    signal_ = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    // A program ended by SIGKILL, signal 9, answers 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}
