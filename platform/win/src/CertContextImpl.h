#pragma once
// The stand-in's side of a certificate context: the public part that callers
// read, the reference count, the owned DER and, for personal certificates, the
// private key. Only the stand-in's own units include this header.

#include "win/CertContext.h"

#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace win::detail {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct CertContextImpl : CertContext {
    mutable std::atomic<long> references{1};
    std::vector<unsigned char> der;
    // Shared between the contexts made from one personal-store file; null for
    // certificates without a key.
    std::shared_ptr<EVP_PKEY> key;
    // Where the certificate came from (a file path), for diagnostics.
    std::string source;
};

// Makes a context holding a copy of the DER (which must parse as one
// certificate) and the given key. Returns null and sets the last error on
// failure.
PCCertContext makeContext(const unsigned char* der, std::size_t size,
                          std::shared_ptr<EVP_PKEY> key, std::string source) noexcept;

inline const CertContextImpl* impl(PCCertContext context) noexcept {
    return static_cast<const CertContextImpl*>(context);
}

}  // namespace win::detail
