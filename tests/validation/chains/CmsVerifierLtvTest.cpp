#include "validation/CmsVerifier.h"

#include "PadesException.h"
#include "utils/Net.h"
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
#include <vector>

namespace {

// Long-term validation: the check time is the generation time of the
// document's time-stamp, read through the host from a real file.
class CmsVerifierLtvTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        Net::clearCaches();
        pki.trustRoot(env().appData().string());
    }
    void TearDown() override
    {
        Net::clearCaches();
        HostFixture::TearDown();
    }

    // A document whose time-stamp was generated `offset` seconds from now.
    std::string documentStampedAt(std::int64_t offset)
    {
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        signedpdf::SignedPdfBuilder pdf(folder.file("stamped" + std::to_string(offset) + ".pdf"));
        pdf.timeStamp([now, offset](const std::string& covered) {
            return signedpdf::timeStampToken(covered, now + offset);
        });
        return pdf.path();
    }

    // Verifies a CMS of the signer (carrying its path) in LTV mode against the document.
    void verifyAgainst(const std::string& path, const testpki::Identity& signer, VriDict* entry = nullptr)
    {
        const std::string content = "conteúdo";
        asn1::CmsContentInfo cms(BinaryData(testpki::cmsSignBy(
            {&signer}, content, {pki.intermediate.cert.get(), pki.root.cert.get()})));
        signedpdf::HostDocument doc(path);
        const BinaryData detached(content);
        CmsVerifier verifier(cms, detached, entry, SignatureType::Cms);
        verifier.setValidationTime(doc.cosDoc());
        verifier.setLtvValidation(true);
        verifier.verify();
    }

    TempFolder folder;
    testpki::PkiScenario pki;
    LogCapture log;
};

TEST_F(CmsVerifierLtvTest, ASignerValidAtTheTimeStampVerifies)
{
    // The future signer is valid from ten days from now: at a time-stamp
    // twenty days ahead it verifies, at the current time it does not.
    const std::string path = documentStampedAt(20 * 86400);
    EXPECT_NO_THROW(verifyAgainst(path, pki.futureSigner));
    EXPECT_TRUE(log.contains("TRACE", "Habilitando validação de LTV"));
    EXPECT_FALSE(log.contains("WARNING", "Overflow detectado"));
    // At a fixed past time the current CRLs prove nothing: revocation is not tested.
    EXPECT_FALSE(log.contains("TRACE", "Habilitando validação de CRL"));
    EXPECT_THROW(verifyAgainst(documentStampedAt(0), pki.futureSigner), Exception);
}

TEST_F(CmsVerifierLtvTest, TheEntrysCrlsAreCheckedAtTheTimeStamp)
{
    // CRLs issued fifteen days from now and valid for another fifteen: current
    // at a time-stamp twenty days ahead, not yet valid today.
    const long day = 86400;
    auto crlAt = [&](const testpki::Identity& issuer, std::vector<long> revoked) {
        return std::make_shared<asn1::X509CRL>(
            BinaryData(testpki::der(testpki::makeCrlAt(issuer, revoked, 15 * day, 30 * day).get())));
    };
    std::set<asn1::X509Certificate> path;
    for (const testpki::Identity* id : {&pki.intermediate, &pki.root})
        path.insert(asn1::X509Certificate(BinaryData(id->der())));
    VriDict current(path, {crlAt(pki.intermediate, {}), crlAt(pki.root, {})}, "AA");
    VriDict revoking(path, {crlAt(pki.intermediate, {0x1005}), crlAt(pki.root, {})}, "BB");
    const std::string ahead = documentStampedAt(20 * day);
    EXPECT_NO_THROW(verifyAgainst(ahead, pki.futureSigner, &current));
    EXPECT_TRUE(log.contains("TRACE", "Habilitando validação de CRL"));
    try {
        verifyAgainst(ahead, pki.futureSigner, &revoking);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), CmsVerifier::getMessage("pdf.%s.cert_revoked", SignatureType::Cms));
    }
    try {
        verifyAgainst(documentStampedAt(12 * day), pki.futureSigner, &current);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), CmsVerifier::getMessage("pdf.%s.crl_not_yet_valid", SignatureType::Cms));
    }
}

// In LTV mode a CMS without an entry of its own, and the policy list's
// signature in any case, is verified without revocation: their CRLs are not
// fetched, so addresses that are down decide nothing.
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
    struct Case {
        const char* name;
        SignatureType type;
        VriDict* entry;
        bool stamped;  // false: no time-stamp time to use, the time is now
    };
    const Case cases[] = {
        {"SignatureWithoutEntry", SignatureType::Cms, nullptr, true},
        {"PolicyListSignatureWithTheSignaturesEntry", SignatureType::LpaSignature, &entry, true},
        {"PolicyListSignatureWithoutAUsableTime", SignatureType::LpaSignature, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net::clearCaches();
        const std::string content = "conteúdo";
        const asn1::CmsContentInfo cms(BinaryData(testpki::cmsSignBy(
            {&pki.signer}, content, {pki.intermediate.cert.get(), pki.root.cert.get()})));
        signedpdf::HostDocument doc(documentStampedAt(0));
        const BinaryData detached(content);
        CmsVerifier verifier(cms, detached, c.entry, c.type);
        if (c.stamped)
            verifier.setValidationTime(doc.cosDoc());
        verifier.setLtvValidation(true);
        EXPECT_NO_THROW(verifier.verify());
        EXPECT_EQ(pki.server.totalHits(), 0u);
    }
}

TEST_F(CmsVerifierLtvTest, ASignerExpiredAtTheTimeStampFails)
{
    try {
        verifyAgainst(documentStampedAt(0), pki.expiredSigner);
        ADD_FAILURE() << "no exception";
    } catch (const CertificateValidException& e) {
        EXPECT_EQ(std::string(e.what()), CmsVerifier::getMessage("pdf.%s.cert_has_expired", SignatureType::Cms));
    }
}

}  // namespace
