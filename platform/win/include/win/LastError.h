#pragma once
// The calling thread's last error of the Windows stand-in, as the system keeps
// it: every stand-in call that fails sets it; callers read it right after the
// failing call. Codes are the system's numeric values; texts are our own.

#include <cstdint>
#include <string>

namespace win {

constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorInvalidPassword = 86;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorMoreData = 234;
constexpr std::uint32_t kErrorCancelled = 1223;
constexpr std::uint32_t kNteBadData = 0x80090005;
constexpr std::uint32_t kNteBadAlgId = 0x80090008;
constexpr std::uint32_t kNteNoKey = 0x8009000D;
constexpr std::uint32_t kCryptEUnknownAlgo = 0x80091002;
constexpr std::uint32_t kCryptENotFound = 0x80092004;
constexpr std::uint32_t kCryptEAsn1BadTag = 0x8009310B;
constexpr std::uint32_t kErrorInternetTimeout = 12002;
constexpr std::uint32_t kErrorInternetInvalidUrl = 12005;
constexpr std::uint32_t kErrorInternetUnrecognizedScheme = 12006;
constexpr std::uint32_t kErrorInternetCannotConnect = 12029;
constexpr std::uint32_t kErrorInternetConnectionReset = 12031;
constexpr std::uint32_t kErrorInternetSecCertDateInvalid = 12037;
constexpr std::uint32_t kErrorInternetSecCertCnInvalid = 12038;
constexpr std::uint32_t kErrorInternetInvalidCa = 12045;
constexpr std::uint32_t kErrorHttpInvalidServerResponse = 12152;
constexpr std::uint32_t kErrorInternetSecurityChannelError = 12157;
constexpr std::uint32_t kTrustETimeStamp = 0x80096005;

// The thread's last error code (0 when nothing failed since it was cleared).
std::uint32_t getLastError() noexcept;
void setLastError(std::uint32_t code) noexcept;

// The system text of a code, ending with "\r\n" as the system's texts do; an
// empty string for a code that has no text.
std::string errorMessageText(std::uint32_t code);

}  // namespace win
