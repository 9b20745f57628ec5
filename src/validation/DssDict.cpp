/*
 * Reads and writes a PDF document security store (/DSS) with its /VRI entries. The reading
 * constructor resolves /VRI, keeping it only when it is a dictionary, and fills the listed keys;
 * add sorts each item into its set or list by key. The writing constructor creates empty
 * dictionaries and arrays, which write then fills. When the catalog already has a store, write
 * copies that store's array elements in first. It then writes each entry, appending the entry's
 * streams to the store-wide arrays, and lets mergeExisting bring back old entries and keys. Only
 * at the end is the new store placed in the catalog.
 */
#include "validation/DssDict.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

// Only ASCII A–Z are lowered and every other byte is kept, so the result does not depend on
// locale; getVRI relies on this to match "AB12" with "ab12".
std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The array under a key of a dictionary, or the null object.
HostPdfObj arrayUnder(HostCosDoc doc, HostPdfObj dict, const std::string& key)
{
    HostPdfObj value = ExtDict::resolve(doc, host::dictGet(dict, key));
    // A missing key, and a value of any other type, both give the null object.
    return host::objectType(value) == HOST_PDF_ARRAY ? value : host::nullObject();
}

struct DictEntries {
    std::vector<std::pair<std::string, HostPdfObj>> entries;
};

// Catches everything so that no exception crosses the host's enumeration callback; a failure (such
// as bad_alloc) is reported as HOST_FALSE.
HostBool collectEntry(HostPdfObj key, HostPdfObj value, void* clientData)
{
    try {
        static_cast<DictEntries*>(clientData)->entries.emplace_back(host::nameText(key), value);
        return HOST_TRUE;
    } catch (...) {
        return HOST_FALSE;
    }
}

// Gives the key text and value of each entry as a plain vector, in the host's enumeration order.
std::vector<std::pair<std::string, HostPdfObj>> entriesOf(HostPdfObj dict)
{
    DictEntries collected;
    host::dictEnumerate(dict, collectEntry, &collected);
    return std::move(collected.entries);
}

}  // namespace

DssDict::DssDict(HostCosDoc doc, HostPdfObj dss) : ExtDict(doc, dss)
{
    name = "DSS";
    HostPdfObj vri = host::dictGet(obj, "VRI");
    // An absent /VRI leaves vriObj unset; an indirect one is resolved before its type is checked.
    if (host::objectType(vri) != HOST_PDF_NULL) {
        vri = resolve(doc, vri);
        // A /VRI of another type holds no entry.
        if (host::objectType(vri) == HOST_PDF_DICT)
            vriObj = vri;
    }
    for (const char* key : {"Certs", "CRLs", "DAVA_LpaArtifacts", "DAVA_LpaSignatures", "DAVA_PolicyArtifacts", "OCSPs"})
        fill(key);
}

// Only the arrays for the artefacts depend on withArtifacts; write and writeArtifacts touch those
// arrays only under the same flag.
DssDict::DssDict(HostPdfDoc doc, const std::vector<VriDict>& entries, bool withArtifacts)
    : ExtDict(host::cosDocOf(doc)), toWrite(entries), withArtifacts(withArtifacts)
{
    HostCosDoc cos = getCosDoc();
    vriDict = host::newDictionary(cos, true, 3);
    dssDict = host::newDictionary(cos, true, 4);
    dssCerts = host::newArray(cos, true, 1);
    dssCrls = host::newArray(cos, true, 1);
    if (withArtifacts) {
        dssLpaArtifacts = host::newArray(cos, true, 1);
        dssLpaSignatures = host::newArray(cos, true, 1);
        dssPolicyArtifacts = host::newArray(cos, true, 1);
        sharedLpaArtifact = host::newArray(cos, true, 1);
        sharedLpaSignature = host::newArray(cos, true, 1);
        sharedPolicyArtifact = host::newArray(cos, true, 1);
    }
}

