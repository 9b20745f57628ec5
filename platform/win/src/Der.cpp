/*
 * Provides small DER helpers over byte vectors: tag-length-value elements, concatenations, sorted
 * SET OF contents, small INTEGERs and OBJECT IDENTIFIERs. It also reads an element's header
 * through OpenSSL to check that a buffer holds exactly one definite-length element.
 */
#include "Der.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <limits>

namespace win::detail::der {

// Lengths under 128 use the short form; longer ones use the long form with the fewest big-endian
// length bytes, e.g. 300 content bytes give 82 01 2C after the tag.
Bytes tlv(unsigned char tag, const Bytes& content) {
    Bytes out;
    out.reserve(content.size() + 6);
    out.push_back(tag);
    const std::size_t len = content.size();
    if (len < 0x80) {
        out.push_back(static_cast<unsigned char>(len));
    } else {
        unsigned char digits[sizeof(std::size_t)];
        std::size_t count = 0;
        for (std::size_t rest = len; rest != 0; rest >>= 8) {
            digits[count++] = static_cast<unsigned char>(rest & 0xFF);
        }
        out.push_back(static_cast<unsigned char>(0x80 | count));
        while (count > 0) out.push_back(digits[--count]);
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes concat(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
}

// Returns only the sorted elements joined together; the caller wraps them in the SET tag.
Bytes setOf(std::vector<Bytes> elements) {
    // Complete encodings never are proper prefixes of each other, so the
    // padding rule of X.690 11.6 reduces to a plain lexicographic order.
    std::sort(elements.begin(), elements.end());
    Bytes out;
    for (const Bytes& e : elements) out.insert(out.end(), e.begin(), e.end());
    return out;
}

// Encodes a non-negative value in the fewest bytes and prefixes a zero byte when the top bit is
// set, so it is not read as negative: 128 becomes 02 02 00 80, and 0 becomes 02 01 00.
Bytes smallInteger(unsigned value) {
    Bytes content;
    do {
        content.insert(content.begin(), static_cast<unsigned char>(value & 0xFF));
        value >>= 8;
    } while (value != 0);
    if (content.front() & 0x80) content.insert(content.begin(), 0);
    return tlv(kInteger, content);
}

// OBJ_txt2obj with no_name set accepts only dotted numbers; text it refuses yields an empty
// vector, which callers must check.
Bytes oid(const std::string& dotted) {
    ASN1_OBJECT* obj = OBJ_txt2obj(dotted.c_str(), 1);
    if (obj == nullptr) {
        ERR_clear_error();
        return {};
    }
    unsigned char* out = nullptr;
    const int len = i2d_ASN1_OBJECT(obj, &out);
    ASN1_OBJECT_free(obj);
    Bytes bytes;
    if (len > 0) bytes.assign(out, out + len);
    OPENSSL_free(out);
    ERR_clear_error();
    return bytes;
}

bool readHeader(const unsigned char* bytes, std::size_t size, std::size_t& headerLength,
                std::size_t& contentLength) {
    if (bytes == nullptr || size == 0 ||
        size > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
        return false;
    }
    const unsigned char* p = bytes;
    long length = 0;
    int tag = 0;
    int cls = 0;
    const int ret = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(size));
    ERR_clear_error();
    // 0x80 flags an error (a length past the end included); 0x21 (constructed,
    // indefinite) has no length to check.
    if ((ret & 0x80) != 0 || ret == 0x21 || length < 0) return false;
    headerLength = static_cast<std::size_t>(p - bytes);
    contentLength = static_cast<std::size_t>(length);
    return true;
}

// True only if the header and its content cover the buffer exactly: a 5-byte buffer with a 2-byte
// header and length 3 passes, while a buffer with trailing bytes fails.
bool isOneElement(const unsigned char* bytes, std::size_t size) {
    std::size_t header = 0;
    std::size_t length = 0;
    return readHeader(bytes, size, header, length) && header + length == size;
}

}  // namespace win::detail::der
