/*
 * Presents a SavedFile to qpdf as an InputSource over positions 0 to size_, optionally cut at a
 * revision's length and followed by extra bytes. Positions below fileEnd_ come from the file
 * through a single cached block filled by load. Positions from fileEnd_ on come from after_. read,
 * byteAt and findAndSkipNextEOL share position_ and that block. seek only moves position_, and
 * reports absolute moves to the observer. size_ is fixed at construction, so later growth of the
 * file is not seen.
 */
#include "pdf/SavedFileInput.h"

#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace hoststandin::pdf {

SavedFileInput::SavedFileInput(std::shared_ptr<const SavedFile> file, std::string name)
    : file_(std::move(file)), name_(std::move(name)), block_(new char[blockSize])
{
    size_ = static_cast<qpdf_offset_t>(file_->length());
    fileEnd_ = size_;
}

SavedFileInput::SavedFileInput(std::shared_ptr<const SavedFile> file, std::string name, std::uint64_t length)
    : SavedFileInput(std::move(file), std::move(name))
{
    // A length beyond the file is clamped: asking for 5000 bytes of a 3000-byte file gives 3000.
    if (length < static_cast<std::uint64_t>(size_))
        size_ = static_cast<qpdf_offset_t>(length);
    // fileEnd_ is set before after_ extends size_, so after_ starts right at the cut.
    fileEnd_ = size_;
}

SavedFileInput::SavedFileInput(std::shared_ptr<const SavedFile> file, std::string name, std::uint64_t length,
                               std::string after)
    : SavedFileInput(std::move(file), std::move(name), length)
{
    after_ = std::move(after);
    // With length 3000 and 9 extra bytes, size_ is 3009, and positions 3000 to 3008 map to
    // after_[0] through after_[8].
    size_ += static_cast<qpdf_offset_t>(after_.size());
}

// The block that holds `offset`: blocks start at multiples of their size, so
// that reads going backwards through a file (a chain of cross-reference
// sections) find the bytes before them in the block already read.
void SavedFileInput::load(qpdf_offset_t offset)
{
    // Offset 70000 loads the block that starts at 65536.
    const qpdf_offset_t start = offset - offset % static_cast<qpdf_offset_t>(blockSize);
    // The block stops at fileEnd_ and never reaches into after_. With fileEnd_ 100000, the block
    // at 65536 holds 34464 bytes.
    std::size_t count = static_cast<std::size_t>(std::min<qpdf_offset_t>(blockSize, fileEnd_ - start));
    // Clearing the length first means a failed read leaves no block marked as valid over partly
    // overwritten bytes.
    blockLength_ = 0;
    if (!file_->readAt(static_cast<std::uint64_t>(start), block_.get(), count))
        throw QPDFExc(qpdf_e_system, name_, "", offset, "the file cannot be read");
    blockStart_ = start;
    blockLength_ = count;
}

char SavedFileInput::byteAt(qpdf_offset_t offset)
{
    // The caller must keep offset below size_; after_ is indexed without a bounds check.
    if (offset >= fileEnd_)
        return after_[static_cast<std::size_t>(offset - fileEnd_)];
    if (offset < blockStart_ || offset >= blockStart_ + static_cast<qpdf_offset_t>(blockLength_))
        load(offset);
    return block_[static_cast<std::size_t>(offset - blockStart_)];
}

void SavedFileInput::seek(qpdf_offset_t offset, int whence)
{
    qpdf_offset_t target = 0;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        // Only absolute seeks are reported. Relative moves and rewind are not.
        if (observer_)
            observer_(offset);
        break;
    case SEEK_END:
        target = size_ + offset;
        break;
    case SEEK_CUR:
        target = position_ + offset;
        break;
    default:
        throw std::logic_error("invalid whence for a seek");
    }
    // A target past size_ is accepted; read then answers 0.
    if (target < 0)
        throw std::runtime_error(name_ + ": seek before beginning of buffer");
    position_ = target;
}

size_t SavedFileInput::read(char* buffer, size_t length)
{
    if (position_ >= size_) {
        last_offset = size_;
        return 0;
    }
    last_offset = position_;
    const std::size_t all = static_cast<std::size_t>(std::min<qpdf_offset_t>(size_ - position_,
                                                                             static_cast<qpdf_offset_t>(length)));
    // The file's bytes, then those after them.
    const std::size_t total =
        position_ >= fileEnd_ ? 0 : std::min(all, static_cast<std::size_t>(fileEnd_ - position_));
    if (all > total)
        std::memcpy(buffer + total, after_.data() + (position_ + static_cast<qpdf_offset_t>(total) - fileEnd_),
                    all - total);
    std::size_t done = 0;
    while (done < total) {
        qpdf_offset_t at = position_ + static_cast<qpdf_offset_t>(done);
        bool cached = at >= blockStart_ && at < blockStart_ + static_cast<qpdf_offset_t>(blockLength_);
        // A large uncached read bypasses the cache, and the block keeps what it held.
        if (!cached && total - done >= blockSize) {
            // Large reads (stream data) go straight into the caller's buffer.
            if (!file_->readAt(static_cast<std::uint64_t>(at), buffer + done, total - done))
                throw QPDFExc(qpdf_e_system, name_, "", at, "the file cannot be read");
            done = total;
            break;
        }
        if (!cached)
            load(at);
        std::size_t from = static_cast<std::size_t>(at - blockStart_);
        // n stops at the block's end, so the next pass loads the following block.
        std::size_t n = std::min(total - done, blockLength_ - from);
        std::memcpy(buffer + done, block_.get() + from, n);
        done += n;
    }
    position_ += static_cast<qpdf_offset_t>(all);
    return all;
}

void SavedFileInput::unreadCh(char)
{
    // The character is ignored; the source only steps back one byte, and stays put at 0.
    if (position_ > 0)
        --position_;
}

qpdf_offset_t SavedFileInput::findAndSkipNextEOL()
{
    // Returns the offset of the first CR or LF at or after the position, and leaves the position
    // after the whole run of CR/LF. For "ab\r\nc" read from 0, it returns 2 and leaves the
    // position at 4. With no line end, it answers size_.
    if (position_ >= size_) {
        last_offset = size_;
        position_ = size_;
        return size_;
    }
    qpdf_offset_t p = position_;
    while (p < size_) {
        char c = byteAt(p);
        if (c == '\r' || c == '\n')
            break;
        ++p;
    }
    if (p >= size_) {
        position_ = size_;
        return size_;
    }
    qpdf_offset_t result = p;
    position_ = p + 1;
    while (position_ < size_) {
        char c = byteAt(position_);
        if (c != '\r' && c != '\n')
            break;
        ++position_;
    }
    return result;
}

} // namespace hoststandin::pdf
