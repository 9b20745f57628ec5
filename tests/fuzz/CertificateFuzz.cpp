// Certificates from outside (CMS, security stores, issuer downloads): decoding
// and every question the chain builder and the verifiers ask of one.
#include "FuzzInput.h"
#include "Oid.h"
#include "asn1/X509Certificate.h"

#include <openssl/x509.h>

#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::scratchDataFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        asn1::X509Certificate certificate(fuzz::bytes(data, size));
        if (certificate.isEmpty())
            return 0;
        asn1::X509Certificate copy(certificate);
        (void)(copy == certificate);
        (void)(copy < certificate);
        (void)certificate.getSerialIssuerKey();
        (void)certificate.getSubjectName();
        (void)certificate.isSelfIssued();
        (void)certificate.getExtension(OID_AUTHORITY_INFO_ACCESS);
        (void)certificate.getCrlsUrls();
        if (X509_NAME* issuer = certificate.getIssuerX509Name())
            (void)asn1::X509Certificate::derNameToString(asn1::X509Certificate::nameToDer(issuer));
    } catch (const std::exception&) {
        // Refusing hostile input with an exception is the expected outcome.
    }
    return 0;
}
