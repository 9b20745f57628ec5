#include "Asn1Holders.h"

#include <openssl/x509.h>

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
