#include "validation/CmsVerifier.h"

#include "Logger.h"
#include "Messages.h"
#include "Oid.h"
#include "OpenSslError.h"
#include "OpenSslHandle.h"
#include "PadesException.h"
#include "utils/DownloadBudget.h"
#include "validation/CertificatesChain.h"
#include "validation/CrlChoice.h"
#include "validation/CrlsManager.h"
#include "validation/PDFBox.h"
#include "validation/Verifier.h"
#include "validation/VriDict.h"
#include "win/CertStore.h"
#include "win/CertificateManager.h"

#include <cmsintegrity/CmsIntegrity.h>

#include <Poco/Format.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

using StoreHandle = std::unique_ptr<X509_STORE, FreeWith<X509_STORE_free>>;
using ParamHandle = std::unique_ptr<X509_VERIFY_PARAM, FreeWith<X509_VERIFY_PARAM_free>>;
using CmsHandle = std::unique_ptr<CMS_ContentInfo, FreeWith<CMS_ContentInfo_free>>;
using ContextHandle = std::unique_ptr<X509_STORE_CTX, FreeWith<X509_STORE_CTX_free>>;
using BioHandle = std::unique_ptr<BIO, FreeWith<BIO_free>>;

struct CertStackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_free(stack); }
};
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;
struct OwnedCertStackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_pop_free(stack, X509_free); }
};
using OwnedCertStack = std::unique_ptr<STACK_OF(X509), OwnedCertStackFree>;

struct StoreCloser {
    void operator()(win::CertStore* store) const noexcept { win::closeStore(store); }
};
using WinStoreHandle = std::unique_ptr<win::CertStore, StoreCloser>;

// What an X.509 verification error (x509_vfy.h) means: its catalogue text, if
// it has one of its own, and its cause. The errors not named here are rules
// of certification paths that the chain breaks, told by the library's text.
struct VerifyErrorMeaning {
    const char* key;
    FailureCause cause;
};

VerifyErrorMeaning meaningOfVerifyError(int error)
{
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return {"pdf.%s.unable_to_get_issuer", FailureCause::IssuerNotFound};
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        return {"pdf.%s.unable_to_get_crl", FailureCause::CrlNotFound};
    case X509_V_ERR_CRL_NOT_YET_VALID:
        return {"pdf.%s.crl_not_yet_valid", FailureCause::CrlNotYetValid};
    case X509_V_ERR_CRL_HAS_EXPIRED:
        return {"pdf.%s.crl_has_expired", FailureCause::CrlExpired};
    // RFC 5280 5.3 and 6.3.3: a CRL that cannot be relied on tells nothing
    // of the certificate either way.
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
        return {"pdf.%s.crl_unusable", FailureCause::CrlUnusable};
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return {"pdf.%s.cert_signature_failure", FailureCause::CertificateSignatureBroken};
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return {"pdf.%s.cert_not_yet_valid", FailureCause::CertificateNotYetValid};
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return {"pdf.%s.cert_has_expired", FailureCause::CertificateExpired};
    case X509_V_ERR_CERT_REVOKED:
        return {"pdf.%s.cert_revoked", FailureCause::Revoked};
    // A self-signed certificate, or a chain ending in one, that is not a
    // trust anchor of the ROOT store.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return {"pdf.%s.cert_untrusted", FailureCause::RootUntrusted};
    case X509_V_ERR_CERT_REJECTED:
        return {"pdf.%s.cert_rejected", FailureCause::SignerUnfit};
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
        return {nullptr, FailureCause::SignerUnfit};
    default:
        return {nullptr, FailureCause::RuleBroken};
    }
}

// What a certificate shortfall of the CRL choice adds to "unable to get CRL":
// the text that says why the certificate has no CRL.
const char* keyOfShortfall(FailureCause cause)
{
    switch (cause) {
    case FailureCause::CrlAddressMissing:
        return "pdf.%s.crl_no_address";
    case FailureCause::CrlNotACrl:
        return "pdf.%s.crl_not_a_crl";
    default:
        return "pdf.%s.unable_to_get_crl";
    }
}

// Every certificate of the local ROOT store: the only trust anchors.
std::vector<asn1::X509Certificate> rootAnchors()
{
    std::vector<asn1::X509Certificate> anchors;
    WinStoreHandle store(CertificateManager::openStore("ROOT"));
    const win::CertContext* context = nullptr;
    while ((context = win::enumCertificatesInStore(store.get(), context)) != nullptr) {
        try {
            anchors.emplace_back(context);
        } catch (...) {
            win::freeCertificateContext(context);
            throw;
        }
    }
    return anchors;
}

