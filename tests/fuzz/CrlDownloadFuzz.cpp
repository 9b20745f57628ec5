// CRLs downloaded from the distribution points of a certificate: the signer's
// CRL point names an address of a loopback server, which answers with the fuzz
// input as the body; the manager decodes it and keeps what decodes.
#include "FuzzDownloads.h"
#include "asn1/X509Certificate.h"
#include "validation/CrlsManager.h"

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
    fuzz::serveInput(testpki::PkiScenario::kIntermediateCrl, data, size);
    try {
        const auto& signer = fuzz::pkiOnLoopback().pki.signer;
        CrlsManager manager;
        manager.addCrlsFromCertificate(asn1::X509Certificate(BinaryData(testpki::der(signer.cert.get()))));
        for (const auto& crl : manager.getCrls())
            (void)crl->isEmpty();
    } catch (const std::exception&) {
        // A failed download is an exception; bytes that do not decode are left out.
    }
    return 0;
}
