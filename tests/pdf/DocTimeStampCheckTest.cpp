// The host's own check of document time-stamps: token signature, imprint over the
// signed bytes and chain to the trust anchors given.
#include "support/pki/TestPki.h"
#include "workflow/DocTimeStampCheck.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

using hoststandin::pdf::DocTimeStampCheck;
using hoststandin::pdf::TrustMaterial;

// The token of a granted response of the test authority over `data`.
std::string tokenOver(const std::string& data)
{
    const std::string response = testpki::tsGranted(testpki::tsRequest(data));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(response.data());
    std::unique_ptr<TS_RESP, decltype(&TS_RESP_free)> parsed(
        d2i_TS_RESP(nullptr, &p, static_cast<long>(response.size())), TS_RESP_free);
    if (!parsed)
        return std::string();
    PKCS7* token = TS_RESP_get_token(parsed.get());
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(token, &der);
    std::string out = length > 0 ? std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length))
                                 : std::string();
    OPENSSL_free(der);
    return out;
}

struct Case {
    const char* name;
    bool sameData;
    bool withAnchor;
    bool garbage;
    bool valid;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class DocTimeStampCheckCases : public ::testing::TestWithParam<Case> {};

TEST_P(DocTimeStampCheckCases, AcceptsOnlyAMatchingTrustedToken)
{
    const auto& c = GetParam();
    const auto& pki = testpki::TestPki::instance();
    const std::string signedBytes = "%PDF-1.7 the bytes of the /ByteRange";
    std::string token = c.garbage ? std::string("\x30\x03\x02\x01\x01", 5) : tokenOver(signedBytes);
    ASSERT_FALSE(token.empty());
    token.append(64, '\0');  // the /Contents padding
    TrustMaterial trust;
    if (c.withAnchor)
        trust.anchors.push_back(pki.root.der());
    trust.intermediates.push_back(pki.intermediate.der());
    auto verdict = DocTimeStampCheck::check(token, c.sameData ? signedBytes : signedBytes + " changed", trust);
    EXPECT_EQ(verdict.valid, c.valid) << verdict.problem;
    EXPECT_EQ(verdict.problem.empty(), c.valid) << verdict.problem;
    if (!c.garbage)
        EXPECT_NE(verdict.time.find(" UTC"), std::string::npos) << verdict.time;
    EXPECT_EQ(ERR_peek_error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DocTimeStampCheckCases,
                         ::testing::Values(Case{"Valid", true, true, false, true},
                                           Case{"OtherBytes", false, true, false, false},
                                           Case{"NoTrustAnchor", true, false, false, false},
                                           Case{"NotAToken", true, true, true, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DocTimeStampCheck, EmptyContentsIsNoToken)
{
    auto verdict = DocTimeStampCheck::check(std::string(), "bytes", TrustMaterial{});
    EXPECT_FALSE(verdict.valid);
    EXPECT_EQ(verdict.problem, "the document time-stamp holds no token");
}

} // namespace
