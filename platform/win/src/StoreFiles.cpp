/*
 * Loads certificate contexts from store files: PEM or DER certificate files, and PKCS #12 bundles
 * that may carry a private key. loadPkcs12 caches each decoded result under the file's normalized
 * path, size and modification time. An unchanged file is therefore decoded, and its password asked
 * for, only once, failures included. Decoding reads the bundle and checks its MAC with an empty
 * password before asking the process's password provider. It retries in a library context with the
 * legacy algorithms and checks that the key belongs to the certificate. Each failure sets the
 * thread's last error and sends a diagnostic line.
 */
#include "StoreFiles.h"

#include "CertContextImpl.h"
#include "win/Diagnostics.h"
#include "win/LastError.h"
#include "win/PasswordProvider.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>

namespace win::detail {
namespace {

// Store files are certificates and key bundles, never large.
constexpr std::uintmax_t kMaxStoreFile = 4u * 1024u * 1024u;

// A unique_ptr deleter that calls the OpenSSL free function given as the template argument.
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, FreeWith<PKCS12_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;

// Empty when the certificate cannot be encoded.
std::vector<unsigned char> certDer(X509* cert) {
    unsigned char* out = nullptr;
    const int len = i2d_X509(cert, &out);
    if (len <= 0) return {};
    std::vector<unsigned char> bytes(out, out + len);
    OPENSSL_free(out);
    return bytes;
}

// The cache key. A change in size or modification time gives a new key, so a rewritten file is
// decoded again.
struct FileStamp {
    std::string path;
    std::uintmax_t size;
    std::filesystem::file_time_type modified;
    bool operator<(const FileStamp& o) const {
        return std::tie(path, size, modified) < std::tie(o.path, o.size, o.modified);
    }
};

struct Loaded {
    std::vector<unsigned char> der;  // empty when the file could not be decoded
    std::shared_ptr<EVP_PKEY> key;
    // kErrorSuccess when der holds a certificate; otherwise the reason the file was skipped.
    std::uint32_t error = kErrorSuccess;
};

std::mutex& cacheMutex() {
    static std::mutex m;
    return m;
}

// Entries are never removed, so every stamp seen stays cached for the life of the process.
std::map<FileStamp, Loaded>& cache() {
    static std::map<FileStamp, Loaded> c;
    return c;
}

// A library context with the legacy algorithms next to the default ones, for
// PKCS #12 files whose bags use the older encryptions (RC2, RC4, DES) that
// many exported key files still carry. Kept apart so that the process's own
// context stays as configured. Null when the legacy provider is missing.
// Owned for the life of the process and released at exit, providers first.
struct LegacyContext {
    OSSL_LIB_CTX* ctx = nullptr;
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;

    // If either provider fails to load, release leaves ctx null, and callers then skip the legacy
    // retry.
    LegacyContext() {
        ctx = OSSL_LIB_CTX_new();
        if (ctx != nullptr) {
            defaultProvider = OSSL_PROVIDER_load(ctx, "default");
            legacyProvider = OSSL_PROVIDER_load(ctx, "legacy");
        }
        if (defaultProvider == nullptr || legacyProvider == nullptr) release();
        ERR_clear_error();
    }
    ~LegacyContext() { release(); }
    LegacyContext(const LegacyContext&) = delete;
    LegacyContext& operator=(const LegacyContext&) = delete;

