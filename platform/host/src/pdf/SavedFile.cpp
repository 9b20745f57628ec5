/*
 * Serves a document's bytes from one open descriptor, with every offset shifted by start_, so that
 * offset 0 is the %PDF- header and never the preface. read keeps a sequential position on top of
 * readAt. length asks fstat on every call, so the bounds checks in seek, read and writeAt always
 * use the file as it is now. writeAt refuses any range that reaches past that length, which keeps
 * the file from growing. copyTo works on raw file offsets: it starts at start_ and copies to the
 * file's end.
 */
#include "pdf/SavedFile.h"

#include "pdf/PdfError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace hoststandin::pdf {
namespace {

// Repeats a positioned read or write until all `count` bytes went through.
template <class Byte, class Io>
bool transferAll(Byte* p, std::size_t count, std::uint64_t offset, Io io)
{
    // A result of 0 from pread or pwrite counts as failure, because retrying it would loop
    // forever. EINTR retries without moving the pointer or the offset.
    while (count > 0) {
        ssize_t n = io(p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The length of the file on disk, preface included.
std::uint64_t fileSize(int fd)
{
    struct stat st {};
    // A failed fstat gives 0, so length() is 0, seek accepts only position 0, and read answers 0.
    if (::fstat(fd, &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace

SavedFile::SavedFile(std::string path, bool writable, std::uint64_t start)
    : path_(std::move(path)), writable_(writable), start_(start)
{
    // O_CLOEXEC keeps the descriptor from passing into programs started through exec.
    fd_ = ::open(path_.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd_ < 0)
        throw PdfError("cannot open " + path_ + ": " + std::strerror(errno));
}

SavedFile::~SavedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::uint64_t SavedFile::length() const
{
    const std::uint64_t size = fileSize(fd_);
    // A 1000-byte file with start_ 10 has length 990. A file shorter than its preface has length 0
    // and does not wrap around.
    return size > start_ ? size - start_ : 0;
}

bool SavedFile::seek(std::uint64_t position)
{
    // A position equal to the length is allowed; a read from there answers 0.
    if (position > length())
        return false;
    position_ = position;
    return true;
}

std::size_t SavedFile::read(void* out, std::size_t count)
{
    std::uint64_t size = length();
    if (out == nullptr || position_ >= size)
        return 0;
    // With size 100, position 90 and count 50, only 10 bytes are read.
    if (count > size - position_)
        count = static_cast<std::size_t>(size - position_);
    if (!readAt(position_, out, count))
        return 0;
    position_ += count;
    return count;
}

bool SavedFile::readAt(std::uint64_t offset, void* out, std::size_t count) const
{
    return transferAll(static_cast<unsigned char*>(out), count, start_ + offset,
                       [this](unsigned char* p, std::size_t n, off_t at) { return ::pread(fd_, p, n, at); });
}

bool SavedFile::writeAt(std::uint64_t offset, const void* bytes, std::size_t count)
{
    std::uint64_t size = length();
    // The bound is written as count > size - offset so it cannot overflow. With size 100, offset
    // 90 and count 20, the write is refused.
    if (!writable_ || (bytes == nullptr && count > 0) || offset > size || count > size - offset)
        return false;
    // The count goes up before the transfer, so a write that fails partway still marks bytes read
    // earlier as possibly stale.
    ++writes_;
    return transferAll(static_cast<const unsigned char*>(bytes), count, start_ + offset,
                       [this](const unsigned char* p, std::size_t n, off_t at) { return ::pwrite(fd_, p, n, at); });
}

bool SavedFile::copyTo(int fd) const
{
    const std::uint64_t size = fileSize(fd_);
    // If the preface is longer than the file, from equals size and nothing is copied.
    loff_t from = static_cast<loff_t>(std::min(start_, size));
    // copy_file_range moves the bytes inside the kernel (or shares extents);
    // where it is not supported, a bounded buffer does the same.
    while (static_cast<std::uint64_t>(from) < size) {
        // copy_file_range advances from itself. A null output offset makes it write at fd's own
        // position and move that position.
        ssize_t copied = ::copy_file_range(fd_, &from, fd, nullptr, static_cast<std::size_t>(size - from), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied > 0)
            continue;
        if (copied == 0)
            return false; // the file shrank under us
        // These errors mean the kernel copy is not supported here; any other error is a real
        // failure.
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return false;
        constexpr std::size_t bufferSize = 1 << 20;
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferSize]);
        while (static_cast<std::uint64_t>(from) < size) {
            // If 3 MiB remain, the copy runs as three 1 MiB rounds.
            std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, size - from));
            if (!transferAll(buffer.get(), count, static_cast<std::uint64_t>(from),
                             [this](unsigned char* p, std::size_t n, off_t at) { return ::pread(fd_, p, n, at); }))
                return false;
            // The output is written at its own position; the offset goes unused.
            if (!transferAll(static_cast<const unsigned char*>(buffer.get()), count, 0,
                             [fd](const unsigned char* p, std::size_t n, off_t) { return ::write(fd, p, n); }))
                return false;
            from += static_cast<loff_t>(count);
        }
    }
    return true;
}

} // namespace hoststandin::pdf
