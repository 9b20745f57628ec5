// Documents signed and time-stamped by the engine's signing driver through the
// host's workflows verify as valid with revocation checks on: online for the
// basic and time references, from the document's security store for complete
// and archival references (no issuer certificate and, for the archival policy,
// no policy artefact downloaded).
#include "engine/DSEngineVerifier.h"

#include "signing/SigningFixture.h"
#include "support/common/LogCapture.h"
#include "support/pki/PkiScenario.h"
#include "support/policy/PolicyBuilder.h"
#include "support/policy/PolicyRepository.h"
#include "support/tsa/TestTsa.h"
#include "support/verify/SignedDocumentRequest.h"
#include "utils/Net.h"

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>

namespace {

using testpolicy::PolicyKind;
using testpki::PkiScenario;

// One parameter row: the signing options given to the handler, the policy kind whose downloads are
// counted, and whether a document time-stamp follows the signature.
struct ModuleCase {
    const char* name;
    SignatureOptions options;
    PolicyKind kind;
    bool documentTimeStamp;
};

// Makes gtest print a case by its name rather than by the struct's raw bytes.
void PrintTo(const ModuleCase& c, std::ostream* os)
{
    *os << c.name;
}

// The scenario PKI (CRLs and issuers on loopback) with a signer and a
// time-stamp authority that name the test certificate policy, policies that
// trust the scenario's root, and a policy list signed by an authority of the
// same PKI.
class SignedByTheModule : public signing::SigningFixture, public ::testing::WithParamInterface<ModuleCase> {
protected:
    // Only systemClock is set; every other host option keeps its default.
    HostEnvironment::Options hostOptions() const override
    {
        HostEnvironment::Options options;
        options.systemClock = true;
        return options;
    }

    // Issues a leaf under the scenario intermediate whose CRL and issuer addresses point at the
    // scenario server, so checks go online. The serial keeps only its low 16 bits: 0x3001 gives
    // the bytes {0x30, 0x01}.
    testpki::Identity scenarioIdentity(const std::string& commonName, long serial, const std::string& usage)
    {
        testpki::CertSpec spec = testpki::leafSpec("CN=" + commonName + ",OU=Signers,O=Pades Test,C=BR",
                                                   {static_cast<unsigned char>(serial >> 8),
                                                    static_cast<unsigned char>(serial & 0xFF)});
        spec.crlUrls = {pki.url(PkiScenario::kIntermediateCrl)};
        spec.policies = {testpki::kTestCertificatePolicy};
        testpki::ScenarioExtras extras;
        extras.aia = {"caIssuers;URI:" + pki.url(PkiScenario::kIntermediateIssuers)};
        // The signer's and the authority's usage string stays empty; only the TSA gets a critical
        // timeStamping usage.
        extras.extendedKeyUsage = usage;
        return testpki::issueWith(spec, &pki.intermediate, extras);
    }

    // Identities are issued before they are installed, handed to the TSA or pinned as the policy
    // list's signer.
    void SetUp() override
    {
        SigningFixture::SetUp();
        signer = scenarioIdentity("Module Signer", 0x3001, "");
        tsaIdentity = scenarioIdentity("Module TSA", 0x3002, "critical,timeStamping");
        lpaAuthority = scenarioIdentity("Module LPA Authority", 0x3003, "");
        installSigner(signer);
        installCertificate("CA", pki.intermediate, "scenario-intermediate.pem");
        installCertificate("ROOT", pki.root, "scenario-root.pem");
        // The TSA is given the member's address; tsa is declared after tsaIdentity, so it is
        // destroyed first.
        tsa.setSigner(&tsaIdentity);

        // The trust point carries only the root's DER, with both optional fields empty.
        const testpolicy::TrustPoint root{pki.root.der(), std::nullopt, std::nullopt};
        for (const PolicyKind kind : testpolicy::kAllPolicyKinds) {
            testpolicy::PolicySpec spec = testpolicy::defaultPolicy(kind);
            spec.signerTrustPoints = std::vector<testpolicy::TrustPoint>{root};
            // Time-stamp trust points are replaced only for kinds whose default policy already has
            // them; the others stay without any.
            if (spec.timeStampTrustPoints)
                spec.timeStampTrustPoints = std::vector<testpolicy::TrustPoint>{root};
            repository.setPolicy(kind, spec);
        }
        repository.setLpaSigner(lpaAuthority);
        // The TSA URL goes into both the module's config and the host's preference.
        writeConfig(repository.configProperties("TSP_PROVIDER=" + tsa.httpUrl() + "\n"));
        host().overridePreference("Security.ASPKI.Adobe_TSPProvider.URL", tsa.httpUrl());
    }

