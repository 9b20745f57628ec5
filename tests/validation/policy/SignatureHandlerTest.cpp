/*
 * Checks SignatureHandler::signTimeStampRequest, which signs an encoded time-stamp request with
 * the signer certificate that installStoreSigner returns. The first test verifies the produced CMS
 * with OpenSSL and inspects its signed attributes and its signing time. The second installs a
 * sign-message hook that records each signing call's hash algorithm, its detachment, its
 * authenticated attributes and its content. The third shows that a certificate built from DER
 * alone, without a store context, fails with WinException. Each test gets a fresh TempAppData and
 * LogCapture from the fixture.
 */
#include "validation/SignatureHandler.h"

#include "PadesException.h"
#include "asn1/TimeStampRequest.h"
#include "win/MessageSigner.h"
#include "win/WinException.h"

#include "support/common/LogCapture.h"
#include "support/common/TempAppData.h"
#include "support/pki/TestPki.h"
#include "support/policy/CmsCheck.h"
#include "support/policy/PolicyBuilder.h"
#include "support/policy/StoreSigner.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using testpki::TestPki;
namespace oids = testpolicy::oids;

const char* const kSigningTime = "1.2.840.113549.1.9.5";

class SignTimeStampRequest : public ::testing::Test {
protected:
    TempAppData appData_;
    LogCapture log_;
};

TEST_F(SignTimeStampRequest, EncapsulatesTheRequestSignedWithTheSigningTime)
{
    const SignatureHandler handler(testpolicy::installStoreSigner(TestPki::instance().signer));
    const asn1::TimeStampRequest request(BinaryData(std::string("bytes of a signature value")));
    // The two currentTime readings bracket the signing. They are compared byte-wise with the 13
    // time characters below, so the ordering holds only if currentTime writes the same text
    // format.
    const std::string before = currentTime();
    const BinaryData signedRequest = handler.signTimeStampRequest(request);
    const std::string after = currentTime();
    const std::string cms = signedRequest.toString();

    const auto verification = testpolicy::opensslCmsVerify(cms);
    ASSERT_TRUE(verification.verified) << verification.output;
    // Equal content shows that the request is encapsulated in the CMS, not detached beside it.
    EXPECT_EQ(verification.content, request.getEncoded());

    // Exactly these attributes (a DER SET, so in the order of their encodings).
    const auto types = testpolicy::signedAttributeTypes(cms);
    // A multiset ignores order but counts repeats, so a duplicated or an extra attribute fails.
    EXPECT_EQ(std::multiset<std::string>(types.begin(), types.end()),
              (std::multiset<std::string>{oids::kContentType, oids::kMessageDigest, kSigningTime}));
    // UTCTime of the signing, between the times read around it.
    const std::string time = testpolicy::signedAttributeValue(cms, kSigningTime);
    // The 15 bytes are the two header bytes checked next, then the 13 characters compared against
    // the bracketing times.
    ASSERT_EQ(time.size(), 15u);
    EXPECT_EQ(time.substr(0, 2), std::string("\x17\x0D", 2));
    EXPECT_LE(before, time.substr(2));
    EXPECT_GE(after, time.substr(2));
}

TEST_F(SignTimeStampRequest, AsksForAnEncapsulatedSha256SignatureWithOnlyTheSigningTime)
{
    const SignatureHandler handler(testpolicy::installStoreSigner(TestPki::instance().signer));
    const asn1::TimeStampRequest request(BinaryData(std::string("data")));
    std::vector<std::string> seen;
    const testpolicy::SignHookGuard guard;
    win::setSignMessageHook([&](const win::SignMessageCall& call) -> std::uint32_t {
        std::string line = std::string(call.para->hashAlgorithm.objectId) + (call.detached ? " detached" : " encapsulated");
        for (std::uint32_t i = 0; i < call.para->authAttrCount; ++i)
            line += std::string(" ") + call.para->authAttrs[i].objectId;
        std::string content;
        for (std::uint32_t i = 0; i < call.partCount; ++i)
            content.append(reinterpret_cast<const char*>(call.parts[i]), call.partSizes[i]);
        line += content == request.getEncoded() ? " request" : " other content";
        seen.push_back(line);
        return 0;
    });
    handler.signTimeStampRequest(request);
    // Without this check an empty seen would let the loop below pass with no call recorded.
    ASSERT_FALSE(seen.empty());
    for (const std::string& line : seen)
        EXPECT_EQ(line, std::string(oids::kSha256) + " encapsulated " + kSigningTime + " request");
}

TEST_F(SignTimeStampRequest, CertificateWithoutStoreContextRaisesWinException)
{
    const SignatureHandler handler(asn1::X509Certificate(BinaryData(TestPki::instance().signer.der())));
    const asn1::TimeStampRequest request(BinaryData(std::string("data")));
    EXPECT_THROW(handler.signTimeStampRequest(request), WinException);
}

}  // namespace
