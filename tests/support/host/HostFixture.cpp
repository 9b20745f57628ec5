#include "support/host/HostFixture.h"

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>

HostEnvironment::HostEnvironment() : HostEnvironment(Options{}) {}

HostEnvironment::HostEnvironment(Options options)
    : appDataPath_(appData_.root()),
      now_(std::make_shared<std::optional<std::int64_t>>(options.systemClock ? std::nullopt
                                                                              : std::optional<std::int64_t>(options.now))),
      ui_(std::make_shared<hoststandin::RecordingUi>()) {
    preferencesFile_ = appDataPath_ / "pdfhost.properties";
    if (!options.preferences.empty()) std::ofstream(preferencesFile_) << options.preferences;

    hoststandin::HostOptions hostOptions;
    hostOptions.preferencesFile = preferencesFile_;
    hostOptions.ui = ui_;
    std::shared_ptr<std::optional<std::int64_t>> now = now_;
    // The lambda keeps its own copy of the shared pointer; an empty optional falls back to the
    // system time in seconds.
    hostOptions.clock = [now] { return now->value_or(static_cast<std::int64_t>(std::time(nullptr))); };
    host_ = std::make_unique<hoststandin::HostStandIn>(std::move(hostOptions));
    extension_ = host_->newExtension("test");
    if (options.installTables && !installTables()) throw std::runtime_error("the host does not offer its tables");
}

HostEnvironment::~HostEnvironment() {
    host::clearTables();
    host_.reset();
}

std::uint32_t HostEnvironment::moduleVersion(const std::string& table) {
    return hoststandin::HostStandIn::moduleVersion(table);
}

bool HostEnvironment::installTables() {
    host::clearTables();
    bool all = true;
    for (const std::string& name : hoststandin::HostStandIn::tableNames()) {
        const std::uint32_t version = moduleVersion(name);
        const void* table = host_->table(name, version);
        // The call stands before && all, so every table is still tried after one fails.
        all = host::installTable(name, version, table) && all;
    }
    host::setExtensionId(extension_);
    return all;
}
