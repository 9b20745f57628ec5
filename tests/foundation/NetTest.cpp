// Downloads through Net::get against a loopback server: the two caches, the
// failure roads and the limits on what a server may send.
#include "Messages.h"
#include "PadesException.h"
#include "support/common/LogCapture.h"
#include "support/http/HttpTestServer.h"
#include "support/http/StalledLookup.h"
#include "utils/DownloadBudget.h"
#include "utils/Net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace {

class NetGet : public ::testing::Test {
protected:
    void SetUp() override
    {
        Net::clearCaches();
        Net::setLimits(Net::Limits{});
    }
    void TearDown() override
    {
        Net::clearCaches();
        Net::setLimits(Net::Limits{});
        Net::DownloadBudget::setTotalDeadline(Net::TOTAL_DOWNLOAD_DEADLINE);
    }

    // The DownloadException text for a failure that names what.
    static std::string failureNaming(const std::string& what) { return DownloadException(what).what(); }

    // Runs get(url), expecting a DownloadException; answers its text.
    static std::string failureOf(const std::string& url)
    {
        try {
            Net::get(url);
        } catch (const DownloadException& e) {
            return e.what();
        }
        ADD_FAILURE() << "no DownloadException for " << url;
        return {};
    }

    HttpTestServer server;
};

TEST_F(NetGet, SecondCallIsServedFromTheCaches)
{
    server.setRoute("/LPA_PAdES.der", std::string("\x30\x03\x02\x01\x01", 5));
    const BinaryData first = Net::get(server.url("/LPA_PAdES.der"));
    const BinaryData second = Net::get(server.url("/LPA_PAdES.der"));
    EXPECT_EQ(first.toString(), std::string("\x30\x03\x02\x01\x01", 5));
    EXPECT_EQ(second.toString(), first.toString());
    EXPECT_EQ(server.hits("/LPA_PAdES.der"), 1u);
    EXPECT_EQ(Net::urlCacheSize(), 1u);
    EXPECT_EQ(Net::contentCacheSize(), 1u);
}

TEST_F(NetGet, SurroundingBlanksAreTheSameCacheKey)
{
    server.setRoute("/a", "corpo");
    Net::get(server.url("/a"));
    EXPECT_EQ(Net::get(" \t" + server.url("/a") + " \r\n").toString(), "corpo");
    EXPECT_EQ(server.hits("/a"), 1u);
    EXPECT_EQ(Net::urlCacheSize(), 1u);
}

TEST_F(NetGet, IdenticalBodiesAreStoredOnce)
{
    server.setRoute("/one", "mesmo conteudo");
    server.setRoute("/two", "mesmo conteudo");
    Net::get(server.url("/one"));
    Net::get(server.url("/two"));
    EXPECT_EQ(Net::urlCacheSize(), 2u);
    EXPECT_EQ(Net::contentCacheSize(), 1u);
}

TEST_F(NetGet, RequestTargetIsPathAndQueryOrSlash)
{
    const struct {
        std::string suffix;
        std::string target;
    } cases[] = {{"", "/"}, {"/", "/"}, {"/dir/file.der?v=2&x=y", "/dir/file.der?v=2&x=y"}, {"?q=1", "/?q=1"}};
    for (const auto& c : cases) {
        server.setRoute(c.target, "ok " + c.target);
        EXPECT_EQ(Net::get(server.url(c.suffix)).toString(), "ok " + c.target) << c.suffix;
        const std::string head = server.requests().back();
        EXPECT_EQ(head.rfind("GET " + c.target + " HTTP/1.1\r\n", 0), 0u) << head;
        Net::clearCaches();
    }
}

TEST_F(NetGet, EmptyBodyIsAValidDownload)
{
    server.setRoute("/empty", "");
    EXPECT_TRUE(Net::get(server.url("/empty")).empty());
    EXPECT_EQ(Net::urlCacheSize(), 1u);
}

