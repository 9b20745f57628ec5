// The verification driver over signed documents written by the host stand-in:
// the results and properties the host receives for valid signatures, for each
// class of failure, and for documents tampered with in the ways a forger would.
#include "engine/DSEngineVerifier.h"

#include "Messages.h"
#include "support/common/LogCapture.h"
#include "support/common/TempFolder.h"
#include "support/pki/PkiScenario.h"
#include "support/policy/PolicyBuilder.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/verify/SignedDocumentRequest.h"
#include "support/verify/VerifyFixtures.h"
#include "support/verify/VerifyFixture.h"
#include "support/verify/VerifyScenario.h"
#include "utils/DownloadBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace {

using testpolicy::PolicyKind;
using testverify::SignedDocumentRequest;
using testverify::VerifyScenario;

// The three integer results the verifier leaves in a request, held together so one call can
// compare them against a whole expected outcome.
struct Results {
    int digest;
    int id;
    int trustFlags;
};

// Fixture for every test below: folder receives each document a test writes, and the single
// verifier serves every verify call of one test, so a test may verify several requests in turn.
class VerificationDriver : public VerifyFixture {
protected:
    // A one-signature document signed under the policy of kind as published.
    std::string signedDocument(PolicyKind kind, signedpdf::SignatureSpec spec = {},
                               const std::string& name = "signed.pdf")
    {
        // Every document of a test lands in the same folder, so tests that build several documents
        // give each a distinct name, or reuse one name round after round as the loops below do.
        const std::string path = folder.file(name);
        // A spec without its own value signer falls back to the scenario's signature under kind;
        // when the caller brings a value, kind plays no part in signing.
        if (!spec.value)
            spec.value = [this, kind](const std::string& covered) { return scenario->sign(kind, covered); };
        // The builder lives only for this statement; callers go on with the path alone and hand it
        // to SignedDocumentRequest.
        signedpdf::SignedPdfBuilder(path).sign(spec);
        return path;
    }

    static Results results(const SignedDocumentRequest& request)
    {
        // A result missing from the request reads as -1, which no expectation in this file uses,
        // so an unset result fails the comparison instead of matching by chance.
        return {request.result("digest").value_or(-1), request.result("id").value_or(-1),
                request.result("trustFlags").value_or(-1)};
    }

    // Verifies and answers the three results.
    Results verify(SignedDocumentRequest& request)
    {
        // The verifier writes its answers into this same request, which is why it is taken by
        // non-const reference and read back right after.
        verifier.verify(request.params());
        return results(request);
    }

    // Each field gets its own EXPECT, so a failure names which of the three differs and the test
    // goes on to its later checks.
    void expectResults(const Results& actual, const Results& expected)
    {
        EXPECT_EQ(actual.digest, expected.digest);
        EXPECT_EQ(actual.id, expected.id);
        EXPECT_EQ(actual.trustFlags, expected.trustFlags);
    }

    TempFolder folder;
    DSEngineVerifier verifier;
};

// ---- Valid signatures -----------------------------------------------------------------------

TEST_F(VerificationDriver, BasicReferencesSignatureIsValid)
{
    // The third argument false asks for no revocation checks; {7, 4, 1} with an empty message is
    // the valid outcome that the later tests compare their failures against.
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb), 0, false);
    // Created before verify so the log lines written during the call are held for contains.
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
    // The chain counts come back as text, not integers, so they compare with strings.
    EXPECT_EQ(request.textProperty("NumberOfChains"), "1");
    EXPECT_EQ(request.textProperty("NumberOfTrustedChains"), "1");
    EXPECT_EQ(request.textProperty("digestMethod"), "SHA256");
    // Only presence is checked; the wording of the LTV status text is not pinned here.
    EXPECT_TRUE(request.textProperty("LTVStatusText").has_value());
}

TEST_F(VerificationDriver, TimeReferenceSignatureIsValid)
{
    // The scenario's AD-RT signature carries a time-stamp token by default, and the log confirms
    // the token was checked.
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRt), 0, false);
    LogCapture log;
    expectResults(verify(request), {7, 4, 1});
    EXPECT_EQ(validationMessage, "");
    EXPECT_TRUE(log.contains("INFO", "Verificação de TST OK"));
}

