/*
 * Loads a module from a shared library and unloads it again. load() opens the library, gets the
 * set-up callback from the entry point, registers a new host extension and hands set-up the core
 * services. It then runs the handshake and the export, import and init steps that the handshake
 * returns. Every callback resolved through the host must belong to this extension before it is
 * called. Any failure goes through fail(), which unloads before throwing, so after a failed load
 * loaded() is false. unload() runs the module's unload callback only after a complete load, then
 * drops the module's signature handlers and closes the library.
 */
#include "loader/ModuleLoader.h"

#include "CoreServices.h"
#include "hoststandin/HostStandIn.h"
#include "pdf/PdfHostState.h"

#include <dlfcn.h>

#include <cstdio>
#include <vector>

namespace hoststandin {
namespace {

// The longest possible result, "0xFFFFFFFF", plus its terminator fits the 16-byte buffer.
std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

} // namespace

ModuleLoader::ModuleLoader(HostStandIn& host) : host_(host) {}

ModuleLoader::~ModuleLoader()
{
    unload();
}

// Each check ends in fail(), which throws, so proc runs only when the callback is set, belongs to
// this module's extension and resolves to a live function.
HostBool ModuleLoader::step(HostCallback callback, const char* what)
{
    if (callback == nullptr)
        fail(std::string("the module gave no ") + what + " callback");
    if (HostStandIn::callbackExtension(callback) != extension_)
        fail(std::string("the module's ") + what + " callback does not belong to it");
    auto proc = reinterpret_cast<HostPluginStepProc>(HostStandIn::callbackProc(callback));
    if (proc == nullptr)
        fail(std::string("the module's ") + what + " callback is not a live callback");
    return proc();
}

// During load() initialised_ is still false, so this unload closes the library and removes
// handlers without running the module's unload callback; path_ survives and names the module in
// the error.
void ModuleLoader::fail(const std::string& message)
{
    std::string full = "cannot load the module " + path_ + ": " + message;
    unload();
    throw ModuleLoadError(full);
}

void ModuleLoader::load(const std::string& path)
{
    if (library_ != nullptr)
        throw ModuleLoadError("a module is already loaded");
    path_ = path;
    ::dlerror();
    library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* reason = ::dlerror();
        // Throws directly rather than through fail(), because there is no library to close yet.
        throw ModuleLoadError("cannot load the module " + path + ": " + (reason != nullptr ? reason : "unknown error"));
    }
    auto entry = reinterpret_cast<HostPluginEntryProc>(::dlsym(library_, HOST_PLUGIN_ENTRY_NAME));
    if (entry == nullptr)
        fail(std::string("it has no entry point ") + HOST_PLUGIN_ENTRY_NAME);

    uint32_t version = 0;
    HostSetupProc setup = nullptr;
    if (!entry(HOST_HANDSHAKE_VERSION, &version, &setup, nullptr) || setup == nullptr)
        fail("its entry point refused the host");
    if (version != HOST_HANDSHAKE_VERSION)
        fail("it answered handshake version " + hex(version) + ", the host speaks " + hex(HOST_HANDSHAKE_VERSION));

    // The extension is created only after the handshake version matches, so a refused module never
    // gets one.
    extension_ = host_.newExtension(path);
    HostSetupData data{};
    data.version = HOST_HANDSHAKE_VERSION;
    data.extensionId = extension_;
    data.core = host_.core();
    if (!setup(version, &data))
        fail("its set-up failed (a host table it needs may not be offered at the version it asks for)");

    if (data.handshake == nullptr || HostStandIn::callbackExtension(data.handshake) != extension_)
        fail("its set-up gave no handshake callback");
    auto handshake = reinterpret_cast<HostHandshakeProc>(HostStandIn::callbackProc(data.handshake));
    if (handshake == nullptr)
        fail("its handshake callback is not a live callback");
    HostHandshakeData hs{};
    hs.size = sizeof hs;
    hs.extensionName = HOST_NULL_ATOM;
    // hs.size and a null name are set first, so the module can tell the block's layout and leaving
    // the name untouched means no name.
    if (!handshake(version, &hs))
        fail("its handshake failed");
    if (hs.extensionName != HOST_NULL_ATOM)
        moduleName_ = atomString(hs.extensionName);
    unload_ = hs.unload;

    // Export, import and init run strictly in this order; initialised_ is set only after all three
    // succeed.
    if (!step(hs.exportTables, "export"))
        fail("its export step failed");
    if (!step(hs.importTables, "import"))
        fail("its import step failed (a host table it needs may not be offered at the version it asks for)");
    if (!step(hs.init, "init"))
        fail("its init step failed");
    initialised_ = true;
}

void ModuleLoader::unload() noexcept
{
    if (library_ == nullptr)
        return;
    if (initialised_ && unload_ != nullptr && HostStandIn::callbackExtension(unload_) == extension_) {
        if (auto proc = reinterpret_cast<HostPluginStepProc>(HostStandIn::callbackProc(unload_)))
            proc();
    }
    // Nothing of the module may stay reachable once its code is gone.
    std::vector<HostPubSecHandlerRecord*> left;
    // Matching records are collected first and removed afterwards, so the handler list is not
    // changed while it is iterated.
    for (const auto& h : pdf::PdfHostState::get().handlers()) {
        if (h.extension == extension_)
            left.push_back(h.record);
    }
    for (auto* record : left)
        pdf::PdfHostState::get().removeHandler(record);
    initialised_ = false;
    unload_ = nullptr;
    extension_ = nullptr;
    ::dlclose(library_);
    library_ = nullptr;
}

} // namespace hoststandin
