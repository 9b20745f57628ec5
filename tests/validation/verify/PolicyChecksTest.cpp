// The policy checks of one signature (policy list, signature policy, common
// rules) over signatures made at run time and a policy repository on loopback,
// without a document: each rule broken by one test policy fails with its text.
#include "validation/PadesVerifier.h"

#include "Oid.h"
#include "VerifyTestSupport.h"
#include "asn1/SignaturePolicyId.h"
#include "utils/Net.h"
#include "support/common/LogCapture.h"
#include "support/policy/PolicyBuilder.h"
#include "support/policy/PolicyRepository.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/verify/VerifyFixtures.h"
#include "support/verify/VerifyFixture.h"
#include "support/verify/VerifyScenario.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cctype>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testpolicy::SignerAlgorithm;
using testpolicy::LpaSpec;
using testpolicy::PolicyKind;
using testpolicy::PolicySpec;
using testpolicy::TrustPoint;
using testverify::ValidationRequest;
using testverify::VerifyScenario;
using verifytest::Outcome;
using verifytest::outcomeOf;
using verifytest::text;

// A certificate policy identifier that the test PKI's signer does not carry. It serves as the
// non-matching member of acceptable policy sets and as the only policy of one hand-made signer.
const char* const kOtherCertificatePolicy = "1.3.6.1.4.1.99999.9.9";
// The bytes each CMS here signs as its content. Nothing parses them as a PDF, since the fixture
// checks signatures without a document.
const char* const kDocument = "%PDF-1.7 signed bytes of a document";

// A self-signed CA that no test store holds.
const testpki::Identity& otherRoot()
{
    // Function-local static, so the CA is issued on the first call and the same certificate is
    // shared by every later test. Passing nullptr as the issuer gives the self-signed root named
    // above.
    static const testpki::Identity root =
        testpki::TestPki::issue({"CN=Other Root CA,O=Elsewhere,C=BR", {0x7E}, true, 3, false, {}, nullptr, {}}, nullptr);
    return root;
}

// Builds a route that answers with the given HTTP status and a fixed reason. Tests install it on
// the list, list-signature or policy path to make that one download fail.
HttpTestServer::Route failing(int status)
{
    HttpTestServer::Route route;
    route.status = status;
    route.reason = "Failed";
    return route;
}

// Fixture for every test below. Each check builds a fresh verifier over one CMS value and runs the
// policy steps against the loopback repository that the test has edited beforehand.
class PolicyChecks : public VerifyFixture {
protected:
    void SetUp() override
    {
        // The base setup runs first, because the scenario used on the next line is reached through
        // it.
        VerifyFixture::SetUp();
        scenario->useDocumentFreePolicies();
    }

    // The repository is the scenario's loopback server. Its list, list signature and policies are
    // what each test replaces before calling check.
    testpolicy::PolicyRepository& repository() { return scenario->repository(); }

    // The whole policy sequence of the driver over one signature value.
    Outcome check(const std::string& cms, bool checkRevocation = false)
    {
        // The request is built outside the lambda so the params it hands the verifier stay alive
        // for the whole run. The revocation flag defaults to false, which is why the CRL warning
        // appears in the log.
        ValidationRequest request(cms, checkRevocation);
        // A throw from any step ends the lambda, so later steps do not run. The tests read the
        // result as a kind and a message, with kind "none" when every step returned.
        return outcomeOf([&] {
            PadesVerifier verifier(request.params(), nullptr);
            // The steps run in the driver's order. The list is fetched and its signature checked,
            // then the policy is fetched and checked against the list, and only then are its
            // common rules applied.
            verifier.getAndCheckLpa();
            verifier.getPa();
            verifier.checkPa();
            verifier.verifyCommonRules();
        });
    }

    // The expected message is looked up through text(key), so it follows the message catalogue.
    // Most rule failures use the default kind "Exception", while list-signer failures pass
    // "CmsException" or "ConfigurationMissingException".
    void expectFailure(const Outcome& outcome, const std::string& key, const char* kind = "Exception")
    {
        EXPECT_EQ(outcome.kind, kind);
        EXPECT_EQ(outcome.message, text(key));
    }

};

// ---- One rule of the policy at a time -------------------------------------------------------

struct RuleCase {
    const char* name;
    PolicyKind kind;
    // Applied to the default document-free policy of the case's kind before the repository serves
    // it, so each case differs from the passing policy in the fields it touches.
    std::function<void(PolicySpec&)> change;
    const char* key;  // nullptr: the signature meets the policy
};

// GoogleTest prints parameters through this overload. Only the name is printed, since the struct
// holds a std::function.
void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class PolicyRules : public PolicyChecks, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(PolicyRules, EachRuleFailsWithItsText)
{
    const RuleCase& c = GetParam();
    // The policy is published before signing, so the signature names the changed policy and its
    // hash. Only the broken rule can then fail, not a hash mismatch;
    // PolicyChangedSinceTheSignature shows the other order.
    PolicySpec spec = VerifyScenario::documentFreePolicy(c.kind);
    c.change(spec);
    repository().setPolicy(c.kind, spec);
    const Outcome outcome = check(scenario->sign(c.kind, kDocument));
    if (c.key == nullptr) {
        // The message is streamed so that an unexpected failure shows its text.
        EXPECT_EQ(outcome.kind, "none") << outcome.message;
    } else {
        expectFailure(outcome, c.key);
    }
}

// A self-signed CA with the test root's name and serial number but its own key:
// equal to the root by issuer and serial, different in every other byte.
const testpki::Identity& lookalikeRoot()
{
    // Issued once, like otherRoot, but with its own key. A trust point built from it agrees with
    // the test root on name and serial and must still not match.
    static const testpki::Identity root = testpki::TestPki::issue(
        {"CN=Test Root CA,O=Pades Test,C=BR", {0x01}, true, 3, false, {}, nullptr, {}}, nullptr);
    return root;
}

TrustPoint trustPoint(const testpki::Identity& anchor, std::optional<long> pathLength = std::nullopt,
                      std::optional<std::vector<std::string>> policies = std::nullopt)
{
    // A nullopt path length or policy set leaves that constraint out of the trust point. Only the
    // anchor's DER is always present.
    return TrustPoint{anchor.der(), pathLength, policies};
}

// The root of the shared test PKI. The tests treat the chain of the scenario's default signer as
// ending here, since trust points on it pass.
const testpki::Identity& testRoot() { return testpki::TestPki::instance().root; }

