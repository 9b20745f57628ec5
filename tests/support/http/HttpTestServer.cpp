#include "support/http/HttpTestServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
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

// A head over 64 KiB or a declared body over 1 MiB ends the connection without an answer.
const std::size_t kMaxRequestHead = 64 * 1024;
const std::size_t kMaxRequestBody = 1024 * 1024;

// The Content-Length of a request head (0 when absent or malformed).
std::size_t contentLength(const std::string& head)
{
    std::string lower;
    for (char c : head)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // The search runs on a lowercased copy, so any capitalization matches; the leading CRLF means
    // only a header line after the request line is found.
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    // 17 is the length of "\r\ncontent-length:". For example, "Content-Length: 42" skips the space
    // and reads 42, while a value with no digits gives 0.
    std::size_t pos = at + 17;
    while (pos < lower.size() && lower[pos] == ' ')
        ++pos;
    std::size_t value = 0;
    for (; pos < lower.size() && std::isdigit(static_cast<unsigned char>(lower[pos])); ++pos) {
        value = value * 10 + static_cast<std::size_t>(lower[pos] - '0');
        // Stopping at one past the limit keeps the sum from overflowing and still lets the caller
        // reject it.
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
    // The kernel prints ports as four uppercase hex digits; port 318 gives ":013E", which is
    // matched against the end of the local address.
    std::snprintf(portHex, sizeof portHex, ":%04X", static_cast<unsigned>(port));
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column heads
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The columns are whitespace-separated, with the socket inode in the tenth; state 0A
            // is the kernel's code for listening.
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
    // Only numeric entries of /proc are processes. An fd folder that cannot be read, as for
    // another user's process, skips that process without ending the search.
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
    // For a port in use, the reason names the holder when /proc shows one.
    if (error == EADDRINUSE) {
        const std::string holder = socketHolder(listeningInodes(port));
        return "the port is taken by another program" + (holder.empty() ? std::string() : " (" + holder + ")");
    }
    if (error == EACCES)
        return "the port is privileged: only root, or a program with the capability CAP_NET_BIND_SERVICE, may "
               "listen on it";
    return std::strerror(error);
}

struct HttpTestServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
};

HttpTestServer::HttpTestServer(unsigned short port)
{
    listen(port);
}

HttpTestServer::HttpTestServer(const Tls& tls)
{
    tls_ = SSL_CTX_new(TLS_server_method());
    // Any refusal frees the context and clears the OpenSSL error queue, so stale errors do not
    // reach later calls on this thread.
    if (tls_ == nullptr || SSL_CTX_use_certificate(tls_, tls.certificate) != 1 ||
        SSL_CTX_use_PrivateKey(tls_, tls.key) != 1 ||
        (tls.maxVersion != 0 && SSL_CTX_set_max_proto_version(tls_, tls.maxVersion) != 1)) {
        SSL_CTX_free(tls_);
        ERR_clear_error();
        throw std::runtime_error("HttpTestServer: the TLS certificate or key is refused");
    }
    // Old protocol versions are only offered at the lowest security level.
    if (tls.maxVersion != 0 && tls.maxVersion < TLS1_2_VERSION)
        SSL_CTX_set_security_level(tls_, 0);
    // Port 0 lets the kernel choose a free port, which listen() reads back.
    listen(0);
}

void HttpTestServer::listen(unsigned short port)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        SSL_CTX_free(tls_);
        throw std::runtime_error("HttpTestServer: socket failed");
    }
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
    // getsockname fills in the port actually bound, which differs from port only when port is 0.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // errno is saved before close can change it.
        const int error = errno;
        ::close(listenFd_);
        SSL_CTX_free(tls_);
        throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 bindFailure(port, error));
    }
    port_ = ntohs(addr.sin_port);
    // The accept thread starts last, once listenFd_ and port_ are set.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer()
{
    stop();
    SSL_CTX_free(tls_);
}

void HttpTestServer::stop()
{
    // exchange makes stop() run once, so the destructor's call after an explicit stop does
    // nothing.
    if (stopping_.exchange(true))
        return;
    // Joining the accept thread first means no worker can be added after the swap below.
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    // Workers are joined outside the lock because serve() takes mutex_.
    for (auto& w : workers)
        w.thread.join();
}

std::string HttpTestServer::url(const std::string& target) const
{
    return url(target, "127.0.0.1");
}

std::string HttpTestServer::url(const std::string& target, const std::string& host) const
{
    return (tls_ != nullptr ? "https://" : "http://") + host + ":" + std::to_string(port_) + target;
}

