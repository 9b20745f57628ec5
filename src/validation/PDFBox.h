// Read access to the document under verification or time-stamping, through the
// host's object model: the signature dictionary of a signature value, the
// document's security store with its VRI entries, the signature fields' values,
// the file name and the reference times of the policy checks.
//
// Host enumerations never see an exception: a callback keeps it, stops the
// enumeration, and the function raises it again afterwards.
#pragma once

#include "BinaryData.h"
#include "Host.h"
#include "asn1/CmsContentInfo.h"
#include "validation/DssDict.h"
#include "validation/PDSignature.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class PDFBox {
public:
    // Decides whether a document time-stamp token verifies over the bytes that its
    // /ByteRange covers (the token's CMS signature and its message imprint).
    using DocTimeStampCheck = std::function<bool(const asn1::CmsContentInfo& token, const BinaryData& covered)>;

    // The store of the catalog's /DSS with all its VRI entries; empty when the
    // catalog has no /DSS or its value is not a dictionary. Raises what reading an
    // entry raises (InvalidX509CertificateException).
    static std::shared_ptr<DssDict> getDss(HostCosDoc doc);

    // The first signature dictionary (/Type /Sig), in field order, whose /Contents
    // bytes equal `value`; empty when none.
    static std::shared_ptr<PDSignature> getSignature(const BinaryData& value, HostCosDoc doc);

    // The catalog's /AcroForm /Fields array; the null object when the document has
    // no form or no field list (whose length then reads 0).
    static HostPdfObj getFields(HostPdfDoc doc);
    // The value under `key` of the /V dictionary of field `index` of the array; the
    // null object when any step is missing.
    static HostPdfObj getFieldValueEntry(HostPdfObj fields, int index, const std::string& key);

    // The path of the file that holds the document, as the host gives it.
    static std::string getFileName(HostCosDoc doc);

    // Now, as host date text in form 5 (GeneralizedTime); logs the display form.
    static std::string getLocalTime();

    // The generation time of the document's first document time-stamp whose token
    // verifies over its /ByteRange and whose signer certificate has not expired
    // (when all have expired: the last verifying one), as host date text in form
    // 5. Tokens that do not verify are skipped with a WARNING. Empty when the
    // document has no verifying document time-stamp. A token without a TSTInfo
    // raises std::runtime_error "Cannot dereference null pointer".
    static std::string getDocTimeStampTime(HostCosDoc doc);

    // Seconds from 1970-01-01T00:00:00Z to getDocTimeStampTime; 0 when it does not
    // fit in 32 signed bits or there is no time.
    static std::int64_t getVerificationTime(HostCosDoc doc);

    // The check of document time-stamp tokens; an empty function restores the
    // default, which verifies the token's signature with its embedded signer
    // certificate and compares its message imprint with the covered bytes.
    static void setDocTimeStampCheck(DocTimeStampCheck check);
    static bool defaultDocTimeStampCheck(const asn1::CmsContentInfo& token, const BinaryData& covered);

    // Callbacks of the host's enumerations (dictionary entries; signature fields).
    static HostBool onCatalogEntry(HostPdfObj key, HostPdfObj value, void* clientData);
    static HostBool onVriEntry(HostPdfObj key, HostPdfObj value, void* clientData);
    static HostBool onSignatureField(void* reserved, HostPdfObj field, void* clientData);
    static HostBool onDocTimeStamp(void* reserved, HostPdfObj field, void* clientData);
};
