#include "validation/CmsVerifier.h"

#include "Logger.h"
#include "Messages.h"
#include "Oid.h"
#include "OpenSslError.h"
#include "OpenSslHandle.h"
#include "PadesException.h"
#include "utils/DownloadBudget.h"
#include "validation/CertificatesChain.h"
#include "validation/CrlsManager.h"
#include "validation/PDFBox.h"
#include "validation/Verifier.h"
#include "validation/VriDict.h"
#include "win/CertStore.h"
#include "win/CertificateManager.h"

#include <Poco/Format.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ts.h>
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

// X.509 verification errors (x509_vfy.h) that have a catalogue text of their own.
const char* keyOfVerifyError(int reason)
{
    switch (reason) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return "pdf.%s.unable_to_get_issuer";
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        return "pdf.%s.unable_to_get_crl";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return "pdf.%s.cert_signature_failure";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "pdf.%s.cert_not_yet_valid";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "pdf.%s.cert_has_expired";
    case X509_V_ERR_CRL_NOT_YET_VALID:
        return "pdf.%s.crl_not_yet_valid";
    case X509_V_ERR_CRL_HAS_EXPIRED:
        return "pdf.%s.crl_has_expired";
    case X509_V_ERR_CERT_REVOKED:
        return "pdf.%s.cert_revoked";
    // A self-signed certificate, or a chain ending in one, that is not a
    // trust anchor of the ROOT store.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return "pdf.%s.cert_untrusted";
    case X509_V_ERR_CERT_REJECTED:
        return "pdf.%s.cert_rejected";
    default:
        return nullptr;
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

// The check time of a verification context: the fixed time when one is set,
// now otherwise.
time_t checkTimeOf(X509_STORE_CTX* context)
{
    const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
    if ((X509_VERIFY_PARAM_get_flags(param) & X509_V_FLAG_USE_CHECK_TIME) != 0)
        return X509_VERIFY_PARAM_get_time(param);
    return std::time(nullptr);
}

// A CRL's thisUpdate does not lie ahead of the real clock: it has been issued.
bool alreadyIssued(const X509_CRL* crl)
{
    time_t now = std::time(nullptr);
    return X509_cmp_time(X509_CRL_get0_lastUpdate(crl), &now) == -1;
}

// A certificate of the paths, its issuer (a root its own) and the CRLs that
// decide for it.
struct CertificateCrls {
    asn1::X509Certificate certificate;
    asn1::X509Certificate issuer;
    std::vector<std::shared_ptr<asn1::X509CRL>> crls;
};
using ChosenCrls = std::vector<CertificateCrls>;

// The store's slot for the CRLs chosen for each certificate of the paths.
int chosenCrlsIndex()
{
    static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The CRLs chosen for the certificate that the context checks; null without.
const CertificateCrls* chosenFor(const X509_STORE_CTX* context)
{
    const auto* chosen =
        static_cast<const ChosenCrls*>(X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(context), chosenCrlsIndex()));
    X509* certificate = X509_STORE_CTX_get_current_cert(context);
    if (chosen == nullptr || certificate == nullptr)
        return nullptr;
    for (const CertificateCrls& entry : *chosen) {
        if (X509_cmp(entry.certificate.getAsOpenssl(), certificate) == 0)
            return &entry;
    }
    return nullptr;
}

// The CRLs the library consults for the certificate it checks: those chosen
// for that certificate, never another one's of the same issuer.
STACK_OF(X509_CRL) * crlsChosenFor(const X509_STORE_CTX* context, const X509_NAME*)
{
    STACK_OF(X509_CRL)* found = sk_X509_CRL_new_null();
    const CertificateCrls* entry = chosenFor(context);
    for (std::size_t i = 0; found != nullptr && entry != nullptr && i < entry->crls.size(); ++i) {
        X509_CRL* crl = entry->crls[i]->getAsOpenssl().get();
        if (X509_CRL_up_ref(crl) == 1 && sk_X509_CRL_push(found, crl) <= 0)
            X509_CRL_free(crl);
    }
    return found;
}

// The CRLs chosen for the certificate that the context checks list it with a
// revocation date after the check time: it was not revoked then.
bool revokedAfterTheCheckTime(X509_STORE_CTX* context)
{
    const CertificateCrls* entry = chosenFor(context);
    if (entry == nullptr)
        return false;
    time_t checkTime = checkTimeOf(context);
    bool listed = false;
    for (const auto& crl : entry->crls) {
        X509_REVOKED* revoked = nullptr;
        if (X509_CRL_get0_by_cert(crl->getAsOpenssl().get(), &revoked, entry->certificate.getAsOpenssl()) != 1 ||
            revoked == nullptr)
            continue;
        listed = true;
        if (X509_cmp_time(X509_REVOKED_get0_revocationDate(revoked), &checkTime) != 1)
            return false;
    }
    return listed;
}

// Revocation is judged as of the check time; the library's own CRL check
// decides everything else (RFC 5280 5.3: an unhandled critical extension,
// of the CRL or of one of its entries, makes the CRL unusable). A CRL issued
// since the check time (a current one, for a check at a document
// time-stamp's time) still tells what had been revoked by then; one dated
// ahead of the real clock has not been issued and tells nothing. A
// certificate that it lists with a revocation date after the check time was
// not revoked then.
int asOfTheCheckTime(int ok, X509_STORE_CTX* context)
{
    if (ok != 0)
        return ok;
    switch (X509_STORE_CTX_get_error(context)) {
    case X509_V_ERR_CRL_NOT_YET_VALID: {
        const X509_CRL* crl = X509_STORE_CTX_get0_current_crl(context);
        return crl != nullptr && alreadyIssued(crl) ? 1 : 0;
    }
    case X509_V_ERR_CERT_REVOKED:
        return revokedAfterTheCheckTime(context) ? 1 : 0;
    default:
        return 0;
    }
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
    X509_STORE_CTX_set_verify_cb(context.get(), asOfTheCheckTime);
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
    if (timeStampPurpose)
        ERR_raise_data(ERR_LIB_TS, TS_R_CERTIFICATE_VERIFY_ERROR, "Verify error:%s",
                       X509_verify_cert_error_string(error));
    else
        ERR_raise_data(ERR_LIB_CMS, error, "Verify error:%s", X509_verify_cert_error_string(error));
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

// The CRL names the certificate as its issuer and carries its signature.
bool signedBy(X509_CRL* crl, X509* issuer)
{
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool verified = key != nullptr && X509_CRL_verify(crl, key) == 1;
    ERR_clear_error();
    return verified;
}

bool isDeltaCrl(const X509_CRL* crl)
{
    return X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) >= 0;
}

using IdpHandle = std::unique_ptr<ISSUING_DIST_POINT, FreeWith<ISSUING_DIST_POINT_free>>;
using DistPointsHandle = std::unique_ptr<CRL_DIST_POINTS, FreeWith<CRL_DIST_POINTS_free>>;

// RFC 5280 6.3.3 (b)(2)(i): two distribution point names name the same
// place: a general name in common, or the same directory name (a name
// relative to the CRL issuer made whole with the issuer's name).
bool sameDistributionPoint(DIST_POINT_NAME* a, DIST_POINT_NAME* b, const X509_NAME* issuer)
{
    const bool whole = DIST_POINT_set_dpname(a, issuer) == 1 && DIST_POINT_set_dpname(b, issuer) == 1;
    ERR_clear_error();
    if (!whole)
        return false;
    const auto namedIn = [](const X509_NAME* name, const GENERAL_NAMES* names) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* general = sk_GENERAL_NAME_value(names, i);
            if (general->type == GEN_DIRNAME && X509_NAME_cmp(name, general->d.directoryName) == 0)
                return true;
        }
        return false;
    };
    if (a->type == 1 && b->type == 1)
        return X509_NAME_cmp(a->dpname, b->dpname) == 0;
    if (a->type == 1)
        return namedIn(a->dpname, b->name.fullname);
    if (b->type == 1)
        return namedIn(b->dpname, a->name.fullname);
    for (int i = 0; i < sk_GENERAL_NAME_num(a->name.fullname); ++i) {
        for (int j = 0; j < sk_GENERAL_NAME_num(b->name.fullname); ++j) {
            if (GENERAL_NAME_cmp(sk_GENERAL_NAME_value(a->name.fullname, i),
                                 sk_GENERAL_NAME_value(b->name.fullname, j)) == 0)
                return true;
        }
    }
    return false;
}