// Each case changes one group of fields of a passing policy. A nullptr key shows that the change
// alone keeps the signature valid, so failures of neighbouring cases come from the value set and
// not from the field being present. The trailing lambda turns the case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyRules,
    ::testing::Values(
        RuleCase{"BasicReferencesMet", PolicyKind::AdRb, [](PolicySpec&) {}, nullptr},
        RuleCase{"TimeReferenceMet", PolicyKind::AdRt, [](PolicySpec&) {}, nullptr},
        // validity period, date of issue, hash
        RuleCase{"PolicyExpired", PolicyKind::AdRb, [](PolicySpec& s) { s.notAfter = "20210101000000Z"; },
                 "pades.pa.expired_or_not_valid"},
        RuleCase{"PolicyNotYetValid", PolicyKind::AdRb, [](PolicySpec& s) { s.notBefore = "20390101000000Z"; },
                 "pades.pa.expired_or_not_valid"},
        RuleCase{"PeriodWithoutEnd", PolicyKind::AdRb, [](PolicySpec& s) { s.notAfter.reset(); }, nullptr},
        // a period whose bounds are the wrong way round holds no time: the
        // reference lies between them, or after both
        RuleCase{"PeriodReversedAroundTheReference", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // notBefore in 2039 and notAfter in 2021. The reference time falls between
                     // the reversed bounds, and the period is not read as its swapped form.
                     s.notBefore = "20390101000000Z";
                     s.notAfter = "20210101000000Z";
                 },
                 "pades.pa.expired_or_not_valid"},
        RuleCase{"PeriodReversedBeforeTheReference", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // notBefore in 2022 and notAfter in 2021. The reference time lies after both
                     // bounds, and the period still holds no time.
                     s.notBefore = "20220101000000Z";
                     s.notAfter = "20210101000000Z";
                 },
                 "pades.pa.expired_or_not_valid"},
        RuleCase{"IssuedAfterTheSignature", PolicyKind::AdRt,
                 [](PolicySpec& s) { s.dateOfIssue = "20390101000000Z"; },
                 "pades.pa.signature_performed_before_issue_date"},
        // signer trust trees
        RuleCase{"TrustPointOfAnotherRoot", PolicyKind::AdRb,
                 [](PolicySpec& s) { s.signerTrustPoints = std::vector<TrustPoint>{trustPoint(otherRoot())}; },
                 "pades.common_rules.root_cert.not_trustable"},
        RuleCase{"TrustPointWithTheRootsNameAndSerialOnly", PolicyKind::AdRb,
                 [](PolicySpec& s) { s.signerTrustPoints = std::vector<TrustPoint>{trustPoint(lookalikeRoot())}; },
                 "pades.common_rules.root_cert.not_trustable"},
        RuleCase{"SecondTrustPointMatches", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // The first trust point names a foreign root and does not match. The walk
                     // goes on to the test root and the signature passes, so a mismatch ahead of a
                     // matching point is no failure.
                     s.signerTrustPoints = std::vector<TrustPoint>{trustPoint(otherRoot()), trustPoint(testRoot())};
                 },
                 nullptr},
        RuleCase{"PathLongerThanAllowed", PolicyKind::AdRb,
                 [](PolicySpec& s) { s.signerTrustPoints = std::vector<TrustPoint>{trustPoint(testRoot(), 2L)}; },
                 "pades.common_rules.cert_path_size_error"},
        RuleCase{"PathAsLongAsAllowed", PolicyKind::AdRb,
                 [](PolicySpec& s) { s.signerTrustPoints = std::vector<TrustPoint>{trustPoint(testRoot(), 3L)}; },
                 nullptr},
        RuleCase{"ShortPathOfAFirstTrustPointEndsTheWalk", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // The first point does not match the chain, yet its path length of 1 still
                     // yields a path size error rather than a pass through the test root behind
                     // it. For comparison, the test root alone fails with a limit of 2 and passes
                     // with 3, so the signer's chain counts as 3.
                     s.signerTrustPoints =
                         std::vector<TrustPoint>{trustPoint(otherRoot(), 1L), trustPoint(testRoot())};
                 },
                 "pades.common_rules.cert_path_size_error"},
        RuleCase{"AcceptableCertificatePolicy", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // Two acceptable policies with the foreign one first. The signer's test
                     // policy matching the second member is enough.
                     s.signerTrustPoints = std::vector<TrustPoint>{trustPoint(
                         testRoot(), std::nullopt,
                         std::vector<std::string>{kOtherCertificatePolicy, testpki::kTestCertificatePolicy})};
                 },
                 nullptr},
        RuleCase{"CertificatePolicyNotAcceptable", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // Only the foreign policy is acceptable, so the signer's test certificate
                     // policy falls outside the set.
                     s.signerTrustPoints = std::vector<TrustPoint>{
                         trustPoint(testRoot(), std::nullopt, std::vector<std::string>{kOtherCertificatePolicy})};
                 },
                 "pades.common_rules.certificate_policy.error"},
        // algorithms
        RuleCase{"AlgorithmNotListed", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // The default signer uses ECDSA, as the algorithm cases below show. A list
                     // naming only sha256WithRSA therefore has no entry for it.
                     s.signerAlgorithms = std::vector<SignerAlgorithm>{{testpolicy::oids::kSha256WithRsa, 2048L}};
                 },
                 "pades.common_rules.invalid_algorithm"},
        RuleCase{"KeyShorterThanRequired", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // The ECDSA entry asks for 1024 bits. That is more than the default EC
                     // signer's key, which counts as 256 in the key-length cases below.
                     s.signerAlgorithms = std::vector<SignerAlgorithm>{{testpolicy::oids::kEcdsaWithSha256, 1024L}};
                 },
                 "pades.common_rules.invalid_algorithm"},
        RuleCase{"NoMinimumKeyLength", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // An entry with no minimum accepts any key length for its algorithm.
                     s.signerAlgorithms =
                         std::vector<SignerAlgorithm>{{testpolicy::oids::kEcdsaWithSha256, std::nullopt}};
                 },
                 nullptr},
        RuleCase{"EmptyAlgorithmList", PolicyKind::AdRb,
                 [](PolicySpec& s) { s.signerAlgorithms = std::vector<SignerAlgorithm>{}; },
                 "pades.common_rules.invalid_algorithm"},
        // mandated attributes
        RuleCase{"MandatedSignedAttributeMissing", PolicyKind::AdRb,
                 [](PolicySpec& s) { s.mandatedSignedAttr.push_back("1.2.840.113549.1.9.16.2.12"); },
                 "pades.common_rules.invalid_signed_attributes"},
        RuleCase{"MandatedTokenOnASignatureWithoutUnsignedAttributes", PolicyKind::AdRb,
                 [](PolicySpec& s) { s.mandatedUnsignedAttr = {testpolicy::oids::kSignatureTimeStamp}; },
                 "pades.common_rules.invalid_unsigned_attributes"},
        RuleCase{"VerifierMandatedUnsignedAttributeMissing", PolicyKind::AdRt,
                 [](PolicySpec& s) { s.verifierMandatedUnsignedAttr = {"1.2.840.113549.1.9.16.2.23"}; },
                 "pades.common_rules.invalid_unsigned_attributes"},
        RuleCase{"NoSignerAndVerifierRules", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // With the signer-and-verifier rules switched off, the mandated attribute
                     // added next is never checked. The same attribute that fails
                     // MandatedSignedAttributeMissing then passes.
                     s.signerAndVerifierRules = false;
                     s.mandatedSignedAttr.push_back("1.2.840.113549.1.9.16.2.12");
                 },
                 nullptr},
        // time-stamp authority trust trees
        RuleCase{"TimeStampTrustPointOfAnotherRoot", PolicyKind::AdRt,
                 [](PolicySpec& s) { s.timeStampTrustPoints = std::vector<TrustPoint>{trustPoint(otherRoot())}; },
                 "pades.common_rules.root_cert.timestamp.not_trustable"},
        RuleCase{"TimeStampCertificatePolicyNotAcceptable", PolicyKind::AdRt,
                 [](PolicySpec& s) {
                     // The time-stamp trust point is the test root, but its acceptable set holds
                     // only the foreign policy.
                     s.timeStampTrustPoints = std::vector<TrustPoint>{
                         trustPoint(testRoot(), std::nullopt, std::vector<std::string>{kOtherCertificatePolicy})};
                 },
                 "pades.common_rules.certificate_policy.timestamp.error"},
        RuleCase{"TimeStampPathLongerThanAllowed", PolicyKind::AdRt,
                 [](PolicySpec& s) { s.timeStampTrustPoints = std::vector<TrustPoint>{trustPoint(testRoot(), 1L)}; },
                 "pades.common_rules.cert_path_size_error"},
        RuleCase{"TimeStampTrustWithoutToken", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // The trust condition names a foreign root, yet the AD-RB signature carries
                     // no token. Nothing is checked against it and the case passes.
                     s.timeStampTrustCondition = true;
                     s.timeStampTrustPoints = std::vector<TrustPoint>{trustPoint(otherRoot())};
                 },
                 nullptr},
        // mandated PDF entries, checked without a document
        RuleCase{"SignatureDictionaryEntriesWithoutDictionary", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // The signer extension mandates a Type entry in the signature dictionary.
                     // With no document there is no dictionary to hold it.
                     s.signerExtensions = std::vector<testpolicy::PolicyExtension>{
                         testpolicy::sigDicEntriesExtension({testpolicy::pdfTextEntry("Type", "Sig")})};
                 },
                 "pades.mandated_entries.error.sig"},
        RuleCase{"DssEntriesWithoutDss", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // The verifier extension mandates a DSS entry but no VRI. With no document,
                     // the DSS itself is reported missing.
                     s.verifierExtensions = std::vector<testpolicy::PolicyExtension>{
                         testpolicy::dssExtension({testpolicy::pdfCodeEntry("ValidationValues", 2)}, std::nullopt)};
                 },
                 "pades.mandated_entries.error.missing_dss"},
        RuleCase{"VriEntriesWithoutDss", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // No DSS entries, but one mandated VRI entry. The failure names the VRI.
                     s.signerExtensions = std::vector<testpolicy::PolicyExtension>{testpolicy::dssExtension(
                         {}, std::vector<testpolicy::MandatedEntry>{testpolicy::pdfCodeEntry("ValidationValue", 0)})};
                 },
                 "pades.mandated_entries.error.missing_vri"},
        RuleCase{"EmptyDssEntriesWithoutDss", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // A DSS extension with no entries and no VRI list mandates nothing, so the
                     // missing DSS does not matter.
                     s.signerExtensions =
                         std::vector<testpolicy::PolicyExtension>{testpolicy::dssExtension({}, std::nullopt)};
                 },
                 nullptr},
        RuleCase{"ExtensionOfAnotherKindIgnored", PolicyKind::AdRb,
                 [](PolicySpec& s) {
                     // An extension under an identifier the checks do not know is skipped,
                     // whatever its value.
                     s.signerExtensions = std::vector<testpolicy::PolicyExtension>{
                         {"1.3.6.1.4.1.99999.7", std::string("\x05\x00", 2)}};
                 },
                 nullptr}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- Signer certificates --------------------------------------------------------------------

