// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port (or a given one,
// for services that must come back where they were), for tests of code that
// downloads. Each connection serves one request and is closed afterwards.
// Constructed with a certificate and key it speaks HTTPS (any TLS version the
// library offers) and its URLs begin with "https".
//
//   HttpTestServer server;                              // listening once constructed
//   server.setRoute("/LPA.der", lpaBytes);              // 200 with that body
//   server.setRoute("/gone", {404, "Not Found", "nada"});
//   HttpTestServer::Route slow; slow.body = "..."; slow.mode = HttpTestServer::Mode::Trickle;
//   server.setRoute("/slow", slow);
//   Net::get(server.url("/LPA.der"));
//   EXPECT_EQ(server.hits("/LPA.der"), 1u);
//
// Routes are matched on the request target exactly as sent (path and query).
// Unknown targets answer 404 "Not Found" (and are counted too). Misbehaving modes:
//   CutShort  announces body.size() + missingBytes in Content-Length, sends the
//             body and closes the connection;
//   Endless   sends a body without Content-Length that never ends (until the
//             client goes away or the server stops);
//   Trickle   sends the body one byte at a time, trickleInterval apart;
//   Silent    sends nothing and holds the connection until the client goes
//             away or the server stops;
//   EndlessContinue  answers "HTTP/1.1 100 Continue" again and again,
//             trickleInterval apart, and never the final answer;
//   TrickleStatusLine  sends the status line one byte at a time,
//             trickleInterval apart, then the rest at once;
//   TrickleHeaders  sends the status line at once, then the header lines one
//             byte at a time, trickleInterval apart, then the body at once;
//   OversizedHeaders  sends 80 KiB of header lines (70 fields) before the
//             usual ones and the body;
//   Chunked   sends the body with "Transfer-Encoding: chunked", in chunks of
//             7 bytes (with a chunk extension) and a trailer field.
// interimAnswers "HTTP/1.1 100 Continue" answers go out at once before the
// answer of any mode.
// A route with a handler answers with the Route the handler makes from the
// request body (read by its Content-Length, at most 1 MiB); the handler runs
// on the connection's thread.
// announcedLength replaces the Content-Length header value of Normal and
// Trickle responses (e.g. a length above a client's cap).
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class HttpTestServer {
public:
    enum class Mode {
        Normal,
        CutShort,
        Endless,
        Trickle,
        Silent,
        EndlessContinue,
        TrickleStatusLine,
        TrickleHeaders,
        OversizedHeaders,
        Chunked
    };

    struct Route {
        int status = 200;
        std::string reason = "OK";
        std::string body;
        Mode mode = Mode::Normal;
        std::size_t missingBytes = 1;                       // CutShort
        std::chrono::milliseconds trickleInterval{20};      // Trickle
        std::optional<unsigned long long> announcedLength;  // Normal, Trickle
        std::function<Route(const std::string& body)> handler;
        std::size_t interimAnswers = 0;
    };

    // The server's certificate and key (both kept by the server), and the
    // newest protocol version it speaks (0: the library's newest; e.g.
    // TLS1_1_VERSION for a server of the old kind).
    struct Tls {
        X509* certificate = nullptr;
        EVP_PKEY* key = nullptr;
        int maxVersion = 0;
    };

    // Listens on that port of 127.0.0.1, an ephemeral one for 0. Raises
    // std::runtime_error naming the port and why when it cannot (a port that
    // another program holds names that program where it can be found).
    explicit HttpTestServer(unsigned short port = 0);
    // An HTTPS server on an ephemeral port.
    explicit HttpTestServer(const Tls& tls);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Stops listening and ends the connections: the address is down from then
    // on (connections refused). The destructor does it too.
    void stop();

    unsigned short port() const { return port_; }
    // "http://127.0.0.1:<port>" (or "https://...") followed by target; the
    // second form names another host (e.g. "localhost").
    std::string url(const std::string& target) const;
    std::string url(const std::string& target, const std::string& host) const;

    void setRoute(const std::string& target, Route route);
    void setRoute(const std::string& target, const std::string& body);
    // The body a target answers with; nullopt when it has no route or its route
    // is made by a handler.
    std::optional<std::string> body(const std::string& target) const;

    // Requests received for a target, and in total.
    std::size_t hits(const std::string& target) const;
    std::size_t totalHits() const;
    // Request heads as received, oldest first.
    std::vector<std::string> requests() const;

    // Why a TCP port of 127.0.0.1 could not be bound, from the errno of bind:
    // "the port is taken by another program (NAME, pid N)" (the holder named
    // when this process may see it), "the port is privileged ...", or the
    // system's text.
    static std::string bindFailure(unsigned short port, int error);

private:
    struct Connection;
    void listen(unsigned short port);
    void acceptLoop();
    // The TLS handshake of a new connection; false when it fails.
    bool handshake(Connection& connection);
    void serve(Connection& connection);
    void answer(Connection& connection, const Route& route);
    bool sendAll(Connection& connection, const std::string& data);
    // Up to size bytes of the request; 0 when nothing came within 50 ms, -1
    // when the client has gone away.
    long receiveSome(Connection& connection, char* buffer, std::size_t size);

    SSL_CTX* tls_ = nullptr;
    int listenFd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, std::size_t> hits_;
    std::vector<std::string> requests_;
    // One per connection; those whose connection has ended are joined when the
    // next connection comes, so a long run keeps only the live ones.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
};
