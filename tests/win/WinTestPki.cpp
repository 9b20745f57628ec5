/*
 * Builds a throwaway OpenSSL PKI for the Windows tests, writes certificates and keys to disk as
 * DER, PEM or PKCS#12, and takes apart CMS signatures so tests can assert on them. TestPki::get
 * creates the keys once, then a self-signed root, an intermediate signed by it and three leaf
 * certificates signed by the intermediate. Every OpenSSL step goes through check, which turns a
 * failure into std::runtime_error after clearing the error queue. inspectCms parses and verifies a
 * CMS blob into a CmsSummary, and expectPlatformSignature runs the gtest expectations against that
 * summary.
 */
#include "WinTestPki.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace wintest {
namespace {

// Clears OpenSSL's error queue before throwing, so a later successful call in the same test is not
// confused by errors left over from this one.
void check(bool ok, const char* what) {
    if (!ok) {
        ERR_clear_error();
        throw std::runtime_error(std::string("test PKI: ") + what + " failed");
    }
}

// Splits on ',' and then on the first '=', with no escaping, so values cannot contain commas.
// "CN=A,O=B" adds two entries in that order. An empty string gives an empty name, and an empty
// part such as the one in "CN=A,,O=B" throws because it has no '='.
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

// Builds the extension from its config string without a config database. Passing issuer and
// subject lets context-dependent values be resolved. X509_add_ext stores its own copy, so the
// built extension is freed in both cases.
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

// RSA keys are 2048-bit and EC keys use the P-256 curve. The returned Key wrapper owns the
// EVP_PKEY.
Key makeKey(KeyKind kind) {
    EVP_PKEY* key = kind == KeyKind::Rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                         : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    check(key != nullptr, "EVP_PKEY_Q_keygen");
    return Key(key);
}

// A null issuer makes the certificate self-signed: its issuer name is its own subject, the
// extension context points at itself, and it is signed with key instead of issuerKey.
Cert makeCert(const std::string& subject, long serial, EVP_PKEY* key, X509* issuer,
              EVP_PKEY* issuerKey, bool ca, int notBeforeDays) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // Version value 2 is X.509 v3, which the extensions added below require.
    check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1, "serial");
    X509_NAME* name = parseName(subject);
    const int okSubject = X509_set_subject_name(cert.get(), name);
    X509_NAME_free(name);
    check(okSubject == 1, "X509_set_subject_name");
    check(X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer)
                                                              : X509_get_subject_name(cert.get())) == 1,
          "X509_set_issuer_name");
    // Validity is measured in days from now. With notBeforeDays = 0, notBefore is one day ago and
    // notAfter is 365 days ahead. With notBeforeDays = 10, the window runs from day 9 to day 375.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), 86400L * (notBeforeDays - 1)) != nullptr,
          "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * (notBeforeDays + 365)) != nullptr,
          "notAfter");
    check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
    X509* ctxIssuer = issuer != nullptr ? issuer : cert.get();
    // CA certificates get keyCertSign and cRLSign, and leaf certificates get digitalSignature and
    // nonRepudiation. Both extensions are marked critical.
    addExt(cert.get(), ctxIssuer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExt(cert.get(), ctxIssuer, NID_key_usage,
           ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,nonRepudiation");
    // Signing must be the last step, because any change made after the signature would invalidate
    // it.
    check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

namespace {

// Calls an i2d-style encoder with a null output pointer, so OpenSSL allocates the buffer. The
// bytes are copied into a vector and the buffer is released with OPENSSL_free.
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

// Creates missing parent directories and truncates any existing file. The stream state is checked
// after writing, so a failed open or a short write throws.
void writeFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "write file");
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// Renders the PEM into a memory BIO and copies it out before freeing the BIO. The write result is
// checked only after the free, so the BIO is released on both paths.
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

namespace {

// Takes ownership of p12 and frees it before the length check, so it is released even when
// encoding fails. A null p12 means creation failed, and it is reported as such.
void writePkcs12With(const std::filesystem::path& path, PKCS12* p12) {
    check(p12 != nullptr, "PKCS12_create");
    unsigned char* out = nullptr;
    const int len = i2d_PKCS12(p12, &out);
    PKCS12_free(p12);
    check(len > 0, "i2d_PKCS12");
    std::vector<unsigned char> bytes(out, out + len);
    OPENSSL_free(out);
    writeFile(path, bytes);
}

}  // namespace

void writePkcs12(const std::filesystem::path& path, X509* cert, EVP_PKEY* key,
                 const std::string& password) {
    // The zeros leave the PBE algorithms, iteration counts and MAC settings at OpenSSL's defaults.
    writePkcs12With(path, PKCS12_create(password.c_str(), "test", key, cert, nullptr, 0, 0, 0, 0, 0));
}

// Uses a private library context with the default and legacy providers loaded, which the 3DES key
// and 40-bit RC2 certificate encryption require. If either provider fails to load, p12 stays null
// and writePkcs12With throws.
void writeLegacyPkcs12(const std::filesystem::path& path, X509* cert, EVP_PKEY* key,
                       const std::string& password) {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* base = ctx ? OSSL_PROVIDER_load(ctx, "default") : nullptr;
    OSSL_PROVIDER* legacy = ctx ? OSSL_PROVIDER_load(ctx, "legacy") : nullptr;
    PKCS12* p12 = base && legacy
                      ? PKCS12_create_ex(password.c_str(), "test", key, cert, nullptr,
                                         NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                         NID_pbe_WithSHA1And40BitRC2_CBC, 0, 0, 0, ctx, nullptr)
                      : nullptr;
    // Providers are unloaded before their context is freed. The try/catch runs this on the
    // throwing path as well.
    auto release = [&] {
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (base) OSSL_PROVIDER_unload(base);
        OSSL_LIB_CTX_free(ctx);
    };
    try {
        writePkcs12With(path, p12);
    } catch (...) {
        release();
        throw;
    }
    release();
}

// Returns a default summary with parsed left false when decoding fails or trailing bytes follow
// the ContentInfo.
CmsSummary inspectCms(const std::vector<unsigned char>& cms,
                      const std::vector<unsigned char>& detachedContent) {
    CmsSummary summary;
    const unsigned char* p = cms.data();
    CMS_ContentInfo* ci = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cms.size()));
    if (ci == nullptr || p != cms.data() + cms.size()) {
        CMS_ContentInfo_free(ci);
        ERR_clear_error();
        return summary;
    }
    summary.parsed = true;
    summary.detached = CMS_is_detached(ci) == 1;
    // The get1 calls return owned stacks, so the certificate and CRL stacks are freed here. The
    // get0 signer stack belongs to ci.
    STACK_OF(X509)* certs = CMS_get1_certs(ci);
    summary.certificates = certs ? static_cast<std::size_t>(sk_X509_num(certs)) : 0;
    STACK_OF(X509_CRL)* crls = CMS_get1_crls(ci);
    summary.crls = crls ? static_cast<std::size_t>(sk_X509_CRL_num(crls)) : 0;
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(ci);
    summary.signers = signers ? static_cast<std::size_t>(sk_CMS_SignerInfo_num(signers)) : 0;
    // Only the first signer is inspected. Digest and attribute OIDs are kept in dotted numeric
    // form because OBJ_obj2txt is called with no_name = 1.
    if (summary.signers > 0) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
        X509_ALGOR* digestAlg = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, nullptr);
        if (digestAlg != nullptr) {
            const ASN1_OBJECT* obj = nullptr;
            X509_ALGOR_get0(&obj, nullptr, nullptr, digestAlg);
            char text[128];
            OBJ_obj2txt(text, sizeof text, obj, 1);
            summary.digestOid = text;
        }
        // Three vectors are filled per attribute so they stay index-aligned: the type OID, the DER
        // of its first value only (empty if there is none), and the whole attribute's DER for the
        // ordering check.
        for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
            X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, i);
            char text[128];
            OBJ_obj2txt(text, sizeof text, X509_ATTRIBUTE_get0_object(attr), 1);
            summary.signedAttributes.push_back(text);
            std::vector<unsigned char> value;
            ASN1_TYPE* first = X509_ATTRIBUTE_get0_type(attr, 0);
            unsigned char* out = nullptr;
            const int len = first ? i2d_ASN1_TYPE(first, &out) : 0;
            if (len > 0) value.assign(out, out + len);
            OPENSSL_free(out);
            summary.signedAttributeValues.push_back(value);
            unsigned char* attrDer = nullptr;
            const int attrLen = i2d_X509_ATTRIBUTE(attr, &attrDer);
            summary.signedAttributeEncodings.emplace_back();
            if (attrLen > 0) summary.signedAttributeEncodings.back().assign(attrDer, attrDer + attrLen);
            OPENSSL_free(attrDer);
        }
        // Picks the embedded certificate whose issuer and serial (or key identifier) match the
        // signer. If several match, the last one wins.
        for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
            if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs, i)) == 0) {
                summary.signerCertificate = der(sk_X509_value(certs, i));
            }
        }
    }
    sk_X509_pop_free(certs, X509_free);
    // Detached content is supplied from detachedContent. An empty literal stands in for the
    // pointer when the vector is empty, since data() may be null.
    BIO* data = summary.detached
                    ? BIO_new_mem_buf(detachedContent.empty() ? static_cast<const void*>("")
                                                            : detachedContent.data(),
                                      static_cast<int>(detachedContent.size()))
                    : nullptr;
    BIO* out = BIO_new(BIO_s_mem());
    // Checks the signature and message digest with no trust store. The signer's chain is not
    // verified, and CMS_BINARY stops line-ending translation of the content.
    summary.verified =
        CMS_verify(ci, nullptr, nullptr, data, out, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    // Only embedded content is captured. For detached signatures, the caller already holds the
    // content.
    if (!summary.detached) {
        char* bytes = nullptr;
        const long len = BIO_get_mem_data(out, &bytes);
        if (len > 0) summary.content.assign(bytes, bytes + len);
    }
    BIO_free(out);
    BIO_free(data);
    CMS_ContentInfo_free(ci);
    // A failed verify leaves errors queued, so they are cleared before returning.
    ERR_clear_error();
    return summary;
}

