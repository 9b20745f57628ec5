#include "workflow/DocTimeStampCheck.h"

#include "workflow/OpenSslHandles.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>
#include <ctime>
#include <memory>

namespace hoststandin::pdf {
namespace {

using VerifyCtxPtr = std::unique_ptr<TS_VERIFY_CTX, FreeWith<TS_VERIFY_CTX_free>>;

// The OpenSSL error queue as one text; the queue is left empty.
std::string openSslErrors(const std::string& what)
{
    std::string text = what;
    unsigned long code = 0;
    bool first = true;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += first ? ": " : "; ";
        text += buffer;
        first = false;
    }
    return text;
}

X509Ptr certificateOf(const std::string& der)
{
    if (der.size() > static_cast<std::size_t>(LONG_MAX))
        return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    return cert;
}

}  // namespace

DocTimeStampVerdict DocTimeStampCheck::check(const std::string& token, const std::string& signedBytes,
                                             const TrustMaterial& trust)
{
    DocTimeStampVerdict verdict;
    ERR_clear_error();
    if (token.empty() || token.size() > static_cast<std::size_t>(LONG_MAX) ||
        signedBytes.size() > static_cast<std::size_t>(INT_MAX)) {
        verdict.problem = "the document time-stamp holds no token";
        return verdict;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(token.data());
    Pkcs7Ptr pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
    if (!pkcs7) {
        verdict.problem = openSslErrors("the document time-stamp is not a CMS SignedData");
        return verdict;
    }
    TstInfoPtr info(PKCS7_to_TS_TST_INFO(pkcs7.get()));
    if (!info) {
        verdict.problem = openSslErrors("the document time-stamp is not an RFC 3161 token");
        return verdict;
    }
    verdict.time = utcTimeText(TS_TST_INFO_get_time(info.get()));

    VerifyCtxPtr ctx(TS_VERIFY_CTX_new());
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    BIO* data = BIO_new_mem_buf(signedBytes.data(), static_cast<int>(signedBytes.size()));
    if (!ctx || store == nullptr || untrusted == nullptr || data == nullptr) {
        X509_STORE_free(store);
        sk_X509_free(untrusted);
        BIO_free(data);
        verdict.problem = openSslErrors("cannot set up the time-stamp check");
        return verdict;
    }
    // The context owns what is handed to it from here on.
    TS_VERIFY_CTX_set_store(ctx.get(), store);
    TS_VERIFY_CTX_set_certs(ctx.get(), untrusted);
    TS_VERIFY_CTX_set_data(ctx.get(), data);
    for (const std::string& der : trust.anchors) {
        X509Ptr cert = certificateOf(der);
        if (cert && X509_STORE_add_cert(store, cert.get()) != 1)
            ERR_clear_error();
    }
    for (const std::string& der : trust.intermediates) {
        X509Ptr cert = certificateOf(der);
        if (cert && sk_X509_push(untrusted, cert.get()) > 0)
            cert.release();
    }
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    if (TS_RESP_verify_token(ctx.get(), pkcs7.get()) != 1) {
        verdict.problem = openSslErrors("the document time-stamp does not verify");
        return verdict;
    }
    ERR_clear_error();
    verdict.valid = true;
    return verdict;
}

}  // namespace hoststandin::pdf
