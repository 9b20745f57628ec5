#include "boundedhttp/BoundedHttp.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace boundedhttp {
namespace {

// A chunk-size line ("1a2b;name=value") is never longer than this.
const std::size_t kMaxChunkLine = 1024;

const char* const kTimedOut = "Tempo limite da troca HTTP excedido";

// The failure of a send or receive of the operating system, as the exception
// POCO raises for it.
[[noreturn]] void socketFailure(int code)
{
    const std::string text = std::strerror(code);
    if (code == ECONNRESET || code == EPIPE)
        throw Poco::Net::ConnectionResetException(text);
    if (code == ECONNREFUSED)
        throw Poco::Net::ConnectionRefusedException(text);
    throw Poco::Net::NetException(text);
}

// The position after the empty line that ends a head, searched from `from`;
// npos when the head is not complete yet. Lines end with CRLF, or with a bare
// LF as lenient servers write them.
std::size_t headEnd(const std::string& buffer, std::size_t from)
{
    for (std::size_t at = buffer.find('\n', from); at != std::string::npos; at = buffer.find('\n', at + 1)) {
        if (at + 1 < buffer.size() && buffer[at + 1] == '\n')
            return at + 2;
        if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n')
            return at + 3;
    }
    return std::string::npos;
}

// The resolver that tests set; empty: the system's.
std::mutex resolverMutex;
Resolver testResolver;

Poco::Net::SocketAddress systemLookup(const std::string& host, Poco::UInt16 port)
{
    return Poco::Net::SocketAddress(host, port);
}

// What a lookup thread hands back. Shared with the thread, so that a lookup
// given up at the deadline writes into memory that is still there.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<Poco::Net::SocketAddress> address;
    std::exception_ptr failure;

    bool hasFinished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return finished;
    }
};

// The threads of the lookups that have not been joined: those still running
// (waited for, or given up at their deadline) and those that ended since the
// last lookup began. Each runs the code of whoever links this library, so
// each is joined before that code can go: when a lookup begins (those that
// ended), in awaitLookups, and at the latest when the program ends.
class Lookups {
public:
    Lookups() = default;
    Lookups(const Lookups&) = delete;
    Lookups& operator=(const Lookups&) = delete;
    ~Lookups() { awaitAll(); }

    // Runs lookup(host, port) on a thread of its own and answers the state it
    // fills; Poco::Net::NetException when MAX_OUTSTANDING_LOOKUPS are running.
    std::shared_ptr<Lookup> start(Resolver lookup, const std::string& host, Poco::UInt16 port)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto running = threads_.begin(); running != threads_.end();) {
            if (running->second->hasFinished()) {
                running->first.join();
                running = threads_.erase(running);
            } else {
                ++running;
            }
        }
        if (threads_.size() >= MAX_OUTSTANDING_LOOKUPS)
            throw Poco::Net::NetException(std::to_string(MAX_OUTSTANDING_LOOKUPS) + " consultas de nome em andamento",
                                          "a consulta do nome " + host + " não foi feita");
        auto state = std::make_shared<Lookup>();
        try {
            // The thread owns copies of the name and of the resolver, and its
            // share of the state: nothing of the caller's is touched after it
            // returns.
            threads_.emplace_back(std::thread([state, lookup = std::move(lookup), host, port] {
                                      std::optional<Poco::Net::SocketAddress> address;
                                      std::exception_ptr failure;
                                      try {
                                          address = lookup(host, port);
                                      } catch (...) {
                                          failure = std::current_exception();
                                      }
                                      std::lock_guard<std::mutex> answering(state->mutex);
                                      state->address = std::move(address);
                                      state->failure = failure;
                                      state->finished = true;
                                      state->done.notify_all();
                                  }),
                                  state);
        } catch (const std::system_error& e) {
            throw Poco::Net::NetException("Não foi possível consultar o nome do servidor", e.what());
        }
        return state;
    }

    // Joins every thread; lookups that begin meanwhile are not waited for.
    void awaitAll()
    {
        std::vector<std::pair<std::thread, std::shared_ptr<Lookup>>> waiting;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting.swap(threads_);
        }
        for (auto& running : waiting)
            running.first.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::thread, std::shared_ptr<Lookup>>> threads_;
};

Lookups& lookups()
{
    static Lookups all;
    return all;
}

// The values of every field named `name` of the head, split at commas, each
// without its surrounding blanks (RFC 9110 5.3: repeated fields are one list).
std::vector<std::string> fieldList(const Poco::Net::HTTPResponse& response, const std::string& name)
{
    std::vector<std::string> items;
    for (const auto& field : response) {
        if (Poco::icompare(field.first, name) != 0)
            continue;
        std::size_t begin = 0;
        for (;;) {
            const std::size_t comma = field.second.find(',', begin);
            items.push_back(Poco::trim(field.second.substr(begin, comma == std::string::npos ? comma : comma - begin)));
            if (comma == std::string::npos)
                break;
            begin = comma + 1;
        }
    }
    return items;
}

}  // namespace

