// The host's own check of document time-stamps: token signature, imprint over the
// signed bytes and chain to the trust anchors given. Intact first: a token whose
// signature or imprint fails is not valid whatever else is missing; only an
// intact one is unknown, when its authority's chain cannot be completed or ends
// at a root that is not an anchor. Then the document time-stamps of a document
// in order: each authority's chain at the time of a later one that vouches for
// it.
#include "HandlerFixture.h"
#include "support/pki/TestPki.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/tsa/TestTsa.h"
#include "workflow/DocTimeStampCheck.h"
#include "workflow/VerifyWorkflow.h"

#include <openssl/err.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using hoststandin::pdf::DocTimeStampCheck;
using hoststandin::pdf::TrustMaterial;
using State = hoststandin::pdf::DocTimeStampVerdict::State;

const std::string signedBytes = "%PDF-1.7 the bytes of the /ByteRange";

// The token of a granted response of the test authority over `data`; with
// `tamper`, the last byte of its signature value changed.
std::string tokenOver(const std::string& data, bool tamper = false)
{
    std::string token = testtsa::tokenOf(testpki::tsGranted(testpki::tsRequest(data)));
    if (tamper && !token.empty())
        token.back() = static_cast<char>(token.back() ^ 0x01);
    return token;
}

enum class Cert { Root, Intermediate };

