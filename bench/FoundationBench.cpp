// Foundation services on the signing and verification paths: the digest
// objects over a document's signed bytes, and downloads (policy files, issuer
// certificates, CRLs) answered from Net::get's caches.
#include "BinaryData.h"
#include "Digest.h"
#include "support/http/HttpTestServer.h"
#include "utils/Net.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MiB = 1024 * 1024;

std::vector<unsigned char> randomBytes(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// One digest object per value, fed the whole buffer at once, as the module
// digests the bytes a signature covers.
void BM_Digest(benchmark::State& state, int algorithm)
{
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)) * MiB);
    for (auto _ : state) {
        auto digest = digest::create(algorithm);
        if (!digest) {
            state.SkipWithError("no digest object for the algorithm");
            break;
        }
        digest->update(data);
        BinaryData value = digest->digest();
        benchmark::DoNotOptimize(value.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK_CAPTURE(BM_Digest, sha256, digest::SHA256_ALGORITHM)
    ->ArgName("MiB")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Digest, sha1, digest::SHA1_ALGORITHM)->ArgName("MiB")->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Digest, sha512, digest::SHA512_ALGORITHM)->ArgName("MiB")->Arg(4)->Unit(benchmark::kMillisecond);

// Net::get of a URL fetched once before: both caches answer, the server is
// asked only once. Bodies the size of an issuer certificate, a policy file
// and a large CRL.
void BM_NetGetCached(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024;
    const auto body = randomBytes(size);
    HttpTestServer server;
    server.setRoute("/body.der", std::string(body.begin(), body.end()));
    const std::string url = server.url("/body.der");
    Net::clearCaches();
    Net::get(url);

    for (auto _ : state) {
        BinaryData data = Net::get(url);
        benchmark::DoNotOptimize(data.bytes.data());
    }
    if (server.hits("/body.der") != 1)
        state.SkipWithError("a cached download reached the server");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    Net::clearCaches();
}
BENCHMARK(BM_NetGetCached)->ArgName("KiB")->Arg(2)->Arg(64)->Arg(4096);

} // namespace