TEST_F(PolicyChecks, SignerWithoutCertificatePoliciesFailsEvenWithoutAcceptableSet)
{
    // Nothing sets spec.policies here, unlike the next test. The default AD-RB policy is used
    // unchanged, so the signer's certificate alone causes the failure.
    testpki::CertSpec spec = testpki::leafSpec("CN=Signer Without Policies,O=Pades Test,C=BR", {0x10, 0x77});
    const testpki::Identity signer = testpki::TestPki::issue(spec, &testpki::TestPki::instance().intermediate);
    expectFailure(check(scenario->sign(PolicyKind::AdRb, kDocument, false, &signer)),
                  "pades.common_rules.certificate_policy.error");
}

TEST_F(PolicyChecks, SignerWithAnotherPolicyOnlyPassesWithoutAcceptableSet)
{
    testpki::CertSpec spec = testpki::leafSpec("CN=Signer Other Policy,O=Pades Test,C=BR", {0x10, 0x78});
    // Carrying only the foreign policy passes under the default policy. Some certificate policy is
    // required, but with no acceptable set any policy is enough.
    spec.policies = {kOtherCertificatePolicy};
    const testpki::Identity signer = testpki::TestPki::issue(spec, &testpki::TestPki::instance().intermediate);
    EXPECT_EQ(check(scenario->sign(PolicyKind::AdRb, kDocument, false, &signer)).kind, "none");
}

// ---- The policy list ------------------------------------------------------------------------

