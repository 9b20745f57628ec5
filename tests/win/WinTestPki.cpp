#include "WinTestPki.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace wintest {
namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        ERR_clear_error();
        throw std::runtime_error(std::string("test PKI: ") + what + " failed");
    }
}

X509_NAME* parseName(const std::string& text) {
    X509_NAME* name = X509_NAME_new();
    check(name != nullptr, "X509_NAME_new");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        const auto eq = part.find('=');
        check(eq != std::string::npos, "name syntax");
        const std::string field = part.substr(0, eq);
        const std::string value = part.substr(eq + 1);
        check(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()),
                                         -1, -1, 0) == 1,
              "X509_NAME_add_entry_by_txt");
        start = end + 1;
    }
    return name;
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    const int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    check(ok == 1, "X509_add_ext");
}

}  // namespace

Key makeKey(KeyKind kind) {
    EVP_PKEY* key = kind == KeyKind::Rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                         : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    check(key != nullptr, "EVP_PKEY_Q_keygen");
    return Key(key);
}

Cert makeCert(const std::string& subject, long serial, EVP_PKEY* key, X509* issuer,
              EVP_PKEY* issuerKey, bool ca, int notBeforeDays) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1, "serial");
    X509_NAME* name = parseName(subject);
    const int okSubject = X509_set_subject_name(cert.get(), name);
    X509_NAME_free(name);
    check(okSubject == 1, "X509_set_subject_name");
    check(X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer)
                                                              : X509_get_subject_name(cert.get())) == 1,
          "X509_set_issuer_name");
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), 86400L * (notBeforeDays - 1)) != nullptr,
          "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * (notBeforeDays + 365)) != nullptr,
          "notAfter");
    check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
    X509* ctxIssuer = issuer != nullptr ? issuer : cert.get();
    addExt(cert.get(), ctxIssuer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExt(cert.get(), ctxIssuer, NID_key_usage,
           ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,nonRepudiation");
    check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

namespace {

template <class T, int (*Encode)(const T*, unsigned char**)>
std::vector<unsigned char> encode(const T* value, const char* what) {
    unsigned char* out = nullptr;
    const int len = Encode(value, &out);
    check(len > 0, what);
    std::vector<unsigned char> bytes(out, out + len);
    OPENSSL_free(out);
    return bytes;
}

}  // namespace

std::vector<unsigned char> der(X509* cert) { return encode<X509, i2d_X509>(cert, "i2d_X509"); }

std::vector<unsigned char> nameDer(const X509_NAME* name) {
    return encode<X509_NAME, i2d_X509_NAME>(name, "i2d_X509_NAME");
}

void writeFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "write file");
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

void writePem(const std::filesystem::path& path, X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr, "BIO_new");
    const int ok = PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(len > 0 ? len : 0));
    BIO_free(bio);
    check(ok == 1, "PEM_write_bio_X509");
    writeFile(path, text);
}

void writePkcs12(const std::filesystem::path& path, X509* cert, EVP_PKEY* key,
                 const std::string& password) {
    PKCS12* p12 = PKCS12_create(password.c_str(), "test", key, cert, nullptr, 0, 0, 0, 0, 0);
    check(p12 != nullptr, "PKCS12_create");
    unsigned char* out = nullptr;
    const int len = i2d_PKCS12(p12, &out);
    PKCS12_free(p12);
    check(len > 0, "i2d_PKCS12");
    std::vector<unsigned char> bytes(out, out + len);
    OPENSSL_free(out);
    writeFile(path, bytes);
}

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("wintest-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("test PKI: no temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace wintest
