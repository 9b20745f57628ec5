#include "pdfhost/WindowsOptions.h"

#include "pdfhost/PdfHostCommand.h"

#include "hoststandin/HostStandIn.h"
#include "win/CertificateSelector.h"
#include "win/Diagnostics.h"
#include "win/LastError.h"
#include "win/PasswordProvider.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pdfhost {
namespace {

const char* const bySubject = "certificate-subject";
const char* const byFile = "certificate-file";
const char* const passwordFile = "password-file";
const char* const passwordFd = "password-fd";

const std::string* given(const CommandLine& cl, const char* name)
{
    auto found = cl.extra.find(name);
    return found == cl.extra.end() ? nullptr : &found->second;
}

// The values of two options that exclude each other (null when not given);
// both at once, or an empty value, is a usage error.
std::pair<const std::string*, const std::string*> eitherOf(const CommandLine& cl, const char* first,
                                                           const char* second)
{
    std::pair<const std::string*, const std::string*> values{given(cl, first), given(cl, second)};
    if (values.first != nullptr && values.second != nullptr)
        throw UsageError(std::string("give either --") + first + " or --" + second + ", not both");
    if (values.first != nullptr && values.first->empty())
        throw UsageError(std::string("--") + first + " expects a value");
    if (values.second != nullptr && values.second->empty())
        throw UsageError(std::string("--") + second + " expects a value");
    return values;
}

// A descriptor number as the shell gives it: decimal digits only, of a
// descriptor that the run was given open (else its password would be
// missing without a word of why).
int descriptorNumber(const std::string& text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(std::string("--") + passwordFd + " expects a descriptor number, not \"" + text + "\"");
    const int fd = std::atoi(text.c_str());
    if (::fcntl(fd, F_GETFD) == -1)
        throw UsageError(std::string("--") + passwordFd + " " + text + ": descriptor " + text +
                         " is not open: open it for the run (e.g. " + text + "<password.txt) or give --" +
                         passwordFile + " FILE");
    return fd;
}

// A run that cannot ask and was given no certificate option: the selection is
// cancelled, and the run says which option gives the certificate.
class NoCertificateOption : public win::CancelSelector {
public:
    explicit NoCertificateOption(Command command) : command_(command) {}
    win::PCCertContext select(const std::vector<win::PCCertContext>& offered) override
    {
        missingOption(std::string(command_ == Command::Timestamp
                                      ? "a certificate is needed to sign the time-stamp request (a socket:// "
                                        "server takes signed requests)"
                                      : "no certificate was chosen") +
                      ": give --" + byFile + " FILE (a PKCS #12 file) or --" + bySubject +
                      " SUBJECT (a certificate of the personal store), or run on a terminal to choose from a menu");
        return win::CancelSelector::select(offered);
    }

private:
    Command command_;
};

// The personal store takes a file named .p12 or .pfx (any case) as PKCS #12.
bool pkcs12Name(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".p12" || extension == ".pfx";
}

// The file of --certificate-file; what the store says of it is said by the
// option's own line (CertificateFileOption).
std::string& certificateFile()
{
    static std::string path;
    return path;
}

// The store's line of a PKCS #12 file it left out because no password was
// given for it.
bool skippedWithoutPassword(const std::string& line)
{
    const std::string ending = ": no password given";
    return line.rfind("skipped ", 0) == 0 && line.size() > ending.size() &&
           line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
}

// The store files left out in this run, and why ("PATH: wrong password").
std::vector<std::string>& skippedFiles()
{
    static std::vector<std::string> files;
    return files;
}

void printDiagnostic(const std::string& line)
{
    if (line.rfind("skipped ", 0) == 0)
        skippedFiles().push_back(line.substr(8));
    const std::string& file = certificateFile();
    if (!file.empty() && line.find(file) != std::string::npos)
        return;
    // With a PKCS #12 file chosen, the other files of MY are not asked for
    // (OnlyTheChosenFile): that they were left out is no news.
    if (!file.empty() && pkcs12Name(file) && skippedWithoutPassword(line))
        return;
    notice(line);
}

// The certificate of --certificate-file: a file that gives none is a mistake of
// the command line, reported as one line that names the option and the reason
// (missingOption) in place of the stand-in's own lines about that file.
class CertificateFileOption : public win::FileSelector {
public:
    explicit CertificateFileOption(std::string path) : win::FileSelector(path), path_(std::move(path)) {}

