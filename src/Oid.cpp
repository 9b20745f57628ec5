#include "Oid.h"

#include <cstdint>
#include <new>
#include <vector>

namespace {

// Arcs from the content octets of an OBJECT IDENTIFIER (X.690 8.19): base-128
// subidentifiers, the first one holding the first two arcs. False for a
// truncated or non-minimal subidentifier or one that does not fit in 64 bits.
bool decodeArcs(const OBJECT_IDENTIFIER_t* oid, std::vector<std::uint64_t>& arcs)
{
    arcs.clear();
    if (oid == nullptr || oid->buf == nullptr || oid->size <= 0)
        return false;
    const std::size_t size = static_cast<std::size_t>(oid->size);
    std::uint64_t current = 0;
    bool inArc = false;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = oid->buf[i];
        if (!inArc && b == 0x80)
            return false;  // leading 0x80: not the minimal encoding (X.690 8.19.2)
        if (current > (UINT64_MAX >> 7))
            return false;
        current = (current << 7) | (b & 0x7F);
        inArc = (b & 0x80) != 0;
        if (!inArc) {
            if (arcs.empty()) {
                const std::uint64_t first = current < 40 ? 0 : current < 80 ? 1 : 2;
                arcs.push_back(first);
                arcs.push_back(current - first * 40);
            } else {
                arcs.push_back(current);
            }
            current = 0;
        }
    }
    return !inArc;
}

const std::size_t MAX_TEXT_ARCS = 10;

}  // namespace

Oid::Oid(const std::string& oidText) : value(&asn_DEF_OBJECT_IDENTIFIER), text(oidText)
{
    long arcs[MAX_TEXT_ARCS];
    const char* end = nullptr;
    const int count = OBJECT_IDENTIFIER_parse_arcs(text.c_str(), static_cast<ssize_t>(text.size()), arcs,
                                                   MAX_TEXT_ARCS, &end);
    // Stray characters after the last arc count as a malformed text.
    if (count < 0 || static_cast<std::size_t>(count) > MAX_TEXT_ARCS || end != text.c_str() + text.size())
        return;
    // The runtime refuses fewer than two arcs or a first arc above 2; the value
    // then stays empty.
    if (OBJECT_IDENTIFIER_set_arcs(value.get(), arcs, sizeof(arcs[0]), static_cast<unsigned>(count)) != 0) {
        std::free(value->buf);
        value->buf = nullptr;
        value->size = 0;
    }
}

Oid::Oid(const Oid& other) : value(&asn_DEF_OBJECT_IDENTIFIER), text(other.text)
{
    copyOidArcs(value.get(), other.value.get());
}

Oid& Oid::operator=(const Oid& other)
{
    if (this != &other) {
        Oid copy(other);
        std::swap(value, copy.value);
        std::swap(text, copy.text);
    }
    return *this;
}

Oid::Oid(const View<OBJECT_IDENTIFIER_t>& view) : Oid(&*view) {}

Oid::Oid(const OBJECT_IDENTIFIER_t* structure) : value(&asn_DEF_OBJECT_IDENTIFIER), text(oidToText(structure))
{
    copyOidArcs(value.get(), structure);
}

std::string oidToText(const OBJECT_IDENTIFIER_t* oid)
{
    std::vector<std::uint64_t> arcs;
    if (!decodeArcs(oid, arcs))
        return {};
    std::string out;
    for (std::size_t i = 0; i < arcs.size(); ++i) {
        if (i != 0)
            out += '.';
        out += std::to_string(arcs[i]);
    }
    return out;
}

bool copyOidArcs(OBJECT_IDENTIFIER_t* destination, const OBJECT_IDENTIFIER_t* source)
{
    if (destination == nullptr || source == nullptr || source->buf == nullptr || source->size <= 0)
        return false;
    if (destination == source)
        return true;
    const std::size_t size = static_cast<std::size_t>(source->size);
    auto* copy = static_cast<uint8_t*>(std::malloc(size + 1));
    if (copy == nullptr)
        throw std::bad_alloc();
    std::memcpy(copy, source->buf, size);
    copy[size] = 0;
    std::free(destination->buf);
    destination->buf = copy;
    destination->size = source->size;
    return true;
}

bool copyOid(OBJECT_IDENTIFIER_t& destination, const View<OBJECT_IDENTIFIER_t>& source)
{
    return copyOidArcs(&destination, &*source);
}