// id-kp-documentSigning (RFC 9336 3.1), which the library does not name.
const char* const OID_KP_DOCUMENT_SIGNING = "1.3.6.1.5.5.7.3.36";

using ExtendedKeyUsageHandle = std::unique_ptr<EXTENDED_KEY_USAGE, FreeWith<EXTENDED_KEY_USAGE_free>>;

// The dotted text of an object identifier; empty when it does not fit.
std::string dottedText(const ASN1_OBJECT* object)
{
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    return length > 0 && static_cast<std::size_t>(length) < sizeof text ? std::string(text) : std::string();
}

// What a certificate may sign, for a document signer.
enum class SignerFitness { Fit, TimeStamping, Unfit };

// RFC 5280 4.2.1.3 and 4.2.1.12, RFC 9336 3: a certificate signs documents
// when its keyUsage, if present, allows digitalSignature or nonRepudiation,
// and its extendedKeyUsage, if present, names emailProtection,
// id-kp-documentSigning or anyExtendedKeyUsage. One whose extendedKeyUsage
// names timeStamping and none of those is a time-stamp authority's
// (RFC 3161 2.3); any other is unfit, as is one whose extensions do not
// decode.
SignerFitness documentSignerFitness(X509* certificate)
{
    const uint32_t flags = X509_get_extension_flags(certificate);
    if ((flags & EXFLAG_INVALID) != 0 ||
        ((flags & EXFLAG_KUSAGE) != 0 &&
         (X509_get_key_usage(certificate) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0)) {
        ERR_clear_error();
        return SignerFitness::Unfit;
    }
    if ((flags & EXFLAG_XKUSAGE) == 0)
        return SignerFitness::Fit;
    const ExtendedKeyUsageHandle usages(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
    ERR_clear_error();
    bool timeStamping = false;
    for (int i = 0; usages && i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
        const ASN1_OBJECT* usage = sk_ASN1_OBJECT_value(usages.get(), i);
        const int nid = OBJ_obj2nid(usage);
        if (nid == NID_email_protect || nid == NID_anyExtendedKeyUsage || dottedText(usage) == OID_KP_DOCUMENT_SIGNING)
            return SignerFitness::Fit;
        timeStamping = timeStamping || nid == NID_time_stamp;
    }
    return timeStamping ? SignerFitness::TimeStamping : SignerFitness::Unfit;
}

// A verification context over the store for a signer certificate, with the
// other certificates as untrusted intermediates. A time-stamp authority's is
// verified for time-stamp signing (RFC 3161 2.3); a document signer's purpose
// is CmsVerifier's own test (documentSignerFitness), which the library's
// purposes do not make: its path is verified for none.
ContextHandle signerContext(X509_STORE* store, X509* certificate, STACK_OF(X509) * untrusted, bool timeStampPurpose)
{
    ContextHandle context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store, certificate, untrusted) != 1)
        throwOpenSslError("X509_STORE_CTX_init");
    X509_STORE_CTX_set_verify_cb(context.get(), CrlChoice::asOfTheCheckTime);
    if (timeStampPurpose && X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_TIMESTAMP_SIGN) != 1)
        throwOpenSslError("X509_STORE_CTX_set_purpose");
    return context;
}

// The one error record of a signer certificate that does not verify: its
// verification error's text as data.
void raiseCertificateError(X509_STORE_CTX* context, bool timeStampPurpose)
{
    const int error = X509_STORE_CTX_get_error(context);
    // The verification's own records say less than its error code.
    ERR_clear_error();
    // The reason is the verification error in both branches, so that its
    // meaning is read from the code and never from the text.
    ERR_raise_data(timeStampPurpose ? ERR_LIB_TS : ERR_LIB_CMS, error, "Verify error:%s",
                   X509_verify_cert_error_string(error));
}

// The certificates of a verified path, the signer's first.
std::vector<asn1::X509Certificate> certificatesOf(const STACK_OF(X509) * chain)
{
    std::vector<asn1::X509Certificate> path;
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i)
        path.emplace_back(sk_X509_value(chain, i));
    return path;
}

// Validity periods are held against the path by the verification proper,
// after revocation; the search for the path whose CRLs it needs passes over
// them.
int overValidityPeriods(int ok, X509_STORE_CTX* context)
{
    if (ok != 0)
        return ok;
    switch (X509_STORE_CTX_get_error(context)) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return 1;
    default:
        return 0;
    }
}

