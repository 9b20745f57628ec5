/*
 * Sets up and drives the module's Poco logger. initLogger attaches a formatting file channel to it
 * once. logging::write, reached through the LOG_* macros, maps a level name to a Poco priority and
 * logs with a shortened source path. Until a call to initLogger completes, the logger has no
 * channel and write drops every statement.
 */
#include "Logger.h"

#include "Config.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include <cstring>

namespace {

const char* const LOGGER_NAME = "QUORVEL_LOGGER";

// A larger level gives a stricter threshold. For example, 3 gives warning, so WARNING and ERROR
// pass and INFO and TRACE do not. 0 and any unlisted value give trace, which admits everything.
int thresholdFor(int level)
{
    switch (level) {
    case 1: return Poco::Message::PRIO_DEBUG;
    case 2: return Poco::Message::PRIO_INFORMATION;
    case 3: return Poco::Message::PRIO_WARNING;
    case 4: return Poco::Message::PRIO_ERROR;
    default: return Poco::Message::PRIO_TRACE;
    }
}

}  // namespace

void initLogger(int level)
{
    // In protected mode the logger keeps no channel, so every later write is dropped.
    if (isProtectedMode())
        return;
    // A logger made on demand by a statement logged before set-up has no channel;
    // it is set up here rather than left silent for the rest of the process.
    if (Poco::Logger::has(LOGGER_NAME) && !Poco::Logger::get(LOGGER_NAME).getChannel().isNull())
        return;

    const std::string folder = getPluginDataDir() + "logs";
    // Throws if the folder cannot be made; nothing has been attached to the logger yet at that
    // point.
    Poco::File(folder).createDirectories();
    const std::string path = folder + "/plugin.log";

    // The AutoPtr objects share ownership through Poco's reference counts, so the channels live as
    // long as the logger holds them.
    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel(path));
    Poco::AutoPtr<Poco::FormattingChannel> channel(new Poco::FormattingChannel);
    channel->setChannel(file);
    channel->setProperty("times", "local");
    channel->setProperty("rotation", "daily");
    channel->setProperty("archive", "timestamp");
    channel->setProperty("purgeAge", "10 days");
    channel->setProperty("purgeCount", "10");
    channel->setProperty("compress", "false");
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter("[%H:%M:%S.%i] [%p] %t"));
    channel->setFormatter(formatter);
    channel->open();

    Poco::Logger& logger = Poco::Logger::get(LOGGER_NAME);
    logger.setChannel(channel);
    // The threshold is set only after the channel is attached, so both come into effect together.
    logger.setLevel(thresholdFor(level));
}

void initDefaultLogger()
{
    initLogger(0);
}

Poco::Logger& getLogger()
{
    return Poco::Logger::get(LOGGER_NAME);
}

std::string shortSourcePath(const std::string& path)
{
    // The first "src" anywhere in the path counts, even inside a longer name. For example,
    // "/a/proj/src/Logger.cpp" gives "src/Logger.cpp".
    std::size_t at = path.find("src");
    if (at == std::string::npos)
        at = path.find("include");
    return at == std::string::npos ? path : path.substr(at);
}

namespace logging {

int priorityOf(const char* levelName)
{
    static const struct {
        const char* name;
        int priority;
    } levels[] = {
        {"ERROR", Poco::Message::PRIO_ERROR},      {"WARNING", Poco::Message::PRIO_WARNING},
        {"INFO", Poco::Message::PRIO_INFORMATION}, {"DEBUG", Poco::Message::PRIO_DEBUG},
        {"TRACE", Poco::Message::PRIO_TRACE},
    };
    for (const auto& l : levels)
        if (std::strcmp(l.name, levelName) == 0)
            return l.priority;
    // An unknown name gets the trace priority, so it is written only at the trace threshold.
    return Poco::Message::PRIO_TRACE;
}

bool isDebug(const char* levelName)
{
    return std::strcmp(levelName, "DEBUG") == 0;
}

void write(const char* levelName, const std::string& text, const char* file, int line)
{
    Poco::Logger& logger = getLogger();
    const int priority = priorityOf(levelName);
    // The threshold is checked before the source path is built, so a rejected statement costs only
    // the lookup.
    if (!logger.is(priority) || logger.getChannel().isNull())
        return;
    const std::string source = shortSourcePath(file);
    logger.log(Poco::Message(logger.name(), text, static_cast<Poco::Message::Priority>(priority),
                             source.c_str(), line));
}

}  // namespace logging
