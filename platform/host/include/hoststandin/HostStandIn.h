// The host stand-in: a PDF host's services, reached by the module through the C tables
// of hostapi/. One stand-in is active in a process at a time (the C interface has no
// context argument); making it installs its state, destroying it releases every handle
// it handed out.
//
// Constructing a second one while one is active throws std::logic_error.
#pragma once

#include "hostapi/HostApi.h"
#include "hoststandin/UiProvider.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hoststandin {

// Seconds since 1970-01-01T00:00:00Z.
using Clock = std::function<std::int64_t()>;
Clock systemClock();

// The preferences file in the host's own folder ("pdfhost.properties" next to the
// running program).
std::filesystem::path defaultPreferencesFile();

// A Windows session always has "APPDATA"; when it is unset, set it to $XDG_CONFIG_HOME,
// or to ~/.config when that is unset too. Call before loading the module.
void ensureAppDataDefault();

struct HostOptions {
    // Properties file of the preferences; keys are dotted paths "Section.Key.Sub.Name"
    // (see HostStandIn::overridePreference). Empty: no file. A missing file is empty.
    std::filesystem::path preferencesFile;
    // The host's "Product" configuration value.
    std::string product = "Quorvel";
    std::shared_ptr<UiProvider> ui;   // null: a ScriptedUi without answers
    Clock clock;                      // null: the system clock
};

class HostStandIn {
public:
    explicit HostStandIn(HostOptions options = {});
    ~HostStandIn();
    HostStandIn(const HostStandIn&) = delete;
    HostStandIn& operator=(const HostStandIn&) = delete;

    // The active stand-in, or null.
    static HostStandIn* current();

    // ---- Tables ------------------------------------------------------------------
    // Every table name the host knows (the 14 set-up tables and the three handshake
    // tables), each offered by default at the version the module asks for.
    static const std::vector<std::string>& tableNames();
    // The version at which the signature module imports a table; 0 for an unknown name.
    static std::uint32_t moduleVersion(const std::string& name);
    // The table of a name at exactly an offered version; null otherwise.
    const void* table(const std::string& name, std::uint32_t version) const;
    const HostCoreTable* core() const;
    void offerTable(const std::string& name, std::uint32_t version);
    void withdrawTable(const std::string& name, std::uint32_t version);
    void withdrawTable(const std::string& name);   // every version
    std::vector<std::uint32_t> offeredVersions(const std::string& name) const;

    // ---- Extensions and callbacks ------------------------------------------------
    HostExtensionId newExtension(const std::string& name);
    std::string extensionName(HostExtensionId id) const;
    // The function behind a live callback handle; null for an unknown handle.
    static HostProc callbackProc(HostCallback callback);
    static HostExtensionId callbackExtension(HostCallback callback);
    std::size_t liveCallbacks() const;

    // ---- Configuration, clock, UI ------------------------------------------------
    void setConfiguration(const std::string& name, const std::string& value);
    void setClock(Clock clock);
    std::int64_t now() const;
    void setUi(std::shared_ptr<UiProvider> ui);
    UiProvider& ui();
    // Message of the last alert or prompt that the UI could not answer; empty when none.
    std::string lastUiError() const;
    // Forgets it (before a step that must know whether the UI answered everything).
    void clearLastUiError();
    // Asks the UI provider for a secret (a key store password): nullopt when the user
    // declines or the provider cannot answer, whose message is then kept as lastUiError.
    std::optional<std::string> askSecret(const std::string& prompt);

    // ---- Preferences -------------------------------------------------------------
    // Sets a text preference for this run only, by dotted path: the first component is
    // the section, the second the key of the preference cabinet, the middle ones
    // sub-cabinets, the last the value's key. The time-stamp server is
    // "Security.ASPKI.Adobe_TSPProvider.URL". Answers false for a path of fewer than
    // three components.
    bool overridePreference(const std::string& path, const std::string& value);
    // Reads the preferences file again, then applies the overrides.
    void reloadPreferences();
    // The preference cabinet of a section and key (owned by the host); null when absent.
    HostCabinet preferenceCabinet(const std::string& section, const std::string& key);
    // The text preference at a dotted path (as overridePreference names it); nullopt
    // when there is none.
    std::optional<std::string> preference(const std::string& path) const;

    // ---- Handles in use ------------------------------------------------------------
    // Live handles the host has handed out, for tests that check what a caller releases.
    struct HandleCounts {
        std::size_t texts = 0;
        std::size_t cabinets = 0;   // top-level cabinets made by cabinetNew / cabinetDup
        std::size_t dates = 0;
        std::size_t spans = 0;
        std::size_t streams = 0;
        std::size_t memory = 0;     // memAlloc blocks not yet freed or passed to the host
        std::size_t callbacks = 0;
    };
    HandleCounts handleCounts() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace hoststandin
