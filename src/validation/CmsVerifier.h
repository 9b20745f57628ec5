// Verification of one CMS SignedData of the system's profile against its
// detached content: a document signature, a signature time-stamp token or the
// policy list's signature. The signer's chain (CertificatesChain) supplies the
// intermediates; trust anchors come only from the local ROOT store, compared
// by DER, so a chain that ends in any other self-signed certificate is refused.
// Revocation is tested whenever CRL validation is on, for the certificates
// on the proved path of each signer (never other certificates the CMS
// carries), except for a policy-list signature in LTV mode, which has no entry
// of its own. Which CRLs judge each certificate is CrlChoice's: the CRLs the
// document carries (the CMS's own, the VRI entry's) stand in for current ones
// only after the CMS was proved to exist (a verified signature time-stamp, or
// a token's own time); otherwise the current CRLs are downloaded (a failed
// download raises DownloadException). Revocation is judged as of the check
// time: a CRL issued after it still counts, and a revocation dated after it
// was not one then. One verification's downloads share a total time
// (Net::DownloadBudget).
//
// The signer's chain is built from the CMS, the VRI entry, the document's
// security store (when given), the local stores and the issuer addresses, in
// this order while it is incomplete (CertificatesChain): nothing a VRI entry
// or the store holds takes the place of the other sources.
//
// Every SignerInfo's certificate is verified: a time-stamp token's for
// time-stamp signing (RFC 3161 2.3); a document signature's and the policy
// list's as a document signer's, which must allow digitalSignature or
// nonRepudiation by its keyUsage and emailProtection, id-kp-documentSigning
// or anyExtendedKeyUsage by its extendedKeyUsage, each when present
// (RFC 5280 4.2.1.3 and 4.2.1.12, RFC 9336): a time-stamp authority's
// certificate is refused with "pdf.<kind>.time_stamping_certificate", any
// other unfit one with "pdf.<kind>.unfit_certificate", before the chain.
//
// verify() raises with the catalogue text of "pdf.<kind>.<error>" for the kind
// of CMS and the cause of the failure (Exception::cause): CmsException
// (SignatureBroken, or TokenBroken for a token) when the signature or the
// digest over the content does not verify, whatever the chain;
// CertificateValidException for an expired certificate; Exception for the
// other failures of the certificates, their CRLs included (a certificate
// without a CRL says why: "pdf.<kind>.crl_no_address", "pdf.<kind>.crl_not_a_crl"
// followed by the address and what it answered, or
// "pdf.<kind>.unable_to_get_crl"), and for a CMS that cannot be read
// ("pdf.<kind>.general_error"). It lets through what the chain and the CRL
// downloads raise (NotFoundCertificateException, InvalidCmsException,
// IncompleteChainException, InvalidAiaException, NoDataAiaException,
// DownloadException, CantOpenStoreException).
#pragma once

#include "BinaryData.h"
#include "asn1/CmsContentInfo.h"
#include "hostapi/HostTypes.h"
#include "validation/CrlChoice.h"
#include "validation/VerifiedToken.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

class VriDict;
typedef struct x509_store_st X509_STORE;
typedef struct x509_st X509;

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
    // The signature time-stamp token of this CMS, as verified by the token
    // check (VerifiedToken). Its generation time is when the CMS is proved to
    // have existed; without one a signature has no such time (a time-stamp
    // token's own is its generation time).
    void setProofOfExistence(const VerifiedToken& verifiedToken);
    // The certificates of the document's security store: candidates for the
    // chain after the CMS's and the VRI entry's, trusted no more than those.
    void setSecurityStoreCertificates(const std::vector<asn1::X509Certificate>& stored);
    // Revocation checking (on after construction).
    void setCrlValidation(bool enabled);
    // Verification at the document time-stamp's time (off after construction).
    void setLtvValidation(bool enabled);

    // Returns when the CMS verifies; raises otherwise (see above). The OpenSSL
    // error queue is empty afterwards.
    void verify();
    // Proves only the certification path of the certificate of the first
    // SignerInfo, as verify() does: the same certificates, anchors, check time
    // and purpose, without the content and the signatures over it. Revocation
    // does not change the path and is verify()'s to test: no CRL is used or
    // fetched. Raises what verify() raises for that certificate.
    void verifySignerPath();
    // The path that verify() or verifySignerPath() proved for the certificate
    // of the first SignerInfo: that certificate first and its ROOT anchor
    // last, every signature along it verified. Empty until one has passed.
    const std::vector<asn1::X509Certificate>& getProvedPath() const { return provedPath; }

    // Whether the CMS is intact: every SignerInfo's certificate is among the
    // CMS's, and its key verifies the signature over the signed attributes
    // and the message digest over the content. No chain, no anchor, no
    // revocation: it tells a signature that was broken from one whose trust
    // could not be found out. The OpenSSL error queue is left empty.
    static bool isIntact(const asn1::CmsContentInfo& cms, const BinaryData& content);

    // The catalogue text of a key pattern ("pdf.%s.general_error") for a kind.
    static std::string getMessage(const std::string& pattern, SignatureType type);

private:
    // The trust store with its anchors and check time, the untrusted
    // certificates and the library's parse of the CMS.
    struct Trust;
    Trust prepareTrust();
    // The VRI entry adds to the chain and the CRLs.
    bool usesEntry() const;
    // Raises Exception when a SignerInfo's certificate is not a document
    // signer's (see above).
    void requireDocumentSigners() const;
    // Revocation is tested (see above).
    bool testsRevocation() const;
    // Gathers the CRLs into the store and switches revocation checking on;
    // false (with an error record) when a signer has no path to fetch for.
    bool loadCrls(Trust& trust, const std::vector<X509*>& signers);
    // The time the CMS is proved to have existed at, in whole seconds: the
    // generation time of a time-stamp token itself, or of the token given by
    // setProofOfExistence; none otherwise.
    std::optional<time_t> provedExistence() const;

    // Revocation checked for every certificate of the path (CRL_CHECK | CRL_CHECK_ALL).
    static void enableCrlValidation(X509_STORE* store);
    // The document time-stamp's time as the check time; false (current time
    // kept) when it does not fit.
    bool enableLtvValidation(X509_STORE* store) const;
    // The failure of a certificate of the paths, from the error record of its
    // verification; a certificate without a CRL says why it has none.
    [[noreturn]] static void throwVerificationError(SignatureType type,
                                                    const std::optional<CrlChoice::Shortfall>& shortfall);
    // A CMS that the library cannot parse, or without a signer to verify.
    [[noreturn]] static void throwUnreadable(SignatureType type);

    asn1::CmsContentInfo cms;
    const BinaryData& content;
    SignatureType type;
    VriDict* vri;
    bool crlValidation = true;
    bool ltvValidation = false;
    std::optional<HostCosDoc> validationTimeSource;
    std::vector<asn1::X509Certificate> provedPath;
    BinaryData validationSignature;
    asn1::CmsContentInfo existenceProof;
    std::vector<asn1::X509Certificate> securityStoreCertificates;
};
