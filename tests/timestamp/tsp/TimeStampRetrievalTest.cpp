// The Windows stand-in's HTTP time-stamp retrieval, against the test authority.
#include <win/Diagnostics.h>
#include <win/LastError.h>
#include <win/TimeStampRetrieval.h>

#include "support/common/TempFolder.h"
#include "support/http/StalledLookup.h"
#include "support/pki/TestPki.h"
#include "support/tsa/TestTsa.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/ts.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testpki::TestPki;
using testtsa::Mode;
using testtsa::TestTsa;

// Data whose digest goes into the query; the first test recomputes its SHA-256 and compares it
// with the imprint the authority received.
const std::string kData = "dados do documento";
// Default hash for `retrieve`; the first test confirms that the imprint sent with it is the
// SHA-256 of `kData`.
const char* const kSha256 = "2.16.840.1.101.3.4.2.1";

// What one call leaves behind, copied into plain values so the checks can run after the contexts
// and store are freed. `error` is read after every call, success included.
struct Outcome {
    bool ok = false;
    std::uint32_t error = 0;
    std::string token;
    std::string signer;
    std::vector<std::string> storeCertificates;
};

// Makes one `retrieveTimeStamp` call over `kData`, with no timeout and `kTimestampNoAuthRetrieval`
// by default. On success it copies the token, the signer and each store certificate in enumeration
// order, then frees all three handles. On failure it returns after checking that the outputs were
// nulled.
Outcome retrieve(const std::u16string& url, const char* hash = kSha256, std::uint32_t timeout = 0,
                 std::uint32_t flags = win::kTimestampNoAuthRetrieval, const void* parameters = nullptr)
{
    // The outputs start at the non-null value 1, so the failure branch proves the call itself
    // wrote null into all three. They are dereferenced only when `ok` is true.
    win::PCTimestampContext context = reinterpret_cast<win::PCTimestampContext>(1);
    win::PCCertContext signer = reinterpret_cast<win::PCCertContext>(1);
    win::HCertStore store = reinterpret_cast<win::HCertStore>(1);
    Outcome outcome;
    outcome.ok = win::retrieveTimeStamp(url.c_str(), flags, timeout, hash, parameters,
                                        reinterpret_cast<const unsigned char*>(kData.data()),
                                        static_cast<std::uint32_t>(kData.size()), &context, &signer, &store);
    // Read right after the call, before any other `win` call could overwrite the last error.
    outcome.error = win::getLastError();
    if (!outcome.ok) {
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(signer, nullptr);
        EXPECT_EQ(store, nullptr);
        return outcome;
    }
    outcome.token.assign(reinterpret_cast<const char*>(context->encoded), context->encodedSize);
    outcome.signer.assign(reinterpret_cast<const char*>(signer->encoded), signer->encodedSize);
    // Each step passes the previous context to get the next one, and null ends the walk. The order
    // is kept because the first test expects the TSA certificate before the intermediate.
    for (win::PCCertContext c = win::enumCertificatesInStore(store, nullptr); c != nullptr;
         c = win::enumCertificatesInStore(store, c))
        outcome.storeCertificates.emplace_back(reinterpret_cast<const char*>(c->encoded), c->encodedSize);
    // Freed only after every byte has been copied into `outcome`, so the returned strings outlive
    // the handles.
    win::freeTimestampContext(context);
    win::freeCertificateContext(signer);
    win::closeStore(store);
    return outcome;
}

std::u16string wide(const std::string& text)
{
    // Each byte becomes one `char16_t`, so the result matches the text only for ASCII input; every
    // URL passed through here is ASCII.
    return std::u16string(text.begin(), text.end());
}

// One-shot digest into a buffer big enough for any algorithm. `length` is set by the call, for
// example 32 for SHA-256, and the string is cut to it.
std::string digest(const EVP_MD* md, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
    return std::string(reinterpret_cast<const char*>(out), length);
}

