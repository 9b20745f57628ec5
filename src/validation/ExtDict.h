// Common base of the classes that stand for the dictionaries of a document's
// security store (/DSS and its /VRI entries): the document and dictionary object
// they stand for, the reading of the streams stored under a key (a zlib stream
// under any single /Filter name is inflated), a generic loop that decodes every
// stream under a key and hands the value to the class through add(), and new
// unfiltered streams for writing.
//
// Reading never follows more than the bytes a stream holds, and inflation stops
// at kMaxInflatedSize: a larger (or endless) stream ends the reading of its key
// like data that do not inflate.
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"
#include "Host.h"
#include "asn1/CmsContentInfo.h"
#include "asn1/X509CRL.h"
#include "asn1/X509Certificate.h"

#include <LPA.h>
#include <OCSPResponse.h>
#include <SignaturePolicy.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <variant>

class VriDict;

// Certificate and CRL objects of the store are shared between entries, their
// copies and callers; sets of them are ordered by object identity.
using SharedCertificate = std::shared_ptr<asn1::X509Certificate>;
using SharedCrl = std::shared_ptr<asn1::X509CRL>;
using CertificateObjects = std::set<SharedCertificate>;
using CrlObjects = std::set<SharedCrl>;

// One value decoded from a stream of the dictionary (or a VRI entry handed to the
// store), as add() receives it. Which alternative it holds follows from the key:
//   "Cert", "Certs"                                 SharedCertificate
//   "CRL", "CRLs"                                   SharedCrl
//   "DAVA_LpaArtifact", "DAVA_LpaArtifacts"         Seq<LPA_t>
//   "DAVA_LpaSignature", "DAVA_LpaSignatures"       asn1::CmsContentInfo
//   "DAVA_PolicyArtifact", "DAVA_PolicyArtifacts"   Seq<SignaturePolicy_t>
//   "OCSP", "OCSPs"                                 Seq<OCSPResponse_t>
//   "VRI"                                           std::shared_ptr<VriDict>
// std::monostate is the null item, which receivers ignore. The receiver owns what
// it is handed.
using ExtItem = std::variant<std::monostate, SharedCertificate, SharedCrl, Seq<LPA_t>, asn1::CmsContentInfo,
                             Seq<SignaturePolicy_t>, Seq<OCSPResponse_t>, std::shared_ptr<VriDict>>;

class ExtDict {
public:
    // Largest number of bytes that inflating one stream may produce.
    static constexpr std::size_t kMaxInflatedSize = std::size_t{32} << 20;

    // No document, the null object, an empty name (an object built for writing).
    ExtDict();
    // A document and the null object.
    explicit ExtDict(HostCosDoc doc);
    // A document and the dictionary read from it.
    ExtDict(HostCosDoc doc, HostPdfObj obj);

    const std::string& getName() const { return name; }
    HostCosDoc getCosDoc() const { return doc; }
    HostPdfObj getCosObj() const { return obj; }

    // The bytes of element `index` of the array of streams under `key` of the
    // dictionary: empty when the key is absent; inflated when the stream's /Filter
    // is a single name; raw otherwise (/DecodeParms is not read). An index not
    // below the array's length, an element that is not a stream, or a value that
    // is not an array raise Exception ("cosobj.error.out_of_range"). Data that do
    // not inflate, or inflate beyond kMaxInflatedSize, raise Exception too.
    static BinaryData getStreams(HostCosDoc doc, HostPdfObj dict, const std::string& key, int index);

    // The object itself, or the object the document holds under its number when
    // the host reports it as indirect.
    static HostPdfObj resolve(HostCosDoc doc, HostPdfObj value);

    // A new indirect stream of the document holding the bytes, without /Filter.
    HostPdfObj newStreamFromBytes(BinaryData bytes);

    // Receives every value that fill() decodes (see ExtItem for the key table).
    virtual void add(const std::string& key, ExtItem item) = 0;

protected:
    ExtDict(const ExtDict& other) = default;
    ExtDict(ExtDict&& other) noexcept = default;
    ExtDict& operator=(const ExtDict& other) = default;
    ExtDict& operator=(ExtDict&& other) noexcept = default;
    // Objects are destroyed through their own class.
    ~ExtDict();

    // Reads the streams under the key of `obj` in order, decodes each by the key
    // and hands it to add(). Nothing is read for an absent key or a value that
    // is not an array. An element that is not a stream, an empty stream, data
    // that do not inflate and a certificate or CRL that does not decode are set
    // aside with a WARNING line, and the reading goes on: anyone may add such
    // an item to a document after it was signed. Undecodable artefacts, CMS and
    // OCSP responses are handed over empty. Streams under other keys are read
    // and dropped.
    void fill(const std::string& key);
    // The WARNING line of an item set aside: this dictionary's name, the key
    // and the element's index.
    void setAside(const std::string& key, int index) const;


    std::string name;
    HostCosDoc doc = nullptr;
    HostPdfObj obj;
};
