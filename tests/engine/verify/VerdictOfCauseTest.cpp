// The verdict of a signature by the cause of its failure, through the
// verification driver as the host calls it: one table of every cause with the
// results and the status text the host receives; each way a CRL address can
// fail a certificate, for the signer's and for its issuer's, on an intact
// signature and on one whose signed bytes were changed; and each way a
// signature or its time-stamp token can be broken, with its chain complete and
// with an issuer missing.
#include "engine/DSEngineVerifier.h"

#include "BinaryData.h"
#include "MessageReasons.h"
#include "Messages.h"
#include "support/common/TempFolder.h"
#include "support/pdf/PdfFixtures.h"
#include "support/pki/PkiScenario.h"
#include "support/policy/PolicyBuilder.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/verify/SignedDocumentRequest.h"
#include "support/verify/VerifyFixture.h"
#include "support/verify/VerifyFixtures.h"
#include "utils/Net.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testpolicy::PolicyKind;
using testverify::SignedDocumentRequest;

const char* const kTimeStampToken = "1.2.840.113549.1.9.16.2.14";

struct Results {
    int digest;
    int id;
    int trustFlags;
};

constexpr Results kNotValid{7, 2, 1};
constexpr Results kUnknown{2, 1, 1};

// A document to verify and what the host's request asks.
struct Document {
    std::string path;
    bool checkRevocation = false;
    std::int32_t sigKind = HOST_SIG_KIND_ETSI_CADES;
};

// What the served PKI's CRL addresses answer, and who signs.
struct CrlSetUp {
    const testpki::Identity* signer;
    std::vector<const X509*> carried;  // certificates in the CMS besides the signer's
    // The status text of an intact signature: the catalogue text of the key
    // and the detail after it; the failed download of a CRL without a key.
    const char* key;
    std::string detail;

    std::string message() const
    {
        if (key == nullptr)
            return DownloadException("CRL").what();
        return getMessage(key) + (detail.empty() ? "" : " " + detail);
    }
};

enum class Shape {
    DeltaOnly,
    SignedByAnotherKey,
    OfAnotherDistributionPoint,
    HtmlPage,
    NotFound,
    Expired,
    NotYetValid,
    NoCrlAddress,
    EmptyBody,
    TruncatedDer,
    PemText,
    UnknownCriticalExtension,
};

// Whose CRL takes the shape: the signer's (its issuer's CRL) or its issuer's
// (the root's CRL).
enum class Side { Signer, Intermediate };

std::string nameOf(Shape shape)
{
    switch (shape) {
    case Shape::DeltaOnly:
        return "DeltaOnly";
    case Shape::SignedByAnotherKey:
        return "SignedByAnotherKey";
    case Shape::OfAnotherDistributionPoint:
        return "OfAnotherDistributionPoint";
    case Shape::HtmlPage:
        return "HtmlPage";
    case Shape::NotFound:
        return "NotFound";
    case Shape::Expired:
        return "Expired";
    case Shape::NotYetValid:
        return "NotYetValid";
    case Shape::NoCrlAddress:
        return "NoCrlAddress";
    case Shape::EmptyBody:
        return "EmptyBody";
    case Shape::TruncatedDer:
        return "TruncatedDer";
    case Shape::PemText:
        return "PemText";
    case Shape::UnknownCriticalExtension:
        return "UnknownCriticalExtension";
    }
    return "Unnamed";
}

void PrintTo(Shape shape, std::ostream* os) { *os << nameOf(shape); }
void PrintTo(Side side, std::ostream* os) { *os << (side == Side::Signer ? "the signer's" : "its issuer's"); }

class VerdictOfCause : public VerifyFixture {
public:
    void SetUp() override
    {
        VerifyFixture::SetUp();
        Net::clearCaches();
        served = std::make_unique<testpki::PkiScenario>();
        served->trustRoot(env().appData().string());
    }

    void TearDown() override
    {
        Net::clearCaches();
        served.reset();
        VerifyFixture::TearDown();
    }

    testverify::VerifyScenario& verifyScenario() { return *scenario; }

