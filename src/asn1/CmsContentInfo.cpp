/*
 * Wraps a CMS ContentInfo kept as an asn1c structure; its SignedData content is decoded whenever a
 * structure is assigned. From its DER the class builds, on first need, an OpenSSL CMS_ContentInfo,
 * which is used to look up certificates, CRLs and the signer. The OpenSSL object, certificate set,
 * CRL list and signer certificate are caches filled on first request and dropped by reset.
 * Attribute reads go straight to the first SignerInfo of the decoded SignedData. Copying never
 * carries over the OpenSSL object or the signer, which are rebuilt on demand.
 */
#include "asn1/CmsContentInfo.h"

#include "asn1/Asn1Codec.h"
#include "Logger.h"
#include "Messages.h"

#include <CMSAttribute.h>
#include <ContentType.h>
#include <SignerInfo.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <stdexcept>

InvalidCmsException::InvalidCmsException() : Exception(getMessage("pdf.cms.general_error"), FailureCause::Unreadable) {}

namespace asn1 {
namespace {

void freeCms(CMS_ContentInfo* cms) { CMS_ContentInfo_free(cms); }

struct CertStackFree {
    void operator()(STACK_OF(X509)* list) const noexcept { sk_X509_pop_free(list, X509_free); }
};
struct CrlStackFree {
    void operator()(STACK_OF(X509_CRL)* list) const noexcept { sk_X509_CRL_pop_free(list, X509_CRL_free); }
};
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;
using CrlStack = std::unique_ptr<STACK_OF(X509_CRL), CrlStackFree>;

const char* const kEmptyCms = "Foi atribuído um CmsContentInfo vazio";

// The content's bytes are decoded as SignedData without checking contentType.
Seq<SignedData_t> decodeSignedData(const Seq<ContentInfo_t>& contentInfo)
{
    if (contentInfo.empty())
        return Seq<SignedData_t>();
    const ANY_t& content = contentInfo->content;
    return Seq<SignedData_t>::decodeDer(
        &asn_DEF_SignedData,
        std::string(reinterpret_cast<const char*>(content.buf), static_cast<std::size_t>(content.size)));
}

}  // namespace

CmsContentInfo::CmsContentInfo() : libraryObject(nullptr, freeCms) {}

CmsContentInfo::CmsContentInfo(const Seq<ContentInfo_t>& source) : CmsContentInfo() { assign(source); }

CmsContentInfo::CmsContentInfo(const BinaryData& der) : CmsContentInfo()
{
    assign(Seq<ContentInfo_t>::decodeDer(&asn_DEF_ContentInfo, der.toString()));
}

// The other object's structure goes through DER and back, and none of its caches are copied.
CmsContentInfo::CmsContentInfo(const CmsContentInfo& other) : CmsContentInfo()
{
    assign(Seq<ContentInfo_t>::decodeDer(&asn_DEF_ContentInfo, other.contentInfo.encodeDer()));
}

CmsContentInfo& CmsContentInfo::operator=(const CmsContentInfo& other)
{
    if (this == &other)
        return *this;
    // Copies are made before anything is released, so a failure leaves this
    // object as it was.
    Seq<ContentInfo_t> newContentInfo(other.contentInfo);
    Seq<SignedData_t> newSignedData(other.signedDataHolder);
    std::set<X509Certificate> newCertificates(other.certificates);
    std::vector<std::unique_ptr<X509CRL>> newCrls;
    for (const auto& crl : other.crls)
        newCrls.push_back(std::make_unique<X509CRL>(*crl));
    // reset drops the OpenSSL object and the signer, and neither is copied. Both get rebuilt from
    // the new contentInfo when first asked for.
    reset();
    // An empty source is still copied in, which leaves this object empty, but a warning is logged
    // first.
    if (other.isEmpty())
        LOG_WARNING(kEmptyCms);
    contentInfo = std::move(newContentInfo);
    signedDataHolder = std::move(newSignedData);
    certificates = std::move(newCertificates);
    crls = std::move(newCrls);
    return *this;
}

CmsContentInfo::~CmsContentInfo() = default;

void CmsContentInfo::assign(const Seq<ContentInfo_t>& source)
{
    // An empty source leaves every member unchanged, including any content assigned before.
    if (source.empty()) {
        LOG_WARNING(kEmptyCms);
        return;
    }
    contentInfo = Seq<ContentInfo_t>(source);
    // Derived from the copy just stored, so the two holders describe the same content.
    signedDataHolder = decodeSignedData(contentInfo);
}

void CmsContentInfo::reset()
{
    libraryObject.reset();
    signer.reset();
    contentInfo = Seq<ContentInfo_t>();
    signedDataHolder = Seq<SignedData_t>();
    certificates.clear();
    crls.clear();
}

const CmsContentInfo::CmsHandle& CmsContentInfo::getAsOpenssl()
{
    // If the conversion gives null (empty contentInfo), the handle stays empty and the next call
    // tries again.
    if (!libraryObject)
        fillCmsOpenssl();
    return libraryObject;
}

void CmsContentInfo::fillCmsOpenssl()
{
    // toLibraryObject throws CmsException on DER it refuses, and returns null only for an empty
    // encoding.
    CMS_ContentInfo* parsed = asn1codec::toLibraryObject<CMS_ContentInfo>(contentInfo.encodeDer(), d2i_CMS_ContentInfo);
    if (parsed != nullptr)
        libraryObject.reset(parsed);
}

std::set<X509Certificate> CmsContentInfo::getCertificatesFromCMS(CMS_ContentInfo* cms)
{
    std::set<X509Certificate> result;
    const CertStack list(cms == nullptr ? nullptr : CMS_get1_certs(cms));
    // The queue is cleared whether or not the call found certificates.
    ERR_clear_error();
    if (!list) {
        LOG_WARNING("Houve a tentativa de extrair certificados de um CMS mas não havia nenhum.");
        return result;
    }
    // Certificates that the set's ordering treats as equal are kept only once.
    for (int i = 0; i < sk_X509_num(list.get()); ++i)
        result.insert(X509Certificate(sk_X509_value(list.get(), i)));
    return result;
}

std::vector<std::unique_ptr<X509CRL>> CmsContentInfo::getCrlsFromCMS(CMS_ContentInfo* cms)
{
    std::vector<std::unique_ptr<X509CRL>> result;
    const CrlStack list(cms == nullptr ? nullptr : CMS_get1_crls(cms));
    ERR_clear_error();
    if (!list) {
        LOG_WARNING("Houve a tentativa de extrair CRLS de um CMS mas não havia nenhuma");
        return result;
    }
    for (int i = 0; i < sk_X509_CRL_num(list.get()); ++i)
        result.push_back(std::make_unique<X509CRL>(sk_X509_CRL_value(list.get(), i)));
    return result;
}

std::set<X509Certificate> CmsContentInfo::getCertificates()
{
    // An empty cache looks the same as one never loaded, so a CMS without certificates is queried
    // again on every call.
    if (certificates.empty())
        certificates = getCertificatesFromCMS(getAsOpenssl().get());
    return certificates;
}

std::set<X509CRL*> CmsContentInfo::getCrls()
{
    if (crls.empty()) {
        // The certificate cache is reloaded along with the CRLs.
        certificates = getCertificatesFromCMS(getAsOpenssl().get());
        crls = getCrlsFromCMS(getAsOpenssl().get());
    }
    std::set<X509CRL*> result;
    // The returned pointers stay owned by crls and are valid only until reset, assignment or
    // destruction of this object.
    for (const auto& crl : crls)
        result.insert(crl.get());
    return result;
}

X509Certificate CmsContentInfo::getSignerCertificate()
{
    if (certificates.empty())
        certificates = getCertificatesFromCMS(getAsOpenssl().get());
    if (!signer)
        fillSignerCertificate();
    return *signer;
}

void CmsContentInfo::fillSignerCertificate()
{
    CMS_ContentInfo* cms = getAsOpenssl().get();
    STACK_OF(CMS_SignerInfo)* infos = cms == nullptr ? nullptr : CMS_get0_SignerInfos(cms);
    ERR_clear_error();
    // An absent or empty signerInfos set means there is no signer.
    if (infos == nullptr || sk_CMS_SignerInfo_num(infos) <= 0)
        throw InvalidCmsException();
    // Only the first SignerInfo is matched. CMS_SignerInfo_cert_cmp returns 0 when a certificate
    // fits its signer identifier.
    CMS_SignerInfo* first = sk_CMS_SignerInfo_value(infos, 0);
    for (const X509Certificate& candidate : certificates) {
        if (CMS_SignerInfo_cert_cmp(first, candidate.getAsOpenssl()) == 0) {
            signer = std::make_unique<X509Certificate>(candidate);
            return;
        }
    }
    // Comparisons that did not match may have left errors in the queue.
    ERR_clear_error();
    throw NotFoundCertificateException("Não foi possível encontrar o certificado do assinador no CMS");
}

BinaryData CmsContentInfo::getAttribute(const Oid& type, bool signedAttributes) const
{
    if (signedDataHolder.empty())
        throw InvalidCmsException();
    const SignerInfos_t& infos = signedDataHolder->signerInfos;
    // Only the first SignerInfo is read, and it must be present.
    if (infos.list.count <= 0 || infos.list.array[0] == nullptr)
        throw InvalidCmsException();
    const SignerInfo_t* info = infos.list.array[0];
    std::string result;
    const std::string wanted = type.str();
    // Attributes are matched by the dotted text of attrType, and only the encoded bytes of each
    // attribute's first value are kept.
    auto walk = [&](const auto* attributes) {
        for (int i = 0; attributes != nullptr && i < attributes->list.count; ++i) {
            const CMSAttribute_t* attribute = attributes->list.array[i];
            if (oidToText(&attribute->attrType) != wanted || attribute->attrValues.list.count < 1)
                continue;
            // The walk goes on: of several attributes of the type, the last counts.
            const ANY_t* value = attribute->attrValues.list.array[0];
            result.assign(reinterpret_cast<const char*>(value->buf), static_cast<std::size_t>(value->size));
        }
    };
    if (signedAttributes)
        walk(info->signedAttrs);
    else
        walk(info->unsignedAttrs);
    // An attribute that is absent and one whose value has no bytes both throw.
    if (result.empty())
        throw InvalidCmsException();
    return BinaryData(result);
}

BinaryData CmsContentInfo::getSignedAttribute(const Oid& type) const { return getAttribute(type, true); }

BinaryData CmsContentInfo::getUnsignedAttribute(const Oid& type) const { return getAttribute(type, false); }

SignaturePolicyId CmsContentInfo::getSignaturePolicyId() const
{
    const BinaryData value = getSignedAttribute(OID_AA_SIG_POLICY_ID);
    return SignaturePolicyId(Seq<SignaturePolicyId_t>::decodeDer(&asn_DEF_SignaturePolicyId, value.toString()));
}

CmsContentInfo CmsContentInfo::getTimeStampToken() const
{
    const BinaryData value = getUnsignedAttribute(OID_AA_TIME_STAMP_TOKEN);
    // The attribute's value is itself a ContentInfo, wrapped here in a new CmsContentInfo.
    return CmsContentInfo(Seq<ContentInfo_t>::decodeDer(&asn_DEF_ContentInfo, value.toString()));
}

Oid CmsContentInfo::getContentType() const
{
    const BinaryData value = getSignedAttribute(OID_CONTENT_TYPE);
    Seq<ContentType_t> decoded = Seq<ContentType_t>::decodeDer(&asn_DEF_ContentType, value.toString());
    // A value that does not decode raises the same text that dereferencing a null View raises.
    if (decoded.empty())
        throw std::runtime_error("Cannot dereference null pointer");
    return Oid(&*decoded);
}

}  // namespace asn1
