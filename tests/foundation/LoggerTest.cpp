// The logger's set-up, threshold, line format and the DEBUG rule.
#include "Logger.h"
#include "support/common/CaseNames.h"
#include "support/common/LogCapture.h"
#include "support/common/TempAppData.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

// True when text holds a line "[HH:MM:SS.mmm] " followed by rest.
bool hasLine(const std::string& text, const std::string& rest)
{
    // Walks the text line by line, and the last line needs no newline. A line matches when it is
    // 15 + rest.size() long, ends in rest and has a first 15 characters shaped like
    // "[12:34:56.789] ".
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.size() != 15 + rest.size() || line.compare(15, std::string::npos, rest) != 0)
            continue;
        // The brackets sit at 0 and 13, the colons at 3 and 6, the dot at 9 and the space at 14;
        // the nine remaining positions must be digits.
        bool shape = line[0] == '[' && line[3] == ':' && line[6] == ':' && line[9] == '.' && line[13] == ']' &&
                     line[14] == ' ';
        for (int i : {1, 2, 4, 5, 7, 8, 10, 11, 12})
            shape = shape && isdigit(static_cast<unsigned char>(line[i]));
        if (shape)
            return true;
    }
    return false;
}

class LoggerSetUp : public ::testing::Test {
protected:
    // The logger is destroyed by name before and after each test, so every test begins with no
    // logger of that name and one test's set-up cannot leak into the next.
    void SetUp() override { Poco::Logger::destroy("QUORVEL_LOGGER"); }
    void TearDown() override { Poco::Logger::destroy("QUORVEL_LOGGER"); }

    std::string logFile() const { return appData.readFile("logs/plugin.log"); }

    TempAppData appData;
};

TEST_F(LoggerSetUp, WritesPatternedLinesToPluginLog)
{
    initDefaultLogger();
    LOG_ERROR("falha %s n%d", std::string("x"), 7);
    LOG_INFO("informacao");
    const std::string text = logFile();
    EXPECT_TRUE(hasLine(text, "[Error] falha x n7")) << text;
    EXPECT_TRUE(hasLine(text, "[Information] informacao")) << text;
    // 8 is Poco's trace priority, so the default set-up lets every level through; "[Error]" and
    // "[Information]" are Poco's priority names.
    EXPECT_EQ(getLogger().getLevel(), 8);
}

// level is the argument to initLogger, threshold is the Poco priority it must set, and the four
// flags say whether error, warning, info and trace lines reach the file.
struct ThresholdCase {
    int level;
    int threshold;
    bool error, warning, info, trace;
};

void PrintTo(const ThresholdCase& c, std::ostream* os)
{
    *os << "level " << c.level << ", threshold " << c.threshold;
}

class LoggerThreshold : public LoggerSetUp, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(LoggerThreshold, LevelArgumentSelectsWhatIsWritten)
{
    const auto& c = GetParam();
    initLogger(c.level);
    EXPECT_EQ(getLogger().getLevel(), c.threshold);
    LOG_ERROR("linha-error");
    LOG_WARNING("linha-warning");
    LOG_INFO("linha-info");
    LOG_TRACE("linha-trace");
    LOG_DEBUG("linha-debug");
    const std::string text = logFile();
    EXPECT_EQ(text.find("linha-error") != std::string::npos, c.error);
    EXPECT_EQ(text.find("linha-warning") != std::string::npos, c.warning);
    EXPECT_EQ(text.find("linha-info") != std::string::npos, c.info);
    EXPECT_EQ(text.find("linha-trace") != std::string::npos, c.trace);
    EXPECT_EQ(text.find("linha-debug"), std::string::npos) << "DEBUG statements are never written";
}

// Level 3 gives threshold 4, Poco's warning priority, so error (3) and warning (4) are written
// while info (6) and trace (8) are not. The values 9 and -1 fall back to 8, like 0.
INSTANTIATE_TEST_SUITE_P(Levels, LoggerThreshold,
                         ::testing::Values(ThresholdCase{0, 8, true, true, true, true},
                                           ThresholdCase{1, 7, true, true, true, false},
                                           ThresholdCase{2, 6, true, true, true, false},
                                           ThresholdCase{3, 4, true, true, false, false},
                                           ThresholdCase{4, 3, true, false, false, false},
                                           ThresholdCase{9, 8, true, true, true, true},
                                           ThresholdCase{-1, 8, true, true, true, true}),
                         [](const auto& i) {
                             // Test names allow no minus sign, so -1 becomes LevelMinus1.
                             const int level = i.param.level;
                             return (level < 0 ? "LevelMinus" : "Level") + std::to_string(level < 0 ? -level : level);
                         });