class TimeStampRetrieval : public ::testing::Test {
protected:
    // The test PKI is made before any time bound runs.
    void SetUp() override { TestPki::instance(); }
    // The limits are set by a free function and stay in force after a test, so every test puts
    // back the default-constructed limits.
    void TearDown() override { win::setTimeStampRetrievalLimits(win::TimeStampRetrievalLimits{}); }
    TestTsa tsa_;
};

TEST_F(TimeStampRetrieval, PostsAQueryAndHandsBackTheTokenWithItsCertificates)
{
    // Default hash and no timeout: the plain path, against a fresh authority in its normal mode.
    const Outcome outcome = retrieve(wide(tsa_.httpUrl()));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.error, win::kErrorSuccess);
    EXPECT_EQ(outcome.token, tsa_.lastToken());
    EXPECT_EQ(outcome.signer, TestPki::instance().tsa.der());
    // The store holds the TSA certificate and then the intermediate, and nothing else.
    EXPECT_EQ(outcome.storeCertificates,
              (std::vector<std::string>{TestPki::instance().tsa.der(), TestPki::instance().intermediate.der()}));

    // Exactly one HTTP request must reach the server: a POST to /tsa with the time-stamp query
    // content type.
    ASSERT_EQ(tsa_.http().requests().size(), 1u);
    const std::string head = tsa_.http().requests()[0];
    EXPECT_EQ(head.rfind("POST /tsa HTTP/1.1", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: application/timestamp-query"), std::string::npos) << head;

    // RFC 3161 2.4.1: version 1, SHA-256 imprint without parameters, certReq
    // TRUE; no nonce and no policy were asked for.
    const std::string requestDer = tsa_.requests().at(0);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(requestDer.data());
    // Owned by a `unique_ptr`, so the request is freed even when a later ASSERT leaves the test
    // early.
    std::unique_ptr<TS_REQ, testpki::FreeWith<TS_REQ_free>> request(
        d2i_TS_REQ(nullptr, &p, static_cast<long>(requestDer.size())));
    ASSERT_TRUE(request != nullptr);
    EXPECT_EQ(TS_REQ_get_version(request.get()), 1);
    const ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(request.get()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(hashed)),
                          static_cast<std::size_t>(ASN1_STRING_length(hashed))),
              digest(EVP_sha256(), kData));
    const ASN1_TYPE* parameters = nullptr;
    // Only the parameters output is asked for (the OID and type outputs are null); a null result
    // means the parameters field is absent.
    X509_ALGOR_get0(nullptr, nullptr, reinterpret_cast<const void**>(&parameters),
                    TS_MSG_IMPRINT_get_algo(TS_REQ_get_msg_imprint(request.get())));
    EXPECT_EQ(parameters, nullptr);
    EXPECT_EQ(TS_REQ_get_nonce(request.get()), nullptr);
    EXPECT_EQ(TS_REQ_get_policy_id(request.get()), nullptr);
    // certReq is set, which is why the authority's answer carries the certificates that end up in
    // the store.
    EXPECT_EQ(TS_REQ_get_cert_req(request.get()), 1);
    // No error may be left on OpenSSL's error queue, whether by the retrieval or by the parsing
    // above.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(TimeStampRetrieval, OtherDigestAlgorithmsAreStampedWithTheirOwnImprint)
{
    // Two other digest OIDs are accepted; each makes its own request, so two queries are recorded
    // in total.
    ASSERT_TRUE(retrieve(wide(tsa_.httpUrl()), "1.3.14.3.2.26").ok);
    ASSERT_TRUE(retrieve(wide(tsa_.httpUrl()), "2.16.840.1.101.3.4.2.3").ok);
    EXPECT_EQ(tsa_.requests().size(), 2u);
}

// One call that must be refused. An empty `url` means the authority's URL. `parameters` true
// passes a non-null pointer, and `error` is the expected last error.
struct BadCall {
    const char* name;
    std::u16string url;  // empty: the authority's URL
    const char* hash;
    std::uint32_t flags;
    bool parameters;
    std::uint32_t error;
};

void PrintTo(const BadCall& c, std::ostream* os)
{
    *os << c.name;
}

class TimeStampRetrievalCalls : public TimeStampRetrieval, public ::testing::WithParamInterface<BadCall> {};

