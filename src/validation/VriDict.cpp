/*
 * Holds one validation-related-information entry of the document's security store: certificates,
 * CRLs, OCSP responses, and the LPA and policy artifacts with the LPA's signature. It is built
 * either from given values, which it copies, or from a PDF dictionary by filling each known key.
 * add sorts each item into the member for the key it came under. getCertificates hands out value
 * copies of the shared certificates.
 */
#include "validation/VriDict.h"

#include <utility>

VriDict::VriDict(const std::set<asn1::X509Certificate>& certificates, const CrlObjects& crls,
                 const std::string& key)
    : key(key), crls(crls)
{
    // Each certificate is copied into its own shared object, so the entry does not depend on the
    // caller's set.
    for (const auto& certificate : certificates)
        this->certificates.insert(std::make_shared<asn1::X509Certificate>(certificate));
}

VriDict::VriDict(const std::set<asn1::X509Certificate>& certificates, const CrlObjects& crls,
                 const std::string& key, Seq<LPA_t> lpaArtifact, asn1::CmsContentInfo lpaSignature,
                 Seq<SignaturePolicy_t> policyArtifact)
    : VriDict(certificates, crls, key)
{
    this->lpaArtifact = std::move(lpaArtifact);
    this->lpaSignature = lpaSignature;
    this->policyArtifact = std::move(policyArtifact);
}

VriDict::VriDict(HostCosDoc doc, HostPdfObj dict, const std::string& key) : ExtDict(doc, dict), key(key)
{
    name = "VRI";
    // Singular and plural key spellings are both read, and add puts both into the same collection.
    for (const char* k : {"Cert", "Certs", "CRL", "CRLs", "DAVA_LpaArtifact", "DAVA_LpaSignature",
                          "DAVA_PolicyArtifact", "OCSP"})
        fill(k);
}

VriDict::VriDict(const VriDict& other) = default;
VriDict::VriDict(VriDict&& other) = default;
VriDict& VriDict::operator=(const VriDict& other) = default;
VriDict& VriDict::operator=(VriDict&& other) = default;
VriDict::~VriDict() = default;

void VriDict::add(const std::string& itemKey, ExtItem item)
{
    if (itemKey == "Cert" || itemKey == "Certs") {
        // An item of the wrong alternative, or an empty pointer, is ignored; a key matching no
        // branch is dropped.
        if (auto* certificate = std::get_if<SharedCertificate>(&item); certificate != nullptr && *certificate)
            certificates.insert(std::move(*certificate));
    } else if (itemKey == "CRL" || itemKey == "CRLs") {
        if (auto* crl = std::get_if<SharedCrl>(&item); crl != nullptr && *crl)
            crls.insert(std::move(*crl));
    } else if (itemKey == "DAVA_LpaArtifact") {
        if (auto* lpa = std::get_if<Seq<LPA_t>>(&item))
            lpaArtifact = std::move(*lpa);
    } else if (itemKey == "DAVA_LpaSignature") {
        if (auto* cms = std::get_if<asn1::CmsContentInfo>(&item))
            lpaSignature = *cms;
    } else if (itemKey == "DAVA_PolicyArtifact") {
        if (auto* policy = std::get_if<Seq<SignaturePolicy_t>>(&item))
            policyArtifact = std::move(*policy);
    } else if (itemKey == "OCSP") {
        // OCSP responses accumulate in order, while a later LPA artifact, LPA signature or policy
        // artifact replaces the earlier one.
        if (auto* ocsp = std::get_if<Seq<OCSPResponse_t>>(&item))
            ocsps.push_back(std::move(*ocsp));
    }
}

std::set<asn1::X509Certificate> VriDict::getCertificates() const
{
    std::set<asn1::X509Certificate> copies;
    // Copies are returned, so callers cannot change the shared certificates held here.
    for (const auto& certificate : certificates)
        copies.insert(*certificate);
    return copies;
}
