// The certificate value class on the paths that handle every certificate of
// a chain: decoding DER (structure and library object), encoding the decoded
// structure, and copying (a DER round trip of the structure).
#include "BinaryData.h"
#include "asn1/X509Certificate.h"
#include "support/pki/TestPki.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const BinaryData& signerDer()
{
    static const BinaryData der(testpki::TestPki::instance().signer.der());
    return der;
}

void BM_CertificateDecode(benchmark::State& state)
{
    const BinaryData& der = signerDer();
    for (auto _ : state) {
        asn1::X509Certificate certificate(der);
        benchmark::DoNotOptimize(certificate.getAsOpenssl());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * der.size()));
}
BENCHMARK(BM_CertificateDecode);

void BM_CertificateEncode(benchmark::State& state)
{
    const asn1::X509Certificate certificate(signerDer());
    for (auto _ : state) {
        std::string der = certificate.getCertificate().encodeDer();
        if (der.size() != signerDer().size()) {
            state.SkipWithError("the encoding differs in length from the bytes read");
            break;
        }
        benchmark::DoNotOptimize(der.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * signerDer().size()));
}
BENCHMARK(BM_CertificateEncode);

void BM_CertificateCopy(benchmark::State& state)
{
    const asn1::X509Certificate certificate(signerDer());
    for (auto _ : state) {
        asn1::X509Certificate copy(certificate);
        benchmark::DoNotOptimize(copy.getAsOpenssl());
    }
}
BENCHMARK(BM_CertificateCopy);

} // namespace
