// Signatures made under the policies that ask for a time reference (AD-RT,
// AD-RC, AD-RA), time-stamped over HTTP and over TCP: the CMS still verifies
// with openssl over the document, carries the policy identifier, and its
// token verifies with `openssl ts -verify` over the signature value.
#include "timestamp/TimeStampTokenHandler.h"

#include "Oid.h"
#include "asn1/CmsContentInfo.h"
#include "timestamp/TSPSocket.h"
#include "utils/Net.h"
#include "validation/PolicyHandler.h"

#include "support/common/LogCapture.h"
#include "support/host/HostFixture.h"
#include "support/pki/TestPki.h"
#include "support/policy/CmsCheck.h"
#include "support/policy/PolicyRepository.h"
#include "support/policy/StoreSigner.h"
#include "support/tsa/TestTsa.h"

#include <SignedData.h>
#include <SignerInfo.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace {

using testpki::TestPki;
using testpolicy::PolicyKind;

// The exact bytes that are signed; `opensslCmsVerify` checks the detached signature against this
// same string, so any change here must still match what `sign` received.
const std::string kDocument = "%PDF-1.7\n...os intervalos assinados do documento...\n";
// Signed attribute whose value is compared before and after stamping. Equal values show that
// adding the token left the signed attributes as they were.
const char* const kSignaturePolicyId = "1.2.840.113549.1.9.16.2.15";

// One parameter row: the policy kind, the options handed to `sign`, and whether the token is
// fetched over TCP (`socket` true) or over HTTP.
struct Road {
    const char* name;
    PolicyKind kind;
    SignatureOptions options;
    bool socket;
};

// Prints only the row's name, so gtest shows readable names instead of the struct's raw bytes.
void PrintTo(const Road& c, std::ostream* os)
{
    *os << c.name;
}

class PolicyTimeStampPort318 : public HostFixture, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // Only TCP rows need the test authority bound on port 318; they are skipped when it cannot
        // start. HTTP rows always run.
        if (GetParam().socket && !tsa_.startTcp())
            GTEST_SKIP() << tsa_.tcpSkipReason();
        // Cleared here and again in TearDown, so each row starts and ends with empty `Net` caches.
        Net::clearCaches();
        const std::filesystem::path folder = env().appData() / "Adobe" / "Quorvel";
        std::filesystem::create_directories(folder);
        // The repository's properties are written to the host's app-data folder before `handler_`
        // is constructed.
        std::ofstream(folder / "config.properties") << repository_.configProperties();
        handler_ = std::make_unique<PolicyHandler>(testpolicy::installStoreSigner(TestPki::instance().signer));
    }
    void TearDown() override
    {
        // The handler is released before the host fixture is torn down, which is the reverse of
        // the order in SetUp.
        handler_.reset();
        Net::clearCaches();
        HostFixture::TearDown();
    }

    testtsa::TestTsa tsa_;
    testpolicy::PolicyRepository repository_;
    std::unique_ptr<PolicyHandler> handler_;
    LogCapture log_;
};

TEST_P(PolicyTimeStampPort318, SignatureVerifiesAndItsTokenVerifiesOverTheSignatureValue)
{
    const Road& road = GetParam();
    const BinaryData signature = handler_->sign(BinaryData(kDocument), road.options);
    // For TCP the host is given without a port, so `TSPSocket` uses its fixed port 318; for HTTP
    // it is the authority's full URL.
    const BinaryData stamped = TimeStampTokenHandler::buildTimeStampSignature(
        signature, handler_.get(), road.socket, road.socket ? std::string("127.0.0.1") : tsa_.httpUrl());

    const auto cmsVerification = testpolicy::opensslCmsVerify(stamped.toString(), kDocument);
    EXPECT_TRUE(cmsVerification.verified) << cmsVerification.output;
    // The policy attribute must be present, and must be carried unchanged from the unstamped
    // signature.
    EXPECT_FALSE(testpolicy::signedAttributeValue(stamped.toString(), kSignaturePolicyId).empty());
    EXPECT_EQ(testpolicy::signedAttributeValue(stamped.toString(), kSignaturePolicyId),
              testpolicy::signedAttributeValue(signature.toString(), kSignaturePolicyId));

    const asn1::CmsContentInfo cms(stamped);
    // Only the first signer is read; its raw signature bytes are what the token's imprint must
    // cover.
    const SignerInfo_t& signer = *cms.signedData()->signerInfos.list.array[0];
    const std::string signatureValue(reinterpret_cast<const char*>(signer.signature.buf),
                                     static_cast<std::size_t>(signer.signature.size));
    const std::string token = cms.getUnsignedAttribute(OID_AA_TIME_STAMP_TOKEN).toString();
    const auto tsVerification = testtsa::opensslTsVerify(token, signatureValue);
    EXPECT_TRUE(tsVerification.verified) << tsVerification.output;
    // The authority records whether the query it got was signed. This must be true exactly for the
    // TCP rows.
    EXPECT_EQ(tsa_.lastRequestSigned(), road.socket);
}

// Six rows, one per policy and transport pair. Each policy uses the same option triple on both
// transports. Test names come from `name`.
INSTANTIATE_TEST_SUITE_P(Roads, PolicyTimeStampPort318,
                         ::testing::Values(Road{"AdRtOverHttp", PolicyKind::AdRt, {true, false, false}, false},
                                           Road{"AdRcOverHttp", PolicyKind::AdRc, {true, true, false}, false},
                                           Road{"AdRaOverHttp", PolicyKind::AdRa, {true, true, true}, false},
                                           Road{"AdRtOverTcp", PolicyKind::AdRt, {true, false, false}, true},
                                           Road{"AdRcOverTcp", PolicyKind::AdRc, {true, true, false}, true},
                                           Road{"AdRaOverTcp", PolicyKind::AdRa, {true, true, true}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
