// The policy repository of the PKI on the loopback HTTP test server: the four
// signature policies and their checksum files, the policy list (LPA) naming
// them with their SHA-256 digests, and the list's detached CMS signature by a
// test list authority, each under its published path:
//
//   /PA_PAdES_AD_RB_v1_1.der  /PA_PAdES_AD_RB_v1_1der-sha256.txt   (RT, RC v1_1, RA v1_2 alike)
//   /LPA_PAdES.der            /LPA_PAdES.p7s
//
//   TempAppData appData;
//   PolicyRepository repository;                   // serving the default policies
//   repository.writeConfig(appData);               // config.properties points every key here
//   PolicySpec spec = defaultPolicy(PolicyKind::AdRc);
//   spec.signerTrustPoints->at(0).pathLength = 1;
//   repository.setPolicy(PolicyKind::AdRc, spec);  // file, checksum, list and signature follow
//   repository.server().setRoute(checksumPath(PolicyKind::AdRc), {404, "Not Found", ""});  // break one file
//
// Every publish (construction, setPolicy, setLpa, republish) empties the
// download caches of the module (Net::clearCaches), so that the next
// download sees the new bytes.
//
// The list authority "CN=Test LPA Authority" is issued by the test PKI's
// intermediate CA, so its signature chains to testpki::TestPki's root, the
// trust anchor of every default policy. config.properties pins it (or the
// signer given to setLpaSigner) as the one allowed list signer.
#pragma once

#include "support/http/HttpTestServer.h"
#include "support/pki/TestPki.h"
#include "support/policy/PolicyBuilder.h"

#include <map>
#include <string>

class TempAppData;

namespace testpolicy {

class PolicyRepository {
public:
    // Serves defaultPolicy of every kind and the list naming all four, on that
    // port of 127.0.0.1 (an ephemeral one for 0).
    explicit PolicyRepository(unsigned short port = 0);
    PolicyRepository(const PolicyRepository&) = delete;
    PolicyRepository& operator=(const PolicyRepository&) = delete;

    HttpTestServer& server() { return server_; }
    // server().url(path)
    std::string url(const std::string& path) const { return server_.url(path); }
    std::string policyUrl(PolicyKind kind) const { return url(policyPath(kind)); }
    std::string checksumUrl(PolicyKind kind) const { return url(checksumPath(kind)); }

    // Rebuilds the policy of a kind from spec and publishes it with a fresh
    // checksum file, list entry, list and list signature (the list only
    // while no list was set with setLpa).
    void setPolicy(PolicyKind kind, const PolicySpec& spec);
    // Serves these exact policy bytes (which may not decode) with their
    // checksum file; the list entry carries their digest and `oid`.
    void setPolicyBytes(PolicyKind kind, const std::string& der, const std::string& oid);

    // The list published from now on (signed afresh); by default one entry
    // per kind, built from the current policies (lpaEntries()). Once a list
    // is set, setPolicy and setPolicyBytes leave the list as it is.
    void setLpa(const LpaSpec& spec);
    LpaSpec defaultLpa() const;
    std::vector<LpaEntry> lpaEntries() const;

    const PolicySpec& spec(PolicyKind kind) const { return specs_.at(kind); }
    const std::string& policyDer(PolicyKind kind) const { return policies_.at(kind); }
    const std::string& lpaDer() const { return lpa_; }
    const std::string& lpaSignatureDer() const { return lpaSignature_; }

    // The list authority that signs the list by default (made once per process).
    static const testpki::Identity& lpaAuthority();
    // Signs the list from now on (the published signature at once); the
    // identity must outlive the repository.
    void setLpaSigner(const testpki::Identity& signer);
    const testpki::Identity& lpaSigner() const { return *lpaSigner_; }
    // Upper-case hexadecimal SHA-256 of the list signer's certificate.
    std::string lpaSignerFingerprint() const;

    // config.properties lines for every key of the repository (LPA_URL,
    // LPA_SIGNATURE_URL, PA_URL_ADRB ... PA_URL_ADRA_CHECKSUM), each pointing
    // at this server, and LPA_SIGNER_SHA256 pinning the list signer (unless
    // pinLpaSigner is false), followed by `extra`.
    std::string configProperties(const std::string& extra = "", bool pinLpaSigner = true) const;
    // Writes configProperties into the data folder's config.properties.
    void writeConfig(const TempAppData& appData, const std::string& extra = "") const;

private:
    void publishPolicy(PolicyKind kind, const std::string& der);
    void publishLpa(const std::string& lpaDer);

    HttpTestServer server_;
    std::map<PolicyKind, PolicySpec> specs_;
    std::map<PolicyKind, std::string> oids_;
    std::map<PolicyKind, std::string> policies_;
    std::string lpa_;
    std::string lpaSignature_;
    const testpki::Identity* lpaSigner_ = &lpaAuthority();
    bool customLpa_ = false;
};

}  // namespace testpolicy
