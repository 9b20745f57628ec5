#include "validation/CmsVerifier.h"

#include "Messages.h"
#include "PadesException.h"
#include "validation/CrlsManager.h"
#include "validation/VriDict.h"

#include "chains/ChainsFixture.h"

#include <openssl/err.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testpki::Identity;
using testpki::PkiScenario;

enum class Thrown { None, Certificate, Plain, Cms, Download, InvalidCms };

struct Verdict {
    Thrown thrown = Thrown::None;
    std::string text;
    std::optional<FailureCause> cause;  // compared when the wanted verdict names one
};

class CmsVerifierTest : public ChainsFixture {
protected:
    // Runs the verification and reports what it raised.
    Verdict run(const asn1::CmsContentInfo& cms, SignatureType type, VriDict* vri = nullptr, bool crl = true,
                const std::string& content = kContent)
    {
        Verdict verdict;
        try {
            const BinaryData detached(content);
            CmsVerifier verifier(cms, detached, vri, type);
            verifier.setCrlValidation(crl);
            verifier.verify();
        } catch (const CertificateValidException& e) {
            verdict = {Thrown::Certificate, e.what(), e.cause()};
        } catch (const CmsException& e) {
            verdict = {Thrown::Cms, e.what(), e.cause()};
        } catch (const DownloadException& e) {
            verdict = {Thrown::Download, e.what(), e.cause()};
        } catch (const InvalidCmsException& e) {
            verdict = {Thrown::InvalidCms, e.what(), e.cause()};
        } catch (const Exception& e) {
            verdict = {Thrown::Plain, e.what(), e.cause()};
        }
        EXPECT_EQ(ERR_peek_error(), 0ul) << "error queue left behind";
        return verdict;
    }
    static std::string text(const char* pattern, SignatureType type = SignatureType::Cms)
    {
        return CmsVerifier::getMessage(pattern, type);
    }
    static Verdict ok() { return {}; }
    static Verdict plain(const char* pattern, SignatureType type = SignatureType::Cms)
    {
        return {Thrown::Plain, text(pattern, type), std::nullopt};
    }
    static Verdict plain(const char* pattern, FailureCause cause, SignatureType type = SignatureType::Cms)
    {
        return {Thrown::Plain, text(pattern, type), cause};
    }
};

void expectVerdict(const Verdict& got, const Verdict& want)
{
    EXPECT_EQ(static_cast<int>(got.thrown), static_cast<int>(want.thrown)) << got.text;
    EXPECT_EQ(got.text, want.text);
    if (want.cause)
        EXPECT_EQ(got.cause, want.cause) << got.text;
}

