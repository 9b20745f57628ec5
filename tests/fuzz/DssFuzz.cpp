// Whole PDF files as the verifier reads them through the host: the catalog's
// /DSS with its /VRI entries (certificate, CRL, OCSP and artefact streams,
// Flate-compressed or not), the signature dictionaries found by value, the
// form's field values and the time of the document time-stamps.
#include "FuzzInput.h"
#include "support/host/HostFixture.h"
#include "support/signedpdf/HostDocument.h"
#include "validation/PDFBox.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

namespace {

HostEnvironment& environment()
{
    static HostEnvironment* instance = new HostEnvironment();
    return *instance;
}

void readDocument(const std::string& path)
{
    signedpdf::HostDocument doc(path);
    const std::shared_ptr<DssDict> dss = PDFBox::getDss(doc.cosDoc());
    if (dss) {
        for (const auto& entry : dss->getVriDicts()) {
            (void)dss->getVRI(entry->getKey());
            (void)entry->getCertificates();
        }
        (void)dss->getVRI("0000000000000000000000000000000000000000");
    }
    const HostPdfObj fields = PDFBox::getFields(doc.pdDoc());
    for (int i = 0; i < 4; ++i) {
        const HostPdfObj contents = PDFBox::getFieldValueEntry(fields, i, "Contents");
        (void)contents;
    }
    (void)PDFBox::getSignature(BinaryData(std::string("\x30\x80", 2)), doc.cosDoc());
    // The time that the document time-stamps give the first field's signature.
    const BinaryData first(host::stringBytes(PDFBox::getFieldValueEntry(fields, 0, "Contents")));
    (void)PDFBox::getVerificationTime(doc.cosDoc(), first, false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = (environment().appData() / "in.pdf").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        readDocument(path);
    } catch (const std::exception&) {
        // A document or a store that cannot be read is refused with an exception.
    }
    return 0;
}
