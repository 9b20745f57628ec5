#include "support/http/HttpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

const std::size_t kMaxRequestHead = 64 * 1024;
const std::size_t kMaxRequestBody = 1024 * 1024;

// The Content-Length of a request head (0 when absent or malformed).
std::size_t contentLength(const std::string& head)
{
    std::string lower;
    for (char c : head)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    std::size_t pos = at + 17;
    while (pos < lower.size() && lower[pos] == ' ')
        ++pos;
    std::size_t value = 0;
    for (; pos < lower.size() && std::isdigit(static_cast<unsigned char>(lower[pos])); ++pos) {
        value = value * 10 + static_cast<std::size_t>(lower[pos] - '0');
        if (value > kMaxRequestBody)
            return kMaxRequestBody + 1;
    }
    return value;
}

// The socket inodes listening on the TCP port (any local address), from the
// kernel's tables of this network namespace.
std::vector<std::string> listeningInodes(unsigned short port)
{
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, ":%04X", static_cast<unsigned>(port));
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column heads
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const bool listening = state == "0A";
            if (listening && local.size() > 5 && local.compare(local.size() - 5, 5, portHex) == 0)
                inodes.push_back(inode);
        }
    }
    return inodes;
}

// "NAME, pid N" of the process holding one of those sockets; empty when none
// that this process may look into holds one.
std::string socketHolder(const std::vector<std::string>& inodes)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator process("/proc", ec), end; !ec && process != end; process.increment(ec)) {
        const std::string pid = process->path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        std::error_code fdError;
        for (fs::directory_iterator fd(process->path() / "fd", fdError); !fdError && fd != end;
             fd.increment(fdError)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(fd->path(), linkError).string();
            for (const std::string& inode : inodes) {
                if (!linkError && target == "socket:[" + inode + "]") {
                    std::string name;
                    std::getline(std::ifstream(process->path() / "comm"), name);
                    return (name.empty() ? std::string("?") : name) + ", pid " + pid;
                }
            }
        }
    }
    return std::string();
}

}  // namespace

std::string HttpTestServer::bindFailure(unsigned short port, int error)
{
    if (error == EADDRINUSE) {
        const std::string holder = socketHolder(listeningInodes(port));
        return "the port is taken by another program" + (holder.empty() ? std::string() : " (" + holder + ")");
    }
    if (error == EACCES)
        return "the port is privileged: only root, or a program with the capability CAP_NET_BIND_SERVICE, may "
               "listen on it";
    return std::strerror(error);
}

HttpTestServer::HttpTestServer(unsigned short port)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("HttpTestServer: socket failed");
    // The server closes its connections, so they wait out their time on its
    // port: a later server may listen there again (a port given back) only if
    // both this socket and theirs allow it.
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof(addr);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int error = errno;
        ::close(listenFd_);
        throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 bindFailure(port, error));
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer()
{
    stop();
}

void HttpTestServer::stop()
{
    if (stopping_.exchange(true))
        return;
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers)
        w.thread.join();
}

std::string HttpTestServer::url(const std::string& target) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void HttpTestServer::setRoute(const std::string& target, Route route)
{
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[target] = std::move(route);
}

void HttpTestServer::setRoute(const std::string& target, const std::string& body)
{
    Route route;
    route.body = body;
    setRoute(target, std::move(route));
}

std::optional<std::string> HttpTestServer::body(const std::string& target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = routes_.find(target);
    if (found == routes_.end() || found->second.handler)
        return std::nullopt;
    return found->second.body;
}

std::size_t HttpTestServer::hits(const std::string& target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = hits_.find(target);
    return it == hits_.end() ? 0 : it->second;
}

std::size_t HttpTestServer::totalHits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

std::vector<std::string> HttpTestServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void HttpTestServer::acceptLoop()
{
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::vector<Worker> finished;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto ended = std::stable_partition(workers_.begin(), workers_.end(),
                                                 [](const Worker& w) { return !w.done->load(); });
        std::move(ended, workers_.end(), std::back_inserter(finished));
        workers_.erase(ended, workers_.end());
        for (auto& w : finished)
            w.thread.join();
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, fd, done] {
                                serve(fd);
                                ::close(fd);
                                done->store(true);
                            }),
                            done});
    }
}

bool HttpTestServer::sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (stopping_)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void HttpTestServer::serve(int fd)
{
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (stopping_ || head.size() > kMaxRequestHead)
            return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    std::string body = head.substr(head.find("\r\n\r\n") + 4);
    head.erase(head.find("\r\n\r\n"));
    const std::size_t wanted = contentLength(head);
    if (wanted > kMaxRequestBody)
        return;
    while (body.size() < wanted) {
        if (stopping_)
            return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return;
        body.append(buf, static_cast<std::size_t>(n));
    }
    body.resize(std::min(body.size(), wanted));
    // Request line: METHOD SP target SP version
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    const std::string target = sp2 == std::string::npos ? std::string() : head.substr(sp1 + 1, sp2 - sp1 - 1);

    Route route;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(head);
        ++hits_[target];
        auto it = routes_.find(target);
        if (it != routes_.end()) {
            route = it->second;
        } else {
            route.status = 404;
            route.reason = "Not Found";
            route.body = "not found";
        }
    }
    if (route.handler) {
        const auto handler = route.handler;
        route = handler(body);
    }

    std::string response = "HTTP/1.1 " + std::to_string(route.status) + " " + route.reason + "\r\n";
    response += "Connection: close\r\nContent-Type: application/octet-stream\r\n";
    switch (route.mode) {
    case Mode::Normal:
    case Mode::Trickle:
        response += "Content-Length: " +
                    std::to_string(route.announcedLength ? *route.announcedLength : route.body.size()) + "\r\n\r\n";
        break;
    case Mode::CutShort:
        response += "Content-Length: " + std::to_string(route.body.size() + route.missingBytes) + "\r\n\r\n";
        break;
    case Mode::Endless:
        response += "\r\n";
        break;
    case Mode::Silent:
        // Nothing is sent until the client gives up or the server stops.
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof(buf), 0) <= 0)
                return;
        }
        return;
    }
    if (!sendAll(fd, response))
        return;

    switch (route.mode) {
    case Mode::Normal:
    case Mode::CutShort:
        sendAll(fd, route.body);
        break;
    case Mode::Trickle:
        for (char c : route.body) {
            if (!sendAll(fd, std::string(1, c)))
                return;
            std::this_thread::sleep_for(route.trickleInterval);
        }
        break;
    case Mode::Silent:
        break;
    case Mode::Endless: {
        const std::string block(16 * 1024, 'x');
        while (sendAll(fd, block)) {
        }
        break;
    }
    }
    ::shutdown(fd, SHUT_WR);
}
