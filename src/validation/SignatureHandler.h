// The signer of the module: holds the user's certificate from the Windows store
// (with its store context) and signs with the key behind it. This base signs
// RFC 3161 time-stamp requests for the TCP transport; PolicyHandler adds PDF
// signatures under a signature policy. No virtual functions: the time-stamp
// client takes a SignatureHandler* and only asks it to sign requests.
#pragma once

#include "BinaryData.h"
#include "asn1/TimeStampRequest.h"
#include "asn1/X509Certificate.h"

class SignatureHandler {
public:
    // Copies the certificate (with its own duplicate of the store context).
    explicit SignatureHandler(const asn1::X509Certificate& certificate);

    // The DER CMS ContentInfo (SignedData, SHA-256) that encapsulates the DER
    // TimeStampReq as plain data, with one signed attribute of the module's
    // own: the signing time (UTCTime of now). A request that is empty or does
    // not encode is signed as empty content. Throws what CryptSigner::sign
    // throws: WinException when the certificate has no store context,
    // Exception ("signature.failed") when the platform refuses to sign.
    BinaryData signTimeStampRequest(const asn1::TimeStampRequest& request) const;

    const asn1::X509Certificate& getSignerCertificate() const { return signerCertificate; }

protected:
    asn1::X509Certificate signerCertificate;
};
