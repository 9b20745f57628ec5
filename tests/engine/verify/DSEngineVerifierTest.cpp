// The verification driver over signed documents written by the host stand-in:
// the results and properties the host receives for valid signatures, for each
// class of failure, and for documents tampered with in the ways a forger would.
#include "engine/DSEngineVerifier.h"

#include "Messages.h"
#include "support/common/LogCapture.h"
#include "support/common/TempFolder.h"
#include "support/host/HostFixture.h"
#include "support/pki/PkiScenario.h"
#include "support/policy/PolicyBuilder.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/verify/SignedDocumentRequest.h"
#include "support/verify/VerifyFixtures.h"
#include "support/verify/VerifyScenario.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using testpolicy::PolicyKind;
using testverify::SignedDocumentRequest;
using testverify::VerifyScenario;

struct Results {
    int digest;
    int id;
    int trustFlags;
};

class VerificationDriver : public HostFixture {
protected:
    HostEnvironment::Options hostOptions() const override
    {
        HostEnvironment::Options options;
        options.now = static_cast<std::int64_t>(std::time(nullptr));
        return options;
    }

    void SetUp() override
    {
        HostFixture::SetUp();
        scenario = std::make_unique<VerifyScenario>(env().appData().string());
    }

    void TearDown() override
    {
        scenario.reset();
        HostFixture::TearDown();
    }

    // A one-signature document signed under the policy of kind as published.
    std::string signedDocument(PolicyKind kind, signedpdf::SignatureSpec spec = {},
                               const std::string& name = "signed.pdf")
    {
        const std::string path = folder.file(name);
        if (!spec.value)
            spec.value = [this, kind](const std::string& covered) { return scenario->sign(kind, covered); };
        signedpdf::SignedPdfBuilder(path).sign(spec);
        return path;
    }

    static Results results(const SignedDocumentRequest& request)
    {
        return {request.result("digest").value_or(-1), request.result("id").value_or(-1),
                request.result("trustFlags").value_or(-1)};
    }

    // Verifies and answers the three results.
    Results verify(SignedDocumentRequest& request)
    {
        verifier.verify(request.params());
        return results(request);
    }

    void expectResults(const Results& actual, const Results& expected)
    {
        EXPECT_EQ(actual.digest, expected.digest);
        EXPECT_EQ(actual.id, expected.id);
        EXPECT_EQ(actual.trustFlags, expected.trustFlags);
    }

    TempFolder folder;
    std::unique_ptr<VerifyScenario> scenario;
    DSEngineVerifier verifier;
};

// ---- Valid signatures -----------------------------------------------------------------------

TEST_F(VerificationDriver, BasicReferencesSignatureIsValid)
{
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb), 0, false);
    LogCapture log;
    expectResults(verify(request), {7, 4, 1});
    EXPECT_EQ(validationMessage, "");
    EXPECT_TRUE(log.contains("INFO", "SubFilter válido"));
    EXPECT_TRUE(log.contains("INFO", "Nome do arquivo: signed.pdf"));
    EXPECT_TRUE(log.contains("INFO", "---------- FIM VERIFICAÇÃO ----------"));
    EXPECT_EQ(request.intProperty("LTVStatus"), 0);
    EXPECT_EQ(request.boolProperty("RevocationGoOnline"), true);
    EXPECT_EQ(request.boolProperty("Trusted_M"), false);
    EXPECT_EQ(request.textProperty("ErrorText"), "");
    EXPECT_EQ(request.textProperty("NumberOfChains"), "1");
    EXPECT_EQ(request.textProperty("NumberOfTrustedChains"), "1");
    EXPECT_EQ(request.textProperty("digestMethod"), "SHA256");
    EXPECT_TRUE(request.textProperty("LTVStatusText").has_value());
}

TEST_F(VerificationDriver, TimeReferenceSignatureIsValid)
{
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRt), 0, false);
    LogCapture log;
    expectResults(verify(request), {7, 4, 1});
    EXPECT_EQ(validationMessage, "");
    EXPECT_TRUE(log.contains("INFO", "Verificação de TST OK"));
}

