/*
 * Builds DER signature policy documents, their checksum lines and policy list (LPA) documents for
 * the policy tests. defaultPolicy fills a PolicySpec for each PolicyKind. Tests then alter its
 * fields and pass it to buildPolicy, which encodes the hash AlgorithmIdentifier, the
 * SignPolicyInfo from buildSignPolicyInfo and the SHA-256 of that info's DER. The
 * anonymous-namespace helpers each encode one part of the rules, and optional fields are written
 * only when set. The path, OID and name functions map each kind to fixed texts.
 */
#include "support/policy/PolicyBuilder.h"

#include "support/policy/DerWriter.h"
#include "support/pki/TestPki.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace testpolicy {

namespace {

using D = DerWriter;

// An empty list still yields an empty SEQUENCE (30 00), because the fields that use it are not
// optional here.
std::string oidList(const std::vector<std::string>& oids)
{
    std::vector<std::string> encoded;
    for (const auto& oid : oids)
        encoded.push_back(D::oid(oid));
    return D::sequence(encoded);
}

std::string extensions(const std::vector<PolicyExtension>& list)
{
    std::vector<std::string> encoded;
    for (const auto& extension : list)
        encoded.push_back(D::sequence({D::oid(extension.oid), D::octetString(extension.valueDer)}));
    return D::sequence(encoded);
}

std::string pdfEntries(const std::vector<MandatedEntry>& entries)
{
    std::vector<std::string> encoded;
    for (const auto& entry : entries) {
        std::vector<std::string> fields{D::utf8String(entry.id)};
        // Entry values come from pdfTextEntry or pdfCodeEntry as complete DER and are wrapped in
        // an OCTET STRING. Without a value, the entry is just the UTF8String name.
        if (entry.value)
            fields.push_back(D::octetString(*entry.value));
        encoded.push_back(D::sequence(fields));
    }
    return D::sequence(encoded);
}

std::string trustTrees(const std::vector<TrustPoint>& points)
{
    std::vector<std::string> encoded;
    for (const auto& point : points) {
        // The certificate DER goes in unchanged. The [0] path length and [1] acceptable policies
        // follow only when set, and always in that order.
        std::vector<std::string> fields{point.certificateDer};
        if (point.pathLength)
            fields.push_back(D::explicitTag(0, D::integer(*point.pathLength)));
        if (point.acceptablePolicies)
            fields.push_back(D::explicitTag(1, oidList(*point.acceptablePolicies)));
        encoded.push_back(D::sequence(fields));
    }
    return D::sequence(encoded);
}

// CertRevReq with CRL checking for the end certificate and the CAs.
std::string crlRevocationRequirements()
{
    // ENUMERATED 0 is the CRL check. The same requirement is used for the end certificate and,
    // under an explicit [0], for the CAs.
    const std::string clrCheck = D::sequence({D::enumerated(0)});
    return D::sequence({clrCheck, D::explicitTag(0, clrCheck)});
}

std::string algorithmConstraints(const std::vector<SignerAlgorithm>& list)
{
    std::vector<std::string> encoded;
    for (const auto& entry : list) {
        std::vector<std::string> fields{D::oid(entry.algorithm)};
        if (entry.minKeyLength)
            fields.push_back(D::integer(*entry.minKeyLength));
        encoded.push_back(D::sequence(fields));
    }
    return D::sequence(encoded);
}

std::string commonRules(const PolicySpec& spec)
{
    std::vector<std::string> rules;
    // Each section is present only when its spec field is set, and sections are emitted in
    // ascending tag order [0], [1], [2], [4]. No [3] is ever written.
    if (spec.signerAndVerifierRules) {
        std::vector<std::string> signer;
        // externalSignedData goes in only when given, ahead of the two attribute lists.
        if (spec.externalSignedData)
            signer.push_back(D::boolean(*spec.externalSignedData));
        signer.push_back(oidList(spec.mandatedSignedAttr));
        signer.push_back(oidList(spec.mandatedUnsignedAttr));
        // mandatedCertificateRef and mandatedCertificateInfo keep their
        // defaults, which DER leaves out.
        if (spec.signerExtensions)
            signer.push_back(D::explicitTag(2, extensions(*spec.signerExtensions)));
        // The verifier's extensions follow its attribute list without a tag.
        std::vector<std::string> verifier{oidList(spec.verifierMandatedUnsignedAttr)};
        if (spec.verifierExtensions)
            verifier.push_back(extensions(*spec.verifierExtensions));
        rules.push_back(D::explicitTag(0, D::sequence({D::sequence(signer), D::sequence(verifier)})));
    }
    if (spec.signerTrustPoints)
        rules.push_back(
            D::explicitTag(1, D::sequence({trustTrees(*spec.signerTrustPoints), crlRevocationRequirements()})));
    // timeStampTrustCondition alone decides whether [2] appears. Inside it, the [0] trust points
    // are optional, but the [1] revocation requirement is always written.
    if (spec.timeStampTrustCondition) {
        std::vector<std::string> condition;
        if (spec.timeStampTrustPoints)
            condition.push_back(D::explicitTag(0, trustTrees(*spec.timeStampTrustPoints)));
        condition.push_back(D::explicitTag(1, crlRevocationRequirements()));
        rules.push_back(D::explicitTag(2, D::sequence(condition)));
    }
    if (spec.signerAlgorithms)
        rules.push_back(D::explicitTag(4, D::sequence({D::explicitTag(0, algorithmConstraints(*spec.signerAlgorithms))})));
    return D::sequence(rules);
}

// One commitment rule accepting any commitment type (selCommitmentTypes
// holding the empty choice).
std::string commitmentRules() { return D::sequence({D::sequence({D::sequence({D::null()})})}); }

// Parameters are left out, so this is a SEQUENCE holding only the OID.
std::string algorithmIdentifier(const std::string& oid) { return D::sequence({D::oid(oid)}); }

std::string certificateDer(const testpki::Identity& identity) { return identity.der(); }

}  // namespace

