// Which certificate policies a signature policy lets a signer's certificate
// name, read from the policy document as a verifier of this profile reads it:
// the trust points of the common rules' signing-certificate trust condition
// of RFC 3125, each with its acceptable policy set or without one (then
// it accepts any policy). The host warns with it after signing, before a
// verifier refuses what it would find.
//
//   auto der = fetchSignaturePolicy(details.policyAddress);
//   auto accepted = der ? AcceptedCertificatePolicies::read(*der, details.policyId, details.policyHash)
//                       : std::nullopt;
//   if (accepted && accepted->refuses(details.certificatePolicies)) ...
//
// The document comes from the network: what cannot be read is not read, and
// nothing here throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace hoststandin::pdf {

class AcceptedCertificatePolicies {
public:
    // From the DER of a SignaturePolicy that is exactly one element: only when
    // its signPolicyIdentifier is `policyId` (dotted) and its signPolicyHash is
    // `policyHash`, the value that the signature's signature-policy identifier
    // carries; nullopt for any other document, a damaged one included.
    static std::optional<AcceptedCertificatePolicies> read(const std::string& der, const std::string& policyId,
                                                           const std::string& policyHash);

    // Whether a certificate naming these policies (dotted) meets no trust
    // point: true only when there is a trust point, every trust point has a
    // set, and none of the policies named is in any set. A policy without a
    // signing-certificate trust condition does not look at the certificate's
    // policies at all.
    bool refuses(const std::vector<std::string>& named) const;
    // Every policy that some trust point accepts, each once, in the order the
    // document gives them.
    std::vector<std::string> accepted() const;

private:
    // One per trust point: its acceptable policy set, nullopt without one.
    std::vector<std::optional<std::vector<std::string>>> trustPoints_;
};

// The body of an HTTP GET of a signature policy's address, as a signature's
// signature-policy identifier gives it (its SPQ-URI qualifier): only
// "http://" addresses, only a 200 answer, within a few seconds and at most
// maxPolicySize bytes; nullopt when any of it fails.
std::optional<std::string> fetchSignaturePolicy(const std::string& address);

// The largest policy document fetched.
constexpr std::size_t maxPolicySize = 256u * 1024u;

} // namespace hoststandin::pdf
