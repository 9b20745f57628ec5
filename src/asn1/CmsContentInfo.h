// One CMS ContentInfo (RFC 5652) carrying a SignedData: a signature value, a
// time-stamp token or the policy list's signature. Keeps the decoded
// ContentInfo and the SignedData decoded from its content, and makes on demand
// (and caches) what the verifiers need from OpenSSL: the CMS object, the
// embedded certificates and CRLs, and the signer's certificate. It also reads
// the CAdES attributes of the first SignerInfo.
//
// Bytes that are not a CMS give an empty CMS (with a WARNING), never an
// exception. Queries raise InvalidCmsException when there is no SignedData,
// no SignerInfo or no such attribute, CmsException when OpenSSL refuses the
// structure, NotFoundCertificateException when no embedded certificate
// matches the signer.
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"
#include "Oid.h"
#include "PadesException.h"
#include "asn1/SignaturePolicyId.h"
#include "asn1/X509CRL.h"
#include "asn1/X509Certificate.h"

#include <ContentInfo.h>
#include <SignedData.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

typedef struct CMS_ContentInfo_st CMS_ContentInfo;

// A CMS that fails a structural check (catalogue "pdf.cms.general_error"):
// it cannot be read as a signature of this profile.
class InvalidCmsException : public Exception {
public:
    InvalidCmsException();
};

namespace asn1 {

class CmsContentInfo {
public:
    using CmsHandle = std::unique_ptr<CMS_ContentInfo, void (*)(CMS_ContentInfo*)>;

    // An empty CMS.
    CmsContentInfo();
    // A deep copy of a decoded ContentInfo; an empty holder gives an empty CMS.
    explicit CmsContentInfo(const Seq<ContentInfo_t>& contentInfo);
    // From DER bytes; bytes that are not a ContentInfo give an empty CMS.
    explicit CmsContentInfo(const BinaryData& der);
    // A copy from the source's DER; the caches start empty.
    CmsContentInfo(const CmsContentInfo& other);
    // Deep copies of the structures and of the certificate and CRL caches.
    CmsContentInfo& operator=(const CmsContentInfo& other);
    ~CmsContentInfo();

    bool isEmpty() const { return contentInfo.empty(); }
    const Seq<ContentInfo_t>& getContentInfo() const { return contentInfo; }
    // The SignedData (empty when the content is not a SignedData).
    const Seq<SignedData_t>& signedData() const { return signedDataHolder; }

    // The OpenSSL object, made from the ContentInfo's DER on first use; an
    // empty handle for an empty CMS.
    const CmsHandle& getAsOpenssl();
    // The embedded certificates, ordered by identity key.
    std::set<X509Certificate> getCertificates();
    // The embedded CRLs; they stay owned by this object.
    std::set<X509CRL*> getCrls();
    // The certificate of the first SignerInfo, among the embedded ones.
    X509Certificate getSignerCertificate();

    // The complete DER of the first value of the attribute of that type in the
    // signed (unsigned) attributes of the first SignerInfo; when the type
    // occurs more than once the last one counts.
    BinaryData getSignedAttribute(const Oid& type) const;
    BinaryData getUnsignedAttribute(const Oid& type) const;

    // The signature-policy identifier (1.2.840.113549.1.9.16.2.15); a value
    // that does not decode gives an empty one.
    SignaturePolicyId getSignaturePolicyId() const;
    // The signature time-stamp token (1.2.840.113549.1.9.16.2.14); a value
    // that is not a ContentInfo gives an empty CMS.
    CmsContentInfo getTimeStampToken() const;
    // The content-type signed attribute (1.2.840.113549.1.9.3); a value that
    // does not decode raises std::runtime_error.
    Oid getContentType() const;

    // Releases everything; the CMS is empty afterwards.
    void reset();

    static std::set<X509Certificate> getCertificatesFromCMS(CMS_ContentInfo* cms);
    static std::vector<std::unique_ptr<X509CRL>> getCrlsFromCMS(CMS_ContentInfo* cms);

private:
    void assign(const Seq<ContentInfo_t>& source);
    void fillCmsOpenssl();
    void fillSignerCertificate();
    BinaryData getAttribute(const Oid& type, bool signedAttributes) const;

    Seq<ContentInfo_t> contentInfo;
    Seq<SignedData_t> signedDataHolder;
    CmsHandle libraryObject;
    std::unique_ptr<X509Certificate> signer;
    std::set<X509Certificate> certificates;
    std::vector<std::unique_ptr<X509CRL>> crls;
};

}  // namespace asn1