DssDict::~DssDict() = default;

// An item of the wrong alternative, a null shared pointer, or an unknown key is ignored without an
// error.
void DssDict::add(const std::string& key, ExtItem item)
{
    if (key == "Certs") {
        if (auto* certificate = std::get_if<SharedCertificate>(&item); certificate != nullptr && *certificate)
            certificates.insert(std::move(*certificate));
    } else if (key == "CRLs") {
        if (auto* crl = std::get_if<SharedCrl>(&item); crl != nullptr && *crl)
            crls.insert(std::move(*crl));
    } else if (key == "DAVA_LpaArtifacts") {
        if (auto* lpa = std::get_if<Seq<LPA_t>>(&item))
            lpaArtifacts.push_back(std::move(*lpa));
    } else if (key == "DAVA_LpaSignatures") {
        if (auto* cms = std::get_if<asn1::CmsContentInfo>(&item))
            lpaSignatures.push_back(*cms);
    } else if (key == "DAVA_PolicyArtifacts") {
        if (auto* policy = std::get_if<Seq<SignaturePolicy_t>>(&item))
            policyArtifacts.push_back(std::move(*policy));
    } else if (key == "OCSPs") {
        if (auto* ocsp = std::get_if<Seq<OCSPResponse_t>>(&item))
            ocsps.push_back(std::move(*ocsp));
    } else if (key == "VRI") {
        if (auto* entry = std::get_if<std::shared_ptr<VriDict>>(&item); entry != nullptr && *entry)
            vriDicts.push_back(std::move(*entry));
    }
}

// Store-level certificates come first, then each VRI entry's in entry order; the same certificate
// may appear more than once.
std::vector<asn1::X509Certificate> DssDict::getAllCertificates() const
{
    std::vector<asn1::X509Certificate> all;
    for (const SharedCertificate& certificate : certificates)
        all.push_back(*certificate);
    for (const auto& entry : vriDicts) {
        for (const SharedCertificate& certificate : entry->getCertificateObjects())
            all.push_back(*certificate);
    }
    return all;
}

// Returns the first entry whose key matches without regard to ASCII case, or null. The pointer is
// owned by vriDicts.
VriDict* DssDict::getVRI(const std::string& key) const
{
    const std::string wanted = lowerAscii(key);
    for (const auto& entry : vriDicts) {
        if (lowerAscii(entry->getKey()) == wanted)
            return entry.get();
    }
    return nullptr;
}

// Appends the first count elements of source, in order, to the end of destination; e.g. count 2
// into a destination of length 3 inserts at 3 and 4.
void DssDict::setSameReference(HostPdfObj source, HostPdfObj destination, int count)
{
    for (int i = 0; i < count; ++i)
        host::arrayInsert(destination, host::arrayLength(destination), host::arrayGet(source, i));
}

// Null and empty certificates are skipped, so the array can be shorter than the list; writeEntry
// copies by the array's length for this reason.
HostPdfObj DssDict::newCertArray(const std::vector<const asn1::X509Certificate*>& certificateList)
{
    HostPdfObj array = host::newArray(getCosDoc(), true, 1);
    for (const auto* certificate : certificateList) {
        if (certificate == nullptr)
            continue;
        const std::string der = certificate->getEncoded();
        // An empty certificate would be a zero-length stream that no reader decodes.
        if (der.empty())
            continue;
        host::arrayInsert(array, host::arrayLength(array), newStreamFromBytes(BinaryData(der)));
    }
    return array;
}

HostPdfObj DssDict::newCrlArray(const std::vector<const asn1::X509CRL*>& crlList)
{
    HostPdfObj array = host::newArray(getCosDoc(), true, 1);
    for (const auto* crl : crlList) {
        if (crl == nullptr)
            continue;
        const std::string der = crl->getCrl().encodeDer();
        // An empty CRL (or one that does not encode) is left out, not written empty.
        if (der.empty())
            continue;
        host::arrayInsert(array, host::arrayLength(array), newStreamFromBytes(BinaryData(der)));
    }
    return array;
}