Poco::Net::SocketAddress resolve(const std::string& host, Poco::UInt16 port, const Deadline& deadline)
{
    deadline.left();
    Poco::Net::IPAddress literal;
    if (Poco::Net::IPAddress::tryParse(host, literal))
        return Poco::Net::SocketAddress(literal, port);
    Resolver lookup;
    {
        std::lock_guard<std::mutex> lock(resolverMutex);
        lookup = testResolver ? testResolver : Resolver(systemLookup);
    }
    const auto state = lookups().start(std::move(lookup), host, port);
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->done.wait_until(lock, deadline.end(), [&state] { return state->finished; }))
        throw Poco::TimeoutException(kTimedOut, "consulta do nome " + host);
    if (state->failure)
        std::rethrow_exception(state->failure);
    if (!state->address)
        throw Poco::Net::NoAddressFoundException(host);
    return *state->address;
}

void awaitLookups()
{
    lookups().awaitAll();
}

void setResolver(Resolver resolver)
{
    std::lock_guard<std::mutex> lock(resolverMutex);
    testResolver = std::move(resolver);
}

Deadline::Deadline(std::chrono::milliseconds allowed) : end_(std::chrono::steady_clock::now() + allowed) {}

Poco::Timespan Deadline::left() const
{
    const auto rest =
        std::chrono::duration_cast<std::chrono::microseconds>(end_ - std::chrono::steady_clock::now()).count();
    if (rest <= 0)
        throw Poco::TimeoutException(kTimedOut);
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(std::max<long long>(rest, 1000)));
}

void await(const Poco::Net::Socket& socket, bool forWriting, const Deadline& deadline)
{
    const int mode = forWriting ? Poco::Net::Socket::SELECT_WRITE : Poco::Net::Socket::SELECT_READ;
    if (!socket.poll(deadline.left(), mode | Poco::Net::Socket::SELECT_ERROR))
        throw Poco::TimeoutException(kTimedOut);
}

PlainChannel::PlainChannel(const std::string& host, Poco::UInt16 port, const Deadline& deadline,
                           const Poco::Timespan& connectTimeout)
    : deadline_(deadline)
{
    const Poco::Net::SocketAddress address = resolve(host, port, deadline_);
    socket_.connect(address, std::min(connectTimeout, deadline_.left()));
}

