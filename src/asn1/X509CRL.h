// A certificate revocation list: the decoded RFC 5280 structure and the OpenSSL
// X509_CRL object that the CMS verifier's trust store needs. Bytes that do not
// decode as a CRL are not an error: the CRL stays empty and callers decide
// what that means. Both forms are made from the bytes as read, so that a CRL
// that is not strict DER keeps its signature.
//
// Throws CmsException ("Ocorreu um problema inesperado") when OpenSSL refuses
// a CRL that decoded here; copying an empty CRL raises the holders'
// std::runtime_error "Cannot swap null pointers!".
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"

#include <CertificateList.h>
#include <OCSPResponse.h>

#include <memory>
#include <string>

typedef struct X509_crl_st X509_CRL;

namespace asn1 {

class X509CRL {
public:
    using CrlHandle = std::unique_ptr<X509_CRL, void (*)(X509_CRL*)>;

    // From DER bytes; empty or undecodable bytes give an empty CRL.
    explicit X509CRL(const BinaryData& der);
    // From an OpenSSL object, which stays the caller's; one that does not
    // encode gives an empty CRL.
    explicit X509CRL(const X509_CRL* crl);
    // A deep copy with its own library object.
    X509CRL(const X509CRL& other);
    X509CRL& operator=(const X509CRL& other) = delete;
    ~X509CRL() = default;

    bool isEmpty() const { return crl.empty(); }
    // The decoded structure (empty holder for an empty CRL).
    const Seq<CertificateList_t>& getCrl() const { return crl; }
    // The library object; ownership stays with the CRL. Empty for an empty CRL.
    const CrlHandle& getAsOpenssl() const { return libraryObject; }
    // The CRL's bytes (empty for an empty CRL).
    const std::string& getEncoded() const { return encoded; }
    // Releases the structure and the library object.
    void reset();

private:
    X509CRL();
    void build(const std::string& bytes);
    void fillCrlOpenssl();

    Seq<CertificateList_t> crl;
    CrlHandle libraryObject;
    std::string encoded;
};

}  // namespace asn1

// A decoded OCSP response of a security store from its bytes; empty or
// undecodable bytes give an empty holder (with the descriptor), never an error.
Seq<OCSPResponse_t> decodeOcspResponse(const BinaryData& der);
