// The certificate revocation lists a verification or a security-store entry
// needs: those named by the CRL distribution points of a set of certificates,
// downloaded over HTTP (Net::get, with its caches and limits) and decoded,
// together with the CRLs a CMS or a VRI entry already carries.
//
// CRL objects are shared: the manager and whoever it hands them to (the trust
// store, a VRI entry) keep them alive, so a CRL copied out of a CMS outlives
// that CMS. Only http distribution points are fetched, in sorted order per
// certificate so that results do not depend on hashing. An empty or
// undecodable CRL is logged and never joins a collection.
//
// Throws DownloadException naming "CRL" when a download fails. An address
// that answers, but not with a CRL, is no failed download: what it answered
// is kept (fetch), so that a verification can say it.
#pragma once

#include "asn1/X509CRL.h"
#include "asn1/X509Certificate.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The CRL objects of a collection, each shared by everyone who holds it (the
// same type as the CRL objects of a VRI entry).
using CrlSet = std::set<std::shared_ptr<asn1::X509CRL>>;

class CrlsManager {
public:
    CrlsManager();

    // Adds every non-empty CRL; an empty collection is logged and ignored.
    void addCrls(const CrlSet& added);
    // Copies of CRLs owned elsewhere (a CMS's), shared from then on.
    void addCrls(const std::set<asn1::X509CRL*>& added);
    // addCrlsFromCertificate for each certificate, in set order.
    void addCrlsFromCertificates(const std::set<asn1::X509Certificate>& certificates);
    // Downloads the CRLs of the certificate's http distribution points; an
    // empty certificate is logged and ignored.
    void addCrlsFromCertificate(const asn1::X509Certificate& certificate);

    // The collected CRLs.
    CrlSet getCrls() const { return crls; }

    // What the http distribution points of a set of certificates answered:
    // the CRLs, and for each address that answered something else (an empty
    // body, an HTML page, bytes that do not decode as a CRL), a description
    // of what it answered ("text/html, 212 bytes").
    struct Fetched {
        CrlSet crls;
        std::map<std::string, std::string> notCrls;
    };
    // The CRLs of the http distribution points of all the certificates, each
    // URL fetched once however many certificates name it.
    static CrlSet getCrls(const std::set<asn1::X509Certificate>& certificates);
    static Fetched fetch(const std::set<asn1::X509Certificate>& certificates);
    // downloadCrl for each URL, in order; undecodable CRLs are left out.
    static CrlSet downloadCrls(const std::vector<std::string>& urls);
    // One CRL; bytes that do not decode give an empty CRL (logged at ERROR).
    static std::shared_ptr<asn1::X509CRL> downloadCrl(const std::string& url);
    // What bytes that do not decode as a CRL look like, as a media type and
    // a size: "0 bytes", "text/html, 212 bytes", "text/plain, 9 bytes",
    // "application/x-pem-file, 700 bytes", "application/octet-stream, 40 bytes".
    static std::string describeAnswer(const BinaryData& bytes);

    // The certificate's distribution points that can be fetched (http), sorted;
    // the others are logged at WARNING.
    static std::vector<std::string> fetchableUrls(const asn1::X509Certificate& certificate);

private:
    // One download: the CRL, or what the address answered instead.
    static std::shared_ptr<asn1::X509CRL> download(const std::string& url, std::string* notACrl);

    CrlSet crls;
};