// One signer certificate against the store. On failure one error record; on
// success, when path is given, the verified path goes there. With
// periodsAside the validity periods are passed over: the path as the
// verification will build it, every signature on it verified up to a ROOT
// anchor, known before any CRL is fetched.
bool verifySignerCertificate(X509_STORE* store, X509* certificate, STACK_OF(X509) * untrusted, bool timeStampPurpose,
                             std::vector<asn1::X509Certificate>* path = nullptr, bool periodsAside = false)
{
    const ContextHandle context = signerContext(store, certificate, untrusted, timeStampPurpose);
    if (periodsAside)
        X509_STORE_CTX_set_verify_cb(context.get(), overValidityPeriods);
    if (X509_verify_cert(context.get()) <= 0) {
        raiseCertificateError(context.get(), timeStampPurpose);
        return false;
    }
    if (path != nullptr)
        *path = certificatesOf(X509_STORE_CTX_get0_chain(context.get()));
    return true;
}

// Steps 2 and 3 of the verification: SignerInfos present, each one's
// certificate among those of the CMS. The certificates, in SignerInfo order;
// false with the library's error record otherwise.
bool signerCertificates(CMS_ContentInfo* cms, std::vector<X509*>& signers)
{
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    if (infos == nullptr || sk_CMS_SignerInfo_num(infos) <= 0) {
        ERR_raise(ERR_LIB_CMS, CMS_R_NO_SIGNERS);
        return false;
    }
    if (CMS_set1_signers_certs(cms, nullptr, 0) < 0)
        return false;
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
        X509* signerCertificate = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, &signerCertificate, nullptr, nullptr);
        if (signerCertificate == nullptr) {
            ERR_raise(ERR_LIB_CMS, CMS_R_SIGNER_CERTIFICATE_NOT_FOUND);
            return false;
        }
        signers.push_back(signerCertificate);
    }
    ERR_clear_error();
    return true;
}

using TimeHandle = std::unique_ptr<ASN1_TIME, FreeWith<ASN1_TIME_free>>;

// Seconds since 1970 of a GeneralizedTime text "YYYYMMDDHHMMSS[.f...]Z", its
// fraction dropped; none for any other form.
std::optional<time_t> wholeSecondsOf(const std::string& text)
{
    std::size_t end = 14;
    if (text.size() > end && text[end] == '.') {
        ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
    }
    if (text.size() < 15 || end + 1 != text.size() || text[end] != 'Z')
        return std::nullopt;
    TimeHandle time(ASN1_GENERALIZEDTIME_new());
    struct tm fields {};
    const bool parsed = time && ASN1_GENERALIZEDTIME_set_string(time.get(), (text.substr(0, 14) + "Z").c_str()) == 1 &&
                        ASN1_TIME_to_tm(time.get(), &fields) == 1;
    ERR_clear_error();
    if (!parsed)
        return std::nullopt;
    return timegm(&fields);
}

// Whether a signer certificate is verified for time-stamp signing: a token's
// alone, whatever the certificate names (a document or list signer is held
// to documentSignerFitness instead).
bool timeStampPurposeOf(X509*, SignatureType type)
{
    return type == SignatureType::Tst;
}

// The certificate that each SignerInfo names, among those the CMS carries; a
// SignerInfo whose certificate is not there is left to the verification.
std::vector<asn1::X509Certificate> namedSignerCertificates(const asn1::CmsContentInfo& cms)
{
    std::vector<asn1::X509Certificate> found;
    const std::string der = cms.getContentInfo().encodeDer();
    const BioHandle input(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    const CmsHandle parsed(input ? d2i_CMS_bio(input.get(), nullptr) : nullptr);
    const OwnedCertStack carried(parsed ? CMS_get1_certs(parsed.get()) : nullptr);
    STACK_OF(CMS_SignerInfo)* infos = parsed ? CMS_get0_SignerInfos(parsed.get()) : nullptr;
    for (int i = 0; carried && infos != nullptr && i < sk_CMS_SignerInfo_num(infos); ++i) {
        for (int j = 0; j < sk_X509_num(carried.get()); ++j) {
            if (CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(infos, i), sk_X509_value(carried.get(), j)) == 0) {
                found.emplace_back(sk_X509_value(carried.get(), j));
                break;
            }
        }
    }
    ERR_clear_error();
    return found;
}

}  // namespace

std::string signatureKeyWord(SignatureType type)
{
    switch (type) {
    case SignatureType::Cms:
        return "cms";
    case SignatureType::Tst:
        return "tst";
    case SignatureType::LpaSignature:
        return "lpa_signature";
    }
    return std::string();
}

