/*
 * Tests CRL collection against a scenario PKI whose local server counts requests per route.
 * Certificates go in, their distribution points are filtered and downloaded, and the decoded CRLs
 * come out as a set. Two routes are compared: the static getCrls over a certificate set, which
 * asks once for a URL that two certificates share, and the member addCrlsFromCertificates, which
 * asks per certificate and keeps every answer. Net::clearCaches sits between fetches so that hit
 * counts show real requests. A failed fetch raises DownloadException naming the CRL, while bytes
 * that do not decode are logged and left out.
 */
#include "validation/CrlsManager.h"

#include "Messages.h"
#include "PadesException.h"

#include "chains/ChainsFixture.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <vector>

namespace {

using testpki::CertSpec;
using testpki::Identity;
using testpki::PkiScenario;

// Adds two helpers to the chains fixture: leaf certificates with chosen distribution points, and a
// comparison of CRL sets by issuer.
class CrlsManagerTest : public ChainsFixture {
protected:
    // Issues a leaf under the scenario intermediate whose CRL distribution points are exactly the
    // given strings, in the given order, so a test can mix schemes and malformed entries.
    Identity withPoints(const std::string& cn, std::vector<std::string> urls)
    {
        CertSpec spec = testpki::leafSpec("CN=" + cn + ",O=Pades Test,C=BR", {0x70});
        spec.crlUrls = std::move(urls);
        return testpki::issueWith(spec, &pki.intermediate, {});
    }
    // Gives the one-line issuer names of the CRLs as a set, so tests can compare contents without
    // depending on the set's own order.
    static std::set<std::string> issuersOf(const CrlSet& crls)
    {
        std::set<std::string> out;
        for (const auto& crl : crls) {
            char buf[256];
            // X509_NAME_oneline writes at most 256 bytes into buf, so a longer name is cut. Two
            // CRLs of one issuer collapse into one name, which is why tests check the size first.
            out.insert(X509_NAME_oneline(X509_CRL_get_issuer(crl->getAsOpenssl().get()), buf, sizeof buf));
        }
        return out;
    }
};

TEST_F(CrlsManagerTest, DistributionPointsOfTheChainAreDownloadedAndDecoded)
{
    CrlsManager manager;
    // The signer points at the intermediate's CRL and the intermediate at the root's, while the
    // root has no distribution point: two CRLs, each fetched by one request.
    manager.addCrlsFromCertificates(certs({&pki.signer, &pki.intermediate, &pki.root}));
    const CrlSet crls = manager.getCrls();
    ASSERT_EQ(crls.size(), 2u);
    EXPECT_EQ(issuersOf(crls), (std::set<std::string>{cert(pki.intermediate).getSubjectName(),
                                                       cert(pki.root).getSubjectName()}));
    EXPECT_EQ(pki.server.hits(PkiScenario::kRootCrl), 1u);
    EXPECT_EQ(pki.server.hits(PkiScenario::kIntermediateCrl), 1u);
}

// The scenario's CA publishes often: each request gets a CRL issued then, with
// a larger CRL number, under the same key and with the same entries.
TEST_F(CrlsManagerTest, TheScenarioIssuesItsCrlAfreshOnEachRequest)
{
    using IntegerPtr = std::unique_ptr<ASN1_INTEGER, testpki::FreeWith<ASN1_INTEGER_free>>;
    // Taken before the first download, so each CRL's lastUpdate can be shown to fall at or after
    // this second, that is, issued at request time.
    const std::time_t before = std::time(nullptr);
    const auto first = CrlsManager::downloadCrl(pki.url(PkiScenario::kIntermediateCrl));
    // Without this the second call would be answered from the cache and the server would count one
    // hit, not two.
    Net::clearCaches();
    const auto second = CrlsManager::downloadCrl(pki.url(PkiScenario::kIntermediateCrl));
    EXPECT_EQ(pki.server.hits(PkiScenario::kIntermediateCrl), 2u);
    std::vector<IntegerPtr> numbers;
    for (const auto& downloaded : {first, second}) {
        X509_CRL* crl = downloaded->getAsOpenssl().get();
        ASSERT_NE(crl, nullptr);
        EXPECT_GE(ASN1_TIME_cmp_time_t(X509_CRL_get0_lastUpdate(crl), before), 0);
        EXPECT_EQ(X509_CRL_verify(crl, X509_get0_pubkey(pki.intermediate.cert.get())), 1);
        const STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(crl);
        ASSERT_EQ(sk_X509_REVOKED_num(entries), 1);
        const X509_REVOKED* entry = sk_X509_REVOKED_value(entries, 0);
        // The CRL that the scenario holds itself. A fresh issue must carry the same entry with the
        // same revocation date.
        const X509_REVOKED* issued = sk_X509_REVOKED_value(X509_CRL_get_REVOKED(pki.intermediateCrl.get()), 0);
        EXPECT_EQ(ASN1_INTEGER_get(X509_REVOKED_get0_serialNumber(entry)), 0x1002);
        EXPECT_EQ(ASN1_TIME_compare(X509_REVOKED_get0_revocationDate(entry), X509_REVOKED_get0_revocationDate(issued)),
                  0);
        // X509_CRL_get_ext_d2i returns a new ASN1_INTEGER owned by the caller, and IntegerPtr
        // frees it. A null result means the CRL has no CRL number extension.
        numbers.emplace_back(static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, nullptr, nullptr)));
        ASSERT_NE(numbers.back(), nullptr);
    }
    // The second CRL's number must be strictly larger than the first's.
    EXPECT_GT(ASN1_INTEGER_cmp(numbers[1].get(), numbers[0].get()), 0);
}

