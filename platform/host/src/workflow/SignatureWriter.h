// Places a signature into a document the way a PDF viewer does: a signature
// field (an unsigned one that is there, or a new one), its signature or
// document time-stamp dictionary with a /ByteRange and a /Contents
// placeholder of the reserved size, written as an incremental update; then
// the value embedded into the placeholder in place.
//
// Throws PdfError with a message for the user.
#pragma once

#include "pdf/PdfDocument.h"
#include "pdf/SavedFile.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hoststandin::pdf {

enum class SignatureType { Signature, DocTimeStamp };

struct FieldPlacement {
    std::string fieldName;             // empty: the first unsigned field, else a new one
    std::optional<int> page;           // 1-based page of a visible field
    std::array<double, 4> rect{};      // llx lly urx ury of a visible field
};

struct PreparedSignature {
    QPDFObjectHandle field;
    QPDFObjectHandle widget;           // the field's annotation
    QPDFObjectHandle signature;        // the /V dictionary
    std::string name;                  // fully qualified field name
    bool visible = false;
};

struct WrittenSignature {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> byteRange; // (offset, length) pairs
    std::uint64_t contentsOffset = 0;  // first hexadecimal digit of /Contents
    std::size_t reserved = 0;          // bytes of value room
};

class SignatureWriter {
public:
    // Largest value size that a handler may ask to reserve.
    static constexpr std::size_t maxReserved = 1u << 20;

    // Chooses or creates the field and makes the dictionary (in memory only;
    // the field refers to it from write() on).
    // `handlerName` becomes /Filter; `utcNow` gives /M.
    static PreparedSignature prepare(PdfDocument& doc, SignatureType type, const std::string& handlerName,
                                     const FieldPlacement& placement, const std::string& pdfDate);

    // Writes the document's bytes and the update into the open file `fd` of
    // `path` (empty, created by the caller) and makes that file the document's
    // saved file, writable in place.
    static WrittenSignature write(PdfDocument& doc, const PreparedSignature& prepared, std::size_t reserved,
                                  int fd, const std::string& path);

    // Embeds the value as upper-case hexadecimal digits; the rest of the
    // placeholder keeps its zeros. Refused when the value does not fit.
    static void embed(SavedFile& file, const WrittenSignature& written, const unsigned char* value,
                      std::size_t length);

    // "D:YYYYMMDDHHMMSS+00'00'" of a moment in seconds since 1970 (UTC).
    static std::string pdfDate(std::int64_t secondsSince1970);
};

} // namespace hoststandin::pdf
