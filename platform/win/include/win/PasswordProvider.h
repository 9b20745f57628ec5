#pragma once
// Passwords of the PKCS #12 files in the personal store ("MY"). The stand-in
// asks the program's provider once per file it has to open; the answer lives
// in a Secret, whose memory is wiped when it is destroyed, and is dropped as
// soon as the file is decoded. Nothing here logs or stores a password.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace win {

// A byte string that wipes its storage when destroyed or replaced. Not
// copyable, so that a password has one owner.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string value) : value_(std::move(value)) {}
    ~Secret();
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;

    const char* c_str() const { return value_.c_str(); }
    std::size_t size() const { return value_.size(); }
    bool empty() const { return value_.empty(); }
    void clear() noexcept;

private:
    std::string value_;
};

class PasswordProvider {
public:
    virtual ~PasswordProvider() = default;
    // Asks for the password of the file `item` (its path). Returns false when
    // the password is not available or the user cancelled; `out` is then
    // ignored. May throw; the stand-in treats a throw like a cancel.
    virtual bool password(const std::string& item, Secret& out) = 0;
};

// Reads the password from a file on every request: the file's first line,
// without its line end. An unreadable file answers false.
class FilePasswordProvider : public PasswordProvider {
public:
    explicit FilePasswordProvider(std::string path);
    bool password(const std::string& item, Secret& out) override;

private:
    std::string path_;
};

// Reads the password from an open descriptor (a pipe, for instance), up to its
// end, at the first request: the first line without its line end. A
// descriptor can be read only once, so the secret is held, wiped on
// destruction, for the later requests of the same run. The descriptor is not
// closed.
class DescriptorPasswordProvider : public PasswordProvider {
public:
    explicit DescriptorPasswordProvider(int fd);
    bool password(const std::string& item, Secret& out) override;

private:
    int fd_;
    bool read_ = false;
    bool ok_ = false;
    Secret secret_;
};

// Forwards each request to a function (a terminal or dialog prompt of the
// program's user-interface provider).
class CallbackPasswordProvider : public PasswordProvider {
public:
    using Callback = std::function<bool(const std::string& item, Secret& out)>;
    explicit CallbackPasswordProvider(Callback callback);
    bool password(const std::string& item, Secret& out) override;

private:
    Callback callback_;
};

// The provider that the personal store asks; null (the default) means that
// only files without a password (or with an empty one) can be opened.
void setPasswordProvider(std::shared_ptr<PasswordProvider> provider);
std::shared_ptr<PasswordProvider> passwordProvider();

}  // namespace win