    // Providers are unloaded before the context that holds them is freed.
    void release() {
        if (legacyProvider != nullptr) OSSL_PROVIDER_unload(legacyProvider);
        if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
        OSSL_LIB_CTX_free(ctx);
        legacyProvider = defaultProvider = nullptr;
        ctx = nullptr;
    }
};

// Built once, on first use; the static's initialization is thread-safe.
OSSL_LIB_CTX* legacyContext() {
    static LegacyContext context;
    return context.ctx;
}

// With a context, an empty PKCS12 object is first made in it and d2i fills that object, so later
// decryption draws on that context's providers. On failure the object is freed and null is
// returned.
Pkcs12Ptr readPkcs12(const std::vector<unsigned char>& bytes, OSSL_LIB_CTX* ctx) {
    if (bytes.empty()) return nullptr;
    PKCS12* p12 = nullptr;
    if (ctx != nullptr) {
        p12 = PKCS12_init_ex(NID_pkcs7_data, ctx, nullptr);
        if (p12 == nullptr) return nullptr;
    }
    const unsigned char* p = bytes.data();
    PKCS12* read = d2i_PKCS12(ctx != nullptr ? &p12 : nullptr, &p, static_cast<long>(bytes.size()));
    if (read == nullptr) {
        PKCS12_free(p12);
        ERR_clear_error();
        return nullptr;
    }
    return Pkcs12Ptr(read);
}

// The key moved into the process's default library context.
std::shared_ptr<EVP_PKEY> toDefaultContext(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int len = i2d_PrivateKey(key, &der);
    if (len <= 0) return nullptr;
    const unsigned char* p = der;
    EVP_PKEY* copy = d2i_AutoPrivateKey_ex(nullptr, &p, len, nullptr, nullptr);
    OPENSSL_clear_free(der, static_cast<std::size_t>(len));
    return std::shared_ptr<EVP_PKEY>(copy, EVP_PKEY_free);
}

struct Parsed {
    int ok = 0;
    X509Ptr cert;
    std::shared_ptr<EVP_PKEY> key;
};

// `ok` is PKCS12_parse's result. Certificates beyond the one kept are freed, so only a single
// certificate comes back.
Parsed parse(PKCS12* p12, const Secret& secret) {
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* extra = nullptr;
    Parsed parsed;
    parsed.ok = PKCS12_parse(p12, secret.c_str(), &pkey, &cert, &extra);
    // Without a key, the parser returns the certificates as "other" ones: the
    // first of them is the file's certificate.
    if (parsed.ok == 1 && cert == nullptr && pkey == nullptr && extra != nullptr &&
        sk_X509_num(extra) > 0) {
        cert = sk_X509_shift(extra);
    }
    sk_X509_pop_free(extra, X509_free);
    parsed.cert.reset(cert);
    parsed.key.reset(pkey, EVP_PKEY_free);
    ERR_clear_error();
    return parsed;
}

// Decodes a PKCS #12 file, asking for the password when the MAC (RFC 7292
// 5.1) does not check with an empty one.
Loaded decodePkcs12(const std::vector<unsigned char>& bytes, const std::filesystem::path& path) {
    Loaded result;
    Pkcs12Ptr p12 = readPkcs12(bytes, nullptr);
    if (!p12) {
        result.error = kNteBadData;
        return result;
    }
    // A file protected with no password, or an empty one, opens without asking.
    const char* tryFirst[] = {"", nullptr};
    Secret secret;
    bool opened = false;
    // A file without a MAC is parsed straight away with the empty secret.
    if (PKCS12_mac_present(p12.get())) {
        for (const char* candidate : tryFirst) {
            if (PKCS12_verify_mac(p12.get(), candidate, 0) == 1) {
                opened = true;
                break;
            }
        }
        ERR_clear_error();
        if (!opened) {
            auto provider = passwordProvider();
            bool answered = false;
            try {
                // A provider that throws counts as no answer, and the file is reported as
                // cancelled.
                answered = provider && provider->password(path.string(), secret);
            } catch (...) {
                answered = false;
            }
            if (!answered) {
                result.error = kErrorCancelled;
                return result;
            }
            // The given password is checked against the MAC first, so a wrong one is reported as
            // such and not as bad data.
            if (PKCS12_verify_mac(p12.get(), secret.c_str(), static_cast<int>(secret.size())) != 1) {
                ERR_clear_error();
                result.error = kErrorInvalidPassword;
                return result;
            }
        }
    }
    // The secret is still empty here when no password had to be asked for.
    Parsed parsed = parse(p12.get(), secret);
    if (parsed.ok != 1) {
        // Bags under algorithms that the default context no longer offers.
        Pkcs12Ptr legacy = legacyContext() ? readPkcs12(bytes, legacyContext()) : nullptr;
        if (legacy) {
            parsed = parse(legacy.get(), secret);
            if (parsed.ok == 1 && parsed.key) {
                // A key that cannot be moved to the default context fails the whole load.
                parsed.key = toDefaultContext(parsed.key.get());
                if (!parsed.key) parsed.ok = 0;
            }
        }
    }
    secret.clear();
    ERR_clear_error();
    if (parsed.ok != 1 || !parsed.cert) {
        result.error = kNteBadData;
        return result;
    }
    if (parsed.key && X509_check_private_key(parsed.cert.get(), parsed.key.get()) != 1) {
        // A key that does not belong to the certificate could never sign for it.
        ERR_clear_error();
        result.error = kNteBadData;
        return result;
    }
    result.der = certDer(parsed.cert.get());
    if (result.der.empty()) {
        ERR_clear_error();
        result.error = kNteBadData;
        return result;
    }
    result.key = std::move(parsed.key);
    return result;
}

// Short reason texts for the diagnostic line; any other code reads as an unusable file.
std::string describe(std::uint32_t error) {
    switch (error) {
    case kErrorCancelled: return "no password given";
    case kErrorInvalidPassword: return "wrong password";
    case kErrorFileNotFound: return "cannot be read";
    default: return "not a usable PKCS #12 file";
    }
}

}  // namespace

// Compares the extension case-insensitively, so "KEY.PFX" and "key.p12" both match.
bool isPkcs12Name(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".p12" || ext == ".pfx";
}

// Rejects files over 4 MiB and returns false on a short read, which catches a file that shrank
// after its size was taken.
bool readWholeFile(const std::filesystem::path& path, std::vector<unsigned char>& out) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxStoreFile) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return in.gcount() == static_cast<std::streamsize>(out.size());
}