TEST_F(CrlsManagerTest, AUrlSharedByTwoCertificatesIsFetchedOnceByTheStaticRoute)
{
    const std::set<asn1::X509Certificate> both = certs({&pki.signer, &pki.revokedSigner});
    // signer and revokedSigner share the intermediate's distribution point, so the static route
    // sees one URL, sends one request and returns one CRL.
    EXPECT_EQ(CrlsManager::getCrls(both).size(), 1u);
    EXPECT_EQ(pki.server.hits(PkiScenario::kIntermediateCrl), 1u);

    // The member route asks once per certificate (the cache answers the
    // second) and keeps every answer.
    Net::clearCaches();
    CrlsManager manager;
    manager.addCrlsFromCertificates(both);
    // Each certificate's answer is kept as its own object in the set, so two CRLs remain even
    // though the server saw only one new request.
    EXPECT_EQ(manager.getCrls().size(), 2u);
    EXPECT_EQ(pki.server.hits(PkiScenario::kIntermediateCrl), 2u);
}

TEST_F(CrlsManagerTest, OnlyHttpDistributionPointsAreFetchedInSortedOrder)
{
    const Identity mixed = withPoints("Mixed Points", {pki.url("/z.crl"), "ldap://127.0.0.1/cn=crl", "file:///etc/passwd",
                                                      "DNS:crl.example", pki.url("/a.crl"), "RID:1.2.3.4"});
    // Only the two http URLs of the scenario server survive, sorted so that /a.crl comes before
    // /z.crl whatever their order in the certificate. The DNS and RID entries are dropped as well,
    // and the ldap and file points are each named in a warning.
    const std::vector<std::string> urls = CrlsManager::fetchableUrls(cert(mixed));
    EXPECT_EQ(urls, (std::vector<std::string>{pki.url("/a.crl"), pki.url("/z.crl")}));
    EXPECT_TRUE(log.contains("WARNING", "ldap://127.0.0.1/cn=crl"));
    EXPECT_TRUE(log.contains("WARNING", "file:///etc/passwd"));

    // The first URL in sorted order is the one whose failure ends the download.
    pki.server.setRoute("/z.crl", testpki::der(pki.rootCrl.get()));
    // Only /z.crl is given a CRL to serve. The exception, together with one hit on /a.crl and none
    // on /z.crl, shows that /a.crl was tried first and that its failure stopped the loop.
    EXPECT_THROW(CrlsManager::getCrls(certs({&mixed})), DownloadException);
    EXPECT_EQ(pki.server.hits("/a.crl"), 1u);
    EXPECT_EQ(pki.server.hits("/z.crl"), 0u);
}

