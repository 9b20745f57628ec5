// Owning pointers to OpenSSL objects, and the forms in which the host shows a
// time and a name, for the workflow units that read signatures and time-stamp
// tokens.
#pragma once

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>

namespace hoststandin::pdf {

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, FreeWith<PKCS7_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, FreeWith<TS_TST_INFO_free>>;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;

// A time as "2026-12-14 21:00:00 UTC"; empty when it cannot be read.
inline std::string utcTimeText(const ASN1_GENERALIZEDTIME* time)
{
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
        ERR_clear_error();
        return std::string();
    }
    char buffer[32];
    if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return std::string();
    return buffer;
}

// A name with its common names first, then its other entries from the most
// particular to the most general ("CN=Ana, OU=Unit, O=Org, C=BR"): in the order
// of RFC 4514 (the last entry first) for the usual name that ends with its
// common name, as encoded for a name that starts with it. Control characters
// are shown as "?", and a long name is cut.
std::string nameText(const X509_NAME* name);

} // namespace hoststandin::pdf
