/*
 * Builds a verification request for one signature of a PDF. It opens the document, collects its
 * signature dictionaries, and wraps the bytes named by /ByteRange in a host data buffer. It then
 * fills params_ with the signature value, two new cabinets and the document. The accessors read
 * typed values back from the results and properties cabinets, and answer nullopt when a key holds
 * another type.
 */
#include "support/verify/SignedDocumentRequest.h"

#include "Host.h"
#include "pdf/ByteRangeReader.h"
#include "pdf/PdfDocument.h"
#include "pdf/PdfHostState.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <stdexcept>
#include <utility>
#include <vector>

namespace testverify {

using hoststandin::pdf::ByteRangeReader;
using hoststandin::pdf::PdfDocument;
using hoststandin::pdf::PdfHostState;

// Owns the document, data buffer and cabinets that params_ points into, so they live exactly as
// long as the request.
struct SignedDocumentRequest::Impl {
    std::shared_ptr<PdfDocument> document;
    HostDataBuffer data = nullptr;
    host::UniqueCabinet results;
    host::UniqueCabinet properties;
};

namespace {

// Signature and document time-stamp dictionaries in field order (fields of
// the form and their kids).
void collect(QPDFObjectHandle fields, std::vector<QPDFObjectHandle>& out, int depth)
{
    // The depth bound of 32 ends the recursion on deeply nested or cyclic /Kids chains.
    if (!fields.isArray() || depth > 32)
        return;
    for (int i = 0; i < fields.getArrayNItems(); ++i) {
        QPDFObjectHandle field = fields.getArrayItem(i);
        if (!field.isDictionary())
            continue;
        // Only a /V dictionary with a string /Contents counts, so unsigned fields are skipped. A
        // field comes before its kids, which gives a depth-first field order.
        QPDFObjectHandle value = field.getKey("/V");
        if (value.isDictionary() && value.getKey("/Contents").isString())
            out.push_back(value);
        collect(field.getKey("/Kids"), out, depth + 1);
    }
}

}  // namespace

SignedDocumentRequest::SignedDocumentRequest(const std::string& path, std::size_t index, bool checkRevocation)
    : impl_(std::make_unique<Impl>())
{
    impl_->document = PdfDocument::open(path);
    std::vector<QPDFObjectHandle> signatures;
    collect(impl_->document->qpdf().getRoot().getKey("/AcroForm").getKey("/Fields"), signatures, 0);
    // index counts from 0 in collect's order: with two signatures, index 2 throws.
    if (index >= signatures.size())
        throw std::runtime_error("no signature " + std::to_string(index) + " in " + path);
    QPDFObjectHandle signature = signatures[index];
    contents_ = signature.getKey("/Contents").getStringValue();
    QPDFObjectHandle subFilter = signature.getKey("/SubFilter");
    // getName keeps the leading slash, which is dropped here, so "/ETSI.CAdES.detached" becomes
    // "ETSI.CAdES.detached". A missing or non-name /SubFilter gives "".
    subFilter_ = subFilter.isName() ? subFilter.getName().substr(1) : std::string();

    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    QPDFObjectHandle byteRange = signature.getKey("/ByteRange");
    // Items are read as offset/length pairs. An odd trailing item is ignored, and a missing or
    // non-array /ByteRange yields no ranges.
    for (int i = 0; byteRange.isArray() && i + 1 < byteRange.getArrayNItems(); i += 2) {
        const long long offset = byteRange.getArrayItem(i).getIntValue();
        const long long length = byteRange.getArrayItem(i + 1).getIntValue();
        if (offset < 0 || length < 0)
            throw std::runtime_error("negative /ByteRange in " + path);
        ranges.emplace_back(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length));
    }
    impl_->data =
        PdfHostState::get().newDataBuffer(std::make_unique<ByteRangeReader>(impl_->document->savedFile(), ranges));
    impl_->results.reset(host::newCabinet());
    impl_->properties.reset(host::newCabinet());

    params_.size = sizeof params_;
    // Only the CAdES detached subfilter selects a signature kind; any other leaves 0.
    params_.sigKind = subFilter_ == "ETSI.CAdES.detached" ? HOST_SIG_KIND_ETSI_CADES : 0;
    params_.digestMethod = HOST_DIGEST_SHA256;
    // Points into contents_, so contents_ must stay unchanged while params_ is in use.
    params_.sigValue = reinterpret_cast<const std::uint8_t*>(contents_.data());
    params_.sigValueLength = static_cast<std::uint32_t>(contents_.size());
    params_.checkRevocation = checkRevocation ? 1 : 0;
    params_.results = impl_->results.get();
    params_.properties = impl_->properties.get();
    params_.data = impl_->data;
    params_.cosDoc = impl_->document->cosDoc();
}

SignedDocumentRequest::~SignedDocumentRequest()
{
    if (impl_->data != nullptr)
        PdfHostState::get().releaseDataBuffer(impl_->data);
}

std::optional<int> SignedDocumentRequest::result(const std::string& key) const
{
    // The type check comes first, so the default 0 passed to cabinetGetInt is never what answers
    // for a missing key.
    if (host::cabinetValueType(impl_->results.get(), key) != HOST_CAB_INTEGER)
        return std::nullopt;
    return host::cabinetGetInt(impl_->results.get(), key, 0);
}

std::optional<int> SignedDocumentRequest::intProperty(const std::string& key) const
{
    if (host::cabinetValueType(impl_->properties.get(), key) != HOST_CAB_INTEGER)
        return std::nullopt;
    return host::cabinetGetInt(impl_->properties.get(), key, 0);
}

std::optional<bool> SignedDocumentRequest::boolProperty(const std::string& key) const
{
    if (host::cabinetValueType(impl_->properties.get(), key) != HOST_CAB_BOOLEAN)
        return std::nullopt;
    return host::cabinetGetBool(impl_->properties.get(), key, false);
}

std::optional<std::string> SignedDocumentRequest::textProperty(const std::string& key) const
{
    return host::cabinetGetString(impl_->properties.get(), key);
}

}  // namespace testverify
