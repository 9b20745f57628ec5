/*
 * Implements the personal-certificate choice that selectCertificateFromStore hands to a
 * process-wide CertificateSelector. That call takes its own reference to each context of the
 * store, passes the list to the configured selector and releases the list afterwards, so a
 * selector must return a new reference, or null with the last error set through cancelled. The
 * selectors choose by subject text, by a certificate or PKCS #12 file, through a numbered menu on
 * a stream, or from a queue of scripted indices. A mutex guards the slot that holds the selector,
 * so it can be replaced while other calls run.
 */
#include "win/CertificateSelector.h"

#include "StoreFiles.h"
#include "win/Diagnostics.h"
#include "win/LastError.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <istream>
#include <mutex>
#include <ostream>

namespace win {
namespace {

struct X509Free {
    void operator()(X509* p) const noexcept { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Returns null for bytes that do not parse; the OpenSSL error queue is cleared either way.
X509Ptr parse(PCCertContext context) {
    const unsigned char* p = context->encoded;
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(context->encodedSize)));
    ERR_clear_error();
    return cert;
}

// Prints the name into a memory BIO with the given X509_NAME_print_ex flags; any failure yields an
// empty string.
std::string nameText(const X509_NAME* name, unsigned long flags) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return {};
    std::string text;
    if (X509_NAME_print_ex(bio, name, 0, flags) >= 0) {
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio, &data);
        if (len > 0) text.assign(data, static_cast<std::size_t>(len));
    }
    BIO_free(bio);
    ERR_clear_error();
    return text;
}

// A subject matches in any of four spellings: OpenSSL's one-line form, RFC 2253 text in either
// entry order, or the common name alone.
bool subjectMatches(PCCertContext context, const std::string& wanted) {
    X509Ptr cert = parse(context);
    if (!cert) return false;
    const X509_NAME* name = X509_get_subject_name(cert.get());
    if (subjectOneLine(context) == wanted) return true;
    // RFC 2253 lists the name from its last entry; people also write it from the first.
    const unsigned long rfc2253 = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
    if (nameText(name, rfc2253) == wanted || nameText(name, rfc2253 & ~XN_FLAG_DN_REV) == wanted) {
        return true;
    }
    // X509_NAME_get_text_by_NID returns -1 when the name has no common name, which the len >= 0
    // test turns into no match.
    char cn[1024];
    const int len = X509_NAME_get_text_by_NID(const_cast<X509_NAME*>(name), NID_commonName, cn,
                                              sizeof cn);
    ERR_clear_error();
    return len >= 0 && wanted == std::string(cn, static_cast<std::size_t>(len));
}

// Logs the reason, sets the error (kErrorCancelled unless another is given) and returns null, so
// each failed selection leaves both a diagnostic line and a last error.
PCCertContext cancelled(const std::string& why, std::uint32_t error = kErrorCancelled) {
    diagnostic("certificate selection: " + why);
    setLastError(error);
    return nullptr;
}

// Function-local statics are set up on first use, in a thread-safe way, whatever the order in
// which translation units are initialized.
std::mutex& selectorMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<CertificateSelector>& selectorSlot() {
    static std::shared_ptr<CertificateSelector> selector;
    return selector;
}

}  // namespace

// Returns an empty string for a null or unparsable context.
std::string subjectOneLine(PCCertContext context) {
    if (context == nullptr) return {};
    X509Ptr cert = parse(context);
    if (!cert) return {};
    char* line = X509_NAME_oneline(X509_get_subject_name(cert.get()), nullptr, 0);
    if (line == nullptr) {
        ERR_clear_error();
        return {};
    }
    std::string text(line);
    OPENSSL_free(line);
    return text;
}

PCCertContext CancelSelector::select(const std::vector<PCCertContext>&) {
    return cancelled("cancelled");
}

SubjectSelector::SubjectSelector(std::string subject) : subject_(std::move(subject)) {}

// When several certificates match, those with a private key are preferred; if none has one, all
// matches stay. Exactly one must remain: none fails with kCryptENotFound, several with
// kErrorInvalidParameter. For example, two matches of which only one has a key give that one.
PCCertContext SubjectSelector::select(const std::vector<PCCertContext>& offered) {
    std::vector<PCCertContext> matches;
    std::copy_if(offered.begin(), offered.end(), std::back_inserter(matches),
                 [&](PCCertContext c) { return subjectMatches(c, subject_); });
    if (matches.size() > 1) {
        std::vector<PCCertContext> withKey;
        std::copy_if(matches.begin(), matches.end(), std::back_inserter(withKey),
                     certificateHasPrivateKey);
        if (!withKey.empty()) matches = withKey;
    }
    if (matches.empty()) {
        return cancelled("no certificate with the subject \"" + subject_ + "\"", kCryptENotFound);
    }
    if (matches.size() > 1) {
        return cancelled("several certificates with the subject \"" + subject_ + "\"",
                         kErrorInvalidParameter);
    }
    return duplicateCertificateContext(matches.front());
}

FileSelector::FileSelector(std::string path) : path_(std::move(path)) {}

