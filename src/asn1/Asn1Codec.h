// Helpers of the ASN.1 value classes for filling and reading the generated
// structures directly: zeroed allocation, byte members, DER of a structure,
// decoding of the first value of a buffer, and DER tag/length parsing.
// Allocation failures raise std::runtime_error "Allocation for Seq failed!".
#pragma once

#include "Asn1Holders.h"
#include "Oid.h"

#include <asn_application.h>
#include <OBJECT_IDENTIFIER.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace asn1codec {

// A zero-filled structure, to be released through its descriptor.
template <class T>
T* allocate()
{
    void* p = std::calloc(1, sizeof(T));
    if (p == nullptr)
        throw std::runtime_error("Allocation for Seq failed!");
    return static_cast<T*>(p);
}

// Replaces the bytes of a buffer-and-size member (OCTET STRING, INTEGER,
// ANY, OBJECT IDENTIFIER, time types).
template <class S>
void setBytes(S& destination, const std::string& bytes)
{
    auto* buffer = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
    if (buffer == nullptr)
        throw std::runtime_error("Allocation for Seq failed!");
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = 0;
    std::free(destination.buf);
    destination.buf = buffer;
    destination.size = static_cast<decltype(destination.size)>(bytes.size());
}

template <class S>
bool copyBytes(S& destination, const S& source)
{
    setBytes(destination, std::string(reinterpret_cast<const char*>(source.buf),
                                      source.buf == nullptr ? 0 : static_cast<std::size_t>(source.size)));
    return true;
}

// DER of a structure; empty when the encoder refuses it.
std::string encode(asn_TYPE_descriptor_t* descriptor, const void* structure);

// Decodes the first value of bytes; consumed receives its length. An empty
// holder when the bytes do not start with a complete value.
template <class T>
Seq<T> decodePrefix(asn_TYPE_descriptor_t* descriptor, const std::string& bytes, std::size_t& consumed)
{
    consumed = 0;
    if (bytes.empty())
        return Seq<T>();
    void* structure = nullptr;
    asn_codec_ctx_t context = berDecodeContext();
    asn_dec_rval_t rv = ber_decode(&context, descriptor, &structure, bytes.data(), bytes.size());
    if (rv.code != RC_OK || rv.consumed == 0 || rv.consumed > bytes.size()) {
        ASN_STRUCT_FREE(*descriptor, structure);
        return Seq<T>();
    }
    consumed = rv.consumed;
    return Seq<T>(static_cast<T*>(structure), descriptor);
}

// The DER encoding of a primitive value: tag, definite length, content.
std::string derTlv(unsigned char tag, const std::string& content);

// Reads the identifier and length octets at offset (single-octet tag,
// definite length of at most four octets); offset then points at the
// content. False for anything malformed or running past the end.
bool readTagAndLength(const std::string& der, std::size_t& offset, std::size_t& length);

// Logs the WARNING of a conversion to OpenSSL of an empty structure.
void warnEmptyConversion();
// Clears OpenSSL's error queue, logs the ERROR of a refused conversion and
// raises CmsException "Ocorreu um problema inesperado".
[[noreturn]] void failConversion();

// The OpenSSL object parsed from der (d2i_X509_CRL, d2i_CMS_ContentInfo, ...);
// null with a WARNING when der is empty; a refusal raises as failConversion.
template <class T>
T* toLibraryObject(const std::string& der, T* (*parse)(T**, const unsigned char**, long))
{
    if (der.empty()) {
        warnEmptyConversion();
        return nullptr;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    T* object = parse(nullptr, &p, static_cast<long>(der.size()));
    if (object == nullptr)
        failConversion();
    return object;
}

// The parsed value of an Oid, or null when its text did not parse.
const OBJECT_IDENTIFIER_t* oidValue(const Oid& oid);

}  // namespace asn1codec
