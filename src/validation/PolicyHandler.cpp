/*
 * Signs data under a signature policy chosen from the user's options. getPolicyUrls picks the
 * policy and checksum addresses, and downloadPolicy fetches both and proves the policy against the
 * checksum. decodePolicy and buildSignaturePolicyId then turn the policy into the identifier
 * attribute, which sign passes to CryptSigner together with the signing-certificate-v2 attribute.
 * All steps but sign are static and share no state. getPolicyType reads the policy identifier back
 * from an existing CMS and sorts it into the archival or the complete kind.
 */
#include "PolicyHandler.h"

#include "Config.h"
#include "Digest.h"
#include "Logger.h"
#include "Messages.h"
#include "Oid.h"
#include "asn1/CmsContentInfo.h"
#include "utils/Net.h"
#include "win/CryptSigner.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

const char* const PolicyHandler::kPolicyRepository = "http://politicas.tarvena.example";

namespace {

constexpr std::size_t kHexDigestLength = 64;

// Default address of one policy file: the repository base followed by the given path, which starts
// with a slash.
std::string repositoryUrl(const char* path) { return std::string(PolicyHandler::kPolicyRepository) + path; }

// Checksum files carry the digest as sha256sum writes it: lower-case hexadecimal.
std::string lowerHex(const BinaryData& bytes)
{
    // Lowering the case makes the result independent of the case toHex uses, so it can be compared
    // character by character with the checksum file's text.
    std::string hex = toHex(bytes);
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hex;
}

}  // namespace

PolicyHandler::PolicyHandler(const asn1::X509Certificate& certificate) : SignatureHandler(certificate) {}

BinaryData PolicyHandler::sign(const BinaryData& data, SignatureOptions options) const
{
    CryptSigner signer(signerCertificate, OID_SHA256.str());
    const auto urls = getPolicyUrls(options);
    // The policy is downloaded and proved before any attribute is added, so a failed download or
    // checksum throws before anything is signed. The same policy URL becomes the identifier's URI
    // qualifier.
    const BinaryData pa = downloadPolicy(urls.first, urls.second);
    signer.addSignaturePolicyId(decodePolicy(pa, urls.first));
    signer.addSigningCertificateV2(asn1::SigningCertificateV2(signerCertificate));
    return signer.sign(data, true);
}

std::pair<std::string, std::string> PolicyHandler::getPolicyUrls(SignatureOptions options)
{
    // The flags are tested in order, so each later branch holds only when the earlier flags are
    // set. For example, withTimeStamp true and completeRefs false returns the AD-RT pair whatever
    // archiveRefs holds.
    if (!options.withTimeStamp)
        return {getConfig(PA_URL_ADRB, repositoryUrl("/PA_PAdES_AD_RB_v1_1.der")),
                getConfig(PA_URL_ADRB_CHECKSUM, repositoryUrl("/PA_PAdES_AD_RB_v1_1der-sha256.txt"))};
    if (!options.completeRefs)
        return {getConfig(PA_URL_ADRR, repositoryUrl("/PA_PAdES_AD_RT_v1_1.der")),
                getConfig(PA_URL_ADRR_CHECKSUM, repositoryUrl("/PA_PAdES_AD_RT_v1_1der-sha256.txt"))};
    if (!options.archiveRefs)
        return {getConfig(PA_URL_ADRC, repositoryUrl("/PA_PAdES_AD_RC_v1_1.der")),
                getConfig(PA_URL_ADRC_CHECKSUM, repositoryUrl("/PA_PAdES_AD_RC_v1_1der-sha256.txt"))};
    return {getConfig(PA_URL_ADRA, repositoryUrl("/PA_PAdES_AD_RA_v1_2.der")),
            getConfig(PA_URL_ADRA_CHECKSUM, repositoryUrl("/PA_PAdES_AD_RA_v1_2der-sha256.txt"))};
}

