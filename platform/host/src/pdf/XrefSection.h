// One cross-reference section of a PDF file as a reader finds it at an offset:
// a table ("xref", subsections of entries, "trailer" and its dictionary) or a
// cross-reference stream (an object whose data holds entries of /W widths for
// the numbers that /Index lists), with what a hybrid table's /XRefStm stream
// adds, and the "startxref N %%EOF" that may follow the section.
//
// The reader parses with qpdf's tokenizer and parser over the file, one
// section at a time, and never follows a reference: a trailer's values stay as
// written. It throws std::runtime_error naming what does not read as a section,
// and TooManyEntriesException when a section declares more entries than the
// file's bytes can hold.
#pragma once

#include "pdf/ObjectParser.h"
#include "pdf/SavedFile.h"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace hoststandin::pdf {

class SavedFileInput;

// A section, or a chain of them, declares more entries than the file's bytes
// can hold: no writer makes one, and a reader that builds a table of every
// entry declared pays for each of them in time and memory.
class TooManyEntriesException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a section says of one object number: free, at an offset of the file,
// or at an index of an object stream.
struct XrefEntry {
    enum class Kind : std::uint8_t { Free, InFile, InStream };

    std::uint64_t field = 0;     // InFile: the offset; InStream: the object stream's number
    int number = 0;
    std::uint32_t index = 0;     // InStream: the index in the object stream
    std::uint16_t generation = 0;  // InFile: the generation; 0 otherwise
    Kind kind = Kind::Free;

    static XrefEntry free(int number);
    static XrefEntry inFile(int number, std::uint64_t offset, std::uint16_t generation);
    static XrefEntry inStream(int number, std::uint64_t stream, std::uint32_t index);

    bool defined() const { return kind != Kind::Free; }
    bool operator==(const XrefEntry& other) const;
    bool operator!=(const XrefEntry& other) const { return !(*this == other); }
};

// What a reader resolves for each object number of a revision.
using XrefEntries = std::unordered_map<int, XrefEntry>;

struct XrefSection {
    enum class Kind { Table, Stream };

    // "startxref N %%EOF" right after a section.
    struct Startxref {
        std::uint64_t offset = 0;  // N: the section it names
        std::uint64_t eofEnd = 0;  // just after "%%EOF"
        std::uint64_t end = 0;     // after the end of line that follows "%%EOF", when there is one
    };

    Kind kind = Kind::Table;
    std::uint64_t offset = 0;
    std::optional<int> streamNumber;        // a cross-reference stream's own object number
    QPDFObjectHandle trailer;               // the table's trailer, or the stream's dictionary
    std::optional<std::uint64_t> prev;      // /Prev
    std::optional<std::uint64_t> xrefStm;   // a hybrid table's /XRefStm
    // The entries in the order a reader takes them: the table's (or the
    // stream's) first, then those of a hybrid table's /XRefStm stream, then
    // the table's free entries of numbers that the stream defines. When a
    // number comes twice, readers take its first entry.
    std::vector<XrefEntry> entries;
    // A number (not 0) that the entries name more than once; a hybrid table's
    // free entry of a number its stream defines does not count.
    std::optional<int> definedTwice;
    // What qpdf had to guess to read the trailer or a stream's dictionary
    // (ObjectParser), e.g. /Root named twice; empty when nothing.
    std::string ambiguity;
    std::optional<Startxref> startxref;
};

class XrefSectionReader {
public:
    // Reads the file's first `length` bytes (an earlier revision of it), or
    // all of it when it is shorter.
    explicit XrefSectionReader(std::shared_ptr<const SavedFile> file, std::uint64_t length = UINT64_MAX);
    ~XrefSectionReader();
    XrefSectionReader(const XrefSectionReader&) = delete;
    XrefSectionReader& operator=(const XrefSectionReader&) = delete;

    // The section at `offset`. A hybrid table's /XRefStm stream is read too
    // when it names an offset inside the file. Throws std::runtime_error when
    // the bytes there are not a section, TooManyEntriesException when it
    // declares more entries than the file's bytes can hold.
    XrefSection read(std::uint64_t offset);

private:
    QPDFObjectHandle readAt(std::uint64_t offset, XrefSection& section);
    void readTable(XrefSection& section);
    void readStream(QPDFObjectHandle dictionary, XrefSection& section);
    void readStartxref(XrefSection& section);
    QPDFObjectHandle dictionaryHere(XrefSection& section);
    void expect(QPDFTokenizer::token_type_e type, const char* value);
    char byteAt(std::uint64_t offset);

    std::shared_ptr<const SavedFile> file_;
    std::uint64_t length_ = 0;
    std::shared_ptr<SavedFileInput> input_;
    std::unique_ptr<QPDFTokenizer> tokenizer_;
    ObjectParser parser_;  // holds what the trailers refer to
};

} // namespace hoststandin::pdf
