// One RFC 3161 exchange over the TCP-based transport of RFC 3161 section 3.3:
// connect to a time-stamp authority on port 318, send one framed request
// (4-byte big-endian length counting the flag and the body, a flag byte 0x00,
// the body), read one framed response, decode it as a TimeStampResp and hand
// back its token. One object serves one exchange and is destroyed right after.
//
// The constructor raises HostNotFoundException for a name that does not
// resolve and lets POCO's other exceptions through (refused connection, no
// connection within 4 seconds). getTimeStampToken raises TimeStampException
// for transfer failures (with catalogue texts), FailTSPException for a refused
// request and the response decoder's std::runtime_error for bytes that are not
// a TimeStampResp. Sends and receives are bounded by a time-out; writes never
// raise SIGPIPE; an announced response length of 0 or above
// MAX_RESPONSE_LENGTH is refused before anything is allocated.
#pragma once

#include "BinaryData.h"
#include "PadesException.h"

#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The time-stamp authority's host name does not resolve: the catalogue text of
// "pades.tsp.no_domain", ": " and the host (without any "user:password@").
class HostNotFoundException : public Exception {
public:
    explicit HostNotFoundException(std::string host);
    HostNotFoundException(const HostNotFoundException& other) = default;
};

// A time-stamp could not be carried over the TCP transport.
class TimeStampException : public Exception {
public:
    TimeStampException();
    explicit TimeStampException(std::string message);
    TimeStampException(const TimeStampException& other) = default;
};

class TSPSocket {
public:
    // Largest response accepted (flag and body).
    static constexpr std::uint32_t MAX_RESPONSE_LENGTH = 1u << 20;
    // Bound on each send and receive of the exchange (the connection has its own 4 s).
    static const Poco::Timespan DEFAULT_TRANSFER_TIMEOUT;

    // Resolves host and connects to it on port 318 within 4 seconds.
    explicit TSPSocket(const std::string& host);
    // Shuts the connection down and closes it; never raises.
    ~TSPSocket();
    TSPSocket(const TSPSocket&) = delete;
    TSPSocket& operator=(const TSPSocket&) = delete;

    // Sends request in one frame and answers the token (DER ContentInfo) of the
    // TimeStampResp received. Called once per object.
    BinaryData getTimeStampToken(BinaryData request);

    // Reverses n bytes in place: between the host's value and the big-endian
    // field on the wire on the little-endian processors the module runs on.
    static void toLittleEndian(unsigned char* bytes, std::size_t n);

    // For tests: the send and receive bound of later exchanges.
    static void setTransferTimeout(const Poco::Timespan& timeout);
    static Poco::Timespan transferTimeout();

private:
    void sendLength(std::uint32_t length);
    void sendFlag(unsigned char flag);
    void sendData(BinaryData data);
    std::uint32_t fetchLength();
    unsigned char fetchFlag();
    BinaryData fetchData(std::size_t n);
    // One send of exactly size bytes, else the ERROR line and TimeStampException.
    void sendExactly(const unsigned char* bytes, std::size_t size);
    // One receive waiting for all size bytes; answers the count received.
    std::size_t receiveAll(unsigned char* bytes, std::size_t size);

    std::string host;
    int port;
    int lengthSize;
    int connectTimeoutSeconds;
    int connectTimeoutMicroseconds;
    Poco::Net::StreamSocket socket;
};
