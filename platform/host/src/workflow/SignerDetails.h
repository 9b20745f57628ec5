// Who signed, when and under which policy, as the signature's own CMS says:
// read by the host for its report, whatever the handler that validates it.
// The bytes come from the document and may be anything: what cannot be read
// is left empty, and nothing here trusts a length or a count it was given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hoststandin::pdf {

struct SignerDetails {
    // The signer certificate's subject, common name first ("CN=Ana, OU=Unit,
    // O=Org, C=BR"); empty when the CMS or the certificate cannot be read.
    std::string subject;
    // The time of the signature time-stamp that a verifier of this profile
    // checks (its genTime, "2026-12-14 21:00:00 UTC"): of several
    // id-aa-timeStampToken attributes the last, and of its values the first,
    // as the module reads them. Empty when that one cannot be read.
    std::string timeStampTime;
    // The subject of that time-stamp's signer, its authority, as `subject`;
    // empty when the token does not carry its certificate.
    std::string timeStampAuthority;
    // How many signature time-stamps the unsigned attributes hold (every value
    // of every id-aa-timeStampToken attribute), and which of them, counted
    // from 1 in the order written, is the one above; 0 and 0 without any.
    std::size_t timeStampCount = 0;
    std::size_t timeStampChecked = 0;
    // The signature policy identifier of the signed attributes (dotted
    // OID); empty without one.
    std::string policyId;
    // Of that identifier, the policy's hash value (sigPolicyHash, the octets
    // of its hashValue) and the address of the policy (the first SPQ-URI
    // qualifier, RFC 5126 5.8.1); empty when absent or not readable.
    std::string policyHash;
    std::string policyAddress;
    // The certificate policies that the signer's certificate names
    // (certificatePolicies, dotted OIDs, in its order), and whether it names
    // an address of its CRL (CRL distribution points): a signature policy's
    // trust point asks for the one, revocation checks for the other.
    std::vector<std::string> certificatePolicies;
    bool namesCrlAddress = false;
};

// From a signature's /Contents (a DER CMS SignedData, trailing padding allowed).
SignerDetails readSignerDetails(const std::string& contents);

// The policy's short name for an identifier of the PKI's signature policies
// (AD-RB, AD-RT, AD-RC or AD-RA, any version); empty for another identifier.
std::string policyName(const std::string& policyId);

// A PDF date ("D:20261214210000Z", "D:20261214180000-03'00'") in UTC, as
// "2026-12-14 21:00:00 UTC" (both examples); a date without a time zone as
// written, followed by " (time zone not given)"; the text itself, made
// printable, when it is not a date.
std::string pdfDateText(const std::string& date);

} // namespace hoststandin::pdf
