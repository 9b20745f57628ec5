/*
 * Carries the module through the host's loading sequence: pluginMain hands out setupHostSdk, which
 * imports the host's function tables by name and version and returns the handshake callback, and
 * the handshake in turn hands out the export, import, init and unload callbacks. Table imports go
 * through importHostTable, which tries an exact lookup first and then a list of fallback versions.
 * The only state shared across calls is the handler held by handlerInstance, created in initPlugin
 * and destroyed in unloadPlugin.
 */
#include "plugin/PlugInMain.h"

#include "Host.h"
#include "plugin/DSHandler.h"

#include <boundedhttp/BoundedHttp.h>

#include <algorithm>
#include <memory>

namespace plugin {
namespace {

// A table name and the version it is asked for.
struct TableEntry {
    const char* name;
    std::uint32_t version;
};

// Every table the set-up imports, in import order; each one is required, although only
// "Core", "Cos", "PDModel", "AcroView" and "ASExtra" are called later.
const TableEntry kSetupTables[] = {
    {HOST_TABLE_CORE, HOST_VERSION_CORE},
    {HOST_TABLE_COS, HOST_VERSION_COS},
    {HOST_TABLE_PDMODEL, HOST_VERSION_PDMODEL},
    {HOST_TABLE_PDFEDITWRITE, HOST_VERSION_PDFEDITWRITE},
    {HOST_TABLE_PDFEDITREAD, HOST_VERSION_PDFEDITREAD},
    {HOST_TABLE_PDSYSFONT, HOST_VERSION_PDSYSFONT},
    {HOST_TABLE_PAGEPDECONTENT, HOST_VERSION_PAGEPDECONTENT},
    {HOST_TABLE_ACROVIEW, HOST_VERSION_ACROVIEW},
    {HOST_TABLE_PDSWRITE, HOST_VERSION_PDSWRITE},
    {HOST_TABLE_PDSREAD, HOST_VERSION_PDSREAD},
    {HOST_TABLE_WIN, HOST_VERSION_WIN},
    {HOST_TABLE_ASEXTRA, HOST_VERSION_ASEXTRA},
    {HOST_TABLE_PDMETADATA, HOST_VERSION_PDMETADATA},
};

// The handler tables, asked for at exactly these versions.
const TableEntry kHandshakeTables[] = {
    {HOST_TABLE_PUBSEC, HOST_VERSION_PUBSEC},
    {HOST_TABLE_DIGSIG, HOST_VERSION_DIGSIG},
    {HOST_TABLE_FORMS, HOST_VERSION_FORMS},
};

const char* const kExtensionName = "PAdES Tarvena";

// The one handler instance, between init and unload.
std::unique_ptr<DSHandler>& handlerInstance()
{
    // A function-local static, so it is created on first use and lasts until the module goes away.
    static std::unique_ptr<DSHandler> instance;
    return instance;
}

template <class F>
HostProc asProc(F* function)
{
    // Every callback is stored as a generic HostProc, so the host must call each one with its own
    // signature.
    return reinterpret_cast<HostProc>(function);
}

HostBool exportTablesCallback() { return exportPluginTables(); }
HostBool importTablesCallback() { return importPluginTables(); }
HostBool initCallback() { return initPlugin(); }
HostBool unloadCallback() { return unloadPlugin(); }
HostBool handshakeCallback(std::uint32_t version, HostHandshakeData* data) { return pluginHandshake(version, data); }

}  // namespace

bool importHostTable(const char* name, std::uint32_t requiredVersion, std::uint32_t& recordedVersion,
                     const void*& table)
{
    const HostAtom nameAtom = host::atom(name);
    const void* held = nullptr;
    // The exact lookup is used only when AcroSupport is at least 0x60000. A reported version of 0
    // still sets the outputs but answers false, and nothing is installed.
    if (host::installedVersion(HOST_TABLE_ACROSUPPORT) >= 0x60000) {
        held = host::lookupTable(nameAtom, requiredVersion);
        if (held != nullptr) {
            const std::uint32_t reported = host::tableVersion(nameAtom);
            if (reported != HOST_NO_VERSION) {
                recordedVersion = reported;
                table = held;
                if (reported == 0)
                    return false;
                host::installTable(name, reported, held);
                return true;
            }
        }
    }
    // The fallback list, from its highest entry down to the required version. Each
    // lookup replaces the table still held from the exact request above.
    std::uint32_t stoppedAt = 0;
    // Example: required 0x40000 tries 0x50001, 0x50000, 0x40005 and 0x40000, then stops at
    // 0x20003. A required version at or below 0x20001 walks the whole list, and stoppedAt stays 0.
    for (std::uint32_t entry : kVersionFallbacks) {
        if (entry < requiredVersion) {
            stoppedAt = entry;
            break;
        }
        held = host::lookupTable(nameAtom, entry);
        if (held != nullptr) {
            recordedVersion = entry;
            table = held;
            host::installTable(name, entry, held);
            return true;
        }
    }
    // held is still non-null only when the loop broke before any lookup. Example: required 0x60000
    // breaks at once on 0x50001, so a table found by the exact request is installed at 0x50001.
    if (held != nullptr && stoppedAt != 0) {
        // The exact request found the table but its version was unknown: it is taken at
        // the version where the walk stopped.
        recordedVersion = stoppedAt;
        table = held;
        host::installTable(name, stoppedAt, held);
        return true;
    }
    recordedVersion = 0;
    table = nullptr;
    return false;
}

HostBool setupHostSdk(std::uint32_t handshakeVersion, HostSetupData* data)
{
    try {
        // Both the argument and the block's version must equal the handshake version exactly.
        if (handshakeVersion != HOST_HANDSHAKE_VERSION || data == nullptr || data->version != HOST_HANDSHAKE_VERSION)
            return HOST_FALSE;
        host::setExtensionId(data->extensionId);
        // Core comes straight from the set-up block and is installed before any table is looked
        // up.
        host::installTable(HOST_TABLE_CORE, HOST_HANDSHAKE_VERSION, data->core);

        const HostAtom support = host::atom(HOST_TABLE_ACROSUPPORT);
        // The probe is recorded under both the probe version and the version the table reports.
        // This happens before importHostTable reads AcroSupport's installed version.
        if (const void* probe = host::lookupTable(support, HOST_VERSION_ACROSUPPORT_PROBE)) {
            host::installTable(HOST_TABLE_ACROSUPPORT, HOST_VERSION_ACROSUPPORT_PROBE, probe);
            host::installTable(HOST_TABLE_ACROSUPPORT, host::tableVersion(support), probe);
        }
        // Scratch outputs reused by every import; only each call's answer is checked.
        std::uint32_t version = 0;
        const void* table = nullptr;
        if (!importHostTable(HOST_TABLE_ACROSUPPORT, HOST_VERSION_ACROSUPPORT, version, table))
            return HOST_FALSE;
        // The first failure ends set-up, and tables imported before it stay installed.
        for (const TableEntry& entry : kSetupTables) {
            if (!importHostTable(entry.name, entry.version, version, table))
                return HOST_FALSE;
        }
        data->handshake = host::newCallback(asProc(&handshakeCallback));
        return data->handshake != nullptr ? HOST_TRUE : HOST_FALSE;
    } catch (...) {
        return HOST_FALSE;
    }
}

HostBool pluginHandshake(std::uint32_t handshakeVersion, HostHandshakeData* data)
{
    if (handshakeVersion != HOST_HANDSHAKE_VERSION || data == nullptr)
        return HOST_FALSE;
    data->extensionName = host::atom(kExtensionName);
    data->exportTables = host::newCallback(asProc(&exportTablesCallback));
    data->importTables = host::newCallback(asProc(&importTablesCallback));
    data->init = host::newCallback(asProc(&initCallback));
    data->unload = host::newCallback(asProc(&unloadCallback));
    return HOST_TRUE;
}

HostBool exportPluginTables()
{
    // Nothing is exported.
    return HOST_TRUE;
}

HostBool importPluginTables()
{
    for (const TableEntry& entry : kHandshakeTables) {
        // Each table is asked for at exactly its version, with no fallback.
        const void* table = host::lookupTable(host::atom(entry.name), entry.version);
        if (table == nullptr)
            return HOST_FALSE;
        host::installTable(entry.name, entry.version, table);
    }
    return HOST_TRUE;
}

HostBool initPlugin()
{
    try {
        auto& instance = handlerInstance();
        // A repeated init keeps the existing handler, but Register still runs each time.
        if (!instance)
            instance = std::make_unique<DSHandler>();
        return DSHandler::Register() ? HOST_TRUE : HOST_FALSE;
    } catch (...) {
        return HOST_FALSE;
    }
}

HostBool unloadPlugin()
{
    auto& instance = handlerInstance();
    if (instance) {
        try {
            // Unregistration errors are swallowed so the reset and the wait below always happen.
            DSHandler::Unregister();
        } catch (...) {
            // Unloading goes on whatever the unregistration met.
        }
        instance.reset();
    }
    // Name lookups given up at their deadline still run this module's code on
    // their threads: they end before the host unloads it.
    boundedhttp::awaitLookups();
    return HOST_TRUE;
}

HostBool pluginMain(std::uint32_t hostHandshakeVersion, std::uint32_t* handshakeVersion, HostSetupProc* setup)
{
    if (handshakeVersion != nullptr)
        *handshakeVersion = std::min(hostHandshakeVersion, HOST_HANDSHAKE_VERSION);
    // Null out-pointers are skipped, and the answer is still 1.
    if (setup != nullptr)
        *setup = &setupHostSdk;
    return HOST_TRUE;
}

}  // namespace plugin
