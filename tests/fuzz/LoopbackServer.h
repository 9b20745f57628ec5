// A loopback TCP server for the fuzz programs whose input is what a peer
// answers: each connection has its request read (by the function given, or
// one recv), then gets the current answer bytes and is closed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace fuzz {

class LoopbackServer {
public:
    // Reads the request from a connected socket; false drops the connection.
    using RequestReader = std::function<bool(int client)>;

    // Listens on 127.0.0.1:port (0: an ephemeral port); aborts when it cannot.
    explicit LoopbackServer(unsigned short wanted = 0, RequestReader reader = {}) : readRequest(std::move(reader))
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(wanted);
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
            std::perror("fuzz: cannot listen on the loopback");
            std::abort();
        }
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    void answerWith(std::string bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        response = std::move(bytes);
    }

    // Receives exactly size bytes; false when the peer ends first.
    static bool readExactly(int client, unsigned char* into, std::size_t size)
    {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::recv(client, into + got, size - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    unsigned short port = 0;

private:
    void serve()
    {
        for (;;) {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client < 0)
                continue;
            bool answer = true;
            if (readRequest) {
                answer = readRequest(client);
            } else {
                char request[4096];
                (void)::recv(client, request, sizeof(request), 0);
            }
            if (answer) {
                std::string bytes;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    bytes = response;
                }
                std::size_t sent = 0;
                while (sent < bytes.size()) {
                    const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += static_cast<std::size_t>(n);
                }
            }
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    RequestReader readRequest;
    int fd = -1;
    std::mutex mutex;
    std::string response;
};

} // namespace fuzz
