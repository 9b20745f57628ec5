#include "pdfhost/WindowsOptions.h"

#include "pdfhost/PdfHostCommand.h"

#include "hoststandin/HostStandIn.h"
#include "win/CertificateSelector.h"
#include "win/Diagnostics.h"
#include "win/PasswordProvider.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>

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

// A descriptor number as the shell gives it: decimal digits only.
int descriptorNumber(const std::string& text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(std::string("--") + passwordFd + " expects a descriptor number, not \"" + text + "\"");
    return std::atoi(text.c_str());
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

void chooseSelector(const CommandLine& cl)
{
    auto [subject, file] = eitherOf(cl, bySubject, byFile);
    if (subject != nullptr)
        win::setCertificateSelector(std::make_shared<win::SubjectSelector>(*subject));
    else if (file != nullptr)
        win::setCertificateSelector(std::make_shared<win::FileSelector>(*file));
    else if (asksOnTheTerminal(cl))
        win::setCertificateSelector(std::make_shared<win::MenuSelector>(std::cin, std::cerr));
    else
        win::setCertificateSelector(std::make_shared<NoCertificateOption>(cl.command));
}

// A password file that cannot be read is a mistake of the command line, told
// before anything is signed (not a certificate skipped later).
void requireReadable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char c = 0;
    const ssize_t n = fd < 0 ? -1 : ::read(fd, &c, 1);
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (n < 0)
        throw UsageError(std::string("--") + passwordFile + ": cannot read " + path + ": " + std::strerror(error));
}

void choosePasswordSource(const CommandLine& cl)
{
    auto [file, fd] = eitherOf(cl, passwordFile, passwordFd);
    if (file != nullptr) {
        requireReadable(*file);
        win::setPasswordProvider(std::make_shared<win::FilePasswordProvider>(*file));
    } else if (fd != nullptr) {
        win::setPasswordProvider(std::make_shared<win::DescriptorPasswordProvider>(descriptorNumber(*fd)));
    } else {
        // The stand-in's prompt goes to the host's user interface; the host
        // of the moment is looked up on every request, so the provider never
        // outlives the host it asks.
        win::setPasswordProvider(std::make_shared<win::CallbackPasswordProvider>(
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
            }));
    }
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
                                   win::setDiagnosticSink(
                                       [](const std::string& line) { std::cerr << "pdfhost: " << line << "\n"; });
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