    // A document signed under the policy of kind by the scenario's signer,
    // with a time-stamp token for every kind but AD-RB.
    std::string scenarioSigned(PolicyKind kind, const std::string& name = "signed.pdf")
    {
        return document([this, kind](const std::string& covered) { return scenario->sign(kind, covered); }, name);
    }

    // A document whose signature value `value` makes from the signed bytes.
    std::string document(const std::function<std::string(const std::string&)>& value,
                         const std::string& name = "signed.pdf")
    {
        const std::string path = folder.file(name);
        signedpdf::SignatureSpec spec;
        spec.value = value;
        signedpdf::SignedPdfBuilder(path).sign(spec);
        return path;
    }

    // A document signed under AD-RB by one of the served PKI's identities.
    std::string servedSigned(const testpki::Identity& signer, const std::vector<const X509*>& carried)
    {
        const auto& repository = scenario->repository();
        return document([&](const std::string& covered) {
            testpki::CmsOptions options;
            options.extraCerts = carried;
            return testverify::signUnderPolicy(signer, covered, repository.policyDer(PolicyKind::AdRb),
                                               repository.policyUrl(PolicyKind::AdRb), options);
        });
    }

    // The request verified; the results the host reads.
    Results verify(const Document& document)
    {
        SignedDocumentRequest request(document.path, 0, document.checkRevocation);
        request.params().sigKind = document.sigKind;
        verifier.verify(request.params());
        return {request.result("digest").value_or(-1), request.result("id").value_or(-1),
                request.result("trustFlags").value_or(-1)};
    }

    // An issuer's certificate put in the recipient's CA store.
    void holdInCa(const testpki::Identity& issuer)
    {
        std::ofstream(env().appData() / "certstore" / "CA" / "held-issuer.pem") << issuer.pem();
    }

    // The intermediate of the test PKI out of the CA store: the scenario's
    // signer and authority, which name no issuer address, have no chain.
    void dropTheIssuer()
    {
        std::filesystem::remove(env().appData() / "certstore" / "CA" / "test-intermediate.pem");
    }

    // The served PKI's CRL address of the side answers in the shape; the
    // signer and the status text of an intact signature.
    CrlSetUp serveShape(Shape shape, Side side)
    {
        testpki::PkiScenario& pki = *served;
        const testpki::Identity& issuer = side == Side::Signer ? pki.intermediate : pki.root;
        const std::string route = side == Side::Signer ? testpki::PkiScenario::kIntermediateCrl
                                                       : testpki::PkiScenario::kRootCrl;
        const long day = 86400;
        const auto current = [&] { return testpki::makeCrlAt(issuer, {}, -3600, 7 * day); };
        const auto serve = [&](const std::string& body) { pki.server.setRoute(route, body); };
        CrlSetUp setUp{&pki.signer, {pki.intermediate.cert.get()}, "pdf.cms.unable_to_get_crl", ""};
        const auto notACrl = [&](const std::string& answered) {
            setUp.key = "pdf.cms.crl_not_a_crl";
            setUp.detail = pki.url(route) + " (" + answered + ")";
        };
        switch (shape) {
        case Shape::DeltaOnly: {
            testpki::CrlPtr crl = current();
            testpki::makeDeltaCrl(crl.get(), issuer, 1);
            serve(testpki::der(crl.get()));
            break;
        }
        case Shape::SignedByAnotherKey: {
            testpki::CrlPtr crl = current();
            testpki::signCrlWith(crl.get(), pki.forgedRoot);
            serve(testpki::der(crl.get()));
            break;
        }
        case Shape::OfAnotherDistributionPoint: {
            testpki::CrlPtr crl = current();
            testpki::setIssuingDistributionPoint(crl.get(), issuer,
                                                 "critical,fullname:URI:" + pki.url("/elsewhere.crl"));
            serve(testpki::der(crl.get()));
            break;
        }
        case Shape::HtmlPage: {
            const std::string page = "<!DOCTYPE html>\n<html><body>Nothing here.</body></html>\n";
            serve(page);
            notACrl("text/html, " + std::to_string(page.size()) + " bytes");
            break;
        }
        case Shape::NotFound: {
            HttpTestServer::Route gone;
            gone.status = 404;
            gone.reason = "Not Found";
            pki.server.setRoute(route, gone);
            setUp.key = nullptr;
            break;
        }
        case Shape::Expired:
            serve(testpki::der(testpki::makeCrlAt(issuer, {}, -30 * day, -day).get()));
            setUp.key = "pdf.cms.crl_has_expired";
            break;
        case Shape::NotYetValid:
            serve(testpki::der(testpki::makeCrlAt(issuer, {}, day, 8 * day).get()));
            setUp.key = "pdf.cms.crl_not_yet_valid";
            break;
        case Shape::NoCrlAddress:
            setUp = withoutCrlAddress(side);
            break;
        case Shape::EmptyBody:
            serve("");
            notACrl("0 bytes");
            break;
        case Shape::TruncatedDer: {
            const std::string whole = testpki::der(current().get());
            serve(whole.substr(0, whole.size() / 2));
            notACrl("application/octet-stream, " + std::to_string(whole.size() / 2) + " bytes");
            break;
        }
        case Shape::PemText: {
            const std::string text = testpki::pem(current().get());
            serve(text);
            notACrl("application/x-pem-file, " + std::to_string(text.size()) + " bytes");
            break;
        }
        case Shape::UnknownCriticalExtension: {
            testpki::CrlPtr crl = testpki::makeCrlAt(issuer, {0x0BAD}, -3600, 7 * day);
            testpki::addUnknownCriticalEntryExtension(crl.get(), issuer, 0x0BAD);
            serve(testpki::der(crl.get()));
            setUp.key = "pdf.cms.crl_unusable";
            break;
        }
        }
        return setUp;
    }

