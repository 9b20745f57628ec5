// The saved file of a document as the host hands it to a security handler:
// its length, a read position, reads, and writes over a range in place. A
// write never changes the file's length: the handler may only overwrite bytes
// that are already there (a name in a signature dictionary, the signature
// value in its reserved space).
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
    // Opens `path` for reading, and for in-place writing when `writable`.
    SavedFile(std::string path, bool writable);
    ~SavedFile();
    SavedFile(const SavedFile&) = delete;
    SavedFile& operator=(const SavedFile&) = delete;

    const std::string& path() const { return path_; }
    bool writable() const { return writable_; }

    // Current length in bytes (asked of the file system on every call).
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

    // Copies the whole file to the end of the open descriptor `fd` through a
    // bounded buffer (or inside the kernel); false on a read or write failure.
    bool copyTo(int fd) const;

private:
    std::string path_;
    bool writable_;
    int fd_ = -1;
    std::uint64_t position_ = 0;
    std::uint64_t writes_ = 0;
};

} // namespace hoststandin::pdf
