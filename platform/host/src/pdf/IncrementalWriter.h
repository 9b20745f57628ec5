// Builds an incremental update of a PDF file: the indirect objects that are new
// or changed since the document was read are appended after the file's last
// byte, followed by a cross-reference section of the same kind as the file's
// last one (table or stream) and a trailer whose /Prev names that section.
// Nothing before the end of the original file is ever changed, which keeps
// earlier signatures valid.
//
// Throws PdfError when the original's last section cannot be found (damaged
// or truncated file) or when the document is encrypted.
#pragma once

#include <qpdf/QPDFObjGen.hh>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QPDF;
class QPDFObjectHandle;

namespace hoststandin::pdf {

class ObjectsRead;
class SavedFile;

enum class XrefKind { Table, Stream };

// Where a file's last cross-reference section is and of which kind it is.
struct LastSection {
    std::size_t offset = 0;
    XrefKind kind = XrefKind::Table;
};

// Finds the section named by the file's last "startxref"; throws PdfError
// when the file does not end with one that points at a section. The file form
// reads only the end of the file and the section's first bytes.
LastSection findLastSection(const std::string& fileBytes);
LastSection findLastSection(const SavedFile& file);

class IncrementalWriter {
public:
    // Body text written in place of an object's own serialisation (what stands
    // between "N G obj" and "endobj"). An object with an override is written
    // whether it changed or not.
    using Overrides = std::map<QPDFObjGen, std::string>;

    struct Update {
        std::string bytes;                          // what follows the original's last byte
        std::map<QPDFObjGen, std::size_t> offsets;  // file offset of each written "N G obj"
        std::size_t previousLength = 0;             // length of the original file
    };

    // Compares `changed` (read from `originalBytes` and modified since) with a
    // fresh reading of `originalBytes` and builds the update. When nothing
    // changed and there is no override, the update is empty.
    static Update build(QPDF& changed, const std::string& originalBytes,
                        const Overrides& overrides = {});
    // The same for a document read from the file `original`, which is never
    // held in memory whole: objects are read again one at a time, and the data
    // of a stream read from the file is taken as unchanged unless qpdf reports
    // it modified (the host makes new content into new stream objects and
    // never replaces the data of one it read). Only the objects that qpdf
    // holds are compared; with `read` (what qpdf has read of the file, see
    // ObjectsRead), only those it read or made, so that the cost follows what
    // changed, not the size of the document.
    static Update build(QPDF& changed, std::shared_ptr<const SavedFile> original, const Overrides& overrides = {},
                        const ObjectsRead* read = nullptr);

private:
    struct Original {
        LastSection last;
        std::size_t length = 0;
        bool endsWithLine = false; // the last byte ends a line
    };
    // Answers whether an object of the changed document must be written.
    using ChangeTest = std::function<bool(QPDFObjectHandle&)>;
    static Update build(QPDF& changed, const Original& source, const Overrides& overrides,
                        const ChangeTest& changedSince, const ObjectsRead* read);
};

} // namespace hoststandin::pdf
