// Everything a signing tool meets on the road, on loopback, for one data folder: the
// test PKI (its root in the ROOT store, its intermediate in CA, the signer's key as a
// PKCS #12 file in MY; CRLs and issuer certificates served over HTTP), the test policy
// repository with every policy trusting that root and the policy list signed within
// that PKI, config.properties pointing at it,
// and the test time-stamp authority over HTTP and, when port 318 can be bound, TCP.
// Used by the road tests of the module and by the demonstration's services.
//
//   TempAppData appData;
//   testroad::RoadServices road(appData.root());
//   pdfhost sign ... --certificate-file road.signerFile() --tsa road.tsa().httpUrl()
//
// "APPDATA" must point at appDataRoot while the module runs. Raises
// std::runtime_error when a step of the set-up fails.
#pragma once

#include "support/pki/PkiScenario.h"
#include "support/policy/PolicyRepository.h"
#include "support/tsa/TestTsa.h"

#include <string>

namespace testroad {

class RoadServices {
public:
    explicit RoadServices(const std::string& appDataRoot);
    RoadServices(const RoadServices&) = delete;
    RoadServices& operator=(const RoadServices&) = delete;

    testpki::PkiScenario& pki() { return pki_; }
    testpolicy::PolicyRepository& repository() { return repository_; }
    testtsa::TestTsa& tsa() { return tsa_; }
    // The signer and the time-stamp authority of the road: issued by the PKI's
    // intermediate with its CRL point and issuer address, naming the test
    // certificate policy that the signature policies' trust points look for.
    const testpki::Identity& signer() const { return signer_; }
    const testpki::Identity& timeStampAuthority() const { return timeStampAuthority_; }

    // The signer's PKCS #12 file in the personal store (no password).
    const std::string& signerFile() const { return signerFile_; }
    // Starts the TCP authority on port 318; false (tcpSkipReason) when it cannot.
    bool startTcp() { return tsa_.startTcp(); }
    std::string tcpSkipReason() const { return tsa_.tcpSkipReason(); }

private:
    testpki::PkiScenario pki_;
    testpolicy::PolicyRepository repository_;
    testtsa::TestTsa tsa_;
    testpki::Identity signer_;
    testpki::Identity timeStampAuthority_;
    testpki::Identity listAuthority_;
    std::string signerFile_;
};

}  // namespace testroad
