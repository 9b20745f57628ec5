#include "SignatureHandler.h"

#include "Oid.h"
#include "asn1/SignaturePolicyId.h"
#include "win/CryptSigner.h"

SignatureHandler::SignatureHandler(const asn1::X509Certificate& certificate) : signerCertificate(certificate) {}

BinaryData SignatureHandler::signTimeStampRequest(const asn1::TimeStampRequest& request) const
{
    CryptSigner signer(signerCertificate, OID_SHA256.str());
    signer.addSigningTime(asn1::SigningTime(currentTime()));
    // encodeDer answers empty bytes for an empty request or an encoding failure.
    const BinaryData requestDer(request.getEncoded());
    return signer.sign(requestDer, false);
}
