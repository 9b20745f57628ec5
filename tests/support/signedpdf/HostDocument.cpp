#include "support/signedpdf/HostDocument.h"

#include "pdf/IncrementalWriter.h"
#include "pdf/PdfDocument.h"
#include "support/pdf/PdfFixtures.h"

#include <stdexcept>

namespace signedpdf {

using hoststandin::pdf::IncrementalWriter;
using hoststandin::pdf::PdfDocument;

struct HostDocument::Impl {
    std::shared_ptr<PdfDocument> doc;
};

HostDocument::HostDocument(const std::string& path) : impl_(std::make_unique<Impl>())
{
    try {
        impl_->doc = PdfDocument::open(path);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("cannot open ") + path + ": " + e.what());
    }
}

HostDocument::~HostDocument() = default;

HostPdfDoc HostDocument::pdDoc() const { return impl_->doc->pdDoc(); }

HostCosDoc HostDocument::cosDoc() const { return impl_->doc->cosDoc(); }

std::string HostDocument::saveAs(const std::string& path) const
{
    auto update = IncrementalWriter::build(impl_->doc->qpdf(), impl_->doc->original());
    // The update follows the original file's bytes unchanged, so earlier content keeps its
    // offsets.
    testpdf::writeFile(path, testpdf::readFile(impl_->doc->original()->path()) + update.bytes);
    return update.bytes;
}

}  // namespace signedpdf
