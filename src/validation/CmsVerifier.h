// Verification of one CMS SignedData of the system's profile against its
// detached content: a document signature, a signature time-stamp token or the
// policy list's signature. The signer's chain (CertificatesChain) supplies the
// intermediates; trust anchors come only from the local ROOT store, compared
// by DER, so a chain that ends in any other self-signed certificate is refused.
// CRLs come from the VRI entry, or else from the distribution points and the
// CMS itself; revocation is tested whenever CRL validation is on (with a VRI
// entry always, without one when the check time is the current time).
//
// Every SignerInfo's certificate is verified: for time-stamp signing when its
// extendedKeyUsage names id-kp-timeStamping or the CMS is a time-stamp token,
// for S/MIME signing otherwise (RFC 5280 4.2.1.12: no extendedKeyUsage means
// any purpose).
//
// verify() raises CmsException, CertificateValidException or Exception with the
// catalogue text of "pdf.<kind>.<error>" for the kind of CMS, and lets through
// what the chain and the CRL downloads raise (NotFoundCertificateException,
// InvalidCmsException, IncompleteChainException, InvalidAiaException,
// NoDataAiaException, DownloadException, CantOpenStoreException).
#pragma once

#include "BinaryData.h"
#include "asn1/CmsContentInfo.h"
#include "hostapi/HostTypes.h"

#include <optional>
#include <string>

class VriDict;
typedef struct x509_store_st X509_STORE;

// The kind of CMS; its key word selects the catalogue texts "pdf.<word>.*".
enum class SignatureType { Cms = 0, Tst = 1, LpaSignature = 2 };

// "cms", "tst", "lpa_signature"; empty for a value outside the enumeration.
std::string signatureKeyWord(SignatureType type);

class CmsVerifier {
public:
    // Copies the CMS; the content is read where it lies, and stays the
    // caller's: it must outlive the verifier and not change while verify()
    // runs (a document's signed bytes are held once). An empty CMS raises std::runtime_error
    // "Cannot dereference null pointer"; a ContentInfo that is not a
    // SignedData raises Exception ("pdf.<kind>.invalid_content_type"). The VRI
    // entry stays the caller's.
    CmsVerifier(const asn1::CmsContentInfo& cms, const BinaryData& content, VriDict* vri,
                SignatureType type);
    // A temporary content would be gone before verify() reads it.
    CmsVerifier(const asn1::CmsContentInfo& cms, BinaryData&& content, VriDict* vri, SignatureType type) = delete;
    ~CmsVerifier();
    CmsVerifier(const CmsVerifier&) = delete;
    CmsVerifier& operator=(const CmsVerifier&) = delete;

    // The document and the signature (its /Contents bytes) whose document
    // time-stamp gives the check time in LTV mode.
    void setValidationTime(HostCosDoc document, const BinaryData& signature);
    // Revocation checking (on after construction).
    void setCrlValidation(bool enabled);
    // Verification at the document time-stamp's time (off after construction).
    void setLtvValidation(bool enabled);

    // Returns when the CMS verifies; raises otherwise (see above). The OpenSSL
    // error queue is empty afterwards.
    void verify();

    // The catalogue text of a key pattern ("pdf.%s.general_error") for a kind.
    static std::string getMessage(const std::string& pattern, SignatureType type);

private:
    // Revocation checked for every certificate of the path (CRL_CHECK | CRL_CHECK_ALL).
    static void enableCrlValidation(X509_STORE* store);
    // The document time-stamp's time as the check time; false (current time
    // kept) when it does not fit.
    bool enableLtvValidation(X509_STORE* store) const;
    [[noreturn]] static void throwVerificationError(SignatureType type);

    asn1::CmsContentInfo cms;
    const BinaryData& content;
    SignatureType type;
    VriDict* vri;
    bool crlValidation = true;
    bool ltvValidation = false;
    std::optional<HostCosDoc> validationTimeSource;
    BinaryData validationSignature;
};
