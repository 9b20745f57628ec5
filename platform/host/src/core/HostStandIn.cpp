// The host stand-in object, its process-wide state, atoms, configuration values,
// callback handles and table lookup.
#include "hoststandin/HostStandIn.h"

#include "CoreServices.h"
#include "PdfOperations.h"
#include "core/CoreOps.h"
#include "core/HostState.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace hoststandin {
namespace {

HostStandIn* g_current = nullptr;
HostStandIn::State* g_state = nullptr;

// Atoms are interned for the life of the process, as a host keeps them; they do not
// depend on the active stand-in.
struct AtomTable {
    // The position of each name in the vector is its atom id.
    std::vector<std::string> names;
    std::unordered_map<std::string, HostAtom> ids;
};

AtomTable& atoms() {
    static AtomTable table;
    return table;
}

// A fresh host offers each table at the version the module asks for, "Core" also at the
// set-up version and "AcroSupport" also at the version the module probes first.
std::vector<std::pair<std::string, std::uint32_t>> defaultOffers() {
    // Each table name maps to a set of versions, so when the handshake version equals Core's
    // module version the two entries collapse into one.
    std::vector<std::pair<std::string, std::uint32_t>> offers = {
        {HOST_TABLE_CORE, HOST_HANDSHAKE_VERSION},
        {HOST_TABLE_ACROSUPPORT, HOST_VERSION_ACROSUPPORT_PROBE},
    };
    for (const std::string& name : HostStandIn::tableNames()) offers.emplace_back(name, HostStandIn::moduleVersion(name));
    return offers;
}

}  // namespace

HostStandIn::State* activeState() noexcept { return g_state; }

// Ids are given in order: the first name interned gets 0, the next gets 1. Because interning stops
// when the size reaches HOST_NULL_ATOM, the null atom is never issued as an id.
HostAtom internAtom(const std::string& name) {
    AtomTable& t = atoms();
    auto it = t.ids.find(name);
    if (it != t.ids.end()) return it->second;
    if (t.names.size() >= HOST_NULL_ATOM) return HOST_NULL_ATOM;   // the 16-bit space is full
    const auto id = static_cast<HostAtom>(t.names.size());
    t.names.push_back(name);
    t.ids.emplace(name, id);
    return id;
}

std::string atomString(HostAtom atom) {
    const AtomTable& t = atoms();
    // Ids that were never issued give an empty string.
    return atom < t.names.size() ? t.names[atom] : std::string();
}

Clock systemClock() {
    // Gives whole seconds since the epoch, the same scale that the dates code uses.
    return [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

std::filesystem::path defaultPreferencesFile() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Uses the executable's folder, or the working folder if the symlink cannot be read. If that
    // fails too, the path is empty and the file name becomes relative.
    const std::filesystem::path folder = ec ? std::filesystem::current_path(ec) : exe.parent_path();
    return folder / "pdfhost.properties";
}

void ensureAppDataDefault() {
    const char* appData = std::getenv("APPDATA");
    // An APPDATA value that is already set and not empty is always kept.
    if (appData != nullptr && *appData != '\0') return;
    std::string folder;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg != '\0') {
        folder = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeDir = home != nullptr ? home : "";
        if (homeDir.empty()) {
            // Falls back to the password database when HOME is unset or empty.
            const passwd* pw = getpwuid(getuid());
            if (pw != nullptr && pw->pw_dir != nullptr) homeDir = pw->pw_dir;
        }
        if (homeDir.empty()) return;   // nowhere sensible; the module reports the missing variable
        folder = homeDir + "/.config";
    }
    setenv("APPDATA", folder.c_str(), 1);
}

// ---- HostStandIn -----------------------------------------------------------------------

HostStandIn::HostStandIn(HostOptions options) : state_(std::make_unique<State>()) {
    if (g_current != nullptr) throw std::logic_error("another host stand-in is already active");
    State& s = *state_;
    s.options = std::move(options);
    // Empty options are replaced with a scripted UI and the system clock, so ui() and now() can
    // rely on both being set.
    s.ui = s.options.ui ? s.options.ui : std::make_shared<ScriptedUi>();
    s.clock = s.options.clock ? s.options.clock : systemClock();
    s.configuration["Product"] = s.options.product;
    for (const auto& [name, version] : defaultOffers()) s.offered[name].insert(version);
    loadPreferences(s);
    g_current = this;
    g_state = state_.get();
}

