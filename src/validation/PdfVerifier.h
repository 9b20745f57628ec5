// The document-level checks of one signature: the CMS signature over the signed
// byte ranges of the document, and the signature time-stamp token over the
// signature value. Each check returns normally when it passes and raises
// otherwise: the exceptions of CmsVerifier::verify pass through unchanged, and
// the token checks raise Exception with the texts of "pdf.tst.not_found",
// "pdf.tst.invalid_oid" and "pdf.tst.verification_failure".
#pragma once

#include "BinaryData.h"
#include "validation/Verifier.h"

class PdfVerifier : public Verifier {
public:
    // The Verifier part, then the signed bytes of the document read from the
    // request's data buffer.
    PdfVerifier(const HostValidationParams& request, DssDict* dss);
    ~PdfVerifier();

    void verifyCms();
    void verifyTst();
    // Whether the host's "id" result must report an invalid identity: never.
    bool isIdInvalid(HostCosDoc document) const;

private:
    BinaryData documentBytes;
};
