// The saved file of a document as the host hands it to a security handler:
// its length, a read position, reads, and writes over a range in place. A
// write never changes the file's length: the handler may only overwrite bytes
// that are already there (a name in a signature dictionary, the signature
// value in its reserved space).
//
// A file whose %PDF- header follows a few bytes of preface is seen from its
// header on, as qpdf reads it: every offset, length and range of the document
// (its cross-reference entries, startxref, a signature's /ByteRange) counts
// from the header, and the preface is no part of the document; copyTo leaves
// it out, so that a copy begins at its header as a PDF file should.
//
// Throws PdfError when the file cannot be opened; read and write answer false
// or 0 on failure so that callers behind the C interface need no handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hoststandin::pdf {

class SavedFile {
public:
    // Opens `path` for reading, and for in-place writing when `writable`;
    // `start` is the file offset of the document's %PDF- header.
    SavedFile(std::string path, bool writable, std::uint64_t start = 0);
    ~SavedFile();
    SavedFile(const SavedFile&) = delete;
    SavedFile& operator=(const SavedFile&) = delete;

    const std::string& path() const { return path_; }
    bool writable() const { return writable_; }
    // The file offset where the document begins (the bytes of preface before it).
    std::uint64_t start() const { return start_; }

    // Current length in bytes from the document's start (asked of the file
    // system on every call). Every offset below counts from there too.
    std::uint64_t length() const;

    // Moves the read position; false when it lies beyond the end.
    bool seek(std::uint64_t position);
    std::uint64_t position() const { return position_; }

    // Reads up to `count` bytes from the read position and advances it;
    // answers the number read (0 at the end or on failure).
    std::size_t read(void* out, std::size_t count);

    // Reads `count` bytes at `offset` without moving the read position;
    // false unless all of them could be read.
    bool readAt(std::uint64_t offset, void* out, std::size_t count) const;

    // Overwrites `count` bytes at `offset`. Refused (false) when the range
    // runs past the end of the file or the file was opened read-only.
    bool writeAt(std::uint64_t offset, const void* bytes, std::size_t count);

    // Counts the writes made through writeAt, so that a reader holding bytes
    // read ahead can tell that they may be stale.
    std::uint64_t writeCount() const { return writes_; }

    // Copies the whole document (the file from its start) to the end of the
    // open descriptor `fd` through a bounded buffer (or inside the kernel);
    // false on a read or write failure.
    bool copyTo(int fd) const;

private:
    std::string path_;
    bool writable_;
    std::uint64_t start_;
    int fd_ = -1;
    std::uint64_t position_ = 0;
    std::uint64_t writes_ = 0;
};

} // namespace hoststandin::pdf
