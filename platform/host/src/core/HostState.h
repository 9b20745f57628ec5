// State of the active host stand-in, shared by the core services. The C interface has no
// context argument, so the state of the one active stand-in is reached through a
// process-wide pointer; every C entry answers its failure value while none is active.
#pragma once

#include "hostapi/HostApi.h"
#include "hoststandin/HostStandIn.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

struct HostExtensionRec {
    std::string name;
};

struct HostCallbackRec {
    HostExtensionId extension;
    HostProc proc;
};

struct HostTextRec {
    std::string utf8;
};

struct HostStreamRec {
    std::string bytes;
    std::size_t position = 0;
};

struct HostDateRec {
    // Fields as read or set; normalisation folds a leap second into the next minute.
    std::int64_t year = 1970;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct HostSpanRec {
    std::int64_t seconds = 0;
};

struct HostCabinetRec {
    using Bytes = std::vector<unsigned char>;
    using Value = std::variant<std::int32_t, bool, std::string /* text, UTF-8 */, Bytes,
                               std::unique_ptr<HostCabinetRec>>;
    std::map<std::string, Value> entries;
    HostCabinetRec* parent = nullptr;   // set while owned by another cabinet
    bool hostOwned = false;             // preference cabinets: never destroyed by the module
};

namespace hoststandin {

// Set of live handles of one kind, so that a stale or foreign pointer is refused
// instead of being followed.
template <class Rec>
class LiveSet {
public:
    Rec* add(std::unique_ptr<Rec> rec) {
        Rec* p = rec.get();
        owned_.emplace(p, std::move(rec));
        return p;
    }
    bool contains(const Rec* p) const { return p != nullptr && owned_.count(const_cast<Rec*>(p)) != 0; }
    Rec* find(const void* p) const {
        auto it = owned_.find(static_cast<Rec*>(const_cast<void*>(p)));
        return it == owned_.end() ? nullptr : it->first;
    }
    void erase(Rec* p) { owned_.erase(p); }
    std::unique_ptr<Rec> release(Rec* p) {
        auto it = owned_.find(p);
        if (it == owned_.end()) return nullptr;
        std::unique_ptr<Rec> rec = std::move(it->second);
        owned_.erase(it);
        return rec;
    }
    std::size_t size() const { return owned_.size(); }
    void clear() { owned_.clear(); }

private:
    std::unordered_map<Rec*, std::unique_ptr<Rec>> owned_;
};

}  // namespace hoststandin

struct hoststandin::HostStandIn::State {
    HostOptions options;
    std::shared_ptr<UiProvider> ui;
    Clock clock;
    std::string lastUiError;

    std::map<std::string, std::set<std::uint32_t>> offered;
    std::map<std::string, std::string> configuration;

    LiveSet<HostExtensionRec> extensions;
    LiveSet<HostCallbackRec> callbacks;
    LiveSet<HostTextRec> texts;
    LiveSet<HostStreamRec> streams;
    LiveSet<HostDateRec> dates;
    LiveSet<HostSpanRec> spans;
    // Top-level cabinets are owned here; sub-cabinets by their parent, but every live
    // cabinet is listed in cabinetIndex.
    LiveSet<HostCabinetRec> cabinets;
    std::unordered_set<const HostCabinetRec*> cabinetIndex;
    std::unordered_map<void*, std::size_t> memory;   // live memAlloc blocks

    // Preferences: section -> key -> cabinet (host-owned), and the run's overrides.
    std::map<std::string, std::map<std::string, std::unique_ptr<HostCabinetRec>>> preferences;
    std::vector<std::pair<std::string, std::string>> overrides;
};

namespace hoststandin {

// The active state, or null.
HostStandIn::State* activeState() noexcept;

// Cabinet helpers shared by the cabinet table and the preferences.
void indexCabinetTree(HostStandIn::State& s, HostCabinetRec& cabinet);
void unindexCabinetTree(HostStandIn::State& s, const HostCabinetRec& cabinet);
bool isLiveCabinet(const HostStandIn::State& s, const HostCabinetRec* cabinet);

// Text conversion: UTF-8 as is when valid, else Windows-1252; answers false for an
// unknown encoding.
bool decodeText(const char* bytes, std::size_t length, std::int32_t encoding, std::string& utf8);
bool isValidUtf8(const char* bytes, std::size_t length);
std::string windows1252ToUtf8(const char* bytes, std::size_t length);

// Preferences: reads the file and applies the overrides.
void loadPreferences(HostStandIn::State& s);

// Tables built over the core services and the PDF operations.
const void* tableByName(const std::string& name);

}  // namespace hoststandin
