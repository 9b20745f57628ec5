// The host's own check of document time-stamps: token signature, imprint over the
// signed bytes and chain to the trust anchors given. Intact first: a token whose
// signature or imprint fails is not valid whatever else is missing; only an
// intact one is unknown, when its authority's chain cannot be completed or ends
// at a root that is not an anchor.
#include "support/pki/TestPki.h"
#include "support/tsa/TestTsa.h"
#include "workflow/DocTimeStampCheck.h"

#include <openssl/err.h>

#include <gtest/gtest.h>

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
