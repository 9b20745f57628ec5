#include "support/host/HostFixture.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::filesystem::path makeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pades-host-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    return std::filesystem::path(buffer.data());
}

}  // namespace

HostEnvironment::HostEnvironment() : HostEnvironment(Options{}) {}

HostEnvironment::HostEnvironment(Options options)
    : appData_(makeTempFolder()),
      now_(std::make_shared<std::int64_t>(options.now)),
      ui_(std::make_shared<hoststandin::RecordingUi>()) {
    if (const char* saved = std::getenv("APPDATA")) savedAppData_ = saved;
    setenv("APPDATA", appData_.c_str(), 1);
    preferencesFile_ = appData_ / "pdfhost.properties";
    if (!options.preferences.empty()) std::ofstream(preferencesFile_) << options.preferences;

    hoststandin::HostOptions hostOptions;
    hostOptions.preferencesFile = preferencesFile_;
    hostOptions.ui = ui_;
    std::shared_ptr<std::int64_t> now = now_;
    hostOptions.clock = [now] { return *now; };
    host_ = std::make_unique<hoststandin::HostStandIn>(std::move(hostOptions));
    extension_ = host_->newExtension("test");
    if (options.installTables && !installTables()) throw std::runtime_error("the host does not offer its tables");
}

HostEnvironment::~HostEnvironment() {
    host::clearTables();
    host_.reset();
    if (savedAppData_)
        setenv("APPDATA", savedAppData_->c_str(), 1);
    else
        unsetenv("APPDATA");
    std::error_code ec;
    std::filesystem::remove_all(appData_, ec);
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
        all = host::installTable(name, version, table) && all;
    }
    host::setExtensionId(extension_);
    return all;
}
