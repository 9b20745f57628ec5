// One HTTP/1.1 exchange whose every wait ends at one deadline: looking up the
// server's name, connecting,
// sending the request, each interim (1xx) answer, the status line and headers
// of the final answer, and its body. POCO's client session bounds each single
// receive but not their sum, and takes "100 Continue" answers for as long as a
// server sends them: a server that trickles its head, or answers "100
// Continue" every few hundred milliseconds, would hold the caller for good.
// Here the sum is bounded, at most a few interim answers are taken, and the
// heads and the body have size bounds of their own.
//
//   boundedhttp::Deadline deadline(std::chrono::seconds(30));
//   boundedhttp::PlainChannel channel(host, port, deadline);
//   boundedhttp::Exchange exchange(channel, bounds);
//   exchange.sendRequest(request, body);       // request carries its Host header
//   Poco::Net::HTTPResponse response;
//   exchange.receiveResponse(response);        // the final answer's head
//   std::string content = exchange.receiveBody(response);
//
// Failures are POCO exceptions:
//   Poco::TimeoutException        the deadline passed;
//   Poco::Net::MessageException   a head that is malformed or over its bound,
//                                 more interim answers than allowed, a
//                                 malformed chunk of a chunked body, framing
//                                 that cannot be trusted (a transfer coding
//                                 other than "chunked" alone, Content-Length
//                                 values that are invalid or disagree);
//   Poco::DataException           a body over its bound;
//   Poco::IOException             the connection ended before the head or the
//                                 body was complete;
//   Poco::Net::NetException and   the connection's own failures (refused,
//   its subclasses                reset, host not found, ...).
#pragma once

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/Types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace boundedhttp {

// Status lines and headers of all the answers of one exchange together.
constexpr std::size_t MAX_HEAD_SIZE = 64u * 1024u;
// Interim (1xx) answers taken before the final one.
constexpr unsigned MAX_INTERIM_ANSWERS = 4;

// The end of one exchange.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds allowed);
    // The time left, at least one millisecond; Poco::TimeoutException once the
    // deadline has passed.
    Poco::Timespan left() const;
    std::chrono::steady_clock::time_point end() const { return end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

// Waits until the socket can be read (or written), at most until the
// deadline (Poco::TimeoutException).
void await(const Poco::Net::Socket& socket, bool forWriting, const Deadline& deadline);

// Name lookups running at once, those given up at their deadline included.
constexpr unsigned MAX_OUTSTANDING_LOOKUPS = 4;

// The address of host:port. A name is looked up on a helper thread and waited
// for until the deadline at the latest (Poco::TimeoutException): the system's
// resolver has time-outs of its own, longer than any exchange, and a lookup
// given up runs on to its end. With MAX_OUTSTANDING_LOOKUPS running, the
// lookup fails at once (Poco::Net::NetException). An address literal is taken
// as it is.
Poco::Net::SocketAddress resolve(const std::string& host, Poco::UInt16 port, const Deadline& deadline);

// Waits until every lookup has ended. Their threads run the code of whoever
// links this library: a module calls it before it is unloaded, so that no
// lookup returns into code that is gone. (The program's end waits for them
// too.)
void awaitLookups();

// ---- For tests --------------------------------------------------------------
// How names are looked up from now on (a lookup that never answers, for
// instance); an empty function restores the system's resolver. A lookup given
// up at the deadline still runs to its end on its own thread, with copies of
// what it needs, and counts among the outstanding ones until then.
using Resolver = std::function<Poco::Net::SocketAddress(const std::string& host, Poco::UInt16 port)>;
void setResolver(Resolver resolver);

// A connection to the server.
class Channel {
public:
    virtual ~Channel() = default;
    // Sends all the bytes.
    virtual void send(const char* bytes, std::size_t size) = 0;
    // Receives at least one byte into buffer and answers their count; 0 when
    // the server has closed the connection.
    virtual std::size_t receive(char* buffer, std::size_t size) = 0;
};

// Plain TCP to host:port, its name looked up and the connection made within
// the deadline, the connection also within connectTimeout. Writes to a server that has gone away are failures of the
// call, never a SIGPIPE.
class PlainChannel : public Channel {
public:
    PlainChannel(const std::string& host, Poco::UInt16 port, const Deadline& deadline,
                 const Poco::Timespan& connectTimeout = Poco::Timespan(30, 0));
    void send(const char* bytes, std::size_t size) override;
    std::size_t receive(char* buffer, std::size_t size) override;

private:
    const Deadline& deadline_;
    Poco::Net::StreamSocket socket_;
};

struct Bounds {
    std::size_t maxHead = MAX_HEAD_SIZE;
    std::size_t maxBody = 1024u * 1024u;
    unsigned maxInterimAnswers = MAX_INTERIM_ANSWERS;
};

// One request and its answer over a channel. The request goes out with
// "Connection: close": one exchange per connection.
class Exchange {
public:
    Exchange(Channel& channel, const Bounds& bounds);

    // Sends the request's head and then body (the request states its
    // Content-Length when there is a body).
    void sendRequest(Poco::Net::HTTPRequest& request, const std::string& body = std::string());
    // Reads the answers up to the final one (status 200 and above) and gives
    // that one's status line and headers.
    void receiveResponse(Poco::Net::HTTPResponse& response);
    // Reads the final answer's body whole: by its chunks, by its
    // Content-Length, or up to the end of the connection (RFC 9112 6.3). A
    // Content-Length above the bound is refused before anything is read, and
    // so is a body whose framing is in doubt: a Transfer-Encoding other than
    // "chunked" alone, or Content-Length values that are invalid or differ.
    std::string receiveBody(const Poco::Net::HTTPResponse& response);

private:
    // Appends what one receive brings to the buffer; false at the end of the
    // connection.
    bool fill();
    // Takes the next head (up to and with its empty line) from the buffer,
    // reading as needed.
    std::string takeHead();
    // Takes the next line (without its line end) of a chunked body.
    std::string takeChunkLine();
    // Takes exactly n bytes, reading as needed.
    std::string takeBytes(std::size_t n);
    std::string chunkedBody();

    Channel& channel_;
    Bounds bounds_;
    std::string buffer_;
    std::size_t headBytes_ = 0;
};

}  // namespace boundedhttp
