// Host cabinets: typed key/value maps (integer, boolean, text, bytes, sub-cabinet).
// A sub-cabinet belongs to its parent; the module may read and change it but destroys
// only top-level cabinets.
#include "CoreServices.h"
#include "core/CoreOps.h"
#include "core/HostState.h"

#include <cstring>

namespace hoststandin {

// Adds the cabinet and every sub-cabinet under it to the index of live handles, and points each
// sub-cabinet's parent at its container; destroy and putCabinet rely on that parent to tell
// sub-cabinets from top-level ones.
void indexCabinetTree(HostStandIn::State& s, HostCabinetRec& cabinet) {
    s.cabinetIndex.insert(&cabinet);
    for (auto& [key, value] : cabinet.entries) {
        if (auto* sub = std::get_if<std::unique_ptr<HostCabinetRec>>(&value)) {
            (*sub)->parent = &cabinet;
            indexCabinetTree(s, **sub);
        }
    }
}

// Drops the whole subtree from the index, so handles to nested cabinets stop being live before
// their storage is freed or moved.
void unindexCabinetTree(HostStandIn::State& s, const HostCabinetRec& cabinet) {
    s.cabinetIndex.erase(&cabinet);
    for (const auto& [key, value] : cabinet.entries)
        if (const auto* sub = std::get_if<std::unique_ptr<HostCabinetRec>>(&value)) unindexCabinetTree(s, **sub);
}

// Liveness is only membership in the index, so a stale pointer is compared but never dereferenced.
bool isLiveCabinet(const HostStandIn::State& s, const HostCabinetRec* cabinet) {
    return cabinet != nullptr && s.cabinetIndex.count(cabinet) != 0;
}

namespace cabinets {
namespace {

using Value = HostCabinetRec::Value;
using SubCabinet = std::unique_ptr<HostCabinetRec>;

HostCabinetRec* live(HostStandIn::State* s, HostCabinet cabinet) {
    return s != nullptr && isLiveCabinet(*s, cabinet) ? cabinet : nullptr;
}

// Null for a dead cabinet, a null key or a key that is absent; callers turn that into their
// default.
const Value* lookup(HostCabinet cabinet, const char* key) {
    HostCabinetRec* c = live(activeState(), cabinet);
    if (c == nullptr || key == nullptr) return nullptr;
    auto it = c->entries.find(key);
    return it == c->entries.end() ? nullptr : &it->second;
}

// Copies each entry by its type, sub-cabinets recursively; parent links and index entries are left
// to indexCabinetTree, which dup calls afterwards.
std::unique_ptr<HostCabinetRec> deepCopy(const HostCabinetRec& from) {
    auto to = std::make_unique<HostCabinetRec>();
    for (const auto& [key, value] : from.entries) {
        if (const auto* sub = std::get_if<SubCabinet>(&value))
            to->entries.emplace(key, deepCopy(**sub));
        else if (const auto* i = std::get_if<std::int32_t>(&value))
            to->entries.emplace(key, *i);
        else if (const auto* b = std::get_if<bool>(&value))
            to->entries.emplace(key, *b);
        else if (const auto* t = std::get_if<std::string>(&value))
            to->entries.emplace(key, *t);
        else
            to->entries.emplace(key, std::get<HostCabinetRec::Bytes>(value));
    }
    return to;
}

// Puts a value, releasing a sub-cabinet that it replaces.
HostBool put(HostCabinet cabinet, const char* key, Value value) {
    // An old sub-cabinet is unindexed before the assignment destroys it, so the index never holds
    // a freed pointer.
    HostStandIn::State* s = activeState();
    HostCabinetRec* c = live(s, cabinet);
    if (c == nullptr || key == nullptr) return HOST_FALSE;
    auto it = c->entries.find(key);
    if (it != c->entries.end()) {
        if (auto* old = std::get_if<SubCabinet>(&it->second)) unindexCabinetTree(*s, **old);
        it->second = std::move(value);
    } else {
        it = c->entries.emplace(key, std::move(value)).first;
    }
    // A stored sub-cabinet becomes owned by this cabinet, and its tree becomes live through the
    // index.
    if (auto* sub = std::get_if<SubCabinet>(&it->second)) {
        (*sub)->parent = c;
        indexCabinetTree(*s, **sub);
    }
    return HOST_TRUE;
}

}  // namespace

HostCabinet create() noexcept try {
    HostStandIn::State* s = activeState();
    if (s == nullptr) return nullptr;
    HostCabinetRec* c = s->cabinets.add(std::make_unique<HostCabinetRec>());
    s->cabinetIndex.insert(c);
    return c;
} catch (...) {
    return nullptr;
}

// The copy is a new cabinet in the state's list that the caller can destroy, made from the
// source's whole tree.
HostCabinet dup(HostCabinet cabinet) noexcept try {
    HostStandIn::State* s = activeState();
    const HostCabinetRec* c = live(s, cabinet);
    if (c == nullptr) return nullptr;
    HostCabinetRec* copy = s->cabinets.add(deepCopy(*c));
    indexCabinetTree(*s, *copy);
    return copy;
} catch (...) {
    return nullptr;
}

// Ignored for a sub-cabinet (its parent owns it), a host-owned cabinet such as a preference
// cabinet, or one not in the top-level list.
void destroy(HostCabinet cabinet) noexcept {
    HostStandIn::State* s = activeState();
    HostCabinetRec* c = live(s, cabinet);
    if (c == nullptr || c->parent != nullptr || c->hostOwned || !s->cabinets.contains(c)) return;
    unindexCabinetTree(*s, *c);
    s->cabinets.erase(c);
}

std::int32_t valueType(HostCabinet cabinet, const char* key) noexcept {
    const Value* v = lookup(cabinet, key);
    if (v == nullptr) return HOST_CAB_NONE;
    // Relies on the order of the Value alternatives: int32, bool, text, bytes, then sub-cabinet;
    // reordering Value changes these answers.
    switch (v->index()) {
        case 0: return HOST_CAB_INTEGER;
        case 1: return HOST_CAB_BOOLEAN;
        case 2: return HOST_CAB_TEXT;
        case 3: return HOST_CAB_BYTES;
        default: return HOST_CAB_CABINET;
    }
}

std::int32_t count(HostCabinet cabinet) noexcept {
    const HostCabinetRec* c = live(activeState(), cabinet);
    return c != nullptr ? static_cast<std::int32_t>(c->entries.size()) : 0;
}

// Keys follow the entries container's iteration order, reached by a linear walk; the pointer stays
// valid until that entry is removed.
const char* keyAt(HostCabinet cabinet, std::int32_t index) noexcept {
    const HostCabinetRec* c = live(activeState(), cabinet);
    if (c == nullptr || index < 0 || static_cast<std::size_t>(index) >= c->entries.size()) return nullptr;
    auto it = c->entries.begin();
    std::advance(it, index);
    return it->first.c_str();
}

// A key holding another type answers the default too, like a missing key.
std::int32_t getInt(HostCabinet cabinet, const char* key, std::int32_t defaultValue) noexcept {
    const Value* v = lookup(cabinet, key);
    const auto* i = v != nullptr ? std::get_if<std::int32_t>(v) : nullptr;
    return i != nullptr ? *i : defaultValue;
}

HostBool getBool(HostCabinet cabinet, const char* key, HostBool defaultValue) noexcept {
    const Value* v = lookup(cabinet, key);
    const auto* b = v != nullptr ? std::get_if<bool>(v) : nullptr;
    return b != nullptr ? (*b ? HOST_TRUE : HOST_FALSE) : defaultValue;
}

// Points into the cabinet's storage, so it is valid only until the entry is replaced or removed.
const char* getString(HostCabinet cabinet, const char* key) noexcept {
    const Value* v = lookup(cabinet, key);
    const auto* t = v != nullptr ? std::get_if<std::string>(v) : nullptr;
    return t != nullptr ? t->c_str() : nullptr;
}

// Copies the text into a new handle owned by the caller.
HostText getText(HostCabinet cabinet, const char* key) noexcept try {
    const char* s = getString(cabinet, key);
    return s != nullptr ? newUtf8Text(s) : nullptr;
} catch (...) {
    return nullptr;
}

// Empty bytes are reported like a missing key: null with length 0.
const void* getBytes(HostCabinet cabinet, const char* key, size_t* length) noexcept {
    if (length != nullptr) *length = 0;
    const Value* v = lookup(cabinet, key);
    const auto* b = v != nullptr ? std::get_if<HostCabinetRec::Bytes>(v) : nullptr;
    if (b == nullptr || b->empty()) return nullptr;
    if (length != nullptr) *length = b->size();
    return b->data();
}

HostCabinet getCabinet(HostCabinet cabinet, const char* key) noexcept {
    const Value* v = lookup(cabinet, key);
    const auto* sub = v != nullptr ? std::get_if<SubCabinet>(v) : nullptr;
    return sub != nullptr ? sub->get() : nullptr;
}

HostBool putInt(HostCabinet cabinet, const char* key, std::int32_t value) noexcept try {
    return put(cabinet, key, value);
} catch (...) {
    return HOST_FALSE;
}

HostBool putBool(HostCabinet cabinet, const char* key, HostBool value) noexcept try {
    return put(cabinet, key, value != 0);
} catch (...) {
    return HOST_FALSE;
}

HostBool putString(HostCabinet cabinet, const char* key, const char* value, std::int32_t encoding) noexcept try {
    std::string utf8;
    // strlen means the value ends at its first zero byte; decodeText turns it from the given
    // encoding into UTF-8, and a failed decode stores nothing.
    if (value == nullptr || !decodeText(value, std::strlen(value), encoding, utf8)) return HOST_FALSE;
    return put(cabinet, key, std::move(utf8));
} catch (...) {
    return HOST_FALSE;
}

HostBool putText(HostCabinet cabinet, const char* key, HostText value) noexcept try {
    HostStandIn::State* s = activeState();
    if (s == nullptr || !s->texts.contains(value)) return HOST_FALSE;
    // The text is copied and its handle released, so the caller must not release it again.
    std::string utf8 = value->utf8;
    s->texts.erase(value);   // the cabinet takes the text over
    return put(cabinet, key, std::move(utf8));
} catch (...) {
    return HOST_FALSE;
}

HostBool putBytes(HostCabinet cabinet, const char* key, void* bytes, size_t length) noexcept try {
    // A null pointer with length 0 stores an empty byte entry.
    if (bytes == nullptr && length != 0) return HOST_FALSE;
    const bool hostMemory = isHostMemory(bytes);
    // Host memory passes to the cabinet; its length must not run past the allocation.
    if (hostMemory && length > activeState()->memory.at(bytes)) return HOST_FALSE;
    // The bytes are always copied; only memAlloc memory is freed afterwards, and only when the put
    // succeeded. Other memory stays the caller's. Example: a 16-byte memAlloc block passed with
    // length 20 is refused.
    const auto* p = static_cast<const unsigned char*>(bytes);
    HostCabinetRec::Bytes copy(p, p + length);
    const HostBool ok = put(cabinet, key, std::move(copy));
    if (ok && hostMemory) memory::free(bytes);
    return ok;
} catch (...) {
    return HOST_FALSE;
}

HostBool putCabinet(HostCabinet cabinet, const char* key, HostCabinet value) noexcept try {
    HostStandIn::State* s = activeState();
    HostCabinetRec* c = live(s, cabinet);
    HostCabinetRec* v = live(s, value);
    // The value must be a live, module-made top-level cabinet; sub-cabinets and host-owned ones
    // cannot be moved.
    if (c == nullptr || v == nullptr || key == nullptr || v->parent != nullptr || v->hostOwned ||
        !s->cabinets.contains(v))
        return HOST_FALSE;
    // Walks up from the target: putting A into its child B finds A among B's ancestors and
    // refuses, which would otherwise make a cycle.
    for (const HostCabinetRec* a = c; a != nullptr; a = a->parent)
        if (a == v) return HOST_FALSE;   // would own itself
    // Removed from the index and the top-level list first; put then indexes it again as a
    // sub-cabinet with its new parent.
    unindexCabinetTree(*s, *v);
    return put(cabinet, key, s->cabinets.release(v));
} catch (...) {
    return HOST_FALSE;
}

HostBool remove(HostCabinet cabinet, const char* key) noexcept try {
    HostStandIn::State* s = activeState();
    HostCabinetRec* c = live(s, cabinet);
    if (c == nullptr || key == nullptr) return HOST_FALSE;
    auto it = c->entries.find(key);
    if (it == c->entries.end()) return HOST_FALSE;
    // A removed sub-cabinet is unindexed before erase frees it.
    if (auto* sub = std::get_if<SubCabinet>(&it->second)) unindexCabinetTree(*s, **sub);
    c->entries.erase(it);
    return HOST_TRUE;
} catch (...) {
    return HOST_FALSE;
}

}  // namespace cabinets
}  // namespace hoststandin
