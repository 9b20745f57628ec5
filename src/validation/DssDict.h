// The document's Document Security Store (/DSS). Read from a document, it gives
// the verifiers the VRI entry of a signature or time-stamp token and the
// store-level certificates, CRLs, OCSP responses and artefacts. Built for
// writing, it turns a list of VRI entries into new objects of the document and
// sets the catalog's /DSS; other PDF validators read what it writes, so every
// key and position of that format is fixed:
//
//   catalog /DSS -> << /Type /DSS /VRI vri /Certs [..] /CRLs [..]
//                      (archival: /DAVA_PolicyArtifacts [..] /DAVA_LpaArtifacts [..]
//                       /DAVA_LpaSignatures [..]) >>
//   vri: one key per entry -> << /Cert [..] /CRL [..] /Type /VRI
//                      (archival, entries with a policy list: /DAVA_PolicyArtifact [..]
//                       /DAVA_LpaArtifact [..] /DAVA_LpaSignature [..]) >>
//   /Certs and /CRLs list the very streams of the entries' /Cert and /CRL arrays.
//
// Every stream holds DER bytes without /Filter; an empty CRL, certificate or
// artefact is not written. An existing /DSS dictionary is merged: its arrays keep
// their elements (by reference) ahead of the new ones, its VRI entries stay
// unless a new entry has the same key, its other keys stay.
//
// Reading fails on nothing: an item that cannot be read (a certificate or CRL
// that does not decode, a VRI entry that is not a dictionary) is set aside
// with a WARNING line.
#pragma once

#include "validation/VriDict.h"

#include <memory>
#include <string>
#include <vector>

class DssDict final : public ExtDict {
public:
    // For reading: the document and its /DSS dictionary. The /VRI entries are
    // added afterwards under the key "VRI" (PDFBox::getDss does it).
    DssDict(HostCosDoc doc, HostPdfObj dss);
    // For writing into the document: copies of the entries, written in order by
    // write(); with `withArtifacts` the archival artefacts are written too.
    // Creates the store's dictionaries and arrays at once.
    DssDict(HostPdfDoc doc, const std::vector<VriDict>& entries, bool withArtifacts);
    DssDict(const DssDict&) = delete;
    DssDict& operator=(const DssDict&) = delete;
    ~DssDict();

    // Routes a value read from the document (certificates, CRLs, artefacts, OCSP
    // responses of the store; "VRI" entries); a null item is ignored.
    void add(const std::string& key, ExtItem item) override;

    // The first entry whose key equals `key` with ASCII letters folded to lower
    // case; null when none. The entry belongs to the store.
    VriDict* getVRI(const std::string& key) const;

    // Appends the first `count` elements of `source` to `destination`; both arrays
    // then refer to the same objects.
    static void setSameReference(HostPdfObj source, HostPdfObj destination, int count);

    // The /VRI dictionary of a store read from a document; the null object when
    // it has none (or the value is not a dictionary).
    HostPdfObj getVriObj() const { return vriObj; }

    // Writes the entries, the store and, last, the catalog's /DSS.
    void write();

    // New indirect arrays holding one new stream per element that has bytes.
    HostPdfObj newCertArray(const std::vector<const asn1::X509Certificate*>& certificates);
    HostPdfObj newCrlArray(const std::vector<const asn1::X509CRL*>& crls);

    const std::vector<std::shared_ptr<VriDict>>& getVriDicts() const { return vriDicts; }
    const CertificateObjects& getCertificates() const { return certificates; }
    // Copies of every certificate the store holds: those of /Certs, then those
    // of each VRI entry in turn (a certificate listed twice comes twice).
    std::vector<asn1::X509Certificate> getAllCertificates() const;
    const CrlObjects& getCrls() const { return crls; }
    const std::vector<Seq<OCSPResponse_t>>& getOcsps() const { return ocsps; }
    const std::vector<Seq<SignaturePolicy_t>>& getPolicyArtifacts() const { return policyArtifacts; }
    const std::vector<Seq<LPA_t>>& getLpaArtifacts() const { return lpaArtifacts; }
    const std::vector<asn1::CmsContentInfo>& getLpaSignatures() const { return lpaSignatures; }

private:
    void writeEntry(const VriDict& entry);
    void writeArtifacts(const VriDict& entry, HostPdfObj entryDict);
    void mergeExisting();

    std::vector<std::shared_ptr<VriDict>> vriDicts;
    std::vector<Seq<SignaturePolicy_t>> policyArtifacts;
    std::vector<Seq<LPA_t>> lpaArtifacts;
    std::vector<asn1::CmsContentInfo> lpaSignatures;
    std::vector<Seq<OCSPResponse_t>> ocsps;
    CertificateObjects certificates;
    CrlObjects crls;
    std::vector<VriDict> toWrite;
    HostPdfObj vriObj = host::nullObject();

    // Objects of the writing.
    HostPdfObj dssCerts = host::nullObject();
    HostPdfObj dssCrls = host::nullObject();
    HostPdfObj vriDict = host::nullObject();
    HostPdfObj dssDict = host::nullObject();
    HostPdfObj dssPolicyArtifacts = host::nullObject();
    HostPdfObj dssLpaSignatures = host::nullObject();
    HostPdfObj dssLpaArtifacts = host::nullObject();
    HostPdfObj entryCrls = host::nullObject();
    HostPdfObj entryCerts = host::nullObject();
    HostPdfObj entryDict = host::nullObject();
    HostPdfObj sharedPolicyArtifact = host::nullObject();
    HostPdfObj sharedLpaSignature = host::nullObject();
    HostPdfObj sharedLpaArtifact = host::nullObject();
    bool withArtifacts = false;
    // Whether the shared artefact arrays have been given to an entry already.
    bool sharedArraysUsed = false;
};
