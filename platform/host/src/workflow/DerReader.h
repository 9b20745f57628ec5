// Reads DER elements one after the other, for bytes that come from a document
// or from the network: every length is checked against what is left of the
// bytes (or of the element that encloses them), and an indefinite length,
// which DER does not allow, ends the reading. Nothing is copied: elements
// point into the bytes given, which must outlive them. Nothing here throws,
// and the reading goes only as deep as its caller steps in, one level at a
// time.
//
//   DerReader top(bytes);
//   auto outer = top.next();                       // nullopt: nothing (more) to read
//   if (outer && outer->isUniversal(DerElement::sequence, true) && top.atEnd()) {
//       DerReader fields(*outer);
//       auto first = fields.next();
//   }
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace hoststandin::pdf {

struct DerElement {
    enum class Class { Universal, Application, Context, Private };
    // Universal tag numbers the host reads.
    static constexpr long octetString = 4;
    static constexpr long objectIdentifier = 6;
    static constexpr long sequence = 16;
    static constexpr long ia5String = 22;

    Class tagClass = Class::Universal;
    bool constructed = false;
    long number = 0;
    // The whole element (identifier, length and content), and its content.
    const unsigned char* encoding = nullptr;
    std::size_t encodingSize = 0;
    const unsigned char* content = nullptr;
    std::size_t contentSize = 0;

    bool is(Class c, long n, bool form) const { return tagClass == c && number == n && constructed == form; }
    bool isUniversal(long n, bool form) const { return is(Class::Universal, n, form); }
    // The content octets as a string.
    std::string contentBytes() const;
};

class DerReader {
public:
    DerReader(const unsigned char* bytes, std::size_t size);
    explicit DerReader(const std::string& bytes);
    // The elements that a constructed element holds.
    explicit DerReader(const DerElement& enclosing);

    // The next element; nullopt at the end of the bytes, or when what follows
    // is not a whole element of definite length within them (failed() tells
    // which, and the reader reads nothing more).
    std::optional<DerElement> next();
    bool atEnd() const { return !failed_ && at_ == size_; }
    bool failed() const { return failed_; }

private:
    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Whether the bytes are exactly one element whose constructed elements, at
// every level down to maxDepth and no deeper, hold whole elements that fill
// them to the byte: a document that passes has no length anywhere that
// runs past its enclosing element, and no nesting deeper than maxDepth.
bool isWellFormed(const std::string& bytes, std::size_t maxDepth);

// The dotted text of a universal OBJECT IDENTIFIER element ("2.16.76.1.7.1.11.1.1");
// empty when the element is not one or its encoding is not valid.
std::string oidText(const DerElement& element);

} // namespace hoststandin::pdf