// A document signature without a security-store entry: the chain is built,
// the CRLs of its distribution points downloaded and revocation tested.
TEST_F(CmsVerifierTest, OnlineVerdictsForDocumentSignatures)
{
    struct Case {
        const char* name;
        const Identity* signer;
        std::vector<const Identity*> carried;  // certificates in the CMS besides the signer's
        std::function<void(const std::string& appDataRoot)> setUp;
        bool crl;
        Verdict want;
    };
    auto trust = [this](const std::string& appDataRoot) { pki.trustRoot(appDataRoot); };
    auto crlRoute = [this](const X509_CRL* crl) {
        const std::string der = testpki::der(crl);
        return [this, der](const std::string& appDataRoot) {
            pki.trustRoot(appDataRoot);
            pki.server.setRoute(PkiScenario::kIntermediateCrl, der);
        };
    };
    const std::vector<const Identity*> path{&pki.intermediate, &pki.root};
    // Current CRLs of the intermediate whose scope does not cover the signer
    // (RFC 5280 5.2.5): set aside, they leave it without a CRL.
    auto scoped = [this](const std::string& idp) {
        testpki::CrlPtr crl = testpki::makeCrlAt(pki.intermediate, {}, -3600, 7 * 86400);
        testpki::setIssuingDistributionPoint(crl.get(), pki.intermediate, idp);
        return crl;
    };
    const testpki::CrlPtr caOnly = scoped("critical,onlyCA:TRUE");
    const testpki::CrlPtr elsewhere = scoped("critical,fullname:URI:" + pki.url("/elsewhere.crl"));
    const testpki::CrlPtr someReasons = scoped("critical,onlysomereasons:keyCompromise");
    // And those that do.
    const testpki::CrlPtr endEntities = scoped("critical,onlyuser:TRUE");
    const testpki::CrlPtr signersPoint = scoped("critical,fullname:URI:" + pki.url(PkiScenario::kIntermediateCrl));
    // RFC 5280 5.3: a critical extension of an entry that nobody handles makes
    // the whole CRL unusable, whoever the entry names.
    const testpki::CrlPtr criticalEntry = testpki::makeCrlAt(pki.intermediate, {0x0BAD}, -3600, 7 * 86400);
    testpki::addUnknownCriticalEntryExtension(criticalEntry.get(), pki.intermediate, 0x0BAD);
    const Case cases[] = {
        {"SignerWithoutExtendedKeyUsage", &pki.signer, path, trust, true, ok()},
        {"SignerForEmailProtection", &pki.emailSigner, path, trust, true, ok()},
        {"TimeStampingCertificate", &pki.tsa, path, trust, true, plain("pdf.%s.time_stamping_certificate")},
        {"PathFromTheIssuerAddress", &pki.signerPem, {}, trust, true, ok()},
        {"RevokedSigner", &pki.revokedSigner, path, trust, true, plain("pdf.%s.cert_revoked", FailureCause::Revoked)},
        {"RevokedSignerWithoutCrlValidation", &pki.revokedSigner, path, trust, false, ok()},
        {"ExpiredSigner", &pki.expiredSigner, path, trust, true,
         {Thrown::Certificate, text("pdf.%s.cert_has_expired"), FailureCause::CertificateExpired}},
        {"SignerNotYetValid", &pki.futureSigner, path, trust, true,
         plain("pdf.%s.cert_not_yet_valid", FailureCause::CertificateNotYetValid)},
        {"RootNotInTheRootStore", &pki.signer, path, {}, true, plain("pdf.%s.cert_untrusted", FailureCause::RootUntrusted)},
        {"ForgedChainEndingInASelfSignedRoot", &pki.forgedSigner, {&pki.forgedRoot}, trust, true,
         plain("pdf.%s.cert_untrusted", FailureCause::RootUntrusted)},
        {"ExpiredCrl", &pki.signer, path, crlRoute(pki.expiredIntermediateCrl.get()), true,
         plain("pdf.%s.crl_has_expired", FailureCause::CrlExpired)},
        {"CrlNotYetValid", &pki.signer, path, crlRoute(pki.futureIntermediateCrl.get()), true,
         plain("pdf.%s.crl_not_yet_valid", FailureCause::CrlNotYetValid)},
        {"CrlOfAnotherIssuer", &pki.signer, path, crlRoute(pki.rootCrl.get()), true,
         plain("pdf.%s.unable_to_get_crl", FailureCause::CrlNotFound)},
        {"CrlForCaCertificatesOnly", &pki.signer, path, crlRoute(caOnly.get()), true,
         plain("pdf.%s.unable_to_get_crl", FailureCause::CrlNotFound)},
        {"CrlOfAnotherDistributionPoint", &pki.signer, path, crlRoute(elsewhere.get()), true,
         plain("pdf.%s.unable_to_get_crl", FailureCause::CrlNotFound)},
        {"CrlForSomeReasonsOnly", &pki.signer, path, crlRoute(someReasons.get()), true,
         plain("pdf.%s.unable_to_get_crl", FailureCause::CrlNotFound)},
        {"CrlForEndEntitiesOnly", &pki.signer, path, crlRoute(endEntities.get()), true, ok()},
        {"CrlOfTheSignersDistributionPoint", &pki.signer, path, crlRoute(signersPoint.get()), true, ok()},
        {"CrlEntryWithAnUnknownCriticalExtension", &pki.signer, path, crlRoute(criticalEntry.get()), true,
         plain("pdf.%s.crl_unusable", FailureCause::CrlUnusable)},
        {"CrlDownloadFails", &pki.signer, path,
         [this](const std::string& appDataRoot) {
             pki.trustRoot(appDataRoot);
             pki.server.setRoute(PkiScenario::kIntermediateCrl, notFound());
         },
         true, {Thrown::Download, DownloadException("CRL").what(), FailureCause::DownloadFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempAppData stores;  // fresh, empty certificate stores for each case
        Net::clearCaches();
        pki.server.setRoute(PkiScenario::kIntermediateCrl, testpki::der(pki.intermediateCrl.get()));
        if (c.setUp)
            c.setUp(stores.root());
        const std::size_t crlHits = pki.server.hits(PkiScenario::kIntermediateCrl);
        expectVerdict(run(signedBy(*c.signer, c.carried), SignatureType::Cms, nullptr, c.crl), c.want);
        if (!c.crl) {
            EXPECT_EQ(pki.server.hits(PkiScenario::kIntermediateCrl), crlHits);
        }
    }
}

}  // namespace

namespace {

TEST_F(CmsVerifierTest, EverySignerInfoIsVerified)
{
    pki.trustRoot(appData.root());
    struct Case {
        const char* name;
        std::vector<const Identity*> signers;
        Verdict want;
    };
    const Case cases[] = {
        {"TwoGoodSigners", {&pki.signer, &pki.emailSigner}, ok()},
        {"SecondSignerRevoked", {&pki.signer, &pki.revokedSigner}, plain("pdf.%s.cert_revoked")},
        {"SecondSignerExpired", {&pki.signer, &pki.expiredSigner},
         {Thrown::Certificate, text("pdf.%s.cert_has_expired")}},
        {"FirstSignerExpired", {&pki.expiredSigner, &pki.signer},
         {Thrown::Certificate, text("pdf.%s.cert_has_expired")}},
        {"SecondSignerForged", {&pki.signer, &pki.forgedSigner}, plain("pdf.%s.cert_untrusted")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The root itself comes from the ROOT store; the forged one only from the CMS.
        const auto cms = cmsOf(
            testpki::cmsSignBy(c.signers, kContent, {pki.intermediate.cert.get(), pki.forgedRoot.cert.get()}));
        expectVerdict(run(cms, SignatureType::Cms), c.want);
    }
}

// A document signer's certificate (and the policy list signer's) is fit when
// its keyUsage, if present, allows digitalSignature or nonRepudiation and its
// extendedKeyUsage, if present, names emailProtection, id-kp-documentSigning
// or anyExtendedKeyUsage (RFC 5280 4.2.1.3 and 4.2.1.12, RFC 9336); a
// time-stamp authority's certificate is refused as such.
TEST_F(CmsVerifierTest, DocumentSignersAreFitByTheirKeyUsages)
{
    pki.trustRoot(appData.root());
    struct Case {
        const char* name;
        const char* keyUsage;  // in place of digitalSignature and nonRepudiation; "none": no extension
        const char* extendedKeyUsage;
        const char* key;       // null: fit
    };
    const char* const timeStamping = "pdf.%s.time_stamping_certificate";
    const char* const unfit = "pdf.%s.unfit_certificate";
    const Case cases[] = {
        {"NoExtendedKeyUsage", "", "", nullptr},
        {"EmailProtection", "", "emailProtection", nullptr},
        {"DocumentSigning", "", "1.3.6.1.5.5.7.3.36", nullptr},
        {"AnyExtendedKeyUsage", "", "anyExtendedKeyUsage", nullptr},
        {"TimeStampingOnlyCritical", "", "critical,timeStamping", timeStamping},
        {"TimeStampingOnly", "", "timeStamping", timeStamping},
        {"TimeStampingAndEmailProtection", "", "timeStamping,emailProtection", nullptr},
        {"KeyUsageWithoutSigning", "critical,keyEncipherment,dataEncipherment", "", unfit},
        {"KeyUsageNonRepudiationOnly", "critical,nonRepudiation", "", nullptr},
        {"ServerAuthenticationOnly", "", "serverAuth", unfit},
        {"DocumentSigningWithoutKeyUsage", "none", "critical,1.3.6.1.5.5.7.3.36", nullptr},
    };
    long serial = 0x3001;
    for (const Case& c : cases) {
        testpki::ScenarioExtras extras;
        extras.keyUsage = c.keyUsage;
        extras.extendedKeyUsage = c.extendedKeyUsage;
        const Identity signer = pki.issueSigner(std::string("Shape ") + c.name, serial++, extras);
        for (const SignatureType type : {SignatureType::Cms, SignatureType::LpaSignature}) {
            SCOPED_TRACE(std::string(c.name) + " " + signatureKeyWord(type));
            expectVerdict(run(signedBy(signer, {&pki.intermediate, &pki.root}), type),
                          c.key == nullptr ? ok() : plain(c.key, type));
        }
    }
}

TEST_F(CmsVerifierTest, TimeStampTokensAreVerifiedForTimeStampSigning)
{
    pki.trustRoot(appData.root());
    expectVerdict(run(signedBy(pki.tsa, {&pki.intermediate, &pki.root}), SignatureType::Tst), ok());
    // An expired authority fails in the time-stamp branch, read by its
    // verification error as any other.
    expectVerdict(run(signedBy(pki.expiredTsa, {&pki.intermediate, &pki.root}), SignatureType::Tst),
                  {Thrown::Certificate, text("pdf.%s.cert_has_expired", SignatureType::Tst),
                   FailureCause::CertificateExpired});
    // A certificate without extendedKeyUsage is no time-stamp authority's: the
    // record of the time-stamp branch carries the library's text.
    const Verdict refused = run(signedBy(pki.signer, {&pki.intermediate, &pki.root}), SignatureType::Tst);
    EXPECT_EQ(static_cast<int>(refused.thrown), static_cast<int>(Thrown::Plain));
    EXPECT_EQ(refused.text, "Verify error:unsuitable certificate purpose");
    EXPECT_EQ(refused.cause, FailureCause::SignerUnfit);
}

TEST_F(CmsVerifierTest, StructuralFailuresUseTheTextsOfTheKind)
{
    pki.trustRoot(appData.root());
    const std::pair<SignatureType, const Identity*> kinds[] = {
        {SignatureType::Cms, &pki.signer}, {SignatureType::Tst, &pki.tsa}, {SignatureType::LpaSignature, &pki.signer}};
    for (const auto& [type, signer] : kinds) {
        SCOPED_TRACE(signatureKeyWord(type));
        // Content that does not match the signed digest: the bytes were changed.
        expectVerdict(run(signedBy(*signer, {&pki.intermediate, &pki.root}), type, nullptr, true, "outro conteúdo"),
                      {Thrown::Cms, text("pdf.%s.verification_failure", type),
                       type == SignatureType::Tst ? FailureCause::TokenBroken : FailureCause::SignatureBroken});
        const BinaryData detached{std::string(kContent)};
        try {
            CmsVerifier verifier(cmsOf(testpki::derTlv(0x30, testpki::derOid("1.2.840.113549.1.7.1") +
                                                                 testpki::derTlv(0xA0, testpki::derTlv(0x04, "x")))),
                                 detached, nullptr, type);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), text("pdf.%s.invalid_content_type", type));
        }
    }
    const BinaryData none;
    EXPECT_THROW(CmsVerifier(asn1::CmsContentInfo(), none, nullptr, SignatureType::Cms), std::runtime_error);
    // A SignedData without SignerInfo has no signer to build a chain from.
    expectVerdict(run(cmsOf(testpki::certsOnlyDer({pki.signer.cert.get()})), SignatureType::Cms),
                  {Thrown::InvalidCms, InvalidCmsException().what()});
    EXPECT_EQ(signatureKeyWord(static_cast<SignatureType>(7)), "");
}

// With an entry of the document's security store: the entry completes the
// chain, so the build stops there (no store, no issuer download), and
// revocation is tested. These
// CMSs have no time-stamp that proves when they existed, so the entry's CRLs
// never stand in for the current ones: those are fetched and join them, and
// for each issuer the newest decides.
TEST_F(CmsVerifierTest, SecurityStoreEntryGivesTheChainAndJoinsTheCurrentCrls)
{
    pki.trustRoot(appData.root());
    auto crl = [](const testpki::CrlPtr& c) {
        return std::make_shared<asn1::X509CRL>(BinaryData(testpki::der(c.get())));
    };
    const CrlSet current{crl(pki.intermediateCrl), crl(pki.rootCrl)};
    const testpki::CrlPtr revokingTsa = testpki::makeCrlAt(pki.intermediate, {0x2001}, 0, 7 * 86400);
    struct Case {
        const char* name;
        const Identity* signer;
        CrlSet crls;
        SignatureType type;
        const X509_CRL* served;  // the intermediate's current CRL, when not the scenario's
        Verdict want;
    };
    const Case cases[] = {
        {"GoodSigner", &pki.signer, current, SignatureType::Cms, nullptr, ok()},
        {"RevokedSigner", &pki.revokedSigner, current, SignatureType::Cms, nullptr, plain("pdf.%s.cert_revoked")},
        {"GoodTimeStampAuthority", &pki.tsa, current, SignatureType::Tst, nullptr, ok()},
        {"EntryWithoutCrls", &pki.signer, {}, SignatureType::Cms, nullptr, ok()},
        {"RevokedSignerEntryWithoutCrls", &pki.revokedSigner, {}, SignatureType::Cms, nullptr,
         plain("pdf.%s.cert_revoked")},
        {"PolicyListSignature", &pki.signer, {}, SignatureType::LpaSignature, nullptr, ok()},
        {"RevokedPolicyListSigner", &pki.revokedSigner, {}, SignatureType::LpaSignature, nullptr,
         plain("pdf.%s.cert_revoked", SignatureType::LpaSignature)},
        // The time-stamp branch is read by its verification error as any other.
        {"RevokedTimeStampAuthority", &pki.tsa, current, SignatureType::Tst, revokingTsa.get(),
         plain("pdf.%s.cert_revoked", FailureCause::Revoked, SignatureType::Tst)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net::clearCaches();
        if (c.served != nullptr)
            pki.server.setRoute(PkiScenario::kIntermediateCrl, testpki::der(c.served));
        VriDict entry(certs({&pki.intermediate, &pki.root}), c.crls, "0123456789ABCDEF0123456789ABCDEF01234567");
        const std::size_t before = pki.server.hits(PkiScenario::kIntermediateCrl);
        // The CMS carries the signer alone: the rest of the path is the entry's,
        // or for the policy list the one the build finds (here through the
        // signer's issuer address).
        if (c.type == SignatureType::LpaSignature)
            pki.server.setRoute(PkiScenario::kIntermediateIssuers,
                                testpki::certsOnlyDer({pki.intermediate.cert.get(), pki.root.cert.get()}));
        expectVerdict(run(signedBy(*c.signer), c.type, &entry), c.want);
        EXPECT_GT(pki.server.hits(PkiScenario::kIntermediateCrl), before);
    }
}

// A CMS without SignerInfo or without the signer's certificate is met by the
// chain's search for its signer, before any certificate check; a VRI entry,
// which only adds to the chain, changes nothing of that.
TEST_F(CmsVerifierTest, MissingSignersAreRefusedBeforeTheCertificates)
{
    pki.trustRoot(appData.root());
    VriDict entry(certs({&pki.intermediate, &pki.root}),
                  {std::make_shared<asn1::X509CRL>(BinaryData(testpki::der(pki.intermediateCrl.get())))}, "AB");
    testpki::CmsOptions withoutCertificate;
    withoutCertificate.includeSignerCert = false;
    const BinaryData detached{std::string(kContent)};
    for (VriDict* vri : {&entry, static_cast<VriDict*>(nullptr)}) {
        SCOPED_TRACE(vri != nullptr ? "WithAnEntry" : "WithoutAnEntry");
        expectVerdict(run(cmsOf(testpki::certsOnlyDer({pki.signer.cert.get()})), SignatureType::Cms, vri),
                      {Thrown::InvalidCms, InvalidCmsException().what()});
        EXPECT_THROW(CmsVerifier(cmsOf(testpki::cmsSign(pki.signer, kContent, withoutCertificate)), detached, vri,
                                 SignatureType::Cms)
                         .verify(),
                     NotFoundCertificateException);
    }
}

TEST_F(CmsVerifierTest, ACmsCarryingItsWholePathNeedsNoBuildStep)
{
    pki.trustRoot(appData.root());
    expectVerdict(run(signedBy(pki.signer, {&pki.intermediate, &pki.root}), SignatureType::Cms), ok());
    EXPECT_TRUE(log.contains("WARNING", "A Cadeia já estava completa"));
    EXPECT_FALSE(log.contains("INFO", "Cadeia construída pelo(a)"));
    EXPECT_TRUE(log.contains("TRACE", "Habilitando validação de CRL"));
    EXPECT_EQ(pki.server.hits(PkiScenario::kIntermediateIssuers), 0u);
}

TEST_F(CmsVerifierTest, LongTermModeWithoutAUsableTimeVerifiesNow)
{
    pki.trustRoot(appData.root());
    const BinaryData detached{std::string(kContent)};
    CmsVerifier verifier(signedBy(pki.revokedSigner, {&pki.intermediate, &pki.root}), detached, nullptr,
                         SignatureType::Cms);
    verifier.setLtvValidation(true);
    try {
        verifier.verify();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), text("pdf.%s.cert_revoked"));
    }
    EXPECT_TRUE(log.contains("WARNING", "Overflow detectado ao realizar habilitação de LTV"));
    EXPECT_TRUE(log.contains("TRACE", "Habilitando validação de CRL"));
}

}  // namespace

