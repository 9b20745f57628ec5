// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port (or a given one,
// for services that must come back where they were), for tests of code that
// downloads. Each connection serves one request and is closed afterwards.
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
//             away or the server stops.
// A route with a handler answers with the Route the handler makes from the
// request body (read by its Content-Length, at most 1 MiB); the handler runs
// on the connection's thread.
// announcedLength replaces the Content-Length header value of Normal and
// Trickle responses (e.g. a length above a client's cap).
#pragma once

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
    enum class Mode { Normal, CutShort, Endless, Trickle, Silent };

    struct Route {
        int status = 200;
        std::string reason = "OK";
        std::string body;
        Mode mode = Mode::Normal;
        std::size_t missingBytes = 1;                       // CutShort
        std::chrono::milliseconds trickleInterval{20};      // Trickle
        std::optional<unsigned long long> announcedLength;  // Normal, Trickle
        std::function<Route(const std::string& body)> handler;
    };

    // Listens on that port of 127.0.0.1, an ephemeral one for 0. Raises
    // std::runtime_error naming the port and why when it cannot (a port that
    // another program holds names that program where it can be found).
    explicit HttpTestServer(unsigned short port = 0);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Stops listening and ends the connections: the address is down from then
    // on (connections refused). The destructor does it too.
    void stop();

    unsigned short port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by target.
    std::string url(const std::string& target) const;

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
    void acceptLoop();
    void serve(int fd);
    bool sendAll(int fd, const std::string& data);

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
