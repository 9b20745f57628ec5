// Signing under a signature policy of the PKI: the user's choices select one of
// the four policies (AD-RB, AD-RT, AD-RC, AD-RA); the policy file is downloaded
// with its SHA-256 checksum file, proved against it, and the policy's own
// identifier and hash become the signature-policy identifier attribute (RFC
// 5126 5.8.1) of the detached CMS signature, together with the
// signing-certificate-v2 attribute (RFC 5035). Also classifies the policy of an
// existing signature before a document time-stamp.
//
// The policy repository's addresses come from config.properties (getConfig)
// with built-in defaults on kPolicyRepository.
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"
#include "PadesException.h"
#include "SignatureHandler.h"
#include "SignatureOptions.h"
#include "asn1/SignaturePolicyId.h"
#include "asn1/X509Certificate.h"

#include <SignaturePolicy.h>

#include <string>
#include <utility>

// The downloaded policy does not match its checksum file.
class IntegrityException : public Exception {
public:
    explicit IntegrityException(std::string message) : Exception(std::move(message)) {}
    IntegrityException(const IntegrityException& other) = default;
};

class PolicyHandler : public SignatureHandler {
public:
    // Base of the built-in policy addresses (plain HTTP); the paths are fixed.
    static const char* const kPolicyRepository;

    explicit PolicyHandler(const asn1::X509Certificate& certificate);

    // The detached DER CMS ContentInfo (SignedData, SHA-256) over `data`, with
    // the signed attributes signature-policy identifier then
    // signing-certificate v2, under the policy that `options` select. Throws
    // what downloadPolicy and decodePolicy throw, and the signer's
    // WinException or Exception ("signature.failed"); nothing is signed then.
    BinaryData sign(const BinaryData& data, SignatureOptions options) const;

    // (policy URL, checksum URL) for the options:
    //   no time-stamp                                   AD-RB  PA_URL_ADRB, PA_URL_ADRB_CHECKSUM
    //   time-stamp, no complete references              AD-RT  PA_URL_ADRR, PA_URL_ADRR_CHECKSUM
    //   time-stamp, complete, no archival references    AD-RC  PA_URL_ADRC, PA_URL_ADRC_CHECKSUM
    //   time-stamp, complete and archival references    AD-RA  PA_URL_ADRA, PA_URL_ADRA_CHECKSUM
    // Archival references without complete references select AD-RT.
    static std::pair<std::string, std::string> getPolicyUrls(SignatureOptions options);

    // The policy file's bytes, proved against the checksum file. Throws
    // DownloadException naming "PA" or "PA checksum" when a download fails,
    // IntegrityException ("pades.pa.invalid_hash") after an ERROR line when
    // the checksum does not match.
    static BinaryData downloadPolicy(const std::string& paUrl, const std::string& checksumUrl);

    // True when the checksum file begins with the 64 lower-case hexadecimal
    // digits of the SHA-256 of the policy bytes (anything after them, such as
    // a file name, is ignored). Shorter files and upper case never match.
    static bool checkChecksum(const BinaryData& pa, const BinaryData& checksum);

    // Decodes the policy (ERROR "Erro ao decodificar Política de assinatura"
    // when it does not decode) and builds its identifier.
    static asn1::SignaturePolicyId decodePolicy(const BinaryData& pa, const std::string& paUrl);

    // The identifier of a decoded policy: its signPolicyIdentifier, its hash
    // algorithm and signPolicyHash as they stand (nothing is recomputed), and
    // one URI qualifier holding paUrl. Takes the holder over. An empty holder,
    // or a policy without signPolicyHash, raises std::runtime_error
    // "Cannot dereference null pointer".
    static asn1::SignaturePolicyId buildSignaturePolicyId(Seq<SignaturePolicy_t> policy,
                                                          const std::string& paUrl);

    // "ADRA" or "ADRC" for the policy of the signature `cms` (DER ContentInfo):
    // any version of 2.16.76.1.7.1.14.1 or 2.16.76.1.7.1.13.1 respectively.
    // Throws InvalidCmsException when the signature has no policy identifier,
    // std::runtime_error "Cannot dereference null pointer" when it does not
    // decode, and InvalidPolicyToSignException for any other policy.
    static std::string getPolicyType(const BinaryData& cms);
};
