// Everything a signing tool meets on the road, on loopback, for one data folder: the
// test PKI (its root in the ROOT store, its intermediate in CA, the signer's key as a
// PKCS #12 file in MY; CRLs and issuer certificates served over HTTP), the test policy
// repository with every policy trusting that root and the policy list signed within
// that PKI, config.properties pointing at it (the list's signer pinned by
// LPA_SIGNER_SHA256), and the test time-stamp authority over HTTP and, when port 318
// can be bound, TCP. Used by the road tests of the module and by the demonstration's
// services.
//
//   TempAppData appData;
//   testroad::RoadServices road(appData.root());
//   pdfhost sign ... --certificate-file road.signerFile() --tsa road.tsa().httpUrl()
//
// Kept over a folder, the road is the same in every process that names it: the PKI
// (PkiScenario kept in keepFolder/pki), the road's own identities (keepFolder/road:
// signer, time-stamp-authority and list-authority, each a .pem and a .key file), the
// repository's files (keepFolder/road/repository) and the ports of its servers
// (keepFolder/road/ports) are stored by the first start and served again by later
// ones, so that documents signed under one start verify under the next. The stores
// and config.properties are written on every start.
//
//   testroad::RoadServices road(appData.root(), keepFolder);   // road.reused()
//
// "APPDATA" must point at appDataRoot while the module runs. Raises
// std::runtime_error when a step of the set-up fails (a kept port that another
// program holds, too).
#pragma once

#include "support/pki/PkiScenario.h"
#include "support/policy/PolicyRepository.h"
#include "support/tsa/TestTsa.h"

#include <string>

namespace testroad {

class RoadServices {
public:
    explicit RoadServices(const std::string& appDataRoot, const std::string& keepFolder = "");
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
    // The signer of the policy list, whose fingerprint config.properties pins.
    const testpki::Identity& listAuthority() const { return listAuthority_; }

    // The signer's PKCS #12 file in the personal store (no password).
    const std::string& signerFile() const { return signerFile_; }
    // Takes the road's HTTP services down for good: the PKI's CRL and issuer
    // addresses, the policy repository and the time-stamp authority over HTTP
    // refuse connections from then on (a verifier offline).
    void takeDown();
    // Starts the TCP authority on port 318; false (tcpSkipReason) when it cannot.
    bool startTcp() { return tsa_.startTcp(); }
    std::string tcpSkipReason() const { return tsa_.tcpSkipReason(); }
    // True when this start served a road kept by an earlier one, false when it
    // made the road (and, with a keep folder, stored it).
    bool reused() const { return reused_; }

private:
    testpki::Identity roadIdentity(const char* fileName, const std::string& commonName, unsigned char serial,
                                   const std::string& extendedKeyUsage) const;
    void keepRepository();

    std::string keep_;
    bool reused_;
    testpki::PkiScenario pki_;
    testpolicy::PolicyRepository repository_;
    testpki::Identity signer_;
    testpki::Identity timeStampAuthority_;
    testpki::Identity listAuthority_;
    // After the identity it signs with, so that it stops before that goes.
    testtsa::TestTsa tsa_;
    std::string signerFile_;
};

}  // namespace testroad