TEST_F(LoggerSetUp, SecondSetUpChangesNothing)
{
    // The first set-up fixes the threshold at 4, and the second, which alone would give 8, leaves
    // it there.
    initLogger(3);
    initLogger(0);
    EXPECT_EQ(getLogger().getLevel(), 4);
}

TEST_F(LoggerSetUp, DebugStatementIsNotEvenFormatted)
{
    // The captured lines expose their text, priority, source and line fields.
    LogCapture log;
    int evaluated = 0;
    auto sideEffect = [&] { return ++evaluated; };
    // The debug statement's arguments are never evaluated, so sideEffect first runs in the trace
    // statement and the only line reads "rastro 1" at priority 8.
    LOG_DEBUG("Entrando na função: %d()", sideEffect());
    LOG_TRACE("rastro %d", sideEffect());
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "rastro 1");
    EXPECT_EQ(log.lines()[0].priority, 8);
}

TEST_F(LoggerSetUp, FormatsStringsNumbersAndCStrings)
{
    LogCapture log;
    const char* cText = "c";
    char buffer[] = "buf";
    // One statement mixes std::string, const char*, a char array, an int, a size_t through %z and
    // a double at two decimals.
    LOG_INFO("%s|%s|%s|%d|%z|%.2f", std::string("s"), cText, buffer, -3, std::size_t(7), 1.5);
    LOG_INFO("100%% literal %s", "x");
    // With no arguments the text goes out untouched, so "100%" and "%s" stay literal, unlike the
    // %% pair above, which collapses to one %.
    LOG_INFO("sem formatação: 100% %s");
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0].text, "s|c|buf|-3|7|1.50");
    EXPECT_EQ(log.lines()[1].text, "100% literal x");
    EXPECT_EQ(log.lines()[2].text, "sem formatação: 100% %s");
}

TEST_F(LoggerSetUp, StatementsCarryTheShortSourcePathAndLine)
{
    LogCapture log;
    // The warning sits on the next line, so __LINE__ + 1 is the line the statement must carry.
    const int line = __LINE__ + 1;
    LOG_WARNING("aviso");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].source, shortSourcePath(__FILE__));
    EXPECT_EQ(log.lines()[0].line, line);
}

TEST_F(LoggerSetUp, WithoutSetUpTheLoggerExistsAndWritesNothing)
{
    // getLogger gives the named logger even before any set-up; an error logged then is dropped and
    // no log file is made.
    EXPECT_EQ(getLogger().name(), "QUORVEL_LOGGER");
    EXPECT_NO_THROW(LOG_ERROR("descartada"));
    EXPECT_FALSE(appData.exists("logs/plugin.log"));
    // A logger made on demand before set-up does not keep the log off for good.
    initDefaultLogger();
    LOG_ERROR("gravada");
    EXPECT_NE(logFile().find("gravada"), std::string::npos);
}

TEST_F(LoggerSetUp, ProtectedModeLeavesTheLoggerWithoutChannel)
{
    // The test is skipped where the data folder cannot be made to refuse writes.
    if (!appData.makeUnwritable())
        GTEST_SKIP() << "no folder refuses writes here";
    EXPECT_NO_THROW(initDefaultLogger());
    // Unwritable storage leaves the logger with no channel, and logging then neither throws nor
    // writes.
    EXPECT_TRUE(getLogger().getChannel().isNull());
    EXPECT_NO_THROW(LOG_ERROR("descartada"));
}

TEST_F(LoggerSetUp, UnsetAppDataIsThrownFromSetUp)
{
    // While Unset is in scope the app data location is unset, and set-up must throw.
    TempAppData::Unset unset;
    EXPECT_ANY_THROW(initDefaultLogger());
}