HostStandIn::~HostStandIn() {
    // Resets the PDF layer first, while the globals still point at this state.
    pdf::reset();
    State& s = *state_;
    for (auto& [p, size] : s.memory) std::free(p);
    s.memory.clear();
    g_current = nullptr;
    g_state = nullptr;
}

HostStandIn* HostStandIn::current() { return g_current; }

const std::vector<std::string>& HostStandIn::tableNames() {
    static const std::vector<std::string> names = {
        HOST_TABLE_CORE,     HOST_TABLE_COS,         HOST_TABLE_PDMODEL,  HOST_TABLE_PDFEDITWRITE,
        HOST_TABLE_PDFEDITREAD, HOST_TABLE_PDSYSFONT, HOST_TABLE_PAGEPDECONTENT, HOST_TABLE_ACROVIEW,
        HOST_TABLE_PDSWRITE, HOST_TABLE_PDSREAD,     HOST_TABLE_WIN,      HOST_TABLE_ASEXTRA,
        HOST_TABLE_PDMETADATA, HOST_TABLE_ACROSUPPORT, HOST_TABLE_PUBSEC, HOST_TABLE_DIGSIG,
        HOST_TABLE_FORMS};
    return names;
}

std::uint32_t HostStandIn::moduleVersion(const std::string& name) {
    // Names not in the map give version 0.
    static const std::map<std::string, std::uint32_t> versions = {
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
        {HOST_TABLE_ACROSUPPORT, HOST_VERSION_ACROSUPPORT},
        {HOST_TABLE_PUBSEC, HOST_VERSION_PUBSEC},
        {HOST_TABLE_DIGSIG, HOST_VERSION_DIGSIG},
        {HOST_TABLE_FORMS, HOST_VERSION_FORMS},
    };
    auto it = versions.find(name);
    return it != versions.end() ? it->second : 0;
}

const void* HostStandIn::table(const std::string& name, std::uint32_t version) const {
    auto it = state_->offered.find(name);
    // The version must match exactly. A name whose versions were all withdrawn still has an empty
    // set, so the count check rejects it.
    if (it == state_->offered.end() || it->second.count(version) == 0) return nullptr;
    return tableByName(name);
}

const HostCoreTable* HostStandIn::core() const { return &coreTable(); }

void HostStandIn::offerTable(const std::string& name, std::uint32_t version) {
    // Only names that have a table can be offered, so an offer never points at a missing table.
    if (tableByName(name) == nullptr) throw std::invalid_argument("unknown host table: " + name);
    state_->offered[name].insert(version);
}

void HostStandIn::withdrawTable(const std::string& name, std::uint32_t version) {
    auto it = state_->offered.find(name);
    if (it != state_->offered.end()) it->second.erase(version);
}

// Removes every version of the table at once, while the overload above removes a single version.
void HostStandIn::withdrawTable(const std::string& name) { state_->offered.erase(name); }

std::vector<std::uint32_t> HostStandIn::offeredVersions(const std::string& name) const {
    auto it = state_->offered.find(name);
    if (it == state_->offered.end()) return {};
    return {it->second.begin(), it->second.end()};
}

HostExtensionId HostStandIn::newExtension(const std::string& name) {
    auto rec = std::make_unique<HostExtensionRec>();
    rec->name = name;
    // The returned id is what newCallback requires for the extension argument.
    return state_->extensions.add(std::move(rec));
}

std::string HostStandIn::extensionName(HostExtensionId id) const {
    const HostExtensionRec* rec = state_->extensions.find(id);
    return rec != nullptr ? rec->name : std::string();
}

HostProc HostStandIn::callbackProc(HostCallback callback) {
    State* s = activeState();
    const HostCallbackRec* rec = s != nullptr ? s->callbacks.find(callback) : nullptr;
    return rec != nullptr ? rec->proc : nullptr;
}