// A function-local static, so the PKI is built once on first use and shared read-only by every
// test afterwards.
const TestPki& TestPki::get() {
    static const TestPki pki = [] {
        TestPki p;
        p.rootKey = makeKey(KeyKind::Rsa);
        p.caKey = makeKey(KeyKind::Ec);
        p.rsaKey = makeKey(KeyKind::Rsa);
        p.ecKey = makeKey(KeyKind::Ec);
        p.otherKey = makeKey(KeyKind::Ec);
        // Serials are distinct within the chain, so issuer plus serial identifies each
        // certificate.
        p.root = makeCert("CN=Test Root,O=Quorvel Test", 1, p.rootKey.get(), nullptr, nullptr, true);
        p.ca = makeCert("CN=Test Intermediate,O=Quorvel Test", 2, p.caKey.get(), p.root.get(),
                        p.rootKey.get(), true);
        p.rsaSigner = makeCert("CN=Ana Signer,O=Quorvel Test", 0x1002, p.rsaKey.get(), p.ca.get(),
                               p.caKey.get());
        p.ecSigner = makeCert("CN=Bruno Signer,O=Quorvel Test", 0x1003, p.ecKey.get(), p.ca.get(),
                              p.caKey.get());
        p.other = makeCert("CN=Carla Other,O=Quorvel Test", 0x1004, p.otherKey.get(), p.ca.get(),
                           p.caKey.get());
        return p;
    }();
    return pki;
}

