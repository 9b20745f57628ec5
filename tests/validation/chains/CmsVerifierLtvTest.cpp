#include "validation/CmsVerifier.h"

#include "PadesException.h"
#include "utils/Net.h"
#include "validation/PDFBox.h"
#include "validation/VriDict.h"

#include "support/common/LogCapture.h"
#include "support/common/TempFolder.h"
#include "support/host/HostFixture.h"
#include "support/pki/PkiScenario.h"
#include "support/signedpdf/HostDocument.h"
#include "support/signedpdf/SignedPdfBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Long-term validation: the check time is the generation time of the
// document time-stamp that covers the signature, read through the host from a
// real file.
class CmsVerifierLtvTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        Net::clearCaches();
        pki.trustRoot(env().appData().string());
        // The time-stamp authority's token carries its own certificate only.
        testpki::installInStore(env().appData().string(), "CA", pki.intermediate.cert.get(), "scenario-ca.pem");
        // The host's clock past every time-stamp made here: none of them lies ahead.
        setNow(realNow() + 40 * 86400);
    }
    void TearDown() override
    {
        PDFBox::setDocTimeStampCheck({});
        Net::clearCaches();
        HostFixture::TearDown();
    }

    static std::int64_t realNow()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    struct SignedDocument {
        std::string path;
        std::string cms;       // the signature value without its padding
        std::string contents;  // the /Contents bytes
        std::string covered;   // the signed bytes
    };

    // A document signed by `signer` (its CMS carrying the path) and then
    // time-stamped by the scenario's authority `offset` seconds from now.
    SignedDocument documentStampedAt(const testpki::Identity& signer, std::int64_t offset)
    {
        SignedDocument result;
        signedpdf::SignedPdfBuilder pdf(folder.file("stamped" + std::to_string(++documents) + ".pdf"));
        signedpdf::SignatureSpec spec;
        spec.value = [&](const std::string& covered) {
            result.cms = testpki::cmsSignBy({&signer}, covered, {pki.intermediate.cert.get(), pki.root.cert.get()});
            return result.cms;
        };
        pdf.sign(spec);
        const std::int64_t at = realNow() + offset;
        pdf.timeStamp([&](const std::string& covered) { return signedpdf::timeStampToken(covered, pki.tsa, at); });
        result.path = pdf.path();
        result.contents = pdf.contents().at(0);
        result.covered = pdf.covered().at(0);
        return result;
    }

    // Verifies the document's signature in LTV mode.
    void verifyAgainst(const SignedDocument& document, VriDict* entry = nullptr)
    {
        asn1::CmsContentInfo cms(BinaryData(document.cms));
        signedpdf::HostDocument doc(document.path);
        const BinaryData detached(document.covered);
        CmsVerifier verifier(cms, detached, entry, SignatureType::Cms);
        verifier.setValidationTime(doc.cosDoc(), BinaryData(document.contents));
        verifier.setLtvValidation(true);
        verifier.verify();
    }

    // The intermediate's current CRL, revoking the signer at `revokedAt`
    // seconds from now.
    testpki::CrlPtr currentCrlRevokingTheSignerAt(long revokedAt) const
    {
        testpki::CrlPtr crl = testpki::makeCrlAt(pki.intermediate, {0x1001}, 0, 7 * 86400);
        const std::unique_ptr<ASN1_TIME, testpki::FreeWith<ASN1_TIME_free>> date(X509_gmtime_adj(nullptr, revokedAt));
        X509_REVOKED* entry = sk_X509_REVOKED_value(X509_CRL_get_REVOKED(crl.get()), 0);
        EXPECT_EQ(X509_REVOKED_set_revocationDate(entry, date.get()), 1);
        EXPECT_GT(X509_CRL_sign(crl.get(), pki.intermediate.key.get(), EVP_sha256()), 0);
        return crl;
    }

    std::size_t linesWith(const std::string& text) const
    {
        std::size_t count = 0;
        for (const auto& line : log.lines())
            count += line.text == text ? 1 : 0;
        return count;
    }

    TempFolder folder;
    testpki::PkiScenario pki;
    LogCapture log;
    int documents = 0;
};