    // A signer, or its issuer, that names no CRL address (the rest of the
    // path names its own, served as usual).
    CrlSetUp withoutCrlAddress(Side side)
    {
        testpki::PkiScenario& pki = *served;
        const std::string org = ",O=Pades Test,C=BR";
        if (side == Side::Signer) {
            testpki::ScenarioExtras extras;
            extras.aia = {"caIssuers;URI:" + pki.url(testpki::PkiScenario::kIntermediateIssuers)};
            extra.push_back(testpki::issueWith(testpki::leafSpec("CN=Signer Without CRL Address" + org, {0x30, 0x01}),
                                               &pki.intermediate, extras));
            return {&extra.back(), {pki.intermediate.cert.get()}, "pdf.cms.crl_no_address", ""};
        }
        testpki::CertSpec caSpec = testpki::leafSpec("CN=Intermediate Without CRL Address" + org, {0x30, 0x02});
        caSpec.ca = true;
        extra.push_back(testpki::issueWith(caSpec, &pki.root, {}));
        const testpki::Identity& bare = extra.back();
        testpki::CertSpec signerSpec = testpki::leafSpec("CN=Signer Under It" + org, {0x30, 0x03});
        signerSpec.crlUrls = {pki.url("/bare-intermediate.crl")};
        pki.server.setRoute("/bare-intermediate.crl",
                            testpki::der(testpki::makeCrlAt(bare, {}, -3600, 7 * 86400).get()));
        extra.push_back(testpki::issueWith(signerSpec, &bare, {}));
        return {&extra.back(), {bare.cert.get()}, "pdf.cms.crl_no_address", ""};
    }

    TempFolder folder;
    DSEngineVerifier verifier;
    std::unique_ptr<testpki::PkiScenario> served;
    std::deque<testpki::Identity> extra;
};

// The English reason the host shows for a status text: its catalogue key.
std::string reasonKeyOf(const std::string& message)
{
    const auto match = messages::reasonOf(latin1ToUtf8(message), latin1ToUtf8);
    return match ? match->key : std::string();
}

void expectResults(const Results& got, const Results& want)
{
    EXPECT_EQ(got.digest, want.digest);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.trustFlags, want.trustFlags);
}

