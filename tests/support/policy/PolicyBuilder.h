// Builders of the signature-policy artefacts of the PKI for tests: the four
// signature policies (RFC 3125 SignaturePolicy with the PDF-entry extensions of
// the PKI), their checksum files and the policy list (LPA), written with
// DerWriter from plain specifications that tests change field by field to
// break one rule at a time:
//
//   PolicySpec spec = defaultPolicy(PolicyKind::AdRt);
//   spec.signerTrustPoints.at(0).pathLength = 1;       // a chain of three no longer fits
//   spec.notAfter = "20200101000000Z";                 // expired
//   const std::string der = buildPolicy(spec);
//
// Times are GeneralizedTime texts ("YYYYMMDDHHMMSSZ"). Raises std::runtime_error
// when OpenSSL fails (OID texts it cannot parse, digests).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testpolicy {

// Object identifiers the builders use.
namespace oids {
inline const char* const kSha256 = "2.16.840.1.101.3.4.2.1";
inline const char* const kSha1 = "1.3.14.3.2.26";
inline const char* const kEcdsaWithSha256 = "1.2.840.10045.4.3.2";
inline const char* const kSha256WithRsa = "1.2.840.113549.1.1.11";
inline const char* const kContentType = "1.2.840.113549.1.9.3";
inline const char* const kMessageDigest = "1.2.840.113549.1.9.4";
inline const char* const kSignaturePolicyId = "1.2.840.113549.1.9.16.2.15";
inline const char* const kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
inline const char* const kSignatureTimeStamp = "1.2.840.113549.1.9.16.2.14";
inline const char* const kMandatedPdfSigDicEntries = "2.16.76.1.8.1";
inline const char* const kDssDictionary = "2.16.76.1.8.2";
inline const char* const kCommonName = "2.5.4.3";
inline const char* const kOrganization = "2.5.4.10";
inline const char* const kCountry = "2.5.4.6";
}  // namespace oids

// The four policies, by the user's choices: basic, time, complete and
// archival references.
enum class PolicyKind { AdRb, AdRt, AdRc, AdRa };
inline constexpr PolicyKind kAllPolicyKinds[] = {PolicyKind::AdRb, PolicyKind::AdRt, PolicyKind::AdRc,
                                                 PolicyKind::AdRa};

// "AD-RB", "AD-RT", "AD-RC", "AD-RA".
const char* kindName(PolicyKind kind);
// "ADRB", "ADRT", "ADRC", "ADRA": the name without its hyphen, for test names.
std::string kindIdentifier(PolicyKind kind);
// For GoogleTest's messages and parameter names.
inline void PrintTo(PolicyKind kind, std::ostream* os) { *os << kindName(kind); }
// The versioned policy OIDs: 2.16.76.1.7.1.11.1.1, .12.1.1, .13.1.1 and .14.1.2.
std::string policyOid(PolicyKind kind);
// The repository paths: "/PA_PAdES_AD_RB_v1_1.der" ... "/PA_PAdES_AD_RA_v1_2.der",
// and the checksum files "/PA_PAdES_AD_RB_v1_1der-sha256.txt" ... (no dot before "der").
std::string policyPath(PolicyKind kind);
std::string checksumPath(PolicyKind kind);
inline const char* const kLpaPath = "/LPA_PAdES.der";
inline const char* const kLpaSignaturePath = "/LPA_PAdES.p7s";

// One CertificateTrustPoint.
struct TrustPoint {
    std::string certificateDer;                            // the trust anchor
    std::optional<long> pathLength;                        // [0] pathLenConstraint
    std::optional<std::vector<std::string>> acceptablePolicies;  // [1] acceptablePolicySet
};

// One AlgAndLength of the signer algorithm constraints.
struct SignerAlgorithm {
    std::string algorithm;
    std::optional<long> minKeyLength;
};

// One PdfEntry: the id and the octets of pdfEntryValue (absent when nullopt).
// The verifier reads a value as a DER value with one-byte tag and length.
struct MandatedEntry {
    std::string id;
    std::optional<std::string> value;
};
// pdfEntryValue for a text (a PDF name such as "Sig"): a UTF8String.
MandatedEntry pdfTextEntry(const std::string& id, const std::string& text);
// pdfEntryValue for a validation-data code (0 none, 1 one kind, 2 any, 3 both): an INTEGER.
MandatedEntry pdfCodeEntry(const std::string& id, int code);

