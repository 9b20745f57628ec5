#pragma once
// Certificate contexts of the Windows stand-in: a reference-counted, read-only
// certificate (its DER) that stores hand out and that callers duplicate and
// free, the way the system's certificate calls do. A context taken from the
// personal store ("MY") also knows the private key that belongs to the
// certificate; message signing (win/MessageSigner.h) reaches it from there.
//
// Ownership: every function returning a context hands one reference to the
// caller, who releases it with freeCertificateContext. The encoded bytes stay
// valid as long as the caller holds a reference. All functions are noexcept
// and thread-safe with respect to the reference count.

#include <cstddef>
#include <cstdint>

namespace win {

// Encoding type of every context: X.509 certificate encoding together with
// PKCS #7 message encoding, the only pair the stand-in knows.
constexpr std::uint32_t kX509AsnEncoding = 0x00000001;
constexpr std::uint32_t kPkcs7AsnEncoding = 0x00010000;

struct CertContext {
    std::uint32_t encodingType;      // kX509AsnEncoding | kPkcs7AsnEncoding
    const unsigned char* encoded;    // the certificate's DER, never null
    std::uint32_t encodedSize;       // its length in bytes, never 0
};
using PCCertContext = const CertContext*;

// Makes a context (no private key) from the DER of a certificate. The bytes are
// copied and must parse as one certificate with nothing after it. Returns null
// and sets the thread's last error (win/LastError.h) on failure.
PCCertContext createCertificateContext(const unsigned char* der, std::size_t size) noexcept;

// Adds one reference and returns the same context; null gives null.
PCCertContext duplicateCertificateContext(PCCertContext context) noexcept;

// Drops one reference; the last one releases the context and its key. Null is
// accepted and does nothing. Always returns true.
bool freeCertificateContext(PCCertContext context) noexcept;

// True when the context carries a way to its private key.
bool certificateHasPrivateKey(PCCertContext context) noexcept;

}  // namespace win
