#include "timestamp/TSPSocket.h"

#include "Messages.h"
#include "asn1/TimeStampResponse.h"

#include "support/common/CaseNames.h"
#include "support/common/LogCapture.h"
#include "support/common/OwnNetwork.h"
#include "support/pki/TestPki.h"
#include "support/tsa/TestTsa.h"

#include <Poco/Net/DNS.h>
#include <Poco/Net/NetException.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testtsa::Mode;
using testtsa::TestTsa;

const std::string kFailure = "Falha ao obter carimbo do tempo:";
const std::string kNetwork = "Ocorreram problemas na comunica\xE7\xE3o com o servidor.";
const std::string kTimeout = "A conex\xE3o expirou ao esperar pelo carimbo.";

TEST(TSPSocketByteOrder, ReversesAnyNumberOfBytesInPlace)
{
    unsigned char four[] = {0xE9, 0x03, 0x00, 0x00};
    TSPSocket::toLittleEndian(four, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 4), std::string("\x00\x00\x03\xE9", 4));
    unsigned char three[] = {1, 2, 3};
    TSPSocket::toLittleEndian(three, 3);
    EXPECT_EQ(three[0], 3);
    EXPECT_EQ(three[1], 2);
    EXPECT_EQ(three[2], 1);
    unsigned char one[] = {7};
    TSPSocket::toLittleEndian(one, 1);
    EXPECT_EQ(one[0], 7);
}

class TSPSocketHost : public ::testing::TestWithParam<std::string> {};

TEST_P(TSPSocketHost, NameThatDoesNotResolveRaisesHostNotFoundWithTwoColons)
{
    LogCapture log;
    try {
        TSPSocket socket(GetParam());
        FAIL() << "connected";
    } catch (const HostNotFoundException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "N\xE3o foi poss\xEDvel encontrar uma Autoridade de Carimbo do Tempo no endere\xE7o informado:: " +
                      GetParam());
        EXPECT_TRUE(log.contains("ERROR", "Host não encrontrado para TSP fornecida"));
    } catch (const Poco::Net::DNSException& e) {
        // Another resolution failure goes through unconverted, as it should;
        // without a name service there is no "not found" answer to test.
        GTEST_SKIP() << "no name service to answer \"not found\": " << e.displayText();
    }
}

TEST(HostNotFoundText, NamesTheHostWithoutUserInformation)
{
    const std::string prefix =
        "N\xE3o foi poss\xEDvel encontrar uma Autoridade de Carimbo do Tempo no endere\xE7o informado:: ";
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {{"act.invalid", "act.invalid"},
                 {"user:s3cret@act.invalid", "act.invalid"},
                 {"a@b:c@act.invalid:3318", "act.invalid:3318"},
                 {"@act.invalid", "act.invalid"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(std::string(HostNotFoundException(c.typed).what()), prefix + c.shown);
    }
}

// A port written after the host is part of the name looked up: the port stays 318.
INSTANTIATE_TEST_SUITE_P(Names, TSPSocketHost,
                         ::testing::Values("act-inexistente.invalid", "act-inexistente.invalid:3318"),
                         [](const auto& i) { return testnames::fromText(i.param); });

// The authority runs on 127.0.0.1:318; each test gets its own, or is skipped
// when the port cannot be had.
class TSPSocketPort318 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tsa_.startTcp())
            GTEST_SKIP() << tsa_.tcpSkipReason();
        testpki::TestPki::instance();  // made before any time bound runs
        TSPSocket::setTransferTimeout(Poco::Timespan(10, 0));
    }
    void TearDown() override { TSPSocket::setTransferTimeout(TSPSocket::DEFAULT_TRANSFER_TIMEOUT); }

    // A request as the module sends it would be signed; the authority also
    // answers a bare one, which is all the transport needs.
    static std::string request() { return testtsa::moduleStyleRequest("dados carimbados", 0x2B1C3D4E); }

    BinaryData exchange(const std::string& body)
    {
        TSPSocket socket("127.0.0.1");
        return socket.getTimeStampToken(BinaryData(body));
    }

    TestTsa tsa_;
    LogCapture log_;
};

TEST_F(TSPSocketPort318, GrantedResponseGivesTheTokenAsSent)
{
    const BinaryData token = exchange(request());
    EXPECT_EQ(token.toString(), tsa_.lastToken());
    ASSERT_EQ(tsa_.tcpBodies().size(), 1u);
    EXPECT_EQ(tsa_.tcpBodies()[0], request());
    EXPECT_FALSE(tsa_.lastRequestSigned());
    EXPECT_TRUE(log_.contains("INFO", "TimeStampResp recebida com sucesso"));
}

TEST_F(TSPSocketPort318, FrameLengthCountsTheFlagAndTheBody)
{
    // 1,000 bytes go out as 00 00 03 E9, 00, then the bytes: the authority
    // reads exactly those 1,000 bytes back (and rejects them as a request).
    const std::string body(1000, '\x42');
    EXPECT_THROW(exchange(body), FailTSPException);
    ASSERT_EQ(tsa_.tcpHeaders().size(), 1u);
    EXPECT_EQ(tsa_.tcpHeaders()[0], std::string("\x00\x00\x03\xE9\x00", 5));
    ASSERT_EQ(tsa_.tcpBodies().size(), 1u);
    EXPECT_EQ(tsa_.tcpBodies()[0], body);
}

TEST_F(TSPSocketPort318, AnyReplyFlagIsAccepted)
{
    tsa_.setReplyFlag(0x05);
    EXPECT_FALSE(exchange(request()).empty());
}

