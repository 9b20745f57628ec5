// The module's one logger, "QUORVEL_LOGGER", writing to "plugin.log" in the
// folder "logs" of the data folder, rotated daily (ten archives kept).
//
// Log statements go through the LOG_* macros with a level name. A statement of
// level "DEBUG" is skipped entirely (nothing is formatted, the logger is not
// called); the others are written when the logger's threshold admits them.
// Texts are written as given: convert catalogue texts with latin1ToUtf8 first.
//
//   LOG_ERROR("Falha ao abrir %s", path);     // Poco::format with the values
//   LOG_INFO(text);                           // a plain text, no formatting
#pragma once

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include <string>
#include <utility>

// One-time set-up of the logger and its file channel. level selects the
// threshold: 1 debug, 2 information, 3 warning, 4 error, anything else trace.
// Does nothing when the data folder cannot be written (protected mode) or when
// the logger is already set up. Lets the library's exceptions through for other
// failures (no "APPDATA", the folder or file cannot be made).
void initLogger(int level);

// initLogger(0): the trace threshold.
void initDefaultLogger();

// The logger "QUORVEL_LOGGER", created on demand; without set-up it has no
// channel and writes nothing.
Poco::Logger& getLogger();

// The part of path from the first "src" on, else from the first "include" on.
std::string shortSourcePath(const std::string& path);

namespace logging {

// The priority of a level name ("ERROR" 3, "WARNING" 4, "INFO" 6, "DEBUG" 7,
// "TRACE" 8).
int priorityOf(const char* levelName);

bool isDebug(const char* levelName);

// Writes text with the level's priority, the shortened source path and line, if
// the logger's threshold admits it and it has a channel.
void write(const char* levelName, const std::string& text, const char* file, int line);

inline std::string text(const std::string& plain) { return plain; }

// Poco::format prints "%s" only from std::string: C strings are passed as such.
inline std::string formatArg(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string formatArg(char* s) { return formatArg(static_cast<const char*>(s)); }
template <class T>
T&& formatArg(T&& value)
{
    return std::forward<T>(value);
}

template <class T, class... Args>
std::string text(const std::string& fmt, T&& first, Args&&... rest)
{
    return Poco::format(fmt, formatArg(std::forward<T>(first)), formatArg(std::forward<Args>(rest))...);
}

}  // namespace logging

// Level names; each unit that includes this header has its own copies.
static const char* const LEVEL_ERROR = "ERROR";
static const char* const LEVEL_WARNING = "WARNING";
static const char* const LEVEL_INFO = "INFO";
static const char* const LEVEL_DEBUG = "DEBUG";
static const char* const LEVEL_TRACE = "TRACE";

#define PADES_LOG(levelName, ...)                                                          \
    do {                                                                                   \
        if (!::logging::isDebug(levelName))                                                \
            ::logging::write(levelName, ::logging::text(__VA_ARGS__), __FILE__, __LINE__); \
    } while (0)

#define LOG_ERROR(...) PADES_LOG(LEVEL_ERROR, __VA_ARGS__)
#define LOG_WARNING(...) PADES_LOG(LEVEL_WARNING, __VA_ARGS__)
#define LOG_INFO(...) PADES_LOG(LEVEL_INFO, __VA_ARGS__)
#define LOG_DEBUG(...) PADES_LOG(LEVEL_DEBUG, __VA_ARGS__)
#define LOG_TRACE(...) PADES_LOG(LEVEL_TRACE, __VA_ARGS__)
