#pragma once
// The certificate selection dialog of the Windows stand-in. The program
// chooses how the choice is made by installing a selector: by subject or by
// file (command-line options), a terminal menu, answers scripted up front, or
// always cancelled (the default when no selector is installed).

#include "win/CertContext.h"
#include "win/CertStore.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace win {

class CertificateSelector {
public:
    virtual ~CertificateSelector() = default;
    // Chooses among `offered` (the store's certificates in store order; the
    // contexts stay valid during the call). Returns a new reference to the
    // chosen context, or null for a cancel (set the last error then).
    virtual PCCertContext select(const std::vector<PCCertContext>& offered) = 0;
};

// Always cancels.
class CancelSelector : public CertificateSelector {
public:
    PCCertContext select(const std::vector<PCCertContext>& offered) override;
};

// Chooses the one certificate whose subject matches `subject`: its one-line
// form ("/CN=Ana/O=Quorvel"), its RFC 2253 form ("O=Quorvel,CN=Ana") or that
// form in the name's own order ("CN=Ana,O=Quorvel"), or its common name. When several match, those with a private key are preferred;
// still several is refused as ambiguous.
class SubjectSelector : public CertificateSelector {
public:
    explicit SubjectSelector(std::string subject);
    PCCertContext select(const std::vector<PCCertContext>& offered) override;

private:
    std::string subject_;
};

// Chooses by file: a PKCS #12 file (*.p12, *.pfx) is opened directly, with
// the password from the password provider, wherever it lies; a certificate
// file (PEM or DER) chooses the offered certificate with the same DER.
class FileSelector : public CertificateSelector {
public:
    explicit FileSelector(std::string path);
    PCCertContext select(const std::vector<PCCertContext>& offered) override;

private:
    std::string path_;
};

// A numbered list on `out`, the choice read from `in`: an empty line or the
// end of the input cancels, anything else that is not a listed number asks
// again.
class MenuSelector : public CertificateSelector {
public:
    MenuSelector(std::istream& in, std::ostream& out);
    PCCertContext select(const std::vector<PCCertContext>& offered) override;

private:
    std::istream& in_;
    std::ostream& out_;
};

// Answers given up front, one per selection: the index (from 0) of the
// certificate in store order, or nullopt to cancel. When the answers run out
// or an index is out of range, the selection is cancelled.
class ScriptedSelector : public CertificateSelector {
public:
    explicit ScriptedSelector(std::deque<std::optional<std::size_t>> answers);
    PCCertContext select(const std::vector<PCCertContext>& offered) override;

private:
    std::deque<std::optional<std::size_t>> answers_;
};

void setCertificateSelector(std::shared_ptr<CertificateSelector> selector);

// The selection dialog over `store`: offers every certificate of the store
// and returns a new reference to the chosen one (freeCertificateContext), or
// null when cancelled or nothing can be chosen (last error set). The window,
// texts, columns, flags and reserved argument are accepted as the system's
// dialog takes them and do not change the choice.
PCCertContext selectCertificateFromStore(HCertStore store, void* parentWindow, const char* title,
                                         const char* displayString, std::uint32_t dontUseColumns,
                                         std::uint32_t flags, void* reserved) noexcept;

// The subject of a context in one-line form, for menus and messages; empty
// when the certificate cannot be read.
std::string subjectOneLine(PCCertContext context);

}  // namespace win
