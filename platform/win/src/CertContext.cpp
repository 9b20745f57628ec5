/*
 * Builds, shares and releases the reference-counted certificate contexts. makeContext checks that
 * the bytes are exactly one DER certificate, copies them into a CertContextImpl and points the
 * public encoded fields at that copy, keeping an optional shared private key beside it. The count
 * starts at 1; duplicateCertificateContext raises it and freeCertificateContext lowers it, and the
 * call that drops it to zero deletes the context.
 */
#include "CertContextImpl.h"

#include "win/LastError.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <limits>
#include <new>

namespace win {
namespace detail {

PCCertContext makeContext(const unsigned char* der, std::size_t size,
                          std::shared_ptr<EVP_PKEY> key, std::string source) noexcept {
    // The length must fit both the public 32-bit encodedSize and the long that d2i_X509 takes.
    if (der == nullptr || size == 0 || size > std::numeric_limits<std::uint32_t>::max() ||
        size > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // The bytes must be exactly one certificate.
    const unsigned char* p = der;
    X509* parsed = d2i_X509(nullptr, &p, static_cast<long>(size));
    // Trailing bytes after a valid certificate are refused: with 10 bytes of which the certificate
    // takes 8, p stops at der + 8 and the check fails.
    const bool whole = parsed != nullptr && p == der + size;
    X509_free(parsed);
    ERR_clear_error();
    if (!whole) {
        setLastError(kCryptEAsn1BadTag);
        return nullptr;
    }
    try {
        auto* context = new CertContextImpl();
        context->der.assign(der, der + size);
        context->key = std::move(key);
        context->source = std::move(source);
        context->encodingType = kX509AsnEncoding | kPkcs7AsnEncoding;
        // encoded points into the owned vector, so der must not be resized after this.
        context->encoded = context->der.data();
        context->encodedSize = static_cast<std::uint32_t>(context->der.size());
        return context;
    } catch (const std::bad_alloc&) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
}

}  // namespace detail

PCCertContext createCertificateContext(const unsigned char* der, std::size_t size) noexcept {
    return detail::makeContext(der, size, nullptr, std::string());
}

PCCertContext duplicateCertificateContext(PCCertContext context) noexcept {
    if (context != nullptr) {
        detail::impl(context)->references.fetch_add(1, std::memory_order_relaxed);
    }
    return context;
}

bool freeCertificateContext(PCCertContext context) noexcept {
    if (context == nullptr) return true;
    const auto* c = detail::impl(context);
    // fetch_sub returns the previous count, so only the call that takes it from 1 to 0 deletes;
    // acq_rel orders every earlier use before the delete.
    if (c->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete c;
    return true;
}

bool certificateHasPrivateKey(PCCertContext context) noexcept {
    return context != nullptr && detail::impl(context)->key != nullptr;
}

}  // namespace win
