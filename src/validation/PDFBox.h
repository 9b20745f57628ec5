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
    // One document time-stamp as its check sees it.
    struct DocTimeStampCandidate {
        HostCosDoc doc;                      // the document that holds it
        const BinaryData& contents;          // its /Contents bytes, padding included
        const asn1::CmsContentInfo& token;   // decoded from them
        const BinaryData& covered;           // the bytes its /ByteRange covers
        bool crlValidation;                  // the host asked for revocation checks
    };
    // Decides whether a document time-stamp vouches for the bytes it covers.
    using DocTimeStampCheck = std::function<bool(const DocTimeStampCandidate& candidate)>;

    // The store of the catalog's /DSS with all its VRI entries; empty when the
    // catalog has no /DSS or its value is not a dictionary. A VRI entry that is
    // not a dictionary is set aside with a WARNING line.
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

    // The generation time, as host date text in form 5, of the first document
    // time-stamp in field order that vouches for the signature whose /Contents
    // bytes are `signature`:
    //  - its /ByteRange covers that signature whole: one stretch of the bytes it
    //    covers, before any gap of its own, runs from the first byte of the
    //    signature's /ByteRange to the last, and the signature's one gap holds
    //    its /Contents as a hexadecimal string;
    //  - its signer certificate has not expired (notAfter as UTCTime or
    //    GeneralizedTime);
    //  - the check (by default trustedDocTimeStampCheck) accepts it;
    //  - its generation time is not later than now.
    // A time-stamp that fails is skipped with a WARNING naming why (it does not
    // cover the signature, its authority has expired or is not trusted, the
    // revocation of its authority is unknown, it does not match the bytes it
    // covers, it is dated in the future) and the next one is tried; empty
    // when none is left. A token the check accepts without a
    // TSTInfo raises std::runtime_error "Cannot dereference null pointer".
    static std::string getDocTimeStampTime(HostCosDoc doc, const BinaryData& signature, bool crlValidation);

    // Seconds from 1970-01-01T00:00:00Z to getDocTimeStampTime; 0 when it does not
    // fit in 32 signed bits or there is no time.
    static std::int64_t getVerificationTime(HostCosDoc doc, const BinaryData& signature, bool crlValidation);

    // One verification's document time-stamp times: while a scope lives on
    // this thread, getDocTimeStampTime works the time out once for each
    // document, signature and revocation request, and logs why a time-stamp
    // is not used only that once; later calls answer the same time. Scopes
    // nest: an inner one shares the outer one's times. Outside any scope
    // every call works the time out afresh.
    //
    //   { PDFBox::DocTimeStampScope times; ... every verifier of the signature ... }
    class DocTimeStampScope {
    public:
        DocTimeStampScope();
        ~DocTimeStampScope();
        DocTimeStampScope(const DocTimeStampScope&) = delete;
        DocTimeStampScope& operator=(const DocTimeStampScope&) = delete;

    private:
        // The times of the outermost scope, which owns them; null in inner ones.
        struct Times;
        std::unique_ptr<Times> times;
    };

    // The check of document time-stamp tokens; an empty function restores the
    // default, trustedDocTimeStampCheck.
    static void setDocTimeStampCheck(DocTimeStampCheck check);
    // The token verifies as a time-stamp token (Verifier::verifyTimeStampSignature:
    // time-stamping purpose, a path to an anchor of the ROOT store, revocation
    // as asked, from the token's own VRI entry when the store has one) at the
    // current time, and its imprint is the digest of the covered bytes. Raises
    // what that verification raises.
    static bool trustedDocTimeStampCheck(const DocTimeStampCandidate& candidate);

    // Callbacks of the host's enumerations (dictionary entries; signature fields).
    static HostBool onCatalogEntry(HostPdfObj key, HostPdfObj value, void* clientData);
    static HostBool onVriEntry(HostPdfObj key, HostPdfObj value, void* clientData);
    static HostBool onSignatureField(void* reserved, HostPdfObj field, void* clientData);
    static HostBool onDocTimeStamp(void* reserved, HostPdfObj field, void* clientData);
};