TEST_F(VerificationDriver, DigestMethodReportsTheRequestWord)
{
    const std::string path = signedDocument(PolicyKind::AdRb);
    SignedDocumentRequest sha1(path, 0, false);
    sha1.params().digestMethod = HOST_DIGEST_SHA1;
    verify(sha1);
    EXPECT_EQ(sha1.textProperty("digestMethod"), "SHA1");
    SignedDocumentRequest unknown(path, 0, false);
    unknown.params().digestMethod = 9;
    verify(unknown);
    EXPECT_FALSE(unknown.textProperty("digestMethod").has_value());
}

// ---- Signature types and SubFilters ---------------------------------------------------------

TEST_F(VerificationDriver, DocumentTimeStampTypeIsNotVerified)
{
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb), 0, false);
    request.params().sigKind = HOST_SIG_KIND_DOC_TIMESTAMP;
    LogCapture log;
    expectResults(verify(request), {0, 2, 0});
    EXPECT_EQ(validationMessage, getMessage("signature.method_not_supported"));
    EXPECT_FALSE(log.contains("ERROR", "Valor encontrado no subfilter"));
    EXPECT_EQ(request.intProperty("LTVStatus"), 0);
}

TEST_F(VerificationDriver, UnspecifiedTypeWithAnotherSubFilterIsRefused)
{
    signedpdf::SignatureSpec spec;
    spec.subFilter = "ETSI.CAdES.detached.other";
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb, spec), 0, false);
    request.params().sigKind = 0;
    LogCapture log;
    expectResults(verify(request), {0, 2, 0});
    EXPECT_EQ(validationMessage, getMessage("signature.method_not_supported"));
    EXPECT_TRUE(log.contains("ERROR", "Subfilter não correspondente : ETSI.CAdES.detached.other"));
    EXPECT_TRUE(log.contains("ERROR", "Valor encontrado no subfilter não correspondente DAVA.PAdES"));
}

TEST_F(VerificationDriver, CadesTypeIsVerifiedWhateverItsSubFilter)
{
    signedpdf::SignatureSpec spec;
    spec.subFilter = "ETSI.CAdES.detached.other";
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb, spec), 0, false);
    request.params().sigKind = HOST_SIG_KIND_ETSI_CADES;
    // Verified, and then refused by the policy's mandated SubFilter.
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pades.mandated_entries.error.sig"));
}

TEST_F(VerificationDriver, ValueFoundInNoSignatureDictionaryIsRefused)
{
    const std::string path = signedDocument(PolicyKind::AdRb);
    SignedDocumentRequest request(path, 0, false);
    std::string value = request.contents();
    value.back() = '\x01';  // no /Contents of the document holds these bytes
    request.params().sigValue = reinterpret_cast<const std::uint8_t*>(value.data());
    request.params().sigKind = 0;
    EXPECT_FALSE(verifier.isPades(request.params()));
    expectResults(verify(request), {0, 2, 0});
}

// ---- Failure classes ------------------------------------------------------------------------

TEST_F(VerificationDriver, DownloadFailureReportsUnknownValidity)
{
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb), 0, false);
    HttpTestServer::Route gone;
    gone.status = 404;
    scenario->repository().server().setRoute(testpolicy::kLpaPath, gone);
    expectResults(verify(request), {2, 1, 1});
    EXPECT_EQ(validationMessage, DownloadException("LPA").what());
    EXPECT_EQ(request.textProperty("ErrorText").has_value(), true);
}

TEST_F(VerificationDriver, PolicyFailureReportsInvalidIdentity)
{
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb), 0, false);
    testpolicy::LpaSpec lpa = scenario->repository().defaultLpa();
    lpa.nextUpdate = "20210101000000Z";
    scenario->repository().setLpa(lpa);
    LogCapture log;
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pades.lpa_signature.expired"));
    EXPECT_TRUE(log.contains("ERROR", "***** Erro encontrado *****"));
}

TEST_F(VerificationDriver, ExpiredSignerCertificate)
{
    testpki::PkiScenario pki;
    pki.trustRoot(env().appData().string());
    signedpdf::SignatureSpec spec;
    spec.value = [&](const std::string& covered) {
        testpki::CmsOptions options;
        options.extraCerts = {pki.intermediate.cert.get()};
        return testverify::signUnderPolicy(pki.expiredSigner, covered,
                                           scenario->repository().policyDer(PolicyKind::AdRb),
                                           scenario->repository().policyUrl(PolicyKind::AdRb), options);
    };
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb, spec), 0, false);
    expectResults(verify(request), {0, 1, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.cms.cert_has_expired"));
}

TEST_F(VerificationDriver, RevocationCheckDownloadsTheChainsCrls)
{
    // The test PKI names CRLs on a port nobody serves: a request for
    // revocation checks ends in the failed download.
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb), 0, true);
    expectResults(verify(request), {2, 1, 1});
    EXPECT_EQ(validationMessage, DownloadException("CRL").what());
}