void DssDict::write()
{
    HostCosDoc cos = getCosDoc();
    HostPdfObj existing = resolve(cos, host::dictGet(host::catalog(cos), "DSS"));
    // Only a dictionary counts as an existing store; any other value under /DSS is replaced
    // without merging.
    const bool merge = host::objectType(existing) == HOST_PDF_DICT;
    // The store's arrays keep the elements of an existing store ahead of the new ones.
    if (merge) {
        // The new arrays are still empty here, so the old elements take the first places.
        setSameReference(arrayUnder(cos, existing, "Certs"), dssCerts,
                         host::arrayLength(arrayUnder(cos, existing, "Certs")));
        setSameReference(arrayUnder(cos, existing, "CRLs"), dssCrls,
                         host::arrayLength(arrayUnder(cos, existing, "CRLs")));
        if (withArtifacts) {
            // When artefacts are not written, their old arrays are not copied; mergeExisting keeps
            // those keys with their old values.
            for (const auto& [key, array] : {std::pair<const char*, HostPdfObj>{"DAVA_PolicyArtifacts", dssPolicyArtifacts},
                                             {"DAVA_LpaArtifacts", dssLpaArtifacts},
                                             {"DAVA_LpaSignatures", dssLpaSignatures}}) {
                HostPdfObj old = arrayUnder(cos, existing, key);
                setSameReference(old, array, host::arrayLength(old));
            }
        }
    }

    for (const auto& entry : toWrite)
        writeEntry(entry);

    host::dictPut(dssDict, "Type", host::newName(cos, false, std::string("DSS")));
    host::dictPut(dssDict, "VRI", vriDict);
    host::dictPut(dssDict, "Certs", dssCerts);
    host::dictPut(dssDict, "CRLs", dssCrls);
    if (withArtifacts) {
        host::dictPut(dssDict, "DAVA_PolicyArtifacts", dssPolicyArtifacts);
        host::dictPut(dssDict, "DAVA_LpaArtifacts", dssLpaArtifacts);
        host::dictPut(dssDict, "DAVA_LpaSignatures", dssLpaSignatures);
    }
    if (merge)
        mergeExisting();

    // Last, so that a failure above leaves the catalog as it was.
    host::dictPut(host::catalog(cos), "DSS", dssDict);
}

// entryDict, entryCerts and entryCrls are members that each call overwrites, so they describe only
// the last entry written.
void DssDict::writeEntry(const VriDict& entry)
{
    HostCosDoc cos = getCosDoc();
    entryDict = host::newDictionary(cos, true, 1);

    // A stable order for the objects of the entry: by serial number and issuer.
    std::vector<const asn1::X509Certificate*> certificateList;
    for (const auto& certificate : entry.getCertificateObjects())
        certificateList.push_back(certificate.get());
    // Sorted by the certificates' operator<; stable_sort keeps ties in the entry's order. CRLs
    // keep the entry's order.
    std::stable_sort(certificateList.begin(), certificateList.end(),
                     [](const auto* a, const auto* b) { return *a < *b; });
    std::vector<const asn1::X509CRL*> crlList;
    for (const auto& crl : entry.getCrls())
        crlList.push_back(crl.get());

    entryCerts = newCertArray(certificateList);
    entryCrls = newCrlArray(crlList);
    host::dictPut(entryDict, "Cert", entryCerts);
    host::dictPut(entryDict, "CRL", entryCrls);
    host::dictPut(entryDict, "Type", host::newName(cos, false, std::string("VRI")));
    host::dictPut(vriDict, entry.getKey(), entryDict);
    // Appends the entry's streams to the store-wide arrays, after any elements merged in from an
    // earlier store.
    setSameReference(entryCerts, dssCerts, host::arrayLength(entryCerts));
    setSameReference(entryCrls, dssCrls, host::arrayLength(entryCrls));

    // Artefacts are written only when the entry has an LPA artefact; the policy and signature
    // alone do not trigger it.
    if (withArtifacts && !entry.getLpaArtifact().empty())
        writeArtifacts(entry, entryDict);
}