BinaryData PolicyHandler::downloadPolicy(const std::string& paUrl, const std::string& checksumUrl)
{
    BinaryData pa;
    try {
        pa = Net::get(paUrl);
    } catch (const DownloadException&) {
        // The download error is replaced by one naming which of the two files failed. The checksum
        // file is fetched only once the policy has arrived.
        throw DownloadException("PA");
    }
    BinaryData checksum;
    try {
        checksum = Net::get(checksumUrl);
    } catch (const DownloadException&) {
        throw DownloadException("PA checksum");
    }
    if (!checkChecksum(pa, checksum)) {
        LOG_ERROR("O checksum da Política baixado não confere com o checksum calculado");
        throw IntegrityException(getMessage("pades.pa.invalid_hash"));
    }
    return pa;
}

bool PolicyHandler::checkChecksum(const BinaryData& pa, const BinaryData& checksum)
{
    const std::string text = checksum.toString();
    // Only the first 64 characters are compared, so a line with the 64 digits, two spaces and a
    // file name matches. A file shorter than 64 gives a shorter string, which can never equal the
    // 64-digit digest.
    const std::string expected = text.substr(0, std::min(kHexDigestLength, text.size()));
    const auto sha256 = digest::create(digest::SHA256_ALGORITHM);
    sha256->update(pa.bytes);
    return expected == lowerHex(sha256->digest());
}

asn1::SignaturePolicyId PolicyHandler::decodePolicy(const BinaryData& pa, const std::string& paUrl)
{
    auto policy = Seq<SignaturePolicy_t>::decodeDer(&asn_DEF_SignaturePolicy, pa.toString());
    // An undecodable policy is only logged here; the empty holder goes on to
    // buildSignaturePolicyId, which throws for it.
    if (policy.empty())
        LOG_ERROR("Erro ao decodificar Política de assinatura");
    return buildSignaturePolicyId(std::move(policy), paUrl);
}

asn1::SignaturePolicyId PolicyHandler::buildSignaturePolicyId(Seq<SignaturePolicy_t> policy,
                                                              const std::string& paUrl)
{
    const SignaturePolicy_t& decoded = *policy;
    // signPolicyHash is optional in RFC 3125, but the identifier needs a hash:
    // a policy without one is refused like an undecodable one.
    if (decoded.signPolicyHash == nullptr)
        throw std::runtime_error("Cannot dereference null pointer");
    const SignPolicyHash_t& hash = *decoded.signPolicyHash;
    // A null buffer yields an empty hash value instead of a string built from a null pointer.
    const std::string hashValue(reinterpret_cast<const char*>(hash.buf), hash.buf ? hash.size : 0);
    const asn1::SigPolicyHash sigPolicyHash(Oid(&decoded.signPolicyHashAlg.algorithm), hashValue);
    const asn1::SigPolicyQualifierInfo qualifier(OID_SPQ_URI, paUrl);
    asn1::SignaturePolicyId id(Oid(&decoded.signPolicyInfo.signPolicyIdentifier), sigPolicyHash);
    id.addQualifier(qualifier);
    return id;
}

std::string PolicyHandler::getPolicyType(const BinaryData& cms)
{
    const asn1::CmsContentInfo contentInfo(cms);
    const asn1::SignaturePolicyId id = contentInfo.getSignaturePolicyId();
    if (id.isEmpty())
        throw std::runtime_error("Cannot dereference null pointer");
    const std::string policy = Oid(&id.getValue()->sigPolicyIdentifier).str();
    // Archival identifiers are tried before complete ones; any identifier in neither list reaches
    // the throw.
    for (const Oid* archival : {&OID_POLICY_AD_RA_1, &OID_POLICY_AD_RA_1_1, &OID_POLICY_AD_RA_1_2})
        if (policy == archival->str())
            return "ADRA";
    for (const Oid* complete : {&OID_POLICY_AD_RC_1, &OID_POLICY_AD_RC_1_1, &OID_POLICY_AD_RC_1_2})
        if (policy == complete->str())
            return "ADRC";
    throw InvalidPolicyToSignException();
}
