#pragma once
// RFC 3161 time-stamp retrieval over HTTP of the Windows stand-in, the way the
// system's retrieval call does it: the data is hashed with the algorithm
// given, a TimeStampReq (version 1, that imprint, certReq TRUE, no nonce and
// no policy) is POSTed as application/timestamp-query, and the answer must be
// a TimeStampResp whose status is granted or grantedWithMods, that carries a
// token, whose TSTInfo imprint names the same algorithm and hash, and whose
// signature verifies with the signer's certificate that it carries. Whether
// that certificate is trusted is not decided here (the verifier does that).
// "http" and "https" URLs are served. Over https the server's certificate must
// chain to a certificate the system trusts (/etc/ssl/certs) and name the host
// of the URL, with TLS 1.2 or later; a refused handshake or certificate fails
// the retrieval with a certificate error code and a diagnostic line saying
// why.
//
// Transfers are bounded: the whole exchange (connecting, the handshake, the
// request, the status line and headers of every answer, at most a few interim
// "1xx" answers and 64 KiB of heads, and the body) by the retrieval time-out
// (the smaller of the caller's time-out, when not 0, and the stand-in's
// bound), and the body by a size bound; a larger, endless or trickled answer
// fails instead of holding the caller.
//
// Ownership: the context goes back with freeTimestampContext, the signer
// context with freeCertificateContext, the store with closeStore.

#include "win/CertContext.h"
#include "win/CertStore.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace win {

// Retrieval flag: no automatic authentication with the server.
constexpr std::uint32_t kTimestampNoAuthRetrieval = 0x00020000;

struct TimestampContext {
    std::uint32_t encodedSize;       // length of the token
    const unsigned char* encoded;    // DER ContentInfo of the token, as the server sent it
};
using PCTimestampContext = const TimestampContext*;

// Makes one retrieval. url is a NUL-terminated UTF-16 text of ASCII
// characters; flags may be 0 or kTimestampNoAuthRetrieval; timeoutMilliseconds
// 0 means the stand-in's bound; hashAlgorithm is the dotted OID of a digest
// (SHA-1, SHA-256, SHA-384, SHA-512); requestParameters must be null (no
// nonce, policy or extensions are asked for). context is required; signer and
// store are optional outputs (the token's signing certificate, and a store of
// every certificate the token carries).
// Returns false with the thread's last error set on any failure; the outputs
// are then null.
bool retrieveTimeStamp(const char16_t* url, std::uint32_t flags, std::uint32_t timeoutMilliseconds,
                       const char* hashAlgorithm, const void* requestParameters, const unsigned char* data,
                       std::uint32_t dataSize, PCTimestampContext* context, PCCertContext* signer,
                       HCertStore* store) noexcept;

// Releases a context from retrieveTimeStamp; null is accepted.
void freeTimestampContext(PCTimestampContext context) noexcept;

// Bounds of later retrievals (for tests; the defaults otherwise).
struct TimeStampRetrievalLimits {
    std::size_t maxResponse = 1024 * 1024;
    std::chrono::milliseconds timeout{30000};
};
void setTimeStampRetrievalLimits(const TimeStampRetrievalLimits& limits);
TimeStampRetrievalLimits timeStampRetrievalLimits();

// For tests: a PEM file of the certificates that https servers are verified
// against in place of the system's; empty (the default) restores the system's.
// Verification itself cannot be switched off.
void setTimeStampRetrievalCaFile(const std::string& path);
std::string timeStampRetrievalCaFile();

}  // namespace win