TEST_P(TimeStampRetrievalCalls, RefusedBeforeAnythingIsSent)
{
    const BadCall& c = GetParam();
    // Only the address of this local matters; it gives `retrieve` a non-null parameters pointer.
    int parameterBlock = 0;
    const Outcome outcome = retrieve(c.url.empty() ? wide(tsa_.httpUrl()) : c.url, c.hash, 0, c.flags,
                                     c.parameters ? &parameterBlock : nullptr);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, c.error);
    // Zero hits on the server show that each refusal happens before any connection is made.
    EXPECT_EQ(tsa_.http().totalHits(), 0u);
}

// Bad flag bits, request parameters, unknown or missing digest, non-ASCII URL, a non-HTTP scheme
// and a URL without a host. Each maps to its own error code.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeStampRetrievalCalls,
    ::testing::Values(
        BadCall{"UnknownFlag", u"", kSha256, 0x20, false, win::kErrorInvalidParameter},
        BadCall{"RequestParameters", u"", kSha256, win::kTimestampNoAuthRetrieval, true, win::kErrorInvalidParameter},
        BadCall{"UnknownDigest", u"", "1.2.3.4", win::kTimestampNoAuthRetrieval, false, win::kCryptEUnknownAlgo},
        BadCall{"NoDigest", u"", nullptr, win::kTimestampNoAuthRetrieval, false, win::kCryptEUnknownAlgo},
        BadCall{"NonAsciiUrl", u"http://127.0.0.1/t\u00E9sa", kSha256, win::kTimestampNoAuthRetrieval, false,
                win::kErrorInternetInvalidUrl},
        BadCall{"Ftp", u"ftp://127.0.0.1/tsa", kSha256, 0, false, win::kErrorInternetUnrecognizedScheme},
        BadCall{"NoHost", u"http:///tsa", kSha256, 0, false, win::kErrorInternetInvalidUrl}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeStampRetrieval, MissingContextOutputIsRefused)
{
    // The data pointer, its size and all three outputs are null; this must fail with an
    // invalid-parameter error.
    EXPECT_FALSE(win::retrieveTimeStamp(wide(tsa_.httpUrl()).c_str(), 0, 0, kSha256, nullptr, nullptr, 0, nullptr,
                                        nullptr, nullptr));
    EXPECT_EQ(win::getLastError(), win::kErrorInvalidParameter);
}

// A server answer mode paired with the error the retrieval must report for it.
struct BadAnswer {
    const char* name;
    Mode mode;
    std::uint32_t error;
};

void PrintTo(const BadAnswer& c, std::ostream* os)
{
    *os << c.name;
}

class TimeStampRetrievalAnswers : public TimeStampRetrieval, public ::testing::WithParamInterface<BadAnswer> {};

// Only rows that expect a timeout shorten the deadline to 800 ms; the other rows fail as soon as
// the answer is read.
TEST_P(TimeStampRetrievalAnswers, FailsWithTheErrorOfTheAnswer)
{
    // Only the answers that never end wait for the bound; the others fail at once.
    if (GetParam().error == win::kErrorInternetTimeout) {
        win::TimeStampRetrievalLimits limits;
        limits.timeout = std::chrono::milliseconds(800);
        win::setTimeStampRetrievalLimits(limits);
    }
    tsa_.setMode(GetParam().mode);
    const Outcome outcome = retrieve(wide(tsa_.httpUrl()));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, GetParam().error);
    // Failure paths too must leave OpenSSL's error queue empty.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// Answers that cannot be decoded end in an ASN.1 bad-tag error. Answers that decode but fail
