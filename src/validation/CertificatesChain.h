// The certificates of one signer's chain, from the signer up to a self-issued
// root, gathered from up to five sources tried in a fixed order until the
// chain is complete: the certificates carried by the CMS, those of the
// signature's VRI entry, those of the document's security store (when given),
// the Windows stores ("MY", "CA", "ROOT") and the issuer certificates named by
// the signer's authorityInfoAccess (downloaded over HTTP). The chain only
// gathers: whether any of it is trusted is decided by the verifier, which
// takes its anchors from the ROOT store alone.
//
// Every question walks the same issuer path: from the signer, go to a
// certificate whose subject text is the current one's issuer text and whose
// key verifies the current one's signature (RFC 5280 6.1.3 (a)(1)), until a
// self-issued certificate, a missing issuer or a certificate already visited
// (a cycle of cross-certificates ends the walk, incomplete). A certificate
// that only carries an issuer's name, as anyone may put into a document's
// security store, never stands in for that issuer; of two that both verify,
// the later in set order is taken. Certificates with the same serial number
// and issuer name but different encodings are all kept.
//
// Throws NotFoundCertificateException (no signer, no root), NotFilledLazyAttribute
// (questions that need a signer), IncompleteChainException, InvalidAiaException,
// NoDataAiaException and DownloadException from the build; what the CMS
// queries raise passes through.
#pragma once

#include "asn1/CmsContentInfo.h"
#include "asn1/X509Certificate.h"
#include "win/CertificateManager.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class VriDict;

class CertificatesChain {
public:
    // One step of the build: a member of the chain run on it, and its name for the log.
    struct BuildStep {
        std::function<void(CertificatesChain&)> action;
        std::string name;
    };

    // A library name object owned by the caller.
    using NameHandle = std::unique_ptr<X509_NAME, void (*)(X509_NAME*)>;

    CertificatesChain();
    // A chain over a copy of the set, without signer; builds at once when build is true.
    CertificatesChain(const std::set<asn1::X509Certificate>& certificates, bool build);
    // A chain holding the signer; builds at once when build is true.
    CertificatesChain(const asn1::X509Certificate& signer, bool build);
    ~CertificatesChain();

    // An empty certificate is logged and ignored; otherwise it becomes the
    // signer and joins the set.
    void setSigner(const asn1::X509Certificate& certificate);
    // The CMS whose certificates the "CMS" step adds and whose signer counts;
    // an empty CMS raises NotFoundCertificateException.
    void setCms(const asn1::CmsContentInfo& content);
    // The signature's VRI entry (not owned); null raises NotFoundCertificateException.
    void setVri(VriDict* entry);
    // The certificates of the document's security store, which the "DSS" step
    // adds (untrusted candidates like every other source's).
    void setSecurityStoreCertificates(const std::vector<asn1::X509Certificate>& stored);
    // Empty certificates and sets are logged and ignored.
    void addCertificate(const asn1::X509Certificate& certificate);
    void addCertificates(const std::set<asn1::X509Certificate>& added);

    // The chain's certificates ordered by serial number and issuer (of several
    // with the same pair, one).
    std::set<asn1::X509Certificate> getCertificates() const;
    // Every certificate of the chain: those on the walk from the signer first,
    // in walk order, then the others in set order.
    std::vector<asn1::X509Certificate> getCertificatesPathFirst() const;
    // The CMS's signer when a CMS is set (taken afresh on each call), else the
    // signer given; none raises NotFoundCertificateException.
    asn1::X509Certificate getSigner();
    // The root found by the build, else the one the walk ends at now.
    asn1::X509Certificate getRoot();
    bool isEmpty() const { return certificates.empty(); }
    // True when the walk from the signer ends at a self-issued certificate;
    // false for an empty set; NotFilledLazyAttribute without signer.
    bool isComplete() const;
    // Certificates on the walk, the signer counting 1; 0 without certificates,
    // without signer or when the signer is not among the certificates.
    std::size_t size() const;
    // The issuer name at which the walk stops (the store step searches it).
    // On a complete chain, the root's own name. NotFilledLazyAttribute without signer.
    NameHandle getLastCertificate() const;

    // Completes the chain through the steps "CMS", "VRI", "DSS", "STORE", "AIA",
    // stopping at the first that completes it, and sets the root.
    void build();

private:
    friend std::size_t CertificateManager::completeChain(CertificatesChain& chain);

    // Serial number and issuer (X509Certificate::operator<), then the encoding:
    // a certificate that copies another's serial number and issuer name does
    // not take its place.
    struct DistinctCertificates {
        bool operator()(const asn1::X509Certificate& a, const asn1::X509Certificate& b) const;
    };
    using CertificateSet = std::set<asn1::X509Certificate, DistinctCertificates>;

    // Where a walk ended, and the certificates it went through.
    struct WalkEnd {
        const asn1::X509Certificate* last = nullptr;  // null: the start is not indexed
        std::size_t visited = 0;
        bool selfIssued = false;
        std::vector<const asn1::X509Certificate*> path;
    };

    std::multimap<std::string, const asn1::X509Certificate*> subjectIndex() const;
    WalkEnd walkFrom(const asn1::X509Certificate& start) const;
    // Raises when the recipient's stores hold the missing issuer's name
    // without its key (see the definition).
    void requireNoBrokenLocalIssuer() const;
    asn1::X509Certificate findRoot();

    std::vector<BuildStep> buildSteps() const;
    void buildFromCms();
    void buildFromVri();
    void buildFromSecurityStore();
    void buildFromStore();
    void buildFromAia();
    void addFromAiaDownload(const BinaryData& bytes);

    CertificateSet certificates;
    asn1::X509Certificate signer;
    asn1::X509Certificate root;
    asn1::CmsContentInfo cms;
    VriDict* vri = nullptr;
    std::vector<asn1::X509Certificate> securityStore;
    // What the local stores answered for the chain (trusted to be the
    // recipient's own, unlike what the document carries).
    std::vector<asn1::X509Certificate> fromLocalStores;
};
