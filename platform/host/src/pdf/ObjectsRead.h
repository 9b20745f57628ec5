// Which objects of a file qpdf has read so far. qpdf reads a document
// lazily: it learns an object only by moving its input to the object's
// offset (an object of an object stream: to that stream's offset, after
// which it reads every object of the stream), so an object whose place was
// never sought is still as the file has it and nobody can have changed it.
// The incremental-update appender compares only the objects read, and a
// signature touches the few objects it needs, not every object of the file.
//
// The input reports every offset it is moved to (sought); index() then
// learns from qpdf's cross-reference table where each object lies. Offsets
// sought before index() (while qpdf reads the table) count from then on.
// When qpdf rebuilds a damaged table after that (it scans the file from its
// first byte), objects may lie elsewhere than the index says: every object
// counts as read from then on. Memory: a few words per object of the table.
#pragma once

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/Types.h>

#include <cstdint>
#include <optional>
#include <vector>

class QPDF;

namespace hoststandin::pdf {

class ObjectsRead {
public:
    // The input was moved to `offset`.
    void sought(qpdf_offset_t offset);

    // Learns where the objects of `pdf`'s cross-reference table lie.
    void index(QPDF& pdf);

    // False when `og` is an object of the file that has not been read, so
    // that it is as the file has it; true for one read, and for any number
    // the table does not define (new objects among them).
    bool read(QPDFObjGen og) const;

    // Where the file has `og`, when its table puts it in the file itself
    // (not in an object stream).
    std::optional<std::uint64_t> offsetOf(QPDFObjGen og) const;

    // The highest object number that the table defines or that the trailer's
    // /Size leaves room for (0 for an empty table); new objects take
    // numbers above it.
    int highest() const { return highest_; }
    // The object of the table at that number (its generation), or the
    // number at generation 0.
    QPDFObjGen highestObject() const { return highestObject_; }

private:
    struct Entry {
        int number = 0;
        int generation = 0;
        int stream = 0;           // the object stream holding it, 0 when in the file
        std::uint64_t offset = 0; // in the file, or the index in the stream
    };
    const Entry* entryOf(QPDFObjGen og) const;
    void mark(qpdf_offset_t offset);

    bool indexed_ = false;
    bool rebuilt_ = false;                // qpdf scanned the file after index()
    std::vector<qpdf_offset_t> pending_;  // sought before index()
    std::vector<Entry> entries_;          // by number and generation
    std::vector<std::pair<std::uint64_t, std::size_t>> byOffset_;  // in-file entries by offset
    std::vector<bool> readEntries_;       // by position in entries_
    int highest_ = 0;
    QPDFObjGen highestObject_;
};

} // namespace hoststandin::pdf