TEST_F(VerificationDriver, DigestMethodReportsTheRequestWord)
{
    // One document, two requests: only the requested digest word differs between them, so the
    // property follows the request and not the signature.
    const std::string path = signedDocument(PolicyKind::AdRb);
    SignedDocumentRequest sha1(path, 0, false);
    sha1.params().digestMethod = HOST_DIGEST_SHA1;
    verify(sha1);
    EXPECT_EQ(sha1.textProperty("digestMethod"), "SHA1");
    SignedDocumentRequest unknown(path, 0, false);
    // A word outside those the verifier names leaves the property unset rather than filled with
    // some text.
    unknown.params().digestMethod = 9;
    verify(unknown);
    EXPECT_FALSE(unknown.textProperty("digestMethod").has_value());
}

// ---- Signature types and SubFilters ---------------------------------------------------------

TEST_F(VerificationDriver, DocumentTimeStampTypeIsNotVerified)
{
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb), 0, false);
    // Asking for a document time-stamp kind answers 0, 2, 0 without any SubFilter error in the
    // log, so the kind alone decides the refusal.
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
    // sigKind 0 leaves the kind unspecified, so the SubFilter decides; an unexpected one answers
    // 0, 2, 0 and logs both the value found and the one expected.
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
    // The same document as the previous test, now accepted for verification because the kind is
    // given explicitly.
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
    // The request points at a changed local copy of the value, which outlives verify since both
    // live in this test.
    request.params().sigValue = reinterpret_cast<const std::uint8_t*>(value.data());
    request.params().sigKind = 0;
    // isPades already refuses the value on its own, and verify then answers like the other refused
    // kinds.
    EXPECT_FALSE(verifier.isPades(request.params()));
    expectResults(verify(request), {0, 2, 0});
}

// ---- Failure classes ------------------------------------------------------------------------

TEST_F(VerificationDriver, DownloadFailureReportsUnknownValidity)
{
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb), 0, false);
    // A 404 on the LPA route makes its download fail; a download failure answers 2, 1, 1 with the
    // exception's text as the message and sets ErrorText.
    HttpTestServer::Route gone;
    gone.status = 404;
    scenario->repository().server().setRoute(testpolicy::kLpaPath, gone);
    expectResults(verify(request), {2, 1, 1});
    EXPECT_EQ(validationMessage, DownloadException("LPA").what());
    EXPECT_EQ(request.textProperty("ErrorText").has_value(), true);
}

TEST_F(VerificationDriver, DownloadsOfOneVerificationShareATotalTime)
{
    // The list comes slowly, well within the deadline of a single download but
    // past the total time of the verification's downloads.
    struct Restore {
        // Restore puts the shared total deadline back when the test ends, even when an assertion
        // stops it early, so later tests keep the default.
        ~Restore() { Net::DownloadBudget::setTotalDeadline(Net::TOTAL_DOWNLOAD_DEADLINE); }
    } restore;
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb), 0, false);
    HttpTestServer::Route slow;
    slow.mode = HttpTestServer::Mode::Trickle;
    slow.body = scenario->repository().lpaDer();
    slow.trickleInterval = std::chrono::milliseconds(5);
    scenario->repository().server().setRoute(testpolicy::kLpaPath, slow);
    // Set only after the document is built; the 300 ms then bounds this verification's downloads,
    // and Restore undoes it.
    Net::DownloadBudget::setTotalDeadline(std::chrono::milliseconds(300));
    expectResults(verify(request), {2, 1, 1});
    EXPECT_EQ(validationMessage, DownloadException("LPA").what());
}

TEST_F(VerificationDriver, PolicyFailureReportsInvalidIdentity)
{
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb), 0, false);
    // An LPA whose nextUpdate lies in the past: the policy step fails, turning id to 2 while
    // digest stays 7.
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
    // A separate PKI whose root is trusted in the app data; the intermediate travels in the
    // signature, so the chain completes and only expiry is left to judge.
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
    // Expiry answers 0, 1, 1: unknown validity with the expired message, not a signature judged
    // invalid.
    expectResults(verify(request), {0, 1, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.cms.cert_has_expired"));
}

TEST_F(VerificationDriver, RevocationCheckDownloadsTheChainsCrls)
{
    // The test PKI names CRLs on a port nobody serves: a request for
    // revocation checks ends in the failed download.
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb), 0, true);
    // The third argument true asks for revocation checks, which is what sends the verifier after
    // the CRLs.
    expectResults(verify(request), {2, 1, 1});
    EXPECT_EQ(validationMessage, DownloadException("CRL").what());
}

