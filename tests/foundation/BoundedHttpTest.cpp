// One bounded HTTP exchange over a scripted channel: how the body of an answer
// is framed (RFC 9112 6.3), and the name lookup that ends at the deadline.
#include <boundedhttp/BoundedHttp.h>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include "support/http/StalledLookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace {

// A server whose answer is fixed: the bytes come in pieces of at most `piece`
// bytes, then the connection ends. What the client sends is kept.
class ScriptedChannel : public boundedhttp::Channel {
public:
    explicit ScriptedChannel(std::string answer, std::size_t piece = 7) : answer_(std::move(answer)), piece_(piece) {}

    void send(const char* bytes, std::size_t size) override { sent.append(bytes, size); }
    std::size_t receive(char* buffer, std::size_t size) override
    {
        const std::size_t n = std::min({size, piece_, answer_.size() - at_});
        answer_.copy(buffer, n, at_);
        at_ += n;
        return n;
    }

    std::string sent;

private:
    std::string answer_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

// The body of the answer, or nullopt when the exchange refuses it as a
// message whose framing cannot be trusted.
std::optional<std::string> bodyOf(const std::string& answer)
{
    ScriptedChannel channel(answer);
    boundedhttp::Exchange exchange(channel, boundedhttp::Bounds{});
    Poco::Net::HTTPResponse response;
    exchange.receiveResponse(response);
    try {
        return exchange.receiveBody(response);
    } catch (const Poco::Net::MessageException&) {
        return std::nullopt;
    }
}

struct Framing {
    const char* name;
    std::string headers;  // header lines after the status line, each with its CRLF
    std::string rest;     // what follows the head up to the end of the connection
    std::optional<std::string> body;
};

void PrintTo(const Framing& c, std::ostream* os)
{
    *os << c.name;
}

class BoundedHttpFraming : public ::testing::TestWithParam<Framing> {};

TEST_P(BoundedHttpFraming, ReadsOnlyBodiesWhoseEndIsCertain)
{
    const Framing& c = GetParam();
    EXPECT_EQ(bodyOf("HTTP/1.1 200 OK\r\n" + c.headers + "\r\n" + c.rest), c.body);
}

const std::string kChunked = "5;x=1\r\nhello\r\n0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedHttpFraming,
    ::testing::Values(
        Framing{"Chunked", "Transfer-Encoding: chunked\r\n", kChunked, std::string("hello")},
        Framing{"ChunkedInAnyCase", "transfer-encoding: Chunked \r\n", kChunked, std::string("hello")},
        Framing{"ChunkedOverridesTheLength", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", kChunked,
                std::string("hello")},
        Framing{"CompressedThenChunked", "Transfer-Encoding: gzip, chunked\r\n", kChunked, std::nullopt},
        Framing{"CompressedThenChunkedInTwoFields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
                kChunked, std::nullopt},
        Framing{"ChunkedTwice", "Transfer-Encoding: chunked, chunked\r\n", kChunked, std::nullopt},
        Framing{"OtherCodingAlone", "Transfer-Encoding: gzip\r\n", "hello", std::nullopt},
        Framing{"EmptyCoding", "Transfer-Encoding: \r\n", "hello", std::nullopt},
        Framing{"Length", "Content-Length: 5\r\n", "hello", std::string("hello")},
        Framing{"LengthWithLeadingZeros", "Content-Length: 005\r\n", "hello", std::string("hello")},
        Framing{"SameLengthTwice", "Content-Length: 5\r\nContent-Length: 5\r\n", "hello", std::string("hello")},
        Framing{"SameLengthListed", "Content-Length: 5, 5\r\n", "hello", std::string("hello")},
        Framing{"TwoLengths", "Content-Length: 5\r\nContent-Length: 3\r\n", "hello", std::nullopt},
        Framing{"TwoLengthsListed", "Content-Length: 3, 5\r\n", "hello", std::nullopt},
        Framing{"NegativeLength", "Content-Length: -1\r\n", "hello", std::nullopt},
        Framing{"SignedLength", "Content-Length: +5\r\n", "hello", std::nullopt},
        Framing{"EmptyLength", "Content-Length: \r\n", "hello", std::nullopt},
        Framing{"NoFraming", "Server: test\r\n", "hello", std::string("hello")}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(BoundedHttpFramingBounds, AHugeLengthIsOverTheBound)
{
    for (const char* length : {"1048577", "99999999999999999999999"}) {
        SCOPED_TRACE(length);
        ScriptedChannel channel("HTTP/1.1 200 OK\r\nContent-Length: " + std::string(length) + "\r\n\r\nhello");
        boundedhttp::Exchange exchange(channel, boundedhttp::Bounds{});
        Poco::Net::HTTPResponse response;
        exchange.receiveResponse(response);
        EXPECT_THROW(exchange.receiveBody(response), Poco::DataException);
    }
}

// ---- Name lookup --------------------------------------------------------------------------

TEST(BoundedHttpLookup, ALookupThatNeverAnswersEndsAtTheDeadline)
{
    StalledLookup stalled;
    const std::chrono::milliseconds allowed(300);
    const boundedhttp::Deadline deadline(allowed);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(boundedhttp::PlainChannel("repositorio.example", 80, deadline), Poco::TimeoutException);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, allowed);
    EXPECT_LT(took, allowed + std::chrono::seconds(1));
    EXPECT_TRUE(stalled.awaitLookups(1));
    EXPECT_EQ(stalled.lookups(), 1);
}

// Lookups given up at their deadline run on, and count until they end: one
// more than the bound fails at once, naming the host. Once they have ended
// (awaitLookups waits for that), names are looked up again.
TEST(BoundedHttpLookup, OutstandingLookupsAreBounded)
{
    boundedhttp::awaitLookups();
    {
        StalledLookup stalled;
        for (unsigned i = 0; i < boundedhttp::MAX_OUTSTANDING_LOOKUPS; ++i) {
            const boundedhttp::Deadline deadline(std::chrono::milliseconds(50));
            EXPECT_THROW(boundedhttp::resolve("lento.example", 80, deadline), Poco::TimeoutException);
        }
        const auto start = std::chrono::steady_clock::now();
        try {
            boundedhttp::resolve("mais.example", 80, boundedhttp::Deadline(std::chrono::seconds(2)));
            ADD_FAILURE() << "looked up";
        } catch (const Poco::Net::NetException& e) {
            EXPECT_NE(e.displayText().find("mais.example"), std::string::npos) << e.displayText();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // Each thread given up on has asked, and none more: the one over the
        // bound was refused before it started.
        EXPECT_TRUE(stalled.awaitLookups(static_cast<int>(boundedhttp::MAX_OUTSTANDING_LOOKUPS)));
        EXPECT_EQ(stalled.lookups(), static_cast<int>(boundedhttp::MAX_OUTSTANDING_LOOKUPS));
        stalled.release();
        boundedhttp::awaitLookups();
    }
    StalledLookup answering;
    answering.release();
    const boundedhttp::Deadline deadline(std::chrono::seconds(5));
    EXPECT_EQ(boundedhttp::resolve("repositorio.example", 8080, deadline).toString(), "127.0.0.1:8080");
}

TEST(BoundedHttpLookup, AddressLiteralsAreNotLookedUp)
{
    StalledLookup stalled;
    const boundedhttp::Deadline deadline(std::chrono::milliseconds(300));
    EXPECT_EQ(boundedhttp::resolve("127.0.0.1", 8080, deadline).toString(), "127.0.0.1:8080");
    EXPECT_EQ(boundedhttp::resolve("::1", 8080, deadline).host().toString(), "::1");
    EXPECT_EQ(stalled.lookups(), 0);
}

TEST(BoundedHttpLookup, AnswerAndFailureOfTheLookupComeBack)
{
    const boundedhttp::Deadline deadline(std::chrono::seconds(5));
    {
        StalledLookup answering;
        answering.release();
        EXPECT_EQ(boundedhttp::resolve("repositorio.example", 8080, deadline).toString(), "127.0.0.1:8080");
    }
    boundedhttp::setResolver([](const std::string& host, Poco::UInt16) -> Poco::Net::SocketAddress {
        throw Poco::Net::HostNotFoundException(host);
    });
    EXPECT_THROW(boundedhttp::resolve("nenhum.example", 8080, deadline), Poco::Net::HostNotFoundException);
    boundedhttp::setResolver(nullptr);
}

}  // namespace