TEST_F(CmsVerifierLtvTest, ASignerValidAtTheTimeStampVerifies)
{
    // Current CRLs that are still current at a time-stamp twenty days ahead.
    const long day = 86400;
    pki.server.setRoute(testpki::PkiScenario::kIntermediateCrl,
                        testpki::der(testpki::makeCrlAt(pki.intermediate, {0x1002}, -3600, 60 * day).get()));
    pki.server.setRoute(testpki::PkiScenario::kRootCrl,
                        testpki::der(testpki::makeCrlAt(pki.root, {}, -3600, 60 * day).get()));
    // The future signer is valid from ten days from now: at a time-stamp
    // twenty days ahead it verifies, at the current time it does not.
    EXPECT_NO_THROW(verifyAgainst(documentStampedAt(pki.futureSigner, 20 * day)));
    EXPECT_TRUE(log.contains("TRACE", "Habilitando validação de LTV"));
    EXPECT_FALSE(log.contains("WARNING", "Overflow detectado"));
    // The time-stamp itself is checked now, the signer at its time: both
    // against the current CRLs.
    EXPECT_EQ(linesWith("Habilitando validação de CRL"), 2u);
    EXPECT_THROW(verifyAgainst(documentStampedAt(pki.futureSigner, 0)), Exception);
}

// A CRL issued after the check time (the current one, for a check at a past
// time-stamp) still tells what had been revoked by then: a revocation dated
// after the time-stamp was none at its time, one dated before it was.
TEST_F(CmsVerifierLtvTest, CurrentCrlsTellWhatWasRevokedAtThePastCheckTime)
{
    const long hour = 3600;
    struct Case {
        const char* name;
        long revokedAt;  // seconds from now; the time-stamp is twelve hours old
        const char* key;  // nullptr: verifies
    };
    const Case cases[] = {
        {"RevokedAfterTheTimeStamp", -6 * hour, nullptr},
        {"RevokedBeforeTheTimeStamp", -18 * hour, "pdf.%s.cert_revoked"},
        {"RevokedASecondBeforeTheTimeStamp", -12 * hour - 1, "pdf.%s.cert_revoked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net::clearCaches();
        pki.server.setRoute(testpki::PkiScenario::kIntermediateCrl, testpki::der(currentCrlRevokingTheSignerAt(c.revokedAt).get()));
        const SignedDocument document = documentStampedAt(pki.signer, -12 * hour);
        try {
            verifyAgainst(document);
            EXPECT_EQ(c.key, nullptr);
        } catch (const Exception& e) {
            ASSERT_NE(c.key, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), CmsVerifier::getMessage(c.key, SignatureType::Cms));
        }
    }
}

// The newest CRL of the signer's issuer decides alone, whatever the scope
// extension of an older one: at a check time twelve hours ago an older CRL
// that lists nothing was current; the current one records a revocation from
// eighteen hours ago. Older CRLs whose scope does not cover the signer are
// set aside anyway.
TEST_F(CmsVerifierLtvTest, TheNewestCrlDecidesWhateverTheScopeOfTheOlderOnes)
{
    const long hour = 3600;
    struct Case {
        const char* name;
        std::string olderScope;  // the older CRL's issuing distribution point; empty: none
    };
    const Case cases[] = {
        {"SameScope", ""},
        {"EndEntitiesOnly", "critical,onlyuser:TRUE"},
        {"TheSignersDistributionPoint",
         "critical,fullname:URI:" + pki.url(testpki::PkiScenario::kIntermediateCrl)},
        {"CaCertificatesOnly", "critical,onlyCA:TRUE"},
        {"AnotherDistributionPoint", "critical,fullname:URI:" + pki.url("/elsewhere.crl")},
        {"SomeReasonsOnly", "critical,onlysomereasons:keyCompromise"},
    };
    std::set<asn1::X509Certificate> path;
    for (const testpki::Identity* id : {&pki.intermediate, &pki.root})
        path.insert(asn1::X509Certificate(BinaryData(id->der())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net::clearCaches();
        pki.server.setRoute(testpki::PkiScenario::kIntermediateCrl,
                            testpki::der(currentCrlRevokingTheSignerAt(-18 * hour).get()));
        testpki::CrlPtr older = testpki::makeCrlAt(pki.intermediate, {}, -13 * hour, 7 * 86400);
        if (!c.olderScope.empty())
            testpki::setIssuingDistributionPoint(older.get(), pki.intermediate, c.olderScope);
        VriDict entry(path, {std::make_shared<asn1::X509CRL>(BinaryData(testpki::der(older.get())))}, "EE");
        try {
            verifyAgainst(documentStampedAt(pki.signer, -12 * hour), &entry);
            ADD_FAILURE() << "verified";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), CmsVerifier::getMessage("pdf.%s.cert_revoked", SignatureType::Cms));
        }
    }
}

