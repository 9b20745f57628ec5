// Captures the lines written to the module's logger "QUORVEL_LOGGER" for the
// object's lifetime: installs a recording channel with the trace threshold and
// restores the logger's previous channel and threshold afterwards.
//
//   LogCapture log;
//   ... code under test ...
//   EXPECT_EQ(log.count("ERROR"), 1u);
//   EXPECT_TRUE(log.contains("ERROR", "Requisição falhou"));
//   log.lines()[0].text / .priority / .level / .source / .line
#pragma once

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    struct Line {
        std::string level;   // "ERROR", "WARNING", "INFO", "DEBUG", "TRACE" (from the priority)
        int priority;        // Poco priority (3 error ... 8 trace)
        std::string text;    // the message text as logged
        std::string source;  // the source path carried with the message
        int line;            // the source line carried with the message
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // Lines of one level name.
    std::size_t count(const std::string& level) const;
    // True when a line of that level contains the fragment.
    bool contains(const std::string& level, const std::string& fragment) const;
    void clear();

private:
    class Recorder;
    Poco::AutoPtr<Recorder> recorder_;
    Poco::Channel::Ptr savedChannel_;
    int savedLevel_;
};
