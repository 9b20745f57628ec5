/*
 * Helpers for the asn1c holders: a decoder context bounded in stack use, a DER output callback
 * that appends to a std::string, and the CRL deleter.
 */
#include "Asn1Holders.h"

#include <openssl/x509.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The runtime's own default bound, in bytes of stack.
const size_t DECODER_STACK_LIMIT = 30000;

}  // namespace

asn_codec_ctx_t berDecodeContext()
{
    asn_codec_ctx_t context{};
    context.max_stack_size = DECODER_STACK_LIMIT;
#if defined(__SANITIZE_ADDRESS__)
    // Under the fake stack the bound means nothing, so 0 switches the check off.
    if (__asan_get_current_fake_stack() != nullptr)
        context.max_stack_size = 0;
#endif
    return context;
}

int appendDerChunk(const void* buffer, size_t size, void* context)
{
    if (context == nullptr)
        return -1;
    static_cast<std::string*>(context)->append(static_cast<const char*>(buffer), size);
    return 0;
}

void deleteX509Crl(X509_CRL* crl)
{
    X509_CRL_free(crl);
}