// RFC 5280 5.2.5 and 6.3.3 (b): the CRL's scope covers the certificate. A
// CRL without an issuing distribution point covers every certificate of its
// issuer; one with it only those it names: no end entity's when it holds CA
// certificates only, no CA's when it holds end entities' only, none when it
// holds attribute certificates, and with a distribution point name only a
// certificate whose CRL distribution points (without a CRL issuer of their
// own) name it. A CRL of some reasons only, an indirect CRL, a delta CRL and
// one whose extension does not decode tell nothing whole of any certificate:
// none of them is used, as the library uses none of them either.
bool covers(X509_CRL* crl, X509* certificate)
{
    if (isDeltaCrl(crl))
        return false;
    int found = 0;
    const IdpHandle idp(
        static_cast<ISSUING_DIST_POINT*>(X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &found, nullptr)));
    ERR_clear_error();
    if (!idp)
        return found == -1;
    const bool ca = (X509_get_extension_flags(certificate) & EXFLAG_CA) != 0;
    if (idp->onlyattr > 0 || idp->onlysomereasons != nullptr || idp->indirectCRL > 0 || (idp->onlyuser > 0 && ca) ||
        (idp->onlyCA > 0 && !ca))
        return false;
    if (idp->distpoint == nullptr)
        return true;
    const DistPointsHandle points(
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
    ERR_clear_error();
    for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
        DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        if (point->CRLissuer == nullptr && point->distpoint != nullptr &&
            sameDistributionPoint(point->distpoint, idp->distpoint, X509_get_issuer_name(certificate)))
            return true;
    }
    return false;
}

