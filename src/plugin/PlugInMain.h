// The module's way into the host: what the one exported entry PlugInMain does, the set-up that
// imports the host's function tables by name and version, the handshake that names the
// extension, and the four handshake callbacks (export, import, init, unload). Init
// registers the security handler (DSHandler); unload takes it back.
//
// None of these functions throws: every refusal is a plain 0 (or false) answer.
#pragma once

#include "hostapi/HostApi.h"

#include <cstdint>

namespace plugin {

// What the exported entry PlugInMain does (the module's module/PlugInEntry.cpp): sets the
// handshake version to the smaller of the host's and 0x20000 and hands out
// setupHostSdk; answers 1. The host data is not used.
HostBool pluginMain(std::uint32_t hostHandshakeVersion, std::uint32_t* handshakeVersion, HostSetupProc* setup);

// The set-up procedure: imports "AcroSupport" and the 13 tables of the set-up list and
// hands the handshake callback back in the block. 1 on success, 0 otherwise.
HostBool setupHostSdk(std::uint32_t handshakeVersion, HostSetupData* data);

// Imports one table: asked of "Core" at exactly the required version while the host's
// "AcroSupport" is at least 0x60000 (its version then as "AcroSupport" reports it), else
// through the version fallback list. Answers true when a table came back with a version
// other than 0; records it in the host bridge then.
bool importHostTable(const char* name, std::uint32_t requiredVersion, std::uint32_t& recordedVersion,
                     const void*& table);

// The handshake: names the extension "PAdES Tarvena" and hands out the four callbacks.
HostBool pluginHandshake(std::uint32_t handshakeVersion, HostHandshakeData* data);

HostBool exportPluginTables();
// "PubSecHFT" 1, "DigSigHFT" 1 and "Forms" 0x10002, each at exactly that version; the
// first missing one answers 0 (the ones before it stay imported).
HostBool importPluginTables();
// Creates the handler and registers it; false when either fails.
HostBool initPlugin();
// Unregisters the handler and deletes it, then waits until every name lookup
// of the module's downloads has ended (boundedhttp::awaitLookups); always 1.
HostBool unloadPlugin();

// The version fallback list of the table import, highest first.
constexpr std::uint32_t kVersionFallbacks[] = {0x50001, 0x50000, 0x40005, 0x40000, 0x20003, 0x20002, 0x20001};

}  // namespace plugin
