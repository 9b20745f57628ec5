#include "validation/CrlChoice.h"

#include "OpenSslHandle.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <new>

namespace {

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

// The store's slot for the choice installed in it.
int choiceIndex()
{
    static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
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

}  // namespace

void CrlChoice::addPath(const std::vector<asn1::X509Certificate>& path)
{
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto same = [&](const Entry& known) {
            return X509_cmp(known.certificate.getAsOpenssl(), path[i].getAsOpenssl()) == 0;
        };
        if (std::none_of(entries.begin(), entries.end(), same))
            entries.push_back({path[i], path[i + 1 < path.size() ? i + 1 : i], {}});
    }
}

std::set<asn1::X509Certificate> CrlChoice::needingCurrent(const CrlSet& carried, std::optional<time_t> provedAt,
                                                          time_t checkTime)
{
    std::set<asn1::X509Certificate> needed;
    for (Entry& entry : entries) {
        const auto vouches = [&](const std::shared_ptr<asn1::X509CRL>& crl) {
            return standsIn(crl->getAsOpenssl().get(), entry.certificate.getAsOpenssl(), entry.issuer.getAsOpenssl(),
                            *provedAt, checkTime);
        };
        entry.needsCurrent = !provedAt || std::none_of(carried.begin(), carried.end(), vouches);
        if (entry.needsCurrent)
            needed.insert(entry.certificate);
    }
    return needed;
}

void CrlChoice::choose(const CrlSet& carried, const CrlsManager::Fetched& current)
{
    CrlSet all = carried;
    all.insert(current.crls.begin(), current.crls.end());
    for (Entry& entry : entries) {
        X509* certificate = entry.certificate.getAsOpenssl();
        X509* issuer = entry.issuer.getAsOpenssl();
        // A certificate whose addresses gave no current CRL of its issuer has
        // none: the older CRLs carried for it do not decide alone.
        const auto isCurrent = [&](const std::shared_ptr<asn1::X509CRL>& crl) {
            return speaksFor(crl->getAsOpenssl().get(), certificate, issuer);
        };
        entry.crls.clear();
        if (!entry.needsCurrent || std::any_of(current.crls.begin(), current.crls.end(), isCurrent))
            entry.crls = newestFor(all, certificate, issuer);
        if (!entry.crls.empty())
            continue;
        const std::vector<std::string> addresses = CrlsManager::fetchableUrls(entry.certificate);
        entry.why = {addresses.empty() ? FailureCause::CrlAddressMissing : FailureCause::CrlNotFound, std::string()};
        for (const std::string& address : addresses) {
            const auto answered = current.notCrls.find(address);
            if (answered != current.notCrls.end()) {
                entry.why = {FailureCause::CrlNotACrl, address + " (" + answered->second + ")"};
                break;
            }
        }
    }
}

void CrlChoice::install(X509_STORE* store)
{
    missing = nullptr;
    X509_STORE_set_lookup_crls(store, lookUp);
    if (X509_STORE_set_ex_data(store, choiceIndex(), this) != 1) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
}

std::optional<CrlChoice::Shortfall> CrlChoice::shortfall() const
{
    if (missing == nullptr)
        return std::nullopt;
    return missing->why;
}

CrlChoice* CrlChoice::of(const X509_STORE_CTX* context)
{
    return static_cast<CrlChoice*>(X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(context), choiceIndex()));
}

CrlChoice::Entry* CrlChoice::entryFor(const X509_STORE_CTX* context)
{
    CrlChoice* choice = of(context);
    X509* certificate = X509_STORE_CTX_get_current_cert(context);
    if (choice == nullptr || certificate == nullptr)
        return nullptr;
    for (Entry& entry : choice->entries) {
        if (X509_cmp(entry.certificate.getAsOpenssl(), certificate) == 0)
            return &entry;
    }
    return nullptr;
}

// The CRLs the library consults for the certificate it checks: those chosen
// for that certificate, never another one's of the same issuer. A certificate
// with none is noted: the library's "unable to get CRL" that follows is about
// it.
STACK_OF(X509_CRL) * CrlChoice::lookUp(const X509_STORE_CTX* context, const X509_NAME*)
{
    STACK_OF(X509_CRL)* found = sk_X509_CRL_new_null();
    const Entry* entry = entryFor(context);
    for (std::size_t i = 0; found != nullptr && entry != nullptr && i < entry->crls.size(); ++i) {
        X509_CRL* crl = entry->crls[i]->getAsOpenssl().get();
        if (X509_CRL_up_ref(crl) == 1 && sk_X509_CRL_push(found, crl) <= 0)
            X509_CRL_free(crl);
    }
    if (entry != nullptr && entry->crls.empty())
        of(context)->missing = entry;
    return found;
}

// The CRLs chosen for the certificate that the context checks list it with a
// revocation date after the check time: it was not revoked then.
bool CrlChoice::revokedAfterTheCheckTime(X509_STORE_CTX* context)
{
    const Entry* entry = entryFor(context);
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
int CrlChoice::asOfTheCheckTime(int ok, X509_STORE_CTX* context)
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