// ---- Every cause with its verdict -----------------------------------------------------------

struct CauseCase {
    const char* name;
    FailureCause cause;  // what the verification meets
    Results want;
    const char* key;     // the catalogue key of the status text; nullptr: the text given below
    std::function<Document(VerdictOfCause&)> make;
    // The status text when it is no catalogue text; what stands for the "%s"
    // of one that has it.
    const char* text = nullptr;
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class CauseTable : public VerdictOfCause, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(CauseTable, GivesItsVerdictAndItsReason)
{
    const CauseCase& c = GetParam();
    const Document document = c.make(*this);
    expectResults(verify(document), c.want);
    std::string message = c.key != nullptr ? getMessage(c.key) : std::string(c.text);
    if (const auto at = message.find("%s"); c.key != nullptr && at != std::string::npos)
        message.replace(at, 2, c.text);
    // A status text with a detail begins with its catalogue text.
    EXPECT_EQ(validationMessage.substr(0, message.size()), message) << validationMessage;
    if (c.key != nullptr) {
        EXPECT_EQ(reasonKeyOf(validationMessage), c.key) << validationMessage;
    }
}

Document crlShape(VerdictOfCause& f, Shape shape)
{
    const CrlSetUp setUp = f.serveShape(shape, Side::Signer);
    return {f.servedSigned(*setUp.signer, setUp.carried), true};
}

Document servedSigner(VerdictOfCause& f, const testpki::Identity& signer, std::vector<const X509*> carried,
                      bool checkRevocation = false)
{
    return {f.servedSigned(signer, carried), checkRevocation};
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CauseTable,
    ::testing::Values(
        // Integrity broken: not valid.
        CauseCase{"SignatureBroken", FailureCause::SignatureBroken, kNotValid, "pdf.cms.verification_failure",
                  [](VerdictOfCause& f) {
                      const std::string path = f.scenarioSigned(PolicyKind::AdRb);
                      testverify::changeASignedByte(path);
                      return Document{path};
                  }},
        CauseCase{"TokenBroken", FailureCause::TokenBroken, kNotValid, "pdf.tst.verification_failure",
                  [](VerdictOfCause& f) {
                      return Document{f.document([&f](const std::string& covered) {
                          return testverify::addUnsignedAttribute(f.verifyScenario().sign(PolicyKind::AdRt, covered, false),
                                                                  kTimeStampToken,
                                                                  signedpdf::timeStampToken(covered));
                      })};
                  }},
        CauseCase{"Unreadable", FailureCause::Unreadable, kNotValid, "pdf.cms.verification_failure",
                  [](VerdictOfCause& f) {
                      return Document{f.document(
                          [](const std::string&) { return std::string("\x30\x82\x01\x00 not a signature", 20); })};
                  }},
        // Evidence missing: unknown.
        CauseCase{"IssuerNotFound", FailureCause::IssuerNotFound, kUnknown, "pdf.cms.incomplete_chain",
                  [](VerdictOfCause& f) {
                      f.dropTheIssuer();
                      return Document{f.scenarioSigned(PolicyKind::AdRb)};
                  }},
        CauseCase{"CrlNotFound", FailureCause::CrlNotFound, kUnknown, "pdf.cms.unable_to_get_crl",
                  [](VerdictOfCause& f) { return crlShape(f, Shape::SignedByAnotherKey); }},
        CauseCase{"CrlAddressMissing", FailureCause::CrlAddressMissing, kUnknown, "pdf.cms.crl_no_address",
                  [](VerdictOfCause& f) { return crlShape(f, Shape::NoCrlAddress); }},
        CauseCase{"CrlNotACrl", FailureCause::CrlNotACrl, kUnknown, "pdf.cms.crl_not_a_crl",
                  [](VerdictOfCause& f) { return crlShape(f, Shape::HtmlPage); }},
        CauseCase{"CrlUnusable", FailureCause::CrlUnusable, kUnknown, "pdf.cms.crl_unusable",
                  [](VerdictOfCause& f) { return crlShape(f, Shape::UnknownCriticalExtension); }},
        CauseCase{"CrlExpired", FailureCause::CrlExpired, kUnknown, "pdf.cms.crl_has_expired",
                  [](VerdictOfCause& f) { return crlShape(f, Shape::Expired); }},
        CauseCase{"CrlNotYetValid", FailureCause::CrlNotYetValid, kUnknown, "pdf.cms.crl_not_yet_valid",
                  [](VerdictOfCause& f) { return crlShape(f, Shape::NotYetValid); }},
        CauseCase{"DownloadFailed", FailureCause::DownloadFailed, kUnknown, "pades.general.file_download_error",
                  [](VerdictOfCause& f) {
                      HttpTestServer::Route gone;
                      gone.status = 404;
                      f.verifyScenario().repository().server().setRoute(testpolicy::kLpaPath, gone);
                      return Document{f.scenarioSigned(PolicyKind::AdRb)};
                  },
                  "LPA"},
        CauseCase{"ConfigurationMissing", FailureCause::ConfigurationMissing, kUnknown,
                  "pades.lpa_signature.signer_not_pinned",
                  [](VerdictOfCause& f) {
                      f.verifyScenario().writeConfig("", false);
                      return Document{f.scenarioSigned(PolicyKind::AdRb)};
                  }},
        CauseCase{"CertificateExpired", FailureCause::CertificateExpired, Results{0, 1, 1}, "pdf.cms.cert_has_expired",
                  [](VerdictOfCause& f) {
                      return servedSigner(f, f.served->expiredSigner, {f.served->intermediate.cert.get()});
                  }},
        // A signature policy whose mandated PDF entries cannot be read meets
        // a failure outside the module's exceptions.
        CauseCase{"Internal", FailureCause::Internal, kUnknown, "internal_error",
                  [](VerdictOfCause& f) {
                      testpolicy::PolicySpec spec = testverify::VerifyScenario::documentFreePolicy(PolicyKind::AdRb);
                      spec.signerExtensions = std::vector<testpolicy::PolicyExtension>{
                          {"2.16.76.1.8.1", std::string("\x04\x01\x00", 3)}};
                      f.verifyScenario().repository().setPolicy(PolicyKind::AdRb, spec);
                      return Document{f.scenarioSigned(PolicyKind::AdRb)};
                  }},
        // Evidence proving it bad: not valid.
        CauseCase{"Revoked", FailureCause::Revoked, kNotValid, "pdf.cms.cert_revoked",
                  [](VerdictOfCause& f) {
                      return servedSigner(f, f.served->revokedSigner, {f.served->intermediate.cert.get()}, true);
                  }},
        CauseCase{"RootUntrusted", FailureCause::RootUntrusted, kNotValid, "pdf.cms.cert_untrusted",
                  [](VerdictOfCause& f) {
                      return servedSigner(f, f.served->forgedSigner, {f.served->forgedRoot.cert.get()});
                  }},
        CauseCase{"SignerUnfit", FailureCause::SignerUnfit, kNotValid, "pdf.cms.unfit_certificate",
                  [](VerdictOfCause& f) {
                      testpki::ScenarioExtras extras;
                      extras.extendedKeyUsage = "serverAuth";
                      f.extra.push_back(testpki::issueWith(
                          testpki::leafSpec("CN=Server,O=Pades Test,C=BR", {0x30, 0x04}), &f.served->intermediate,
                          extras));
                      return servedSigner(f, f.extra.back(), {f.served->intermediate.cert.get()});
                  }},
        CauseCase{"CertificateNotYetValid", FailureCause::CertificateNotYetValid, kNotValid,
                  "pdf.cms.cert_not_yet_valid",
                  [](VerdictOfCause& f) {
                      return servedSigner(f, f.served->futureSigner, {f.served->intermediate.cert.get()});
                  }},
        CauseCase{"CertificateSignatureBroken", FailureCause::CertificateSignatureBroken, kNotValid,
                  "pdf.cms.cert_signature_failure",
                  [](VerdictOfCause& f) {
                      // The signer's certificate with the last byte of its
                      // issuer's signature changed.
                      std::string der = f.served->signer.der();
                      der.back() = static_cast<char>(der.back() ^ 0x01);
                      const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
                      testpki::Identity changed;
                      changed.cert.reset(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
                      EVP_PKEY_up_ref(f.served->signer.key.get());
                      changed.key.reset(f.served->signer.key.get());
                      f.extra.push_back(std::move(changed));
                      // The issuer is the recipient's own: its key is known
                      // not to have signed the certificate. (One the document
                      // carries alone proves nothing: anyone may add one.)
                      f.holdInCa(f.served->intermediate);
                      return servedSigner(f, f.extra.back(), {f.served->intermediate.cert.get()});
                  }},
        CauseCase{"RuleBroken", FailureCause::RuleBroken, kNotValid, "pades.lpa_signature.expired",
                  [](VerdictOfCause& f) {
                      testpolicy::LpaSpec lpa = f.verifyScenario().repository().defaultLpa();
                      lpa.nextUpdate = "20210101000000Z";
                      f.verifyScenario().repository().setLpa(lpa);
                      return Document{f.scenarioSigned(PolicyKind::AdRb)};
                  }},
        // Not a signature this handler verifies.
        CauseCase{"MethodNotSupported", FailureCause::MethodNotSupported, Results{0, 2, 0},
                  "signature.method_not_supported",
                  [](VerdictOfCause& f) {
                      return Document{f.scenarioSigned(PolicyKind::AdRb), false, HOST_SIG_KIND_DOC_TIMESTAMP};
                  }}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- Each way a CRL address fails a certificate -----------------------------------------------

using CrlCase = std::tuple<Shape, Side, bool>;  // the shape, whose CRL, a signed byte changed

class CrlShapes : public VerdictOfCause, public ::testing::WithParamInterface<CrlCase> {};

// No CRL that covers a certificate of the path, for whatever reason, leaves
// an intact signature's validity unknown, with a reason that says what the
// address answered; a signature whose bytes were changed is not valid, with
// the changed-bytes reason, whatever its CRLs.
TEST_P(CrlShapes, LeaveAnIntactSignatureUnknown)
{
    const auto [shape, side, changed] = GetParam();
    const CrlSetUp setUp = serveShape(shape, side);
    const std::string path = servedSigned(*setUp.signer, setUp.carried);
    if (changed)
        testverify::changeASignedByte(path);
    expectResults(verify({path, true}), changed ? kNotValid : kUnknown);
    const std::string message = changed ? getMessage("pdf.cms.verification_failure") : setUp.message();
    EXPECT_EQ(validationMessage, message);
    EXPECT_FALSE(reasonKeyOf(validationMessage).empty()) << validationMessage;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CrlShapes,
    ::testing::Combine(::testing::Values(Shape::DeltaOnly, Shape::SignedByAnotherKey, Shape::OfAnotherDistributionPoint,
                                         Shape::HtmlPage, Shape::NotFound, Shape::Expired, Shape::NotYetValid,
                                         Shape::NoCrlAddress, Shape::EmptyBody, Shape::TruncatedDer, Shape::PemText,
                                         Shape::UnknownCriticalExtension),
                       ::testing::Values(Side::Signer, Side::Intermediate), ::testing::Bool()),
    [](const auto& i) {
        return nameOf(std::get<0>(i.param)) + (std::get<1>(i.param) == Side::Signer ? "OfTheSigner" : "OfItsIssuer") +
               (std::get<2>(i.param) ? "ByteChanged" : "Intact");
    });

// ---- Each way a signature or its token is broken --------------------------------------------

enum class Break {
    SignedByteChanged,
    SignatureValueEdited,
    SignedAttributeEdited,
    TstInfoTagEdited,
    TstInfoTagEditedAndSignedByteChanged,
    TokenImprintOfAnotherValue,
    TokenSignatureBroken,
    UndecodableCms,
};

std::string nameOf(Break broken)
{
    switch (broken) {
    case Break::SignedByteChanged:
        return "SignedByteChanged";
    case Break::SignatureValueEdited:
        return "SignatureValueEdited";
    case Break::SignedAttributeEdited:
        return "SignedAttributeEdited";
    case Break::TstInfoTagEdited:
        return "TstInfoTagEdited";
    case Break::TstInfoTagEditedAndSignedByteChanged:
        return "TstInfoTagEditedAndSignedByteChanged";
    case Break::TokenImprintOfAnotherValue:
        return "TokenImprintOfAnotherValue";
    case Break::TokenSignatureBroken:
        return "TokenSignatureBroken";
    case Break::UndecodableCms:
        return "UndecodableCms";
    }
    return "Unnamed";
}

void PrintTo(Break broken, std::ostream* os) { *os << nameOf(broken); }

using BreakCase = std::tuple<Break, bool>;  // the break, the chain complete

class IntegrityBreaks : public VerdictOfCause, public ::testing::WithParamInterface<BreakCase> {};

// Whatever else is missing, a broken signature is not valid with the
// changed-bytes reason, and an intact one whose token is broken with the
// token's.
TEST_P(IntegrityBreaks, AreNotValidWithTheirOwnReason)
{
    const auto [broken, chainComplete] = GetParam();
    if (!chainComplete)
        dropTheIssuer();
    bool tokenOnly = false;
    const std::string path = document([&](const std::string& covered) {
        const std::string cms = scenario->sign(PolicyKind::AdRt, covered, false);
        const std::string signature = testverify::signatureValueOf(cms);
        std::string token = signedpdf::timeStampToken(signature);
        switch (broken) {
        case Break::SignedByteChanged:
            break;
        case Break::SignatureValueEdited:
            return testverify::addUnsignedAttribute(testverify::withByteChangedIn(cms, signature), kTimeStampToken,
                                                    token);
        case Break::SignedAttributeEdited: {
            // A digit of the signing time (1.2.840.113549.1.9.5, a UTCTime).
            const std::string signingTime("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x09\x05\x31\x0F\x17\x0D", 15);
            const std::size_t at = cms.find(signingTime);
            EXPECT_NE(at, std::string::npos);
            std::string edited = cms;
            edited.at(at + signingTime.size() + 6) ^= 0x01;
            return testverify::addUnsignedAttribute(edited, kTimeStampToken, token);
        }
        case Break::TstInfoTagEdited:
            tokenOnly = true;
            [[fallthrough]];
        case Break::TstInfoTagEditedAndSignedByteChanged:
            token = testverify::withTstInfoTagEdited(token);
            break;
        case Break::TokenImprintOfAnotherValue:
            tokenOnly = true;
            token = signedpdf::timeStampToken(covered);
            break;
        case Break::TokenSignatureBroken:
            tokenOnly = true;
            token = testverify::withByteChangedIn(token, testverify::signatureValueOf(token));
            break;
        case Break::UndecodableCms:
            return std::string("\x30\x82\x01\x00 not a signature", 20);
        }
        return testverify::addUnsignedAttribute(cms, kTimeStampToken, token);
    });
    if (broken == Break::SignedByteChanged || broken == Break::TstInfoTagEditedAndSignedByteChanged)
        testverify::changeASignedByte(path);
    Results got{};
    ASSERT_NO_THROW(got = verify({path}));
    expectResults(got, kNotValid);
    EXPECT_EQ(validationMessage, getMessage(tokenOnly ? "pdf.tst.verification_failure" : "pdf.cms.verification_failure"));
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, IntegrityBreaks,
    ::testing::Combine(::testing::Values(Break::SignedByteChanged, Break::SignatureValueEdited,
                                         Break::SignedAttributeEdited, Break::TstInfoTagEdited,
                                         Break::TstInfoTagEditedAndSignedByteChanged,
                                         Break::TokenImprintOfAnotherValue, Break::TokenSignatureBroken,
                                         Break::UndecodableCms),
                       ::testing::Bool()),
    [](const auto& i) { return nameOf(std::get<0>(i.param)) + (std::get<1>(i.param) ? "" : "IssuerMissing"); });

}  // namespace