// The CRL is the issuer's and covers the certificate.
bool speaksFor(X509_CRL* crl, X509* certificate, X509* issuer)
{
    return signedBy(crl, issuer) && covers(crl, certificate);
}

// Of the CRLs at hand, those that decide for a certificate: of its issuer's
// CRLs that cover it, the newest alone. Older ones are left out, whatever
// their scope, so that the library cannot prefer one that was current at a
// past check time over a newer one that records a revocation since. A CRL
// dated ahead of the real clock counts only where no CRL already issued is at
// hand (it then fails as not yet valid).
std::vector<std::shared_ptr<asn1::X509CRL>> newestFor(const CrlSet& crls, X509* certificate, X509* issuer)
{
    std::vector<std::shared_ptr<asn1::X509CRL>> issued;
    std::vector<std::shared_ptr<asn1::X509CRL>> ahead;
    for (const auto& held : crls) {
        X509_CRL* crl = held && !held->isEmpty() ? held->getAsOpenssl().get() : nullptr;
        if (crl != nullptr && speaksFor(crl, certificate, issuer))
            (alreadyIssued(crl) ? issued : ahead).push_back(held);
    }
    std::vector<std::shared_ptr<asn1::X509CRL>>& candidates = issued.empty() ? ahead : issued;
    const auto lastUpdate = [](const std::shared_ptr<asn1::X509CRL>& crl) {
        return X509_CRL_get0_lastUpdate(crl->getAsOpenssl().get());
    };
    const ASN1_TIME* newest = nullptr;
    for (const auto& crl : candidates) {
        if (newest == nullptr || ASN1_TIME_compare(lastUpdate(crl), newest) > 0)
            newest = lastUpdate(crl);
    }
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const auto& crl) { return ASN1_TIME_compare(lastUpdate(crl), newest) != 0; }),
                     candidates.end());
    return candidates;
}

