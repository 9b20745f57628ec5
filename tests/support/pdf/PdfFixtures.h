// Small PDF documents made at run time with qpdf, for the tests of the host's
// document layer, the appender and the workflows. Every builder answers the
// file's bytes; writeFile/readFile move them to and from disk.
#pragma once

#include "support/common/TempFolder.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testpdf {

// Kind of the cross-reference section that the written file ends with.
enum class XrefKind { Table, Stream };

struct FixtureOptions {
    XrefKind xref = XrefKind::Table;
    int pages = 1;
    bool signatureField = false; // an unsigned /FT /Sig field named "Signature1" on page 1
    bool visibleField = false;   // give that field a non-empty /Rect
    int rotate = 0;              // /Rotate of the pages
};

// A document with the requested pages, each with a line of text.
std::string makePdf(const FixtureOptions& options = {});

// The same one-page document protected with a user password: a blank one
// (it opens without asking), or `userPassword`.
std::string makeEncryptedPdf(const std::string& userPassword = "");

// The first half of a valid document: no trailer, no cross-reference section.
std::string makeTruncatedPdf();

// Bytes that are not a PDF at all.
std::string makeNotPdf();

// A document written by hand from object bodies, for input that qpdf would
// never write: body i becomes object i+1, object 1 is the catalog, and the
// cross-reference table has the right offsets unless a test breaks them.
// `trailerExtra` is added inside the trailer dictionary.
std::string makeRawPdf(const std::vector<std::string>& bodies, const std::string& trailerExtra = "");

// `bytes` (a whole file) with an incremental update appended by hand: the
// objects of `bodies` (number -> body, generation 0), a cross-reference table
// with one subsection per object, and a trailer of `trailerEntries` (e.g.
// "/Size 30 /Root 1 0 R") with /Prev naming the file's last section. For
// updates that no writer would make, such as an object that fills a number an
// earlier revision referred to without defining it.
std::string appendRawUpdate(const std::string& bytes, const std::map<int, std::string>& bodies,
                            const std::string& trailerEntries);

// An update that appendRawUpdate writes, with the choices no writer would make.
struct RawUpdate {
    std::map<int, std::string> bodies;  // number -> body
    std::map<int, int> generations;     // number -> generation of its body (0 when not named)
    std::string trailerEntries;         // e.g. "/Size 30 /Root 1 0 R"
    int xrefStream = 0;                 // not 0: the section is an uncompressed cross-reference
                                        // stream of this number, listed among its own entries
    std::string prev;                   // /Prev as written; empty: the file's last section
    std::map<int, std::size_t> offsets;  // number -> offset: entries for bytes already in the file
    // number -> (object stream, index): entries of objects in object streams
    // (of a cross-reference stream only)
    std::map<int, std::pair<int, int>> inStreams;
    std::string startxref;              // the offset "startxref" names; empty: the section's own
};

// The data of a cross-reference stream of /W [1 4 2]: one entry (type, field
// 2, field 3) after the other.
std::string xrefStreamEntries(const std::vector<std::array<std::uint64_t, 3>>& entries);

// The body of an object stream holding `objects` (number, body) in that order.
std::string objectStream(const std::vector<std::pair<int, std::string>>& objects);
std::string appendRawUpdate(const std::string& bytes, const RawUpdate& update);

// The folders on the way are made (support/common/Files.h).
void writeFile(const std::string& path, const std::string& bytes);
// Runs a shell command; answers its exit status and puts stdout+stderr into `output`.
int runCommand(const std::string& command, std::string* output = nullptr);
// The text as one single-quoted word of a shell command.
std::string shellWord(const std::string& text);
// `qpdf --check` of the file: true when qpdf finds no error and no warning.
bool qpdfCheck(const std::string& path, std::string* output = nullptr);
std::string readFile(const std::string& path);
// The file's bytes with one byte of its first content stream changed (a blank
// where there was none, or the reverse), which any signature over the first
// revision covers; raises std::runtime_error when the file has no stream.
std::string withASignedByteChanged(std::string bytes);

// Temporary folders of the tests.
using ::TempFolder;

} // namespace testpdf
