// The state of one signature under verification, gathered once from the host's
// validation request: the document, the signature value with its decoded CMS and
// signature time-stamp token, the signature-policy identifier and its kind, the
// signing time, the host's request for revocation checks and the document's
// security-store entries. Base of the document-level checks (PdfVerifier) and of
// the policy checks (PadesVerifier).
//
// The constructor raises InvalidCmsException for a signature without a
// signature-policy identifier (or whose CMS does not decode), Exception
// ("pades.signature_policy.not_found") for an identifier of no known kind. A
// time-stamp token whose content is missing or is not a TSTInfo is kept, and
// gives no signing time: the token check finds it broken.
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"
#include "Host.h"
#include "asn1/CmsContentInfo.h"
#include "asn1/SignaturePolicyId.h"

#include <TSTInfo.h>

#include <functional>
#include <string>

class CmsVerifier;
class DssDict;
class VriDict;

class Verifier {
public:
    // The request is read, not kept; dss (the document's security store, or
    // null) is not owned and must outlive the verifier.
    Verifier(const HostValidationParams& request, DssDict* dss);
    ~Verifier();
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    // The TSTInfo of a time-stamp token and the bytes it was decoded from (the
    // encapsulated content as it stands, or the DER re-encoding of the
    // library's parse when the SignedData did not decode). Raises
    // std::runtime_error "Cannot dereference null pointer" when the token has
    // no encapsulated content or the content is not a TSTInfo.
    struct TstInfo {
        Seq<TSTInfo_t> info;
        BinaryData content;
    };
    static TstInfo getTstInfo(asn1::CmsContentInfo& token);

    // Raw text of a GeneralizedTime (up to its first zero byte).
    static std::string generalizedTimeText(const GeneralizedTime_t& time);

    // RFC 5652 5.1 and 5.3: the versions are those the standard defines, every
    // signer's digest algorithm is listed, its signature algorithm agrees with
    // that digest and its content-type attribute names the eContentType. The
    // library's CMS verification passes over these fields. True for a CMS whose
    // SignedData did not decode (its verification refuses it).
    static bool consistentSignedData(const asn1::CmsContentInfo& cms);
    // The number of SignerInfos of the SignedData (as decoded, else as the
    // library parses it; 0 when neither reads it). ISO 32000 gives a PDF
    // signature one, RFC 3161 2.4.1 a time-stamp token the authority's
    // alone: any other was added to it.
    static std::size_t signerInfoCount(const asn1::CmsContentInfo& cms);

    // The checks of a time-stamp token that do not depend on what it stamps:
    // its SignedData consistent ("pdf.tst.general_error") with one SignerInfo
    // ("pdf.tst.several_signers"), its CMS signature
    // verified by CmsVerifier as a time-stamp token over tst.content with the
    // VRI entry given, after `configure` has set the verifier's revocation
    // and time options, and its content type id-ct-TSTInfo
    // ("pdf.tst.invalid_oid"). Raises what CmsVerifier::verify raises.
    static void verifyTimeStampSignature(const asn1::CmsContentInfo& token, const TstInfo& tst, VriDict* vri,
                                         const std::function<void(CmsVerifier&)>& configure);
    // RFC 3161 2.4.2: the token's messageImprint is the digest of `stamped`
    // under the token's own hash algorithm (false for an algorithm the
    // library does not know).
    static bool imprintMatches(const TstInfo& tst, const BinaryData& stamped);
    // The store's VRI entry of a time-stamp token, keyed by the SHA-1 of the
    // token's DER; null when there is none (or no store, or no token).
    static VriDict* tokenVri(DssDict* store, const asn1::CmsContentInfo& token);

protected:
    // The VRI entry of the signature time-stamp token (keyed by the SHA-1 of
    // the token's DER), else the signature's entry (which may be null).
    VriDict* timeStampTokenVri() const;

    HostCosDoc document;
    BinaryData signatureValue;
    asn1::CmsContentInfo signatureCms;
    asn1::CmsContentInfo timeStampToken;
    asn1::SignaturePolicyId signaturePolicyId;
    PolicyType policyType;
    host::UniqueDate signingTime;
    bool crlValidation;
    DssDict* dss;
    VriDict* vri;
};