// ---- Tampered documents ---------------------------------------------------------------------

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST_F(VerificationDriver, ByteChangedInsideTheSignedRange)
{
    const std::string path = signedDocument(PolicyKind::AdRb);
    std::string bytes = readBytes(path);
    const std::size_t at = bytes.find("endstream");
    ASSERT_NE(at, std::string::npos);
    bytes[at - 2] = bytes[at - 2] == ' ' ? '!' : ' ';
    writeBytes(path, bytes);
    SignedDocumentRequest request(path, 0, false);
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.cms.general_error"));
}

TEST_F(VerificationDriver, SignatureMovedFromAnotherDocument)
{
    std::string moved;
    signedpdf::SignatureSpec first;
    first.value = [&](const std::string& covered) {
        moved = scenario->sign(PolicyKind::AdRb, covered + "another document");
        return scenario->sign(PolicyKind::AdRb, covered);
    };
    signedDocument(PolicyKind::AdRb, first, "first.pdf");
    signedpdf::SignatureSpec second;
    second.value = [&](const std::string&) { return moved; };
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb, second, "second.pdf"), 0, false);
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.cms.general_error"));
}

TEST_F(VerificationDriver, TokenOfAnotherSignature)
{
    signedpdf::SignatureSpec spec;
    spec.value = [&](const std::string& covered) {
        const std::string other = scenario->sign(PolicyKind::AdRt, covered + "x", false);
        const std::string cms = scenario->sign(PolicyKind::AdRt, covered, false);
        return testverify::addUnsignedAttribute(cms, "1.2.840.113549.1.9.16.2.14",
                                                signedpdf::timeStampToken(testverify::signatureValueOf(other)));
    };
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRt, spec), 0, false);
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.tst.verification_failure"));
}

TEST_F(VerificationDriver, TokenOverTheDocumentInsteadOfTheSignature)
{
    signedpdf::SignatureSpec spec;
    spec.value = [&](const std::string& covered) {
        const std::string cms = scenario->sign(PolicyKind::AdRt, covered, false);
        return testverify::addUnsignedAttribute(cms, "1.2.840.113549.1.9.16.2.14",
                                                signedpdf::timeStampToken(covered));
    };
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRt, spec), 0, false);
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.tst.verification_failure"));
}

TEST_F(VerificationDriver, TimeReferenceSignatureWithoutToken)
{
    signedpdf::SignatureSpec spec;
    spec.value = [&](const std::string& covered) { return scenario->sign(PolicyKind::AdRt, covered, false); };
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRt, spec), 0, false);
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.tst.not_found"));
}

TEST_F(VerificationDriver, ValueThatIsNotACms)
{
    signedpdf::SignatureSpec spec;
    spec.value = [](const std::string&) { return std::string("\x30\x82\x01\x00 not a signature", 20); };
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb, spec), 0, false);
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.cms.general_error"));
}

TEST_F(VerificationDriver, FuzzedSignaturesNeverVerify)
{
    std::string original;
    signedpdf::SignatureSpec signing;
    signing.value = [&](const std::string& covered) {
        original = scenario->sign(PolicyKind::AdRt, covered);
        return original;
    };
    signedDocument(PolicyKind::AdRt, signing);
    ASSERT_FALSE(original.empty());
    std::mt19937 random(20261214);
    for (int round = 0; round < 40; ++round) {
        std::string value = original;
        const int flips = 1 + round % 4;
        for (int i = 0; i < flips; ++i)
            value[random() % value.size()] ^= static_cast<char>(1 + random() % 255);
        signedpdf::SignatureSpec spec;
        spec.value = [&](const std::string&) { return value; };
        SignedDocumentRequest request(signedDocument(PolicyKind::AdRt, spec, "fuzz.pdf"), 0, false);
        try {
            const Results r = verify(request);
            EXPECT_NE(r.id, 4) << "round " << round;
            EXPECT_FALSE(validationMessage.empty()) << "round " << round;
        } catch (const std::runtime_error&) {
            // Left to the host callback wrapper, which answers its failure value.
        }
    }
}

}  // namespace
