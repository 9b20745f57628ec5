// The state of one signature under verification, gathered once from the host's
// validation request: the document, the signature value with its decoded CMS and
// signature time-stamp token, the signature-policy identifier and its kind, the
// signing time, the host's request for revocation checks and the document's
// security-store entries. Base of the document-level checks (PdfVerifier) and of
// the policy checks (PadesVerifier).
//
// The constructor raises InvalidCmsException for a signature without a
// signature-policy identifier (or whose CMS does not decode), Exception
// ("pades.signature_policy.not_found") for an identifier of no known kind, and
// std::runtime_error "Cannot dereference null pointer" for a time-stamp token
// whose content is missing or is not a TSTInfo.
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"
#include "Host.h"
#include "asn1/CmsContentInfo.h"
#include "asn1/SignaturePolicyId.h"

#include <TSTInfo.h>

#include <string>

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