    win::PCCertContext select(const std::vector<win::PCCertContext>& offered) override
    {
        win::PCCertContext chosen = win::FileSelector::select(offered);
        const std::uint32_t error = win::getLastError();
        if (chosen != nullptr)
            return chosen;
        const std::string option = std::string("--") + byFile + " " + path_ + ": ";
        switch (error) {
        case win::kErrorInvalidPassword:
            missingOption(option + "wrong password (from --" + passwordFile + " or --" + passwordFd + ")");
            break;
        case win::kErrorCancelled:
            if (!optionsMissing())
                missingOption(option + "no password was given: give --" + passwordFile + " FILE or --" +
                              passwordFd + " N");
            break;
        case win::kErrorFileNotFound:
            missingOption(option + "cannot be read");
            break;
        default:
            missingOption(option +
                          (pkcs12Name(path_)
                               ? std::string("not a PKCS #12 file")
                               : std::string("its certificate is not in the personal store (a PKCS #12 file, "
                                             "with its key, is named .p12 or .pfx)")));
            break;
        }
        return nullptr;
    }

private:
    std::string path_;
};

// The folder of the personal store, as the stand-in reads it.
std::string personalStore()
{
    const char* appData = std::getenv("APPDATA");
    return (std::filesystem::path(appData != nullptr ? appData : "") / "certstore" / "MY").string();
}

// The certificate of --certificate-subject: a subject that no certificate of
// the personal store has, or that several have, is a mistake of the command
// line, said in one line that names the store (missingOption) in place of
// the module's refusal of a signing without a certificate.
class CertificateSubjectOption : public win::SubjectSelector {
public:
    explicit CertificateSubjectOption(std::string subject) : win::SubjectSelector(subject), subject_(std::move(subject))
    {
    }

    win::PCCertContext select(const std::vector<win::PCCertContext>& offered) override
    {
        win::PCCertContext chosen = win::SubjectSelector::select(offered);
        if (chosen != nullptr)
            return chosen;
        const std::uint32_t error = win::getLastError();
        const std::string option = std::string("--") + bySubject + " \"" + subject_ + "\": ";
        if (error == win::kErrorInvalidParameter) {
            missingOption(option + "several certificates of that subject in MY (" + personalStore() +
                          "): give --" + byFile + " FILE");
        } else if (!skippedFiles().empty()) {
            // The certificate may be in a file that could not be opened.
            std::string skipped;
            for (const auto& why : skippedFiles())
                skipped += (skipped.empty() ? "" : "; ") + why;
            missingOption(option + "no certificate of that subject in MY (" + personalStore() +
                          ") among the files that could be opened; left out: " + skipped);
        } else {
            std::string held;
            for (win::PCCertContext c : offered)
                held += (held.empty() ? "" : "; ") + win::subjectOneLine(c);
            missingOption(option + "no certificate of that subject in MY (" + personalStore() + ")" +
                          (held.empty() ? std::string(", which holds none") : ", which holds: " + held));
        }
        win::setLastError(error);
        return nullptr;
    }

private:
    std::string subject_;
};

// The password of the chosen PKCS #12 file only: the other files of the
// personal store are not asked for (and are left out of it for the run).
class OnlyTheChosenFile : public win::PasswordProvider {
public:
    OnlyTheChosenFile(std::string path, std::shared_ptr<win::PasswordProvider> inner)
        : path_(std::move(path)), inner_(std::move(inner))
    {
    }

