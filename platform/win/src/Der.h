#pragma once
// A small DER writer for the structures the stand-in assembles itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace win::detail::der {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kNull = 0x05;
constexpr unsigned char kOid = 0x06;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kContext0 = 0xA0;  // [0] constructed

// Tag, definite length (X.690 8.1.3, shortest form), content.
Bytes tlv(unsigned char tag, const Bytes& content);
Bytes concat(std::initializer_list<const Bytes*> parts);
// The content of a DER SET OF: the element encodings in ascending order
// (X.690 11.6), concatenated.
Bytes setOf(std::vector<Bytes> elements);
Bytes smallInteger(unsigned value);
// The complete encoding of an object identifier from its dotted text; empty
// when the text is not a valid identifier.
Bytes oid(const std::string& dotted);
// The header of the element at `bytes` with a definite length that stays
// within `size`: true with the header's and the content's lengths, false
// otherwise (an indefinite length included).
bool readHeader(const unsigned char* bytes, std::size_t size, std::size_t& headerLength,
                std::size_t& contentLength);
// True when `bytes` is exactly one complete DER/BER element with a definite
// length.
bool isOneElement(const unsigned char* bytes, std::size_t size);

}  // namespace win::detail::der
