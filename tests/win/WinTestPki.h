#pragma once
// Certificates, keys and store folders made at run time for the Windows
// stand-in's tests: RSA and EC keys, certificates signed by a given issuer,
// PKCS #12 files with a password, PEM and DER certificate files.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace wintest {

struct KeyFree {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct CertFree {
    void operator()(X509* p) const noexcept { X509_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

enum class KeyKind { Rsa, Ec };

Key makeKey(KeyKind kind);

// A certificate for `subject` ("CN=..,O=..") with `key`, signed by `issuerKey`
// under `issuer` (null issuer: self-signed). `notBeforeDays` shifts validity.
Cert makeCert(const std::string& subject, long serial, EVP_PKEY* key, X509* issuer,
              EVP_PKEY* issuerKey, bool ca = false, int notBeforeDays = 0);

std::vector<unsigned char> der(X509* cert);
std::vector<unsigned char> nameDer(const X509_NAME* name);

void writeFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void writeFile(const std::filesystem::path& path, const std::string& text);
void writePem(const std::filesystem::path& path, X509* cert);
// A PKCS #12 file with the certificate and, when `key` is not null, its key.
void writePkcs12(const std::filesystem::path& path, X509* cert, EVP_PKEY* key,
                 const std::string& password);

// A fresh directory under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace wintest
