// Which CRLs judge each certificate of a CMS verification's proved paths, and
// the hooks through which the library's CRL check consults that choice.
//
// Only CRLs whose scope covers a certificate speak for it: its issuer's, and
// within their issuing distribution point (RFC 5280 5.2.5); the others are set
// aside, evidence neither way. The CRLs the document carries (the CMS's own,
// the VRI entry's) stand in for a certificate's current CRL only when they
// were issued no earlier than the CMS was proved to exist; otherwise its
// current CRLs are fetched and join them. For each certificate the newest CRL
// that speaks for it decides alone. A certificate left without one has a
// shortfall that says why: it names no CRL address, an address answered
// something that is not a CRL, or nothing at hand covers it.
//
// The choice lives as long as the verification it serves: the store keeps a
// pointer to it. Nothing here throws but std::bad_alloc.
#pragma once

#include "PadesException.h"
#include "asn1/X509Certificate.h"
#include "validation/CrlsManager.h"

#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct x509_store_st X509_STORE;
typedef struct x509_store_ctx_st X509_STORE_CTX;

class CrlChoice {
public:
    // Why a certificate has no CRL that decides for it.
    struct Shortfall {
        FailureCause cause;  // CrlAddressMissing, CrlNotACrl or CrlNotFound
        std::string detail;  // CrlNotACrl: the address and what it answered
    };

    CrlChoice() = default;
    CrlChoice(const CrlChoice&) = delete;
    CrlChoice& operator=(const CrlChoice&) = delete;
    CrlChoice(CrlChoice&&) = default;
    CrlChoice& operator=(CrlChoice&&) = default;

    // The certificates of a proved path, the signer's first and its ROOT
    // anchor last: each is judged by a CRL of the next one (the anchor by its
    // own). A certificate already added is not added again.
    void addPath(const std::vector<asn1::X509Certificate>& path);

    // The certificates for which none of the carried CRLs stands in, so that
    // their current CRLs are needed: every one when the CMS has no proved time
    // of existence (provedAt, in whole seconds); checkTime is the
    // verification's.
    std::set<asn1::X509Certificate> needingCurrent(const CrlSet& carried, std::optional<time_t> provedAt,
                                                   time_t checkTime);
    // Decides for each certificate: the newest of the carried and current CRLs
    // that speak for it. A certificate whose current CRLs were needed and whose
    // addresses gave none of them has none (the older carried ones do not
    // decide alone), and a shortfall.
    void choose(const CrlSet& carried, const CrlsManager::Fetched& current);

    // Has the store's CRL look-up answer from this choice, for the
    // certificate that it checks and no other.
    void install(X509_STORE* store);
    // The verification callback that judges revocation as of the check time
    // (for the contexts of a store this choice is installed in); every other
    // error stands.
    static int asOfTheCheckTime(int ok, X509_STORE_CTX* context);

    // Why the certificate the library last looked for a CRL of, and found
    // none, has none; nothing when it found one for every certificate.
    std::optional<Shortfall> shortfall() const;

private:
    struct Entry {
        asn1::X509Certificate certificate;
        asn1::X509Certificate issuer;
        std::vector<std::shared_ptr<asn1::X509CRL>> crls;
        bool needsCurrent = true;
        Shortfall why{FailureCause::CrlNotFound, std::string()};
    };

    // The entry of the certificate that the context checks; null without.
    static Entry* entryFor(const X509_STORE_CTX* context);
    static CrlChoice* of(const X509_STORE_CTX* context);
    static struct stack_st_X509_CRL* lookUp(const X509_STORE_CTX* context, const struct X509_name_st* name);
    static bool revokedAfterTheCheckTime(X509_STORE_CTX* context);

    std::vector<Entry> entries;
    const Entry* missing = nullptr;
};
