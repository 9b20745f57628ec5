// The host stand-in installed into the module's host bridge (src/Host.h) without any
// plug-in entry, for tests of code that calls the host.
//
//   class MyTest : public HostFixture {};
//   TEST_F(MyTest, X) {
//       ui().answerFor("Tipo de assinatura", 2);      // scripted answer, by alert title
//       setNow(2524608000);                           // fixed clock (seconds since 1970, UTC)
//       host::alert(...);                             // reaches the stand-in
//       EXPECT_EQ(ui().alerts().at(0).request.title, "...");
//   }
//
// Each test gets: a fresh stand-in with a RecordingUi (questions without a scripted
// answer fail, recorded with failed = true), a fixed clock (kDefaultNow until setNow; or
// the system clock until setNow), a
// temporary folder with "APPDATA" pointing at it (restored afterwards), a preferences file
// in that folder, every table installed into the bridge at the version the module asks
// for, and an extension id. Everything is undone at the end of the test.
#pragma once

#include "Host.h"
#include "hoststandin/HostStandIn.h"
#include "support/common/TempAppData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// RAII form of the fixture, for use outside a ::testing::Test (or several in turn).
class HostEnvironment {
public:
    // 2023-11-14T22:13:20Z
    static constexpr std::int64_t kDefaultNow = 1700000000;

    struct Options {
        std::int64_t now = kDefaultNow;
        // The host's clock runs with the system clock (`now` unused) until a
        // test sets it.
        bool systemClock = false;
        // Content of the host's preferences file (properties syntax, dotted paths
        // "Section.Key.Sub.Name=value"); empty: no file.
        std::string preferences;
        // Install the stand-in's tables into the bridge.
        bool installTables = true;
    };

    HostEnvironment();
    explicit HostEnvironment(Options options);
    ~HostEnvironment();
    HostEnvironment(const HostEnvironment&) = delete;
    HostEnvironment& operator=(const HostEnvironment&) = delete;

    hoststandin::HostStandIn& host() { return *host_; }
    hoststandin::RecordingUi& ui() { return *ui_; }
    // Stops the clock at the given time.
    void setNow(std::int64_t secondsSince1970) { *now_ = secondsSince1970; }
    std::int64_t now() const { return now_->value_or(static_cast<std::int64_t>(std::time(nullptr))); }
    // The folder "APPDATA" points at during the test.
    const std::filesystem::path& appData() const { return appDataPath_; }
    const std::filesystem::path& preferencesFile() const { return preferencesFile_; }
    HostExtensionId extension() const { return extension_; }

    // Installs every table into the bridge at the version the module asks for (the
    // handshake tables included) and the extension id; answers false when the host
    // does not offer one of them.
    bool installTables();
    // The version at which the module asks for a table.
    static std::uint32_t moduleVersion(const std::string& table);

private:
    TempAppData appData_;  // sets "APPDATA" and gives it back last
    std::filesystem::path appDataPath_;
    std::filesystem::path preferencesFile_;
    std::shared_ptr<std::optional<std::int64_t>> now_;  // empty: the system clock
    std::shared_ptr<hoststandin::RecordingUi> ui_;
    std::unique_ptr<hoststandin::HostStandIn> host_;
    HostExtensionId extension_ = nullptr;
};

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override { env_ = std::make_unique<HostEnvironment>(hostOptions()); }
    void TearDown() override { env_.reset(); }
    // Override to start with other options.
    virtual HostEnvironment::Options hostOptions() const { return {}; }

    HostEnvironment& env() { return *env_; }
    hoststandin::HostStandIn& host() { return env_->host(); }
    hoststandin::RecordingUi& ui() { return env_->ui(); }
    void setNow(std::int64_t secondsSince1970) { env_->setNow(secondsSince1970); }

private:
    std::unique_ptr<HostEnvironment> env_;
};