TEST_F(TSPSocketPort318, RejectionSurfacesAsFailTSPException)
{
    tsa_.setMode(Mode::Rejection);
    tsa_.setRejection(2, {2});
    try {
        exchange(request());
        FAIL() << "no exception";
    } catch (const FailTSPException& e) {
        EXPECT_EQ(std::string(e.what()),
                  getMessage("pades.tsp.fail_info.general") + getMessage("pades.tsp.refused_by_server"));
    }
}

TEST_F(TSPSocketPort318, GrantedWithoutTokenIsAFailure)
{
    tsa_.setMode(Mode::GrantedWithoutToken);
    EXPECT_THROW(exchange(request()), FailTSPException);
}

struct BrokenFrame {
    const char* name;
    Mode mode;
    const char* stepLine;  // the step's own ERROR line, or null
};

void PrintTo(const BrokenFrame& c, std::ostream* os)
{
    *os << c.name;
}

class TSPSocketPort318Frames : public TSPSocketPort318, public ::testing::WithParamInterface<BrokenFrame> {};

TEST_P(TSPSocketPort318Frames, ShortOrOutOfBoundFrameIsTheNetworkErrorText)
{
    tsa_.setMode(GetParam().mode);
    try {
        exchange(request());
        FAIL() << "no exception";
    } catch (const TimeStampException& e) {
        EXPECT_EQ(std::string(e.what()), kFailure + kNetwork);
    }
    if (GetParam().stepLine != nullptr)
        EXPECT_TRUE(log_.contains("ERROR", GetParam().stepLine));
    EXPECT_TRUE(log_.contains("ERROR", "Ocorreram problemas na comunicação com o servidor."));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TSPSocketPort318Frames,
    ::testing::Values(BrokenFrame{"TruncatedBody", Mode::TruncatedFrame, "Não foi possível receber o TimeStampResp"},
                      BrokenFrame{"TwoLengthBytes", Mode::CloseAfterTwoBytes, "Não foi possível receber o length"},
                      BrokenFrame{"LengthOne", Mode::LengthOne, "Não foi possível receber o TimeStampResp"},
                      BrokenFrame{"ZeroLength", Mode::ZeroLength, "Tamanho da TimeStampResp anunciado fora do limite"},
                      BrokenFrame{"OversizedLength", Mode::OversizedLength,
                                  "Tamanho da TimeStampResp anunciado fora do limite"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TSPSocketPort318, SilentAuthorityEndsWithTheTimeoutText)
{
    tsa_.setMode(Mode::Silence);
    TSPSocket::setTransferTimeout(Poco::Timespan(0, 300 * 1000));
    try {
        exchange(request());
        FAIL() << "no exception";
    } catch (const TimeStampException& e) {
        EXPECT_EQ(std::string(e.what()), kFailure + kTimeout);
    }
    EXPECT_TRUE(log_.contains("ERROR", "A conexão expirou ao esperar pelo carimbo."));
}

struct NotAResponse {
    const char* name;
    Mode mode;
};

void PrintTo(const NotAResponse& c, std::ostream* os)
{
    *os << c.name;
}

class TSPSocketPort318Bodies : public TSPSocketPort318, public ::testing::WithParamInterface<NotAResponse> {};

TEST_P(TSPSocketPort318Bodies, BodyThatIsNotATimeStampRespRaisesTheDecoderError)
{
    tsa_.setMode(GetParam().mode);
    try {
        exchange(request());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot swap null pointers!");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TSPSocketPort318Bodies,
                         ::testing::Values(NotAResponse{"Garbage", Mode::Garbage}, NotAResponse{"Html", Mode::Html}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TSPSocketPort318, PeerThatGoesAwayDuringTheSendIsANetworkErrorNotASignal)
{
    // The authority reads the length (above its bound), then closes with the
    // body unread: the connection is reset under the send of 4 MiB.
    const std::string body(4 * 1024 * 1024, '\x30');
    try {
        exchange(body);
        FAIL() << "no exception";
    } catch (const TimeStampException& e) {
        EXPECT_EQ(std::string(e.what()), kFailure + kNetwork);
    }
}

// ctest runs these suites in a network namespace of their own: the port is
// theirs whatever holds port 318 of the machine, and parallel runs of the
// suite do not meet.
TEST(TSPSocketPort318Network, IsTheTestsOwn)
{
    if (!testnet::inOwnNetwork())
        GTEST_SKIP() << (testnet::ownNetworkFailure().empty() ? "not asked for (PADES_OWN_NETWORK)"
                                                               : testnet::ownNetworkFailure());
    // Only its own loopback interface, up: nothing of the machine's network.
    std::vector<std::string> interfaces;
    if (struct if_nameindex* names = ::if_nameindex()) {
        for (const struct if_nameindex* n = names; n->if_index != 0; ++n)
            interfaces.emplace_back(n->if_name);
        ::if_freenameindex(names);
    }
    EXPECT_EQ(interfaces, std::vector<std::string>{"lo"});
}

TEST(TSPSocketPort318Refused, ConnectionRefusedIsTheLibraryException)
{
    // Nothing listens when the port can be bound (and is let go at once).
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(TestTsa::kTcpPort);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    if (!free)
        GTEST_SKIP() << "127.0.0.1:318 is in use by another program";
    EXPECT_THROW(TSPSocket("127.0.0.1"), Poco::Net::ConnectionRefusedException);
}

}  // namespace
