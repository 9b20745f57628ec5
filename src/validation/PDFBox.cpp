#include "validation/PDFBox.h"

std::shared_ptr<DssDict> PDFBox::getDss(HostCosDoc) { return {}; }
std::shared_ptr<PDSignature> PDFBox::getSignature(const BinaryData&, HostCosDoc) { return {}; }
HostPdfObj PDFBox::getFields(HostPdfDoc) { return host::nullObject(); }
HostPdfObj PDFBox::getFieldValueEntry(HostPdfObj, int, const std::string&) { return host::nullObject(); }
std::string PDFBox::getFileName(HostCosDoc) { return {}; }
std::string PDFBox::getLocalTime() { return {}; }
std::string PDFBox::getDocTimeStampTime(HostCosDoc) { return {}; }
std::int64_t PDFBox::getVerificationTime(HostCosDoc) { return 0; }
void PDFBox::setDocTimeStampCheck(DocTimeStampCheck) {}
bool PDFBox::defaultDocTimeStampCheck(const asn1::CmsContentInfo&, const BinaryData&) { return false; }
HostBool PDFBox::onCatalogEntry(HostPdfObj, HostPdfObj, void*) { return HOST_FALSE; }
HostBool PDFBox::onVriEntry(HostPdfObj, HostPdfObj, void*) { return HOST_FALSE; }
HostBool PDFBox::onSignatureField(void*, HostPdfObj, void*) { return HOST_FALSE; }
HostBool PDFBox::onDocTimeStamp(void*, HostPdfObj, void*) { return HOST_FALSE; }
