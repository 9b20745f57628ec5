// Verification of documents that carry a Document Security Store: validation
// data, the policy list, its signature and the policy taken from the signature's
// VRI entry, the mandated /DSS and /VRI entries, and stores that a forger made.
#include "engine/DSEngineVerifier.h"

#include "Messages.h"
#include "PadesException.h"
#include "support/common/LogCapture.h"
#include "support/common/TempFolder.h"
#include "support/pki/PkiScenario.h"
#include "support/policy/PolicyBuilder.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/verify/SignedDocumentRequest.h"
#include "support/verify/VerifyFixture.h"
#include "support/verify/VerifyFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testpolicy::PolicyKind;
using testpolicy::PolicySpec;
using testverify::SignedDocumentRequest;
using testverify::VerifyScenario;

const testpki::TestPki& pki() { return testpki::TestPki::instance(); }

std::string crlDer(const testpki::CrlPtr& crl) { return testpki::der(crl.get()); }

class LongTermValidation : public VerifyFixture {
protected:
    // A document signed under kind, then given the store that `fill` describes
    // (the signature's VRI key is passed in), then a document time-stamp.
    std::string document(PolicyKind kind, const std::function<void(signedpdf::DssSpec&, const std::string&)>& fill,
                         signedpdf::SignatureSpec spec = {}, bool documentTimeStamp = true)
    {
        const std::string path = folder.file("ltv.pdf");
        if (!spec.value)
            spec.value = [this, kind](const std::string& covered) { return scenario->sign(kind, covered); };
        signedpdf::SignedPdfBuilder pdf(path);
        pdf.sign(spec);
        signedpdf::DssSpec dss;
        fill(dss, signedpdf::vriKey(pdf.contents().at(0)));
        pdf.addDss(dss);
        if (documentTimeStamp)
            pdf.timeStamp();
        return path;
    }

    // The entry of a signature with the chain above the signer and its CRLs.
    static signedpdf::VriSpec chainEntry(const std::string& key)
    {
        signedpdf::VriSpec entry;
        entry.key = key;
        entry.certs = {pki().intermediate.der(), pki().root.der()};
        entry.crls = {crlDer(pki().intermediateCrl), crlDer(pki().rootCrl)};
        return entry;
    }

    // The same with CRLs issued now, after the signature and its time-stamp:
    // the intermediate's revokes serial 0x0BAD (dated an hour ago).
    static signedpdf::VriSpec freshChainEntry(const std::string& key)
    {
        signedpdf::VriSpec entry = chainEntry(key);
        entry.crls = {crlDer(testpki::makeCrlAt(pki().intermediate, {0x0BAD}, 0, 7 * 86400)),
                      crlDer(testpki::makeCrlAt(pki().root, {}, 0, 7 * 86400))};
        return entry;
    }

    // The archival entry: chain, CRLs, the list, its signature and the policy.
    signedpdf::VriSpec archivalEntry(const std::string& key)
    {
        signedpdf::VriSpec entry = chainEntry(key);
        entry.lpaArtifacts = {scenario->repository().lpaDer()};
        entry.lpaSignatures = {scenario->repository().lpaSignatureDer()};
        entry.policyArtifacts = {scenario->repository().policyDer(PolicyKind::AdRa)};
        return entry;
    }

    std::string outcome(const std::string& path, bool checkRevocation = false)
    {
        SignedDocumentRequest request(path, 0, checkRevocation);
        DSEngineVerifier().verify(request.params());
        lastId = request.result("id").value_or(-1);
        ltvStatus = request.intProperty("LTVStatus").value_or(-1);
        goOnline = request.boolProperty("RevocationGoOnline").value_or(false);
        return validationMessage;
    }

    std::size_t hits(const std::string& route) { return scenario->repository().server().hits(route); }

    TempFolder folder;
    int lastId = -1;
    int ltvStatus = -1;
    bool goOnline = false;
};

TEST_F(LongTermValidation, CompleteReferencesWithTheirValidationData)
{
    const std::string path = document(PolicyKind::AdRc, [](signedpdf::DssSpec& dss, const std::string& key) {
        dss.entries = {chainEntry(key)};
        dss.certs = {pki().intermediate.der(), pki().root.der()};
        dss.crls = {crlDer(pki().intermediateCrl)};
    });
    LogCapture log;
    EXPECT_EQ(outcome(path), "");
    EXPECT_EQ(lastId, 4);
    EXPECT_EQ(ltvStatus, 1);
    EXPECT_FALSE(goOnline);
    // The document time-stamp covers the signature and verifies: its time is the reference.
    EXPECT_TRUE(log.contains("INFO", "Carimbo do tempo (DocTimestamp): "));
    EXPECT_FALSE(log.contains("WARNING", "DocTimestamp"));
    EXPECT_FALSE(log.contains("WARNING", "usando o tempo local"));
}

TEST_F(LongTermValidation, WithoutDocumentTimeStampTheLocalTimeIsTheReference)
{
    const std::string path = document(
        PolicyKind::AdRc,
        [](signedpdf::DssSpec& dss, const std::string& key) {
            dss.entries = {chainEntry(key)};
            dss.crls = {crlDer(pki().intermediateCrl)};
        },
        {}, false);
    LogCapture log;
    EXPECT_EQ(outcome(path), "");
    EXPECT_TRUE(log.contains("WARNING", "usando o tempo local"));
    EXPECT_TRUE(log.contains("INFO", "Tempo Local: "));
}

TEST_F(LongTermValidation, StoreWithoutCrlsAsksToGoOnline)
{
    PolicySpec spec = testpolicy::defaultPolicy(PolicyKind::AdRc);
    spec.verifierExtensions.reset();
    scenario->repository().setPolicy(PolicyKind::AdRc, spec);
    const std::string path = document(PolicyKind::AdRc, [](signedpdf::DssSpec& dss, const std::string& key) {
        dss.entries = {chainEntry(key)};
    });
    EXPECT_EQ(outcome(path), "");
    EXPECT_TRUE(goOnline);
}

