// Issuer certificates and CRLs come over HTTP from addresses named inside
// certificates: the client reads whatever a server answers. A loopback server
// answers each request with the fuzz input as the raw response bytes.
#include "FuzzInput.h"
#include "FuzzDownloads.h"
#include "LoopbackServer.h"
#include "utils/Net.h"

#include <exception>
#include <string>

namespace {

fuzz::LoopbackServer& server()
{
    static fuzz::LoopbackServer* instance = new fuzz::LoopbackServer();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::scratchDataFolder();
    fuzz::boundDownloads();
    (void)server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    server().answerWith(std::string(reinterpret_cast<const char*>(data), size));
    Net::clearCaches();
    try {
        (void)Net::get("http://127.0.0.1:" + std::to_string(server().port) + "/issuer.p7c");
    } catch (const std::exception&) {
        // Refusing hostile input with an exception is the expected outcome.
    }
    return 0;
}