TEST_F(NetGet, StatusOtherThan200LogsAndCachesNothing)
{
    const struct {
        int status;
        const char* reason;
    } cases[] = {{404, "Not Found"}, {500, "Internal Server Error"}, {301, "Moved Permanently"}, {204, "No Content"}};
    for (const auto& c : cases) {
        HttpTestServer::Route route;
        route.status = c.status;
        route.reason = c.reason;
        route.body = "x";
        server.setRoute("/f?x=1", route);
        LogCapture log;
        EXPECT_EQ(failureOf(server.url("/f?x=1")), failureNaming(getMessage("pades.general.download_error")));
        ASSERT_EQ(log.count("ERROR"), 1u);
        EXPECT_EQ(log.lines()[0].text, "Requisição falhou com código " + std::to_string(c.status) + " e motivo: \"" +
                                           c.reason + "\" no caminho \"/f?x=1\"");
        EXPECT_EQ(Net::urlCacheSize(), 0u);
        EXPECT_EQ(Net::contentCacheSize(), 0u);
    }
    // A failure is not remembered: the next call asks again.
    server.setRoute("/f?x=1", "agora sim");
    EXPECT_EQ(Net::get(server.url("/f?x=1")).toString(), "agora sim");
}

struct BadUrl {
    const char* name;
    std::string url;
};

void PrintTo(const BadUrl& c, std::ostream* os)
{
    *os << c.name;
}

class NetGetBadUrl : public NetGet, public ::testing::WithParamInterface<BadUrl> {};

