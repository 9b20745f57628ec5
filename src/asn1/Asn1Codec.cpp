/*
 * Encodes asn1c structures to DER and writes or reads DER tag-and-length headers by hand. It also
 * reports a failed conversion to an OpenSSL object by clearing OpenSSL's error queue, logging and
 * then throwing. encode gathers the encoder's output chunk by chunk into one string.
 */
#include "asn1/Asn1Codec.h"

#include "Logger.h"
#include "PadesException.h"

#include <der_encoder.h>

#include <openssl/err.h>

namespace asn1codec {
namespace {

// This is der_encode's output callback. key is the std::string that encode passes in, and
// returning 0 lets encoding go on.
int appendChunk(const void* buffer, size_t size, void* key)
{
    static_cast<std::string*>(key)->append(static_cast<const char*>(buffer), size);
    return 0;
}

}  // namespace

std::string encode(asn_TYPE_descriptor_t* descriptor, const void* structure)
{
    if (structure == nullptr)
        return {};
    std::string out;
    asn_enc_rval_t rv = der_encode(descriptor, const_cast<void*>(structure), appendChunk, &out);
    // Any output appended before the encoder refused is thrown away.
    return rv.encoded < 0 ? std::string() : out;
}

std::string derTlv(unsigned char tag, const std::string& content)
{
    std::string out(1, static_cast<char>(tag));
    const std::size_t length = content.size();
    // Below 128 the length takes one octet. Otherwise it uses the long form: e.g. 300 gives 0x82
    // 0x01 0x2C, that is 0x80 plus the count of big-endian length octets, then those octets.
    if (length < 0x80) {
        out += static_cast<char>(length);
    } else {
        std::string octets;
        for (std::size_t rest = length; rest != 0; rest >>= 8)
            octets.insert(octets.begin(), static_cast<char>(rest & 0xFF));
        out += static_cast<char>(0x80 | octets.size());
        out += octets;
    }
    return out + content;
}

void warnEmptyConversion() { LOG_WARNING("Houve a tentativa de converter para Openssl um CMS vazio"); }

void failConversion()
{
    ERR_clear_error();
    LOG_ERROR("Não foi possível converter um CMS para Openssl");
    throw CmsException("Ocorreu um problema inesperado");
}

bool readTagAndLength(const std::string& der, std::size_t& offset, std::size_t& length)
{
    // When the low five tag bits are all set, the tag runs over several octets, and that form is
    // refused.
    if (offset >= der.size() || (static_cast<unsigned char>(der[offset]) & 0x1F) == 0x1F)
        return false;
    ++offset;
    if (offset >= der.size())
        return false;
    const auto first = static_cast<unsigned char>(der[offset++]);
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t count = first & 0x7F;
        // A count of 0 is the indefinite form (0x80) and is refused. For example, 0x82 0x01 0x2C
        // reads as 300, and offset ends on the first content octet.
        if (count == 0 || count > 4 || offset + count > der.size())
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(der[offset++]);
    }
    return length <= der.size() - offset;
}

}  // namespace asn1codec

namespace asn1codec {

const OBJECT_IDENTIFIER_t* oidValue(const Oid& oid)
{
    const auto& value = oid.getValue();
    return value.empty() ? nullptr : &*value;
}

}  // namespace asn1codec
