/*
 * Sets up a loopback PKI, policy repository and time-stamp authority for one data folder. With a
 * keep folder it stores these services or reloads them, so that later processes serve the same
 * bytes. Members are built in declaration order: the keep folder decides reused_, and the PKI
 * comes before the road identities it issues. Each server gets its port from the kept ports file,
 * or an ephemeral one. A first kept start writes the identities, then the repository files, then
 * the ports file; a later start loads the identities and replaces the repository's routes with the
 * kept files.
 */
#include "support/road/RoadServices.h"

#include "support/common/Files.h"
#include "support/policy/StoreSigner.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testroad {
namespace {

namespace fs = std::filesystem;

const char* const kSignerFileName = "road-signer.p12";
// Written last by the first start: a folder with it holds a whole road.
const char* const kPortsFile = "ports";

fs::path roadFolder(const std::string& keep)
{
    return fs::path(keep) / "road";
}

std::string pkiFolder(const std::string& keep)
{
    return keep.empty() ? std::string() : (fs::path(keep) / "pki").string();
}

bool isKept(const std::string& keep)
{
    // keepRepository writes the ports file last, so a folder whose first start stopped early is
    // not treated as kept.
    return !keep.empty() && testpki::PkiScenario::isKept(pkiFolder(keep)) &&
           fs::exists(roadFolder(keep) / kPortsFile);
}

// The port that a kept road's server ("repository", "tsa") listened on; 0 (an
// ephemeral one) when nothing is kept.
unsigned short keptPort(const std::string& keep, const std::string& server)
{
    if (!isKept(keep))
        return 0;
    const std::string path = (roadFolder(keep) / kPortsFile).string();
    std::istringstream lines(testfiles::read(path));
    std::string name;
    unsigned long port = 0;
    // Reads "name port" pairs until parsing fails. With "repository 49152\ntsa 49153\n", asking
    // for "tsa" gives 49153. A port of 0 or one above 65535 is skipped.
    while (lines >> name >> port) {
        if (name == server && port > 0 && port <= 65535)
            return static_cast<unsigned short>(port);
    }
    throw std::runtime_error(path + " names no port of the " + server);
}

// The files that the repository publishes, by request path.
std::vector<std::string> repositoryPaths()
{
    // Ten paths: the list and its signature, then each kind's policy file and checksum file.
    std::vector<std::string> paths{testpolicy::kLpaPath, testpolicy::kLpaSignaturePath};
    for (auto kind : testpolicy::kAllPolicyKinds) {
        paths.push_back(testpolicy::policyPath(kind));
        paths.push_back(testpolicy::checksumPath(kind));
    }
    return paths;
}

std::string repositoryFile(const std::string& keep, const std::string& path)
{
    // Drops the leading slash, so "/LPA_PAdES.der" becomes keep/road/repository/LPA_PAdES.der.
    return (roadFolder(keep) / "repository" / path.substr(1)).string();
}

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

RoadServices::RoadServices(const std::string& appDataRoot, const std::string& keepFolder)
    : keep_(keepFolder),
      reused_(isKept(keepFolder)),
      pki_(pkiFolder(keepFolder)),
      repository_(keptPort(keepFolder, "repository")),
      signer_(roadIdentity("signer", "Road Signer", 0x01, "")),
      timeStampAuthority_(roadIdentity("time-stamp-authority", "Road TSA", 0x02, "critical,timeStamping")),
      listAuthority_(roadIdentity("list-authority", "Road LPA Authority", 0x03, "")),
      tsa_(keptPort(keepFolder, "tsa"))
{
    pki_.trustRoot(appDataRoot);
    testpki::installInStore(appDataRoot, "CA", pki_.intermediate.cert.get(), "intermediate.pem");
    testpolicy::installStoreSigner(signer_, kSignerFileName);
    signerFile_ = (fs::path(appDataRoot) / "certstore" / "MY" / kSignerFileName).string();

    // The policy list signed by an authority of this PKI, whose chain's CRLs are served
    // here too (the repository's own list authority belongs to another test PKI).
    repository_.setLpaSigner(listAuthority_);
    // Every policy trusts only this PKI's root, with no path length limit and no acceptable policy
    // set.
    const std::vector<testpolicy::TrustPoint> trusted{{pki_.root.der(), std::nullopt, std::nullopt}};
    for (auto kind : testpolicy::kAllPolicyKinds) {
        testpolicy::PolicySpec spec = repository_.spec(kind);
        spec.signerTrustPoints = trusted;
        // A kind that has no time-stamp trust trees is left without them.
        if (spec.timeStampTrustPoints)
            spec.timeStampTrustPoints = trusted;
        repository_.setPolicy(kind, spec);
    }
    // Overwriting the routes with the kept files makes this start serve exactly what the first one
    // stored. repository_'s own maps (policyDer, lpaDer) still hold the bytes rebuilt above.
    if (reused_) {
        for (const std::string& path : repositoryPaths())
            repository_.server().setRoute(path, testfiles::read(repositoryFile(keep_, path)));
    } else if (!keep_.empty()) {
        keepRepository();
    }

    // The repository's configuration pins that authority as the list's signer.
    testfiles::write((fs::path(appDataRoot) / "Adobe" / "Quorvel" / "config.properties").string(),
                     repository_.configProperties());

    // tsa_ is declared after the authority's identity, so the pointer stays valid as long as tsa_
    // exists.
    tsa_.setSigner(&timeStampAuthority_);
}

testpki::Identity RoadServices::roadIdentity(const char* fileName, const std::string& commonName,
                                             unsigned char serial, const std::string& extendedKeyUsage) const
{
    const std::string stem = (roadFolder(keep_) / fileName).string();
    if (reused_)
        return testpki::loadIdentity(stem);
    testpki::Identity made = issueRoadCertificate(pki_, commonName, serial, extendedKeyUsage);
    // Without a keep folder the identity is made fresh on each start and never written.
    if (!keep_.empty())
        testpki::saveIdentity(made, stem);
    return made;
}

void RoadServices::keepRepository()
{
    for (const std::string& path : repositoryPaths()) {
        const std::optional<std::string> body = repository_.server().body(path);
        // A missing route throws before the ports file is written, so a half-stored road is never
        // reused.
        if (!body)
            throw std::runtime_error("the policy repository serves nothing on " + path);
        testfiles::write(repositoryFile(keep_, path), *body);
    }
    // Written last: isKept treats this file as the mark of a complete road.
    testfiles::write((roadFolder(keep_) / kPortsFile).string(),
                     "repository " + std::to_string(repository_.server().port()) + "\n" + "tsa " +
                         std::to_string(tsa_.http().port()) + "\n");
}

void RoadServices::takeDown()
{
    pki_.server.stop();
    repository_.server().stop();
    tsa_.http().stop();
}

}  // namespace testroad