void PlainChannel::send(const char* bytes, std::size_t size)
{
    while (size > 0) {
        await(socket_, true, deadline_);
        // MSG_NOSIGNAL: a server that has gone away is an error of this call,
        // not a signal that ends the program.
        const ssize_t sent = ::send(socket_.impl()->sockfd(), bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            socketFailure(errno);
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

std::size_t PlainChannel::receive(char* buffer, std::size_t size)
{
    for (;;) {
        await(socket_, false, deadline_);
        const ssize_t received = ::recv(socket_.impl()->sockfd(), buffer, size, MSG_DONTWAIT);
        if (received >= 0)
            return static_cast<std::size_t>(received);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            socketFailure(errno);
    }
}

Exchange::Exchange(Channel& channel, const Bounds& bounds) : channel_(channel), bounds_(bounds) {}

void Exchange::sendRequest(Poco::Net::HTTPRequest& request, const std::string& body)
{
    request.setKeepAlive(false);
    std::ostringstream head;
    request.write(head);
    const std::string bytes = head.str() + body;
    channel_.send(bytes.data(), bytes.size());
}

bool Exchange::fill()
{
    char chunk[16 * 1024];
    const std::size_t received = channel_.receive(chunk, sizeof(chunk));
    buffer_.append(chunk, received);
    return received > 0;
}

std::string Exchange::takeHead()
{
    std::size_t searched = 0;
    for (;;) {
        const std::size_t end = headEnd(buffer_, searched);
        if (end != std::string::npos && headBytes_ + end <= bounds_.maxHead) {
            headBytes_ += end;
            std::string head = buffer_.substr(0, end);
            buffer_.erase(0, end);
            return head;
        }
        if (headBytes_ + (end != std::string::npos ? end : buffer_.size()) > bounds_.maxHead)
            throw Poco::Net::MessageException(
                Poco::format("Cabeçalho da resposta acima do limite de %z bytes", bounds_.maxHead));
        // The line end that ends the head may have begun in what was searched.
        searched = buffer_.size() < 2 ? 0 : buffer_.size() - 2;
        if (!fill())
            throw Poco::Net::NoMessageException("A conexão terminou antes do fim do cabeçalho da resposta");
    }
}

void Exchange::receiveResponse(Poco::Net::HTTPResponse& response)
{
    for (unsigned interim = 0;; ++interim) {
        std::istringstream head(takeHead());
        response.clear();
        response.read(head);
        const int status = static_cast<int>(response.getStatus());
        if (status >= 200)
            return;
        if (status < 100)
            throw Poco::Net::MessageException(Poco::format("Código de status inválido: %d", status));
        if (interim >= bounds_.maxInterimAnswers)
            throw Poco::Net::MessageException(
                Poco::format("Mais de %u respostas provisórias (1xx) antes da resposta", bounds_.maxInterimAnswers));
    }
}

std::string Exchange::takeBytes(std::size_t n)
{
    while (buffer_.size() < n) {
        if (!fill())
            throw Poco::IOException(Poco::format("Resposta incompleta: %z de %z bytes recebidos", buffer_.size(), n));
    }
    std::string bytes = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return bytes;
}

std::string Exchange::takeChunkLine()
{
    std::size_t searched = 0;
    for (;;) {
        const std::size_t end = buffer_.find('\n', searched);
        if (end != std::string::npos && end <= kMaxChunkLine) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (buffer_.size() > kMaxChunkLine)
            throw Poco::Net::MessageException("Linha de bloco da resposta longa demais");
        searched = buffer_.size();
        if (!fill())
            throw Poco::IOException("Resposta incompleta: a conexão terminou no meio de um bloco");
    }
}

std::string Exchange::chunkedBody()
{
    // RFC 9112 7.1: chunk-size in hexadecimal, optional extensions after ";",
    // the chunk's bytes and a line end; a chunk of size 0 ends the body, then
    // trailer fields up to an empty line.
    std::string body;
    for (;;) {
        const std::string line = takeChunkLine();
        const std::string digits = line.substr(0, line.find_first_of("; \t"));
        if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw Poco::Net::MessageException("Tamanho de bloco inválido na resposta");
        const std::size_t size = static_cast<std::size_t>(std::stoull(digits, nullptr, 16));
        if (size == 0)
            break;
        if (size > bounds_.maxBody - body.size())
            throw Poco::DataException(
                Poco::format("Tamanho da resposta acima do limite de %z bytes", bounds_.maxBody));
        body += takeBytes(size);
        if (!takeChunkLine().empty())
            throw Poco::Net::MessageException("Bloco da resposta sem fim de linha");
    }
    for (std::string trailer = takeChunkLine(); !trailer.empty(); trailer = takeChunkLine()) {
        headBytes_ += trailer.size();
        if (headBytes_ > bounds_.maxHead)
            throw Poco::Net::MessageException(
                Poco::format("Cabeçalho da resposta acima do limite de %z bytes", bounds_.maxHead));
    }
    return body;
}

std::string Exchange::receiveBody(const Poco::Net::HTTPResponse& response)
{
    const int status = static_cast<int>(response.getStatus());
    if (status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT || status == Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED)
        return std::string();
    // RFC 9112 6.3: a transfer coding decides the framing. Only "chunked", as
    // the one coding, is read; with any other (a compression before "chunked"
    // included) the body cannot be told from the chunk framing or from the
    // end of the connection, and the answer is refused.
    const std::vector<std::string> codings = fieldList(response, Poco::Net::HTTPMessage::TRANSFER_ENCODING);
    if (!codings.empty()) {
        if (codings.size() != 1 || Poco::icompare(codings[0], Poco::Net::HTTPMessage::CHUNKED_TRANSFER_ENCODING) != 0)
            throw Poco::Net::MessageException("Codificação de transferência não suportada na resposta");
        return chunkedBody();
    }
    // RFC 9112 6.3 item 5, RFC 9110 8.6: every Content-Length value must be a
    // number, and repeated values the same number; otherwise the body's end is
    // in doubt and the answer is refused.
    const std::vector<std::string> lengths = fieldList(response, Poco::Net::HTTPMessage::CONTENT_LENGTH);
    if (!lengths.empty()) {
        for (const std::string& value : lengths) {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value != lengths[0])
                throw Poco::Net::MessageException("Content-Length inválido ou conflitante na resposta");
        }
        const std::string digits = lengths[0].substr(std::min(lengths[0].find_first_not_of('0'), lengths[0].size() - 1));
        if (digits.size() > 19 || std::stoull(digits) > bounds_.maxBody)
            throw Poco::DataException(Poco::format("Tamanho da resposta acima do limite: %s bytes", lengths[0]));
        return takeBytes(static_cast<std::size_t>(std::stoull(digits)));
    }
    // Without a length the body ends with the connection.
    while (buffer_.size() <= bounds_.maxBody) {
        if (!fill())
            return std::move(buffer_);
    }
    throw Poco::DataException(Poco::format("Tamanho da resposta acima do limite de %z bytes", bounds_.maxBody));
}

}  // namespace boundedhttp
