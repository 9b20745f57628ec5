// Preferences of the host stand-in: cabinets per section and key, read from a properties
// file in the host's own folder and overridden for one run. A property's key is a dotted
// path: section, key, sub-cabinets, value name; every value is a text.
#include "core/CoreOps.h"
#include "core/HostState.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <sstream>

namespace hoststandin {
namespace {

// Builds host-owned cabinet trees for each section and key out of dotted property paths. collect
// flattens the properties file into path and value pairs, and setPreference walks or creates the
// cabinets along each path. Every cabinet it creates is added to cabinetIndex, and every cabinet
// it discards is removed from it. loadPreferences rebuilds everything from the file and then
// replays the recorded overrides, so an override survives a reload and wins over the file.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '.')) parts.push_back(part);
    return parts;
}

// Puts value under the path (at least section, key and value name).
bool setPreference(HostStandIn::State& s, const std::string& path, const std::string& value) {
    const std::vector<std::string> parts = splitPath(path);
    // "sec.key" has no value name and is refused. "sec.key.name" stores name directly in the key's
    // top cabinet.
    if (parts.size() < 3) return false;
    for (const auto& p : parts)
        if (p.empty()) return false;
    // operator[] creates the section and an empty slot the first time they are used.
    auto& slot = s.preferences[parts[0]][parts[1]];
    if (!slot) {
        slot = std::make_unique<HostCabinetRec>();
        slot->hostOwned = true;
        s.cabinetIndex.insert(slot.get());
    }
    HostCabinetRec* cabinet = slot.get();
    // The parts between the key and the last name are sub-cabinets. For "s.k.a.b.v", i takes the
    // values 2 and 3, descending into a and then into b.
    for (std::size_t i = 2; i + 1 < parts.size(); ++i) {
        auto& entry = cabinet->entries[parts[i]];
        auto* sub = std::get_if<std::unique_ptr<HostCabinetRec>>(&entry);
        // A new entry starts as the int32 alternative, so both an absent name and a name holding a
        // plain value are replaced by a fresh indexed sub-cabinet.
        if (sub == nullptr) {
            auto fresh = std::make_unique<HostCabinetRec>();
            fresh->parent = cabinet;
            s.cabinetIndex.insert(fresh.get());
            entry = std::move(fresh);
            sub = std::get_if<std::unique_ptr<HostCabinetRec>>(&entry);
        }
        cabinet = sub->get();
    }
    auto& leaf = cabinet->entries[parts.back()];
    // A sub-cabinet that is about to be overwritten by a text is first taken out of the index.
    // Otherwise its pointer would still count as live after the assignment destroys it.
    if (auto* old = std::get_if<std::unique_ptr<HostCabinetRec>>(&leaf)) unindexCabinetTree(s, **old);
    leaf = value;
    return true;
}

void collect(const Poco::Util::AbstractConfiguration& config, const std::string& path,
             std::vector<std::pair<std::string, std::string>>& out) {
    Poco::Util::AbstractConfiguration::Keys keys;
    // A path that has a value and also children is recorded first and then descended into.
    config.keys(path, keys);
    if (!path.empty() && config.hasProperty(path)) out.emplace_back(path, config.getRawString(path));
    for (const auto& k : keys) collect(config, path.empty() ? k : path + "." + k, out);
}

}  // namespace

void loadPreferences(HostStandIn::State& s) {
    // The index entries go before the cabinets are destroyed, so the index keeps no dangling
    // pointers.
    for (auto& [section, keys] : s.preferences)
        for (auto& [key, cabinet] : keys) unindexCabinetTree(s, *cabinet);
    s.preferences.clear();

    const auto& file = s.options.preferencesFile;
    std::error_code ec;
    // A missing file, or an error while checking for it, leaves only the overrides.
    if (!file.empty() && std::filesystem::exists(file, ec)) {
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> config(
            new Poco::Util::PropertyFileConfiguration(file.string()));
        std::vector<std::pair<std::string, std::string>> values;
        collect(*config, "", values);
        for (const auto& [path, value] : values) setPreference(s, path, value);
    }
    // Overrides are replayed in the order they were recorded, so the later of two overrides for
    // one path wins.
    for (const auto& [path, value] : s.overrides) setPreference(s, path, value);
}

bool HostStandIn::overridePreference(const std::string& path, const std::string& value) {
    // An override is recorded only after it has been accepted, so a reload replays only valid
    // paths.
    if (!setPreference(*state_, path, value)) return false;
    state_->overrides.emplace_back(path, value);
    return true;
}

void HostStandIn::reloadPreferences() { loadPreferences(*state_); }

HostCabinet HostStandIn::preferenceCabinet(const std::string& section, const std::string& key) {
    auto s = state_->preferences.find(section);
    if (s == state_->preferences.end()) return nullptr;
    auto k = s->second.find(key);
    // The returned cabinet is destroyed by the next loadPreferences.
    return k != s->second.end() ? k->second.get() : nullptr;
}

std::optional<std::string> HostStandIn::preference(const std::string& path) const {
    const std::vector<std::string> parts = splitPath(path);
    if (parts.size() < 3) return std::nullopt;
    auto section = state_->preferences.find(parts[0]);
    if (section == state_->preferences.end()) return std::nullopt;
    auto key = section->second.find(parts[1]);
    if (key == section->second.end()) return std::nullopt;
    const HostCabinetRec* cabinet = key->second.get();
    // Every part before the last must name a sub-cabinet; otherwise cabinet becomes null and the
    // loop ends without a result. The last part must name a text.
    for (std::size_t i = 2; cabinet != nullptr && i < parts.size(); ++i) {
        auto entry = cabinet->entries.find(parts[i]);
        if (entry == cabinet->entries.end()) return std::nullopt;
        if (i + 1 == parts.size()) {
            const auto* text = std::get_if<std::string>(&entry->second);
            return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
        }
        const auto* sub = std::get_if<std::unique_ptr<HostCabinetRec>>(&entry->second);
        cabinet = sub != nullptr ? sub->get() : nullptr;
    }
    return std::nullopt;
}

namespace view {

HostCabinet prefCabinet(const char* section, const char* key) noexcept try {
    HostStandIn* host = HostStandIn::current();
    if (host == nullptr || section == nullptr || key == nullptr) return nullptr;
    return host->preferenceCabinet(section, key);
} catch (...) {
    return nullptr;
}

}  // namespace view
}  // namespace hoststandin