HostExtensionId HostStandIn::callbackExtension(HostCallback callback) {
    State* s = activeState();
    const HostCallbackRec* rec = s != nullptr ? s->callbacks.find(callback) : nullptr;
    return rec != nullptr ? rec->extension : nullptr;
}

std::size_t HostStandIn::liveCallbacks() const { return state_->callbacks.size(); }

// Takes a snapshot of the live entries in each registry. A count above zero after cleanup shows
// handles that were never destroyed.
HostStandIn::HandleCounts HostStandIn::handleCounts() const {
    const State& s = *state_;
    HandleCounts c;
    c.texts = s.texts.size();
    c.cabinets = s.cabinets.size();
    c.dates = s.dates.size();
    c.spans = s.spans.size();
    c.streams = s.streams.size();
    c.memory = s.memory.size();
    c.callbacks = s.callbacks.size();
    return c;
}

void HostStandIn::setConfiguration(const std::string& name, const std::string& value) {
    state_->configuration[name] = value;
}

// An empty clock brings back the system clock, so now() can always call it.
void HostStandIn::setClock(Clock clock) { state_->clock = clock ? std::move(clock) : systemClock(); }

std::int64_t HostStandIn::now() const { return state_->clock(); }

std::int64_t currentTime()
{
    HostStandIn* host = HostStandIn::current();
    return host != nullptr ? host->now() : static_cast<std::int64_t>(std::time(nullptr));
}

void HostStandIn::setUi(std::shared_ptr<UiProvider> ui) {
    // A null provider is replaced by a fresh scripted UI, so ui() never dereferences null.
    state_->ui = ui ? std::move(ui) : std::make_shared<ScriptedUi>();
}

UiProvider& HostStandIn::ui() { return *state_->ui; }

std::string HostStandIn::lastUiError() const { return state_->lastUiError; }
void HostStandIn::clearLastUiError() { state_->lastUiError.clear(); }

std::optional<std::string> HostStandIn::askSecret(const std::string& prompt) {
    try {
        // A standard exception from the provider is recorded in lastUiError and turned into no
        // answer. Other exception types still propagate.
        return state_->ui->askSecret(prompt);
    } catch (const std::exception& e) {
        state_->lastUiError = e.what();
        return std::nullopt;
    }
}

// ---- "Core" ----------------------------------------------------------------------------

namespace core {

HostAtom atomFromString(const char* name) noexcept try {
    // A null name gives the null atom, and so does an allocation failure, through the catch.
    return name != nullptr ? internAtom(name) : HOST_NULL_ATOM;
} catch (...) {
    return HOST_NULL_ATOM;
}

const char* atomToString(HostAtom atom) noexcept {
    const AtomTable& t = atoms();
    // The null atom is never below the table size, so it gives null here.
    return atom < t.names.size() ? t.names[atom].c_str() : nullptr;
}

const char* getConfiguration(HostAtom key) noexcept try {
    HostStandIn::State* s = activeState();
    if (s == nullptr) return nullptr;
    // Looks up the atom's name in the map and returns a pointer into that entry's value.
    auto it = s->configuration.find(atomString(key));
    return it != s->configuration.end() ? it->second.c_str() : nullptr;
} catch (...) {
    return nullptr;
}

HostCallback newCallback(HostExtensionId extension, HostProc proc) noexcept try {
    HostStandIn::State* s = activeState();
    if (s == nullptr || proc == nullptr || !s->extensions.contains(extension)) return nullptr;
    return s->callbacks.add(std::make_unique<HostCallbackRec>(HostCallbackRec{extension, proc}));
} catch (...) {
    return nullptr;
}

void destroyCallback(HostCallback callback) noexcept {
    HostStandIn::State* s = activeState();
    if (s != nullptr && s->callbacks.contains(callback)) s->callbacks.erase(callback);
}

const void* getTable(HostAtom name, std::uint32_t version) noexcept try {
    HostStandIn* host = HostStandIn::current();
    // The null atom is rejected before any table lookup.
    if (host == nullptr || name == HOST_NULL_ATOM) return nullptr;
    return host->table(atomString(name), version);
} catch (...) {
    return nullptr;
}

}  // namespace core
}  // namespace hoststandin