    bool password(const std::string& item, win::Secret& out) override
    {
        std::error_code ec;
        if (item != path_ && !std::filesystem::equivalent(item, path_, ec))
            return false;
        return inner_->password(item, out);
    }

private:
    std::string path_;
    std::shared_ptr<win::PasswordProvider> inner_;
};

// A certificate file that cannot be read, or a .p12/.pfx file that is not
// PKCS #12 at all, is told before the module is loaded.
void requireCertificateFile(const std::string& path)
{
    const std::string option = std::string("--") + byFile + " " + path + ": ";
    const std::string problem = unreadableFile(path);
    if (!problem.empty())
        throw UsageError(option + problem);
    if (!pkcs12Name(path))
        return;
    BIO* in = BIO_new_file(path.c_str(), "rb");
    PKCS12* p12 = in == nullptr ? nullptr : d2i_PKCS12_bio(in, nullptr);
    BIO_free(in);
    ERR_clear_error();
    if (p12 == nullptr)
        throw UsageError(option + "not a PKCS #12 file");
    PKCS12_free(p12);
}

void chooseSelector(const CommandLine& cl)
{
    auto [subject, file] = eitherOf(cl, bySubject, byFile);
    certificateFile() = file != nullptr ? *file : std::string();
    if (subject != nullptr) {
        win::setCertificateSelector(std::make_shared<CertificateSubjectOption>(*subject));
    } else if (file != nullptr) {
        requireCertificateFile(*file);
        win::setCertificateSelector(std::make_shared<CertificateFileOption>(*file));
    } else if (asksOnTheTerminal(cl)) {
        win::setCertificateSelector(std::make_shared<win::MenuSelector>(std::cin, std::cerr));
    } else {
        win::setCertificateSelector(std::make_shared<NoCertificateOption>(cl.command));
    }
}

// A password file that cannot be read is a mistake of the command line, told
// before anything is signed (not a certificate skipped later).
void requireReadable(const std::string& path)
{
    const std::string problem = unreadableFile(path);
    if (!problem.empty())
        throw UsageError(std::string("--") + passwordFile + " " + path + ": " + problem);
}

std::shared_ptr<win::PasswordProvider> passwordSource(const CommandLine& cl)
{
    auto [file, fd] = eitherOf(cl, passwordFile, passwordFd);
    if (file != nullptr) {
        requireReadable(*file);
        return std::make_shared<win::FilePasswordProvider>(*file);
    } else if (fd != nullptr) {
        return std::make_shared<win::DescriptorPasswordProvider>(descriptorNumber(*fd));
    } else {
        // The stand-in's prompt goes to the host's user interface; the host
        // of the moment is looked up on every request, so the provider never
        // outlives the host it asks.
        return std::make_shared<win::CallbackPasswordProvider>(
            [](const std::string& item, win::Secret& out) {
                hoststandin::HostStandIn* host = hoststandin::HostStandIn::current();
                if (host == nullptr)
                    return false;
                auto answer = host->askSecret("Password of " + item);
                if (!answer)
                    return false;
                out = win::Secret(*answer);
                volatile char* p = answer->data();
                for (std::size_t i = 0; i < answer->size(); ++i)
                    p[i] = 0;
                return true;
            });
    }
}

void choosePasswordSource(const CommandLine& cl)
{
    auto source = passwordSource(cl);
    const std::string& chosen = certificateFile();
    if (!chosen.empty() && pkcs12Name(chosen))
        source = std::make_shared<OnlyTheChosenFile>(chosen, std::move(source));
    win::setPasswordProvider(std::move(source));
}

} // namespace

void WindowsOptions::add()
{
    // The certificate choice and the password source are settled by the
    // first option's preparation, whether or not any of them was given.
    addExtraOption(ExtraOption{bySubject, true,
                               "the signing certificate of the personal store with this\n"
                               "subject: /CN=Ana/O=Org, CN=Ana,O=Org or the common name",
                               [](const CommandLine& cl, hoststandin::HostStandIn&) {
                                   // Store files that were skipped, and why, on the error stream.
                                   win::setDiagnosticSink(printDiagnostic);
                                   chooseSelector(cl);
                                   choosePasswordSource(cl);
                               },
                               "SUBJECT"});
    addExtraOption(ExtraOption{byFile, true,
                               "the signing certificate of this file: a PKCS #12 file\n"
                               "(.p12, .pfx) or a certificate of the personal store",
                               nullptr, "FILE"});
    addExtraOption(ExtraOption{passwordFile, true,
                               "the personal store's password: the first line of this file", nullptr, "FILE"});
    addExtraOption(ExtraOption{passwordFd, true,
                               "the personal store's password: read from this open descriptor", nullptr, "N"});
}

} // namespace pdfhost
