// Issuer certificates downloaded by the chain builder: the signer's
// authorityInfoAccess names an address of a loopback server, which answers
// with the fuzz input as the body (DER or PEM PKCS#7, a bare certificate or
// anything else). What the input gives as the intermediate is followed up to
// the scenario's own root address. Stores are empty, so the AIA step runs.
#include "FuzzDownloads.h"
#include "asn1/X509Certificate.h"
#include "validation/CertificatesChain.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)fuzz::pkiOnLoopback();
    fuzz::boundDownloads();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::serveInput(testpki::PkiScenario::kIntermediateIssuers, data, size);
    try {
        const auto& signer = fuzz::pkiOnLoopback().pki.signer;
        CertificatesChain chain(asn1::X509Certificate(BinaryData(testpki::der(signer.cert.get()))), false);
        chain.build();
        (void)chain.size();
        (void)chain.getRoot();
    } catch (const std::exception&) {
        // Issuers that cannot be read or do not complete the chain are refused.
    }
    return 0;
}
