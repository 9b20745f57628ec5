#pragma once
// The current user's system certificate stores of the Windows stand-in:
// folders "MY", "CA" and "ROOT" under "$APPDATA/certstore".
//   MY    PKCS #12 files (*.p12, *.pfx), each giving its certificate with the
//         private key; certificate files (PEM or DER) give certificates
//         without a key.
//   CA,   certificate files, PEM (one or more certificates) or DER.
//   ROOT
// Files are read in the order of their names; names starting with "." and
// sub-folders are ignored, and a file that yields nothing is skipped (see
// win/Diagnostics.h). A missing folder is an empty store; a folder that
// cannot be read fails to open.
//
// Ownership: openSystemStore hands a store that the caller closes with
// closeStore. Contexts that the store functions return belong to the caller
// (freeCertificateContext), except when passed back as `previous`.

#include "win/CertContext.h"

#include <cstdint>

namespace win {

struct CertStore;
using HCertStore = CertStore*;

// Find type: certificates whose subject name has exactly the DER given.
constexpr std::uint32_t kCertFindSubjectName = 0x00020007;
// Find type: every certificate.
constexpr std::uint32_t kCertFindAny = 0;

struct CryptBlob {
    std::uint32_t size;
    const unsigned char* data;
};

// Opens the current user's system store of that name ("MY", "CA" or "ROOT",
// any letter case). Returns null and sets the last error when the name is
// unknown, "APPDATA" is not set, or the folder exists but cannot be read.
HCertStore openSystemStore(const char* name) noexcept;

// Releases the store; contexts obtained from it stay valid. Null is accepted.
bool closeStore(HCertStore store) noexcept;

// The next certificate after `previous` (null: from the first) that matches:
// for kCertFindSubjectName `findPara` points to a CryptBlob with the name's
// DER, compared byte for byte with the certificate's subject. `previous`, when
// given, is freed by the call, as the system's enumeration does, and must come
// from this store. Returns null at the end, with last error "not found".
PCCertContext findCertificateInStore(HCertStore store, std::uint32_t encodingType,
                                     std::uint32_t findFlags, std::uint32_t findType,
                                     const void* findPara, PCCertContext previous) noexcept;

// Every certificate in turn (findCertificateInStore with kCertFindAny).
PCCertContext enumCertificatesInStore(HCertStore store, PCCertContext previous) noexcept;

}  // namespace win