    PkiScenario pki;
    testpki::Identity signer, tsaIdentity, lpaAuthority;
    testpolicy::PolicyRepository repository;
    testtsa::TestTsa tsa;
};

TEST_P(SignedByTheModule, VerifiesAsValid)
{
    const ModuleCase& c = GetParam();
    handler->options = c.options;
    // run returns an empty string on success, so any text it returns is the failure that gets
    // reported.
    const std::string in = input(testpdf::makePdf());
    std::string final = folder.file("signed.pdf");
    ASSERT_EQ(run(in, final), "");
    // A second run adds the document time-stamp, and the stamped file becomes the one verified.
    if (c.documentTimeStamp) {
        const std::string stamped = folder.file("stamped.pdf");
        ASSERT_EQ(run(final, stamped, hoststandin::pdf::SignatureType::DocTimeStamp), "");
        final = stamped;
    }

    // Hit counts are taken after signing, so later comparisons count only requests made during
    // verification.
    const std::size_t issuers = pki.server.hits(PkiScenario::kIntermediateIssuers);
    const std::size_t lists = repository.server().hits(testpolicy::kLpaPath);
    const std::size_t policies = repository.server().hits(testpolicy::policyPath(c.kind));
    // Targets the first signature, with revocation checks on.
    testverify::SignedDocumentRequest request(final, 0, true);
    // The capture starts here, so only verification's log lines are searched.
    LogCapture log;
    DSEngineVerifier().verify(request.params());
    EXPECT_EQ(validationMessage, "");
    EXPECT_EQ(request.result("digest"), 7);
    EXPECT_EQ(request.result("id"), 4);
    EXPECT_EQ(request.result("trustFlags"), 1);
    // LTVStatus is 1 only when the document carries the module's document time-stamp, else 0.
    EXPECT_EQ(request.intProperty("LTVStatus"), c.documentTimeStamp ? 1 : 0);
    if (c.documentTimeStamp) {
        // An unchanged issuer-address count shows that no issuer certificate was downloaded.
        EXPECT_EQ(pki.server.hits(PkiScenario::kIntermediateIssuers), issuers) << "the chain comes from the store";
        // The module's document time-stamp vouches for the signature, its
        // authority's revocation checked online: its time is the reference.
        EXPECT_TRUE(log.contains("INFO", "Carimbo do tempo (DocTimestamp): "));
        // Neither a warning about the document time-stamp nor a fallback to local time may appear.
        EXPECT_FALSE(log.contains("WARNING", "DocTimestamp"));
        EXPECT_FALSE(log.contains("WARNING", "usando o tempo local"));
    }
    // Under the archival policy, neither the policy list nor the policy may be fetched during
    // verification.
    if (c.kind == PolicyKind::AdRa) {
        EXPECT_EQ(repository.server().hits(testpolicy::kLpaPath), lists);
        EXPECT_EQ(repository.server().hits(testpolicy::policyPath(c.kind)), policies);
    }
}

// Options grow with the kind: the basic case sets none, the time case the first, and the complete
// and archival cases add the second and third. Only those last two add a document time-stamp. The
// lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Policies, SignedByTheModule,
                         ::testing::Values(ModuleCase{"AdRb", {false, false, false}, PolicyKind::AdRb, false},
                                           ModuleCase{"AdRt", {true, false, false}, PolicyKind::AdRt, false},
                                           ModuleCase{"AdRc", {true, true, false}, PolicyKind::AdRc, true},
                                           ModuleCase{"AdRa", {true, true, true}, PolicyKind::AdRa, true}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
