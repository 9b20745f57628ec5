// Loads a signature module into the host stand-in the way the PDF host does:
// dlopen, the entry point "PlugInMain" with the handshake version, the
// module's set-up with the set-up block, the handshake block, then the
// export, import and init callbacks in that order. unload() (also run by the
// destructor) calls the module's unload callback and closes the library.
//
// load() throws ModuleLoadError naming the step that failed; the library is
// closed again and nothing of it stays registered.
#pragma once

#include "hostapi/HostApi.h"

#include <stdexcept>
#include <string>

namespace hoststandin {

class HostStandIn;

class ModuleLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ModuleLoader {
public:
    explicit ModuleLoader(HostStandIn& host);
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    void load(const std::string& path);
    void unload() noexcept;
    bool loaded() const { return library_ != nullptr; }

    // The module's name as its handshake gave it; empty before.
    const std::string& moduleName() const { return moduleName_; }

private:
    void fail(const std::string& message);
    HostBool step(HostCallback callback, const char* what);

    HostStandIn& host_;
    void* library_ = nullptr;
    HostExtensionId extension_ = nullptr;
    HostCallback unload_ = nullptr;
    bool initialised_ = false;
    std::string path_;
    std::string moduleName_;
};

} // namespace hoststandin