// One SignPolExtn: its OID and the DER that extnValue wraps.
struct PolicyExtension {
    std::string oid;
    std::string valueDer;
};
// MandatedPdfSigDicEntries (2.16.76.1.8.1) and DssDictionary (2.16.76.1.8.2).
PolicyExtension sigDicEntriesExtension(const std::vector<MandatedEntry>& entries);
PolicyExtension dssExtension(const std::vector<MandatedEntry>& mandated,
                             const std::optional<std::vector<MandatedEntry>>& vriMandated);

struct PolicySpec {
    std::string policyOid;
    std::string hashAlgorithm = oids::kSha256;     // signPolicyHashAlg
    // signPolicyHash: nullopt computes SHA-256 over the DER of signPolicyInfo
    // (RFC 3125 5.2); a value is written as given; omitHash leaves it out.
    std::optional<std::string> signPolicyHash;
    bool omitHash = false;
    std::string dateOfIssue = "20200101000000Z";
    std::string issuerName = "Test Policy Authority";  // policyIssuerName (directoryName CN)
    std::string fieldOfApplication = "Assinaturas digitais PAdES de teste";
    std::string notBefore = "20200101000000Z";     // signingPeriod
    std::optional<std::string> notAfter = std::string("20400101000000Z");

    // commonRules.signerAndVeriferRules (left out when false).
    bool signerAndVerifierRules = true;
    std::optional<bool> externalSignedData = true;
    std::vector<std::string> mandatedSignedAttr;
    std::vector<std::string> mandatedUnsignedAttr;
    std::optional<std::vector<PolicyExtension>> signerExtensions;    // signerRules [2]
    std::vector<std::string> verifierMandatedUnsignedAttr;
    std::optional<std::vector<PolicyExtension>> verifierExtensions;  // verifierRules

    // commonRules.signingCertTrustCondition (left out when nullopt).
    std::optional<std::vector<TrustPoint>> signerTrustPoints;
    // commonRules.timeStampTrustCondition: left out when false; its trust
    // trees are left out when nullopt.
    bool timeStampTrustCondition = false;
    std::optional<std::vector<TrustPoint>> timeStampTrustPoints;
    // commonRules.algorithmConstraintSet.signerAlgorithmConstraints (the set
    // is left out when nullopt).
    std::optional<std::vector<SignerAlgorithm>> signerAlgorithms;
};

// The policy of a kind as the PKI publishes it, trusting the test PKI's root
// (testpki::TestPki) for signers and time-stamp authorities:
//   all kinds  signed attributes contentType, messageDigest, signature-policy
//              identifier and signing-certificate v2; signature dictionary
//              entries Type "Sig", Filter "DAVA_PAdES", SubFilter "DAVA.PAdES";
//              signer algorithms ecdsa-with-SHA256 (256 bits) and
//              sha256WithRSAEncryption (2048 bits)
//   AD-RT, AD-RC, AD-RA  the signature time-stamp as mandated unsigned
//              attribute and a time-stamp trust condition
//   AD-RC, AD-RA  DSS "ValidationValues" and VRI "ValidationValue" with code 2
PolicySpec defaultPolicy(PolicyKind kind);

// The DER of the SignaturePolicy, and of its signPolicyInfo alone.
std::string buildPolicy(const PolicySpec& spec);
std::string buildSignPolicyInfo(const PolicySpec& spec);

// The checksum file of a policy: 64 lower-case hex digits of SHA-256, two
// blanks, the file name and a line end (the form sha256sum writes).
std::string checksumFile(const std::string& policyDer, const std::string& fileName);
// SHA-256 of the bytes, raw and as lower-case hexadecimal.
std::string sha256(const std::string& bytes);
std::string sha256Hex(const std::string& bytes);

// One PolicyInfo of the policy list.
struct LpaEntry {
    std::string policyOid;
    std::string policyUri;
    std::string digest;                              // policyDigest.hashValue
    std::string digestAlgorithm = oids::kSha256;     // policyDigest.hashAlgorithm
    std::string notBefore = "20200101000000Z";       // signingPeriod
    std::optional<std::string> notAfter;
    std::optional<std::string> revocationDate;
};

struct LpaSpec {
    std::optional<long> version;                     // absent: the DEFAULT v1 (0)
    std::vector<LpaEntry> entries;
    std::string nextUpdate = "20400101000000Z";
};

std::string buildLpa(const LpaSpec& spec);

}  // namespace testpolicy
