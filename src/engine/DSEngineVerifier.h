// The verification driver: verifies one signature for the host's validation
// callback and turns the outcome into what the host receives: the integer
// results "digest", "id" and "trustFlags" in the request's result cabinet, the
// signature properties in its properties cabinet, and the status text
// validationMessage (empty means valid).
//
// A failure of any type ends the checks; its cause (Exception::cause, Internal
// for anything outside the module's exceptions, with the text of
// "internal_error") sets the results through one table: integrity broken is not
// valid, evidence missing leaves the validity unknown, evidence proving the
// signature bad is not valid. Integrity is asked first: whatever failed, a
// signature whose value does not verify over the signed bytes with its own
// certificate's key is not valid with the text of
// "pdf.cms.verification_failure", and one whose time-stamp token does not
// verify with its own, cannot be read or stamps something else is not valid
// with the text of "pdf.tst.verification_failure". Nothing passes to the
// caller.
#pragma once

#include "Host.h"
#include "PadesException.h"

#include <cstdint>
#include <string>

class DssDict;

// The current validation status text: the message of the last verification's
// failure, empty after a successful one (Windows-1252 bytes as raised).
extern std::string validationMessage;

// The signature's type or SubFilter is not one that this handler verifies
// (catalogue "signature.method_not_supported").
class SigMethodException : public Exception {
public:
    SigMethodException();
    SigMethodException(const SigMethodException& other) = default;
};

// Writes the three integer results into the host's result cabinet (not owned).
class CabHolder {
public:
    explicit CabHolder(HostCabinet cabinet) : cabinet(cabinet) {}
    void setDigest(std::int32_t value);
    void setId(std::int32_t value);
    void setTrustFlags(std::int32_t value);

private:
    HostCabinet cabinet;
};

class DSEngineVerifier {
public:
    // Initialises the cryptographic library with every cipher and digest.
    DSEngineVerifier();

    // The whole verification of the request's signature.
    void verify(const HostValidationParams& request);
    // True when the signature dictionary of the request's value has the
    // SubFilter "DAVA.PAdES"; false as well when no dictionary holds the value.
    bool isPades(const HostValidationParams& request);
    // Writes the signature properties; store is the document's security store
    // or null.
    void fillSigProperties(const HostValidationParams& request, const DssDict* store);
};