CmsVerifier::CmsVerifier(const asn1::CmsContentInfo& cms, const BinaryData& content, VriDict* vri,
                         SignatureType type)
    : cms(cms), content(content), type(type), vri(vri)
{
    if (this->cms.isEmpty())
        throw std::runtime_error("Cannot dereference null pointer");
    if (Oid(&this->cms.getContentInfo()->contentType).str() != OID_SIGNED_DATA.str())
        throw Exception(getMessage("pdf.%s.invalid_content_type", type));
}

CmsVerifier::~CmsVerifier() = default;

void CmsVerifier::setValidationTime(HostCosDoc document, const BinaryData& signature)
{
    validationTimeSource = document;
    validationSignature = signature;
}

void CmsVerifier::setProofOfExistence(const VerifiedToken& verifiedToken)
{
    existenceProof = verifiedToken.token();
}

void CmsVerifier::setSecurityStoreCertificates(const std::vector<asn1::X509Certificate>& stored)
{
    securityStoreCertificates = stored;
}

void CmsVerifier::setCrlValidation(bool enabled)
{
    crlValidation = enabled;
}

void CmsVerifier::setLtvValidation(bool enabled)
{
    ltvValidation = enabled;
}

std::string CmsVerifier::getMessage(const std::string& pattern, SignatureType type)
{
    return ::getMessage(Poco::format(pattern, signatureKeyWord(type)));
}

void CmsVerifier::enableCrlValidation(X509_STORE* store)
{
    LOG_TRACE("Habilitando validação de CRL");
    ParamHandle param(X509_VERIFY_PARAM_new());
    if (!param || X509_VERIFY_PARAM_set_flags(param.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL) != 1 ||
        X509_STORE_set1_param(store, param.get()) != 1)
        throwOpenSslError("X509_STORE_set1_param");
}

bool CmsVerifier::enableLtvValidation(X509_STORE* store) const
{
    LOG_TRACE("Habilitando validação de LTV");
    const std::int64_t time =
        validationTimeSource ? PDFBox::getVerificationTime(*validationTimeSource, validationSignature, crlValidation)
                             : 0;
    if (time == 0) {
        LOG_WARNING("Overflow detectado ao realizar habilitação de LTV");
        return false;
    }
    X509_VERIFY_PARAM* param = X509_STORE_get0_param(store);
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(time));
    if (X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_USE_CHECK_TIME) != 1)
        throwOpenSslError("X509_VERIFY_PARAM_set_flags");
    return true;
}

struct CmsVerifier::Trust {
    StoreHandle store;
    // The chain's certificates, the signer's path first (the untrusted stack
    // points into them).
    std::vector<asn1::X509Certificate> certificates;
    CertStack untrusted;
    CmsHandle parsed;
    OwnedCertStack carried;
    bool checkTimeIsNow = true;
    // The CRLs chosen for each certificate of the paths, which the store's
    // CRL look-up answers from.
    CrlChoice revocation;
};

bool CmsVerifier::usesEntry() const
{
    return vri != nullptr && type != SignatureType::LpaSignature;
}

bool CmsVerifier::testsRevocation() const
{
    if (!crlValidation)
        return false;
    // The policy list's signature has no entry of its own: in LTV mode it is
    // verified as the archive holds it, whatever the check time. Every other
    // CMS is tested, at a past check time too: current CRLs tell what had
    // been revoked by then.
    return !(type == SignatureType::LpaSignature && ltvValidation);
}

