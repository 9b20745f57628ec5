/*
 * Exercises CertificatesChain against a generated PKI scenario: how a chain walks from its signer
 * through a candidate set (completeness, size, root and the name getLastCertificate answers), and
 * how empty input is either logged and ignored or refused with an exception. Most build tests
 * check which source the INFO log credits (CMS, VRI, DSS, STORE or AIA), and which skipped sources
 * leave a "não levando em consideração" warning. A signer must be known before build, whether from
 * the constructor, setSigner or setCms. The AIA tests drive the fixture's loopback HTTP server
 * with crafted answers and download limits, expecting one exception type and log line per answer.
 */
#include "validation/CertificatesChain.h"

#include "PadesException.h"
#include "validation/CrlsManager.h"
#include "validation/VriDict.h"
#include "win/CertificateManager.h"

#include "chains/ChainsFixture.h"

#include <openssl/x509.h>

#include <functional>
#include <optional>

namespace {

using testpki::ScenarioExtras;
using testpki::Identity;

// X509_NAME_oneline fills buf and returns it, so the result is copied into a std::string before
// buf goes out of scope. The cases compare this text with getSubjectName, so both must render a
// name in the same one-line form.
std::string nameText(const X509_NAME* name)
{
    // Names longer than the buffer come back truncated. The scenario names are far shorter.
    char buf[512];
    return X509_NAME_oneline(name, buf, sizeof buf);
}

class CertificatesChainTest : public ChainsFixture {
protected:
    // A CA certificate with the given subject issued by `issuer` (null: self-signed).
    static Identity ca(const std::string& cn, long serial, const Identity* issuer)
    {
        // The serial is narrowed to a single byte, so it only stays distinct for values up to 255.
        // The callers here pass 0x41 to 0x53.
        testpki::CertSpec spec = testpki::leafSpec("CN=" + cn + ",O=Pades Test,C=BR",
                                                   {static_cast<unsigned char>(serial)});
        // Marking the spec as a CA lets the result issue the other certificates in these tests.
        spec.ca = true;
        return testpki::issueWith(spec, issuer, {});
    }
    std::string subjectOf(const Identity& id) const { return cert(id).getSubjectName(); }
};

// The questions every verifier asks, on chains of known shape.
TEST_F(CertificatesChainTest, WalkAnswersByShapeOfTheChain)
{
    // Shares the intermediate's subject but has its own key, so a walk that matched issuers by
    // name alone would be led off the real path by it.
    const Identity sameSubjectRoot = [&] {
        // Another CA with the intermediate's subject, self-signed, serial 03:
        // later in set order than the intermediate (serial 02).
        testpki::CertSpec spec = testpki::leafSpec("CN=Scenario Intermediate CA,O=Pades Test,C=BR", {0x03});
        spec.ca = true;
        return testpki::issueWith(spec, nullptr, {});
    }();
    // Cross-certificates X (issued by Y) and Y (issued by X): no self-issued end.
    Identity x = ca("Cross X", 0x41, nullptr);
    Identity y = ca("Cross Y", 0x42, &x);
    // A second "Cross X", serial 0x43, issued by Y, while Y was issued by the first X. Together
    // they form a loop of cross-certificates with no self-issued end.
    Identity xByY = testpki::issueWith(
        [] {
            auto spec = testpki::leafSpec("CN=Cross X,O=Pades Test,C=BR", {0x43});
            spec.ca = true;
            return spec;
        }(),
        &y, {});
    // An end-entity certificate under xByY, used as the signer that starts the walk into the loop.
    Identity crossSigner = testpki::issueWith(testpki::leafSpec("CN=Cross Signer,O=Pades Test,C=BR", {0x44}), &xByY, {});

    // One expected outcome per chain shape; root and lastName are compared as subject text.
    struct Case {
        const char* name;
        std::vector<const Identity*> set;
        const Identity* signer;
        bool complete;
        std::size_t size;
        std::optional<std::string> root;  // subject of the root; none: NotFoundCertificateException
        std::string lastName;             // the name getLastCertificate answers
    };
    // Trace of RootMissing: signer to intermediate gives size 2. The intermediate's issuer, the
    // root, is absent, so the chain is incomplete, getRoot throws, and the last name is the root's
    // subject. In the cycle case the walk goes crossSigner, xByY, y, and y's issuer name is xByY's
    // own subject, so it stops at 3 without a root.
    const Case cases[] = {
        {"SelfIssuedSignerAlone", {}, &pki.root, true, 1, subjectOf(pki.root), subjectOf(pki.root)},
        {"WholePath", {&pki.intermediate, &pki.root}, &pki.signer, true, 3, subjectOf(pki.root),
         subjectOf(pki.root)},
        {"RootMissing", {&pki.intermediate}, &pki.signer, false, 2, std::nullopt, subjectOf(pki.root)},
        {"IssuerMissing", {}, &pki.signer, false, 1, std::nullopt, subjectOf(pki.intermediate)},
        // The later one in set order carries the issuer's name, not its key.
        {"SameSubjectTwiceFollowsTheOneWhoseKeySigned", {&pki.intermediate, &sameSubjectRoot, &pki.root},
         &pki.signer, true, 3, subjectOf(pki.root), subjectOf(pki.root)},
        {"OnlyANameLeavesTheWalkWithoutItsIssuer", {&sameSubjectRoot, &pki.root}, &pki.signer, false, 1,
         std::nullopt, subjectOf(pki.intermediate)},
        {"CycleOfCrossCertificatesEnds", {&xByY, &y}, &crossSigner, false, 3, std::nullopt, subjectOf(xByY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only candidates are given here. Until setSigner runs, the chain has nothing to walk
        // from.
        CertificatesChain chain(certs(c.set), false);
        // Setting the signer fills the answers checked below. Without it, isComplete and
        // getLastCertificate throw NotFilledLazyAttribute, as the next test shows.
        chain.setSigner(cert(*c.signer));
        EXPECT_EQ(chain.isComplete(), c.complete);
        EXPECT_EQ(chain.size(), c.size);
        if (c.root) {
            EXPECT_EQ(chain.getRoot().getSubjectName(), *c.root);
        } else {
            EXPECT_THROW(chain.getRoot(), NotFoundCertificateException);
        }
        // getLastCertificate answers a name rather than a certificate: the issuer name where the
        // walk stopped. For a complete chain that is the root's own subject.
        EXPECT_EQ(nameText(chain.getLastCertificate().get()), c.lastName);
    }
}

TEST_F(CertificatesChainTest, WithoutSignerTheQuestionsSayNotEnoughInformation)
{
    CertificatesChain chain(certs({&pki.intermediate, &pki.root}), false);
    // Size stays zero while no signer is set, even though two candidates are held.
    EXPECT_EQ(chain.size(), 0u);
    EXPECT_THROW(chain.isComplete(), NotFilledLazyAttribute);
    EXPECT_THROW(chain.getLastCertificate(), NotFilledLazyAttribute);
    try {
        chain.getRoot();
        ADD_FAILURE() << "no exception";
    } catch (const NotFoundCertificateException& e) {
        EXPECT_STREQ(e.what(), "Não há informações suficientes para obter o certificado do assinador");
    }
    // A default-constructed chain answers false here instead of throwing, unlike a chain that
    // holds candidates but no signer.
    EXPECT_FALSE(CertificatesChain().isComplete());
    EXPECT_TRUE(CertificatesChain().isEmpty());
}

TEST_F(CertificatesChainTest, ASignerMissingFromTheSetLeavesTheChainIncomplete)
{
    // The CMS's signer is the chain's signer, but only its issuers are in the set.
    CertificatesChain chain(certs({&pki.intermediate, &pki.root}), false);
    // The signer comes from the CMS, yet the tests below expect size 0 and an incomplete chain.
    // Identifying the signer this way does not put it in the walk the way setSigner does.
    chain.setCms(signedBy(pki.signer));
    EXPECT_EQ(chain.getSigner().getSubjectName(), subjectOf(pki.signer));
    EXPECT_FALSE(chain.isComplete());
    EXPECT_EQ(chain.size(), 0u);
    try {
        chain.getRoot();
        ADD_FAILURE() << "no exception";
    } catch (const NotFoundCertificateException& e) {
        // This message differs from the missing-signer one above: here the signer is known but no
        // root was reached.
        EXPECT_STREQ(e.what(), "Não foi possível encontrar um certificado de root na cadeia atual");
    }
}

TEST_F(CertificatesChainTest, EmptyInputsAreLoggedOrRefused)
{
    // Empty signer, certificate and list inputs are only logged as warnings, and the chain stays
    // empty. An empty CMS, a null VRI, getSigner and build all throw instead.
    CertificatesChain chain;
    chain.setSigner(asn1::X509Certificate());
    chain.addCertificate(asn1::X509Certificate());
    chain.addCertificates({});
    EXPECT_TRUE(chain.isEmpty());
    EXPECT_TRUE(log.contains("WARNING", "Houve tentativa de inserir um certificado de assinador vazio na cadeia"));
    EXPECT_TRUE(log.contains("WARNING", "Houve tentativa de inserir um certificado vazio na cadeia"));
    EXPECT_TRUE(log.contains("WARNING", "Houve tentativa de inserir uma lista de certificados vazio na cadeia"));
    EXPECT_THROW(chain.setCms(asn1::CmsContentInfo()), NotFoundCertificateException);
    EXPECT_THROW(chain.setVri(nullptr), NotFoundCertificateException);
    EXPECT_THROW(chain.getSigner(), NotFoundCertificateException);
    try {
        chain.build();
        ADD_FAILURE() << "no exception";
    } catch (const NotFoundCertificateException& e) {
        EXPECT_STREQ(e.what(), "Não é possível construir a cadeia sem um certificado de assinador");
    }
}

TEST_F(CertificatesChainTest, ACmsCarryingThePathCompletesTheChainInTheFirstStep)
{
    CertificatesChain chain;
    // The CMS carries the whole path, so the first step completes the chain.
    chain.setCms(signedBy(pki.signer, {&pki.intermediate, &pki.root}));
    chain.build();
    EXPECT_TRUE(log.contains("INFO", "Cadeia construída pelo(a) CMS"));
    // The VRI step's skip warning is absent, which shows the build stopped after the CMS step.
    EXPECT_FALSE(log.contains("WARNING", "não levando em consideração o VRI"));
    EXPECT_EQ(chain.getRoot().getSubjectName(), subjectOf(pki.root));
    EXPECT_EQ(chain.size(), 3u);
    // Zero server hits shows that no AIA download happened.
    EXPECT_EQ(pki.server.totalHits(), 0u);
}

TEST_F(CertificatesChainTest, AChainCompleteBeforeTheBuildRunsNoStep)
{
    CertificatesChain chain(certs({&pki.intermediate, &pki.root}), false);
    chain.setSigner(cert(pki.signer));
    chain.build();
    EXPECT_TRUE(log.contains("WARNING", "A Cadeia já estava completa"));
    // No INFO line at all: the already-complete chain made build skip every step.
    EXPECT_EQ(log.count("INFO"), 0u);
    EXPECT_EQ(chain.getRoot(), cert(pki.root));

    // A self-issued root passed alone yields a one-certificate chain whose root is itself.
    CertificatesChain lone(cert(pki.root), true);
    EXPECT_EQ(lone.getRoot(), cert(pki.root));
    EXPECT_EQ(lone.size(), 1u);
}

TEST_F(CertificatesChainTest, TheEntryOfTheSecurityStoreCompletesTheChain)
{
    // The entry holds the whole path. There is no CMS, so the CMS step is skipped with a warning
    // before the VRI step completes the chain.
    VriDict entry(certs({&pki.intermediate, &pki.root}), CrlSet{}, "ABCDEF");
    CertificatesChain chain(cert(pki.signer), false);
    chain.setVri(&entry);
    chain.build();
    EXPECT_TRUE(log.contains("WARNING", "Construção da cadeia não levando em consideração o CMS"));
    EXPECT_TRUE(log.contains("INFO", "Cadeia construída pelo(a) VRI"));
    EXPECT_EQ(chain.size(), 3u);
}

// The document's security store is a source after the VRI entry: what an
// entry holds only adds candidates, and a look-alike of the intermediate
// there (its name, serial number and issuer name, another key) neither stops
// the build nor pushes the intermediate out.
TEST_F(CertificatesChainTest, TheSecurityStoreAndTheStoresGoOnAfterAnEntryOfLookAlikes)
{
    // Serial 0x02 matches the intermediate's. The CN given here is replaced by the intermediate's
    // subject two lines below.
    testpki::CertSpec spec = testpki::leafSpec("CN=lookalike", {0x02});
    spec.ca = true;
    spec.subjectName = X509_get_subject_name(pki.intermediate.cert.get());
    // Issued by the forged root, which the assertion that follows shows carries the real root's
    // name. The look-alike therefore matches the intermediate by every name field but holds a
    // different key.
    const Identity lookalike = testpki::issueWith(spec, &pki.forgedRoot, {});
    ASSERT_EQ(cert(lookalike).getIssuerName(), cert(pki.intermediate).getIssuerName());
    // This entry cannot complete the signer's chain by key, so the build has to go on to later
    // sources.
    VriDict entry(certs({&lookalike, &pki.forgedRoot}), CrlSet{}, "ABCDEF");

    CertificatesChain stored(cert(pki.signer), false);
    stored.setVri(&entry);
    // The true path is in the document's security store, so the DSS step finishes the chain.
    stored.setSecurityStoreCertificates({cert(pki.intermediate), cert(pki.root)});
    stored.build();
    EXPECT_TRUE(log.contains("INFO", "Cadeia construída pelo(a) DSS"));
    // Compared by encoding, because the forged root shares the real root's name.
    EXPECT_EQ(stored.getRoot().getEncoded(), cert(pki.root).getEncoded());

    // Without a DSS list, the Windows-store emulation in the fixture's data folder provides the
    // path.
    putInStore("CA", pki.intermediate, "intermediate.pem");
    putInStore("ROOT", pki.root, "root.pem");
    CertificatesChain fromStores(cert(pki.signer), false);
    fromStores.setVri(&entry);
    fromStores.build();
    EXPECT_TRUE(log.contains("INFO", "Cadeia construída pelo(a) STORE"));
    const std::vector<asn1::X509Certificate> ordered = fromStores.getCertificatesPathFirst();
    // Five certificates: the three-certificate path first, then the two look-alikes from the
    // entry, kept as candidates. size counts the path only.
    ASSERT_EQ(ordered.size(), 5u);
    EXPECT_EQ(ordered[0].getEncoded(), cert(pki.signer).getEncoded());
    EXPECT_EQ(ordered[1].getEncoded(), cert(pki.intermediate).getEncoded());
    EXPECT_EQ(ordered[2].getEncoded(), cert(pki.root).getEncoded());
    EXPECT_EQ(fromStores.size(), 3u);
}

TEST_F(CertificatesChainTest, TheStoresCompleteTheChainPassByPass)
{
    putInStore("CA", pki.intermediate, "intermediate.pem");
    putInStore("ROOT", pki.root, "root.pem");
    CertificatesChain chain(cert(pki.signer), false);
    chain.build();
    EXPECT_TRUE(log.contains("WARNING", "Construção da cadeia não levando em consideração o CMS"));
    EXPECT_TRUE(log.contains("WARNING", "Construção da cadeia não levando em consideração o VRI"));
    EXPECT_TRUE(log.contains("INFO", "Cadeia construída pelo(a) STORE"));
    EXPECT_EQ(chain.size(), 3u);
    // The store step finished the chain, so the AIA address was never fetched.
    EXPECT_EQ(pki.server.totalHits(), 0u);

    CertificatesChain again(cert(pki.signer), false);
    // Called directly on a fresh chain, completeChain answers 2 for this two-certificate path
    // above the signer.
    EXPECT_EQ(CertificateManager::completeChain(again), 2u);
}

TEST_F(CertificatesChainTest, AStorePassThatFindsNothingEndsTheStepAndTheAddressesFollow)
{
    // Only the intermediate is installed, so the store pass that looks for the root's name finds
    // nothing and ends the store step with a warning.
    putInStore("CA", pki.intermediate, "intermediate.pem");
    CertificatesChain chain(cert(pki.signerPem), false);
    chain.build();
    EXPECT_TRUE(log.contains("WARNING", "Não foi encontrado nenhum certificado na windows store com o nome: " +
                                            subjectOf(pki.root)));
    EXPECT_TRUE(log.contains("INFO", "Cadeia construída pelo(a) AIA"));
    EXPECT_TRUE(log.contains("TRACE", "Codificação PEM"));
    // This signer's AIA points at the PEM route, fetched exactly once to get the missing root.
    EXPECT_EQ(pki.server.hits(testpki::PkiScenario::kIntermediateIssuersPem), 1u);
    EXPECT_EQ(chain.size(), 3u);
}

TEST_F(CertificatesChainTest, StorePassesEndOnACycleOfCrossCertificates)
{
    // Same loop of cross-certificates as in the walk test, but this time served from the CA store.
    Identity x = ca("Store Cross X", 0x51, nullptr);
    Identity y = ca("Store Cross Y", 0x52, &x);
    auto xSpec = testpki::leafSpec("CN=Store Cross X,O=Pades Test,C=BR", {0x53});
    xSpec.ca = true;
    Identity xByY = testpki::issueWith(xSpec, &y, {});
    Identity leaf = testpki::issueWith(testpki::leafSpec("CN=Store Cross Leaf,O=Pades Test,C=BR", {0x54}), &xByY, {});
    putInStore("CA", xByY, "x.pem");
    putInStore("CA", y, "y.pem");
    CertificatesChain chain(cert(leaf), false);
    // The store passes follow leaf, xByY, y, and then y's issuer name leads back to xByY.
    // completeChain answers 3 and the chain stays incomplete.
    EXPECT_EQ(CertificateManager::completeChain(chain), 3u);
    EXPECT_FALSE(chain.isComplete());
    // The stores could not finish, and this leaf offers no AIA address, so build gives up with
    // IncompleteChainException.
    EXPECT_THROW(chain.build(), IncompleteChainException);
    EXPECT_TRUE(log.contains("WARNING", "Não foi possível obter o AIA do certificado do assinador."));
}

// What the signer's issuer address answers, and what the build makes of it.
TEST_F(CertificatesChainTest, IssuerDownloadsByAnswer)
{
    // The route the scenario signer's caIssuers address points at. Each case replaces its answer.
    const std::string route = testpki::PkiScenario::kIntermediateIssuers;
    // Each outcome maps to the exception that build is expected to throw, or to no exception for
    // Complete.
    enum class Outcome { Complete, Incomplete, NoData, Download };
    struct Case {
        const char* name;
        HttpTestServer::Route answer;
        Outcome outcome;
        const char* logLevel;
        const char* logText;
        // Optional download limits for the case, applied after the defaults are restored.
        std::function<void()> limits;
    };
    auto body = [](std::string bytes) {
        HttpTestServer::Route r;
        r.body = std::move(bytes);
        return r;
    };
    // A body that never ends, paired in its case with a 64 KiB body cap so the download fails.
    HttpTestServer::Route endless;
    endless.mode = HttpTestServer::Mode::Endless;
    // 4096 bytes sent slowly at 50 ms intervals. Its case sets a 300 ms deadline that must end the
    // download before the body is complete.
    HttpTestServer::Route slow = body(std::string(4096, 'x'));
    slow.mode = HttpTestServer::Mode::Trickle;
    slow.trickleInterval = std::chrono::milliseconds(50);
    // Incomplete cases reach the AIA step but end without a root. For example,
    // DerCmsWithTheIssuerOnly adds only the intermediate, and nothing supplies the root. An empty
    // body gives NoDataAiaException, while a 404 or a limit hit gives DownloadException.
    const Case cases[] = {
        {"DerCmsWithThePath", body(testpki::certsOnlyDer({pki.intermediate.cert.get(), pki.root.cert.get()})),
         Outcome::Complete, "TRACE", "Codificação DER", {}},
        {"PemPkcs7WithThePath", body(testpki::certsOnlyPem({pki.intermediate.cert.get(), pki.root.cert.get()})),
         Outcome::Complete, "TRACE", "Codificação PEM", {}},
        {"DerCmsWithTheIssuerOnly", body(testpki::certsOnlyDer({pki.intermediate.cert.get()})), Outcome::Incomplete,
         "TRACE", "Codificação DER", {}},
        {"DerCmsWithoutCertificates", body(testpki::certsOnlyDer({})), Outcome::Incomplete, "WARNING",
         "Houve a tentativa de extrair certificados X509 do AIA mas não havia nenhum", {}},
        {"PemPkcs7OfTypeData", body(testpki::dataPkcs7Pem()), Outcome::Incomplete, "WARNING",
         "Houve a tentativa de extrair certificados PKCS7 do AIA mas não havia nenhum.", {}},
        {"HtmlPage", body("<html><body>Not a certificate</body></html>"), Outcome::Incomplete, "WARNING",
         "Houve a tentativa de extrair certificados PKCS7 do AIA mas não havia nenhum.", {}},
        {"PemCertificateOnly", body(pki.intermediate.pem()), Outcome::Incomplete, "WARNING",
         "Houve a tentativa de extrair certificados PKCS7 do AIA mas não havia nenhum.", {}},
        {"EmptyBody", body(""), Outcome::NoData, nullptr, nullptr, {}},
        {"NotFound", notFound(), Outcome::Download, nullptr, nullptr, {}},
        {"Endless", endless, Outcome::Download, nullptr, nullptr,
         [] {
             Net::Limits l;
             l.maxBody = 64 * 1024;
             Net::setLimits(l);
         }},
        {"Slow", slow, Outcome::Download, nullptr, nullptr,
         [] {
             Net::Limits l;
             l.deadline = std::chrono::milliseconds(300);
             Net::setLimits(l);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Caches are cleared so that a previous case's answer for the same address is not reused.
        Net::clearCaches();
        // Limits are reset so that the Endless or Slow limit does not carry over into later cases.
        Net::setLimits(Net::Limits{});
        if (c.limits)
            c.limits();
        // The log is cleared so the log check sees only this case's lines.
        log.clear();
        pki.server.setRoute(route, c.answer);
        CertificatesChain chain(cert(pki.signer), false);
        switch (c.outcome) {
        case Outcome::Complete:
            EXPECT_NO_THROW(chain.build());
            EXPECT_TRUE(log.contains("INFO", "Cadeia construída pelo(a) AIA"));
            EXPECT_EQ(chain.size(), 3u);
            break;
        case Outcome::Incomplete:
            EXPECT_THROW(chain.build(), IncompleteChainException);
            break;
        case Outcome::NoData:
            EXPECT_THROW(chain.build(), NoDataAiaException);
            break;
        case Outcome::Download:
            EXPECT_THROW(chain.build(), DownloadException);
            break;
        }
        // Cases without log text only check the outcome.
        if (c.logText != nullptr) {
            EXPECT_TRUE(log.contains(c.logLevel, c.logText));
        }
    }
}

// Hostile or unusable authorityInfoAccess extensions of the signer.
TEST_F(CertificatesChainTest, AuthorityInfoAccessByContent)
{
    // NoAddress covers entries with no plain http caIssuers address. Those builds fail as
    // incomplete without touching the server.
    enum class Outcome { NoAddress, Invalid, Download };
    struct Case {
        const char* name;
        ScenarioExtras extras;
        Outcome outcome;
    };
    auto entries = [](std::vector<std::string> aia) {
        ScenarioExtras e;
        e.aia = std::move(aia);
        return e;
    };
    auto raw = [](std::string der) {
        ScenarioExtras e;
        e.aiaDer = std::move(der);
        return e;
    };
    // The server's base address, used for the OCSP-only entry and the oversized URL.
    const std::string host = pki.url("");
    const Case cases[] = {
        {"OnlyOcsp", entries({"OCSP;URI:" + host + "/ocsp"}), Outcome::NoAddress},
        {"CaIssuersAsDnsName", entries({"caIssuers;DNS:issuers.example"}), Outcome::NoAddress},
        {"CaIssuersAsFile", entries({"caIssuers;URI:file:///etc/passwd"}), Outcome::NoAddress},
        {"CaIssuersAsLdap", entries({"caIssuers;URI:ldap://127.0.0.1/cn=ca"}), Outcome::NoAddress},
        {"CaIssuersAsHttps", entries({"caIssuers;URI:https://127.0.0.1/ca.p7c"}), Outcome::NoAddress},
        {"EmptySequence", raw(std::string("\x30\x00", 2)), Outcome::Invalid},
        {"NotASequence", raw(std::string("\x04\x01\x00", 3)), Outcome::Invalid},
        {"Truncated", raw(std::string("\x30\x10\x30\x0e", 4)), Outcome::Invalid},
        {"HugeUrl", entries({"caIssuers;URI:" + host + "/" + std::string(100000, 'a')}), Outcome::Download},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Baseline hit count per case, because the server keeps counting across cases.
        const std::size_t hitsBefore = pki.server.totalHits();
        // Each case issues a fresh signer whose authorityInfoAccess comes from the case's extras.
        CertificatesChain chain(cert(pki.issueSigner(std::string("AIA ") + c.name, 0x3001, c.extras)), false);
        switch (c.outcome) {
        case Outcome::NoAddress:
            EXPECT_THROW(chain.build(), IncompleteChainException);
            EXPECT_TRUE(log.contains("WARNING", "Não foi possível obter o AIA do certificado do assinador."));
            EXPECT_EQ(pki.server.totalHits(), hitsBefore);
            break;
        case Outcome::Invalid:
            EXPECT_THROW(chain.build(), InvalidAiaException);
            break;
        case Outcome::Download:
            EXPECT_THROW(chain.build(), DownloadException);
            break;
        }
    }
}

TEST_F(CertificatesChainTest, ACmsWithAThousandCertificatesBuildsOnce)
{
    // Copies of one end-entity certificate under 1000 subjects and serial
    // numbers, signed again by the intermediate (no key made per copy).
    const Identity model = pki.issueSigner("Bulk", 0x6000);
    std::vector<testpki::CertPtr> bulk;
    // Raw pointers for cmsSignBy. bulk owns the copies and outlives the CMS signing.
    std::vector<const X509*> carried{pki.intermediate.cert.get(), pki.root.cert.get()};
    for (long i = 0; i < 1000; ++i) {
        testpki::CertPtr copy(X509_dup(model.cert.get()));
        ASSERT_NE(copy, nullptr);
        // Serials run from 0x10000 for i = 0 to 0x103E7 for i = 999, all distinct.
        ASSERT_EQ(ASN1_INTEGER_set(X509_get_serialNumber(copy.get()), 0x10000 + i), 1);
        X509_NAME* subject = X509_get_subject_name(copy.get());
        const std::string cn = "Bulk " + std::to_string(i);
        // The removed entry is returned to the caller, who must free it. The common name is then
        // added again with the per-copy text.
        X509_NAME_ENTRY* entry = X509_NAME_delete_entry(subject, X509_NAME_get_index_by_NID(subject, NID_commonName, -1));
        X509_NAME_ENTRY_free(entry);
        ASSERT_EQ(X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, 0, 0),
                  1);
        // Editing the serial and subject invalidates the old signature, so each copy is signed
        // again with the intermediate's key. The public key stays the model's.
        ASSERT_GT(X509_sign(copy.get(), pki.intermediate.key.get(), EVP_sha256()), 0);
        carried.push_back(copy.get());
        bulk.push_back(std::move(copy));
    }
    CertificatesChain chain;
    chain.setCms(cmsOf(testpki::cmsSignBy({&pki.signer}, kContent, carried)));
    chain.build();
    EXPECT_EQ(chain.size(), 3u);
    // 1003 = 1000 copies + intermediate + root + the signer. The chain itself is still the
    // three-certificate path.
    EXPECT_EQ(chain.getCertificates().size(), 1003u);
    EXPECT_TRUE(log.contains("INFO", "Cadeia construída pelo(a) CMS"));
}

}  // namespace