// ---- Tampered documents ---------------------------------------------------------------------

std::string readBytes(const std::string& path)
{
    // Read in binary so no byte is translated; a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    // trunc drops the old contents so the file holds exactly bytes afterwards.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

using testverify::changeASignedByte;

TEST_F(VerificationDriver, ByteChangedInsideTheSignedRange)
{
    const std::string path = signedDocument(PolicyKind::AdRb);
    // After signing, the signed bytes no longer match: digest stays 7 and id becomes 2 with the
    // verification-failure message.
    changeASignedByte(path);
    SignedDocumentRequest request(path, 0, false);
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.cms.verification_failure"));
}

// Whatever leaves the validity unknown (an issuer that cannot be found, CRLs
// that cannot be fetched, a certificate not valid now), a signature whose
// value does not verify over the signed bytes with its own certificate's key,
// or whose time-stamp token does not verify with its own or stamps something
// else, is not valid.
TEST_F(VerificationDriver, OnlyAnIntactSignatureCanBeOfUnknownValidity)
{
    // Its root is trusted, so in the first cases removing the intermediate from the CA store is
    // what leaves the chain incomplete.
    testpki::PkiScenario pki;
    pki.trustRoot(env().appData().string());
    const auto& repository = scenario->repository();
    // The same expired signer as ExpiredSignerCertificate, carrying the intermediate in the
    // signature.
    const auto byExpiredSigner = [&](const std::string& covered) {
        testpki::CmsOptions options;
        options.extraCerts = {pki.intermediate.cert.get()};
        return testverify::signUnderPolicy(pki.expiredSigner, covered, repository.policyDer(PolicyKind::AdRb),
                                           repository.policyUrl(PolicyKind::AdRb), options);
    };
    // A token of an authority whose chain cannot be completed, over the
    // signature value or over the signed bytes.
    const auto withUnknownAuthoritysToken = [&](bool overTheSignature) {
        // overTheSignature is captured by value because the outer lambda's parameter ends when it
        // returns; the other captures refer to locals that outlive the loop.
        return [&, overTheSignature](const std::string& covered) {
            // false builds the AD-RT signature with no token of its own, so the token added next
            // is the only one.
            const std::string cms = scenario->sign(PolicyKind::AdRt, covered, false);
            return testverify::addUnsignedAttribute(
                cms, "1.2.840.113549.1.9.16.2.14",
                signedpdf::timeStampToken(overTheSignature ? testverify::signatureValueOf(cms) : covered,
                                          signedpdf::tsaOutsideTheRootStore()));
        };
    };
    const std::string notValid = getMessage("pdf.cms.verification_failure");
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> sign;  // null: the scenario's, under AD-RB
        bool changed;            // a signed byte changed after signing
        bool issuerInTheStore;   // the test PKI's intermediate in the CA store
        bool checkRevocation;    // the test PKI's CRL addresses answer nothing
        Results want;
        std::string message;
    };
    // Cases come in pairs that differ only in changed: IssuerMissing answers 2, 1, 1, but with a
    // byte changed the same setup answers 7, 2, 1 with notValid, so a broken value outranks every
    // reason for unknown validity.
    const Case cases[] = {
        {"IssuerMissing", nullptr, false, false, false, {2, 1, 1}, getMessage("pdf.cms.incomplete_chain")},
        {"IssuerMissingAndAByteChanged", nullptr, true, false, false, {7, 2, 1}, notValid},
        {"CrlsUnreachable", nullptr, false, true, true, {2, 1, 1}, DownloadException("CRL").what()},
        {"CrlsUnreachableAndAByteChanged", nullptr, true, true, true, {7, 2, 1}, notValid},
        {"SignerExpired", byExpiredSigner, false, true, false, {0, 1, 1}, getMessage("pdf.cms.cert_has_expired")},
        {"SignerExpiredAndAByteChanged", byExpiredSigner, true, true, false, {7, 2, 1}, notValid},
        {"TokenOfAnUnknownAuthority", withUnknownAuthoritysToken(true), false, true, false, {2, 1, 1},
         getMessage("pdf.cms.incomplete_chain")},
        {"TokenOfAnUnknownAuthorityOverTheSignedBytes", withUnknownAuthoritysToken(false), false, true, false,
         {7, 2, 1}, getMessage("pdf.tst.verification_failure")},
    };
    // The intermediate is read once, then rewritten or removed for each case, so every case starts
    // from its own setting whatever the previous case left.
    const std::filesystem::path intermediate = env().appData() / "certstore" / "CA" / "test-intermediate.pem";
    const std::string kept = readBytes(intermediate.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.issuerInTheStore)
            writeBytes(intermediate.string(), kept);
        else
            std::filesystem::remove(intermediate);
        signedpdf::SignatureSpec spec;
        spec.value = c.sign;
        // Each case writes a file named after itself, so no case overwrites another's document.
        const std::string path = signedDocument(PolicyKind::AdRb, spec, std::string(c.name) + ".pdf");
        if (c.changed)
            changeASignedByte(path);
        // checkRevocation goes in as the request's third argument, the revocation flag.
        SignedDocumentRequest request(path, 0, c.checkRevocation);
        expectResults(verify(request), c.want);
        EXPECT_EQ(validationMessage, c.message);
    }
}

