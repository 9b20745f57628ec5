// The exception family of the module. Every failure the module raises itself is
// an Exception (or a subclass) whose message is either a text of the embedded
// catalogue (getMessage) or a text of the thrower's. Subclasses differ only in
// how their constructor obtains the message; all are thrown by value and caught
// by reference. Catalogue texts are Windows-1252 bytes, as stored.
//
// Constructors that look up a catalogue key raise MessageNotFoundException if
// the key were absent (all keys used here are present).
#pragma once

#include <exception>
#include <string>

namespace logging {
void write(const char* levelName, const std::string& text, const char* file, int line);
}

class Exception : public std::exception {
public:
    explicit Exception(const std::string& message) : message(message) {}
    Exception(const Exception& other) = default;
    Exception& operator=(const Exception& other) = default;
    ~Exception() override = default;

    // The message, zero-terminated.
    const char* what() const noexcept override { return message.c_str(); }

protected:
    std::string message;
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

// A certificate failed its validity test; the thrower passes the looked-up text.
class CertificateValidException : public Exception {
public:
    explicit CertificateValidException(const std::string& text) : Exception(text) {}
};

// A CMS structure failed a check; the thrower passes the text.
class CmsException : public Exception {
public:
    explicit CmsException(const std::string& text) : Exception(text) {}
};

// A check cannot be made with the configuration at hand (e.g. no policy list
// signer is pinned): the validity is unknown, not invalid. The thrower passes
// the looked-up text.
class ConfigurationMissingException : public Exception {
public:
    explicit ConfigurationMissingException(const std::string& text) : Exception(text) {}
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
