// A signature time-stamp token that the token check of PdfVerifier has
// verified: its signature, its chain to a ROOT anchor and its imprint over the
// signature value of the signature it stamps. Only that check makes one, so a
// CMS verification given one (CmsVerifier::setProofOfExistence) can take its
// generation time as proof that the signature existed then.
#pragma once

#include "asn1/CmsContentInfo.h"

#include <utility>

class VerifiedToken {
public:
    const asn1::CmsContentInfo& token() const { return verified; }

private:
    friend class PdfVerifier;
    explicit VerifiedToken(asn1::CmsContentInfo token) : verified(std::move(token)) {}

    asn1::CmsContentInfo verified;
};