// Expects exactly one signer, one embedded certificate and no CRLs. It also checks that the
// attribute types match as a set, ignoring order.
CmsSummary expectPlatformSignature(const std::vector<unsigned char>& cms, bool detached,
                                   const std::vector<unsigned char>& content,
                                   const std::vector<unsigned char>& signerCertificate,
                                   const std::vector<std::string>& signedAttributes,
                                   const std::vector<std::vector<unsigned char>>& addedValues) {
    const CmsSummary s = inspectCms(cms, content);
    EXPECT_TRUE(s.parsed);
    EXPECT_TRUE(s.verified);
    EXPECT_EQ(s.detached, detached);
    EXPECT_EQ(s.digestOid, kSha256);
    EXPECT_EQ(s.signers, 1u);
    EXPECT_EQ(s.certificates, 1u);
    EXPECT_EQ(s.crls, 0u);
    EXPECT_EQ(s.signerCertificate, signerCertificate);
    auto sortedTypes = [](std::vector<std::string> types) {
        std::sort(types.begin(), types.end());
        return types;
    };
    EXPECT_EQ(sortedTypes(s.signedAttributes), sortedTypes(signedAttributes));
    // Adjacent encodings are compared lexicographically, so they must be strictly ascending.
    // Duplicate attributes fail as well as out-of-order ones.
    for (std::size_t i = 1; i < s.signedAttributeEncodings.size(); ++i) {
        EXPECT_LT(s.signedAttributeEncodings[i - 1], s.signedAttributeEncodings[i])
            << "signed attributes out of DER order at " << i;
    }
    // The content-type attribute names plain data (RFC 5652 11.1); CMS_verify
    // checks the message digest but not this value.
    const auto contentType = std::find(s.signedAttributes.begin(), s.signedAttributes.end(), kContentType);
    if (contentType != s.signedAttributes.end()) {
        // Expected DER of the content-type attribute's first value.
        const std::vector<unsigned char> idData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                   0xF7, 0x0D, 0x01, 0x07, 0x01};
        EXPECT_EQ(s.signedAttributeValues[static_cast<std::size_t>(contentType - s.signedAttributes.begin())],
                  idData);
    }
    // addedValues[i] is checked against the attribute named by signedAttributes[i + 2], so the
    // first two expected types carry no value check. With three expected types and two added
    // values, only one comparison runs.
    for (std::size_t i = 0; i < addedValues.size() && i + 2 < signedAttributes.size(); ++i) {
        const auto at = std::find(s.signedAttributes.begin(), s.signedAttributes.end(),
                                  signedAttributes[i + 2]);
        EXPECT_NE(at, s.signedAttributes.end());
        if (at == s.signedAttributes.end()) continue;
        EXPECT_EQ(s.signedAttributeValues[static_cast<std::size_t>(at - s.signedAttributes.begin())],
                  addedValues[i])
            << signedAttributes[i + 2];
    }
    // The embedded payload is compared only for non-detached signatures, because inspectCms leaves
    // content empty otherwise.
    if (!detached) {
        EXPECT_EQ(s.content, content);
    }
    return s;
}

}  // namespace wintest
