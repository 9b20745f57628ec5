/*
 * Installs test certificates into the file-backed certificate stores under $APPDATA/certstore.
 * installStoreSigner writes an identity as a PKCS #12 file into the MY folder and then finds it
 * again through the store API. installTestPkiStores writes the root and intermediate PEM files
 * into ROOT and CA. Every failing step goes through check, which throws std::runtime_error.
 * SignHookGuard resets the message-signing hook when it is destroyed.
 */
#include "support/policy/StoreSigner.h"

#include "win/CertStore.h"
#include "win/MessageSigner.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testpolicy {

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        // Empties OpenSSL's error queue so that a later OpenSSL step does not see this failure's
        // entries.
        ERR_clear_error();
        throw std::runtime_error(std::string("installStoreSigner: ") + what + " failed");
    }
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    // Store folders may not exist yet in a fresh data folder; trunc replaces a file left by an
    // earlier install.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(file), "writing a store file");
}

std::filesystem::path storeFolder(const char* name)
{
    const char* appData = std::getenv("APPDATA");
    check(appData != nullptr, "finding APPDATA");
    return std::filesystem::path(appData) / "certstore" / name;
}

void writePkcs12(const std::filesystem::path& path, const testpki::Identity& identity)
{
    std::unique_ptr<PKCS12, testpki::FreeWith<PKCS12_free>> p12(
        PKCS12_create("", "signer", identity.key.get(), identity.cert.get(), nullptr, 0, 0, 0, 0, 0));
    check(p12 != nullptr, "PKCS12_create");
    unsigned char* out = nullptr;
    const int length = i2d_PKCS12(p12.get(), &out);
    check(length > 0, "i2d_PKCS12");
    // i2d_PKCS12 allocated out, so the bytes are copied before it is freed.
    const std::string bytes(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    writeBytes(path, bytes);
}

}  // namespace

asn1::X509Certificate installStoreSigner(const testpki::Identity& identity, const std::string& fileName)
{
    writePkcs12(storeFolder("MY") / fileName, identity);

    const std::string wanted = identity.der();
    std::unique_ptr<win::CertStore, testpki::FreeWith<win::closeStore>> store(win::openSystemStore("MY"));
    check(store != nullptr, "opening the personal store");
    for (win::PCCertContext context = win::enumCertificatesInStore(store.get(), nullptr); context != nullptr;
         context = win::enumCertificatesInStore(store.get(), context)) {
        const std::string der(reinterpret_cast<const char*>(context->encoded), context->encodedSize);
        // A certificate is taken only if its DER matches and it reaches its private key, so the
        // returned certificate can sign.
        if (der == wanted && win::certificateHasPrivateKey(context)) {
            asn1::X509Certificate certificate(context);
            win::freeCertificateContext(context);
            return certificate;
        }
    }
    // check(false) always throws, so the return after it is never reached.
    check(false, "finding the certificate in the personal store");
    return {};
}

void installTestPkiStores()
{
    const auto& pki = testpki::TestPki::instance();
    writeBytes(storeFolder("ROOT") / "test-root.pem", pki.root.pem());
    writeBytes(storeFolder("CA") / "test-intermediate.pem", pki.intermediate.pem());
}

SignHookGuard::~SignHookGuard() { win::setSignMessageHook(nullptr); }

}  // namespace testpolicy
