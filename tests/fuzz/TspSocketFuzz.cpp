// The TCP time-stamp frame: the client connects to port 318 (its only port),
// sends one framed request and reads the answer, which a loopback server makes
// of the fuzz input (length field, flag and body, or any bytes), then closes.
//
// So that the fuzzer neither needs nor takes the machine's port 318, the
// program moves into a network namespace of its own first (only its loopback
// there); where no namespace can be made it listens on the shared loopback,
// and says so when the port is taken.
#include "FuzzInput.h"
#include "BinaryData.h"
#include "LoopbackServer.h"
#include "support/common/OwnNetwork.h"
#include "support/pki/TestPki.h"
#include "timestamp/TSPSocket.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace {

void ownNetwork()
{
    std::string reason;
    if (!testnet::enterOwnNetwork(reason))
        std::fprintf(stderr, "tspsocket: %s; listening on the shared loopback port 318\n", reason.c_str());
}

// Reads one request frame (length, flag and body).
bool readFrame(int client)
{
    unsigned char header[4];
    if (!fuzz::LoopbackServer::readExactly(client, header, sizeof(header)))
        return false;
    std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                         (std::size_t{header[2]} << 8) | header[3];
    unsigned char buffer[4096];
    while (length > 0) {
        const std::size_t chunk = length < sizeof(buffer) ? length : sizeof(buffer);
        if (!fuzz::LoopbackServer::readExactly(client, buffer, chunk))
            return false;
        length -= chunk;
    }
    return true;
}

fuzz::LoopbackServer& server()
{
    static fuzz::LoopbackServer* instance = new fuzz::LoopbackServer(318, readFrame);
    return *instance;
}

const BinaryData& request()
{
    static const BinaryData* bytes = new BinaryData(testpki::tsRequest("signature value"));
    return *bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::scratchDataFolder();
    ownNetwork();
    TSPSocket::setTransferTimeout(Poco::Timespan(2, 0));
    (void)server();
    (void)request();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    server().answerWith(std::string(reinterpret_cast<const char*>(data), size));
    try {
        TSPSocket socket("127.0.0.1");
        (void)socket.getTimeStampToken(request());
    } catch (const std::exception&) {
        // Frames and responses that cannot be read are refused with an exception
        // (the library's own exceptions derive from std::exception too).
    }
    return 0;
}