void DssDict::writeArtifacts(const VriDict& entry, HostPdfObj entryDictionary)
{
    HostCosDoc cos = getCosDoc();
    // Every entry gets arrays of its own, so that no entry refers to the artefacts
    // of another; the first one uses the arrays made with the store.
    HostPdfObj lpaArray = sharedLpaArtifact;
    HostPdfObj signatureArray = sharedLpaSignature;
    HostPdfObj policyArray = sharedPolicyArtifact;
    // The first call uses the arrays made with the store; sharedArraysUsed makes every later call
    // create new ones.
    if (sharedArraysUsed) {
        lpaArray = host::newArray(cos, true, 1);
        signatureArray = host::newArray(cos, true, 1);
        policyArray = host::newArray(cos, true, 1);
    }
    sharedArraysUsed = true;

    const std::string policyDer = entry.getPolicyArtifact().encodeDer();
    const std::string lpaDer = entry.getLpaArtifact().encodeDer();
    const std::string signatureDer = entry.getLpaSignature().getContentInfo().encodeDer();
    // An artefact without bytes is left out rather than written as an empty stream.
    for (const auto& [der, array] : {std::pair<const std::string&, HostPdfObj>{policyDer, policyArray},
                                     {lpaDer, lpaArray},
                                     {signatureDer, signatureArray}}) {
        // Each array is new or not yet used, so it holds at most one stream; inserting at 0 or at
        // the end makes no difference.
        if (!der.empty())
            host::arrayInsert(array, 0, newStreamFromBytes(BinaryData(der)));
    }

    host::dictPut(entryDictionary, "DAVA_PolicyArtifact", policyArray);
    host::dictPut(entryDictionary, "DAVA_LpaArtifact", lpaArray);
    host::dictPut(entryDictionary, "DAVA_LpaSignature", signatureArray);
    // At most the first element reaches the store-wide array. E.g. an empty policy encoding leaves
    // policyArray empty, so min(1, 0) copies nothing, while the entry still gets an empty
    // /DAVA_PolicyArtifact.
    setSameReference(lpaArray, dssLpaArtifacts, std::min(1, host::arrayLength(lpaArray)));
    setSameReference(signatureArray, dssLpaSignatures, std::min(1, host::arrayLength(signatureArray)));
    setSameReference(policyArray, dssPolicyArtifacts, std::min(1, host::arrayLength(policyArray)));
}

void DssDict::mergeExisting()
{
    HostCosDoc cos = getCosDoc();
    HostPdfObj existing = resolve(cos, host::dictGet(host::catalog(cos), "DSS"));
    // Entries of the earlier store stay unless a new entry has the same key.
    HostPdfObj oldVri = resolve(cos, host::dictGet(existing, "VRI"));
    if (host::objectType(oldVri) == HOST_PDF_DICT) {
        for (const auto& [key, value] : entriesOf(oldVri)) {
            // Keys are compared exactly here, unlike getVRI, so an old entry that differs only in
            // case from a new key is kept beside it.
            if (host::isNull(host::dictGet(vriDict, key)))
                host::dictPut(vriDict, key, value);
        }
    }
    // Keys this store does not write (/OCSPs, and the artefacts when they are not
    // written) keep their values.
    for (const auto& [key, value] : entriesOf(existing)) {
        // Every key the new store already has (/Type, /VRI, /Certs, /CRLs and the written
        // artefacts) keeps its new value.
        if (host::isNull(host::dictGet(dssDict, key)))
            host::dictPut(dssDict, key, value);
    }
}