TEST_F(PolicyChecks, ListAndPolicyAreDownloadedOnce)
{
    // LogCapture records the log for its lifetime. contains matches a level and a substring.
    LogCapture log;
    EXPECT_EQ(check(scenario->sign(PolicyKind::AdRb, kDocument)).kind, "none");
    // One hit on each path across signing and checking together. The list, its signature and the
    // policy are each fetched once per test here.
    EXPECT_EQ(repository().server().hits(testpolicy::kLpaPath), 1u);
    EXPECT_EQ(repository().server().hits(testpolicy::kLpaSignaturePath), 1u);
    EXPECT_EQ(repository().server().hits(testpolicy::policyPath(PolicyKind::AdRb)), 1u);
    EXPECT_TRUE(log.contains("INFO", "Buscando entrada LpaArtifact remotamente"));
    EXPECT_TRUE(log.contains("WARNING", "Verificação de CRL foi desabilitada"));
    EXPECT_TRUE(log.contains("INFO", "Verificação da Assinatura da LPA OK"));
}

TEST_F(PolicyChecks, UnreachableListNamesTheList)
{
    // The list path answers 404. The DownloadException message names the list rather than giving
    // the status.
    repository().server().setRoute(testpolicy::kLpaPath, failing(404));
    const Outcome outcome = check(scenario->sign(PolicyKind::AdRb, kDocument));
    EXPECT_EQ(outcome.kind, "DownloadException");
    EXPECT_EQ(outcome.message, DownloadException("LPA").what());
}

TEST_F(PolicyChecks, ListThatDoesNotDecode)
{
    // A body that is not a list at all. The decode error text is carried inside the
    // DownloadException, and the log reports it.
    repository().server().setRoute(testpolicy::kLpaPath, std::string("not a policy list"));
    LogCapture log;
    const Outcome outcome = check(scenario->sign(PolicyKind::AdRb, kDocument));
    EXPECT_EQ(outcome.kind, "DownloadException");
    EXPECT_EQ(outcome.message, DownloadException(text("pades.lpa.decode_error")).what());
    EXPECT_TRUE(log.contains("ERROR", "Erro ao decodificar LPA."));
}

TEST_F(PolicyChecks, ListPastItsNextUpdate)
{
    // A nextUpdate in 2021 lies before the local time, so the list counts as expired.
    LpaSpec lpa = repository().defaultLpa();
    lpa.nextUpdate = "20210101000000Z";
    repository().setLpa(lpa);
    expectFailure(check(scenario->sign(PolicyKind::AdRb, kDocument)), "pades.lpa_signature.expired");
}

TEST_F(PolicyChecks, NextUpdateEqualToTheLocalTimePasses)
{
    setNow(1893456000);  // 2030-01-01T00:00:00Z
    LpaSpec lpa = repository().defaultLpa();
    // nextUpdate equal to the fixed local time passes. The same signature is then checked against
    // a list whose nextUpdate is one second earlier, and fails.
    lpa.nextUpdate = "20300101000000Z";
    repository().setLpa(lpa);
    const std::string cms = scenario->sign(PolicyKind::AdRb, kDocument);
    EXPECT_EQ(check(cms).kind, "none");
    lpa.nextUpdate = "20291231235959Z";
    repository().setLpa(lpa);
    expectFailure(check(cms), "pades.lpa_signature.expired");
}

TEST_F(PolicyChecks, UnreachableListSignature)
{
    // The list downloads, but its signature path answers 500.
    repository().server().setRoute(testpolicy::kLpaSignaturePath, failing(500));
    const Outcome outcome = check(scenario->sign(PolicyKind::AdRb, kDocument));
    EXPECT_EQ(outcome.kind, "DownloadException");
    EXPECT_EQ(outcome.message, DownloadException("LPA signature").what());
}

TEST_F(PolicyChecks, ListSignatureThatDoesNotDecode)
{
    // A short byte string served as the list's signature, which does not decode as one.
    repository().server().setRoute(testpolicy::kLpaSignaturePath, std::string("\x30\x03\x02\x01", 4));
    LogCapture log;
    const Outcome outcome = check(scenario->sign(PolicyKind::AdRb, kDocument));
    EXPECT_EQ(outcome.kind, "DownloadException");
    EXPECT_EQ(outcome.message, DownloadException(text("pades.lpa_signature.decode_error")).what());
    EXPECT_TRUE(log.contains("ERROR", "Erro ao decodificar assinatura da LPA."));
}

TEST_F(PolicyChecks, ForgedListFailsItsSignature)
{
    // A list naming the same policies with a later nextUpdate, served with the
    // signature of the published one.
    const std::string signature = repository().lpaSignatureDer();
    LpaSpec forged = repository().defaultLpa();
    forged.nextUpdate = "20491231235959Z";
    repository().setLpa(forged);
    repository().server().setRoute(testpolicy::kLpaSignaturePath, signature);
    // Caches are cleared after changing a route directly on the server and before checking, as in
    // the other tests that do so.
    Net::clearCaches();
    const Outcome outcome = check(scenario->sign(PolicyKind::AdRb, kDocument));
    EXPECT_NE(outcome.kind, "none");
    // rfind(x, 0) == 0 tests that the message starts with the catalogue text. Further detail may
    // follow it.
    EXPECT_EQ(outcome.message.rfind(text("pdf.lpa_signature.verification_failure"), 0), 0u) << outcome.message;
}

TEST_F(PolicyChecks, ListSignedByAnUntrustedKey)
{
    // A rogue authority under the foreign root signs the current list. The foreign root goes into
    // the CMS, so the chain is complete but ends at a root that is not trusted.
    testpki::CertSpec spec = testpki::leafSpec("CN=Rogue List Authority,O=Elsewhere,C=BR", {0x66});
    const testpki::Identity rogue = testpki::TestPki::issue(spec, &otherRoot());
    testpki::CmsOptions options;
    options.extraCerts = {otherRoot().cert.get()};
    repository().server().setRoute(testpolicy::kLpaSignaturePath,
                                   testpki::cmsSign(rogue, repository().lpaDer(), options));
    Net::clearCaches();
    const Outcome outcome = check(scenario->sign(PolicyKind::AdRb, kDocument));
    EXPECT_NE(outcome.kind, "none");
    EXPECT_EQ(outcome.message, text("pdf.lpa_signature.cert_untrusted"));
}

TEST_F(PolicyChecks, ArchivalSignatureWithoutStoreDownloadsNothing)
{
    // The AD-RA signature fails before any list is fetched: zero hits on the list path.
    const Outcome outcome = check(scenario->sign(PolicyKind::AdRa, kDocument));
    expectFailure(outcome, "pades.lpa_artifact.not_found");
    EXPECT_EQ(repository().server().hits(testpolicy::kLpaPath), 0u);
}

// ---- The signature policy -------------------------------------------------------------------