const char* kindName(PolicyKind kind)
{
    switch (kind) {
    case PolicyKind::AdRb: return "AD-RB";
    case PolicyKind::AdRt: return "AD-RT";
    case PolicyKind::AdRc: return "AD-RC";
    case PolicyKind::AdRa: return "AD-RA";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

std::string kindIdentifier(PolicyKind kind)
{
    // The character at index 2 is removed, so "AD-RB" becomes "ADRB".
    std::string name = kindName(kind);
    name.erase(2, 1);
    return name;
}

std::string policyOid(PolicyKind kind)
{
    switch (kind) {
    case PolicyKind::AdRb: return "2.16.76.1.7.1.11.1.1";
    case PolicyKind::AdRt: return "2.16.76.1.7.1.12.1.1";
    case PolicyKind::AdRc: return "2.16.76.1.7.1.13.1.1";
    case PolicyKind::AdRa: return "2.16.76.1.7.1.14.1.2";
    }
    return "";
}


namespace {

// AD-RA is the only kind whose stem carries v1_2; its OID also ends in 2, while the others end in
// 1.
std::string fileStem(PolicyKind kind)
{
    switch (kind) {
    case PolicyKind::AdRb: return "PA_PAdES_AD_RB_v1_1";
    case PolicyKind::AdRt: return "PA_PAdES_AD_RT_v1_1";
    case PolicyKind::AdRc: return "PA_PAdES_AD_RC_v1_1";
    case PolicyKind::AdRa: return "PA_PAdES_AD_RA_v1_2";
    }
    return "";
}

}  // namespace

std::string policyPath(PolicyKind kind) { return "/" + fileStem(kind) + ".der"; }

// The suffix is appended straight to the stem, for example "/PA_PAdES_AD_RB_v1_1der-sha256.txt".
std::string checksumPath(PolicyKind kind) { return "/" + fileStem(kind) + "der-sha256.txt"; }

// The value is stored as complete DER: a UTF8String here, and an INTEGER in pdfCodeEntry.
MandatedEntry pdfTextEntry(const std::string& id, const std::string& text) { return {id, D::utf8String(text)}; }

MandatedEntry pdfCodeEntry(const std::string& id, int code) { return {id, D::integer(code)}; }

PolicyExtension sigDicEntriesExtension(const std::vector<MandatedEntry>& entries)
{
    return {oids::kMandatedPdfSigDicEntries, pdfEntries(entries)};
}

PolicyExtension dssExtension(const std::vector<MandatedEntry>& mandated,
                             const std::optional<std::vector<MandatedEntry>>& vriMandated)
{
    // The VRI list, when given, follows the DSS list in the same SEQUENCE.
    std::vector<std::string> fields{pdfEntries(mandated)};
    if (vriMandated)
        fields.push_back(pdfEntries(*vriMandated));
    return {oids::kDssDictionary, D::sequence(fields)};
}

// Every kind gets four mandated signed attributes, the Sig/DAVA_PAdES/DAVA.PAdES dictionary
// entries, the root as the signer's trust point, and ECDSA-SHA256 at 256 bits plus RSA-SHA256 at
// 2048 bits. Every kind except AD-RB also mandates a signature time-stamp trusted at the root.
// AD-RC and AD-RA further require DSS validation values.
PolicySpec defaultPolicy(PolicyKind kind)
{
    const auto& pki = testpki::TestPki::instance();
    PolicySpec spec;
    spec.policyOid = policyOid(kind);
    spec.mandatedSignedAttr = {oids::kContentType, oids::kMessageDigest, oids::kSignaturePolicyId,
                               oids::kSigningCertificateV2};
    spec.signerExtensions = std::vector<PolicyExtension>{sigDicEntriesExtension(
        {pdfTextEntry("Type", "Sig"), pdfTextEntry("Filter", "DAVA_PAdES"), pdfTextEntry("SubFilter", "DAVA.PAdES")})};
    spec.signerTrustPoints = std::vector<TrustPoint>{TrustPoint{certificateDer(pki.root), std::nullopt, std::nullopt}};
    spec.signerAlgorithms = std::vector<SignerAlgorithm>{{oids::kEcdsaWithSha256, 256L}, {oids::kSha256WithRsa, 2048L}};
    if (kind != PolicyKind::AdRb) {
        spec.mandatedUnsignedAttr = {oids::kSignatureTimeStamp};
        spec.timeStampTrustCondition = true;
        spec.timeStampTrustPoints =
            std::vector<TrustPoint>{TrustPoint{certificateDer(pki.root), std::nullopt, std::nullopt}};
    }
    if (kind == PolicyKind::AdRc || kind == PolicyKind::AdRa)
        spec.verifierExtensions = std::vector<PolicyExtension>{dssExtension(
            {pdfCodeEntry("ValidationValues", 2)}, std::vector<MandatedEntry>{pdfCodeEntry("ValidationValue", 2)})};
    return spec;
}

std::string buildSignPolicyInfo(const PolicySpec& spec)
{
    // The issuer is GeneralNames holding one directoryName. It is tagged explicitly as [4] because
    // Name is a CHOICE, and its RDNs run C, O, CN.
    const std::string issuer = D::sequence({D::explicitTag(
        4, D::name({{oids::kCountry, "BR"}, {oids::kOrganization, "Pades Test"}, {oids::kCommonName, spec.issuerName}}))});
    std::vector<std::string> period{D::generalizedTime(spec.notBefore)};
    // The period's notAfter is left out when absent, giving an open-ended policy.
    if (spec.notAfter)
        period.push_back(D::generalizedTime(*spec.notAfter));
    const std::string validationPolicy = D::sequence({D::sequence(period), commonRules(spec), commitmentRules()});
    return D::sequence({D::oid(spec.policyOid), D::generalizedTime(spec.dateOfIssue), issuer,
                        D::utf8String(spec.fieldOfApplication), validationPolicy});
}

std::string buildPolicy(const PolicySpec& spec)
{
    // The hash covers exactly the info bytes placed in the document. A given signPolicyHash
    // replaces it, and omitHash drops the field altogether.
    const std::string info = buildSignPolicyInfo(spec);
    std::vector<std::string> fields{algorithmIdentifier(spec.hashAlgorithm), info};
    if (!spec.omitHash)
        fields.push_back(D::octetString(spec.signPolicyHash ? *spec.signPolicyHash : sha256(info)));
    return D::sequence(fields);
}

std::string sha256(const std::string& bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha256(), nullptr) != 1) {
        ERR_clear_error();
        throw std::runtime_error("testpolicy::sha256: EVP_Digest failed");
    }
    // `length` is 32 for SHA-256.
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string sha256Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : sha256(bytes)) {
        // Lowercase, high nibble first: each byte becomes two characters, so the text is 64
        // characters.
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0F]);
    }
    return hex;
}

