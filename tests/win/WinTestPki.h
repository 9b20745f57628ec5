#pragma once
// Certificates, keys and store folders made at run time for the Windows
// stand-in's tests: RSA and EC keys, certificates signed by a given issuer,
// PKCS #12 files with a password, PEM and DER certificate files.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "support/common/TempAppData.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace wintest {

// Object identifiers that the signing tests look for.
inline const char* const kSha256 = "2.16.840.1.101.3.4.2.1";
inline const char* const kContentType = "1.2.840.113549.1.9.3";
inline const char* const kMessageDigest = "1.2.840.113549.1.9.4";
inline const char* const kSigningTime = "1.2.840.113549.1.9.5";
inline const char* const kPolicyId = "1.2.840.113549.1.9.16.2.15";
inline const char* const kSigningCertV2 = "1.2.840.113549.1.9.16.2.47";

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
// The same with the older encryptions that exported key files often carry:
// the certificate under 40-bit RC2, the key under triple DES, SHA-1 MAC.
void writeLegacyPkcs12(const std::filesystem::path& path, X509* cert, EVP_PKEY* key,
                       const std::string& password);

}  // namespace wintest

namespace wintest {

// What a CMS signature holds, read back with OpenSSL's CMS code.
struct CmsSummary {
    bool parsed = false;
    bool verified = false;          // signature checked (signer's certificate not path-validated)
    bool detached = false;
    std::string digestOid;          // the signer's digest algorithm
    std::vector<std::string> signedAttributes;  // attribute types in encoded order
    std::vector<std::vector<unsigned char>> signedAttributeValues;  // first value DER of each
    std::vector<std::vector<unsigned char>> signedAttributeEncodings;  // DER of each attribute
    std::size_t certificates = 0;
    std::size_t crls = 0;
    std::size_t signers = 0;
    std::vector<unsigned char> signerCertificate;  // DER of the embedded certificate that signed
    std::vector<unsigned char> content;            // the encapsulated content, if any
};

// Parses `cms` and checks its signature over its own content, or over
// `detachedContent` when the content is not encapsulated.
CmsSummary inspectCms(const std::vector<unsigned char>& cms,
                      const std::vector<unsigned char>& detachedContent = {});

// Expects what every signature of the platform delivers: it parses and
// verifies over `content`, is detached as asked, uses SHA-256, has one
// signer, embeds exactly `signerCertificate` and no CRL, and carries exactly
// the attribute types `signedAttributes` (each once, nothing else) in DER
// order (X.690 11.6: encodings ascending), the values of `addedValues`
// unchanged under the types after the first two of `signedAttributes`.
// Returns the summary.
CmsSummary expectPlatformSignature(const std::vector<unsigned char>& cms, bool detached,
                                   const std::vector<unsigned char>& content,
                                   const std::vector<unsigned char>& signerCertificate,
                                   const std::vector<std::string>& signedAttributes,
                                   const std::vector<std::vector<unsigned char>>& addedValues);

}  // namespace wintest

namespace wintest {

// A small hierarchy made once per test program: root -> intermediate ->
// signers, RSA and EC.
struct TestPki {
    Key rootKey, caKey, rsaKey, ecKey, otherKey;
    Cert root, ca, rsaSigner, ecSigner, other;
    static const TestPki& get();
};

// Points "APPDATA" at a fresh folder for the life of the object and gives
// the paths of the three store folders.
class StoreFolder {
public:
    std::filesystem::path my() const { return base_ / "certstore" / "MY"; }
    std::filesystem::path ca() const { return base_ / "certstore" / "CA"; }
    std::filesystem::path root() const { return base_ / "certstore" / "ROOT"; }
    const std::filesystem::path& base() const { return base_; }

private:
    TempAppData appData_;
    std::filesystem::path base_{appData_.root()};
};

}  // namespace wintest