TEST_F(PolicyChecks, PolicyNotInTheList)
{
    LpaSpec lpa = repository().defaultLpa();
    // Removing the first entry leaves the list without the AD-RB identifier the signature names.
    lpa.entries.erase(lpa.entries.begin());  // AD-RB
    repository().setLpa(lpa);
    expectFailure(check(scenario->sign(PolicyKind::AdRb, kDocument)), "pades.pa.oid_does_not_belongs_to_valid_lpa");
}

TEST_F(PolicyChecks, UnreachablePolicy)
{
    // Signed first, so the signature holds while the policy path starts answering 404.
    const std::string cms = scenario->sign(PolicyKind::AdRb, kDocument);
    repository().server().setRoute(testpolicy::policyPath(PolicyKind::AdRb), failing(404));
    Net::clearCaches();
    const Outcome outcome = check(cms);
    EXPECT_EQ(outcome.kind, "DownloadException");
    EXPECT_EQ(outcome.message, DownloadException("PA").what());
}

TEST_F(PolicyChecks, PolicyThatDoesNotDecode)
{
    const std::string cms = scenario->sign(PolicyKind::AdRb, kDocument);
    // The policy path now serves bytes that are not a policy. It stays registered under the AD-RB
    // identifier.
    repository().setPolicyBytes(PolicyKind::AdRb, "not a policy", testpolicy::policyOid(PolicyKind::AdRb));
    LogCapture log;
    const Outcome outcome = check(cms);
    EXPECT_EQ(outcome.kind, "DownloadException");
    EXPECT_EQ(outcome.message, DownloadException(text("pades.pa.decode_error")).what());
    EXPECT_TRUE(log.contains("ERROR", "Erro ao decodificar PA."));
}

TEST_F(PolicyChecks, PolicyWhoseDigestTheListDoesNotRecord)
{
    LpaSpec lpa = repository().defaultLpa();
    // A 32-byte digest that the published policy does not hash to.
    lpa.entries.at(0).digest = std::string(32, '\x5A');
    repository().setLpa(lpa);
    expectFailure(check(scenario->sign(PolicyKind::AdRb, kDocument)), "pades.pa.invalid_hash");
}

TEST_F(PolicyChecks, PolicyChangedSinceTheSignature)
{
    const std::string cms = scenario->sign(PolicyKind::AdRb, kDocument);
    PolicySpec spec = VerifyScenario::documentFreePolicy(PolicyKind::AdRb);
    // The policy is changed after signing, so the hash inside the signature no longer matches what
    // is served.
    spec.fieldOfApplication = "Outra aplicação";
    repository().setPolicy(PolicyKind::AdRb, spec);
    expectFailure(check(cms), "pades.pa.invalid_hash");
}

TEST_F(PolicyChecks, PolicyWithoutItsOwnHash)
{
    const std::string cms = scenario->sign(PolicyKind::AdRb, kDocument);
    PolicySpec spec = VerifyScenario::documentFreePolicy(PolicyKind::AdRb);
    // A policy published without its own hash fails the same hash check.
    spec.omitHash = true;
    repository().setPolicy(PolicyKind::AdRb, spec);
    expectFailure(check(cms), "pades.pa.invalid_hash");
}

TEST_F(PolicyChecks, RevokedPolicy)
{
    LpaSpec lpa = repository().defaultLpa();
    // A revocation date in 2021 lies before the reference time.
    lpa.entries.at(0).revocationDate = "20210101000000Z";
    repository().setLpa(lpa);
    expectFailure(check(scenario->sign(PolicyKind::AdRb, kDocument)), "pades.pa.revoked");
}

TEST_F(PolicyChecks, RevocationDateEqualToTheReferencePasses)
{
    setNow(1893456000);  // 2030-01-01T00:00:00Z
    LpaSpec lpa = repository().defaultLpa();
    // A revocation date equal to the fixed reference time still passes. The revocation takes
    // effect only strictly before it.
    lpa.entries.at(0).revocationDate = "20300101000000Z";
    repository().setLpa(lpa);
    EXPECT_EQ(check(scenario->sign(PolicyKind::AdRb, kDocument)).kind, "none");
}

TEST_F(PolicyChecks, DownloadedPolicyWhoseOwnOidIsNotListed)
{
    // The list sends the AD-RB identifier to a file holding a policy of
    // another identifier, which the list does not name.
    PolicySpec other = VerifyScenario::documentFreePolicy(PolicyKind::AdRb);
    // A policy under another identifier. Its file is what the AD-RB entry will point to, with a
    // matching digest.
    other.policyOid = "2.16.76.1.7.1.11.1.9";
    const std::string otherDer = testpolicy::buildPolicy(other);
    const std::string cms = scenario->sign(PolicyKind::AdRb, kDocument);
    repository().server().setRoute("/other.der", otherDer);
    LpaSpec lpa = repository().defaultLpa();
    lpa.entries.at(0).policyUri = repository().url("/other.der");
    // The digest matches the served file, so the hash check passes. The failure is that the
    // downloaded policy's own identifier is missing from the list.
    lpa.entries.at(0).digest = testpolicy::sha256(otherDer);
    repository().setLpa(lpa);
    expectFailure(check(cms), "pades.pa.does_not_belongs_to_valid_lpa");
}

TEST_F(PolicyChecks, PolicyOfAnotherIdentifierThanTheSignatureNames)
{
    // The signature names the AD-RB identifier with the hash of another listed
    // policy, to which the AD-RB entry points: hash, period and membership
    // pass, the identifier does not.
    PolicySpec other = VerifyScenario::documentFreePolicy(PolicyKind::AdRb);
    // A second policy is built and served as before. This time the list gains an entry for it,
    // copied from the AD-RB entry with its identifier and digest replaced.
    other.policyOid = "2.16.76.1.7.1.11.1.9";
    const std::string otherDer = testpolicy::buildPolicy(other);
    repository().server().setRoute("/other.der", otherDer);
    LpaSpec lpa = repository().defaultLpa();
    lpa.entries.at(0).policyUri = repository().url("/other.der");
    testpolicy::LpaEntry listed = lpa.entries.at(0);
    listed.policyOid = other.policyOid;
    listed.digest = testpolicy::sha256(otherDer);
    lpa.entries.push_back(listed);
    repository().setLpa(lpa);

    // The policy identifier is built by hand: the AD-RB identifier paired with the hash of the
    // other policy's SignPolicyInfo. The hash then matches what is downloaded, but the identifier
    // does not.
    const asn1::SignaturePolicyId id(Oid(testpolicy::policyOid(PolicyKind::AdRb)),
                                     asn1::SigPolicyHash(OID_SHA256, testpolicy::sha256(testpolicy::buildSignPolicyInfo(other))));
    const SignedAttribute attribute(id);
    testpki::CmsOptions options;
    // Besides the policy identifier, the signing-certificate attribute of the default signer is
    // added, which the hand-built signature otherwise lacks.
    options.signedAttributes = {{attribute.getOid(), attribute.getValue().toString()},
                                testverify::signingCertificateAttribute(testpki::TestPki::instance().signer.cert.get())};
    expectFailure(check(testpki::cmsSign(testpki::TestPki::instance().signer, kDocument, options)),
                  "pades.pa.invalid_oid");
}

