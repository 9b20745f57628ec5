// The document-level checks of one signature: the CMS signature over the signed
// byte ranges of the document, and the signature time-stamp token over the
// signature value. Each check returns normally when it passes and raises
// otherwise: the exceptions of CmsVerifier::verify pass through unchanged; a
// signature or token with more than one SignerInfo raises Exception with the
// text of "pdf.cms.several_signers" or "pdf.tst.several_signers"; and the
// token checks raise Exception with the texts of "pdf.tst.not_found",
// "pdf.tst.invalid_oid" and "pdf.tst.verification_failure".
//
// The token is checked once, before the signature: only a token that
// verified proves when the signature existed (which lets the CRLs the
// signature carries stand in for current ones). Its failure is raised by
// verifyTst, after the signature's own. A token that cannot be read, or whose
// content is not a TSTInfo, is a broken token ("pdf.tst.verification_failure",
// FailureCause::TokenBroken).
#pragma once

#include "BinaryData.h"
#include "validation/VerifiedToken.h"
#include "validation/Verifier.h"

#include <exception>
#include <optional>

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

    // Whether the signature is intact: CmsVerifier::isIntact over the signed
    // bytes of the document, whatever its chain and revocation.
    bool isIntact() const;
    // Whether its signature time-stamp token, when it has one, is intact: its
    // signature over its TSTInfo verifies with the certificate it carries,
    // and its imprint is that of the signature value.
    bool isTokenIntact() const;

private:
    // The token's checks, run once; true when it verified.
    bool tokenVerified();
    void checkToken();
    // The value the token stamps: the signature value of the first
    // SignerInfo; none when the CMS has no SignerInfo (or did not decode).
    std::optional<BinaryData> stampedValue() const;
    // The token's imprint is that of the signature value.
    bool stampsTheSignature(const TstInfo& tst) const;

    BinaryData documentBytes;
    bool tokenChecked = false;
    std::exception_ptr tokenFailure;
    std::optional<VerifiedToken> verifiedToken;
};
