// Host memory (allocations whose ownership may pass between module and host), byte
// streams, table versions and matrix arithmetic.
#include "CoreServices.h"
#include "core/CoreOps.h"
#include "core/HostState.h"

#include <cstdlib>
#include <cstring>

namespace hoststandin {

bool isHostMemory(const void* memory) {
    HostStandIn::State* s = activeState();
    return s != nullptr && memory != nullptr && s->memory.count(const_cast<void*>(memory)) != 0;
}

HostStream newByteStream(std::string bytes) {
    HostStandIn::State* s = activeState();
    if (s == nullptr) return nullptr;
    auto rec = std::make_unique<HostStreamRec>();
    rec->bytes = std::move(bytes);
    return s->streams.add(std::move(rec));
}

namespace memory {

std::uint32_t tableVersion(HostAtom name) noexcept try {
    HostStandIn::State* s = activeState();
    if (s == nullptr || name == HOST_NULL_ATOM) return HOST_NO_VERSION;
    auto it = s->offered.find(atomString(name));
    // The versions offered for a table name form a std::set, so the last element is the highest
    // version. An empty set answers the same as a table that is not offered.
    if (it == s->offered.end() || it->second.empty()) return HOST_NO_VERSION;
    return *it->second.rbegin();
} catch (...) {
    return HOST_NO_VERSION;
}

void* alloc(size_t size) noexcept try {
    HostStandIn::State* s = activeState();
    if (s == nullptr || size == 0) return nullptr;
    // calloc returns zeroed memory. The size is recorded next, so that free and isHostMemory
    // recognise the pointer.
    void* p = std::calloc(1, size);
    if (p == nullptr) return nullptr;
    try {
        s->memory.emplace(p, size);
    } catch (...) {
        // If the block cannot be recorded it is released at once, because free would never release
        // a block it does not know.
        std::free(p);
        return nullptr;
    }
    return p;
} catch (...) {
    return nullptr;
}

void free(void* memory) noexcept {
    HostStandIn::State* s = activeState();
    if (s == nullptr || memory == nullptr) return;
    // Unknown pointers are ignored rather than handed to free().
    if (s->memory.erase(memory) != 0) std::free(memory);
}

HostStream streamOpen(const void* bytes, size_t length) noexcept try {
    // A null pointer is accepted only together with a zero length, and gives an empty stream.
    if (bytes == nullptr && length != 0) return nullptr;
    return newByteStream(length != 0 ? std::string(static_cast<const char*>(bytes), length) : std::string());
} catch (...) {
    return nullptr;
}

size_t streamRead(HostStream stream, void* buffer, size_t count) noexcept {
    HostStandIn::State* s = activeState();
    HostStreamRec* st = s != nullptr ? s->streams.find(stream) : nullptr;
    if (st == nullptr || buffer == nullptr || st->position >= st->bytes.size()) return 0;
    // A read takes at most what is left. For 10 bytes at position 8, a count of 5 copies 2 bytes
    // and moves the position to 10; every later read answers 0.
    const std::size_t n = std::min(count, st->bytes.size() - st->position);
    std::memcpy(buffer, st->bytes.data() + st->position, n);
    st->position += n;
    return n;
}

void streamClose(HostStream stream) noexcept {
    HostStandIn::State* s = activeState();
    if (s != nullptr && s->streams.contains(stream)) s->streams.erase(stream);
}

void matrixConcat(HostFixedMatrix* result, const HostFixedMatrix* m1, const HostFixedMatrix* m2) noexcept {
    if (result == nullptr || m1 == nullptr || m2 == nullptr) return;
    // Row vector convention of PDF (ISO 32000-1 8.3.4): a point is transformed by m1, then m2.
    auto mul = [](HostFixed x, HostFixed y) -> std::int64_t { return static_cast<std::int64_t>(x) * y; };
    // Each product carries the fraction scale twice, so dividing by 65536 brings it back to one
    // scale. The division truncates toward zero, and results outside the int32 range saturate.
    auto fix = [](std::int64_t v) -> HostFixed {
        v /= 65536;
        if (v > INT32_MAX) return INT32_MAX;
        if (v < INT32_MIN) return INT32_MIN;
        return static_cast<HostFixed>(v);
    };
    // Both inputs are copied first, so result may be the same object as m1 or m2.
    const HostFixedMatrix a = *m1, b = *m2;
    result->a = fix(mul(a.a, b.a) + mul(a.b, b.c));
    result->b = fix(mul(a.a, b.b) + mul(a.b, b.d));
    result->c = fix(mul(a.c, b.a) + mul(a.d, b.c));
    result->d = fix(mul(a.c, b.b) + mul(a.d, b.d));
    // b's translation is multiplied by 65536 to reach the product scale before the shared
    // division. Example: a.h = 65536 and b.a = 131072 with b.h = 65536 give 8589934592 +
    // 4294967296, which divides to 196608.
    result->h = fix(mul(a.h, b.a) + mul(a.v, b.c) + static_cast<std::int64_t>(b.h) * 65536);
    result->v = fix(mul(a.h, b.b) + mul(a.v, b.d) + static_cast<std::int64_t>(b.v) * 65536);
}

}  // namespace memory
}  // namespace hoststandin