TEST_F(VerificationDriver, SignatureMovedFromAnotherDocument)
{
    // moved is filled by the first document's signing callback: a valid signature by the same
    // scenario, but over other bytes.
    std::string moved;
    signedpdf::SignatureSpec first;
    first.value = [&](const std::string& covered) {
        moved = scenario->sign(PolicyKind::AdRb, covered + "another document");
        return scenario->sign(PolicyKind::AdRb, covered);
    };
    signedDocument(PolicyKind::AdRb, first, "first.pdf");
    signedpdf::SignatureSpec second;
    // Ignoring covered, the second document holds a value made for bytes it does not contain.
    second.value = [&](const std::string&) { return moved; };
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb, second, "second.pdf"), 0, false);
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.cms.verification_failure"));
}

TEST_F(VerificationDriver, TokenOfAnotherSignature)
{
    signedpdf::SignatureSpec spec;
    spec.value = [&](const std::string& covered) {
        // other is signed over different bytes, so its token stamps a signature value this
        // document does not hold.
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
        // The token stamps covered, the document's signed bytes, instead of the signature value.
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
    // false leaves the AD-RT signature without its token, which answers the not-found message.
    spec.value = [&](const std::string& covered) { return scenario->sign(PolicyKind::AdRt, covered, false); };
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRt, spec), 0, false);
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.tst.not_found"));
}

TEST_F(VerificationDriver, ValueThatIsNotACms)
{
    signedpdf::SignatureSpec spec;
    // The explicit length 20 keeps every byte after the embedded \x00; without it the string would
    // end at that byte.
    spec.value = [](const std::string&) { return std::string("\x30\x82\x01\x00 not a signature", 20); };
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb, spec), 0, false);
    expectResults(verify(request), {7, 2, 1});
    EXPECT_EQ(validationMessage, getMessage("pdf.cms.verification_failure"));
}

