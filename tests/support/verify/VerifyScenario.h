// Everything a verification needs around one test, on loopback: the test PKI's
// root in the Windows stand-in's ROOT store (its intermediate in CA), the policy
// repository serving the four policies, the policy list and its signature, and
// config.properties pointing the module at it.
//
//   VerifyScenario scenario(env().appData().string());      // inside a HostFixture
//   auto spec = VerifyScenario::documentFreePolicy(PolicyKind::AdRb);
//   spec.signerTrustPoints->at(0).pathLength = 1;
//   scenario.repository().setPolicy(PolicyKind::AdRb, spec);
//   const std::string cms = scenario.sign(PolicyKind::AdRb, "document bytes");
#pragma once

#include "support/policy/PolicyBuilder.h"
#include "support/policy/PolicyRepository.h"
#include "support/pki/TestPki.h"

#include <memory>
#include <string>

namespace testverify {

class VerifyScenario {
public:
    // appDataRoot: the folder "APPDATA" points at for the test.
    explicit VerifyScenario(const std::string& appDataRoot);

    testpolicy::PolicyRepository& repository() { return *repository_; }

    // Rewrites config.properties: every repository key (the list signer's pin
    // unless pinLpaSigner is false), then extra lines.
    void writeConfig(const std::string& extra = "", bool pinLpaSigner = true) const;

    // The published policy of a kind without the PDF-entry extensions, for
    // signatures checked without a document.
    static testpolicy::PolicySpec documentFreePolicy(testpolicy::PolicyKind kind);
    // Publishes documentFreePolicy for all four kinds.
    void useDocumentFreePolicies();

    // A detached signature over data under the policy of kind as published
    // now, by signer (the test PKI's signer by default); with a signature
    // time-stamp token when withToken.
    std::string sign(testpolicy::PolicyKind kind, const std::string& data, bool withToken,
                     const testpki::Identity* signer = nullptr);
    // The same with a token for every kind but AD-RB.
    std::string sign(testpolicy::PolicyKind kind, const std::string& data);

private:
    std::string appDataRoot_;
    std::unique_ptr<testpolicy::PolicyRepository> repository_;
};

}  // namespace testverify