TEST_F(PolicyChecks, LaterListEntryOfTheSameIdentifierGivesTheAddress)
{
    const std::string cms = scenario->sign(PolicyKind::AdRb, kDocument);
    // The mirror serves the same policy bytes. Its entry keeps the AD-RB identifier and digest and
    // differs only in the address.
    repository().server().setRoute("/mirror.der", repository().policyDer(PolicyKind::AdRb));
    LpaSpec lpa = repository().defaultLpa();
    testpolicy::LpaEntry mirror = lpa.entries.at(0);
    mirror.policyUri = repository().url("/mirror.der");
    lpa.entries.push_back(mirror);
    repository().setLpa(lpa);
    EXPECT_EQ(check(cms).kind, "none");
    // The later entry decides the address: the mirror is hit once and the original path not at
    // all.
    EXPECT_EQ(repository().server().hits("/mirror.der"), 1u);
    EXPECT_EQ(repository().server().hits(testpolicy::policyPath(PolicyKind::AdRb)), 0u);
}

TEST_F(PolicyChecks, TokenTimeBeforeTheDateOfIssue)
{
    // The reference time (now) lies inside the policy's period; the token's
    // generation time, the signing time, does not reach its date of issue.
    PolicySpec spec = VerifyScenario::documentFreePolicy(PolicyKind::AdRt);
    // Date of issue 2024-01-01. The reference time, now, lies inside the policy's period, so only
    // the token's time can fail.
    spec.dateOfIssue = "20240101000000Z";
    repository().setPolicy(PolicyKind::AdRt, spec);
    const std::string cms = scenario->sign(PolicyKind::AdRt, kDocument, false);
    // Adds a time-stamp token over the signature value, with the given generation time, as an
    // unsigned attribute of the same CMS.
    const auto withToken = [&](std::int64_t genTime) {
        return testverify::addUnsignedAttribute(
            cms, "1.2.840.113549.1.9.16.2.14",
            signedpdf::timeStampToken(testverify::signatureValueOf(cms), genTime));
    };
    expectFailure(check(withToken(1700000000)), "pades.pa.signature_performed_before_issue_date");  // 2023-11-14
    // A token time equal to the date of issue passes, so the bound includes that date.
    EXPECT_EQ(check(withToken(1704067200)).kind, "none");  // 2024-01-01T00:00:00Z, equal passes
}

// ---- The list's signer ----------------------------------------------------------------------