// A value changed at random: whatever the verification answers, it neither
// crashes nor hangs nor lets a failure out (changes in parts that no signature
// covers, such as an embedded certificate that the chain does not use, may
// leave it valid).
TEST_F(VerificationDriver, FuzzedSignaturesEndCleanly)
{
    std::string original;
    signedpdf::SignatureSpec signing;
    // original records exactly the value the builder embedded, so each round mutates what a real
    // signing produced.
    signing.value = [&](const std::string& covered) {
        original = scenario->sign(PolicyKind::AdRt, covered);
        return original;
    };
    signedDocument(PolicyKind::AdRt, signing);
    // Guards the loop: taking value.size() as a modulus below needs a non-empty value.
    ASSERT_FALSE(original.empty());
    // A fixed seed flips the same bytes on every run, so a failing round can be replayed from its
    // number.
    std::mt19937 random(20261214);
    for (int round = 0; round < 40; ++round) {
        std::string value = original;
        // Rounds cycle through 1 to 4 flips: round 0 flips one byte, round 3 four, round 4 one
        // again.
        const int flips = 1 + round % 4;
        for (int i = 0; i < flips; ++i)
            value[random() % value.size()] ^= static_cast<char>(1 + random() % 255);
        signedpdf::SignatureSpec spec;
        spec.value = [&](const std::string&) { return value; };
        SignedDocumentRequest request(signedDocument(PolicyKind::AdRt, spec, "fuzz.pdf"), 0, false);
        Results r{};
        // ASSERT stops the test at the first round that throws, and the round number names it.
        ASSERT_NO_THROW(r = verify(request)) << "round " << round;
        // id 4 must come with an empty message and every other id with some message, so no outcome
        // goes unexplained.
        EXPECT_TRUE(r.id == 4 ? validationMessage.empty() : !validationMessage.empty()) << "round " << round;
    }
}

// Changed bytes of what the signatures cover (the signature value octets of
// the document's signature, the encapsulated content type its attributes
// name) never verify.
TEST_F(VerificationDriver, ChangedSignedPartsNeverVerify)
{
    std::string original;
    signedpdf::SignatureSpec signing;
    signing.value = [&](const std::string& covered) {
        original = scenario->sign(PolicyKind::AdRb, covered);
        return original;
    };
    signedDocument(PolicyKind::AdRb, signing);
    const std::string signature = testverify::signatureValueOf(original);
    // find takes the first occurrence of the signature value's bytes in the CMS; at is where the
    // mutations below start.
    const std::size_t at = original.find(signature);
    ASSERT_NE(at, std::string::npos);
    std::mt19937 random(14122026);
    for (int round = 0; round < 12; ++round) {
        std::string value = original;
        // One byte inside the signature value changes each round; whatever the digest result, id
        // must be 2.
        value[at + random() % signature.size()] ^= static_cast<char>(1 + random() % 255);
        signedpdf::SignatureSpec spec;
        spec.value = [&](const std::string&) { return value; };
        SignedDocumentRequest request(signedDocument(PolicyKind::AdRb, spec, "changed.pdf"), 0, false);
        EXPECT_EQ(verify(request).id, 2) << "round " << round;
    }
    // ecdsa-with-SHA256 as the signer's signature algorithm becomes
    // ecdsa-with-SHA384, another digest than the signer's.
    {
        std::string renamed = original;
        const std::string ecdsaSha256("\x06\x08\x2A\x86\x48\xCE\x3D\x04\x03\x02", 10);
        // rfind from at searches back from the signature value, so it takes the identifier nearest
        // before it rather than one that appears earlier in the value.
        const std::size_t name = renamed.rfind(ecdsaSha256, at);
        ASSERT_NE(name, std::string::npos);
        // Index 9 is the last of the 10 identifier bytes, the only one changed.
        renamed[name + 9] = '\x03';
        signedpdf::SignatureSpec spec;
        spec.value = [&](const std::string&) { return renamed; };
        SignedDocumentRequest request(signedDocument(PolicyKind::AdRb, spec, "algorithm.pdf"), 0, false);
        expectResults(verify(request), {7, 2, 1});
        EXPECT_EQ(validationMessage, getMessage("pdf.cms.general_error"));
    }
    // id-data as eContentType becomes id-signedData: RFC 5652 11.1.
    std::string value = original;
    const std::string data("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 11);
    // find takes the first occurrence of these 11 bytes in the value.
    const std::size_t type = value.find(data);
    ASSERT_NE(type, std::string::npos);
    // Index 10 is the last of the 11 identifier bytes, the only one changed.
    value[type + 10] = '\x02';
    signedpdf::SignatureSpec spec;
    spec.value = [&](const std::string&) { return value; };
    SignedDocumentRequest request(signedDocument(PolicyKind::AdRb, spec, "content-type.pdf"), 0, false);
    expectResults(verify(request), {7, 2, 1});
    // Both identifier changes answer the general error, not the verification-failure message the
    // other tampering tests expect.
    EXPECT_EQ(validationMessage, getMessage("pdf.cms.general_error"));
}

}  // namespace