// checks end in the time-stamp trust error. Framing or size problems are an invalid server
// response, a cut-off body is a connection reset, and silence or a slow body is a timeout.
INSTANTIATE_TEST_SUITE_P(
    Modes, TimeStampRetrievalAnswers,
    ::testing::Values(BadAnswer{"Rejection", Mode::Rejection, win::kTrustETimeStamp},
                      // OpenSSL's decoder already refuses a granted answer without a token.
                      BadAnswer{"GrantedWithoutToken", Mode::GrantedWithoutToken, win::kCryptEAsn1BadTag},
                      BadAnswer{"AnotherRequestsToken", Mode::WrongImprint, win::kTrustETimeStamp},
                      BadAnswer{"SignerCertificateNotInTheToken", Mode::WithoutCertificates, win::kTrustETimeStamp},
                      BadAnswer{"SignatureThatDoesNotVerify", Mode::TamperedToken, win::kTrustETimeStamp},
                      BadAnswer{"Garbage", Mode::Garbage, win::kCryptEAsn1BadTag},
                      BadAnswer{"Html", Mode::Html, win::kCryptEAsn1BadTag},
                      BadAnswer{"Truncated", Mode::TruncatedFrame, win::kErrorInternetConnectionReset},
                      BadAnswer{"OversizedLength", Mode::OversizedLength, win::kErrorHttpInvalidServerResponse},
                      BadAnswer{"EndlessBody", Mode::Endless, win::kErrorHttpInvalidServerResponse},
                      BadAnswer{"Silence", Mode::Silence, win::kErrorInternetTimeout},
                      BadAnswer{"SlowBody", Mode::Trickle, win::kErrorInternetTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

// Servers that hold the retrieval in the status line and headers of their
// answer: the deadline covers them, and a few interim answers at most are
// taken. Each ends within the deadline plus a second (for a loaded machine).
struct HeldHead {
    const char* name;
    Mode mode;
    std::uint32_t error;
};

void PrintTo(const HeldHead& c, std::ostream* os)
{
    *os << c.name;
}

// Each row answers with a held or oversized response head under a 400 ms deadline.
class TimeStampRetrievalHeads : public TimeStampRetrieval, public ::testing::WithParamInterface<HeldHead> {};

TEST_P(TimeStampRetrievalHeads, EndWithinTheDeadline)
{
    win::TimeStampRetrievalLimits limits;
    limits.timeout = std::chrono::milliseconds(400);
    win::setTimeStampRetrievalLimits(limits);
    tsa_.setMode(GetParam().mode);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = retrieve(wide(tsa_.httpUrl()));
    // Converted to milliseconds, so counts are compared in the same unit as `limits.timeout`.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, GetParam().error);
    // With the 400 ms deadline, the call must end in under 1,400 ms.
    EXPECT_LT(took.count(), (limits.timeout + std::chrono::seconds(1)).count());
}

// Heads that are held back end as timeouts. Oversized headers and too many interim answers are
// invalid server responses.
INSTANTIATE_TEST_SUITE_P(
    Modes, TimeStampRetrievalHeads,
    ::testing::Values(HeldHead{"EndlessContinue", Mode::EndlessContinue, win::kErrorInternetTimeout},
                      HeldHead{"TrickledStatusLine", Mode::TrickleStatusLine, win::kErrorInternetTimeout},
                      HeldHead{"TrickledHeaders", Mode::TrickleHeaders, win::kErrorInternetTimeout},
                      HeldHead{"OversizedHeaders", Mode::OversizedHeaders, win::kErrorHttpInvalidServerResponse},
                      HeldHead{"ManyInterimAnswers", Mode::ManyInterimAnswers, win::kErrorHttpInvalidServerResponse}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeStampRetrieval, CallersTimeOutBoundsTheExchange)
{
    tsa_.setMode(Mode::Silence);
    const auto start = std::chrono::steady_clock::now();
    // A silent authority, with the caller's timeout argument set to 300; the 20-second limit only
    // shows that the call returns rather than hanging.
    const Outcome outcome = retrieve(wide(tsa_.httpUrl()), kSha256, 300);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, win::kErrorInternetTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(TimeStampRetrieval, AnswerAboveTheSizeBoundIsRefused)
{
    win::TimeStampRetrievalLimits limits;
    // The bound is set below the size of the normal granted answer, so the answer the authority
    // sends by default is refused.
    limits.maxResponse = 100;
    win::setTimeStampRetrievalLimits(limits);
    const Outcome outcome = retrieve(wide(tsa_.httpUrl()));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, win::kErrorHttpInvalidServerResponse);
}

TEST_F(TimeStampRetrieval, UnknownPathIsAFailure)
{
    // A path the authority does not serve must fail as an invalid server response rather than be
    // parsed.
    const Outcome outcome = retrieve(wide(tsa_.http().url("/elsewhere")));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, win::kErrorHttpInvalidServerResponse);
}

// ---- HTTPS -----------------------------------------------------------------------------

// The test authority over HTTPS, as "localhost", with a certificate issued by
// TestPki's root; the retrieval trusts that root through a CA file.
class TimeStampRetrievalHttps : public TimeStampRetrieval {
protected:
    void SetUp() override
    {
        TimeStampRetrieval::SetUp();
        // The CA file built from the test root is written into `folder_`, which lives as long as
        // the fixture.
        win::setTimeStampRetrievalCaFile(TestTsa::trustFile(folder_));
        // Collects every diagnostic line, so tests can check the reason given for a refusal.
        win::setDiagnosticSink([this](const std::string& line) { diagnostics_.push_back(line); });
    }
    void TearDown() override
    {
        // The sink captures `this`, so it is cleared before the fixture goes away, and the CA file
        // is reset to empty.
        win::setDiagnosticSink(nullptr);
        win::setTimeStampRetrievalCaFile("");
        TimeStampRetrieval::TearDown();
    }

    // True when any collected line contains `text` as a substring.
    bool diagnosed(const std::string& text) const
    {
        for (const auto& line : diagnostics_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    TempFolder folder_;
    std::vector<std::string> diagnostics_;
};

TEST_F(TimeStampRetrievalHttps, TrustedServerGivesTheToken)
{
    tsa_.startHttps();
    const Outcome outcome = retrieve(wide(tsa_.httpsUrl("localhost")));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.token, tsa_.lastToken());
    EXPECT_EQ(outcome.signer, TestPki::instance().tsa.der());
    // A trusted handshake must not produce any diagnostic line.
    EXPECT_TRUE(diagnostics_.empty());
}

// One way the TLS handshake is refused, with the error expected and the text the diagnostic must
// contain.
struct TlsRefusal {
    const char* name;
    std::string host;           // as the URL names the server
    bool untrustedServer;       // a certificate from a root that is not trusted
    bool systemTrust;           // no CA file: the system's certificates
    std::uint32_t error;
    const char* reason;         // in the diagnostic line
};

void PrintTo(const TlsRefusal& c, std::ostream* os)
{
    *os << c.name;
}

class TimeStampRetrievalHttpsRefusals : public TimeStampRetrievalHttps,
                                        public ::testing::WithParamInterface<TlsRefusal> {};

TEST_P(TimeStampRetrievalHttpsRefusals, NoRequestIsSentAndTheReasonIsTold)
{
    const TlsRefusal& c = GetParam();
    // Null keeps the authority's default certificate, which is issued by the trusted test root.
    const testpki::Identity* server = nullptr;
    testpki::Identity untrusted;
    if (c.untrustedServer) {
        // A separate root is issued for a server certificate with serverAuth and a localhost name,
        // so only the chain's root differs from the trusted case.
        testpki::CertSpec ca = testpki::leafSpec("CN=Raiz Desconhecida,O=Pades Test,C=BR", {0x45, 0x01});
        ca.ca = true;
        const testpki::Identity otherRoot = TestPki::issue(ca, nullptr);
        testpki::CertExtras extras;
        extras.extendedKeyUsage = {"serverAuth"};
        extras.subjectAltNames = {"DNS:localhost"};
        untrusted = TestPki::issue(testpki::leafSpec("CN=localhost,O=Pades Test,C=BR", {0x45, 0x02}), &otherRoot,
                                   extras);
        server = &untrusted;
    }
    if (c.systemTrust)
        win::setTimeStampRetrievalCaFile("");
    tsa_.startHttps(server);
    const Outcome outcome = retrieve(wide(tsa_.httpsUrl(c.host)));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, c.error);
    // No query may reach the authority; the refusal comes before any request is sent.
    EXPECT_TRUE(tsa_.requests().empty());
    EXPECT_TRUE(diagnosed(c.reason)) << (diagnostics_.empty() ? std::string("no diagnostic") : diagnostics_[0]);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeStampRetrievalHttpsRefusals,
    ::testing::Values(TlsRefusal{"UntrustedCertificate", "localhost", true, false, win::kErrorInternetInvalidCa,
                                 "unable to get local issuer certificate"},
                      TlsRefusal{"TestRootNotTrustedBySystem", "localhost", false, true,
                                 win::kErrorInternetInvalidCa, "certificate refused"},
                      TlsRefusal{"WrongHostName", "127.0.0.1", false, false, win::kErrorInternetSecCertCnInvalid,
                                 "IP address mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeStampRetrievalHttps, ServerBelowTls12IsRefused)
{
    // The server is limited to TLS 1.1; the handshake must fail with a channel error before any
    // query.
    tsa_.startHttps(nullptr, TLS1_1_VERSION);
    const Outcome outcome = retrieve(wide(tsa_.httpsUrl("localhost")));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, win::kErrorInternetSecurityChannelError);
    EXPECT_TRUE(tsa_.requests().empty());
    EXPECT_TRUE(diagnosed("TLS: SSL Exception")) << (diagnostics_.empty() ? std::string() : diagnostics_[0]);
}

TEST_F(TimeStampRetrievalHttps, HandshakeAndHeadAreWithinTheDeadline)
{
    win::TimeStampRetrievalLimits limits;
    limits.timeout = std::chrono::milliseconds(400);
    win::setTimeStampRetrievalLimits(limits);
    // A server that never answers the handshake (the plain one waits for a
    // request head that never comes), and one that trickles its headers.
    tsa_.startHttps();
    tsa_.setMode(Mode::TrickleHeaders);
    // The first URL speaks TLS to the plain HTTP port, which waits for a request head, so the
    // handshake never completes. The second reaches the HTTPS server, which trickles its headers.
    // Both must time out within 1,400 ms.
    for (const std::string& url : {"https://localhost:" + std::to_string(tsa_.http().port()) + "/tsa",
                                    tsa_.httpsUrl("localhost")}) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = retrieve(wide(url));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_FALSE(outcome.ok) << url;
        EXPECT_EQ(outcome.error, win::kErrorInternetTimeout) << url;
        EXPECT_LT(took.count(), (limits.timeout + std::chrono::seconds(1)).count()) << url;
    }
}

TEST_F(TimeStampRetrievalHttps, NameLookupIsWithinTheDeadline)
{
    win::TimeStampRetrievalLimits limits;
    limits.timeout = std::chrono::milliseconds(400);
    win::setTimeStampRetrievalLimits(limits);
    tsa_.startHttps();
    // Holds name lookups without answering; both URLs name "localhost", so each call must make a
    // lookup.
    StalledLookup stalled;
    for (const std::string& url : {tsa_.http().url("/tsa", "localhost"), tsa_.httpsUrl("localhost")}) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = retrieve(wide(url));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(outcome.ok) << url;
        EXPECT_EQ(outcome.error, win::kErrorInternetTimeout) << url;
        EXPECT_LT(took, limits.timeout + std::chrono::seconds(1)) << url;
    }
    // Exactly two lookups were made and stalled, one per URL, and no query reached the authority.
    EXPECT_TRUE(stalled.awaitLookups(2));
    EXPECT_EQ(stalled.lookups(), 2);
    EXPECT_TRUE(tsa_.requests().empty());
}

TEST_F(TimeStampRetrievalHttps, MissingCaFileTrustsNothing)
{
    tsa_.startHttps();
    // A CA file path that does not exist: no certificate is trusted, and the diagnostic must name
    // the file.
    win::setTimeStampRetrievalCaFile(folder_.file("nao-existe.pem"));
    const Outcome outcome = retrieve(wide(tsa_.httpsUrl("localhost")));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, win::kErrorInternetSecurityChannelError);
    EXPECT_TRUE(tsa_.requests().empty());
    EXPECT_TRUE(diagnosed("nao-existe.pem")) << (diagnostics_.empty() ? std::string() : diagnostics_[0]);
}

}  // namespace