void HttpTestServer::setRoute(const std::string& target, Route route)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A later route for the same target replaces the earlier one for requests that look it up
    // afterwards.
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
    // Each request whose head and declared body were read is recorded once, so this counts them
    // over all targets.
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
        // The 50 ms poll lets the loop notice stopping_ instead of blocking in accept.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::vector<Worker> finished;
        std::lock_guard<std::mutex> lock(mutex_);
        // Finished workers are moved to the end and joined, so the list does not grow with every
        // connection; done is a worker's last step, so these joins return promptly.
        const auto ended = std::stable_partition(workers_.begin(), workers_.end(),
                                                 [](const Worker& w) { return !w.done->load(); });
        std::move(ended, workers_.end(), std::back_inserter(finished));
        workers_.erase(ended, workers_.end());
        for (auto& w : finished)
            w.thread.join();
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, fd, done] {
                                // The TLS library writes with write(): a client
                                // that went away must not end the test program.
                                sigset_t pipe;
                                sigemptyset(&pipe);
                                sigaddset(&pipe, SIGPIPE);
                                pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                                Connection connection;
                                connection.fd = fd;
                                // A receive that waits for the rest of a TLS
                                // record comes back now and then to look at
                                // stopping_.
                                const timeval tick{0, 100 * 1000};
                                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
                                // Without TLS the request is served at once; with TLS, only after
                                // a completed handshake.
                                if (tls_ == nullptr || handshake(connection))
                                    serve(connection);
                                if (connection.ssl != nullptr) {
                                    SSL_shutdown(connection.ssl);
                                    SSL_free(connection.ssl);
                                }
                                ERR_clear_error();
                                ::close(fd);
                                done->store(true);
                            }),
                            done});
    }
}

bool HttpTestServer::handshake(Connection& connection)
{
    connection.ssl = SSL_new(tls_);
    if (connection.ssl == nullptr || SSL_set_fd(connection.ssl, connection.fd) != 1)
        return false;
    for (;;) {
        const int done = SSL_accept(connection.ssl);
        if (done == 1)
            return true;
        // With the receive timeout set, a stalled handshake surfaces as WANT_READ and is retried.
        const int error = SSL_get_error(connection.ssl, done);
        ERR_clear_error();
        // A client that refuses the certificate ends the handshake here.
        if (stopping_ || (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE))
            return false;
    }
}

