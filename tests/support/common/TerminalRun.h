// A program run on a pseudo-terminal, as a user at a terminal runs it: its
// standard input, output and error are the terminal, so it may ask there; the
// test reads what it shows and types the answers. Typed text is echoed back
// unless the program turned the echo off (as a password prompt does).
//
//   TerminalRun run("exec pdfhost sign in.pdf -o out.pdf");
//   ASSERT_TRUE(run.waitFor("Choose a certificate")) << run.output();
//   run.type("1\n");
//   EXPECT_EQ(run.wait(), 0) << run.output();
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

class TerminalRun {
public:
    // Runs `command` with /bin/sh -c on a new pseudo-terminal ("exec ..." makes
    // the program itself the terminal's process).
    explicit TerminalRun(const std::string& command);
    // Kills the program when it is still running.
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads what the program shows until `text` appears after what earlier
    // waits consumed; false at the end of its output or after `timeout`.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Writes `text` to the terminal, as typed on its keyboard.
    void type(const std::string& text);
    pid_t pid() const { return pid_; }
    // Waits for the program's end (killing it after `timeout`) and answers its
    // exit status, 128 + the signal's number when a signal ended it.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The signal that ended the program (after wait()); 0 when it exited.
    int endedBySignal() const { return signal_; }
    // Everything shown so far.
    const std::string& output() const { return output_; }

private:
    // Reads what is available within `timeout`: 1 when something was read, 0
    // when nothing came, -1 at the end of the output.
    int readSome(std::chrono::milliseconds timeout);

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    int signal_ = 0;
    std::string output_;
    std::size_t consumed_ = 0;
};