TEST_F(LongTermValidation, ArchivalReferencesFromTheStoreDownloadNothing)
{
    for (const bool compress : {false, true}) {
        const std::string path = document(PolicyKind::AdRa, [&](signedpdf::DssSpec& dss, const std::string& key) {
            dss.entries = {archivalEntry(key)};
            dss.compress = compress;
        });
        LogCapture log;
        EXPECT_EQ(outcome(path), "") << "compressed " << compress;
        EXPECT_EQ(lastId, 4);
        EXPECT_TRUE(log.contains("INFO", "Carimbo do tempo (DocTimestamp): "));
        EXPECT_FALSE(log.contains("WARNING", "DocTimestamp"));
        EXPECT_FALSE(log.contains("WARNING", "usando o tempo local"));
    }
    EXPECT_EQ(hits(testpolicy::kLpaPath), 0u);
    EXPECT_EQ(hits(testpolicy::kLpaSignaturePath), 0u);
    EXPECT_EQ(hits(testpolicy::policyPath(PolicyKind::AdRa)), 0u);
}

TEST_F(LongTermValidation, ArchivalEntryWithoutListSignature)
{
    const std::string path = document(PolicyKind::AdRa, [&](signedpdf::DssSpec& dss, const std::string& key) {
        dss.entries = {archivalEntry(key)};
        dss.entries[0].lpaSignatures.clear();
    });
    EXPECT_EQ(outcome(path), getMessage("pades.lpa_signature.not_found"));
    EXPECT_EQ(hits(testpolicy::kLpaSignaturePath), 0u);
}

TEST_F(LongTermValidation, ArchivalEntryWithoutPolicy)
{
    const std::string path = document(PolicyKind::AdRa, [&](signedpdf::DssSpec& dss, const std::string& key) {
        dss.entries = {archivalEntry(key)};
        dss.entries[0].policyArtifacts.clear();
    });
    EXPECT_EQ(outcome(path), getMessage("pades.pa.not_found"));
}

TEST_F(LongTermValidation, ListCheckedIsTheOneItsSignatureCovers)
{
    // The entry's first list is the signed one, which has expired; a second,
    // unsigned list with a later nextUpdate follows it.
    testpolicy::LpaSpec expired = scenario->repository().defaultLpa();
    expired.nextUpdate = "20210101000000Z";
    scenario->repository().setLpa(expired);
    testpolicy::LpaSpec fresh = expired;
    fresh.nextUpdate = "20491231235959Z";
    const std::string forged = testpolicy::buildLpa(fresh);
    const std::string path = document(PolicyKind::AdRa, [&](signedpdf::DssSpec& dss, const std::string& key) {
        dss.entries = {archivalEntry(key)};
        dss.entries[0].lpaArtifacts.push_back(forged);
    });
    EXPECT_EQ(outcome(path), getMessage("pades.lpa_signature.expired"));
}

TEST_F(LongTermValidation, ForgedListInTheEntryFailsItsSignature)
{
    testpolicy::LpaSpec fresh = scenario->repository().defaultLpa();
    fresh.nextUpdate = "20491231235959Z";
    const std::string forged = testpolicy::buildLpa(fresh);
    const std::string path = document(PolicyKind::AdRa, [&](signedpdf::DssSpec& dss, const std::string& key) {
        dss.entries = {archivalEntry(key)};
        dss.entries[0].lpaArtifacts = {forged};
    });
    const std::string message = outcome(path);
    EXPECT_EQ(lastId, 2);
    EXPECT_EQ(message.rfind(getMessage("pdf.lpa_signature.verification_failure"), 0), 0u) << message;
}

TEST_F(LongTermValidation, ListInTheEntrySignedByAnotherCertificateOfTheAnchor)
{
    // A list, its signature and a policy of the signer's own making, all under
    // the trusted root: the list's signer is not the pinned one.
    const testpki::Identity& user = pki().signer;
    const std::string path = document(PolicyKind::AdRa, [&](signedpdf::DssSpec& dss, const std::string& key) {
        dss.entries = {archivalEntry(key)};
        dss.entries[0].lpaSignatures = {testpki::cmsSign(user, scenario->repository().lpaDer())};
    });
    LogCapture log;
    EXPECT_EQ(outcome(path), getMessage("pades.lpa_signature.cms_error"));
    EXPECT_EQ(lastId, 2);
    EXPECT_TRUE(log.contains("ERROR", "LPA_SIGNER_SHA256"));
    EXPECT_EQ(hits(testpolicy::kLpaSignaturePath), 0u);
}

TEST_F(LongTermValidation, PolicyInTheEntryIsProvedAgainstTheList)
{
    // Same policy information and hash, another hash algorithm named: the
    // signature's policy hash still matches, the file's digest does not.
    PolicySpec other = testpolicy::defaultPolicy(PolicyKind::AdRa);
    other.hashAlgorithm = testpolicy::oids::kSha1;
    const std::string otherDer = testpolicy::buildPolicy(other);
    ASSERT_NE(otherDer, scenario->repository().policyDer(PolicyKind::AdRa));
    const std::string path = document(PolicyKind::AdRa, [&](signedpdf::DssSpec& dss, const std::string& key) {
        dss.entries = {archivalEntry(key)};
        dss.entries[0].policyArtifacts = {otherDer};
    });
    EXPECT_EQ(outcome(path), getMessage("pades.pa.invalid_hash"));
}

TEST_F(LongTermValidation, EntryRootIsFoundFromTheSigner)
{
    // A self-signed certificate whose serial number sorts before every other
    // of the entry must not be taken for the start of the signer's path.
    const testpki::Identity zero =
        testpki::TestPki::issue({"CN=Zero Serial Root,O=Elsewhere,C=BR", {0x00}, true, 3, false, {}, nullptr, {}},
                                nullptr);
    const std::string path = document(PolicyKind::AdRc, [&](signedpdf::DssSpec& dss, const std::string& key) {
        dss.entries = {chainEntry(key)};
        dss.entries[0].certs.push_back(zero.der());
        dss.crls = {crlDer(pki().intermediateCrl)};
    });
    EXPECT_EQ(outcome(path), "");
}

TEST_F(LongTermValidation, StoreOfAnotherDocument)
{
    // Complete references need the signature's own entry; the store names
    // another signature only.
    const std::string path = document(PolicyKind::AdRc, [](signedpdf::DssSpec& dss, const std::string&) {
        dss.entries = {chainEntry(signedpdf::vriKey("another signature value"))};
        dss.crls = {crlDer(pki().intermediateCrl)};
    });
    EXPECT_EQ(outcome(path), getMessage("pades.mandated_entries.error.missing_vri"));
}