std::string checksumFile(const std::string& policyDer, const std::string& fileName)
{
    // A digest, two spaces and the file name, the layout that sha256sum prints and checks.
    return sha256Hex(policyDer) + "  " + fileName + "\n";
}

std::string buildLpa(const LpaSpec& spec)
{
    std::vector<std::string> infos;
    for (const auto& entry : spec.entries) {
        // Each entry is written as its period (notAfter only when set), an optional revocation
        // time, the policy OID, an IA5String URI, and the digest with its algorithm.
        std::vector<std::string> period{D::generalizedTime(entry.notBefore)};
        if (entry.notAfter)
            period.push_back(D::generalizedTime(*entry.notAfter));
        std::vector<std::string> fields{D::sequence(period)};
        if (entry.revocationDate)
            fields.push_back(D::generalizedTime(*entry.revocationDate));
        fields.push_back(D::oid(entry.policyOid));
        fields.push_back(D::ia5String(entry.policyUri));
        fields.push_back(D::sequence({algorithmIdentifier(entry.digestAlgorithm), D::octetString(entry.digest)}));
        infos.push_back(D::sequence(fields));
    }
    std::vector<std::string> fields;
    // The version INTEGER appears only when set, before the list and nextUpdate.
    if (spec.version)
        fields.push_back(D::integer(*spec.version));
    fields.push_back(D::sequence(infos));
    fields.push_back(D::generalizedTime(spec.nextUpdate));
    return D::sequence(fields);
}

}  // namespace testpolicy
