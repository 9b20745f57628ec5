// The data buffer of a signature: the bytes that its /ByteRange names, read
// from the saved file, at most 1024 bytes a call. The file is read in blocks
// of a fixed size (one system call per block, not per chunk); a write made
// into the file in place through the saved file drops what was read ahead, so
// such a write before a read is part of what that read returns.
#pragma once

#include "pdf/SavedFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace hoststandin::pdf {

class ByteRangeReader {
public:
    static constexpr std::size_t maxChunk = 1024;
    static constexpr std::size_t blockSize = 256 * 1024;

    // Ranges as (offset, length) pairs. Throws PdfError when a range runs past
    // the end of the file or the ranges overlap or go backwards.
    ByteRangeReader(std::shared_ptr<SavedFile> file,
                    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges);

    // Next chunk of at most min(max, 1024) bytes; false when everything has
    // been read or the file could not be read. The chunk stays valid until the
    // next call.
    bool next(std::size_t max, const unsigned char** chunk, std::size_t* length);

    // Total number of bytes named by the ranges.
    std::uint64_t total() const;

private:
    std::shared_ptr<SavedFile> file_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
    std::size_t range_ = 0;
    std::uint64_t inRange_ = 0;
    // Bytes read ahead: file offsets [blockStart_, blockStart_ + blockLength_),
    // valid while the file's write count is still blockWrites_.
    std::unique_ptr<unsigned char[]> block_;
    std::uint64_t blockStart_ = 0;
    std::size_t blockLength_ = 0;
    std::uint64_t blockWrites_ = 0;
};

} // namespace hoststandin::pdf
