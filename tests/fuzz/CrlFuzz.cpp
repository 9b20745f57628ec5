// CRLs from distribution points, CMS and security stores, and the OCSP
// responses a security store may carry: decoding and copying.
#include "FuzzInput.h"
#include "asn1/X509CRL.h"

#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::scratchDataFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const BinaryData input = fuzz::bytes(data, size);
        asn1::X509CRL crl(input);
        if (!crl.isEmpty()) {
            asn1::X509CRL copy(crl);
            (void)copy.getEncoded();
        }
        (void)decodeOcspResponse(input);
    } catch (const std::exception&) {
        // Refusing hostile input with an exception is the expected outcome.
    }
    return 0;
}
