/*
 * Streams the bytes a signature's /ByteRange names from the saved file. The constructor checks
 * once that the ranges fit the file and run forward without overlap. next() then moves through
 * them with range_ and inRange_, reading up to one block ahead into a buffer that stays valid only
 * while the file's write count is unchanged.
 */
#include "pdf/ByteRangeReader.h"

#include "pdf/PdfError.h"

#include <algorithm>

namespace hoststandin::pdf {

ByteRangeReader::ByteRangeReader(std::shared_ptr<SavedFile> file,
                                 std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges)
    : file_(std::move(file)), ranges_(std::move(ranges))
{
    if (!file_)
        throw PdfError("no saved file for the signature's data");
    std::uint64_t size = file_->length();
    std::uint64_t end = 0;
    for (const auto& [offset, length] : ranges_) {
        // Ranges must ascend without overlap and fit the file; with size 1000, (0,100) then
        // (50,10) throws. Comparing length with size - offset avoids overflowing offset + length.
        if (offset < end || offset > size || length > size - offset)
            throw PdfError("the signature's /ByteRange does not fit the file");
        end = offset + length;
    }
}

bool ByteRangeReader::next(std::size_t max, const unsigned char** chunk, std::size_t* length)
{
    if (chunk == nullptr || length == nullptr)
        return false;
    *chunk = nullptr;
    *length = 0;
    // Finished and zero-length ranges are skipped here.
    while (range_ < ranges_.size() && inRange_ >= ranges_[range_].second) {
        ++range_;
        inRange_ = 0;
    }
    if (range_ >= ranges_.size())
        return false;
    // A max of 0 means the full 1024; a range with 100 bytes left caps the chunk at 100.
    std::size_t want = std::min<std::size_t>(max == 0 ? maxChunk : max, maxChunk);
    std::uint64_t left = ranges_[range_].second - inRange_;
    if (want > left)
        want = static_cast<std::size_t>(left);
    const std::uint64_t at = ranges_[range_].first + inRange_;
    const bool buffered = blockLength_ > 0 && blockWrites_ == file_->writeCount() && at >= blockStart_ &&
                          at + want <= blockStart_ + blockLength_;
    if (!buffered) {
        // Read ahead to the end of the range, at most one block.
        if (!block_)
            block_.reset(new unsigned char[blockSize]);
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, left));
        // The block is marked empty before the read, so a failed read leaves no stale bytes; the
        // position is not advanced and the chunk stays null.
        blockLength_ = 0;
        blockWrites_ = file_->writeCount();
        if (!file_->readAt(at, block_.get(), count))
            return false;
        blockStart_ = at;
        blockLength_ = count;
    }
    inRange_ += want;
    *chunk = block_.get() + (at - blockStart_);
    *length = want;
    return true;
}

std::uint64_t ByteRangeReader::total() const
{
    std::uint64_t sum = 0;
    for (const auto& range : ranges_)
        sum += range.second;
    return sum;
}

} // namespace hoststandin::pdf
