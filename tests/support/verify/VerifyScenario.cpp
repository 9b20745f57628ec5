#include "support/verify/VerifyScenario.h"

#include "support/policy/StoreSigner.h"
#include "support/verify/VerifyFixtures.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testverify {

using testpolicy::PolicyKind;

VerifyScenario::VerifyScenario(const std::string& appDataRoot)
    : appDataRoot_(appDataRoot), repository_(std::make_unique<testpolicy::PolicyRepository>())
{
    testpolicy::installTestPkiStores();
    writeConfig();
}

void VerifyScenario::writeConfig(const std::string& extra, bool pinLpaSigner) const
{
    const std::filesystem::path folder = std::filesystem::path(appDataRoot_) / "Adobe" / "Quorvel";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "config.properties", std::ios::binary | std::ios::trunc);
    out << repository_->configProperties(extra, pinLpaSigner);
    if (!out)
        throw std::runtime_error("cannot write config.properties");
}

testpolicy::PolicySpec VerifyScenario::documentFreePolicy(PolicyKind kind)
{
    testpolicy::PolicySpec spec = testpolicy::defaultPolicy(kind);
    spec.signerExtensions.reset();
    spec.verifierExtensions.reset();
    return spec;
}

void VerifyScenario::useDocumentFreePolicies()
{
    for (const PolicyKind kind : testpolicy::kAllPolicyKinds)
        repository_->setPolicy(kind, documentFreePolicy(kind));
}

std::string VerifyScenario::sign(PolicyKind kind, const std::string& data, bool withToken,
                                 const testpki::Identity* signer)
{
    const testpki::Identity& identity = signer != nullptr ? *signer : testpki::TestPki::instance().signer;
    const std::string cms =
        signUnderPolicy(identity, data, repository_->policyDer(kind), repository_->policyUrl(kind));
    return withToken ? withSignatureTimeStamp(cms) : cms;
}

std::string VerifyScenario::sign(PolicyKind kind, const std::string& data)
{
    return sign(kind, data, kind != PolicyKind::AdRb);
}

}  // namespace testverify
