// The policy list (LPA), its CMS signature and the signature policy as the
// verifier fetches and checks them for a signature: a loopback repository
// serves them, one of them made of the fuzz input (its first byte chooses
// which), the others as published. A list from the input comes with a valid
// signature over it, and a policy from the input with a list and a signature
// naming its digest, so that the checks behind the signature and the digest
// are reached too.
#include "FuzzDownloads.h"
#include "FuzzInput.h"
#include "FuzzHost.h"
#include "support/pki/TestPki.h"
#include "support/policy/PolicyBuilder.h"
#include "support/policy/PolicyRepository.h"
#include "support/signedpdf/HostDocument.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/verify/VerifyFixtures.h"
#include "support/verify/VerifyScenario.h"
#include "utils/Net.h"
#include "validation/PadesVerifier.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

namespace {

using testpolicy::PolicyKind;

const char* const kDocument = "%PDF-1.7 signed bytes of a document";
const PolicyKind kKind = PolicyKind::AdRb;

struct Repository {
    Repository() : environment(fuzz::realTimeHost()), scenario(environment.appData().string())
    {
        scenario.useDocumentFreePolicies();
        policy = scenario.repository().policyDer(kKind);
        oid = testpolicy::policyOid(kKind);
        signature = scenario.sign(kKind, kDocument);
        signedpdf::SignedPdfBuilder pdf((environment.appData() / "signed.pdf").string());
        pdf.sign();
        document = std::make_unique<signedpdf::HostDocument>(pdf.path());
    }

    HostEnvironment environment;
    testverify::VerifyScenario scenario;
    std::string policy;
    std::string oid;
    std::string signature;
    std::unique_ptr<signedpdf::HostDocument> document;
};

Repository& repository()
{
    static Repository* instance = new Repository();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)repository();
    fuzz::boundDownloads();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Repository& r = repository();
    auto& published = r.scenario.repository();
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string signature = r.signature;
    try {
        switch (data[0] % 3) {
        case 0:  // the list, validly signed
            published.setPolicyBytes(kKind, r.policy, r.oid);
            published.server().setRoute(testpolicy::kLpaPath, input);
            published.server().setRoute(testpolicy::kLpaSignaturePath,
                                        testpki::cmsSign(testpolicy::PolicyRepository::lpaAuthority(), input));
            break;
        case 1:  // the list's signature
            published.setPolicyBytes(kKind, r.policy, r.oid);
            published.server().setRoute(testpolicy::kLpaSignaturePath, input);
            break;
        default:  // the policy, listed with its digest and named by a signature
            published.setPolicyBytes(kKind, input, r.oid);
            signature = r.scenario.sign(kKind, kDocument);
            break;
        }
    } catch (const std::exception&) {
        return 0;  // the test repository could not publish these bytes
    }
    Net::clearCaches();
    testverify::ValidationRequest request(signature, false, r.document->cosDoc());
    try {
        PadesVerifier verifier(request.params(), nullptr);
        verifier.getAndCheckLpa();
        verifier.getPa();
        verifier.checkPa();
        verifier.verifyCommonRules();
    } catch (const std::exception&) {
        // A list, signature or policy that fails is refused with an exception.
    }
    return 0;
}
