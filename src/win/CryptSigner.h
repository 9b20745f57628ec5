// Makes every CMS signature of the module with the private key behind a
// certificate of the Windows store: the detached value of a PDF signature and
// the encapsulated signature over a time-stamp request. The caller picks the
// digest and adds the signed attributes; the platform's message signing
// builds the SignedData with exactly those attributes (plus content type and
// message digest), the signer's certificate and no CRL.
//
// One object per signature: build, add attributes, sign once, drop.
#pragma once

#include "BinaryData.h"
#include "asn1/SignaturePolicyId.h"
#include "asn1/X509Certificate.h"

#include <cstdint>
#include <string>
#include <vector>

class CryptSigner {
public:
    // `signer` is copied (with its own duplicate of the store's context);
    // `hashAlgorithm` is the digest's dotted OID.
    CryptSigner(const asn1::X509Certificate& signer, const std::string& hashAlgorithm);

    void addSignaturePolicyId(const asn1::SignaturePolicyId& policyId);
    void addSigningCertificateV2(const asn1::SigningCertificateV2& signingCertificate);
    void addSigningTime(const asn1::SigningTime& signingTime);

    // The DER of a CMS ContentInfo of type SignedData over `data`; the data is
    // encapsulated unless `detached`. Throws WinException when the signer's
    // certificate has no store context, and Exception ("signature.failed")
    // when the platform refuses to sign.
    BinaryData sign(const BinaryData& data, bool detached);

    // The system text of a Windows error code, as the system gives it
    // (trailing line break included); empty when the system has none.
    static std::string errorText(std::uint32_t code);

private:
    asn1::X509Certificate signer;
    std::string hashAlgorithm;
    std::vector<SignedAttribute> signedAttributes;
};