// In LTV mode the policy list's signature is verified without revocation:
// its CRLs are not fetched, so addresses that are down decide nothing.
TEST_F(CmsVerifierLtvTest, CrlsThatWouldNotBeTestedAreNotFetched)
{
    HttpTestServer::Route down;
    down.status = 503;
    down.reason = "Service Unavailable";
    pki.server.setRoute(testpki::PkiScenario::kIntermediateCrl, down);
    pki.server.setRoute(testpki::PkiScenario::kRootCrl, down);
    std::set<asn1::X509Certificate> path;
    for (const testpki::Identity* id : {&pki.intermediate, &pki.root})
        path.insert(asn1::X509Certificate(BinaryData(id->der())));
    VriDict entry(path, {}, "CC");
    // The document time-stamp's own check (its authority's CRLs, fetched and
    // tested now) is another verification's; here it is taken as passed.
    PDFBox::setDocTimeStampCheck([](const PDFBox::DocTimeStampCandidate&) { return true; });
    struct Case {
        const char* name;
        SignatureType type;
        VriDict* entry;
        bool stamped;  // false: no time-stamp time to use, the time is now
    };
    const Case cases[] = {
        {"PolicyListSignatureWithTheSignaturesEntry", SignatureType::LpaSignature, &entry, true},
        {"PolicyListSignatureWithoutAUsableTime", SignatureType::LpaSignature, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net::clearCaches();
        const std::string content = "conteúdo";
        const asn1::CmsContentInfo cms(BinaryData(testpki::cmsSignBy(
            {&pki.signer}, content, {pki.intermediate.cert.get(), pki.root.cert.get()})));
        const SignedDocument stamped = documentStampedAt(pki.signer, 0);
        signedpdf::HostDocument doc(stamped.path);
        const BinaryData detached(content);
        CmsVerifier verifier(cms, detached, c.entry, c.type);
        if (c.stamped)
            verifier.setValidationTime(doc.cosDoc(), BinaryData(stamped.contents));
        verifier.setLtvValidation(true);
        EXPECT_NO_THROW(verifier.verify());
        EXPECT_EQ(pki.server.totalHits(), 0u);
    }
    // A signature without an entry is tested at the time-stamp's time too,
    // against the current CRLs: with their addresses down its revocation is
    // unknown.
    Net::clearCaches();
    const SignedDocument stamped = documentStampedAt(pki.signer, 0);
    EXPECT_THROW(verifyAgainst(stamped), DownloadException);
    EXPECT_GT(pki.server.hits(testpki::PkiScenario::kIntermediateCrl), 0u);
}

TEST_F(CmsVerifierLtvTest, ASignerExpiredAtTheTimeStampFails)
{
    try {
        verifyAgainst(documentStampedAt(pki.expiredSigner, 0));
        ADD_FAILURE() << "no exception";
    } catch (const CertificateValidException& e) {
        EXPECT_EQ(std::string(e.what()), CmsVerifier::getMessage("pdf.%s.cert_has_expired", SignatureType::Cms));
    }
}

}  // namespace
