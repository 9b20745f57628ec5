#include "timestamp/TSPSocket.h"

#include "Logger.h"
#include "Messages.h"
#include "asn1/TimeStampResponse.h"
#include "timestamp/AdobePreferences.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>

#include <sys/socket.h>

#include <atomic>
#include <climits>
#include <utility>

namespace {

std::atomic<Poco::Timespan::TimeDiff> transferTimeoutMicroseconds{30LL * 1000 * 1000};

// The catalogue texts are Windows-1252; log lines are UTF-8.
void logCatalogueError(const std::string& key)
{
    LOG_ERROR(latin1ToUtf8(getMessage(key)));
}

}  // namespace

HostNotFoundException::HostNotFoundException(std::string host)
    // The host as typed may carry user information ("user:password@host"); the
    // text is shown and logged, so only the host stays.
    : Exception(getMessage("pades.tsp.no_domain") + ": " + urlWithoutCredentials(host))
{
}

TimeStampException::TimeStampException() : Exception(std::string()) {}

TimeStampException::TimeStampException(std::string message) : Exception(std::move(message)) {}

const Poco::Timespan TSPSocket::DEFAULT_TRANSFER_TIMEOUT(30, 0);

void TSPSocket::setTransferTimeout(const Poco::Timespan& timeout)
{
    transferTimeoutMicroseconds = timeout.totalMicroseconds();
}

Poco::Timespan TSPSocket::transferTimeout()
{
    return Poco::Timespan(transferTimeoutMicroseconds.load());
}

TSPSocket::TSPSocket(const std::string& host)
    : host(host), port(318), lengthSize(4), connectTimeoutSeconds(4), connectTimeoutMicroseconds(0)
{
    try {
        const Poco::Net::SocketAddress address(this->host, static_cast<Poco::UInt16>(port));
        socket.connect(address, Poco::Timespan(connectTimeoutSeconds, connectTimeoutMicroseconds));
    } catch (const Poco::Net::HostNotFoundException&) {
        LOG_ERROR("Host não encrontrado para TSP fornecida");
        throw HostNotFoundException(this->host);
    }
    // Without a bound, an authority that accepts the connection and stays
    // silent would block the host's thread for good.
    socket.setSendTimeout(transferTimeout());
    socket.setReceiveTimeout(transferTimeout());
}

TSPSocket::~TSPSocket()
{
    try {
        socket.shutdown();
    } catch (...) {
        // A connection the peer has already reset cannot be shut down; closing
        // it below is all that is left to do.
    }
    try {
        socket.close();
    } catch (...) {
    }
}

BinaryData TSPSocket::getTimeStampToken(BinaryData request)
{
    const std::string failure = getMessage("pades.tsp.failed_socket_tsp");
    try {
        if (request.size() >= UINT32_MAX) {
            LOG_ERROR("Quantidade de bytes enviados diferente do desejado!");
            throw TimeStampException();
        }
        sendLength(static_cast<std::uint32_t>(request.size() + 1));
        sendFlag(0x00);
        sendData(request);

        const std::uint32_t length = fetchLength();
        // The length counts the flag: 0 cannot even hold it. Anything above the
        // bound is refused before a buffer of that size is made.
        if (length == 0 || length > MAX_RESPONSE_LENGTH) {
            LOG_ERROR("Tamanho da TimeStampResp anunciado fora do limite: %u bytes", static_cast<unsigned>(length));
            throw TimeStampException();
        }
        fetchFlag();
        const BinaryData body = fetchData(length - 1);

        const asn1::TimeStampResponse response(body);
        return response.getTimeStampToken();
    } catch (const TimeStampException&) {
        // A short or missing frame is what a peer that closed or broke the
        // connection early leaves behind: reported as a communication problem,
        // never as a partial token.
        logCatalogueError("pades.tsp.network_error");
        throw TimeStampException(failure + getMessage("pades.tsp.network_error"));
    } catch (const Poco::TimeoutException&) {
        logCatalogueError("pades.tsp.timeout_tsp");
        throw TimeStampException(failure + getMessage("pades.tsp.timeout_tsp"));
    } catch (const Poco::IOException&) {
        // The network exceptions (resets and other socket errors) and the
        // library's plain I/O errors, such as a broken pipe on a send.
        logCatalogueError("pades.tsp.network_error");
        throw TimeStampException(failure + getMessage("pades.tsp.network_error"));
    }
}

void TSPSocket::sendExactly(const unsigned char* bytes, std::size_t size)
{
    if (size > static_cast<std::size_t>(INT_MAX)) {
        LOG_ERROR("Quantidade de bytes enviados diferente do desejado!");
        throw TimeStampException();
    }
    // MSG_NOSIGNAL: a peer that has gone away is an error of this call, not a
    // SIGPIPE that ends the host.
    const int sent = socket.sendBytes(bytes, static_cast<int>(size), MSG_NOSIGNAL);
    if (sent < 0 || static_cast<std::size_t>(sent) != size) {
        LOG_ERROR("Quantidade de bytes enviados diferente do desejado!");
        throw TimeStampException();
    }
}

std::size_t TSPSocket::receiveAll(unsigned char* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    const int received = socket.receiveBytes(bytes, static_cast<int>(size), MSG_WAITALL);
    return received <= 0 ? 0 : static_cast<std::size_t>(received);
}

void TSPSocket::sendLength(std::uint32_t length)
{
    unsigned char field[4] = {static_cast<unsigned char>(length & 0xFF), static_cast<unsigned char>((length >> 8) & 0xFF),
                              static_cast<unsigned char>((length >> 16) & 0xFF),
                              static_cast<unsigned char>((length >> 24) & 0xFF)};
    // field holds the value least significant byte first; reversed, it is the
    // big-endian field of RFC 3161 3.3.
    toLittleEndian(field, static_cast<std::size_t>(lengthSize));
    sendExactly(field, sizeof(field));
}

void TSPSocket::sendFlag(unsigned char flag)
{
    sendExactly(&flag, 1);
}

void TSPSocket::sendData(BinaryData data)
{
    sendExactly(data.bytes.data(), data.bytes.size());
}

std::uint32_t TSPSocket::fetchLength()
{
    unsigned char field[4] = {0, 0, 0, 0};
    if (receiveAll(field, sizeof(field)) != sizeof(field)) {
        LOG_ERROR("Não foi possível receber o length");
        throw TimeStampException();
    }
    toLittleEndian(field, static_cast<std::size_t>(lengthSize));
    return static_cast<std::uint32_t>(field[0]) | (static_cast<std::uint32_t>(field[1]) << 8) |
           (static_cast<std::uint32_t>(field[2]) << 16) | (static_cast<std::uint32_t>(field[3]) << 24);
}

unsigned char TSPSocket::fetchFlag()
{
    unsigned char flag = 0;
    if (receiveAll(&flag, 1) != 1) {
        LOG_ERROR("Não foi possível receber a flag");
        throw TimeStampException();
    }
    return flag;
}

BinaryData TSPSocket::fetchData(std::size_t n)
{
    std::vector<unsigned char> buffer(n);
    const std::size_t received = receiveAll(buffer.data(), n);
    if (received == 0 || received != n) {
        LOG_ERROR("Não foi possível receber o TimeStampResp");
        throw TimeStampException();
    }
    LOG_INFO("TimeStampResp recebida com sucesso");
    return BinaryData(buffer);
}

void TSPSocket::toLittleEndian(unsigned char* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n / 2; ++i)
        std::swap(bytes[i], bytes[n - 1 - i]);
}
