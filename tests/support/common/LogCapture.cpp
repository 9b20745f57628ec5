/*
 * Redirects the module's named Poco logger into an in-memory recorder for the life of a
 * LogCapture, saving the logger's channel and level and putting them back in the destructor. The
 * Recorder channel appends one Line per message under its own mutex, so messages logged from other
 * threads are kept too. lines(), count() and contains() work on a copy taken under that mutex, and
 * clear() empties it.
 */
#include "support/common/LogCapture.h"

#include <Poco/Logger.h>

namespace {

const char* const LOGGER_NAME = "QUORVEL_LOGGER";

// Folds Poco's priorities into five names: fatal and critical count as "ERROR", notice as "INFO",
// and anything not listed, trace included, as "TRACE".
std::string levelName(int priority)
{
    switch (priority) {
    case Poco::Message::PRIO_FATAL:
    case Poco::Message::PRIO_CRITICAL:
    case Poco::Message::PRIO_ERROR: return "ERROR";
    case Poco::Message::PRIO_WARNING: return "WARNING";
    case Poco::Message::PRIO_NOTICE:
    case Poco::Message::PRIO_INFORMATION: return "INFO";
    case Poco::Message::PRIO_DEBUG: return "DEBUG";
    default: return "TRACE";
    }
}

}  // namespace

class LogCapture::Recorder : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(Line{levelName(msg.getPriority()), msg.getPriority(), msg.getText(),
                             msg.getSourceFile() ? msg.getSourceFile() : "", msg.getSourceLine()});
    }

    mutable std::mutex mutex;
    std::vector<Line> lines;
};

LogCapture::LogCapture() : recorder_(new Recorder)
{
    Poco::Logger& logger = Poco::Logger::get(LOGGER_NAME);
    savedChannel_ = logger.getChannel();
    savedLevel_ = logger.getLevel();
    logger.setChannel(recorder_);
    // The trace threshold lets every priority reach the recorder, whatever the logger's previous
    // setting was.
    logger.setLevel(Poco::Message::PRIO_TRACE);
}

LogCapture::~LogCapture()
{
    Poco::Logger& logger = Poco::Logger::get(LOGGER_NAME);
    logger.setChannel(savedChannel_);
    logger.setLevel(savedLevel_);
}

std::vector<LogCapture::Line> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(recorder_->mutex);
    return recorder_->lines;
}

std::size_t LogCapture::count(const std::string& level) const
{
    std::size_t n = 0;
    // Works on one copy from lines(), so the count is a snapshot and the mutex is not held while
    // comparing.
    for (const auto& l : lines())
        n += l.level == level;
    return n;
}

bool LogCapture::contains(const std::string& level, const std::string& fragment) const
{
    for (const auto& l : lines())
        if (l.level == level && l.text.find(fragment) != std::string::npos)
            return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(recorder_->mutex);
    recorder_->lines.clear();
}
