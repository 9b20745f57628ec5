// BinaryData from the host's data buffer: the bytes to sign or verify, read
// through the host in chunks of at most 1024 bytes.
#include "BinaryData.h"

#include "Host.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace {

constexpr std::size_t kFirstCapacity = 64 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// A document-sized buffer is asked to be backed by transparent huge pages
// where the system offers them: filling 100 MiB of fresh memory otherwise
// takes some 25 000 page faults, which cost several times more than hashing
// the bytes. Advice only: the buffer works the same when it is not taken.
void adviseHugePages(std::vector<unsigned char>& bytes)
{
#ifdef MADV_HUGEPAGE
    if (bytes.capacity() < 2 * kHugePage)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes.capacity()) & ~std::uintptr_t(kHugePage - 1);
    if (last > first)
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)bytes;
#endif
}

}  // namespace

BinaryData::BinaryData(HostDataBuffer buffer)
{
    readFrom(buffer, 0);
}

BinaryData BinaryData::fromDataBuffer(HostDataBuffer buffer, std::size_t sizeHint)
{
    BinaryData data;
    data.readFrom(buffer, sizeHint);
    return data;
}

void BinaryData::readFrom(HostDataBuffer buffer, std::size_t sizeHint)
{
    if (sizeHint > 0) {
        // Address space only: pages are taken as the bytes arrive. A hint
        // beyond what the system grants leaves the buffer to grow instead.
        try {
            bytes.reserve(sizeHint);
            adviseHugePages(bytes);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    const std::uint8_t* chunk = nullptr;
    std::size_t length = 0;
    while (host::readDataBuffer(buffer, chunk, length, HOST_DATA_BUFFER_CHUNK)) {
        // The host never hands out more than it was asked for; a larger length
        // would be a host fault and is not trusted to size the copy.
        if (chunk != nullptr && length != 0 && length <= HOST_DATA_BUFFER_CHUNK) {
            if (bytes.capacity() - bytes.size() < length) {
                // Doubling, each new buffer advised before the bytes move in.
                std::vector<unsigned char> larger;
                larger.reserve(std::max(kFirstCapacity, bytes.capacity() * 2));
                adviseHugePages(larger);
                larger.insert(larger.end(), bytes.begin(), bytes.end());
                bytes.swap(larger);
            }
            bytes.insert(bytes.end(), chunk, chunk + length);
        }
        chunk = nullptr;
        length = 0;
    }
}