TEST_F(LoggerSetUp, FileChannelRotatesDailyAndLinesCarryUtcTime)
{
    initDefaultLogger();
    Poco::Channel::Ptr channel = getLogger().getChannel();
    auto* formatting = dynamic_cast<Poco::FormattingChannel*>(channel.get());
    ASSERT_NE(formatting, nullptr);
    const Poco::Formatter::Ptr formatter = formatting->getFormatter();
    ASSERT_FALSE(formatter.isNull());
    // The pattern yields the 15-character stamp that hasLine checks, followed by the priority name
    // and the text; the stamps use UTC.
    EXPECT_EQ(formatter->getProperty("pattern"), "[%H:%M:%S.%i] [%p] %t");
    EXPECT_EQ(formatter->getProperty("times"), "UTC");

    Poco::Channel::Ptr file = formatting->getChannel();
    ASSERT_NE(dynamic_cast<Poco::FileChannel*>(file.get()), nullptr);
    // Rotation is daily by local time, archives take a timestamp suffix, at most ten are kept and
    // none are compressed. The null entry marks path, which is compared with the full file path
    // instead.
    const struct {
        const char* name;
        const char* value;
    } properties[] = {{"path", nullptr},         {"times", "local"},   {"rotation", "daily"},
                      {"archive", "timestamp"},  {"purgeCount", "10"}, {"compress", "false"}};
    for (const auto& p : properties) {
        if (p.value == nullptr)
            EXPECT_EQ(file->getProperty(p.name), appData.dataDir() + "logs/plugin.log");
        else
            EXPECT_EQ(file->getProperty(p.name), p.value) << p.name;
    }
}

// A log file begun more than a day ago is archived under a timestamped name at
// the next line, and of the archives only the ten newest are kept: the count
// rule, not the age rule (which would delete every archive older than ten days).
TEST_F(LoggerSetUp, OldFileIsArchivedAndOnlyTheTenNewestArchivesAreKept)
{
    namespace fs = std::filesystem;
    // The header carries a start time long past, so the first new line must rotate the file.
    const std::string begun = Poco::DateTimeFormatter::format(
        Poco::DateTime(2020, 1, 1, 8, 0, 0).timestamp(), Poco::DateTimeFormat::RFC1036_FORMAT);
    appData.writeFile("logs/plugin.log", "# Log file created/rotated " + begun + "\nlinha antiga\n");
    // Twelve archives from long ago, the first one the oldest.
    for (int i = 0; i < 12; ++i) {
        // i = 0 gives digit 1 and suffix 10, the exact name checked below as the oldest; the
        // suffixes 10 to 21 keep all twelve names distinct.
        const std::string name = "logs/plugin.log.2020010" + std::to_string(i % 9 + 1) + "0000000" +
                                 std::to_string(10 + i);
        appData.writeFile(name, "arquivo " + std::to_string(i));
        // Ages run from 400 days for i = 0 down to 389 for i = 11, all past ten days, so only the
        // count rule can leave any archive standing.
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * (400 - i));
        fs::last_write_time(appData.dataDir() + name, when);
    }

    initDefaultLogger();
    LOG_INFO("linha nova");

    std::vector<std::string> archives;
    std::string rotated;
    for (const auto& entry : fs::directory_iterator(appData.dataDir() + "logs")) {
        const std::string name = entry.path().filename().string();
        // Only names starting with "plugin.log." count, which excludes the live plugin.log.
        if (name.rfind("plugin.log.", 0) != 0)
            continue;
        archives.push_back(name);
        const std::string content = appData.readFile("logs/" + name);
        if (content.find("linha antiga") != std::string::npos)
            rotated = content;
    }
    // Twelve old archives plus the rotated file make 13, so purging to ten removes three, the
    // oldest among them.
    EXPECT_EQ(archives.size(), 10u);
    EXPECT_FALSE(rotated.empty()) << "the old file was not archived";
    EXPECT_EQ(std::count(archives.begin(), archives.end(), "plugin.log.202001010000000" "10"), 0)
        << "the oldest archive survived";

    const std::string current = logFile();
    // The new file starts with a fresh header and holds only the new line.
    EXPECT_EQ(current.rfind("# Log file created/rotated ", 0), 0u) << current;
    EXPECT_EQ(current.find("linha antiga"), std::string::npos);
    EXPECT_TRUE(hasLine(current, "[Information] linha nova")) << current;
}

struct PathCase {
    const char* in;
    const char* out;
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.in;
}

class ShortSourcePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ShortSourcePath, CutsAtSrcElseAtInclude)
{
    // A src directory wins over an earlier include one, as "/home/include/x/src/Oid.cpp" gives
    // "src/Oid.cpp", and backslash paths keep their backslashes.
    EXPECT_EQ(shortSourcePath(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ShortSourcePath,
    ::testing::Values(PathCase{"src/utils/Net.cpp", "src/utils/Net.cpp"},
                      PathCase{"C:\\build\\src\\DSEngine.cpp", "src\\DSEngine.cpp"},
                      PathCase{"/home/include/x/src/Oid.cpp", "src/Oid.cpp"},
                      PathCase{"include/PadesException.h", "include/PadesException.h"},
                      PathCase{"/a/include/PadesException.h", "include/PadesException.h"}),
    [](const auto& i) { return testnames::fromText(i.param.in); });

}  // namespace