std::vector<PCCertContext> loadPkcs12(const std::filesystem::path& path) {
    std::error_code ec;
    // If the size or modification time cannot be read, the file counts as not found and no cache
    // entry is made.
    FileStamp stamp{path.lexically_normal().string(), std::filesystem::file_size(path, ec), {}};
    if (!ec) stamp.modified = std::filesystem::last_write_time(path, ec);
    if (ec) {
        setLastError(kErrorFileNotFound);
        diagnostic("skipped " + path.string() + ": " + describe(kErrorFileNotFound));
        return {};
    }
    // The lock is held through decoding, including any password prompt, so concurrent loads wait
    // and each stamp is decoded once.
    std::unique_lock<std::mutex> lock(cacheMutex());
    auto found = cache().find(stamp);
    if (found == cache().end()) {
        Loaded loaded;
        std::vector<unsigned char> bytes;
        if (!readWholeFile(path, bytes)) {
            loaded.error = kErrorFileNotFound;
        } else {
            loaded = decodePkcs12(bytes, path);
        }
        // The raw bytes are wiped because they may hold the encrypted key.
        OPENSSL_cleanse(bytes.data(), bytes.size());
        if (loaded.error != kErrorSuccess) {
            diagnostic("skipped " + path.string() + ": " + describe(loaded.error));
        }
        // Failures are cached too, so a cancelled or wrong password is not asked for again until
        // the file changes.
        found = cache().emplace(stamp, std::move(loaded)).first;
    }
    const Loaded& entry = found->second;
    if (entry.der.empty()) {
        setLastError(entry.error);
        return {};
    }
    // Each call makes a new context from the cached DER and the shared key.
    PCCertContext ctx = makeContext(entry.der.data(), entry.der.size(), entry.key, path.string());
    if (ctx == nullptr) return {};
    return {ctx};
}

// Not cached: the file is read and decoded on every call.
std::vector<PCCertContext> loadCertificateFile(const std::filesystem::path& path) {
    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, bytes)) {
        setLastError(kErrorFileNotFound);
        diagnostic("skipped " + path.string() + ": cannot be read");
        return {};
    }
    std::vector<PCCertContext> contexts;
    static const std::string kPemMark = "-----BEGIN";
    // The file counts as PEM if the marker occurs anywhere in it; otherwise the whole file is
    // taken as one DER certificate.
    const bool pem = std::search(bytes.begin(), bytes.end(), kPemMark.begin(), kPemMark.end()) !=
                     bytes.end();
    if (pem) {
        BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        // Reads every PEM certificate in order until none is left; ones that makeContext rejects
        // are skipped.
        while (bio) {
            X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
            if (!cert) break;
            const auto der = certDer(cert.get());
            if (PCCertContext ctx = makeContext(der.data(), der.size(), nullptr, path.string())) {
                contexts.push_back(ctx);
            }
        }
        ERR_clear_error();  // the end of the PEM data is reported as an error
    } else if (!bytes.empty()) {
        if (PCCertContext ctx = makeContext(bytes.data(), bytes.size(), nullptr, path.string())) {
            contexts.push_back(ctx);
        }
    }
    // A file yielding no certificate sets kCryptEAsn1BadTag and is reported as skipped.
    if (contexts.empty()) {
        setLastError(kCryptEAsn1BadTag);
        diagnostic("skipped " + path.string() + ": no certificate in it");
    }
    return contexts;
}

}  // namespace win::detail
