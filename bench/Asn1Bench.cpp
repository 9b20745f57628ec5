// The certificate value class on the paths that handle every certificate of
// a chain: decoding DER (structure and library object), encoding the decoded
// structure, copying (a DER round trip of the structure), and a chain's set of
// certificates.
#include "BinaryData.h"
#include "asn1/X509Certificate.h"
#include "support/pki/TestPki.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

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

// A chain's certificate set: 1000 distinct certificates (one certificate
// under other serial numbers) gathered into a std::set, which orders them by
// serial number and issuer, then each looked up once.
void BM_CertificateSet(benchmark::State& state)
{
    const auto count = static_cast<long>(state.range(0));
    std::vector<asn1::X509Certificate> certificates;
    const auto& pki = testpki::TestPki::instance();
    for (long i = 0; i < count; ++i) {
        // Signed again so that the new serial number is in the encoding.
        std::unique_ptr<X509, decltype(&X509_free)> copy(X509_dup(pki.signer.cert.get()), X509_free);
        if (!copy || ASN1_INTEGER_set(X509_get_serialNumber(copy.get()), 0x10000 + i) != 1 ||
            X509_sign(copy.get(), pki.intermediate.key.get(), EVP_sha256()) <= 0) {
            state.SkipWithError("cannot make the certificates");
            return;
        }
        certificates.emplace_back(copy.get());
    }
    if (std::set<asn1::X509Certificate>(certificates.begin(), certificates.end()).size() != certificates.size()) {
        state.SkipWithError("the certificates are not distinct");
        return;
    }
    for (auto _ : state) {
        std::set<asn1::X509Certificate> set(certificates.begin(), certificates.end());
        std::size_t found = 0;
        for (const auto& certificate : certificates)
            found += set.count(certificate);
        if (found != certificates.size()) {
            state.SkipWithError("a certificate was not found again");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CertificateSet)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
