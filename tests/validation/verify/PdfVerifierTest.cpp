// The document-level checks of one signature: its CMS over the signed bytes
// and its time-stamp token over the signature value, with tokens written by
// hand to break one field at a time.
#include "validation/PdfVerifier.h"

#include "VerifyTestSupport.h"
#include "support/common/LogCapture.h"
#include "support/common/TempFolder.h"
#include "support/pdf/PdfFixtures.h"
#include "support/policy/PolicyBuilder.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/verify/SignedDocumentRequest.h"
#include "support/verify/VerifyFixture.h"
#include "support/verify/VerifyFixtures.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

using testpolicy::PolicyKind;
using testverify::SignedDocumentRequest;
using verifytest::outcomeOf;
using verifytest::text;

const char* const kSha256 = "2.16.840.1.101.3.4.2.1";
const char* const kSha512 = "2.16.840.1.101.3.4.2.3";
const char* const kTimeStampToken = "1.2.840.113549.1.9.16.2.14";

// SHA-512 of the bytes via EVP_Digest, for tokens that name SHA-512. A failure throws rather than
// returning a short digest.
std::string sha512(const std::string& bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha512(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest");
    return std::string(reinterpret_cast<const char*>(out), length);
}

// Extends VerifyFixture with a temporary folder for the signed files and two helpers: document
// builds a signed PDF, and check runs both verifier steps on its first signature.
class DocumentChecks : public VerifyFixture {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, before scenario is used.
        VerifyFixture::SetUp();
        scenario->useDocumentFreePolicies();
    }

    // A document whose signature under kind carries the token that
    // `token` makes from the signature value (none when it answers "").
    std::string document(PolicyKind kind, const std::function<std::string(const std::string&)>& token)
    {
        signedpdf::SignatureSpec spec;
        // Runs inside SignedPdfBuilder::sign with the bytes the signature covers. Capturing kind
        // and token by reference works because sign finishes before document returns.
        spec.value = [&](const std::string& covered) {
            const std::string cms = scenario->sign(kind, covered, false);
            // The token is made over the signature value of the fresh CMS, so a genuine maker's
            // imprint matches it.
            const std::string value = token(testverify::signatureValueOf(cms));
            return value.empty() ? cms : testverify::addUnsignedAttribute(cms, kTimeStampToken, value);
        };
        // Every call writes the same signed.pdf, so each document must be checked before the next
        // call replaces it.
        const std::string path = folder.file("signed.pdf");
        signedpdf::SignedPdfBuilder(path).sign(spec);
        return path;
    }

    // Both checks of the document's first signature.
    verifytest::Outcome check(const std::string& path)
    {
        // Reads signature index 0 of the file. outcomeOf records the kind, message and cause of
        // whatever the body throws, or kind "none" when nothing is thrown.
        SignedDocumentRequest request(path, 0, false);
        return outcomeOf([&] {
            PdfVerifier verifier(request.params(), nullptr);
            // verifyCms runs before verifyTst, so a broken CMS ends the check with a CmsException
            // before the token is looked at.
            verifier.verifyCms();
            verifier.verifyTst();
        });
    }

    TempFolder folder;
};

std::string handMade(const std::string& signature)
{
    // The genuine case: a TSTInfo that names SHA-256, with an imprint that is the SHA-256 of the
    // signature value.
    return testverify::tokenOf(testverify::tstInfo(kSha256, testpolicy::sha256(signature)));
}

TEST_F(DocumentChecks, SignatureAndHandMadeTokenVerify)
{
    LogCapture log;
    const auto outcome = check(document(PolicyKind::AdRt, handMade));
    EXPECT_EQ(outcome.kind, "none") << outcome.message;
    EXPECT_TRUE(log.contains("INFO", "Verificação de CMS OK"));
    EXPECT_TRUE(log.contains("INFO", "Verificação de TST OK"));
    std::size_t crlWarnings = 0;  // revocation checks off, said for each CMS
    for (const auto& line : log.lines())
        crlWarnings += line.level == "WARNING" && line.text == "Verificação de CRL foi desabilitada" ? 1 : 0;
    EXPECT_EQ(crlWarnings, 2u);
}

TEST_F(DocumentChecks, ImprintUnderTheTokensOwnAlgorithm)
{
    // Both the named algorithm and the value are SHA-512, so the imprint is compared under the
    // algorithm the token names, not under a fixed SHA-256.
    const auto outcome = check(document(PolicyKind::AdRt, [](const std::string& signature) {
        return testverify::tokenOf(testverify::tstInfo(kSha512, sha512(signature)));
    }));
    EXPECT_EQ(outcome.kind, "none") << outcome.message;
}