TEST_P(NetGetBadUrl, FailsNamingTheUrlAsPassedWithoutContactingAnyone)
{
    const std::string url = GetParam().url;
    LogCapture log;
    EXPECT_EQ(failureOf(url), failureNaming(url));
    EXPECT_EQ(log.count("ERROR"), 1u);
    EXPECT_EQ(Net::urlCacheSize(), 0u);
    EXPECT_EQ(server.totalHits(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetGetBadUrl,
                         ::testing::Values(BadUrl{"Empty", ""}, BadUrl{"Blank", "   "},
                                           BadUrl{"NoScheme", "repositorio/LPA.der"},
                                           BadUrl{"Https", "https://127.0.0.1:1/LPA.der"},
                                           BadUrl{"File", "file:///etc/passwd"},
                                           BadUrl{"Ftp", "ftp://127.0.0.1/x"},
                                           BadUrl{"NoHost", "http:///x"},
                                           BadUrl{"BadPort", "http://127.0.0.1:99999/x"},
                                           BadUrl{"BrokenIpv6", "http://[::1/x"},
                                           BadUrl{"RefusedWithTrailingBlank", "http://127.0.0.1:1/x "}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

TEST_F(NetGet, NetworkFailureLogsTheLibraryMessage)
{
    // Nobody listens on port 1 of the loopback address.
    const std::string url = "http://127.0.0.1:1/LPA_PAdES.der";
    LogCapture log;
    EXPECT_EQ(failureOf(url), failureNaming(url));
    ASSERT_EQ(log.count("ERROR"), 1u);
    EXPECT_NE(log.lines()[0].text.find("Connection refused"), std::string::npos) << log.lines()[0].text;
    EXPECT_NE(log.lines()[0].source.find("utils/Net.cpp"), std::string::npos) << log.lines()[0].source;
}

TEST_F(NetGet, FailureLineNamesTheAddressWithoutUserInformation)
{
    struct Case {
        const char* name;
        std::string url;
        std::string shown;
    };
    const Case cases[] = {
        {"Refused", "http://user:secret@127.0.0.1:1/LPA_PAdES.der", "http://127.0.0.1:1/LPA_PAdES.der"},
        {"OtherScheme", "https://user:secret@127.0.0.1:1/x?a@b", "https://127.0.0.1:1/x?a@b"},
        {"NoUserInformation", "http://127.0.0.1:1/a@b", "http://127.0.0.1:1/a@b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(failureOf(c.url), failureNaming(c.shown));
        ASSERT_EQ(log.count("ERROR"), 1u);
        for (const LogCapture::Line& line : log.lines())
            EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
        EXPECT_TRUE(log.contains("ERROR", "Falha no download de " + c.shown + ": "));
    }
}

// A download that failed is not tried again while the verification's budget
// runs: the second request fails at once with the first one's text, and the
// server sees one request. A new verification asks again.
struct FailingRoute {
    const char* name;
    HttpTestServer::Route route;
};

void PrintTo(const FailingRoute& c, std::ostream* os)
{
    *os << c.name;
}

class NetGetFailureInABudget : public NetGet, public ::testing::WithParamInterface<FailingRoute> {};

TEST_P(NetGetFailureInABudget, IsRememberedUntilTheBudgetEnds)
{
    Net::setLimits(Net::Limits{Net::MAX_BODY_SIZE, std::chrono::milliseconds(300)});
    server.setRoute("/crl", GetParam().route);
    const std::string url = server.url("/crl");
    std::string first;
    {
        const Net::DownloadBudget verification;
        {
            // A verification of one CMS inside the verification of the document.
            const Net::DownloadBudget inner;
            first = failureOf(url);
        }
        LogCapture log;
        EXPECT_EQ(failureOf(" " + url), first);
        EXPECT_EQ(failureOf(url), first);
        EXPECT_EQ(server.hits("/crl"), 1u);
        EXPECT_EQ(log.count("ERROR"), 0u);
        EXPECT_TRUE(log.contains("WARNING", url));
    }
    {
        const Net::DownloadBudget nextVerification;
        EXPECT_EQ(failureOf(url), first);
    }
    EXPECT_EQ(server.hits("/crl"), 2u);
    EXPECT_EQ(failureOf(url), first);
    EXPECT_EQ(failureOf(url), first);
    EXPECT_EQ(server.hits("/crl"), 4u);
    EXPECT_EQ(Net::urlCacheSize(), 0u);
}

HttpTestServer::Route withStatus(int status, const char* reason)
{
    HttpTestServer::Route r;
    r.status = status;
    r.reason = reason;
    return r;
}

HttpTestServer::Route inMode(HttpTestServer::Mode mode)
{
    HttpTestServer::Route r;
    r.mode = mode;
    r.body = "corpo";
    return r;
}

INSTANTIATE_TEST_SUITE_P(Cases, NetGetFailureInABudget,
                         ::testing::Values(FailingRoute{"Silent", inMode(HttpTestServer::Mode::Silent)},
                                           FailingRoute{"NotFound", withStatus(404, "Not Found")},
                                           FailingRoute{"ServerError", withStatus(500, "Internal Server Error")},
                                           FailingRoute{"CutShort", inMode(HttpTestServer::Mode::CutShort)}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

TEST_F(NetGet, ANameLookupThatNeverAnswersEndsAtTheDeadline)
{
    const std::chrono::milliseconds deadline(300);
    Net::setLimits(Net::Limits{Net::MAX_BODY_SIZE, deadline});
    StalledLookup stalled;
    const std::string url = "http://repositorio.example/LPA_PAdES.der";
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(url), failureNaming(url));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, deadline + std::chrono::seconds(1));
    EXPECT_TRUE(stalled.awaitLookups(1));
    EXPECT_EQ(stalled.lookups(), 1);
    EXPECT_TRUE(log.contains("ERROR", "Falha no download de " + url + ": Timeout"));
}

TEST_F(NetGet, AFailureInABudgetLeavesOtherAddressesAndCachedAnswers)
{
    server.setRoute("/good", "corpo");
    server.setRoute("/gone", withStatus(404, "Not Found"));
    const Net::DownloadBudget verification;
    EXPECT_THROW(Net::get(server.url("/gone")), DownloadException);
    EXPECT_EQ(Net::get(server.url("/good")).toString(), "corpo");
    EXPECT_EQ(Net::get(server.url("/good")).toString(), "corpo");
    EXPECT_EQ(server.hits("/good"), 1u);
    EXPECT_EQ(server.hits("/gone"), 1u);
}

TEST_F(NetGet, AfterTheBudgetDownloadsFailAtOnceAndCachedAnswersStay)
{
    server.setRoute("/a", "primeiro");
    server.setRoute("/b", "segundo");
    Net::DownloadBudget::setTotalDeadline(std::chrono::milliseconds(100));
    const Net::DownloadBudget budget;
    EXPECT_EQ(Net::get(server.url("/a")).toString(), "primeiro");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    LogCapture log;
    EXPECT_EQ(Net::get(server.url("/a")).toString(), "primeiro");
    EXPECT_EQ(failureOf(server.url("/b")), failureNaming(server.url("/b")));
    EXPECT_EQ(server.hits("/a"), 1u);
    EXPECT_EQ(server.hits("/b"), 0u);
    EXPECT_TRUE(log.contains("ERROR", "Falha no download de " + server.url("/b") + ": "));
}

TEST_F(NetGet, ABudgetNeverOutlastsTheOneAroundIt)
{
    using std::chrono::milliseconds;
    EXPECT_EQ(Net::TOTAL_DOWNLOAD_DEADLINE, std::chrono::seconds(120));
    EXPECT_EQ(Net::DownloadBudget::totalDeadline(), Net::TOTAL_DOWNLOAD_DEADLINE);
    EXPECT_EQ(Net::DownloadBudget::cap(Net::DOWNLOAD_DEADLINE), Net::DOWNLOAD_DEADLINE);
    {
        Net::DownloadBudget::setTotalDeadline(milliseconds(2000));
        const Net::DownloadBudget outer;
        EXPECT_LE(Net::DownloadBudget::cap(Net::DOWNLOAD_DEADLINE), milliseconds(2000));
        EXPECT_EQ(Net::DownloadBudget::cap(milliseconds(5)), milliseconds(5));
        {
            Net::DownloadBudget::setTotalDeadline(Net::TOTAL_DOWNLOAD_DEADLINE);
            const Net::DownloadBudget inner;
            EXPECT_LE(Net::DownloadBudget::cap(Net::DOWNLOAD_DEADLINE), milliseconds(2000));
        }
        EXPECT_LE(Net::DownloadBudget::cap(Net::DOWNLOAD_DEADLINE), milliseconds(2000));
    }
    EXPECT_EQ(Net::DownloadBudget::cap(Net::DOWNLOAD_DEADLINE), Net::DOWNLOAD_DEADLINE);
}

TEST_F(NetGet, SchemeIsRefusedBeforeConnecting)
{
    // Same server, other scheme: it must never see the request.
    EXPECT_EQ(failureOf("https://127.0.0.1:" + std::to_string(server.port()) + "/x"),
              failureNaming("https://127.0.0.1:" + std::to_string(server.port()) + "/x"));
    EXPECT_EQ(server.totalHits(), 0u);
}

struct Misbehaviour {
    const char* name;
    HttpTestServer::Route route;
    Net::Limits limits;
};

void PrintTo(const Misbehaviour& c, std::ostream* os)
{
    *os << c.name;
}

HttpTestServer::Route misbehaving(HttpTestServer::Mode mode, std::string body,
                                  std::optional<unsigned long long> announced = std::nullopt)
{
    HttpTestServer::Route r;
    r.mode = mode;
    r.body = std::move(body);
    r.announcedLength = announced;
    return r;
}

class NetGetMisbehavingServer : public NetGet, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(NetGetMisbehavingServer, IsANetworkFailureAndNothingIsCached)
{
    const auto& c = GetParam();
    Net::setLimits(c.limits);
    server.setRoute("/bad", c.route);
    LogCapture log;
    EXPECT_EQ(failureOf(server.url("/bad")), failureNaming(server.url("/bad")));
    EXPECT_EQ(log.count("ERROR"), 1u);
    EXPECT_EQ(Net::urlCacheSize(), 0u);
    EXPECT_EQ(Net::contentCacheSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetGetMisbehavingServer,
    ::testing::Values(
        Misbehaviour{"BodyCutShort", misbehaving(HttpTestServer::Mode::CutShort, "0123456789"), Net::Limits{}},
        Misbehaviour{"BodyCutToNothing", misbehaving(HttpTestServer::Mode::CutShort, ""), Net::Limits{}},
        Misbehaviour{"EndlessBody", misbehaving(HttpTestServer::Mode::Endless, ""),
                     Net::Limits{256 * 1024, Net::DOWNLOAD_DEADLINE}},
        Misbehaviour{"AnnouncedLengthOverCap",
                     misbehaving(HttpTestServer::Mode::Normal, "short", 256 * 1024 + 1),
                     Net::Limits{256 * 1024, Net::DOWNLOAD_DEADLINE}},
        Misbehaviour{"AnnouncedLengthOverDefaultCap",
                     misbehaving(HttpTestServer::Mode::Normal, "short", Net::MAX_BODY_SIZE + 1), Net::Limits{}},
        Misbehaviour{"TrickleBeyondDeadline", misbehaving(HttpTestServer::Mode::Trickle, std::string(400, 't')),
                     Net::Limits{Net::MAX_BODY_SIZE, std::chrono::milliseconds(300)}}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// Servers that hold the download in its status line and headers: every one of
// them ends within the deadline (plus a second for a loaded machine) as a
// network failure, nothing cached.
struct SlowHead {
    const char* name;
    HttpTestServer::Mode mode;
    std::size_t interimAnswers;
};

void PrintTo(const SlowHead& c, std::ostream* os)
{
    *os << c.name;
}

class NetGetHead : public NetGet, public ::testing::WithParamInterface<SlowHead> {};

TEST_P(NetGetHead, EndsWithinTheDeadline)
{
    const std::chrono::milliseconds deadline(400);
    Net::setLimits(Net::Limits{Net::MAX_BODY_SIZE, deadline});
    HttpTestServer::Route route = misbehaving(GetParam().mode, "corpo");
    route.trickleInterval = std::chrono::milliseconds(100);
    route.interimAnswers = GetParam().interimAnswers;
    server.setRoute("/head", route);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(server.url("/head")), failureNaming(server.url("/head")));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), (deadline + std::chrono::seconds(1)).count());
    EXPECT_EQ(log.count("ERROR"), 1u);
    EXPECT_EQ(Net::urlCacheSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetGetHead,
    ::testing::Values(SlowHead{"EndlessContinue", HttpTestServer::Mode::EndlessContinue, 0},
                      SlowHead{"TrickledStatusLine", HttpTestServer::Mode::TrickleStatusLine, 0},
                      SlowHead{"TrickledHeaders", HttpTestServer::Mode::TrickleHeaders, 0},
                      SlowHead{"OversizedHeaders", HttpTestServer::Mode::OversizedHeaders, 0},
                      SlowHead{"ManyInterimAnswers", HttpTestServer::Mode::Normal, 20}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

TEST_F(NetGet, AFewInterimAnswersBeforeTheAnswerAreTaken)
{
    HttpTestServer::Route route = misbehaving(HttpTestServer::Mode::Normal, "depois de continuar");
    route.interimAnswers = 2;
    server.setRoute("/continue", route);
    EXPECT_EQ(Net::get(server.url("/continue")).toString(), "depois de continuar");
}

TEST_F(NetGet, ChunkedBodyIsJoined)
{
    const std::string body = "um corpo enviado em blocos de sete bytes";
    server.setRoute("/chunked", misbehaving(HttpTestServer::Mode::Chunked, body));
    EXPECT_EQ(Net::get(server.url("/chunked")).toString(), body);
    Net::setLimits(Net::Limits{body.size() - 1, Net::DOWNLOAD_DEADLINE});
    Net::clearCaches();
    EXPECT_THROW(Net::get(server.url("/chunked")), DownloadException);
}

TEST_F(NetGet, BodyExactlyAtTheCapIsAccepted)
{
    Net::setLimits(Net::Limits{1024, Net::DOWNLOAD_DEADLINE});
    server.setRoute("/cap", std::string(1024, 'c'));
    server.setRoute("/over", std::string(1025, 'c'));
    EXPECT_EQ(Net::get(server.url("/cap")).size(), 1024u);
    EXPECT_THROW(Net::get(server.url("/over")), DownloadException);
}

TEST_F(NetGet, TrickleWithinTheDeadlineIsAccepted)
{
    HttpTestServer::Route slow = misbehaving(HttpTestServer::Mode::Trickle, "devagar");
    slow.trickleInterval = std::chrono::milliseconds(5);
    server.setRoute("/slow", slow);
    EXPECT_EQ(Net::get(server.url("/slow")).toString(), "devagar");
}

TEST_F(NetGet, FullCachesDropTheLeastRecentlyUsedEntry)
{
    const std::size_t n = Net::CACHE_CAPACITY;
    for (std::size_t i = 0; i <= n; ++i)
        server.setRoute("/f" + std::to_string(i), "corpo " + std::to_string(i));
    for (std::size_t i = 0; i < n; ++i)
        Net::get(server.url("/f" + std::to_string(i)));
    EXPECT_EQ(Net::urlCacheSize(), n);
    Net::get(server.url("/f0"));  // a hit makes /f0 the most recently used
    Net::get(server.url("/f" + std::to_string(n)));
    EXPECT_EQ(Net::urlCacheSize(), n);
    EXPECT_EQ(Net::contentCacheSize(), n);
    Net::get(server.url("/f0"));
    Net::get(server.url("/f1"));
    EXPECT_EQ(server.hits("/f0"), 1u);
    EXPECT_EQ(server.hits("/f1"), 2u);
}

TEST_F(NetGet, LimitsDefaultToTheNamedConstants)
{
    EXPECT_EQ(Net::MAX_BODY_SIZE, 64u * 1024u * 1024u);
    EXPECT_EQ(Net::DOWNLOAD_DEADLINE, std::chrono::seconds(60));
    EXPECT_EQ(Net::limits().maxBody, Net::MAX_BODY_SIZE);
    EXPECT_EQ(Net::limits().deadline, Net::DOWNLOAD_DEADLINE);
}

}  // namespace
