/*
 * Complete DER encodings (tag, definite length, content) built from strings and nested by the
 * caller. tlv, integer and oid hand the work to the test PKI's helpers. The typed functions only
 * choose the universal tag, and set additionally orders its elements. Tags above 30 are refused
 * because a single tag octet cannot carry them.
 */
#include "support/policy/DerWriter.h"

#include "support/pki/TestPki.h"

#include <algorithm>
#include <stdexcept>

namespace testpolicy {

std::string DerWriter::tlv(unsigned char tag, const std::string& content) { return testpki::derTlv(tag, content); }

std::string DerWriter::sequence(const std::vector<std::string>& elements)
{
    std::string content;
    for (const auto& element : elements)
        content += element;
    return tlv(0x30, content);
}

std::string DerWriter::set(const std::vector<std::string>& elements)
{
    // Elements are sorted by std::sort over their complete encodings, so callers may pass them in
    // any order.
    std::vector<std::string> sorted = elements;
    std::sort(sorted.begin(), sorted.end());
    std::string content;
    for (const auto& element : sorted)
        content += element;
    return tlv(0x31, content);
}

// DER requires TRUE to be the single octet FF.
std::string DerWriter::boolean(bool value) { return tlv(0x01, std::string(1, value ? '\xFF' : '\x00')); }

std::string DerWriter::integer(long value) { return testpki::derInteger(value); }

std::string DerWriter::enumerated(long value)
{
    // The INTEGER encoding is reused, and only its leading tag octet is changed to ENUMERATED
    // (0x0A). Length and content stay as they are.
    std::string encoded = integer(value);
    encoded[0] = 0x0A;
    return encoded;
}

std::string DerWriter::null() { return tlv(0x05, ""); }

std::string DerWriter::oid(const std::string& dotted) { return testpki::derOid(dotted); }

std::string DerWriter::octetString(const std::string& bytes) { return tlv(0x04, bytes); }

std::string DerWriter::utf8String(const std::string& text) { return tlv(0x0C, text); }

std::string DerWriter::ia5String(const std::string& text) { return tlv(0x16, text); }

std::string DerWriter::printableString(const std::string& text) { return tlv(0x13, text); }

std::string DerWriter::generalizedTime(const std::string& text) { return tlv(0x18, text); }

std::string DerWriter::explicitTag(unsigned number, const std::string& inner)
{
    // Number 31 would signal the multi-octet tag form, which tlv's one tag octet cannot express.
    if (number > 30)
        throw std::invalid_argument("DerWriter: context tag numbers above 30 are not written");
    // For example, [2] becomes tag 0xA2: context class with the constructed bit.
    return tlv(static_cast<unsigned char>(0xA0 | number), inner);
}

std::string DerWriter::implicitTag(unsigned number, const std::string& inner)
{
    if (number > 30 || inner.empty())
        throw std::invalid_argument("DerWriter: bad implicit tag");
    std::string encoded = inner;
    // The constructed bit (0x20) of the inner tag is kept. For example, implicitTag(0, a SEQUENCE
    // 0x30) gives 0xA0, and implicitTag(1, an OCTET STRING 0x04) gives 0x81.
    const unsigned char constructed = static_cast<unsigned char>(inner[0]) & 0x20;
    encoded[0] = static_cast<char>(0x80 | constructed | number);
    return encoded;
}

std::string DerWriter::name(const std::vector<std::pair<std::string, std::string>>& rdns)
{
    std::vector<std::string> sequenceOfRdns;
    for (const auto& rdn : rdns)
        sequenceOfRdns.push_back(set({sequence({oid(rdn.first), utf8String(rdn.second)})}));
    return sequence(sequenceOfRdns);
}

}  // namespace testpolicy