struct Case {
    const char* name;
    std::string token;
    std::vector<Cert> anchors;
    std::vector<Cert> intermediates;
    State state;
    const char* problem;  // part of the problem; empty for a valid token
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::string> ders(const std::vector<Cert>& certs)
{
    const auto& pki = testpki::TestPki::instance();
    std::vector<std::string> out;
    for (Cert c : certs)
        out.push_back(c == Cert::Root ? pki.root.der() : pki.intermediate.der());
    return out;
}

class DocTimeStampCheckCases : public ::testing::TestWithParam<Case> {};

TEST_P(DocTimeStampCheckCases, IntactFirstThenItsChain)
{
    const auto& c = GetParam();
    ASSERT_FALSE(c.token.empty());
    TrustMaterial trust;
    trust.anchors = ders(c.anchors);
    trust.intermediates = ders(c.intermediates);
    // The /Contents padding follows the token.
    const auto verdict = DocTimeStampCheck::check(c.token + std::string(64, '\0'), signedBytes, trust);
    EXPECT_EQ(verdict.state, c.state) << verdict.problem;
    EXPECT_EQ(verdict.valid, c.state == State::Valid);
    EXPECT_NE(verdict.problem.find(c.problem), std::string::npos) << verdict.problem;
    EXPECT_EQ(verdict.problem.empty(), c.state == State::Valid) << verdict.problem;
    // The reason is the host's own English, never the library's error text.
    EXPECT_EQ(verdict.problem.find("error:"), std::string::npos) << verdict.problem;
    EXPECT_EQ(verdict.problem.find("routines"), std::string::npos) << verdict.problem;
    if (c.token.size() > 16) {
        EXPECT_NE(verdict.time.find(" UTC"), std::string::npos) << verdict.time;
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DocTimeStampCheckCases,
    ::testing::Values(
        Case{"Valid", tokenOver(signedBytes), {Cert::Root}, {Cert::Intermediate}, State::Valid, ""},
        Case{"OtherBytes", tokenOver(signedBytes + " changed"), {Cert::Root}, {Cert::Intermediate}, State::Invalid,
             "imprint is not that of the bytes it covers"},
        Case{"SignatureChanged", tokenOver(signedBytes, true), {Cert::Root}, {Cert::Intermediate}, State::Invalid,
             "signature does not verify"},
        Case{"NotAToken", std::string("\x30\x03\x02\x01\x01", 5), {Cert::Root}, {Cert::Intermediate}, State::Invalid,
             "not an RFC 3161 time-stamp token"},
        // What cannot be completed is unknown, and says which issuer is missing.
        Case{"IssuerMissing", tokenOver(signedBytes), {Cert::Root}, {}, State::Unknown,
             "its issuer \"CN=Test Intermediate CA, O=Pades Test, C=BR\" is neither in the token, the document's "
             "security store nor the CA store"},
        Case{"RootMissing", tokenOver(signedBytes), {}, {Cert::Intermediate}, State::Unknown,
             "its issuer \"CN=Test Root CA, O=Pades Test, C=BR\""},
        Case{"RootNotAnAnchor", tokenOver(signedBytes), {}, {Cert::Intermediate, Cert::Root}, State::Invalid,
             "ends at the root \"CN=Test Root CA, O=Pades Test, C=BR\", which is not in the ROOT store"},
        // Not intact is not valid, however incomplete the chain.
        Case{"SignatureChangedAndIssuerMissing", tokenOver(signedBytes, true), {Cert::Root}, {}, State::Invalid,
             "signature does not verify"},
        Case{"OtherBytesAndRootNotAnAnchor", tokenOver(signedBytes + " changed"), {},
             {Cert::Intermediate, Cert::Root}, State::Invalid, "imprint is not that of the bytes it covers"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(DocTimeStampCheck, NamesItsAuthority)
{
    const auto& pki = testpki::TestPki::instance();
    TrustMaterial trust;
    trust.anchors = {pki.root.der()};
    trust.intermediates = {pki.intermediate.der()};
    const auto verdict = DocTimeStampCheck::check(tokenOver(signedBytes), signedBytes, trust);
    EXPECT_TRUE(verdict.valid) << verdict.problem;
    EXPECT_EQ(verdict.authority, "CN=Test TSA, O=Pades Test, C=BR");
}

TEST(DocTimeStampCheck, EmptyContentsIsNoToken)
{
    auto verdict = DocTimeStampCheck::check(std::string(), "bytes", TrustMaterial{});
    EXPECT_FALSE(verdict.valid);
    EXPECT_EQ(verdict.state, State::Invalid);
    EXPECT_EQ(verdict.problem, "the document time-stamp holds no token");
}

} // namespace

// ---- Document time-stamps in order, through the verification road ----------

namespace {

using hoststandin::pdf::Verdict;
using hoststandin::pdf::VerifyOptions;
using hoststandin::pdf::VerifyWorkflow;

constexpr std::int64_t kDay = 86400;

// The times of a document's life, within the test PKI's validity (from a day
// before this process for ten years): document time-stamps 1, 2 and 3 are
// made on days 1, 30 and 60, and it is verified on day 90.
struct Timeline {
    std::int64_t base = static_cast<std::int64_t>(std::time(nullptr));
    std::int64_t genTime(std::size_t i) const { return base + (i == 0 ? 1 : 30 * static_cast<std::int64_t>(i)) * kDay; }
    std::int64_t now() const { return base + 90 * kDay; }
};

const Timeline& timeline()
{
    static const Timeline t;
    return t;
}

// When the first document time-stamp's authority certificate expires.
enum class Expiry { Never, BeforeTheNextOnesTime, AfterTheNextOnesTime };
// Where the intermediate CA of the authorities is, besides the token.
enum class Intermediate { InTheStore, InCa, Nowhere };

struct Life {
    std::size_t stamps;     // document time-stamps, 1 to 3
    Expiry expiry;          // of the first one's authority
    bool tokenCarriesIntermediate;
    Intermediate intermediate;
    bool rootInRoot;        // else the root is in the security store only
};

// "2StampsExpiresBeforeTheNext"
std::string lifeName(const Life& l)
{
    static const char* const expiries[] = {"NeverExpires", "ExpiresBeforeTheNext", "ExpiresAfterTheNext"};
    return std::to_string(l.stamps) + "Stamps" + expiries[static_cast<int>(l.expiry)];
}

std::string nameOf(const Life& l)
{
    static const char* const places[] = {"IntermediateInTheStore", "IntermediateInCa", "IntermediateNowhere"};
    return lifeName(l) + (l.tokenCarriesIntermediate ? "TokenCarriesIt" : "") +
           places[static_cast<int>(l.intermediate)] + (l.rootInRoot ? "" : "RootNotInRoot");
}

void PrintTo(const Life& l, std::ostream* os)
{
    *os << nameOf(l);
}

// The time at which the next time-stamp vouches for the first one: the next
// one's genTime, the current time for the last.
std::int64_t nextTime(const Life& l)
{
    return l.stamps > 1 ? timeline().genTime(1) : timeline().now();
}

// The first authority for a life: the test PKI's own, or one expiring half way
// before or after the next one's time (made once per time).
const testpki::Identity& firstAuthority(const Life& l)
{
    static std::map<std::int64_t, testpki::Identity> made;
    if (l.expiry == Expiry::Never)
        return testpki::TestPki::instance().tsa;
    const std::int64_t notAfter = l.expiry == Expiry::BeforeTheNextOnesTime
                                      ? (timeline().genTime(0) + nextTime(l)) / 2
                                      : (nextTime(l) + timeline().now()) / 2;
    auto found = made.find(notAfter);
    if (found == made.end())
        found = made.emplace(notAfter, signedpdf::tsaExpiringAt(notAfter)).first;
    return found->second;
}

// Every shape the rule covers: the number of document time-stamps and the
// first authority's expiry (the parameter), each crossed with where its
// intermediate is and whether the root is a trust anchor (chainMaterials). One
// authority expiring after the next one's time is the same as one never
// expiring when there is no next one.
std::vector<Life> lives()
{
    std::vector<Life> all;
    for (std::size_t stamps = 1; stamps <= 3; ++stamps)
        for (Expiry expiry : {Expiry::Never, Expiry::BeforeTheNextOnesTime, Expiry::AfterTheNextOnesTime})
            if (!(stamps == 1 && expiry == Expiry::AfterTheNextOnesTime))
                all.push_back({stamps, expiry, false, Intermediate::InTheStore, true});
    return all;
}

std::vector<Life> chainMaterials(Life life)
{
    std::vector<Life> all;
    for (bool carries : {false, true})
        for (Intermediate where : {Intermediate::InTheStore, Intermediate::InCa, Intermediate::Nowhere})
            for (bool rootInRoot : {true, false}) {
                life.tokenCarriesIntermediate = carries;
                life.intermediate = where;
                life.rootInRoot = rootInRoot;
                all.push_back(life);
            }
    return all;
}

// What each document time-stamp must read, from the last to the first: its
// chain at the earliest time a later valid one vouches for, else now.
std::vector<Verdict> expected(const Life& l)
{
    const bool complete = l.tokenCarriesIntermediate || l.intermediate != Intermediate::Nowhere;
    std::vector<Verdict> verdicts(l.stamps, Verdict::Valid);
    std::optional<std::int64_t> vouchedAt;
    for (std::size_t i = l.stamps; i-- > 0;) {
        const std::int64_t at = vouchedAt.value_or(timeline().now());
        const bool expired = i == 0 && l.expiry != Expiry::Never &&
                             (l.expiry == Expiry::BeforeTheNextOnesTime || at > timeline().genTime(1));
        if (!complete)
            verdicts[i] = Verdict::Unknown;
        else if (!l.rootInRoot)
            verdicts[i] = Verdict::Invalid;
        else if (expired)
            verdicts[i] = Verdict::Unknown;
        if (verdicts[i] == Verdict::Valid)
            vouchedAt = timeline().genTime(i);
    }
    return verdicts;
}

class DocumentTimeStampsInOrder : public HandlerFixture, public ::testing::WithParamInterface<Life> {};

// The document of a life, verified.
hoststandin::pdf::VerifyOutcome verifiedLife(const Life& l, const std::string& path)
{
    const auto& pki = testpki::TestPki::instance();
    signedpdf::SignedPdfBuilder builder(path);
    signedpdf::DssSpec dss;
    if (l.intermediate == Intermediate::InTheStore)
        dss.certs.push_back(pki.intermediate.der());
    if (!l.rootInRoot)
        dss.certs.push_back(pki.root.der());
    if (!dss.certs.empty())
        builder.addDss(dss);
    for (std::size_t i = 0; i < l.stamps; ++i) {
        const testpki::Identity& authority = i == 0 ? firstAuthority(l) : pki.tsa;
        builder.timeStamp([&](const std::string& covered) {
            return signedpdf::timeStampToken(covered, authority, timeline().genTime(i),
                                             l.tokenCarriesIntermediate
                                                 ? std::vector<const X509*>{pki.intermediate.cert.get()}
                                                 : std::vector<const X509*>{});
        });
    }
    VerifyOptions options;
    if (l.rootInRoot)
        options.trust.anchors.push_back(pki.root.der());
    if (l.intermediate == Intermediate::InCa)
        options.trust.intermediates.push_back(pki.intermediate.der());
    return VerifyWorkflow::run(path, options);
}

TEST_P(DocumentTimeStampsInOrder, EachChainAtTheTimeOfTheNextThatVouchesForIt)
{
    host->setClock([] { return timeline().now(); });
    for (const Life& l : chainMaterials(GetParam())) {
        SCOPED_TRACE(nameOf(l));
        const auto outcome = verifiedLife(l, folder.file("archived.pdf"));
        const auto want = expected(l);
        ASSERT_EQ(outcome.signatures.size(), l.stamps);
        for (std::size_t i = 0; i < l.stamps; ++i) {
            SCOPED_TRACE("document time-stamp " + std::to_string(i + 1));
            const auto& s = outcome.signatures[i];
            EXPECT_TRUE(s.checkedByHost);
            EXPECT_EQ(s.verdict, want[i]) << s.reason;
            EXPECT_EQ(s.reason.empty(), want[i] == Verdict::Valid) << s.reason;
            // Expiry alone is never a forgery: it says what the document needed.
            if (i == 0 && want[i] == Verdict::Unknown && l.expiry != Expiry::Never &&
                (l.tokenCarriesIntermediate || l.intermediate != Intermediate::Nowhere)) {
                EXPECT_NE(s.reason.find("had expired by"), std::string::npos) << s.reason;
                EXPECT_NE(s.reason.find(l.stamps > 1 && l.expiry == Expiry::BeforeTheNextOnesTime
                                            ? "the time of the later document time-stamp"
                                            : "the current time"),
                          std::string::npos)
                    << s.reason;
                EXPECT_NE(s.reason.find("the document needed a new document time-stamp before it expired"),
                          std::string::npos)
                    << s.reason;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lives, DocumentTimeStampsInOrder, ::testing::ValuesIn(lives()),
                         [](const auto& i) { return lifeName(i.param); });

// A later document time-stamp vouches for no time when it is not valid itself:
// one whose imprint is of other bytes, or whose authority's chain ends at a
// root that is not trusted, leaves the earlier one checked at the current
// time, where its expired authority makes it unknown.
TEST_F(HandlerFixture, LaterDocumentTimeStampThatIsNotValidVouchesForNoTime)
{
    const auto& pki = testpki::TestPki::instance();
    host->setClock([] { return timeline().now(); });
    const Life archived{2, Expiry::AfterTheNextOnesTime, true, Intermediate::InCa, true};
    const std::function<std::string(const std::string&)> laterTokens[] = {
        [&](const std::string&) { return signedpdf::timeStampToken("other bytes", pki.tsa, timeline().genTime(1)); },
        [&](const std::string& covered) {
            return signedpdf::timeStampToken(covered, signedpdf::selfSignedTsa(), timeline().genTime(1));
        },
    };
    for (const auto& later : laterTokens) {
        const std::string path = folder.file("archived.pdf");
        signedpdf::SignedPdfBuilder builder(path);
        builder.timeStamp([&](const std::string& covered) {
            return signedpdf::timeStampToken(covered, firstAuthority(archived), timeline().genTime(0),
                                             {pki.intermediate.cert.get()});
        });
        builder.timeStamp(later);
        VerifyOptions options;
        options.trust.anchors.push_back(pki.root.der());
        options.trust.intermediates.push_back(pki.intermediate.der());
        const auto outcome = VerifyWorkflow::run(path, options);
        ASSERT_EQ(outcome.signatures.size(), 2u);
        EXPECT_EQ(outcome.signatures[1].verdict, Verdict::Invalid) << outcome.signatures[1].reason;
        EXPECT_EQ(outcome.signatures[0].verdict, Verdict::Unknown) << outcome.signatures[0].reason;
        EXPECT_NE(outcome.signatures[0].reason.find("the current time"), std::string::npos)
            << outcome.signatures[0].reason;
    }
}

}  // namespace