TEST_F(LongTermValidation, RevokedSignerInTheEntrysCrl)
{
    testpki::CertSpec spec = testpki::leafSpec("CN=Revoked Signer,O=Pades Test,C=BR", {0x0B, 0xAD});
    spec.policies = {testpki::kTestCertificatePolicy};
    const testpki::Identity revoked = testpki::TestPki::issue(spec, &pki().intermediate);
    signedpdf::SignatureSpec signature;
    signature.value = [&](const std::string& covered) {
        return scenario->sign(PolicyKind::AdRc, covered, true, &revoked);
    };
    const std::string path = document(
        PolicyKind::AdRc,
        [](signedpdf::DssSpec& dss, const std::string& key) { dss.entries = {freshChainEntry(key)}; }, signature);
    EXPECT_EQ(outcome(path, true), getMessage("pdf.cms.cert_revoked"));
}

TEST_F(LongTermValidation, EntryWithCrlsOfAnotherIssuer)
{
    const testpki::Identity other =
        testpki::TestPki::issue({"CN=Other CRL Issuer,O=Elsewhere,C=BR", {0x6F}, true, 3, false, {}, nullptr, {}},
                                nullptr);
    const std::string path = document(PolicyKind::AdRc, [&](signedpdf::DssSpec& dss, const std::string& key) {
        dss.entries = {chainEntry(key)};
        dss.entries[0].crls = {testpki::der(testpki::TestPki::makeCrl(other, {}).get())};
    });
    // No CRL of the path's issuers stands in: the current ones are fetched,
    // and their addresses do not answer.
    const std::string message = outcome(path, true);
    EXPECT_EQ(lastId, 1);
    EXPECT_EQ(message, DownloadException("CRL").what());
}

TEST_F(LongTermValidation, AnOlderCrlCarriedByTheSignatureDoesNotHideTheEntrysRevocation)
{
    // The entry's CRL of the intermediate revokes the signer; the signature
    // carries an older one of the same issuer that does not.
    testpki::CertSpec spec = testpki::leafSpec("CN=Revoked Signer,O=Pades Test,C=BR", {0x0B, 0xAD});
    spec.policies = {testpki::kTestCertificatePolicy};
    const testpki::Identity revoked = testpki::TestPki::issue(spec, &pki().intermediate);
    const testpki::CrlPtr older = testpki::makeCrlAt(pki().intermediate, {}, -3 * 3600, 7 * 86400);
    signedpdf::SignatureSpec signature;
    signature.value = [&](const std::string& covered) {
        testpki::CmsOptions options;
        options.crls = {older.get()};
        const auto& repository = scenario->repository();
        return testverify::withSignatureTimeStamp(testverify::signUnderPolicy(
            revoked, covered, repository.policyDer(PolicyKind::AdRc), repository.policyUrl(PolicyKind::AdRc),
            options));
    };
    const std::string path = document(
        PolicyKind::AdRc,
        [](signedpdf::DssSpec& dss, const std::string& key) { dss.entries = {freshChainEntry(key)}; }, signature);
    EXPECT_EQ(outcome(path, true), getMessage("pdf.cms.cert_revoked"));
}

// ---- Trust points against the proved root ---------------------------------------------------

// A PKI whose root the ROOT store holds but no policy trusts, with a signer and
// a time-stamp authority that name the test certificate policy.
struct OtherPki {
    OtherPki()
    {
        testpki::CertSpec rootSpec = testpki::leafSpec("CN=Other Root CA,O=Elsewhere,C=BR", {0x71});
        rootSpec.ca = true;
        root = testpki::TestPki::issue(rootSpec, nullptr);
        testpki::CertSpec intermediateSpec = testpki::leafSpec("CN=Other Intermediate CA,O=Elsewhere,C=BR", {0x72});
        intermediateSpec.ca = true;
        intermediate = testpki::TestPki::issue(intermediateSpec, &root);
        testpki::CertSpec signerSpec = testpki::leafSpec("CN=Other Signer,O=Elsewhere,C=BR", {0x73});
        signerSpec.policies = {testpki::kTestCertificatePolicy};
        signer = testpki::TestPki::issue(signerSpec, &intermediate);
        testpki::CertSpec tsaSpec = testpki::leafSpec("CN=Other TSA,O=Elsewhere,C=BR", {0x76});
        tsaSpec.policies = {testpki::kTestCertificatePolicy};
        tsaSpec.timeStamping = true;
        tsa = testpki::TestPki::issue(tsaSpec, &intermediate);
    }

    testpki::Identity root, intermediate, signer, tsa;
};

// A forger's certificate with the name of `issuer`, "issued" under the name of
// `claimedRoot` by a key of the forger's: in a VRI entry it leads a walk by
// names from issuer's subjects to claimedRoot. Its serial number sorts after
// the other certificates' of these tests.
testpki::Identity forgedAs(const testpki::Identity& issuer, const testpki::Identity& claimedRoot)
{
    testpki::CertSpec lookalikeSpec = testpki::leafSpec("CN=lookalike", {0x74});
    lookalikeSpec.ca = true;
    lookalikeSpec.subjectName = X509_get_subject_name(claimedRoot.cert.get());
    const testpki::Identity lookalike = testpki::TestPki::issue(lookalikeSpec, nullptr);
    testpki::CertSpec forgedSpec = testpki::leafSpec("CN=forged", {0x75});
    forgedSpec.ca = true;
    forgedSpec.subjectName = X509_get_subject_name(issuer.cert.get());
    return testpki::TestPki::issue(forgedSpec, &lookalike);
}

struct TrustCase {
    const char* name;
    bool otherPki;        // signed under the other PKI's root
    const char* entry;    // "none" (no store), "honest", "forged"
    bool trusted;
};

void PrintTo(const TrustCase& c, std::ostream* os)
{
    *os << c.name;
}

// The other PKI's root in the ROOT store and its intermediate in CA (a chain
// can be built from its end entities alone); policies without PDF entries.
class UnderAnotherRoot : public LongTermValidation {
protected:
    void SetUp() override
    {
        LongTermValidation::SetUp();
        scenario->useDocumentFreePolicies();
        testpki::installInStore(env().appData().string(), "ROOT", other.root.cert.get(), "other-root.pem");
        testpki::installInStore(env().appData().string(), "CA", other.intermediate.cert.get(),
                                "other-intermediate.pem");
    }

    OtherPki other;
};

class ProvedRoot : public UnderAnotherRoot, public ::testing::WithParamInterface<TrustCase> {};