// The hexadecimal SHA-256 of a certificate, upper-case.
std::string fingerprintOf(const testpki::Identity& identity)
{
    // Upper-cased byte by byte. The cast through unsigned char keeps toupper defined for every
    // char value.
    std::string hex = testpolicy::sha256Hex(identity.der());
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

TEST_F(PolicyChecks, ListSignedByAnotherCertificateOfTheAnchorFails)
{
    // Any end user under the trusted root can sign a list: here the test
    // PKI's signer signs the published one, while the configuration pins the
    // list authority.
    const testpki::Identity& user = testpki::TestPki::instance().signer;
    // The list is now signed by an end user under the trusted root. Signing and the first check
    // run under the configuration the fixture wrote.
    repository().setLpaSigner(user);
    const std::string cms = scenario->sign(PolicyKind::AdRb, kDocument);
    {
        LogCapture log;
        const Outcome outcome = check(cms);
        expectFailure(outcome, "pades.lpa_signature.cms_error", "CmsException");
        // The log names the signer's subject and fingerprint and the setting to change. The
        // success line never appears.
        EXPECT_TRUE(log.contains("ERROR", "CN=Test Signer")) << "the signer's subject";
        EXPECT_TRUE(log.contains("ERROR", fingerprintOf(user)));
        EXPECT_TRUE(log.contains("ERROR", "LPA_SIGNER_SHA256"));
        EXPECT_FALSE(log.contains("INFO", "Verificação da Assinatura da LPA OK"));
    }
    // Pinned, the same signer passes.
    scenario->writeConfig();
    EXPECT_EQ(check(cms).kind, "none");
}

// Without a pin no list's signer is proved: the check cannot be made, which is
// no failure of the list. The log names the signer seen and its fingerprint,
// and asks for the value the PKI publishes rather than that one.
TEST_F(PolicyChecks, WithoutPinnedSignersNoListIsProved)
{
    // The configuration is rewritten with no pinned signer at all.
    scenario->writeConfig("", false);
    LogCapture log;
    expectFailure(check(scenario->sign(PolicyKind::AdRb, kDocument)), "pades.lpa_signature.signer_not_pinned",
                  "ConfigurationMissingException");
    EXPECT_TRUE(log.contains("ERROR", "CN=Test LPA Authority"));
    EXPECT_TRUE(log.contains("ERROR", fingerprintOf(testpolicy::PolicyRepository::lpaAuthority())));
    EXPECT_TRUE(log.contains("ERROR", "LPA_SIGNER_SHA256"));
    EXPECT_TRUE(log.contains("ERROR", "que a ICP publica"));
    EXPECT_FALSE(log.contains("ERROR", "impressão digital SHA-256 do assinante"))
        << "no invitation to pin the signer seen";
}

TEST_F(PolicyChecks, SeveralPinnedSignersInAnyCase)
{
    const std::string cms = scenario->sign(PolicyKind::AdRb, kDocument);
    // other is the test signer's fingerprint. pinned is the list authority's, with every
    // even-indexed character lower-cased, so a match must ignore case.
    const std::string other = fingerprintOf(testpki::TestPki::instance().signer);
    std::string pinned = fingerprintOf(testpolicy::PolicyRepository::lpaAuthority());
    for (std::size_t i = 0; i < pinned.size(); i += 2)
        pinned[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(pinned[i])));
    struct Case {
        const char* name;
        std::string value;
        bool valid;
    };
    // Blanks, tabs and commas in any mix separate the values, and empty items between commas are
    // skipped. A lone wrong signer fails, as does a pin cut to 63 of the 64 hexadecimal
    // characters, so a prefix is no match.
    const Case cases[] = {
        {"CommaAndBlank", other + ", " + pinned, true},
        {"BlanksOnly", "  " + pinned + "\t" + other + " ", true},
        {"CommasOnly", other + ",," + pinned, true},
        {"OtherSignerOnly", other, false},
        {"PinnedCutShort", pinned.substr(0, 63), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario->writeConfig("LPA_SIGNER_SHA256=" + c.value + "\n", false);
        const Outcome outcome = check(cms);
        if (c.valid)
            EXPECT_EQ(outcome.kind, "none") << outcome.message;
        else
            expectFailure(outcome, "pades.lpa_signature.cms_error", "CmsException");
    }
    // An empty value pins nothing.
    scenario->writeConfig("LPA_SIGNER_SHA256=\n", false);
    expectFailure(check(cms), "pades.lpa_signature.signer_not_pinned", "ConfigurationMissingException");
}

// ---- The signer's own algorithm -------------------------------------------------------------

// An RSA signer under the test PKI's intermediate (its certificate signed with ECDSA).
const testpki::Identity& rsaSigner()
{
    // Built once by an immediately invoked lambda. It carries the test certificate policy so that
    // only the algorithm rules decide.
    static const testpki::Identity signer = [] {
        testpki::CertSpec spec = testpki::leafSpec("CN=RSA Signer,O=Pades Test,C=BR", {0x10, 0x79});
        spec.policies = {testpki::kTestCertificatePolicy};
        testpki::CertExtras extras;
        extras.rsaBits = 2048;
        return testpki::TestPki::issue(spec, &testpki::TestPki::instance().intermediate, extras);
    }();
    return signer;
}

struct AlgorithmCase {
    const char* name;
    // Function pointers defer issuing the signer until the test runs, instead of at instantiation.
    const testpki::Identity& (*signer)();
    // Chooses the SignerInfo's digest, combined with the signer's key kind.
    const EVP_MD* (*digest)();
    std::vector<SignerAlgorithm> constraints;
    bool valid;
};

void PrintTo(const AlgorithmCase& c, std::ostream* os) { *os << c.name; }

class SignerInfoAlgorithm : public PolicyChecks, public ::testing::WithParamInterface<AlgorithmCase> {};

TEST_P(SignerInfoAlgorithm, MeetsTheConstraintsAsTheCertificateDoes)
{
    const AlgorithmCase& c = GetParam();
    PolicySpec spec = VerifyScenario::documentFreePolicy(PolicyKind::AdRb);
    // The policy is published with the case's constraints before signing, so signUnderPolicy names
    // that policy's DER and URL.
    spec.signerAlgorithms = c.constraints;
    repository().setPolicy(PolicyKind::AdRb, spec);
    testpki::CmsOptions options;
    // The digest sets the SignerInfo's algorithm. The certificate's own algorithm stays
    // ecdsa-with-SHA256 from the intermediate.
    options.digest = c.digest();
    const std::string cms = testverify::signUnderPolicy(c.signer(), kDocument, repository().policyDer(PolicyKind::AdRb),
                                                        repository().policyUrl(PolicyKind::AdRb), options);
    LogCapture log;
    const Outcome outcome = check(cms);
    if (c.valid) {
        EXPECT_EQ(outcome.kind, "none") << outcome.message;
        // On a pass, the log confirms the algorithm constraints were checked.
        EXPECT_TRUE(log.contains("INFO", "Restrições de algoritmos OK"));
    } else {
        expectFailure(outcome, "pades.common_rules.invalid_algorithm");
    }
}

const testpki::Identity& ecSigner() { return testpki::TestPki::instance().signer; }

using testpolicy::oids::kEcdsaWithSha256;
using testpolicy::oids::kSha256WithRsa;
// One ECDSA entry with a 256-bit minimum and one RSA entry with a 2048-bit minimum. An EC signer
// with SHA-256 and a 2048-bit RSA signer with SHA-256 both fit.
const std::vector<SignerAlgorithm> kSha256Only{{kEcdsaWithSha256, 256L}, {kSha256WithRsa, 2048L}};

// The SHA-1 cases fail even though the certificate's algorithm is listed, so the SignerInfo's
// algorithm is checked on its own. For RSA, an entry asking 4096 bits rejects the 2048-bit key.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignerInfoAlgorithm,
    ::testing::Values(
        // ecdsa-with-SHA1 in the SignerInfo, a certificate signed with ecdsa-with-SHA256
        AlgorithmCase{"Sha1SignerUnderSha256OnlyConstraints", ecSigner, EVP_sha1, kSha256Only, false},
        AlgorithmCase{"EcdsaWithSha256", ecSigner, EVP_sha256, kSha256Only, true},
        // rsaEncryption with SHA-256 in the SignerInfo: sha256WithRSAEncryption
        AlgorithmCase{"RsaEncryptionWithSha256", rsaSigner, EVP_sha256, kSha256Only, true},
        AlgorithmCase{"RsaEncryptionWithSha256NotListed", rsaSigner, EVP_sha256, {{kEcdsaWithSha256, 256L}}, false},
        AlgorithmCase{"RsaEncryptionWithSha1", rsaSigner, EVP_sha1, kSha256Only, false},
        AlgorithmCase{"RsaKeyShorterThanItsEntryRequires", rsaSigner, EVP_sha256,
                      {{kEcdsaWithSha256, 256L}, {kSha256WithRsa, 4096L}}, false}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- Key length ------------------------------------------------------------------------------

// A signer under the test PKI's intermediate (its certificate signed with
// ecdsa-with-SHA256) with a key of the given kind; made once per kind.
const testpki::Identity& keySigner(int rsaBits, const char* curve)
{
    // Keyed by name: "RSA 1960" for an RSA key, the curve name otherwise. References into a
    // std::map stay valid across later inserts, so returned identities remain usable.
    static std::map<std::string, testpki::Identity> signers;
    const std::string name = rsaBits > 0 ? "RSA " + std::to_string(rsaBits) : std::string(curve);
    auto found = signers.find(name);
    if (found == signers.end()) {
        testpki::CertSpec spec = testpki::leafSpec("CN=Key Signer " + name + ",O=Pades Test,C=BR",
                                                   {0x10, 0x7A, static_cast<unsigned char>(signers.size())});
        spec.policies = {testpki::kTestCertificatePolicy};
        testpki::CertExtras extras;
        extras.rsaBits = rsaBits;
        if (curve != nullptr)
            extras.curve = curve;
        found = signers.emplace(name, testpki::TestPki::issue(spec, &testpki::TestPki::instance().intermediate,
                                                              extras)).first;
    }
    return found->second;
}

struct KeyLengthCase {
    const char* name;
    int rsaBits;        // 0: an EC key on curve
    const char* curve;
    bool ofCertificate;  // the minimum stands in the certificate's entry, else in the SignerInfo's
    bool valid;
};

void PrintTo(const KeyLengthCase& c, std::ostream* os) { *os << c.name; }

class KeyLength : public PolicyChecks, public ::testing::WithParamInterface<KeyLengthCase> {};

// The signer's key counts its own size: 2048 for RSA, 256 for EC, as the
// minimum of the entry under test. The SignerInfo is signed with SHA-384, so
// its algorithm has an entry of its own beside the certificate's
// ecdsa-with-SHA256; the other entry asks for one bit.
TEST_P(KeyLength, CountsTheKeysOwnSize)
{
    const KeyLengthCase& c = GetParam();
    // The SignerInfo's algorithm identifier for SHA-384 with the key's kind. It differs from the
    // certificate's ecdsa-with-SHA256, so each has its own entry.
    const char* const signerAlgorithm = c.rsaBits > 0 ? "1.2.840.113549.1.1.12" : "1.2.840.10045.4.3.3";
    const long minimum = c.rsaBits > 0 ? 2048L : 256L;
    PolicySpec spec = VerifyScenario::documentFreePolicy(PolicyKind::AdRb);
    // The minimum goes on one entry and the other asks for 1 bit. For example,
    // Rsa1960OfCertificate gives {ecdsa-with-SHA256, 2048} and {RSA with SHA-384, 1}: the 1960-bit
    // key misses 2048. P256OfSignerInfo gives {ecdsa-with-SHA256, 1} and {ECDSA with SHA-384,
    // 256}: 256 meets 256.
    spec.signerAlgorithms = std::vector<SignerAlgorithm>{{kEcdsaWithSha256, c.ofCertificate ? minimum : 1L},
                                                         {signerAlgorithm, c.ofCertificate ? 1L : minimum}};
    repository().setPolicy(PolicyKind::AdRb, spec);
    testpki::CmsOptions options;
    // SHA-384 keeps the SignerInfo's algorithm distinct from the certificate's, so the two entries
    // can be tested one at a time.
    options.digest = EVP_sha384();
    const std::string cms =
        testverify::signUnderPolicy(keySigner(c.rsaBits, c.curve), kDocument, repository().policyDer(PolicyKind::AdRb),
                                    repository().policyUrl(PolicyKind::AdRb), options);
    const Outcome outcome = check(cms);
    if (c.valid)
        EXPECT_EQ(outcome.kind, "none") << outcome.message;
    else
        expectFailure(outcome, "pades.common_rules.invalid_algorithm");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyLength,
    ::testing::Values(KeyLengthCase{"Rsa1960OfCertificate", 1960, nullptr, true, false},
                      KeyLengthCase{"Rsa1960OfSignerInfo", 1960, nullptr, false, false},
                      KeyLengthCase{"Rsa2048OfCertificate", 2048, nullptr, true, true},
                      KeyLengthCase{"Rsa2048OfSignerInfo", 2048, nullptr, false, true},
                      KeyLengthCase{"P192OfCertificate", 0, "P-192", true, false},
                      KeyLengthCase{"P192OfSignerInfo", 0, "P-192", false, false},
                      KeyLengthCase{"P256OfCertificate", 0, "P-256", true, true},
                      KeyLengthCase{"P256OfSignerInfo", 0, "P-256", false, true}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- The policy's period --------------------------------------------------------------------

TEST_F(PolicyChecks, PeriodBoundsAreInclusive)
{
    // The reference time is fixed so that bounds can be set one second either side of it.
    setNow(1893456000);  // 2030-01-01T00:00:00Z: the reference time
    struct Case {
        const char* name;
        std::string notBefore;
        std::optional<std::string> notAfter;
        bool valid;
    };
    // Both bounds are inclusive. A period whose notBefore and notAfter both equal the reference
    // time still holds it.
    const Case cases[] = {
        {"ReferenceEqualToNotBefore", "20300101000000Z", std::string("20400101000000Z"), true},
        {"ReferenceOneSecondBeforeNotBefore", "20300101000001Z", std::string("20400101000000Z"), false},
        {"ReferenceEqualToNotAfter", "20200101000000Z", std::string("20300101000000Z"), true},
        {"ReferenceOneSecondAfterNotAfter", "20200101000000Z", std::string("20291231235959Z"), false},
        {"SinglePointPeriod", "20300101000000Z", std::string("20300101000000Z"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicySpec spec = VerifyScenario::documentFreePolicy(PolicyKind::AdRb);
        spec.notBefore = c.notBefore;
        spec.notAfter = c.notAfter;
        // Each case republishes the policy and signs anew, so the signature always names the
        // policy being checked.
        repository().setPolicy(PolicyKind::AdRb, spec);
        const Outcome outcome = check(scenario->sign(PolicyKind::AdRb, kDocument));
        if (c.valid)
            EXPECT_EQ(outcome.kind, "none") << outcome.message;
        else
            expectFailure(outcome, "pades.pa.expired_or_not_valid");
    }
}

// ---- The signature's own attributes ---------------------------------------------------------

TEST_F(PolicyChecks, SignatureWithoutPolicyIdentifier)
{
    const std::string cms = testpki::cmsSign(testpki::TestPki::instance().signer, kDocument);
    ValidationRequest request(cms);
    // With no policy identifier, the verifier's constructor throws. The throw is caught by
    // EXPECT_THROW, not by outcomeOf.
    EXPECT_THROW(PadesVerifier(request.params(), nullptr), InvalidCmsException);
}

TEST_F(PolicyChecks, PolicyIdentifierOfNoKnownKind)
{
    // An identifier of no known kind, with a placeholder 32-byte hash. The constructor rejects it
    // before any list is fetched, so only construction is run.
    const asn1::SignaturePolicyId id(Oid("1.3.6.1.4.1.99999.5"), asn1::SigPolicyHash(OID_SHA256, std::string(32, 'h')));
    const SignedAttribute attribute(id);
    testpki::CmsOptions options;
    options.signedAttributes = {{attribute.getOid(), attribute.getValue().toString()}};
    ValidationRequest request(testpki::cmsSign(testpki::TestPki::instance().signer, kDocument, options));
    const Outcome outcome = outcomeOf([&] { PadesVerifier verifier(request.params(), nullptr); });
    expectFailure(outcome, "pades.signature_policy.not_found");
}

}  // namespace
