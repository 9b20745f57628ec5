#include "pdf/SavedFile.h"

#include "pdf/PdfError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hoststandin::pdf {
namespace {

// Repeats a positioned read or write until all `count` bytes went through.
template <class Byte, class Io>
bool transferAll(Byte* p, std::size_t count, std::uint64_t offset, Io io)
{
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

} // namespace

SavedFile::SavedFile(std::string path, bool writable) : path_(std::move(path)), writable_(writable)
{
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
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool SavedFile::seek(std::uint64_t position)
{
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
    if (count > size - position_)
        count = static_cast<std::size_t>(size - position_);
    if (!readAt(position_, out, count))
        return 0;
    position_ += count;
    return count;
}

bool SavedFile::readAt(std::uint64_t offset, void* out, std::size_t count) const
{
    return transferAll(static_cast<unsigned char*>(out), count, offset,
                       [this](unsigned char* p, std::size_t n, off_t at) { return ::pread(fd_, p, n, at); });
}

bool SavedFile::writeAt(std::uint64_t offset, const void* bytes, std::size_t count)
{
    std::uint64_t size = length();
    if (!writable_ || (bytes == nullptr && count > 0) || offset > size || count > size - offset)
        return false;
    return transferAll(static_cast<const unsigned char*>(bytes), count, offset,
                       [this](const unsigned char* p, std::size_t n, off_t at) { return ::pwrite(fd_, p, n, at); });
}

} // namespace hoststandin::pdf