// The root compared with the policy's trust points is the end of the path the
// CMS verification proved. A VRI entry may hold certificates that carry the
// right names without the right keys: they never stand in for an issuer.
TEST_P(ProvedRoot, TrustPointIsComparedWithTheRootOfTheVerifiedPath)
{
    const TrustCase& c = GetParam();
    const testpki::Identity& signer = c.otherPki ? other.signer : pki().signer;
    const testpki::Identity& issuer = c.otherPki ? other.intermediate : pki().intermediate;
    const testpki::Identity& root = c.otherPki ? other.root : pki().root;
    const testpki::Identity& claimedRoot = c.otherPki ? pki().root : other.root;
    const testpki::Identity forged = forgedAs(issuer, claimedRoot);

    signedpdf::SignatureSpec signature;
    signature.value = [&](const std::string& covered) {
        testpki::CmsOptions options;
        options.extraCerts = {issuer.cert.get()};
        const auto& repository = scenario->repository();
        return testverify::signUnderPolicy(signer, covered, repository.policyDer(PolicyKind::AdRb),
                                           repository.policyUrl(PolicyKind::AdRb), options);
    };
    std::string path;
    if (std::string(c.entry) == "none") {
        path = folder.file("unstored.pdf");
        signedpdf::SignedPdfBuilder(path).sign(signature);
    } else {
        const bool forgedEntry = std::string(c.entry) == "forged";
        path = document(
            PolicyKind::AdRb,
            [&](signedpdf::DssSpec& dss, const std::string& key) {
                signedpdf::VriSpec entry(key);
                entry.certs = forgedEntry ? std::vector<std::string>{forged.der(), claimedRoot.der()}
                                          : std::vector<std::string>{issuer.der(), root.der()};
                dss.entries = {entry};
            },
            signature);
    }
    EXPECT_EQ(outcome(path), c.trusted ? std::string() : getMessage("pades.common_rules.root_cert.not_trustable"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProvedRoot,
    ::testing::Values(TrustCase{"ForgedEntryLeadsToThePolicyRoot", true, "forged", false},
                      TrustCase{"HonestEntryOfAnotherRoot", true, "honest", false},
                      TrustCase{"ForgedEntryLeadsAwayFromThePolicyRoot", false, "forged", true},
                      TrustCase{"HonestEntry", false, "honest", true},
                      TrustCase{"NoEntry", false, "none", true}),
    [](const auto& i) { return std::string(i.param.name); });

// The same for the time-stamp authority: its token verifies through the
// other PKI, and the signature's entry holds the other intermediate and,
// later by serial number, a forged certificate of the same name that leads to
// the policy's root.
TEST_F(UnderAnotherRoot, TimeStampAuthorityIsComparedWithTheRootOfItsVerifiedPath)
{
    const testpki::Identity forged = forgedAs(other.intermediate, pki().root);
    signedpdf::SignatureSpec signature;
    signature.value = [&](const std::string& covered) {
        testpki::CmsOptions options;
        options.extraCerts = {pki().intermediate.cert.get()};
        const auto& repository = scenario->repository();
        const std::string cms = testverify::signUnderPolicy(
            pki().signer, covered, repository.policyDer(PolicyKind::AdRt), repository.policyUrl(PolicyKind::AdRt),
            options);
        return testverify::addUnsignedAttribute(
            cms, "1.2.840.113549.1.9.16.2.14",
            signedpdf::timeStampToken(testverify::signatureValueOf(cms), other.tsa));
    };
    const std::string path = document(
        PolicyKind::AdRt,
        [&](signedpdf::DssSpec& dss, const std::string& key) {
            signedpdf::VriSpec entry(key);
            entry.certs = {other.intermediate.der(), forged.der(), pki().root.der()};
            dss.entries = {entry};
        },
        signature);
    EXPECT_EQ(outcome(path), getMessage("pades.common_rules.root_cert.timestamp.not_trustable"));
}


// ---- The document time-stamp's time ---------------------------------------------------------

// A signer of the test PKI valid from `notBefore` to `notAfter` (seconds from now).
testpki::Identity signerValid(const std::string& name, unsigned char serial, long notBefore, long notAfter)
{
    testpki::CertSpec spec = testpki::leafSpec("CN=" + name + ",O=Pades Test,C=BR", {0x51, serial});
    spec.policies = {testpki::kTestCertificatePolicy};
    testpki::CertExtras extras;
    extras.notBefore = testpki::timeFromNow(notBefore);
    extras.notAfter = testpki::timeFromNow(notAfter);
    return testpki::TestPki::issue(spec, &pki().intermediate, extras);
}

// Time-stamp authorities: the test PKI's own, one valid past 2049 under the
// same intermediate, a self-signed one and one under a root no store holds.
const testpki::Identity& genuineAuthority() { return pki().tsa; }
const testpki::Identity& authorityValidPast2049() { return signedpdf::tsaValidPast2049(); }
const testpki::Identity& selfSignedAuthority() { return signedpdf::selfSignedTsa(); }
const testpki::Identity& authorityOutsideTheRootStore() { return signedpdf::tsaOutsideTheRootStore(); }


struct Stamp {
    const testpki::Identity& (*authority)();
    long at;  // generation time, seconds from now
};

constexpr long kHour = 3600;

struct StampCase {
    const char* name;
    // The signer's validity, seconds from now; nullopt: the test PKI's signer.
    std::optional<std::pair<long, long>> signerValidity;
    std::vector<Stamp> before;  // document time-stamps written before the signature
    std::vector<Stamp> after;   // ... after it and its empty /DSS
    std::function<void(testpolicy::LpaSpec&)> list;  // changes to the published list
    const char* key;            // nullptr: valid
    bool stampTimeUsed;         // a time-stamp's time is the reference
    const char* refusal = nullptr;  // otherwise, the warning that says why
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class DocumentTimeStampTime : public LongTermValidation, public ::testing::WithParamInterface<StampCase> {};

// A basic-references signature followed by an empty /DSS: long-term mode,
// where the time of a document time-stamp that vouches for the signature is
// the check time of its CMS and the reference time of the policy checks.
TEST_P(DocumentTimeStampTime, IsUsedOnlyWhenTheTimeStampVouchesForTheSignature)
{
    const StampCase& c = GetParam();
    if (c.list) {
        testpolicy::LpaSpec list = scenario->repository().defaultLpa();
        c.list(list);
        scenario->repository().setLpa(list);
    }
    std::optional<testpki::Identity> signer;
    if (c.signerValidity)
        signer = signerValid("Dated Signer", 0x01, c.signerValidity->first, c.signerValidity->second);
    const auto stampAt = [](const Stamp& stamp) {
        const std::int64_t at = static_cast<std::int64_t>(std::time(nullptr)) + stamp.at;
        return [&stamp, at](const std::string& covered) {
            return signedpdf::timeStampToken(covered, stamp.authority(), at);
        };
    };
    signedpdf::SignedPdfBuilder pdf(folder.file("dated.pdf"));
    for (const Stamp& stamp : c.before)
        pdf.timeStamp(stampAt(stamp));
    signedpdf::SignatureSpec spec;
    spec.value = [&](const std::string& covered) {
        return scenario->sign(PolicyKind::AdRb, covered, false, signer ? &*signer : nullptr);
    };
    pdf.sign(spec);
    pdf.addDss({});
    for (const Stamp& stamp : c.after)
        pdf.timeStamp(stampAt(stamp));

    LogCapture log;
    SignedDocumentRequest request(pdf.path(), c.before.size(), false);
    DSEngineVerifier().verify(request.params());
    EXPECT_EQ(validationMessage, c.key == nullptr ? std::string() : getMessage(c.key));
    EXPECT_EQ(request.intProperty("LTVStatus"), 1);
    EXPECT_EQ(log.contains("INFO", "Carimbo do tempo (DocTimestamp): "), c.stampTimeUsed);
    if (!c.stampTimeUsed)
        EXPECT_TRUE(log.contains("WARNING", c.refusal));
}

const std::pair<long, long> kExpiredSinceTheStamp{-20 * kHour, -2 * kHour};
const char* const kNotTrusted = "Carimbo do tempo (DocTimestamp) de autoridade não confiável: ";
const std::pair<long, long> kValidOnlyFromTheStamp{2 * kHour, 30 * 24 * kHour};

INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentTimeStampTime,
    ::testing::Values(
        StampCase{"GenuineCoveringTokenOfAnExpiredSigner", kExpiredSinceTheStamp, {}, {{genuineAuthority, -6 * kHour}},
                  nullptr, nullptr, true},
        StampCase{"SelfSignedAuthority", kExpiredSinceTheStamp, {}, {{selfSignedAuthority, -6 * kHour}}, nullptr,
                  "pdf.cms.cert_has_expired", false, kNotTrusted},
        StampCase{"AuthorityOutsideTheRootStore", kExpiredSinceTheStamp, {},
                  {{authorityOutsideTheRootStore, -6 * kHour}}, nullptr, "pdf.cms.cert_has_expired", false,
                  kNotTrusted},
        StampCase{"FutureDatedToken", kValidOnlyFromTheStamp, {}, {{genuineAuthority, 3 * kHour}}, nullptr,
                  "pdf.cms.cert_not_yet_valid", false, "Carimbo do tempo (DocTimestamp) datado no futuro"},
        StampCase{"GenuineTokenMadeBeforeTheSignature", kExpiredSinceTheStamp, {{genuineAuthority, -6 * kHour}}, {},
                  nullptr, "pdf.cms.cert_has_expired", false,
                  "Carimbo do tempo (DocTimestamp) não cobre a assinatura"},
        // The first time-stamp's authority is valid until 2060; the second
        // one's time comes after the signer expired.
        StampCase{"AuthorityValidPast2049", kExpiredSinceTheStamp, {},
                  {{authorityValidPast2049, -6 * kHour}, {genuineAuthority, -1 * kHour}}, nullptr, nullptr, true},
        StampCase{"PolicyRevokedAfterASelfMadeTimeStamp", std::nullopt, {}, {{selfSignedAuthority, -2 * kHour}},
                  [](testpolicy::LpaSpec& list) { list.entries.at(0).revocationDate = testpki::timeFromNow(-kHour); },
                  "pades.pa.revoked", false, kNotTrusted},
        StampCase{"PolicyRevokedAfterTheTimeStamp", std::nullopt, {}, {{genuineAuthority, -2 * kHour}},
                  [](testpolicy::LpaSpec& list) { list.entries.at(0).revocationDate = testpki::timeFromNow(-kHour); },
                  nullptr, true},
        StampCase{"PolicyRevokedBeforeTheTimeStamp", std::nullopt, {}, {{genuineAuthority, -2 * kHour}},
                  [](testpolicy::LpaSpec& list) {
                      list.entries.at(0).revocationDate = testpki::timeFromNow(-3 * kHour);
                  },
                  "pades.pa.revoked", true},
        StampCase{"ListExpiredSinceTheTimeStamp", std::nullopt, {}, {{genuineAuthority, -2 * kHour}},
                  [](testpolicy::LpaSpec& list) { list.nextUpdate = testpki::timeFromNow(-kHour); }, nullptr, true},
        StampCase{"ListExpiredBeforeTheTimeStamp", std::nullopt, {}, {{genuineAuthority, -2 * kHour}},
                  [](testpolicy::LpaSpec& list) { list.nextUpdate = testpki::timeFromNow(-3 * kHour); },
                  "pades.lpa_signature.expired", true}),
    [](const auto& i) { return std::string(i.param.name); });

// One verification works the document time-stamp's time out once, however
// many checks ask for it, and says once why a time-stamp is not used.
TEST_F(LongTermValidation, TheDocumentTimeStampIsWorkedOutOncePerVerification)
{
    struct Case {
        const char* name;
        const testpki::Identity& (*authority)();
        const char* said;  // the one line about the time-stamp
    };
    const Case cases[] = {
        {"Vouching", genuineAuthority, "Carimbo do tempo (DocTimestamp): "},
        {"NotTrusted", selfSignedAuthority, "Carimbo do tempo (DocTimestamp) de autoridade não confiável: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signedpdf::SignedPdfBuilder pdf(folder.file(std::string(c.name) + ".pdf"));
        signedpdf::SignatureSpec spec;
        spec.value = [this](const std::string& covered) { return scenario->sign(PolicyKind::AdRa, covered); };
        pdf.sign(spec);
        signedpdf::DssSpec dss;
        dss.entries = {archivalEntry(signedpdf::vriKey(pdf.contents().at(0)))};
        pdf.addDss(dss);
        pdf.timeStamp([&c](const std::string& covered) {
            return signedpdf::timeStampToken(covered, c.authority(), std::time(nullptr) - kHour);
        });
        LogCapture log;
        EXPECT_EQ(outcome(pdf.path()), "");
        std::size_t searches = 0;
        std::size_t said = 0;
        for (const auto& line : log.lines()) {
            searches += line.text == "Buscando carimbo do tempo do DocTimestamp" ? 1 : 0;
            said += line.text.find(c.said) != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(searches, 1u);
        EXPECT_EQ(said, 1u);
        EXPECT_EQ(log.count("ERROR"), 0u);
    }
}

// ---- Revocation data the document carries --------------------------------------------------

// A PKI whose CRLs are served on loopback (issued afresh on each request) and
// whose root every policy trusts; its certificates name the test certificate
// policy. Serial 0x1002 is revoked by the intermediate's CRL, dated an hour
// before the PKI was made.
class CarriedRevocationData : public LongTermValidation {
protected:
    void SetUp() override
    {
        LongTermValidation::SetUp();
        served.trustRoot(env().appData().string());
        testpki::installInStore(env().appData().string(), "CA", served.intermediate.cert.get(), "served-ca.pem");
        const std::vector<testpolicy::TrustPoint> trusted{{served.root.der(), std::nullopt, std::nullopt}};
        for (const PolicyKind kind : testpolicy::kAllPolicyKinds) {
            PolicySpec spec = scenario->repository().spec(kind);
            spec.signerTrustPoints = trusted;
            if (spec.timeStampTrustPoints)
                spec.timeStampTrustPoints = trusted;
            scenario->repository().setPolicy(kind, spec);
        }
        signer = servedIdentity("Served Signer", 0x01, "");
        revoked = servedIdentity("Served Revoked Signer", 0x02, "");
        revokedWithoutPoint = servedIdentity("Served Revoked Signer", 0x02, "", false);
        authority = servedIdentity("Served TSA", 0x03, "critical,timeStamping");
    }

    // An identity of the served PKI with serial 0x10nn.
    // withPoint: it names the intermediate's CRL address.
    testpki::Identity servedIdentity(const std::string& name, unsigned char serial, const std::string& usage,
                                     bool withPoint = true) const
    {
        testpki::CertSpec spec = testpki::leafSpec("CN=" + name + ",O=Pades Test,C=BR", {0x10, serial});
        if (withPoint)
            spec.crlUrls = {served.url(testpki::PkiScenario::kIntermediateCrl)};
        spec.policies = {testpki::kTestCertificatePolicy};
        testpki::ScenarioExtras extras;
        extras.aia = {"caIssuers;URI:" + served.url(testpki::PkiScenario::kIntermediateIssuers)};
        extras.extendedKeyUsage = usage;
        return testpki::issueWith(spec, &served.intermediate, extras);
    }

    // A signature under kind, with a signature time-stamp of the served
    // authority but under AD-RB.
    std::string signature(PolicyKind kind, const testpki::Identity& by, const std::string& covered) const
    {
        const auto& repository = scenario->repository();
        const std::string cms =
            testverify::signUnderPolicy(by, covered, repository.policyDer(kind), repository.policyUrl(kind));
        if (kind == PolicyKind::AdRb)
            return cms;
        return testverify::addUnsignedAttribute(
            cms, "1.2.840.113549.1.9.16.2.14", signedpdf::timeStampToken(testverify::signatureValueOf(cms), authority));
    }

    // A current CRL of the intermediate for CA certificates only (RFC 5280
    // 5.2.5), genuine and listing nothing.
    testpki::CrlPtr caOnlyCrl() const
    {
        testpki::CrlPtr crl = testpki::makeCrlAt(served.intermediate, {}, 0, 7 * 86400);
        testpki::setIssuingDistributionPoint(crl.get(), served.intermediate, "critical,onlyCA:TRUE");
        return crl;
    }

    testpki::PkiScenario served;
    testpki::Identity signer, revoked, revokedWithoutPoint, authority;
};

struct CarriedCase {
    const char* name;
    PolicyKind kind;
    bool revokedSigner;
    const char* entry;       // the signature's VRI entry: "older" CRLs (the intermediate's from before the
                             // revocation), "fresh" ones (issued after the signature), "caOnly" (the
                             // intermediate's current CRL for CA certificates only), or "none"
    bool documentTimeStamp;  // a time-stamp of the served authority over the appended /DSS
    bool online;             // the served CRL addresses answer
    const char* key;         // nullptr: valid; "download": validity unknown
    bool withoutPoint = false;  // the revoked signer names no CRL address
    // The signature's CMS carries a current CRL of the intermediate for CA
    // certificates only, put into its crls field after signing.
    bool caOnlyCrlInTheSignature = false;
};

void PrintTo(const CarriedCase& c, std::ostream* os) { *os << c.name; }

class CarriedCrls : public CarriedRevocationData, public ::testing::WithParamInterface<CarriedCase> {};

// A signature, then a /DSS added later whose entry carries CRLs of the
// signer's path, then (maybe) a document time-stamp; verified with revocation
// checks. Carried CRLs speak for the signature only when issued after its
// signature time-stamp; otherwise the current ones are fetched.
TEST_P(CarriedCrls, CountOnlyWhenIssuedAfterTheSignatureTimeStamp)
{
    const CarriedCase& c = GetParam();
    const std::string entryKind = c.entry;
    signedpdf::SignedPdfBuilder pdf(folder.file("carried.pdf"));
    signedpdf::SignatureSpec spec;
    spec.value = [&](const std::string& covered) {
        const std::string cms =
            signature(c.kind, c.withoutPoint ? revokedWithoutPoint : c.revokedSigner ? revoked : signer, covered);
        return c.caOnlyCrlInTheSignature ? testverify::addCrl(cms, caOnlyCrl().get()) : cms;
    };
    pdf.sign(spec);
    signedpdf::DssSpec dss;
    if (entryKind != "none") {
        signedpdf::VriSpec entry(signedpdf::vriKey(pdf.contents().at(0)));
        entry.certs = {served.intermediate.der(), served.root.der()};
        // The root's CRL is current in all; the intermediate's older one was
        // issued before the revocation and is still within its validity, its
        // current one for CA certificates only says nothing of the signer.
        const long before = entryKind == "older" ? -2 * kHour : 0;
        entry.crls = {entryKind == "caOnly"
                          ? crlDer(caOnlyCrl())
                          : crlDer(testpki::makeCrlAt(served.intermediate,
                                                      entryKind == "older" ? std::vector<long>{}
                                                                           : std::vector<long>{0x1002},
                                                      before, 7 * 86400)),
                      crlDer(testpki::makeCrlAt(served.root, {}, 0, 7 * 86400))};
        if (c.kind == PolicyKind::AdRa) {
            entry.lpaArtifacts = {scenario->repository().lpaDer()};
            entry.lpaSignatures = {scenario->repository().lpaSignatureDer()};
            entry.policyArtifacts = {scenario->repository().policyDer(PolicyKind::AdRa)};
        }
        dss.entries = {entry};
        // The store's own lists too, as complete references demand.
        dss.certs = entry.certs;
        dss.crls = entry.crls;
    }
    pdf.addDss(dss);
    if (c.documentTimeStamp)
        pdf.timeStamp([this](const std::string& covered) { return signedpdf::timeStampToken(covered, authority); });
    if (!c.online)
        served.server.stop();

    LogCapture log;
    const std::string message = outcome(pdf.path(), true);
    const std::string key = c.key == nullptr ? "" : c.key;
    if (key.empty()) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(lastId, 4);
    } else if (key == "download") {
        EXPECT_EQ(message, DownloadException("CRL").what());
        EXPECT_EQ(lastId, 1);
    } else {
        EXPECT_EQ(message, getMessage(key));
        // Evidence missing (no CRL) leaves it unknown; evidence against it
        // (revoked) makes it not valid.
        EXPECT_EQ(lastId, key == "pdf.cms.crl_no_address" ? 1 : 2);
    }
    // The document time-stamp's time is the check time when its authority's
    // CRL can be fetched.
    if (c.documentTimeStamp)
        EXPECT_EQ(log.contains("INFO", "Carimbo do tempo (DocTimestamp): "), c.online);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarriedCrls,
    ::testing::Values(
        // A signer revoked before it signs under AD-RB; the /DSS carries the
        // intermediate's CRL from before the revocation.
        CarriedCase{"RevokedUnderAdRbOnline", PolicyKind::AdRb, true, "older", false, true, "pdf.cms.cert_revoked"},
        CarriedCase{"RevokedUnderAdRbOffline", PolicyKind::AdRb, true, "older", false, false, "download"},
        CarriedCase{"RevokedUnderAdRbWithDocumentTimeStampOnline", PolicyKind::AdRb, true, "older", true, true,
                    "pdf.cms.cert_revoked"},
        CarriedCase{"RevokedUnderAdRbWithDocumentTimeStampOffline", PolicyKind::AdRb, true, "older", true, false,
                    "download"},
        // Without an entry the current CRLs speak at the document time-stamp's time too.
        CarriedCase{"RevokedUnderAdRbWithoutEntryWithDocumentTimeStamp", PolicyKind::AdRb, true, "none", true, true,
                    "pdf.cms.cert_revoked"},
        // AD-RB has no signature time-stamp: even CRLs issued after the
        // signature do not stand in for the current ones.
        CarriedCase{"AdRbFreshCrlsOffline", PolicyKind::AdRb, false, "fresh", false, false, "download"},
        // No address gives the current CRL: the older one does not decide
        // alone, and the revocation is unknown.
        CarriedCase{"RevokedWithoutCrlAddress", PolicyKind::AdRb, true, "older", false, true,
                    "pdf.cms.crl_no_address", true},
        CarriedCase{"RevokedUnderAdRtOnline", PolicyKind::AdRt, true, "older", false, true, "pdf.cms.cert_revoked"},
        CarriedCase{"RevokedUnderAdRtWithFreshCrls", PolicyKind::AdRt, true, "fresh", false, false,
                    "pdf.cms.cert_revoked"},
        // CRLs that predate the signature time-stamp: fetched again.
        CarriedCase{"OlderCrlsOnline", PolicyKind::AdRc, false, "older", true, true, nullptr},
        CarriedCase{"OlderCrlsOffline", PolicyKind::AdRc, false, "older", true, false, "download"},
        CarriedCase{"FreshCrlsOffline", PolicyKind::AdRc, false, "fresh", true, false, nullptr},
        CarriedCase{"ArchivalFreshCrlsOffline", PolicyKind::AdRa, false, "fresh", true, false, nullptr},
        CarriedCase{"ArchivalFreshCrlsOnline", PolicyKind::AdRa, false, "fresh", true, true, nullptr},
        // A genuine current CRL whose scope does not cover the signer, put
        // into a later entry or into the signature's crls field, is no
        // evidence either way: the CRL that covers it is fetched.
        CarriedCase{"CaOnlyCrlInTheEntryOnline", PolicyKind::AdRc, false, "caOnly", true, true, nullptr},
        CarriedCase{"CaOnlyCrlInTheEntryOffline", PolicyKind::AdRc, false, "caOnly", true, false, "download"},
        CarriedCase{"CaOnlyCrlInTheSignatureOnline", PolicyKind::AdRt, false, "none", false, true, nullptr, false,
                    true},
        CarriedCase{"CaOnlyCrlInTheSignatureOffline", PolicyKind::AdRt, false, "none", false, false, "download", false,
                    true}),
    [](const auto& i) { return std::string(i.param.name); });

// A revoked signer's signature with a signature time-stamp of its own making,
// dated before the revocation, and its issuer's CRL from before the
// revocation in the CMS: a token that does not verify proves no time, so that
// CRL does not stand in; the current one tells of the revocation.
TEST_F(CarriedRevocationData, AHomeMadeTimeStampProvesNothing)
{
    const testpki::CrlPtr beforeTheRevocation = testpki::makeCrlAt(served.intermediate, {}, -2 * kHour, 7 * 86400);
    signedpdf::SignedPdfBuilder pdf(folder.file("home-made.pdf"));
    signedpdf::SignatureSpec spec;
    spec.value = [&](const std::string& covered) {
        testpki::CmsOptions options;
        options.crls = {beforeTheRevocation.get()};
        const auto& repository = scenario->repository();
        const std::string cms = testverify::signUnderPolicy(revoked, covered, repository.policyDer(PolicyKind::AdRt),
                                                            repository.policyUrl(PolicyKind::AdRt), options);
        return testverify::addUnsignedAttribute(
            cms, "1.2.840.113549.1.9.16.2.14",
            signedpdf::timeStampToken(testverify::signatureValueOf(cms), signedpdf::tsaOutsideTheRootStore(),
                                      static_cast<std::int64_t>(std::time(nullptr)) - 3 * kHour));
    };
    pdf.sign(spec);
    EXPECT_EQ(outcome(pdf.path(), true), getMessage("pdf.cms.cert_revoked"));
    EXPECT_EQ(lastId, 2);
}

// ---- Mandated /DSS and /VRI entries ---------------------------------------------------------

struct EntryCase {
    const char* name;
    std::vector<testpolicy::MandatedEntry> dssEntries;
    std::optional<std::vector<testpolicy::MandatedEntry>> vriEntries;
    std::vector<std::string> dssCrls;  // the store's own /CRLs
    bool withEntry;                    // the signature has its VRI entry (chain, CRLs)
    const char* key;                   // nullptr: valid
};

void PrintTo(const EntryCase& c, std::ostream* os)
{
    *os << c.name;
}

class MandatedEntries : public LongTermValidation, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(MandatedEntries, ValidationDataAsThePolicyDemands)
{
    const EntryCase& c = GetParam();
    PolicySpec spec = testpolicy::defaultPolicy(PolicyKind::AdRb);
    spec.verifierExtensions =
        std::vector<testpolicy::PolicyExtension>{testpolicy::dssExtension(c.dssEntries, c.vriEntries)};
    scenario->repository().setPolicy(PolicyKind::AdRb, spec);
    const std::string path = document(PolicyKind::AdRb, [&](signedpdf::DssSpec& dss, const std::string& key) {
        dss.crls = c.dssCrls;
        if (c.withEntry)
            dss.entries = {chainEntry(key)};
        else
            dss.entries = {chainEntry(signedpdf::vriKey("another signature value"))};
    });
    EXPECT_EQ(outcome(path), c.key == nullptr ? std::string() : getMessage(c.key));
}

using testpolicy::pdfCodeEntry;
const std::string kCrl = crlDer(pki().intermediateCrl);

INSTANTIATE_TEST_SUITE_P(
    Cases, MandatedEntries,
    ::testing::Values(
        EntryCase{"BothKindsDemandedCrlsOnly", {pdfCodeEntry("ValidationValues", 3)}, std::nullopt, {kCrl}, true,
                  "pades.mandated_entries.error.dss"},
        EntryCase{"OneKindDemandedCrlsOnly", {pdfCodeEntry("ValidationValues", 1)}, std::nullopt, {kCrl}, true,
                  nullptr},
        EntryCase{"NoneDemandedCrlsPresent", {pdfCodeEntry("ValidationValues", 0)}, std::nullopt, {kCrl}, true,
                  "pades.mandated_entries.error.dss"},
        EntryCase{"AnythingDemanded", {pdfCodeEntry("ValidationValues", 2)}, std::nullopt, {}, true, nullptr},
        EntryCase{"UndecodableCrlIsNoValidationData", {pdfCodeEntry("ValidationValues", 0)}, std::nullopt,
                  {"not a CRL"}, true, nullptr},
        EntryCase{"VriNoneDemandedCrlsPresent", {}, std::vector<testpolicy::MandatedEntry>{pdfCodeEntry("ValidationValue", 0)},
                  {}, true, "pades.mandated_entries.error.vri"},
        EntryCase{"VriOneKindDemanded", {}, std::vector<testpolicy::MandatedEntry>{pdfCodeEntry("ValidationValue", 1)}, {},
                  true, nullptr},
        EntryCase{"VriDemandedWithoutEntry", {}, std::vector<testpolicy::MandatedEntry>{pdfCodeEntry("ValidationValue", 2)},
                  {}, false, "pades.mandated_entries.error.missing_vri"},
        EntryCase{"MissingEntryComesBeforeTheDssVerdict", {pdfCodeEntry("ValidationValues", 3)},
                  std::vector<testpolicy::MandatedEntry>{pdfCodeEntry("ValidationValue", 2)}, {kCrl}, false,
                  "pades.mandated_entries.error.missing_vri"}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- Mandated signature dictionary entries --------------------------------------------------

struct DictionaryCase {
    const char* name;
    std::string filter;
    std::string subFilter;
    std::vector<testpolicy::MandatedEntry> entries;
    bool valid;
};

void PrintTo(const DictionaryCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignatureDictionary : public LongTermValidation, public ::testing::WithParamInterface<DictionaryCase> {};

TEST_P(SignatureDictionary, EntriesAsThePolicyDemands)
{
    const DictionaryCase& c = GetParam();
    PolicySpec spec = testpolicy::defaultPolicy(PolicyKind::AdRb);
    spec.signerExtensions =
        std::vector<testpolicy::PolicyExtension>{testpolicy::sigDicEntriesExtension(c.entries)};
    scenario->repository().setPolicy(PolicyKind::AdRb, spec);
    signedpdf::SignatureSpec signature;
    signature.filter = c.filter;
    signature.subFilter = c.subFilter;
    signature.value = [&](const std::string& covered) { return scenario->sign(PolicyKind::AdRb, covered); };
    const std::string path = folder.file("dictionary.pdf");
    signedpdf::SignedPdfBuilder(path).sign(signature);
    EXPECT_EQ(outcome(path), c.valid ? std::string() : getMessage("pades.mandated_entries.error.sig"));
}

using testpolicy::pdfTextEntry;

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureDictionary,
    ::testing::Values(
        DictionaryCase{"HandlerNameWithItsBlanks", "DAVA_PAdES   ", "DAVA.PAdES",
                       {pdfTextEntry("Type", "Sig"), pdfTextEntry("Filter", "DAVA_PAdES"),
                        pdfTextEntry("SubFilter", "DAVA.PAdES")},
                       true},
        DictionaryCase{"OtherFilter", "Other_Handler", "DAVA.PAdES", {pdfTextEntry("Filter", "DAVA_PAdES")}, false},
        DictionaryCase{"OtherSubFilter", "DAVA_PAdES", "DAVA.PAdES", {pdfTextEntry("SubFilter", "Other.Filter")},
                       false},
        DictionaryCase{"UnknownEntryExpectingNothing", "DAVA_PAdES", "DAVA.PAdES", {pdfTextEntry("Reason", "")},
                       true},
        DictionaryCase{"UnknownEntryExpectingText", "DAVA_PAdES", "DAVA.PAdES", {pdfTextEntry("Reason", "x")},
                       false},
        DictionaryCase{"TypeWithoutValue", "DAVA_PAdES", "DAVA.PAdES", {testpolicy::MandatedEntry{"Type", std::nullopt}},
                       false},
        DictionaryCase{"EmptyList", "DAVA_PAdES", "DAVA.PAdES", {}, true}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
