// The module's only contact with the Windows certificate stores of the
// current user: the user's choice of a signing certificate from the personal
// store ("MY"), and the search by subject name through "MY", "CA" and "ROOT"
// that the chain builder uses. No state: every store and context opened here
// is released before the call returns; certificates leave as values that hold
// their own duplicate of the store's context.
#pragma once

#include "PadesException.h"
#include "asn1/X509Certificate.h"
#include "win/CertStore.h"

#include <openssl/x509.h>

#include <cstddef>
#include <string>
#include <vector>

class CertificatesChain;

// A system store could not be opened. Construction shows the error alert
// "Erro obtendo certificado" to the user, once per failed opening.
class CantOpenStoreException : public Exception {
public:
    CantOpenStoreException();
    CantOpenStoreException(const CantOpenStoreException& other) = default;
};

class CertificateManager {
public:
    // The current user's system store `name` ("MY", "CA", "ROOT"); the caller
    // closes it (win::closeStore). Throws CantOpenStoreException.
    static win::HCertStore openStore(const std::string& name);

    // Every certificate whose subject has exactly the DER of `subject`, from
    // "MY", "CA" and "ROOT" in that order, in each store's order; a
    // certificate present in two stores is listed twice. The name stays the
    // caller's. Throws CantOpenStoreException (no partial result),
    // NotFoundCertificateException when no store holds one, and
    // InvalidX509NameException for a name that cannot be encoded.
    static std::vector<asn1::X509Certificate> findCertificates(X509_NAME* subject);

    // Extends an incomplete chain from the stores: searches the issuer name at
    // which the chain stops and adds what is found, pass after pass, until the
    // chain is complete or a pass adds nothing new. Answers the number of
    // certificates the searches returned. A search that finds nothing is logged
    // at WARNING; CantOpenStoreException passes through. Defined with the
    // chain, in the validation library.
    static std::size_t completeChain(CertificatesChain& chain);

    // The certificate that the user chooses in the selection dialog over the
    // personal store. A cancelled dialog raises
    // InvalidX509CertificateException; a store that cannot be opened
    // CantOpenStoreException.
    static asn1::X509Certificate selectCertificate();
};