PCCertContext FileSelector::select(const std::vector<PCCertContext>& offered) {
    // A PKCS #12 file is loaded on its own and its context is returned even if it is not among
    // those offered; when nothing loads, the loader's last error is kept.
    if (detail::isPkcs12Name(path_)) {
        auto found = detail::loadPkcs12(path_);
        if (found.empty()) {
            const std::uint32_t error = getLastError();
            return cancelled("cannot use " + path_, error);
        }
        // The loaded reference goes to the caller as it is.
        return found.front();  // a PKCS #12 file gives one context
    }
    // Any other file only serves to recognize a certificate of the store: the first offered
    // context whose DER equals the file's first certificate byte for byte is chosen.
    auto certs = detail::loadCertificateFile(path_);
    PCCertContext chosen = nullptr;
    for (PCCertContext c : offered) {
        if (chosen == nullptr && !certs.empty() && c->encodedSize == certs.front()->encodedSize &&
            std::equal(c->encoded, c->encoded + c->encodedSize, certs.front()->encoded)) {
            chosen = duplicateCertificateContext(c);
        }
    }
    // Every context of the file is released whether or not one matched; the chosen one is a
    // separate reference to the store's context.
    for (PCCertContext c : certs) freeCertificateContext(c);
    if (chosen == nullptr) {
        return cancelled("the certificate of " + path_ + " is not in the store", kCryptENotFound);
    }
    return chosen;
}

MenuSelector::MenuSelector(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

PCCertContext MenuSelector::select(const std::vector<PCCertContext>& offered) {
    if (offered.empty()) {
        out_ << "The personal certificate store holds no certificate.\n";
        return cancelled("the store is empty");
    }
    out_ << "Certificates of the personal store:\n";
    for (std::size_t i = 0; i < offered.size(); ++i) {
        out_ << "  " << (i + 1) << ") " << subjectOneLine(offered[i])
             << (certificateHasPrivateKey(offered[i]) ? "" : "  (no private key)") << "\n";
    }
    for (;;) {
        out_ << "Choose a certificate (1-" << offered.size() << ", empty line to cancel): "
             << std::flush;
        std::string line;
        // End of input, an empty line or a lone carriage return left by a Windows line end
        // cancels.
        if (!std::getline(in_, line) || line.empty() || line == "\r") {
            out_ << "\n";
            return cancelled("cancelled");
        }
        std::size_t used = 0;
        unsigned long choice = 0;
        try {
            choice = std::stoul(line, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // The whole line must be consumed, so "2x" is refused; the 1-based answer then becomes an
        // index, e.g. 3 with three offered picks offered[2].
        if (used > 0 && used == line.size() && choice >= 1 && choice <= offered.size()) {
            return duplicateCertificateContext(offered[choice - 1]);
        }
        out_ << "Not a number from the list.\n";
    }
}

ScriptedSelector::ScriptedSelector(std::deque<std::optional<std::size_t>> answers)
    : answers_(std::move(answers)) {}

PCCertContext ScriptedSelector::select(const std::vector<PCCertContext>& offered) {
    // Each call consumes one answer; an empty optional is a cancel, and a 0-based index past the
    // list cancels too.
    if (answers_.empty()) return cancelled("no scripted answer left");
    const auto answer = answers_.front();
    answers_.pop_front();
    if (!answer) return cancelled("cancelled");
    if (*answer >= offered.size()) return cancelled("scripted answer out of range");
    return duplicateCertificateContext(offered[*answer]);
}

void setCertificateSelector(std::shared_ptr<CertificateSelector> selector) {
    std::lock_guard<std::mutex> lock(selectorMutex());
    selectorSlot() = std::move(selector);
}

PCCertContext selectCertificateFromStore(HCertStore store, void*, const char*, const char*,
                                         std::uint32_t, std::uint32_t, void*) noexcept {
    try {
        if (store == nullptr) {
            setLastError(kErrorInvalidParameter);
            return nullptr;
        }
        // The selector is copied under the lock and used outside it, so a slow or interactive
        // selection does not block setCertificateSelector, and a selector replaced in the meantime
        // stays alive until this call ends.
        std::shared_ptr<CertificateSelector> selector;
        {
            std::lock_guard<std::mutex> lock(selectorMutex());
            selector = selectorSlot();
        }
        // The offered contexts are released however the selection ends.
        struct Offered {
            std::vector<PCCertContext> contexts;
            ~Offered() {
                for (PCCertContext c : contexts) freeCertificateContext(c);
            }
        } offered;
        // Each enumeration step releases the previous context, so the list keeps its own
        // duplicate; the loop ends when the enumeration returns null.
        for (PCCertContext c = enumCertificatesInStore(store, nullptr); c != nullptr;
             c = enumCertificatesInStore(store, c)) {
            try {
                offered.contexts.push_back(duplicateCertificateContext(c));
            } catch (...) {
                // If push_back throws, the duplicate is not stored and the enumeration would never
                // release c, so both references are dropped here before rethrowing.
                freeCertificateContext(c);  // the duplicate
                freeCertificateContext(c);  // the enumeration's own reference
                throw;
            }
        }
        PCCertContext chosen = nullptr;
        try {
            // A selector that throws counts as a cancel, not as an out-of-memory failure.
            chosen = selector ? selector->select(offered.contexts) : cancelled("no selection configured");
        } catch (...) {
            chosen = cancelled("the selection failed");
        }
        // Success clears the last error; a null choice keeps the error its selector set.
        if (chosen != nullptr) setLastError(kErrorSuccess);
        return chosen;
    } catch (...) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
}

}  // namespace win
