// Issuer certificates and CRLs come over HTTP from addresses named inside
// certificates: the client reads whatever a server answers. A loopback server
// answers each request with the fuzz input as the raw response bytes.
#include "FuzzInput.h"
#include "utils/Net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A loopback TCP server answers every connection with the current response bytes, whatever the
// request says, so the input reaches the client as a raw HTTP answer.
class RawServer {
public:
    RawServer()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname then reads the port actually
        // bound.
        address.sin_port = 0;
        // Without a listening server no input can be tested, so set-up failure aborts the process.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, 16) != 0)
            std::abort();
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // The thread captures this and is detached, which relies on the object never being
        // destroyed (see server()).
        std::thread([this] { serve(); }).detach();
    }

    void answerWith(std::string bytes)
    {
        // The mutex guards response, which the serving thread reads while a new input is
        // installed.
        std::lock_guard<std::mutex> lock(mutex);
        response = std::move(bytes);
    }

    unsigned short port = 0;

private:
    void serve()
    {
        for (;;) {
            int client = ::accept(fd, nullptr, nullptr);
            if (client < 0)
                continue;
            char request[4096];
            (void)::recv(client, request, sizeof(request), 0);
            std::string bytes;
            {
                std::lock_guard<std::mutex> lock(mutex);
                bytes = response;
            }
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                // MSG_NOSIGNAL keeps a client that closed early from raising SIGPIPE and killing
                // the process; a failed send just ends this reply.
                ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    int fd = -1;
    std::mutex mutex;
    std::string response;
};

RawServer& server()
{
    // Allocated and never deleted, so the detached thread's pointer stays valid until the process
    // exits.
    static RawServer* instance = new RawServer();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::scratchDataFolder();
    Net::Limits limits;
    // A 1 MiB body cap and a 2 s deadline stop one input from stalling or flooding a run.
    limits.maxBody = 1 << 20;
    limits.deadline = std::chrono::milliseconds(2000);
    Net::setLimits(limits);
    (void)server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    server().answerWith(std::string(reinterpret_cast<const char*>(data), size));
    // Caches are cleared on each run so that the request reaches the server and reads this input
    // rather than an earlier answer kept for the same address.
    Net::clearCaches();
    try {
        (void)Net::get("http://127.0.0.1:" + std::to_string(server().port) + "/issuer.p7c");
    } catch (const std::exception&) {
        // Refusing hostile input with an exception is the expected outcome.
    }
    return 0;
}