// A CRL carried by the document speaks for a certificate in place of a
// download only when it was issued after the CMS was proved to exist (to the
// second): one from before says nothing of a revocation since, however long
// it stays valid. It must also be the issuer's, cover the certificate, be
// issued by now and not be expired at the check time.
bool standsIn(X509_CRL* crl, X509* certificate, X509* issuer, time_t provedAt, time_t checkTime)
{
    const ASN1_TIME* nextUpdate = X509_CRL_get0_nextUpdate(crl);
    return ASN1_TIME_cmp_time_t(X509_CRL_get0_lastUpdate(crl), provedAt) >= 0 && alreadyIssued(crl) &&
           (nextUpdate == nullptr || ASN1_TIME_cmp_time_t(nextUpdate, checkTime) >= 0) &&
           speaksFor(crl, certificate, issuer);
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

void CmsVerifier::setProofOfExistence(const asn1::CmsContentInfo& verifiedToken)
{
    existenceProof = verifiedToken;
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
    ChosenCrls revocation;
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
    ChosenCrls& checked = trust.revocation;
    for (X509* signer : signers) {
        std::vector<asn1::X509Certificate> path;
        if (!verifySignerCertificate(trust.store.get(), signer, trust.untrusted.get(),
                                     timeStampPurposeOf(signer, type), &path, true))
            return false;
        for (std::size_t i = 0; i < path.size(); ++i) {
            const auto same = [&](const CertificateCrls& known) {
                return X509_cmp(known.certificate.getAsOpenssl(), path[i].getAsOpenssl()) == 0;
            };
            if (std::none_of(checked.begin(), checked.end(), same))
                checked.push_back({path[i], path[i + 1 < path.size() ? i + 1 : i], {}});
        }
    }

    // The CRLs the document carries: the CMS's own and its entry's.
    CrlsManager manager;
    const std::set<asn1::X509CRL*> own = cms.getCrls();
    if (!own.empty())
        manager.addCrls(own);
    if (usesEntry())
        manager.addCrls(vri->getCrls());
    CrlSet crls = manager.getCrls();

    // The current CRLs of every certificate for which none of those stands
    // in. A failed download raises: the revocation is then unknown, never
    // judged on older data.
    const std::optional<time_t> provedAt = provedExistence();
    const time_t checkTime = trust.checkTimeIsNow
                                 ? std::time(nullptr)
                                 : X509_VERIFY_PARAM_get_time(X509_STORE_get0_param(trust.store.get()));
    std::set<asn1::X509Certificate> toFetch;
    std::vector<bool> fetched;
    for (const CertificateCrls& entry : checked) {
        const auto vouches = [&](const std::shared_ptr<asn1::X509CRL>& crl) {
            return standsIn(crl->getAsOpenssl().get(), entry.certificate.getAsOpenssl(),
                            entry.issuer.getAsOpenssl(), *provedAt, checkTime);
        };
        fetched.push_back(!provedAt || std::none_of(crls.begin(), crls.end(), vouches));
        if (fetched.back())
            toFetch.insert(entry.certificate);
    }
    const CrlSet downloaded = toFetch.empty() ? CrlSet() : CrlsManager::getCrls(toFetch);
    crls.insert(downloaded.begin(), downloaded.end());
    for (std::size_t i = 0; i < checked.size(); ++i) {
        X509* certificate = checked[i].certificate.getAsOpenssl();
        X509* issuer = checked[i].issuer.getAsOpenssl();
        // A certificate whose addresses gave no current CRL of its issuer has
        // none: the older CRLs carried for it do not decide alone.
        const auto current = [&](const std::shared_ptr<asn1::X509CRL>& crl) {
            return speaksFor(crl->getAsOpenssl().get(), certificate, issuer);
        };
        if (!fetched[i] || std::any_of(downloaded.begin(), downloaded.end(), current))
            checked[i].crls = newestFor(crls, certificate, issuer);
    }

    enableCrlValidation(trust.store.get());
    X509_STORE_set_lookup_crls(trust.store.get(), crlsChosenFor);
    if (X509_STORE_set_ex_data(trust.store.get(), chosenCrlsIndex(), &checked) != 1)
        throwOpenSslError("X509_STORE_set_ex_data");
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
            throw Exception(getMessage("pdf.%s.time_stamping_certificate", type));
        case SignerFitness::Unfit:
            throw Exception(getMessage("pdf.%s.unfit_certificate", type));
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
    bool verified = trust.parsed && signerCertificates(trust.parsed.get(), signers);
    if (verified && testsRevocation())
        verified = loadCrls(trust, signers);
    // Every signer certificate under the system's rule, then the library's
    // signature and digest checks (its own certificate check skipped).
    std::vector<asn1::X509Certificate> path;
    for (std::size_t i = 0; verified && i < signers.size(); ++i)
        verified = verifySignerCertificate(trust.store.get(), signers[i], trust.untrusted.get(),
                                           timeStampPurposeOf(signers[i], type), i == 0 ? &path : nullptr);
    if (verified) {
        const BinaryData::BioPtr detached = content.viewBio();
        const unsigned int flags = CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | (crlValidation ? 0u : CMS_NOCRL);
        verified = CMS_verify(trust.parsed.get(), nullptr, trust.store.get(), detached.get(), nullptr, flags) == 1;
    }
    if (verified) {
        provedPath = std::move(path);
        ERR_clear_error();
        return;
    }
    throwVerificationError(type);
}

void CmsVerifier::verifySignerPath()
{
    ERR_clear_error();
    provedPath.clear();
    const Net::DownloadBudget budget;
    Trust trust = prepareTrust();
    std::vector<X509*> signers;
    std::vector<asn1::X509Certificate> path;
    if (trust.parsed && signerCertificates(trust.parsed.get(), signers) &&
        verifySignerCertificate(trust.store.get(), signers.front(), trust.untrusted.get(),
                                timeStampPurposeOf(signers.front(), type), &path)) {
        provedPath = std::move(path);
        ERR_clear_error();
        return;
    }
    throwVerificationError(type);
}

bool CmsVerifier::isIntact(const asn1::CmsContentInfo& cms, const BinaryData& content)
{
    if (cms.isEmpty())
        return false;
    const std::string der = cms.getContentInfo().encodeDer();
    const BioHandle input(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    const CmsHandle parsed(input ? d2i_CMS_bio(input.get(), nullptr) : nullptr);
    const BinaryData::BioPtr detached = content.viewBio();
    // The library's verification without its certificate check: every
    // SignerInfo's certificate found among the CMS's, its signature over the
    // signed attributes and its message digest over the content.
    const bool intact = parsed && detached &&
                        CMS_verify(parsed.get(), nullptr, nullptr, detached.get(), nullptr,
                                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOCRL) == 1;
    ERR_clear_error();
    return intact;
}

void CmsVerifier::throwVerificationError(SignatureType type)
{
    unsigned long code = 0;
    const char* data = nullptr;
    int flags = 0;
    bool found = false;
    int reason = 0;
    std::string dataText;
    // Records without data are passed over: the first one that carries a text
    // is the one that says why.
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
    if (reason == CMS_R_VERIFICATION_FAILURE)
        throw CmsException(getMessage("pdf.%s.verification_failure", type));
    const char* key = keyOfVerifyError(reason);
    const std::string message = key != nullptr ? getMessage(key, type) : dataText;
    if (reason == X509_V_ERR_CERT_HAS_EXPIRED)
        throw CertificateValidException(message);
    throw Exception(message);
}
