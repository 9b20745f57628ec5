/*
 * Keeps one error code per thread, set by setLastError and read back by getLastError, and maps
 * known codes to fixed message texts. Each thread starts at kErrorSuccess and only ever sees codes
 * it set itself, so a failure on one thread never changes what another thread reads.
 */
#include "win/LastError.h"

namespace win {
namespace {

// thread_local gives each thread its own copy, starting at success, so a call's result survives
// until that same thread sets another code.
thread_local std::uint32_t tLastError = kErrorSuccess;

struct ErrorText {
    std::uint32_t code;
    const char* text;
};

// Looked up by a linear scan in errorMessageText; a code appears here only once, so the first
// match is the only one.
constexpr ErrorText kTexts[] = {
    {kErrorSuccess, "The operation completed successfully."},
    {kErrorFileNotFound, "The system cannot find the file specified."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorNotEnoughMemory, "Not enough memory resources are available to process this command."},
    {kErrorInvalidPassword, "The specified network password is not correct."},
    {kErrorInvalidParameter, "The parameter is incorrect."},
    {kErrorMoreData, "More data is available."},
    {kErrorCancelled, "The operation was canceled by the user."},
    {kNteBadData, "Bad Data."},
    {kNteBadAlgId, "Invalid algorithm specified."},
    {kNteNoKey, "Key does not exist."},
    {kCryptEUnknownAlgo, "Unknown cryptographic algorithm."},
    {kCryptENotFound, "Cannot find object or property."},
    {kCryptEAsn1BadTag, "ASN1 bad tag value met."},
    {kErrorInternetTimeout, "The operation timed out"},
    {kErrorInternetInvalidUrl, "The URL is invalid"},
    {kErrorInternetUnrecognizedScheme, "The URL does not use a recognized protocol"},
    {kErrorInternetCannotConnect, "A connection with the server could not be established"},
    {kErrorInternetConnectionReset, "The connection with the server has been reset"},
    {kErrorInternetSecCertDateInvalid, "The certificate of the server has expired or is not yet valid"},
    {kErrorInternetSecCertCnInvalid, "The host name in the certificate of the server does not match the server"},
    {kErrorInternetInvalidCa, "The certificate of the server is not trusted or is invalid"},
    {kErrorHttpInvalidServerResponse, "The server response could not be parsed"},
    {kErrorInternetSecurityChannelError, "An error occurred in the secure channel support"},
    {kTrustETimeStamp, "The time stamp signature and/or certificate could not be verified or is malformed."},
};

}  // namespace

std::uint32_t getLastError() noexcept { return tLastError; }

void setLastError(std::uint32_t code) noexcept { tLastError = code; }

// Returns the matching text with a trailing CR LF appended, e.g. kErrorAccessDenied gives "Access
// is denied.\r\n". Any code not in the table gives an empty string, so callers can tell an unknown
// code by the empty result.
std::string errorMessageText(std::uint32_t code) {
    for (const auto& t : kTexts) {
        if (t.code == code) return std::string(t.text) + "\r\n";
    }
    return {};
}

}  // namespace win
