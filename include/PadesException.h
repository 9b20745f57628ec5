// The exception family of the module. Every failure the module raises itself is
// an Exception (or a subclass) whose message is either a text of the embedded
// catalogue (getMessage) or a text of the thrower's. Subclasses differ only in
// how their constructor obtains the message; all are thrown by value and caught
// by reference. Catalogue texts are Windows-1252 bytes, as stored.
//
// Constructors that look up a catalogue key raise MessageNotFoundException if
// the key were absent (all keys used here are present).
//
// Every Exception also carries the cause of the failure as a verification
// reads it (FailureCause): the verification driver turns causes into verdicts
// through one table, never by the exception's class or text.
#pragma once

#include <exception>
#include <string>

namespace logging {
void write(const char* levelName, const std::string& text, const char* file, int line);
}

// Why a verification failed. Three kinds decide a signature's verdict: its
// integrity broken, evidence of its validity missing (which leaves the
// validity unknown, once the signature is known to be intact), or evidence
// that proves it bad. Failures that say nothing more are RuleBroken: a rule of
// the profile or of the signature policy that the signature breaks.
enum class FailureCause {
    // Integrity broken.
    SignatureBroken,  // the signature value or the digest over the signed content does not verify
    TokenBroken,      // the signature time-stamp token does not verify, cannot be read or stamps another value
    Unreadable,       // the CMS cannot be read, or has no signer to verify
    // Evidence missing.
    IssuerNotFound,        // an issuer certificate is neither at hand nor at its address
    CrlNotFound,           // no CRL at hand or at the certificate's addresses covers it
    CrlAddressMissing,     // the certificate names no CRL address, and no CRL of it is at hand
    CrlNotACrl,            // a CRL address answered something that is not a CRL
    CrlUnusable,           // the CRL cannot be used (an unknown critical extension, unreadable fields)
    CrlExpired,            // the CRL had expired at the check time
    CrlNotYetValid,        // the CRL is dated ahead
    DownloadFailed,        // an address could not be reached, or refused the request
    ConfigurationMissing,  // the configuration lacks what the check needs
    CertificateExpired,    // a certificate of the chain had expired at the check time
    Internal,              // an unexpected failure: nothing was found wrong, nothing proved
    // Evidence proving it bad.
    Revoked,                     // a certificate of the chain was revoked before the check time
    RootUntrusted,               // the chain ends at a root that is not in the ROOT store
    SignerUnfit,                 // a certificate is not fit for its use (key usage, purpose)
    CertificateNotYetValid,      // a certificate of the chain was not yet valid at the check time
    CertificateSignatureBroken,  // a certificate of the chain does not verify with its issuer's key
    RuleBroken,                  // a rule of the profile or of the signature policy
    // Not a signature this handler verifies.
    MethodNotSupported,
};

class Exception : public std::exception {
public:
    explicit Exception(const std::string& message, FailureCause cause = FailureCause::RuleBroken)
        : message(message), failureCause(cause)
    {
    }
    Exception(const Exception& other) = default;
    Exception& operator=(const Exception& other) = default;
    ~Exception() override = default;

    // The message, zero-terminated.
    const char* what() const noexcept override { return message.c_str(); }
    // Why the operation failed, as a verification reads it.
    FailureCause cause() const noexcept { return failureCause; }

protected:
    std::string message;
    FailureCause failureCause;
};

// No time-stamp server in the host's preferences.
class NotFoundTSPProvider : public Exception {
public:
    NotFoundTSPProvider();
};

// The certificate chain could not be completed.
class IncompleteChainException : public Exception {
public:
    IncompleteChainException();
};

// The authority-information-access extension does not decode.
class InvalidAiaException : public Exception {
public:
    InvalidAiaException();
};

// The authority-information-access address gave no bytes.
class NoDataAiaException : public Exception {
public:
    NoDataAiaException();
};

// A lazily filled attribute was read through a const object before being filled.
class NotFilledLazyAttribute : public Exception {
public:
    NotFilledLazyAttribute();
};

// A certificate was not found. The text is also written as an ERROR log line
// when the exception is constructed, thrown or not.
class NotFoundCertificateException : public Exception {
public:
    explicit NotFoundCertificateException(std::string text) : Exception(text)
    {
        ::logging::write("ERROR", message, __FILE__, __LINE__);
    }
};

// A certificate failed its validity test (it had expired); the thrower passes
// the looked-up text.
class CertificateValidException : public Exception {
public:
    explicit CertificateValidException(const std::string& text) : Exception(text, FailureCause::CertificateExpired)
    {
    }
};

// A CMS structure failed a check; the thrower passes the text and the cause.
class CmsException : public Exception {
public:
    explicit CmsException(const std::string& text, FailureCause cause = FailureCause::RuleBroken)
        : Exception(text, cause)
    {
    }
};

// A check cannot be made with the configuration at hand (e.g. no policy list
// signer is pinned): the validity is unknown, not invalid. The thrower passes
// the looked-up text.
class ConfigurationMissingException : public Exception {
public:
    explicit ConfigurationMissingException(const std::string& text)
        : Exception(text, FailureCause::ConfigurationMissing)
    {
    }
};

// A download failed. what names the thing (or URL) whose download failed and
// replaces the "%s" of the catalogue text "pades.general.file_download_error".
class DownloadException : public Exception {
public:
    explicit DownloadException(const std::string& what);
};

// The document's current policy does not allow a document time-stamp.
class InvalidPolicyToSignException : public Exception {
public:
    InvalidPolicyToSignException();
};

// The host runs in protected mode: the data folder cannot be written. Each
// construction shows the protected-mode alert to the user (showProtectedModeAlert).
class ProtectedModeException : public Exception {
public:
    ProtectedModeException();
};

// getMessage was asked for a key that the catalogue does not hold.
class MessageNotFoundException : public Exception {
public:
    MessageNotFoundException();
};
