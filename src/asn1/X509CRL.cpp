/*
 * Builds a CRL from DER bytes, an OpenSSL object or another CRL. Each path goes through build,
 * which decodes the structure, keeps the consumed bytes, then makes the OpenSSL object from those
 * bytes. Also decodes OCSP responses into a holder.
 */
#include "asn1/X509CRL.h"

#include "asn1/Asn1Codec.h"
#include "Logger.h"
#include "PadesException.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace asn1 {

X509CRL::X509CRL() : crl(), libraryObject(nullptr, deleteX509Crl) {}

X509CRL::X509CRL(const BinaryData& der) : X509CRL()
{
    const std::string bytes = der.toString();
    if (bytes.empty())
        return;
    build(bytes);
}

X509CRL::X509CRL(const X509_CRL* object) : X509CRL()
{
    unsigned char* out = nullptr;
    int len = object == nullptr ? -1 : i2d_X509_CRL(object, &out);
    // An object that cannot be encoded leaves the CRL empty; the error queue is cleared so later
    // OpenSSL checks do not see this failure.
    if (len < 0) {
        ERR_clear_error();
        return;
    }
    std::string bytes(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    build(bytes);
}

X509CRL::X509CRL(const X509CRL& other) : X509CRL()
{
    if (other.isEmpty())
        throw std::runtime_error("Cannot swap null pointers!");
    // The copy is rebuilt from the source's bytes, so it gets its own structure and library
    // object.
    build(other.encoded);
}

void X509CRL::reset()
{
    libraryObject.reset();
    crl = Seq<CertificateList_t>();
    encoded.clear();
}

void X509CRL::build(const std::string& bytes)
{
    std::size_t consumed = 0;
    crl = asn1codec::decodePrefix<CertificateList_t>(&asn_DEF_CertificateList, bytes, consumed);
    // Only the prefix the decoder consumed is kept, so bytes after the CRL are dropped; an
    // undecodable CRL keeps encoded empty.
    if (!crl.empty())
        encoded = bytes.substr(0, consumed);
    fillCrlOpenssl();
}

void X509CRL::fillCrlOpenssl()
{
    try {
        X509_CRL* parsed = asn1codec::toLibraryObject<X509_CRL>(encoded, d2i_X509_CRL);
        if (parsed != nullptr)
            libraryObject.reset(parsed);
    } catch (...) {
        // Any failure while making the library object clears all three members before rethrowing,
        // so no CRL is left with a structure but no object.
        reset();
        throw;
    }
}

}  // namespace asn1

Seq<OCSPResponse_t> decodeOcspResponse(const BinaryData& der)
{
    Seq<OCSPResponse_t> response = Seq<OCSPResponse_t>::decodeDer(&asn_DEF_OCSPResponse, der.toString());
    if (response.empty())
        return Seq<OCSPResponse_t>(nullptr, &asn_DEF_OCSPResponse);
    return response;
}