TEST_F(CrlsManagerTest, AHugeDistributionPointFailsAsADownload)
{
    // The point's path is 100000 characters long. Whatever the download layer does with it, the
    // caller sees the same DownloadException("CRL") as for any failed fetch.
    const Identity huge = withPoints("Huge Point", {pki.url("/" + std::string(100000, 'c'))});
    try {
        CrlsManager::getCrls(certs({&huge}));
        ADD_FAILURE() << "no exception";
    } catch (const DownloadException& e) {
        EXPECT_EQ(std::string(e.what()), DownloadException("CRL").what());
    }
}

TEST_F(CrlsManagerTest, AFailedDownloadNamesTheCrl)
{
    // The intermediate's CRL route now fails, so the signer's only distribution point cannot be
    // fetched. The member route throws here instead of logging.
    pki.server.setRoute(PkiScenario::kIntermediateCrl, notFound());
    CrlsManager manager;
    try {
        manager.addCrlsFromCertificate(cert(pki.signer));
        ADD_FAILURE() << "no exception";
    } catch (const DownloadException& e) {
        EXPECT_EQ(std::string(e.what()), DownloadException("CRL").what());
    }
}

TEST_F(CrlsManagerTest, BytesThatAreNotACrlAreLoggedAndKeptOut)
{
    struct Case {
        const char* name;
        std::string body;
    };
    // Three bodies that are not a CRL: markup, a certificate's DER, and a real CRL cut to its
    // first 40 bytes.
    const Case cases[] = {
        {"Html", "<html>CRL</html>"},
        {"Certificate", pki.intermediate.der()},
        {"TruncatedCrl", testpki::der(pki.intermediateCrl.get()).substr(0, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the cache and the log for each case keeps one case's download or error line
        // from satisfying the next case.
        Net::clearCaches();
        log.clear();
        pki.server.setRoute(PkiScenario::kIntermediateCrl, c.body);
        // A body that does not decode gives an object that reports isEmpty instead of throwing.
        // The manager then keeps it out of getCrls and logs the decoding error.
        EXPECT_TRUE(CrlsManager::downloadCrl(pki.url(PkiScenario::kIntermediateCrl))->isEmpty());
        CrlsManager manager;
        manager.addCrlsFromCertificate(cert(pki.signer));
        EXPECT_TRUE(manager.getCrls().empty());
        EXPECT_TRUE(log.contains("ERROR", "Erro ao decodificar CRL."));
    }
}

TEST_F(CrlsManagerTest, EmptyInputsAreLoggedAndIgnored)
{
    CrlsManager manager;
    manager.addCrls(CrlSet{});
    manager.addCrls(std::set<asn1::X509CRL*>{});
    // A default certificate and a certificate without distribution points both add nothing and
    // send no request.
    manager.addCrlsFromCertificate(asn1::X509Certificate());
    manager.addCrlsFromCertificate(cert(pki.root));  // no distribution point
    EXPECT_TRUE(manager.getCrls().empty());
    // Zero hits on the server shows that none of the four calls went on to a download.
    EXPECT_EQ(pki.server.totalHits(), 0u);
    EXPECT_TRUE(log.contains("WARNING", "Houve a tentativa de inserir uma lista de crls vazias no CrlManager"));
    EXPECT_TRUE(
        log.contains("WARNING", "Houve a tentativa de inserir uma crls a partir de um certificado vazio no CrlManager"));
}

TEST_F(CrlsManagerTest, CrlsOfACmsOutliveIt)
{
    CrlsManager manager;
    {
        // The CRLs are embedded in a CMS that is destroyed at the end of this block. The checks
        // after the block show that the manager's CRLs still decode and still encode.
        testpki::CmsOptions options;
        options.crls = {pki.intermediateCrl.get(), pki.rootCrl.get()};
        asn1::CmsContentInfo cms = cmsOf(testpki::cmsSign(pki.signer, kContent, options));
        manager.addCrls(cms.getCrls());
    }
    const CrlSet crls = manager.getCrls();
    ASSERT_EQ(crls.size(), 2u);
    for (const auto& crl : crls) {
        ASSERT_FALSE(crl->isEmpty());
        EXPECT_NE(crl->getAsOpenssl(), nullptr);
        EXPECT_FALSE(crl->getEncoded().empty());
    }
}

}  // namespace
