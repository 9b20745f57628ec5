#pragma once
// Reading the files of the store folders: PKCS #12 files of the personal
// store (certificate and private key, password from the program's provider)
// and certificate files (PEM, possibly several, or one DER certificate).

#include "win/CertContext.h"

#include <filesystem>
#include <vector>

namespace win::detail {

// True for the file names that the personal store reads as PKCS #12.
bool isPkcs12Name(const std::filesystem::path& path);

// Contexts of one PKCS #12 file: the certificate that matches the key (with
// the key), then no others. Files are decoded once per process while their
// size and modification time stay the same; a file that could not be decoded
// (wrong password, cancelled prompt, corrupt data) is not asked for again.
// Returns an empty list and sets the last error when the file yields nothing.
// The caller owns one reference to each context returned.
std::vector<PCCertContext> loadPkcs12(const std::filesystem::path& path);

// Contexts (without key) of a certificate file: every certificate of a PEM
// file, or the one certificate of a DER file. Empty list and last error set
// when the file holds none.
std::vector<PCCertContext> loadCertificateFile(const std::filesystem::path& path);

// The whole file, bounded; false when it cannot be read or is too large.
bool readWholeFile(const std::filesystem::path& path, std::vector<unsigned char>& out);

}  // namespace win::detail