// Each case holds one malformed token, made from the signature value.
struct ImprintCase {
    const char* name;
    std::function<std::string(const std::string&)> token;
};

void PrintTo(const ImprintCase& c, std::ostream* os)
{
    *os << c.name;
}

// Combines the document fixture with a parameter, so each imprint case gets its own fixture and
// folder.
class Imprints : public DocumentChecks, public ::testing::WithParamInterface<ImprintCase> {};

TEST_P(Imprints, MustBeTheDigestOfTheSignatureValue)
{
    // Every malformed imprint ends in the same message and the TokenBroken cause, whatever is
    // wrong with it.
    const auto outcome = check(document(PolicyKind::AdRt, GetParam().token));
    EXPECT_EQ(outcome.kind, "Exception");
    EXPECT_EQ(outcome.message, text("pdf.tst.verification_failure"));
    EXPECT_EQ(outcome.cause, FailureCause::TokenBroken);
}

// Worked cases: the 32 digest bytes plus four more, the first 31 of the 32, an algorithm OID that
// is not known, SHA-512 named over a 32-byte SHA-256 value, and a correct digest of other bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Imprints,
    ::testing::Values(
        ImprintCase{"LongerThanTheDigest",
                    [](const std::string& s) {
                        return testverify::tokenOf(testverify::tstInfo(kSha256, testpolicy::sha256(s) + "tail"));
                    }},
        ImprintCase{"ShorterThanTheDigest",
                    [](const std::string& s) {
                        return testverify::tokenOf(testverify::tstInfo(kSha256, testpolicy::sha256(s).substr(0, 31)));
                    }},
        ImprintCase{"UnknownAlgorithm",
                    [](const std::string& s) {
                        return testverify::tokenOf(
                            testverify::tstInfo("1.3.6.1.4.1.99999.3", testpolicy::sha256(s)));
                    }},
        ImprintCase{"AnotherAlgorithmThanNamed",
                    [](const std::string& s) {
                        return testverify::tokenOf(testverify::tstInfo(kSha512, testpolicy::sha256(s)));
                    }},
        ImprintCase{"OverTheDocumentBytes",
                    [](const std::string&) {
                        return testverify::tokenOf(testverify::tstInfo(kSha256, testpolicy::sha256("document")));
                    }}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(DocumentChecks, TokenOfAnotherContentType)
{
    const auto outcome = check(document(PolicyKind::AdRt, [](const std::string& s) {
        // A token of another content type gets its own message, pdf.tst.invalid_oid, not the
        // verification failure of a broken token.
        return testverify::tokenOf(testverify::tstInfo(kSha256, testpolicy::sha256(s)), "1.2.840.113549.1.7.1");
    }));
    EXPECT_EQ(outcome.kind, "Exception");
    EXPECT_EQ(outcome.message, text("pdf.tst.invalid_oid"));
}

// A token that cannot be read as a time-stamp token is a broken token: the
// document checks set up, and the token's check says so.
TEST_F(DocumentChecks, TokenThatIsNoTimeStampIsBroken)
{
    const std::function<std::string(const std::string&)> tokens[] = {
        // without encapsulated content
        [](const std::string& s) {
            return testverify::tokenOf(testverify::tstInfo(kSha256, testpolicy::sha256(s)),
                                       "1.2.840.113549.1.9.16.1.4", true);
        },
        // whose content is no TSTInfo
        [](const std::string&) { return testverify::tokenOf(std::string("\x04\x03" "abc", 5)); },
    };
    // Each form gets a fresh document, and both end as a TokenBroken verification failure, unlike
    // the content type case above.
    for (const auto& token : tokens) {
        const auto outcome = check(document(PolicyKind::AdRt, token));
        EXPECT_EQ(outcome.kind, "Exception");
        EXPECT_EQ(outcome.message, text("pdf.tst.verification_failure"));
        EXPECT_EQ(outcome.cause, FailureCause::TokenBroken);
    }
}

TEST_F(DocumentChecks, TokenIsMandatedOnlyUnderTheTimeReferencePolicy)
{
    // An empty answer adds no token attribute at all.
    const auto none = [](const std::string&) { return std::string(); };
    LogCapture log;
    const auto timeReference = check(document(PolicyKind::AdRt, none));
    EXPECT_EQ(timeReference.kind, "Exception");
    EXPECT_EQ(timeReference.message, text("pdf.tst.not_found"));
    EXPECT_TRUE(log.contains("INFO", "carimbo do tempo não encontrado na assinatura"));
    // Under AdRb and AdRc a missing token is no failure.
    for (const PolicyKind kind : {PolicyKind::AdRb, PolicyKind::AdRc}) {
        const auto outcome = check(document(kind, none));
        EXPECT_EQ(outcome.kind, "none") << outcome.message;
    }
}

TEST_F(DocumentChecks, SignedBytesChangedAfterSigning)
{
    const std::string path = document(PolicyKind::AdRb, [](const std::string&) { return std::string(); });
    std::string bytes = testpdf::readFile(path);
    // Whatever byte 10 was, it ends up different. The expectation relies on that byte being among
    // the bytes the signature covers.
    bytes[10] = bytes[10] == 'A' ? 'B' : 'A';
    testpdf::writeFile(path, bytes);
    const auto outcome = check(path);
    EXPECT_EQ(outcome.kind, "CmsException");
    EXPECT_EQ(outcome.message, text("pdf.cms.verification_failure"));
    EXPECT_EQ(outcome.cause, FailureCause::SignatureBroken);
}

struct SignerInfoCase {
    const char* name;
    bool signature;  // a SignerInfo added to the signature
    bool token;      // ... to its time-stamp token
    bool twice;      // the SignerInfo added is a copy of the first
    const char* key;
};

void PrintTo(const SignerInfoCase& c, std::ostream* os)
{
    *os << c.name;
}

class AddedSignerInfos : public DocumentChecks, public ::testing::WithParamInterface<SignerInfoCase> {};

// A PDF signature has one SignerInfo (ISO 32000) and a time-stamp token its
// authority's alone (RFC 3161 2.4.1): one added after the first, however well
// it verifies, is not of this profile.
TEST_P(AddedSignerInfos, AreNotOfTheProfile)
{
    const SignerInfoCase& c = GetParam();
    // A second identity, used only for a SignerInfo that is not the first signer's.
    const testpki::Identity& other = testpki::TestPki::instance().longSerial;
    signedpdf::SignatureSpec spec;
    spec.value = [&](const std::string& covered) {
        std::string cms = scenario->sign(PolicyKind::AdRt, covered, false);
        // The token's imprint is over the first signature value, so the token itself matches it.
        // Only the added SignerInfo breaks the profile.
        const std::string content = testverify::tstInfo(kSha256, testpolicy::sha256(testverify::signatureValueOf(cms)));
        std::string token = testverify::tokenOf(content);
        if (c.token)
            token = testverify::addSignerInfos(token, c.twice ? token : testverify::tokenOf(content));
        // The token attribute is added before any SignerInfo is appended to the CMS.
        cms = testverify::addUnsignedAttribute(cms, kTimeStampToken, token);
        if (c.signature) {
            const auto& repository = scenario->repository();
            // With twice set, the CMS's own SignerInfo is appended again; otherwise a SignerInfo
            // from the other identity under the same AdRt policy is appended.
            cms = testverify::addSignerInfos(
                cms, c.twice ? cms
                             : testverify::signUnderPolicy(other, covered, repository.policyDer(PolicyKind::AdRt),
                                                           repository.policyUrl(PolicyKind::AdRt)));
        }
        return cms;
    };
    const std::string path = folder.file("signers.pdf");
    signedpdf::SignedPdfBuilder(path).sign(spec);
    const auto outcome = check(path);
    EXPECT_EQ(outcome.kind, "Exception");
    EXPECT_EQ(outcome.message, text(c.key));
}

// ToBoth expects the signature's key because verifyCms runs first and stops the check before the
// token's extra SignerInfo is seen.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddedSignerInfos,
    ::testing::Values(SignerInfoCase{"ToTheSignature", true, false, false, "pdf.cms.several_signers"},
                      SignerInfoCase{"ToTheToken", false, true, false, "pdf.tst.several_signers"},
                      SignerInfoCase{"ToBoth", true, true, false, "pdf.cms.several_signers"},
                      SignerInfoCase{"TheSignaturesOwnTwice", true, false, true, "pdf.cms.several_signers"},
                      SignerInfoCase{"TheTokensOwnTwice", false, true, true, "pdf.tst.several_signers"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
