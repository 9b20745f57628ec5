/*
 * Supplies passwords for protected files through a process-wide provider, set with
 * setPasswordProvider and read with passwordProvider. Three providers are defined: one reads a
 * file on each call, one reads a descriptor once and caches it, and one calls a function. Secret
 * holds the text and wipes its bytes with OPENSSL_cleanse when it is cleared, assigned over or
 * destroyed. The file and descriptor providers keep only the first line of what they read.
 */
#include "win/PasswordProvider.h"

#include <openssl/crypto.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>

namespace win {
namespace {

std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}

// Handed out as a shared_ptr, so a caller's copy stays alive while another thread replaces the
// provider.
std::shared_ptr<PasswordProvider>& providerSlot() {
    static std::shared_ptr<PasswordProvider> provider;
    return provider;
}

// Cuts `text` at its first line end, wiping what is cut away.
void keepFirstLine(std::string& text) {
    // Cuts at either CR or LF, so "pw\r\nrest" becomes "pw" and the cut bytes are wiped before the
    // resize.
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        OPENSSL_cleanse(&text[end], text.size() - end);
        text.resize(end);
    }
}

}  // namespace

Secret::~Secret() { clear(); }

// Swapping leaves `other` empty, so the password bytes exist in one object only.
Secret::Secret(Secret&& other) noexcept : value_() {
    value_.swap(other.value_);
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        // The old value is wiped before the incoming one takes its place.
        clear();
        value_.swap(other.value_);
    }
    return *this;
}

void Secret::clear() noexcept {
    if (!value_.empty()) OPENSSL_cleanse(&value_[0], value_.size());
    value_.clear();
}

FilePasswordProvider::FilePasswordProvider(std::string path) : path_(std::move(path)) {}

// The file is reopened and reread on every call; the item name is ignored.
bool FilePasswordProvider::password(const std::string&, Secret& out) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return false;
    std::string text;
    // The file holds a password, not a document: a bounded read.
    constexpr std::size_t kMax = 4096;
    text.reserve(kMax);
    char c;
    while (text.size() < kMax && in.get(c)) text.push_back(c);
    if (in.bad()) {
        // Moving the partial text into a Secret wipes it when `wipe` goes out of scope.
        Secret wipe(std::move(text));
        return false;
    }
    keepFirstLine(text);
    out = Secret(std::move(text));
    return true;
}

DescriptorPasswordProvider::DescriptorPasswordProvider(int fd) : fd_(fd) {}

bool DescriptorPasswordProvider::password(const std::string&, Secret& out) {
    // The descriptor is read on the first call only and the result is cached, because its data is
    // consumed by reading.
    if (!read_) {
        read_ = true;
        std::string text;
        constexpr std::size_t kMax = 4096;
        text.reserve(kMax);
        char buffer[256];
        ok_ = fd_ >= 0;
        // Reads until end of data, a non-EINTR error, or at least 4096 bytes, since each read may
        // add up to 256 bytes past the check.
        while (ok_ && text.size() < kMax) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                ok_ = false;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        OPENSSL_cleanse(buffer, sizeof buffer);
        keepFirstLine(text);
        secret_ = Secret(std::move(text));
        // After a failed read nothing is kept, and this call and every later one return false.
        if (!ok_) secret_.clear();
    }
    if (!ok_) return false;
    // Each caller gets its own copy; the cached secret stays for later calls.
    out = Secret(std::string(secret_.c_str(), secret_.size()));
    return true;
}

CallbackPasswordProvider::CallbackPasswordProvider(Callback callback)
    : callback_(std::move(callback)) {}

bool CallbackPasswordProvider::password(const std::string& item, Secret& out) {
    // An empty callback answers false, as if no password were given.
    return callback_ && callback_(item, out);
}

void setPasswordProvider(std::shared_ptr<PasswordProvider> provider) {
    std::lock_guard<std::mutex> lock(providerMutex());
    providerSlot() = std::move(provider);
}

std::shared_ptr<PasswordProvider> passwordProvider() {
    std::lock_guard<std::mutex> lock(providerMutex());
    return providerSlot();
}

}  // namespace win
