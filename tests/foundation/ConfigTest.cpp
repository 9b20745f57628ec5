// Data folder, config.properties lookups with defaults, and the write probe.
#include "Config.h"
#include "support/common/LogCapture.h"
#include "support/common/TempAppData.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(DataFolder, IsAppDataFollowedByTheProductFolder)
{
    TempAppData appData;
    // The folder is the temporary root followed by a fixed product path, ending in a slash.
    EXPECT_EQ(getPluginDataDir(), appData.root() + "/Adobe/Quorvel/");
}

TEST(DataFolder, UnsetAppDataRaisesNotFound)
{
    TempAppData::Unset unset;
    // With APPDATA unset the folder cannot be built, so NotFoundException is raised; getConfig
    // falls back to its default instead.
    EXPECT_THROW(getPluginDataDir(), Poco::NotFoundException);
}

// Pairs a numeric key code with the property name configPropertyName must give for it.
struct KeyCase {
    int code;
    const char* property;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.property << " (code " << c.code << ")";
}

// Codes 0 to 11 each have their own name, while 12 and -1, outside that range, both give
// "INVALID".
const KeyCase kKeys[] = {
    {0, "LPA_URL"},
    {1, "LPA_SIGNATURE_URL"},
    {2, "PA_URL_ADRB"},
    {3, "PA_URL_ADRR"},
    {4, "PA_URL_ADRC"},
    {5, "PA_URL_ADRA"},
    {6, "PA_URL_ADRB_CHECKSUM"},
    {7, "PA_URL_ADRR_CHECKSUM"},
    {8, "PA_URL_ADRC_CHECKSUM"},
    {9, "PA_URL_ADRA_CHECKSUM"},
    {10, "TSP_PROVIDER"},
    {11, "LPA_SIGNER_SHA256"},
    {12, "INVALID"},
    {-1, "INVALID"},
};

class ConfigKeys : public ::testing::TestWithParam<KeyCase> {};

// Each code must give the default when there is no file, then its own value from a file that also
// holds a comment, spaces around '=' and another key. An out-of-range code still reads the
// property named INVALID.
TEST_P(ConfigKeys, ReadsItsOwnPropertyElseTheDefault)
{
    const auto& c = GetParam();
    EXPECT_EQ(configPropertyName(c.code), c.property);

    TempAppData appData;
    EXPECT_EQ(getConfig(c.code, "padrao"), "padrao") << "no file";

    appData.writeFile("config.properties", std::string("# comentario\n") + c.property + " = valor-" + c.property +
                                               "\nOUTRA=1\n");
    EXPECT_EQ(getConfig(c.code, "padrao"), std::string("valor-") + c.property);
}

// The index is appended because two cases share the name INVALID, and gtest needs unique names.
INSTANTIATE_TEST_SUITE_P(AllCodes, ConfigKeys, ::testing::ValuesIn(kKeys),
                         [](const auto& tpi) { return std::string(tpi.param.property) + "_" +
                                                       std::to_string(tpi.index); });

