// The one certificate value of the module: the decoded X.509 structure (read
// field by field by the module's own code), the OpenSSL X509 object (for the
// library's name, extension and verification functions) and, for a
// certificate from the Windows store, that store's certificate context (for
// the signer). All three are made from the same bytes: the bytes as read (the
// first DER/BER value of the input), so a certificate that is not strict DER
// keeps its signature and its hash.
//
// Certificates are compared and ordered by an identity key, the serial number
// in hexadecimal followed by the issuer's one-line name; every
// std::set<asn1::X509Certificate> of the module relies on that order.
//
// Throws InvalidX509CertificateException for bytes that are not a certificate,
// InvalidX509NameException for undecodable names; allocation failures raise
// the holders' std::runtime_error.
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"
#include "Oid.h"
#include "PadesException.h"

#include <Certificate.h>
#include <Extension.h>
#include <Name.h>

#include <win/CertContext.h>

#include <memory>
#include <string>
#include <unordered_set>

typedef struct x509_st X509;
typedef struct X509_name_st X509_NAME;

// Bytes that do not make a certificate (catalogue "pades.certificate.invalid_data").
class InvalidX509CertificateException : public Exception {
public:
    InvalidX509CertificateException();
};

// Bytes that do not make an X.509 name (catalogue "pades.crl.invalid_name_data").
class InvalidX509NameException : public Exception {
public:
    InvalidX509NameException();
};

// Frees an OpenSSL X509 object (the deleter of X509Certificate's library object).
void deleteX509(X509* cert);

// Deep copy of a decoded X.509 name: destination takes the source's RDN
// sequence, each attribute type and value (string type and content) unchanged.
// Whatever the destination held before is released first.
void copyName(Name_t& destination, const Name_t& source);

namespace asn1 {

class X509Certificate {
public:
    using X509Handle = std::unique_ptr<X509, void (*)(X509*)>;

    // An empty certificate.
    X509Certificate();
    // From DER (or BER) bytes; bytes after the first value are ignored.
    explicit X509Certificate(const BinaryData& der);
    // From an OpenSSL object, which stays the caller's.
    explicit X509Certificate(const X509* cert);
    // From a decoded structure living inside another value (deep copy).
    explicit X509Certificate(const Certificate_t& decoded);
    // From a Windows store context; keeps a duplicate of it. Null raises.
    explicit X509Certificate(win::PCCertContext context);

    X509Certificate(const X509Certificate& other);
    X509Certificate& operator=(const X509Certificate& other);
    // Moves take everything over without decoding again and leave the source
    // empty; move-assigning an empty certificate warns as copy-assigning does.
    X509Certificate(X509Certificate&& other) noexcept;
    X509Certificate& operator=(X509Certificate&& other) noexcept;
    ~X509Certificate();

    bool isEmpty() const { return encoded.empty(); }

    // The decoded structure (empty holder for an empty certificate).
    const Seq<Certificate_t>& getCertificate() const { return certificate; }

    // The OpenSSL object; ownership stays with the certificate. Null when empty.
    X509* getAsOpenssl() const { return libraryObject.get(); }
    // The Windows context, or null.
    win::PCCertContext getCertContext() const { return context; }
    // The certificate's bytes as read (the context's bytes for a store certificate).
    std::string getEncoded() const { return encoded; }

    // Serial number ("%02X" per content octet, sign octet excluded) followed by
    // the issuer's one-line name. Made once, when the certificate is read:
    // sets of certificates compare by it.
    std::string getSerialIssuerKey() const { return serialIssuerKey; }
    bool operator==(const X509Certificate& other) const;
    bool operator<(const X509Certificate& other) const;

    // One-line forms (X509_NAME_oneline) of the issuer and subject names.
    std::string getIssuerName() const;
    std::string getSubjectName() const;
    // The issuer name inside the library object (not owned by the caller).
    X509_NAME* getIssuerX509Name() const;
    // True when the one-line issuer and subject texts are equal.
    bool isSelfIssued() const;

    // The first extension whose extnID is oid, inside the decoded structure;
    // null when absent. Valid while the certificate lives unchanged.
    const Extension_t* getExtension(const Oid& oid) const;

    // URIs and other IA5 names of the CRL distribution points (RFC 5280
    // 4.2.1.13), each once; names of other kinds are skipped.
    std::unordered_set<std::string> getCrlsUrls() const;

    // One-line text of a DER-encoded name; InvalidX509NameException if it does not decode.
    static std::string derNameToString(const BinaryData& der);
    // DER of a library name; InvalidX509NameException if it does not encode.
    static BinaryData nameToDer(const X509_NAME* name);

private:
    void build(const std::string& bytes);
    void fillX509Openssl();
    void release();
    void take(X509Certificate& other) noexcept;

    Seq<Certificate_t> certificate;
    X509Handle libraryObject;
    win::PCCertContext context = nullptr;
    std::string encoded;
    std::string serialIssuerKey;
};

}  // namespace asn1