long HttpTestServer::receiveSome(Connection& connection, char* buffer, std::size_t size)
{
    // Decrypted bytes that OpenSSL already holds do not show on the socket, so poll is skipped
    // when some are pending.
    if (connection.ssl == nullptr || SSL_pending(connection.ssl) == 0) {
        pollfd p{connection.fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            return 0;
    }
    if (connection.ssl == nullptr) {
        const ssize_t n = ::recv(connection.fd, buffer, size, 0);
        // A recv of 0 is the client closing and is reported, like an error, as -1.
        return n > 0 ? static_cast<long>(n) : -1;
    }
    // The length is capped at 1 MiB to fit SSL_read's int.
    const int n = SSL_read(connection.ssl, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    if (n > 0)
        return n;
    const int error = SSL_get_error(connection.ssl, n);
    ERR_clear_error();
    // WANT_READ means only part of a record came within the receive timeout, so it counts as
    // nothing yet.
    return error == SSL_ERROR_WANT_READ ? 0 : -1;
}

bool HttpTestServer::sendAll(Connection& connection, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (stopping_)
            return false;
        pollfd p{connection.fd, POLLOUT, 0};
        // Waiting for writability in 50 ms slices keeps stopping_ checked while a slow client
        // holds back its reads.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        if (connection.ssl != nullptr) {
            const int n = SSL_write(connection.ssl, data.data() + sent,
                                    static_cast<int>(std::min<std::size_t>(data.size() - sent, 1 << 20)));
            if (n <= 0) {
                ERR_clear_error();
                return false;
            }
            sent += static_cast<std::size_t>(n);
            continue;
        }
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on plain sockets.
        const ssize_t n = ::send(connection.fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void HttpTestServer::serve(Connection& connection)
{
    std::string head;
    char buf[4096];
    // The head may arrive in pieces; it is complete at the first blank line.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (stopping_ || head.size() > kMaxRequestHead)
            return;
        const long n = receiveSome(connection, buf, sizeof(buf));
        if (n < 0)
            return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    // Bytes after the blank line already belong to the body.
    std::string body = head.substr(head.find("\r\n\r\n") + 4);
    head.erase(head.find("\r\n\r\n"));
    const std::size_t wanted = contentLength(head);
    if (wanted > kMaxRequestBody)
        return;
    while (body.size() < wanted) {
        if (stopping_)
            return;
        const long n = receiveSome(connection, buf, sizeof(buf));
        if (n < 0)
            return;
        body.append(buf, static_cast<std::size_t>(n));
    }
    // Bytes beyond the declared length are dropped.
    body.resize(std::min(body.size(), wanted));
    // Request line: METHOD SP target SP version
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    // "POST /tsa HTTP/1.1" gives "/tsa". A line with fewer than two spaces gives "", which is
    // counted under the empty target.
    const std::string target = sp2 == std::string::npos ? std::string() : head.substr(sp1 + 1, sp2 - sp1 - 1);

    Route route;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The stored head has no blank line and no body.
        requests_.push_back(head);
        ++hits_[target];
        auto it = routes_.find(target);
        if (it != routes_.end()) {
            // The route is copied so the handler runs without mutex_ held.
            route = it->second;
        } else {
            route.status = 404;
            route.reason = "Not Found";
            route.body = "not found";
        }
    }
    if (route.handler) {
        const auto handler = route.handler;
        // The handler's answer replaces the whole route, mode and status included.
        route = handler(body);
    }
    answer(connection, route);
}

void HttpTestServer::answer(Connection& connection, const Route& route)
{
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    // interimAnswers "100 Continue" answers go before the final status.
    for (std::size_t i = 0; i < route.interimAnswers; ++i) {
        if (!sendAll(connection, interim))
            return;
    }
    // One byte at a time, trickleInterval apart.
    const auto trickle = [&](const std::string& bytes) {
        for (char c : bytes) {
            if (!sendAll(connection, std::string(1, c)))
                return false;
            // It sleeps after every byte, so 5 bytes at 10 ms take about 50 ms.
            std::this_thread::sleep_for(route.trickleInterval);
        }
        return true;
    };

    const std::string statusLine = "HTTP/1.1 " + std::to_string(route.status) + " " + route.reason + "\r\n";
    std::string headers = "Connection: close\r\nContent-Type: application/octet-stream\r\n";
    switch (route.mode) {
    case Mode::Normal:
    case Mode::Trickle:
    case Mode::TrickleStatusLine:
    case Mode::TrickleHeaders:
    case Mode::OversizedHeaders:
        // When set, announcedLength is sent instead of the true length, so a route can claim a
        // length its body does not have.
        headers += "Content-Length: " +
                   std::to_string(route.announcedLength ? *route.announcedLength : route.body.size()) + "\r\n\r\n";
        break;
    case Mode::CutShort:
        // For example, a 10-byte body with missingBytes 5 announces 15, and the connection closes
        // after 10.
        headers += "Content-Length: " + std::to_string(route.body.size() + route.missingBytes) + "\r\n\r\n";
        break;
    case Mode::Endless:
        // With no length, the body runs until the connection closes.
        headers += "\r\n";
        break;
    case Mode::Chunked:
        headers += "Transfer-Encoding: chunked\r\n\r\n";
        break;
    case Mode::EndlessContinue:
        // Interim answers go out until a send fails or the server stops; no final answer follows.
        while (sendAll(connection, interim))
            std::this_thread::sleep_for(route.trickleInterval);
        return;
    case Mode::Silent: {
        // Nothing is sent until the client gives up or the server stops.
        char buf[4096];
        while (!stopping_ && receiveSome(connection, buf, sizeof(buf)) >= 0) {
        }
        return;
    }
    }
    if (route.mode == Mode::OversizedHeaders) {
        std::string filler;
        // 70 filler headers of 1150 characters each add over 80 KB before the real headers, after
        // the status line.
        for (int i = 0; i < 70; ++i)
            filler += "X-Enchimento-" + std::to_string(i) + ": " + std::string(1150, 'x') + "\r\n";
        headers.insert(0, filler);
    }

    // Only the part named by the mode is sent byte by byte; the rest goes in one call.
    const bool headSent = route.mode == Mode::TrickleStatusLine ? trickle(statusLine) && sendAll(connection, headers)
                          : route.mode == Mode::TrickleHeaders  ? sendAll(connection, statusLine) && trickle(headers)
                                                                : sendAll(connection, statusLine + headers);
    if (!headSent)
        return;

    switch (route.mode) {
    case Mode::Trickle:
        if (!trickle(route.body))
            return;
        break;
    case Mode::Endless: {
        const std::string block(16 * 1024, 'x');
        // This runs until sendAll fails, on a closed client or stop().
        while (sendAll(connection, block)) {
        }
        break;
    }
    case Mode::Chunked: {
        std::string chunks;
        // The body is split into 7-byte chunks with a ";parte=N" extension, then a zero chunk and
        // a trailer. For example, "abcdefghij" gives
        // "7;parte=0\r\nabcdefg\r\n3;parte=1\r\nhij\r\n0\r\nX-Fim: sim\r\n\r\n".
        for (std::size_t at = 0; at < route.body.size(); at += 7) {
            const std::string chunk = route.body.substr(at, 7);
            char size[16];
            std::snprintf(size, sizeof(size), "%zx", chunk.size());
            chunks += std::string(size) + ";parte=" + std::to_string(at / 7) + "\r\n" + chunk + "\r\n";
        }
        sendAll(connection, chunks + "0\r\nX-Fim: sim\r\n\r\n");
        break;
    }
    // Normal, CutShort, OversizedHeaders and the two modes that trickle the head send the body in
    // one call.
    default:
        sendAll(connection, route.body);
        break;
    }
    // The TLS close-notify and the write shutdown mark the end of the answer; the worker closes
    // the socket afterwards.
    if (connection.ssl != nullptr)
        SSL_shutdown(connection.ssl);
    ::shutdown(connection.fd, SHUT_WR);
}