namespace {

// The CRLs carried by the CMS, those of the entry and those downloaded are one
// collection: for the issuer, the CRL with the latest thisUpdate decides,
// whichever source it came from.
TEST_F(CmsVerifierTest, TheNewestCrlOfTheIssuerDecides)
{
    pki.trustRoot(appData.root());
    const long hour = 3600;
    const long week = 7 * 24 * hour;
    const testpki::CrlPtr olderClean = testpki::makeCrlAt(pki.intermediate, {}, -2 * hour, week);
    const testpki::CrlPtr olderRevoking = testpki::makeCrlAt(pki.intermediate, {0x1002}, -2 * hour, week);
    const testpki::CrlPtr newerClean = testpki::makeCrlAt(pki.intermediate, {}, -hour / 2, week);
    const testpki::CrlPtr newerRevoking = testpki::makeCrlAt(pki.intermediate, {0x1002}, -hour / 2, week);
    struct Case {
        const char* name;
        const X509_CRL* carried;  // in the CMS
        const X509_CRL* other;    // downloaded, or the entry's with useEntry
        bool useEntry;
        Verdict want;
    };
    const Verdict revoked = plain("pdf.%s.cert_revoked");
    const Case cases[] = {
        {"OlderCleanCarriedNewerRevokingDownloaded", olderClean.get(), newerRevoking.get(), false, revoked},
        {"OlderRevokingCarriedNewerCleanDownloaded", olderRevoking.get(), newerClean.get(), false, ok()},
        {"NewerRevokingCarriedOlderCleanDownloaded", newerRevoking.get(), olderClean.get(), false, revoked},
        {"NewerCleanCarriedOlderRevokingDownloaded", newerClean.get(), olderRevoking.get(), false, ok()},
        {"OlderCleanCarriedNewerRevokingInTheEntry", olderClean.get(), newerRevoking.get(), true, revoked},
        {"OlderRevokingCarriedNewerCleanInTheEntry", olderRevoking.get(), newerClean.get(), true, ok()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net::clearCaches();
        testpki::CmsOptions options;
        options.extraCerts = {pki.intermediate.cert.get(), pki.root.cert.get()};
        options.crls = {c.carried};
        const asn1::CmsContentInfo cms = cmsOf(testpki::cmsSign(pki.revokedSigner, kContent, options));
        auto shared = [](const X509_CRL* crl) {
            return std::make_shared<asn1::X509CRL>(BinaryData(testpki::der(crl)));
        };
        VriDict entry(certs({&pki.intermediate, &pki.root}), {shared(c.other), shared(pki.rootCrl.get())}, "CD");
        pki.server.setRoute(PkiScenario::kIntermediateCrl, testpki::der(c.other));
        expectVerdict(run(cms, SignatureType::Cms, c.useEntry ? &entry : nullptr), c.want);
    }
}

// Certificates that a CMS carries besides its signer's path are nobody's
// issuers: their distribution points, whatever they name, are not fetched.
TEST_F(CmsVerifierTest, OnlyThePathOfTheSignerHasItsCrlsFetched)
{
    pki.trustRoot(appData.root());
    // Were one of them asked for, it would fail this short deadline.
    Net::setLimits(Net::Limits{Net::MAX_BODY_SIZE, std::chrono::milliseconds(300)});
    HttpTestServer::Route silent;
    silent.mode = HttpTestServer::Mode::Silent;
    std::vector<testpki::Identity> unrelated;
    std::vector<const Identity*> carried{&pki.intermediate, &pki.root};
    for (int i = 0; i < 50; ++i) {
        const std::string route = "/unrelated-" + std::to_string(i) + ".crl";
        pki.server.setRoute(route, silent);
        testpki::CertSpec spec = testpki::leafSpec("CN=Unrelated " + std::to_string(i) + ",O=Elsewhere,C=BR",
                                                   {0x50, static_cast<unsigned char>(i)});
        spec.crlUrls = {pki.url(route)};
        unrelated.push_back(testpki::issueWith(spec, &pki.intermediate, {}));
    }
    for (const Identity& identity : unrelated)
        carried.push_back(&identity);
    expectVerdict(run(signedBy(pki.signer, carried), SignatureType::Cms), ok());
    EXPECT_EQ(pki.server.hits(PkiScenario::kIntermediateCrl), 1u);
    EXPECT_EQ(pki.server.hits(PkiScenario::kRootCrl), 1u);
    EXPECT_EQ(pki.server.totalHits(), 2u) << "an unrelated certificate's address was contacted";
}

// A CRL address that failed is not contacted again within the verification
// of the document (the budget around the CMS verifications): the signature
// and its token, on the same path, fail alike after one request. The next
// verification asks again.
TEST_F(CmsVerifierTest, AFailedCrlAddressIsContactedOncePerVerification)
{
    pki.trustRoot(appData.root());
    HttpTestServer::Route failing;
    failing.status = 500;
    failing.reason = "Internal Server Error";
    pki.server.setRoute(PkiScenario::kIntermediateCrl, failing);
    const Verdict unknown{Thrown::Download, DownloadException("CRL").what()};
    for (std::size_t verification = 1; verification <= 2; ++verification) {
        const Net::DownloadBudget budget;
        expectVerdict(run(signedBy(pki.signer, {&pki.intermediate, &pki.root}), SignatureType::Cms), unknown);
        expectVerdict(run(signedBy(pki.tsa, {&pki.intermediate, &pki.root}), SignatureType::Tst), unknown);
        EXPECT_EQ(pki.server.hits(PkiScenario::kIntermediateCrl), verification);
    }
}

// The downloads of one verification share a total time: a path whose CRLs
// come slowly, each well within its own deadline, ends with the download
// failure once the total has passed.
TEST_F(CmsVerifierTest, DownloadsBeyondTheTotalTimeFail)
{
    pki.trustRoot(appData.root());
    HttpTestServer::Route slow;
    slow.mode = HttpTestServer::Mode::Trickle;
    slow.body = testpki::der(pki.intermediateCrl.get());
    slow.trickleInterval = std::chrono::milliseconds(5);
    pki.server.setRoute(PkiScenario::kIntermediateCrl, slow);
    Net::DownloadBudget::setTotalDeadline(std::chrono::milliseconds(300));
    expectVerdict(run(signedBy(pki.signer, {&pki.intermediate, &pki.root}), SignatureType::Cms),
                  {Thrown::Download, DownloadException("CRL").what()});
    EXPECT_TRUE(log.contains("ERROR", "Falha no download de " + pki.url(PkiScenario::kIntermediateCrl) + ": "));
}

}  // namespace
