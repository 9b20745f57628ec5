#include "support/road/RoadServices.h"

#include "support/policy/StoreSigner.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

namespace testroad {
namespace {

const char* const kSignerFileName = "road-signer.p12";

testpki::Identity issueRoadCertificate(const testpki::PkiScenario& pki, const std::string& commonName,
                                       unsigned char serial, const std::string& extendedKeyUsage)
{
    testpki::CertSpec spec =
        testpki::leafSpec("CN=" + commonName + ",OU=Road,O=Pades Test,C=BR", {0x30, serial});
    spec.crlUrls = {pki.url(testpki::PkiScenario::kIntermediateCrl)};
    spec.policies = {testpki::kTestCertificatePolicy};
    testpki::ScenarioExtras extras;
    extras.aia = {"caIssuers;URI:" + pki.url(testpki::PkiScenario::kIntermediateIssuers)};
    extras.extendedKeyUsage = extendedKeyUsage;
    return testpki::issueWith(spec, &pki.intermediate, extras);
}

}  // namespace

RoadServices::RoadServices(const std::string& appDataRoot)
    : signer_(issueRoadCertificate(pki_, "Road Signer", 0x01, "")),
      timeStampAuthority_(issueRoadCertificate(pki_, "Road TSA", 0x02, "critical,timeStamping")),
      listAuthority_(issueRoadCertificate(pki_, "Road LPA Authority", 0x03, ""))
{
    namespace fs = std::filesystem;
    pki_.trustRoot(appDataRoot);
    testpki::installInStore(appDataRoot, "CA", pki_.intermediate.cert.get(), "intermediate.pem");
    testpolicy::installStoreSigner(signer_, kSignerFileName);
    signerFile_ = (fs::path(appDataRoot) / "certstore" / "MY" / kSignerFileName).string();

    // The policy list signed by an authority of this PKI, whose chain's CRLs are served
    // here too (the repository's own list authority belongs to another test PKI).
    repository_.setLpaSigner(listAuthority_);
    const std::vector<testpolicy::TrustPoint> trusted{{pki_.root.der(), std::nullopt, std::nullopt}};
    for (auto kind : testpolicy::kAllPolicyKinds) {
        testpolicy::PolicySpec spec = repository_.spec(kind);
        spec.signerTrustPoints = trusted;
        if (spec.timeStampTrustPoints)
            spec.timeStampTrustPoints = trusted;
        repository_.setPolicy(kind, spec);
    }
    const fs::path config = fs::path(appDataRoot) / "Adobe" / "Quorvel" / "config.properties";
    fs::create_directories(config.parent_path());
    std::ofstream out(config, std::ios::binary | std::ios::trunc);
    out << repository_.configProperties();
    if (!out.flush())
        throw std::runtime_error("cannot write " + config.string());

    tsa_.setSigner(&timeStampAuthority_);
}

}  // namespace testroad
