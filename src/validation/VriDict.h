// One entry of a security store's /VRI dictionary: the validation material of one
// signature or time-stamp token (certificates, CRLs, OCSP responses and, under
// the archival policy, the policy list, its signature and the policy). Built for
// writing from a chain and its CRLs, or read from an existing entry of a
// document; an entry read keeps nothing of the document once built.
//
// Certificate and CRL objects are shared with copies of the entry and with the
// caller that handed them over (the writing constructors copy each certificate
// and keep the given CRL objects). Reading sets aside, with a WARNING line, a
// certificate or CRL stream that does not decode (ExtDict::fill).
#pragma once

#include "validation/ExtDict.h"

#include <set>
#include <string>
#include <vector>

class VriDict final : public ExtDict {
public:
    // For writing: the chain's certificates (copied), its CRLs (kept) and the key.
    VriDict(const std::set<asn1::X509Certificate>& certificates, const CrlObjects& crls, const std::string& key);
    // For writing with the archival artefacts, of which the entry keeps copies.
    VriDict(const std::set<asn1::X509Certificate>& certificates, const CrlObjects& crls, const std::string& key,
            Seq<LPA_t> lpaArtifact, asn1::CmsContentInfo lpaSignature, Seq<SignaturePolicy_t> policyArtifact);
    // For reading: the entry's dictionary in the document, under the key given
    // (kept as it is, whatever its case).
    VriDict(HostCosDoc doc, HostPdfObj dict, const std::string& key);

    VriDict(const VriDict& other);
    VriDict(VriDict&& other);
    VriDict& operator=(const VriDict& other);
    VriDict& operator=(VriDict&& other);
    ~VriDict();

    void add(const std::string& key, ExtItem item) override;

    // Copies of the entry's certificates, ordered by serial number and issuer (two
    // objects holding the same certificate give one member).
    std::set<asn1::X509Certificate> getCertificates() const;
    // The shared certificate objects themselves, one per stream read.
    const CertificateObjects& getCertificateObjects() const { return certificates; }

    const std::string& getKey() const { return key; }
    const CrlObjects& getCrls() const { return crls; }
    const std::vector<Seq<OCSPResponse_t>>& getOcsps() const { return ocsps; }
    const Seq<SignaturePolicy_t>& getPolicyArtifact() const { return policyArtifact; }
    const Seq<LPA_t>& getLpaArtifact() const { return lpaArtifact; }
    const asn1::CmsContentInfo& getLpaSignature() const { return lpaSignature; }

private:
    std::string key;
    std::vector<Seq<OCSPResponse_t>> ocsps;
    Seq<SignaturePolicy_t> policyArtifact;
    Seq<LPA_t> lpaArtifact;
    asn1::CmsContentInfo lpaSignature;
    CrlObjects crls;
    CertificateObjects certificates;
};
