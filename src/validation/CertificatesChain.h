// The certificates of one signer's chain, from the signer up to a self-issued
// root, gathered from up to four sources tried in a fixed order until the
// chain is complete: the certificates carried by the CMS, those of the
// signature's VRI entry, the Windows stores ("MY", "CA", "ROOT") and the issuer
// certificates named by the signer's authorityInfoAccess (downloaded over
// HTTP). The chain only gathers: whether any of it is trusted is decided by the
// verifier, which takes its anchors from the ROOT store alone.
//
// Every question walks the same issuer path: from the signer's subject, look
// each certificate's issuer up by subject text until a self-issued
// certificate, a missing issuer or a certificate already visited (a cycle of
// cross-certificates ends the walk, incomplete).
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
    // Empty certificates and sets are logged and ignored.
    void addCertificate(const asn1::X509Certificate& certificate);
    void addCertificates(const std::set<asn1::X509Certificate>& added);

    std::set<asn1::X509Certificate> getCertificates() const;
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

    // Completes the chain through the steps "CMS", "VRI", "STORE", "AIA", stopping
    // at the first that completes it, and sets the root.
    void build();

private:
    friend std::size_t CertificateManager::completeChain(CertificatesChain& chain);

    // Where a walk ended.
    struct WalkEnd {
        const asn1::X509Certificate* last = nullptr;  // null: the start is not indexed
        std::size_t visited = 0;
        bool selfIssued = false;
    };

    std::map<std::string, const asn1::X509Certificate*> subjectIndex() const;
    WalkEnd walkFrom(const asn1::X509Certificate& start) const;
    asn1::X509Certificate findRoot();

    std::vector<BuildStep> buildSteps() const;
    void buildFromCms();
    void buildFromVri();
    void buildFromStore();
    void buildFromAia();
    void addFromAiaDownload(const BinaryData& bytes);

    std::set<asn1::X509Certificate> certificates;
    asn1::X509Certificate signer;
    asn1::X509Certificate root;
    asn1::CmsContentInfo cms;
    VriDict* vri = nullptr;
};
