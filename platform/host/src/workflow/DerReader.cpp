/*
 * Steps through DER one element at a time with OpenSSL's ASN1_get_object, which reads only the
 * identifier and length. Each element is a view of pointers into the caller's bytes, and the
 * reader moves past its whole encoding. A reader that fails once returns nothing more.
 * fillsExactly recurses through nested readers to check every length down to a depth limit.
 * oidText hands one element's own encoding to OpenSSL to get its dotted text.
 */
#include "workflow/DerReader.h"

#include "workflow/OpenSslHandles.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>
#include <memory>

namespace hoststandin::pdf {
namespace {

using ObjectPtr = std::unique_ptr<ASN1_OBJECT, FreeWith<ASN1_OBJECT_free>>;

DerElement::Class classOf(int xclass)
{
    switch (xclass) {
    case V_ASN1_APPLICATION:
        return DerElement::Class::Application;
    case V_ASN1_CONTEXT_SPECIFIC:
        return DerElement::Class::Context;
    case V_ASN1_PRIVATE:
        return DerElement::Class::Private;
    default:
        return DerElement::Class::Universal;
    }
}

// The constructed element's elements, and theirs, fill it exactly; `depth`
// levels below it are still allowed.
bool fillsExactly(const DerElement& element, std::size_t depth)
{
    if (!element.constructed)
        return true;
    // A constructed element with no depth left fails, even an empty one. With maxDepth 1, a
    // SEQUENCE inside a SEQUENCE fails here.
    if (depth == 0)
        return false;
    DerReader inside(element);
    while (auto part = inside.next()) {
        if (!fillsExactly(*part, depth - 1))
            return false;
    }
    // atEnd is false after a failed read, so trailing bytes that are not whole elements refuse the
    // enclosing element.
    return inside.atEnd();
}

} // namespace

std::string DerElement::contentBytes() const
{
    return std::string(reinterpret_cast<const char*>(content), contentSize);
}

// A null pointer gives size 0, so next() returns nullopt at once and never reads through it.
DerReader::DerReader(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(bytes == nullptr ? 0 : size)
{
}

DerReader::DerReader(const std::string& bytes)
    : DerReader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())
{
}

DerReader::DerReader(const DerElement& enclosing) : DerReader(enclosing.content, enclosing.contentSize) {}

std::optional<DerElement> DerReader::next()
{
    if (failed_ || at_ == size_)
        return std::nullopt;
    const std::size_t left = size_ - at_;
    // ASN1_get_object takes its bound as a long, so a span larger than LONG_MAX cannot be passed
    // and fails the reader.
    if (left > static_cast<std::size_t>(LONG_MAX)) {
        failed_ = true;
        return std::nullopt;
    }
    const unsigned char* start = bytes_ + at_;
    const unsigned char* p = start;
    long length = 0;
    int tag = 0, xclass = 0;
    const int header = ASN1_get_object(&p, &length, &tag, &xclass, static_cast<long>(left));
    ERR_clear_error();
    // 0x80 flags a header that does not parse or a length past the end; 0x21
    // is a constructed element of indefinite length, which DER excludes.
    const std::size_t headerSize = static_cast<std::size_t>(p - start);
    if ((header & 0x80) != 0 || header == 0x21 || length < 0 || headerSize > left ||
        static_cast<unsigned long>(length) > left - headerSize) {
        failed_ = true;
        return std::nullopt;
    }
    DerElement element;
    element.tagClass = classOf(xclass);
    element.constructed = (header & V_ASN1_CONSTRUCTED) != 0;
    element.number = tag;
    element.encoding = start;
    element.content = p;
    element.contentSize = static_cast<std::size_t>(length);
    element.encodingSize = headerSize + element.contentSize;
    // Skips the content, so the next call reads the following sibling and never steps inside this
    // element.
    at_ += element.encodingSize;
    return element;
}

bool isWellFormed(const std::string& bytes, std::size_t maxDepth)
{
    DerReader reader(bytes);
    const auto element = reader.next();
    return element && reader.atEnd() && fillsExactly(*element, maxDepth);
}

std::string oidText(const DerElement& element)
{
    if (!element.isUniversal(DerElement::objectIdentifier, false) ||
        element.encodingSize > static_cast<std::size_t>(LONG_MAX))
        return std::string();
    const unsigned char* p = element.encoding;
    ObjectPtr oid(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(element.encodingSize)));
    char text[128];
    const int n = oid ? OBJ_obj2txt(text, sizeof text, oid.get(), 1) : -1;
    ERR_clear_error();
    // OBJ_obj2txt returns the full text length even when it truncates. A count of 128 or more
    // returns empty rather than part of the identifier.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text)
        return std::string();
    return text;
}

} // namespace hoststandin::pdf
