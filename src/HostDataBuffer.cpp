// BinaryData from the host's data buffer: the bytes to sign or verify, read
// through the host in chunks of at most 1024 bytes.
#include "BinaryData.h"

#include "Host.h"

BinaryData::BinaryData(HostDataBuffer buffer)
{
    const std::uint8_t* chunk = nullptr;
    std::size_t length = 0;
    while (host::readDataBuffer(buffer, chunk, length, HOST_DATA_BUFFER_CHUNK)) {
        // The host never hands out more than it was asked for; a larger length
        // would be a host fault and is not trusted to size the copy.
        if (chunk != nullptr && length != 0 && length <= HOST_DATA_BUFFER_CHUNK)
            bytes.insert(bytes.end(), chunk, chunk + length);
        chunk = nullptr;
        length = 0;
    }
    resetBio(bytes.data(), bytes.size());
}