struct FileCase {
    const char* name;
    std::string content;
    std::string lpaUrl;       // getConfig(LPA_URL, "padrao")
    std::string tspProvider;  // getConfig(TSP_PROVIDER, "padrao")
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigFileForms : public ::testing::TestWithParam<FileCase> {};

// Files as users edit them, and damaged ones: each lookup gives the file's value
// by the properties-file rules or the default, and never throws.
TEST_P(ConfigFileForms, AnswersTheValueOrTheDefault)
{
    const auto& c = GetParam();
    TempAppData appData;
    appData.writeFile("config.properties", c.content);
    EXPECT_EQ(getConfig(LPA_URL, "padrao"), c.lpaUrl);
    EXPECT_EQ(getConfig(TSP_PROVIDER, "padrao"), c.tspProvider);
}

// These cases follow properties-file rules. '#' and '!' start comments, and ':' also separates key
// from value, with the blanks around both dropped. A key alone gives an empty value, not the
// default, and the last definition wins. A trailing backslash at the end of the file is dropped,
// and a garbled line does not stop the lines after it.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigFileForms,
    ::testing::Values(
        FileCase{"Empty", "", "padrao", "padrao"},
        FileCase{"OnlyComments", "# LPA_URL=x\n! TSP_PROVIDER=y\n", "padrao", "padrao"},
        FileCase{"WindowsLineEnds", "LPA_URL=http://a/x\r\nTSP_PROVIDER=socket://b\r\n", "http://a/x", "socket://b"},
        FileCase{"ColonAndBlanks", "  LPA_URL  :  http://a/x  \n", "http://a/x", "padrao"},
        FileCase{"KeyWithoutValue", "LPA_URL\n", "", "padrao"},
        FileCase{"LastDefinitionWins", "LPA_URL=a\nLPA_URL=b\n", "b", "padrao"},
        FileCase{"ContinuationAtEnd", "TSP_PROVIDER=socket://b\\", "padrao", "socket://b"},
        FileCase{"BinaryGarbage", std::string("\0\xFF\xFE\x01\n", 5) + "LPA_URL=x\n", "x", "padrao"},
        FileCase{"NoFinalLineEnd", "LPA_URL=x", "x", "padrao"}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(Config, OnlyTheKeysInTheFileOverrideTheirDefaults)
{
    TempAppData appData;
    appData.writeFile("config.properties", "LPA_URL=x\n");
    EXPECT_EQ(getConfig(LPA_URL, "d0"), "x");
    // Only LPA_URL is in the file, so any other key still gets its caller's default.
    EXPECT_EQ(getConfig(LPA_SIGNATURE_URL, "d1"), "d1");
}

TEST(Config, IsReadAfreshOnEveryCall)
{
    TempAppData appData;
    appData.writeFile("config.properties", "TSP_PROVIDER=socket://a\n");
    EXPECT_EQ(getConfig(TSP_PROVIDER, "d"), "socket://a");
    // Nothing is cached: rewriting the file between calls changes the next answer.
    appData.writeFile("config.properties", "TSP_PROVIDER=socket://b\n");
    EXPECT_EQ(getConfig(TSP_PROVIDER, "d"), "socket://b");
}

// Neither an unset APPDATA nor a folder in place of the file raises; both give the default.
TEST(Config, BadOrMissingSourcesGiveTheDefault)
{
    {
        TempAppData::Unset unset;
        EXPECT_EQ(getConfig(LPA_URL, "d"), "d");
    }
    TempAppData appData;
    // A folder where the file should be: unreadable as a properties file.
    std::filesystem::create_directories(appData.dataDir() + "config.properties");
    EXPECT_EQ(getConfig(LPA_URL, "d"), "d");
}

// The names in the data folder (files and folders, not recursively).
std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    // The error_code form of directory_iterator makes a missing folder give an empty set instead
    // of throwing.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(ProtectedMode, WritableFolderIsNotProtectedAndLeavesNothingBehind)
{
    TempAppData appData;
    LogCapture log;
    // The probe creates the missing data folder and removes whatever it wrote, leaving the folder
    // empty.
    EXPECT_FALSE(isProtectedMode()) << "a missing data folder is made";
    EXPECT_EQ(namesIn(appData.dataDir()), std::set<std::string>{});
    // What others keep there, an old probe folder included, is not the probe's
    // to remove: another process may be using it.
    appData.writeFile("tmpdir/tmp.txt", "old");
    appData.writeFile("config.properties", "LPA_URL=x\n");
    EXPECT_FALSE(isProtectedMode());
    EXPECT_EQ(namesIn(appData.dataDir()), (std::set<std::string>{"config.properties", "tmpdir"}));
    EXPECT_EQ(appData.readFile("tmpdir/tmp.txt"), "old");
    EXPECT_EQ(log.count("ERROR"), 0u);
}

// Many processes probing one data folder at once, each many times (as parallel
// runs of the host do): every probe finds the folder writable, none fails or
// logs, and nothing is left behind. Each child reports by its exit status.
TEST(ProtectedMode, ProcessesProbingOneFolderAtOnceNeverDisturbEachOther)
{
    TempAppData appData;
    appData.writeFile("tmpdir/tmp.txt", "old");
    LogCapture log;
    // Sixteen processes each probe 200 times.
    constexpr int children = 16;
    constexpr int probes = 200;
    std::vector<pid_t> pids;
    for (int i = 0; i < children; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0) << std::strerror(errno);
        // A child stops at its first failing probe and reports by exit status. _exit skips atexit
        // handlers and stream flushing, so the child never runs the framework's teardown as a
        // second process.
        if (pid == 0) {
            int status = 0;
            for (int n = 0; n < probes && status == 0; ++n) {
                try {
                    status = isProtectedMode() ? 1 : 0;
                } catch (...) {
                    status = 2;
                }
            }
            if (status == 0 && log.count("ERROR") != 0)
                status = 3;
            ::_exit(status);
        }
        pids.push_back(pid);
    }
    // Every child is reaped; a child killed by a signal fails WIFEXITED.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "child " << pid;
        // 1: a probe found protected mode, 2: a probe threw, 3: a probe logged an error.
        EXPECT_EQ(WEXITSTATUS(status), 0) << "child " << pid;
    }
    // Only tmpdir remains, so every probe in every child removed what it wrote.
    EXPECT_EQ(namesIn(appData.dataDir()), std::set<std::string>{"tmpdir"});
}