CmsVerifier::Trust CmsVerifier::prepareTrust()
{
    Trust trust;
    // The chain is built from every source in turn while it is incomplete:
    // what a VRI entry or the document's security store holds adds
    // candidates and never takes the place of the others (anyone may add to
    // them after signing).
    CertificatesChain chain;
    chain.setCms(cms);
    chain.addCertificates(cms.getCertificates());
    if (usesEntry())
        chain.setVri(vri);
    chain.setSecurityStoreCertificates(securityStoreCertificates);
    chain.build();

    trust.store.reset(X509_STORE_new());
    if (!trust.store)
        throwOpenSslError("X509_STORE_new");
    // Trust comes from the ROOT store alone; every other certificate of the
    // chain (CMS, VRI entry, security store, "MY"/"CA", downloads) is an
    // untrusted intermediate. The library takes the first certificate of the
    // stack that fits an issuer's name and key identifier, without its
    // signature: the path whose signatures the chain checked comes first.
    std::set<std::string> anchors;
    for (const asn1::X509Certificate& anchor : rootAnchors()) {
        if (X509_STORE_add_cert(trust.store.get(), anchor.getAsOpenssl()) != 1)
            throwOpenSslError("X509_STORE_add_cert");
        anchors.insert(anchor.getEncoded());
    }
    trust.certificates = chain.getCertificatesPathFirst();
    trust.untrusted.reset(sk_X509_new_null());
    if (!trust.untrusted)
        throwOpenSslError("sk_X509_new_null");
    for (const asn1::X509Certificate& certificate : trust.certificates) {
        if (anchors.count(certificate.getEncoded()) == 0 &&
            sk_X509_push(trust.untrusted.get(), certificate.getAsOpenssl()) <= 0)
            throwOpenSslError("sk_X509_push");
    }

    if (ltvValidation)
        trust.checkTimeIsNow = !enableLtvValidation(trust.store.get());

    const std::string der = cms.getContentInfo().encodeDer();
    BioHandle input(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    if (!input)
        throwOpenSslError("BIO_new_mem_buf");
    trust.parsed.reset(d2i_CMS_bio(input.get(), nullptr));
    trust.carried.reset(trust.parsed ? CMS_get1_certs(trust.parsed.get()) : nullptr);
    ERR_clear_error();
    // The CMS's own certificates are intermediates too, even those that the
    // chain's set took for another with the same serial number and issuer.
    for (int i = 0; trust.carried && i < sk_X509_num(trust.carried.get()); ++i) {
        if (sk_X509_push(trust.untrusted.get(), sk_X509_value(trust.carried.get(), i)) <= 0)
            throwOpenSslError("sk_X509_push");
    }
    return trust;
}

bool CmsVerifier::loadCrls(Trust& trust, const std::vector<X509*>& signers)
{
    // The paths of the signers as the verification will build them; only
    // their certificates need a CRL (the CMS may carry any number of others,
    // naming addresses of its sender's choice). A signer without a path fails
    // here as in the verification, with the same error record.
    for (X509* signer : signers) {
        std::vector<asn1::X509Certificate> path;
        if (!verifySignerCertificate(trust.store.get(), signer, trust.untrusted.get(),
                                     timeStampPurposeOf(signer, type), &path, true))
            return false;
        trust.revocation.addPath(path);
    }

    // The CRLs the document carries: the CMS's own and its entry's.
    CrlsManager manager;
    const std::set<asn1::X509CRL*> own = cms.getCrls();
    if (!own.empty())
        manager.addCrls(own);
    if (usesEntry())
        manager.addCrls(vri->getCrls());
    const CrlSet carried = manager.getCrls();

    // The current CRLs of every certificate for which none of those stands
    // in. A failed download raises: the revocation is then unknown, never
    // judged on older data.
    const time_t checkTime = trust.checkTimeIsNow
                                 ? std::time(nullptr)
                                 : X509_VERIFY_PARAM_get_time(X509_STORE_get0_param(trust.store.get()));
    const std::set<asn1::X509Certificate> toFetch =
        trust.revocation.needingCurrent(carried, provedExistence(), checkTime);
    trust.revocation.choose(carried, toFetch.empty() ? CrlsManager::Fetched() : CrlsManager::fetch(toFetch));

    enableCrlValidation(trust.store.get());
    trust.revocation.install(trust.store.get());
    return true;
}

std::optional<time_t> CmsVerifier::provedExistence() const
{
    // A token is proved to exist by itself, a signature by the signature
    // time-stamp token its caller verified; the policy list's signature has
    // no such time.
    asn1::CmsContentInfo token;
    try {
        if (type == SignatureType::Tst)
            token = cms;
        else if (type == SignatureType::Cms)
            token = existenceProof;
        if (token.isEmpty())
            return std::nullopt;
        const Verifier::TstInfo tst = Verifier::getTstInfo(token);
        return wholeSecondsOf(Verifier::generalizedTimeText(tst.info->genTime));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void CmsVerifier::requireDocumentSigners() const
{
    for (const asn1::X509Certificate& certificate : namedSignerCertificates(cms)) {
        switch (documentSignerFitness(certificate.getAsOpenssl())) {
        case SignerFitness::Fit:
            break;
        case SignerFitness::TimeStamping:
            throw Exception(getMessage("pdf.%s.time_stamping_certificate", type), FailureCause::SignerUnfit);
        case SignerFitness::Unfit:
            throw Exception(getMessage("pdf.%s.unfit_certificate", type), FailureCause::SignerUnfit);
        }
    }
}

void CmsVerifier::verify()
{
    ERR_clear_error();
    provedPath.clear();
    // A signer unfit for its purpose is so whatever its chain: known first.
    if (type != SignatureType::Tst)
        requireDocumentSigners();
    // The downloads of this verification (issuers, CRLs) share one total time.
    const Net::DownloadBudget budget;
    Trust trust = prepareTrust();

    std::vector<X509*> signers;
    if (!trust.parsed || !signerCertificates(trust.parsed.get(), signers))
        throwUnreadable(type);
    bool verified = !testsRevocation() || loadCrls(trust, signers);
    // Every signer certificate under the system's rule, then the library's
    // signature and digest checks (its own certificate check skipped).
    std::vector<asn1::X509Certificate> path;
    for (std::size_t i = 0; verified && i < signers.size(); ++i)
        verified = verifySignerCertificate(trust.store.get(), signers[i], trust.untrusted.get(),
                                           timeStampPurposeOf(signers[i], type), i == 0 ? &path : nullptr);
    if (!verified)
        throwVerificationError(type, trust.revocation.shortfall());
    const BinaryData::BioPtr detached = content.viewBio();
    const unsigned int flags = CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | (crlValidation ? 0u : CMS_NOCRL);
    if (CMS_verify(trust.parsed.get(), nullptr, trust.store.get(), detached.get(), nullptr, flags) != 1) {
        // A signature over the signed attributes, or a digest over the
        // content, that does not verify with the signer's own key: the bytes
        // were changed, whatever the library's records say.
        ERR_clear_error();
        throw CmsException(getMessage("pdf.%s.verification_failure", type),
                           type == SignatureType::Tst ? FailureCause::TokenBroken : FailureCause::SignatureBroken);
    }
    provedPath = std::move(path);
    ERR_clear_error();
}

void CmsVerifier::verifySignerPath()
{
    ERR_clear_error();
    provedPath.clear();
    const Net::DownloadBudget budget;
    Trust trust = prepareTrust();
    std::vector<X509*> signers;
    if (!trust.parsed || !signerCertificates(trust.parsed.get(), signers))
        throwUnreadable(type);
    std::vector<asn1::X509Certificate> path;
    if (!verifySignerCertificate(trust.store.get(), signers.front(), trust.untrusted.get(),
                                 timeStampPurposeOf(signers.front(), type), &path))
        throwVerificationError(type, std::nullopt);
    provedPath = std::move(path);
    ERR_clear_error();
}

bool CmsVerifier::isIntact(const asn1::CmsContentInfo& cms, const BinaryData& content)
{
    if (cms.isEmpty())
        return false;
    // The profile requires the signer's certificate in the CMS: one that is
    // not there leaves no key to prove the signature with.
    return cmsintegrity::ofSignature(cms.getContentInfo().encodeDer(), content.view()).intact();
}

void CmsVerifier::throwUnreadable(SignatureType type)
{
    ERR_clear_error();
    throw Exception(getMessage("pdf.%s.general_error", type),
                    type == SignatureType::Tst ? FailureCause::TokenBroken : FailureCause::Unreadable);
}

void CmsVerifier::throwVerificationError(SignatureType type, const std::optional<CrlChoice::Shortfall>& shortfall)
{
    unsigned long code = 0;
    const char* data = nullptr;
    int flags = 0;
    bool found = false;
    int reason = 0;
    std::string dataText;
    // Records without data are passed over: the first one that carries a text
    // is the one that says why; its reason is the verification error.
    while ((code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
        if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0') {
            found = true;
            reason = ERR_GET_REASON(code) & 0xFFF;
            dataText = data;
            break;
        }
    }
    ERR_clear_error();
    if (!found)
        throw Exception(getMessage("pdf.%s.general_error", type));
    VerifyErrorMeaning meaning = meaningOfVerifyError(reason);
    std::string message = meaning.key != nullptr ? getMessage(meaning.key, type) : dataText;
    // A certificate without a CRL: the choice knows why it has none.
    if (reason == X509_V_ERR_UNABLE_TO_GET_CRL && shortfall) {
        meaning.cause = shortfall->cause;
        message = getMessage(keyOfShortfall(shortfall->cause), type);
        if (!shortfall->detail.empty())
            message += " " + shortfall->detail;
    }
    if (meaning.cause == FailureCause::CertificateExpired)
        throw CertificateValidException(message);
    throw Exception(message, meaning.cause);
}
