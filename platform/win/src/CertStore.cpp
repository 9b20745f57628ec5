/*
 * Opens the "MY", "CA" and "ROOT" stores as folders under APPDATA/certstore and walks their
 * certificates. openSystemStore loads each regular file whose name does not start with a dot, in
 * sorted path order, reading PKCS #12 files of the personal store through loadPkcs12 and any other
 * file through loadCertificateFile; the store keeps one reference per context.
 * findCertificateInStore resumes after the position of the previous context, which it always
 * releases, and returns a new reference to the next match. enumCertificatesInStore can therefore
 * be called in a loop with its own result until it returns null.
 */
#include "win/CertStore.h"

#include "CertContextImpl.h"
#include "CertStoreImpl.h"
#include "StoreFiles.h"
#include "win/Diagnostics.h"
#include "win/LastError.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace win {

namespace {

namespace fs = std::filesystem;

// The stored DER is parsed again on each call and the subject's bytes are compared exactly; a
// certificate that does not parse never matches, and an empty blob matches only an empty subject
// encoding.
bool subjectIs(PCCertContext context, const CryptBlob& name) {
    const unsigned char* p = context->encoded;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(context->encodedSize));
    if (cert == nullptr) {
        ERR_clear_error();
        return false;
    }
    // OpenSSL keeps the name as it was received, so this compares the
    // certificate's own encoding with the one searched for.
    const unsigned char* der = nullptr;
    std::size_t derLen = 0;
    bool equal = false;
    if (X509_NAME_get0_der(X509_get_subject_name(cert), &der, &derLen) == 1) {
        equal = derLen == name.size && (derLen == 0 || std::memcmp(der, name.data, derLen) == 0);
    }
    X509_free(cert);
    ERR_clear_error();
    return equal;
}

}  // namespace

HCertStore openSystemStore(const char* name) noexcept {
    try {
        if (name == nullptr) {
            setLastError(kErrorInvalidParameter);
            return nullptr;
        }
        // The name is compared without regard to case, and the upper-case form is also the folder
        // name, so "my" opens .../certstore/MY.
        std::string upper(name);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (upper != "MY" && upper != "CA" && upper != "ROOT") {
            setLastError(kErrorInvalidParameter);
            return nullptr;
        }
        const char* appData = std::getenv("APPDATA");
        if (appData == nullptr || *appData == '\0') {
            setLastError(kErrorFileNotFound);
            return nullptr;
        }
        const fs::path folder = fs::path(appData) / "certstore" / upper;
        auto store = std::make_unique<CertStore>();
        std::error_code ec;
        const auto status = fs::status(folder, ec);
        // A missing folder gives an empty store, not an error, and the last error is not set on
        // this path.
        if (status.type() == fs::file_type::not_found) return store.release();
        if (ec || status.type() != fs::file_type::directory) {
            setLastError(kErrorAccessDenied);
            return nullptr;
        }
        std::vector<fs::path> files;
        // Iteration stops at the first error, and that error then fails the whole open instead of
        // returning a partial store.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string fileName = it->path().filename().string();
            // Names starting with a dot are skipped, and so is any entry whose type cannot be
            // read.
            if (fileName.empty() || fileName[0] == '.') continue;
            std::error_code typeError;
            if (it->is_regular_file(typeError)) files.push_back(it->path());
        }
        if (ec) {
            setLastError(kErrorAccessDenied);
            return nullptr;
        }
        // Sorting makes the enumeration order the same on every run, whatever order the directory
        // lists its entries in.
        std::sort(files.begin(), files.end());
        const bool personal = upper == "MY";
        for (const auto& file : files) {
            // Whatever contexts the loader returns are appended; an empty result adds nothing and
            // does not fail the open.
            auto found = personal && detail::isPkcs12Name(file) ? detail::loadPkcs12(file)
                                                                : detail::loadCertificateFile(file);
            store->contexts.insert(store->contexts.end(), found.begin(), found.end());
        }
        setLastError(kErrorSuccess);
        return store.release();
    } catch (...) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
}

bool closeStore(HCertStore store) noexcept {
    delete store;
    return true;
}

PCCertContext findCertificateInStore(HCertStore store, std::uint32_t encodingType,
                                     std::uint32_t findFlags, std::uint32_t findType,
                                     const void* findPara, PCCertContext previous) noexcept {
    // Every rejection releases previous, just as the success path does, so a caller looping on the
    // result never keeps that reference.
    if (store == nullptr || findFlags != 0 || (encodingType & kX509AsnEncoding) == 0 ||
        (findType != kCertFindAny && findType != kCertFindSubjectName) ||
        (findType == kCertFindSubjectName && findPara == nullptr)) {
        freeCertificateContext(previous);
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::size_t start = 0;
    if (previous != nullptr) {
        // previous is found by pointer identity, so it must be a context held by this store;
        // another context with equal bytes is not found.
        auto at = std::find(store->contexts.begin(), store->contexts.end(), previous);
        freeCertificateContext(previous);
        if (at == store->contexts.end()) {
            setLastError(kErrorInvalidParameter);
            return nullptr;
        }
        // The search resumes right after previous: if previous sits at index 2, candidates start
        // at index 3.
        start = static_cast<std::size_t>(at - store->contexts.begin()) + 1;
    }
    for (std::size_t i = start; i < store->contexts.size(); ++i) {
        PCCertContext candidate = store->contexts[i];
        if (findType == kCertFindAny ||
            subjectIs(candidate, *static_cast<const CryptBlob*>(findPara))) {
            return duplicateCertificateContext(candidate);
        }
    }
    // Reaching the end sets kCryptENotFound, which is also how a loop over the store learns that
    // it is done.
    setLastError(kCryptENotFound);
    return nullptr;
}

PCCertContext enumCertificatesInStore(HCertStore store, PCCertContext previous) noexcept {
    return findCertificateInStore(store, kX509AsnEncoding | kPkcs7AsnEncoding, 0, kCertFindAny,
                                  nullptr, previous);
}

}  // namespace win