TEST(ProtectedMode, RefusedWriteMeansProtected)
{
    TempAppData appData;
    // Where permissions do not stop writes, the test is skipped rather than failed.
    if (!appData.makeUnwritable())
        GTEST_SKIP() << "no folder refuses writes here";
    EXPECT_TRUE(isProtectedMode());
}

TEST(ProtectedMode, OtherFailuresAreLoggedAndAreNotProtectedMode)
{
    LogCapture log;
    {
        TempAppData::Unset unset;
        // With APPDATA unset the probe returns false and logs the lookup failure's text.
        EXPECT_FALSE(isProtectedMode());
    }
    EXPECT_TRUE(log.contains("ERROR", "Não foi possível testar a escrita na pasta de dados: Not found: APPDATA"));
    log.clear();
    TempAppData appData;
    // A file stands where the data folder should be.
    std::filesystem::create_directories(appData.root() + "/Adobe");
    {
        // The temporary stream closes at the end of this statement, so the file exists before the
        // probe runs.
        std::ofstream(appData.root() + "/Adobe/Quorvel") << "file";
    }
    // A file standing where the folder should be is logged and not taken as protected mode.
    EXPECT_FALSE(isProtectedMode());
    EXPECT_TRUE(log.contains("ERROR", "Não foi possível testar a escrita na pasta de dados: ")) << log.lines().size();
}

// The probe's steps failing the way the file system would with a given errno;
// the library turns the errno into its file exception as it does for real calls.
int probeErrno = 0;
// Holds the folder the probe steps were given, so the test can check it.
std::string probedFolder;

void failingProbeSteps(const std::string& folder)
{
    probedFolder = folder;
    // errno is set just before handleLastError, which reads it and throws the Poco file exception
    // for that code, as a failing real call would.
    errno = probeErrno;
    Poco::File::handleLastError(folder);
}

// Restores the real probe steps when a test ends.
class ProbeStepsGuard {
public:
    // setProbeSteps returns the steps it replaces. The destructor puts them back, even when an
    // assertion ends the test early.
    ProbeStepsGuard() : saved(setProbeSteps(failingProbeSteps)) {}
    ~ProbeStepsGuard() { setProbeSteps(saved); }
    // Copying is deleted so the saved steps are restored exactly once.
    ProbeStepsGuard(const ProbeStepsGuard&) = delete;
    ProbeStepsGuard& operator=(const ProbeStepsGuard&) = delete;

private:
    ProbeSteps saved;
};

struct ProbeErrnoCase {
    const char* name;
    int error;
    bool protectedMode;  // else the failure is thrown
};

void PrintTo(const ProbeErrnoCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProbeFailure : public ::testing::TestWithParam<ProbeErrnoCase> {};

TEST_P(ProbeFailure, RefusedOrReadOnlyMeansProtectedElseLogged)
{
    const auto& c = GetParam();
    TempAppData appData;
    ProbeStepsGuard guard;
    // probeErrno is a global read by failingProbeSteps, so it is set after the guard is installed
    // and before the probe runs.
    probeErrno = c.error;
    LogCapture log;
    // EACCES, EPERM and EROFS mean protected mode with nothing logged. Any other errno gives false
    // and exactly one ERROR line naming the folder.
    EXPECT_EQ(isProtectedMode(), c.protectedMode);
    EXPECT_EQ(log.count("ERROR"), c.protectedMode ? 0u : 1u);
    if (!c.protectedMode) {
        EXPECT_TRUE(log.contains("ERROR", appData.dataDir())) << "names the folder";
    }
    // The steps receive the data folder path with its trailing slash.
    EXPECT_EQ(probedFolder, appData.dataDir());
}

INSTANTIATE_TEST_SUITE_P(Errno, ProbeFailure,
                         ::testing::Values(ProbeErrnoCase{"AccessDenied", EACCES, true},
                                           ProbeErrnoCase{"NotFound", ENOENT, false},
                                           ProbeErrnoCase{"Exists", EEXIST, false},
                                           ProbeErrnoCase{"NotPermitted", EPERM, true},
                                           ProbeErrnoCase{"ReadOnlyFileSystem", EROFS, true},
                                           ProbeErrnoCase{"NoSpace", ENOSPC, false},
                                           ProbeErrnoCase{"InputOutput", EIO, false},
                                           ProbeErrnoCase{"NotADirectory", ENOTDIR, false}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(ProtectedMode, RealStepsAreBackAfterATestReplacedThem)
{
    TempAppData appData;
    {
        ProbeStepsGuard guard;
        probeErrno = EROFS;
        EXPECT_TRUE(isProtectedMode());
    }
    // Once the guard is gone, the real steps run again: the folder is writable and nothing is left
    // in it.
    EXPECT_FALSE(isProtectedMode());
    EXPECT_EQ(namesIn(appData.dataDir()), std::set<std::string>{});
}

}  // namespace
