#include "pdfhost/PdfHostCommand.h"

#include "pdfhost/VerifyReport.h"

#include "core/HostState.h"
#include "hoststandin/HostStandIn.h"
#include "hoststandin/UiProvider.h"
#include "loader/ModuleLoader.h"
#include "pdf/SignatureFields.h"
#include "workflow/AcceptedCertificatePolicies.h"
#include "workflow/SignerDetails.h"
#include "workflow/SigningWorkflow.h"
#include "workflow/VerifyWorkflow.h"
#include "workflow/WorkflowError.h"
#include "win/CertStore.h"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace pdfhost {
namespace {

using hoststandin::pdf::SignatureType;

const char* const defaultModuleName = "pades_tarvena.so";

// The module's log line of a document time-stamp refused by the policy of the
// document's last signature.
const char* const policyRefusesTimeStamp = "Politica não admite DocTimeStamp";
// The module's log line of an archival document time-stamp refused because the
// document's last signature has no signature time-stamp.
const char* const lastSignatureWithoutToken = "A última assinatura do documento não tem carimbo do tempo";
// At most this many of the module's ERROR and WARNING lines follow a refusal.
constexpr std::size_t shownLogLines = 10;
// How the module's note of a signature time-stamp without a configured server begins.
const char* const noTimeStampServerNote = "Nenhuma carimbadora de tempo foi configurada";

// The module's built-in policy repository and the configuration key of each
// address on it: an address that failed there was a default, used because the
// key was not set.
const char* const builtInRepository = "http://politicas.tarvena.example/";
struct DefaultAddress {
    const char* file;
    const char* key;
};
const DefaultAddress defaultAddresses[] = {
    {"LPA_PAdES.der", "LPA_URL"},
    {"LPA_PAdES.p7s", "LPA_SIGNATURE_URL"},
    {"PA_PAdES_AD_RB_v1_1.der", "PA_URL_ADRB"},
    {"PA_PAdES_AD_RT_v1_1.der", "PA_URL_ADRR"},
    {"PA_PAdES_AD_RC_v1_1.der", "PA_URL_ADRC"},
    {"PA_PAdES_AD_RA_v1_2.der", "PA_URL_ADRA"},
    {"PA_PAdES_AD_RB_v1_1der-sha256.txt", "PA_URL_ADRB_CHECKSUM"},
    {"PA_PAdES_AD_RT_v1_1der-sha256.txt", "PA_URL_ADRR_CHECKSUM"},
    {"PA_PAdES_AD_RC_v1_1der-sha256.txt", "PA_URL_ADRC_CHECKSUM"},
    {"PA_PAdES_AD_RA_v1_2der-sha256.txt", "PA_URL_ADRA_CHECKSUM"},
};

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\f\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\f\r") - first + 1);
}

// The value of a key of the module's config.properties (KEY=value or
// KEY: value lines; '#' and '!' begin comments); nullopt when the file or the
// key is missing.
std::optional<std::string> configValue(const std::string& key)
{
    std::ifstream in(moduleConfigFile());
    std::string line;
    std::optional<std::string> value;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == '!')
            continue;
        const auto separator = line.find_first_of("=:");
        if (separator != std::string::npos && trimmed(line.substr(0, separator)) == key)
            value = trimmed(line.substr(separator + 1));
    }
    return value;
}

// Where a key that was not read went missing: in its file, or with the file.
std::string configKeyUnset(const std::string& key)
{
    const std::string config = moduleConfigFile();
    std::error_code ec;
    return std::filesystem::exists(config, ec) ? key + ", which " + config + " does not set"
                                               : key + ": " + config + " does not exist";
}

// "no time-stamp server is configured ...: give --tsa URL or set ..." for a
// signature time-stamp.
std::string noTimeStampServer()
{
    return "no time-stamp server is configured: give --tsa URL, or set the preference " + std::string(tsaPreference) +
           " (pdfhost.properties, or --pref) or TSP_PROVIDER in " + moduleConfigFile();
}

// A download failure ("ADDRESS: reason") at a built-in address, with the key
// that was not set and so fell back to it: "ADDRESS (the built-in default of
// KEY: .../config.properties does not exist): reason".
std::string withTheKeyThatFellBack(const std::string& failure)
{
    const std::string repository = builtInRepository;
    if (failure.compare(0, repository.size(), repository) != 0)
        return failure;
    for (const auto& address : defaultAddresses) {
        const std::string url = repository + address.file;
        if (failure.compare(0, url.size() + 1, url + ":") == 0 && !configValue(address.key))
            return url + " (the built-in default of " + configKeyUnset(address.key) + ")" + failure.substr(url.size());
    }
    return failure;
}

// Why the module's data folder cannot be written; empty when it can. The
// folder is made when it is missing, as the module would make it.
std::string unwritableFolder(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return ec.message();
    if (!std::filesystem::is_directory(folder, ec))
        return "not a folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return std::strerror(errno);
    return std::string();
}

// Answers questions from the command line; a question that the options leave
// open goes to the terminal when the run may ask there, and fails as a scripted
// question does otherwise (an end of input on the terminal too). What the
// module only tells (notes, alerts with one button) goes to the error stream
// without waiting. Keeps the answer each question got.
class CommandLineUi : public hoststandin::UiProvider {
public:
    CommandLineUi(std::map<std::string, int> answers, std::shared_ptr<hoststandin::TerminalUi> terminal,
                  std::ostream& err)
        : answers_(std::move(answers)), terminal_(std::move(terminal)), err_(err)
    {
    }

    int alert(const hoststandin::AlertRequest& request) override
    {
        if (!request.isQuestion()) {
            explainNote(request.message);
            err_ << "pdfhost: " << (request.title.empty() ? "" : request.title + ": ") << request.message << "\n";
            return 1;
        }
        int answer = 0;
        auto given = answers_.find(request.title);
        if (given != answers_.end()) {
            answer = given->second;
        } else if (terminal_) {
            answer = terminal_->alert(request);
            if (answer == 0)
                throw hoststandin::UiFailure("the question \"" + request.title + "\" was not answered");
        } else {
            missingOption("the question \"" + request.title + "\" was not answered: " + optionAnswering(request));
            throw hoststandin::UiFailure("the question \"" + request.title + "\" was not answered");
        }
        answered_[request.title] = answer;
        return answer;
    }

    void note(const std::string& message) override
    {
        explainNote(message);
        err_ << "pdfhost: " << message << "\n";
    }

    std::optional<std::string> askSecret(const std::string& prompt) override
    {
        if (!terminal_) {
            missingOption("no password was given (" + prompt +
                          "): give --password-file FILE or --password-fd N, or run on a terminal");
            throw hoststandin::UiFailure("no answer was given for the prompt \"" + prompt + "\"");
        }
        return terminal_->askSecret(prompt);
    }

    // The answer the question of this title got in this run; 0 when it was not asked.
    int answered(const std::string& title) const
    {
        auto found = answered_.find(title);
        return found == answered_.end() ? 0 : found->second;
    }

private:
    // The cause, in English, and the way out, before a note of the module's
    // that a user may not read: no time-stamp server configured.
    void explainNote(const std::string& message)
    {
        if (message.rfind(noTimeStampServerNote, 0) == 0)
            err_ << "pdfhost: " << noTimeStampServer() << "; the module tries its built-in default\n";
    }

    // The option that answers a question: --policy for the module's signing
    // questions, --answer for any other.
    static std::string optionAnswering(const hoststandin::AlertRequest& request)
    {
        if (request.title == timestampQuestion || request.title == signatureTypeQuestion)
            return "give --policy AD-RB|AD-RT|AD-RC|AD-RA (or --timestamp-answer yes|no and --signature-type 1|2|3)";
        return "give --answer '" + request.title + "=BUTTON' (BUTTON from 1 to " +
               std::to_string(request.buttonCount()) + ")";
    }

    std::map<std::string, int> answers_;
    std::shared_ptr<hoststandin::TerminalUi> terminal_;
    std::ostream& err_;
    std::map<std::string, int> answered_;
};

std::vector<std::string>& missingOptions()
{
    static std::vector<std::string> messages;
    return messages;
}

// Whether --tsa (or the preference it sets) names a server for this run.
bool timeStampServerGiven(const CommandLine& cl)
{
    for (const auto& [path, value] : cl.preferences) {
        if (path == tsaPreference && !value.empty())
            return true;
    }
    return false;
}

// Whether the options answer the signing question for a signature time-stamp
// with yes (AD-RT, AD-RC, AD-RA).
bool timeStampAsked(const CommandLine& cl)
{
    auto answer = cl.answers.find(timestampQuestion);
    return answer != cl.answers.end() && answer->second == 2;
}

// The notices of this run: where they go at once, or those held until its end.
struct Notices {
    std::ostream* live = nullptr;
    std::vector<std::string> held;
};

Notices& notices()
{
    static Notices n;
    return n;
}

void showHeldNotices(std::ostream& err)
{
    for (const auto& line : notices().held)
        err << "pdfhost: " << line << "\n";
    notices().held.clear();
}

// The size of a file; 0 when it cannot be read.
std::uint64_t sizeOf(const std::string& path)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// The lines that the module wrote to its log after `from` (from the start when
// the log is now shorter: it was rotated), as UTF-8. Only the last MiB is read.
std::vector<std::string> logLinesSince(const std::string& path, std::uint64_t from)
{
    constexpr std::uint64_t maxRead = 1 << 20;
    std::vector<std::string> lines;
    const std::uint64_t size = sizeOf(path);
    if (size < from)
        from = 0;
    if (size - from > maxRead)
        from = size - maxRead;
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(from)))
        return lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The log is Windows-1252 where a line is not UTF-8 already.
        if (!hoststandin::isValidUtf8(line.data(), line.size()))
            line = hoststandin::windows1252ToUtf8(line.data(), line.size());
        lines.push_back(line);
    }
    return lines;
}

// Whether a log line is an ERROR or WARNING entry ("[time] [Error] text").
bool errorOrWarning(const std::string& line)
{
    auto open = line.find("] [");
    if (line.empty() || line[0] != '[' || open == std::string::npos)
        return false;
    auto close = line.find(']', open + 3);
    if (close == std::string::npos)
        return false;
    const std::string priority = line.substr(open + 3, close - open - 3);
    return priority == "Error" || priority == "Warning" || priority == "Critical" || priority == "Fatal";
}

// Whether the document has a signature (not counting document time-stamps);
// true when it cannot be read, so that nothing is claimed of it.
bool hasSignature(const std::string& path)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
        for (auto& field : hoststandin::pdf::signedFields(pdf)) {
            auto type = field.getKey("/V").getKey("/Type");
            if (type.isName() && type.getName() == "/Sig")
                return true;
        }
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

// The module's log lines of an address it could not download, and of a
// time-stamp server that gave no time-stamp.
const char* const downloadFailed = "Falha no download de ";
const char* const timeStampFailed = "Falha ao obter carimbo do tempo de ";

// The module's log line of an answer other than 200: `Requisição falhou com
// código N e motivo: "REASON" no caminho "PATH"`.
const char* const answerRefused = "Requisi\xC3\xA7\xC3\xA3o falhou com c\xC3\xB3" "digo ";

// What the module could not download, by the log lines of a run: "ADDRESS:
// reason" each (for a refused answer only its path is logged), in order.
std::vector<std::string> downloadFailures(const std::vector<std::string>& lines)
{
    std::vector<std::string> failures;
    for (const auto& line : lines) {
        if (!errorOrWarning(line))
            continue;
        auto at = line.find(downloadFailed);
        if (at != std::string::npos) {
            failures.push_back(withTheKeyThatFellBack(line.substr(at + std::strlen(downloadFailed))));
            continue;
        }
        at = line.find(answerRefused);
        const auto reason = line.find(" e motivo: \"", at);
        const auto path = line.find("\" no caminho \"", reason);
        if (at == std::string::npos || reason == std::string::npos || path == std::string::npos ||
            line.size() < path + 14 || line.back() != '"')
            continue;
        const std::size_t code = at + std::strlen(answerRefused);
        failures.push_back(withTheKeyThatFellBack(line.substr(path + 14, line.size() - path - 15) +
                                                  ": the server answered " + line.substr(code, reason - code) + " " +
                                                  line.substr(reason + 12, path - reason - 12)));
    }
    return failures;
}

// After a refusal: its cause first, where pdfhost can tell it, else the
// module's last error of this run; the notices held; the message of the
// refusal; then the module's ERROR and WARNING lines of this run (the last
// few) and where its log is.
void explainRefusal(const CommandLine& cl, const std::string& refusal, std::uint64_t logStart, std::ostream& err)
{
    const std::string log = moduleLogFile();
    std::error_code ec;
    const bool haveLog = !log.empty() && std::filesystem::exists(log, ec);
    const auto lines = haveLog ? logLinesSince(log, logStart) : std::vector<std::string>();
    std::vector<std::string> causes;
    if (cl.command == Command::Timestamp) {
        for (const auto& line : lines) {
            if (line.find(policyRefusesTimeStamp) != std::string::npos) {
                causes.push_back(hasSignature(cl.input)
                                     ? "the policy of the document's last signature does not allow a document "
                                       "time-stamp: only AD-RC and AD-RA signatures take one (AD-RB and AD-RT do not)"
                                     : "the document has no signature: a document time-stamp completes the "
                                       "security store of an AD-RC or AD-RA signature");
                break;
            }
            if (line.find(lastSignatureWithoutToken) != std::string::npos && errorOrWarning(line)) {
                causes.push_back("the document's last signature has no signature time-stamp: an AD-RA document "
                                 "time-stamp keeps the last signature's time-stamp with it; add a signature under "
                                 "AD-RA with a time-stamp (pdfhost sign --policy AD-RA --tsa URL), then time-stamp "
                                 "that document");
                break;
            }
        }
    }
    for (const auto& failure : downloadFailures(lines))
        causes.push_back("could not download " + failure);
    for (const auto& line : lines) {
        const auto at = line.find(timeStampFailed);
        if (at != std::string::npos && errorOrWarning(line))
            causes.push_back("could not get a time-stamp from " + line.substr(at + std::strlen(timeStampFailed)));
    }
    // Without a cause pdfhost can name, the module's last error of this run
    // comes first, before the handler's own words.
    if (causes.empty()) {
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (errorOrWarning(*line) && line->find("] [Error] ") != std::string::npos) {
                const std::string text = line->substr(line->find("] [Error] ") + 10);
                causes.push_back("the module's last error: " + (text.size() > 400 ? text.substr(0, 400) + "..." : text));
                break;
            }
        }
    }
    for (const auto& cause : causes)
        err << "pdfhost: " << cause << "\n";
    showHeldNotices(err);
    err << "pdfhost: " << refusal << "\n";
    if (!haveLog)
        return;
    std::vector<std::string> shown;
    for (const auto& line : lines) {
        if (errorOrWarning(line))
            shown.push_back(line.size() > 400 ? line.substr(0, 400) + "..." : line);
    }
    if (shown.size() > shownLogLines)
        shown.erase(shown.begin(), shown.end() - static_cast<std::ptrdiff_t>(shownLogLines));
    if (!shown.empty()) {
        err << "pdfhost: the module's log of this run says:\n";
        for (const auto& line : shown)
            err << "  " << line << "\n";
    }
    err << "pdfhost: the module's log is " << log << "\n";
}

// The certificate policies named in a warning, at most this many.
constexpr std::size_t shownPolicies = 3;

// The policies that the signature's own policy lets its signer's certificate
// name, when the certificate names some but none of those: the policy
// document is fetched from the address the signature gives, and read only when
// it is the very document signed under (its identifier and hash). Empty when
// the certificate is accepted, when that cannot be told, and when the sets
// name no policy at all (there is none to advise).
std::vector<std::string> refusedFor(const hoststandin::pdf::SignerDetails& details)
{
    if (details.certificatePolicies.empty() || details.policyAddress.empty())
        return {};
    const auto document = hoststandin::pdf::fetchSignaturePolicy(details.policyAddress);
    const auto accepted = document ? hoststandin::pdf::AcceptedCertificatePolicies::read(
                                         *document, details.policyId, details.policyHash)
                                   : std::nullopt;
    if (!accepted || !accepted->refuses(details.certificatePolicies))
        return {};
    return accepted->accepted();
}

// What a verifier of the signature in `field` of `path`, made under one of
// the PKI's signature policies, will refuse in its signer's certificate, as
// one warning; empty when nothing. A certificate that names no certificate
// policy, or none that the signature policy's trust points accept, meets no
// trust point, and one without a CRL address cannot have its revocation
// checked.
std::string signerCertificateWarning(const std::string& path, const std::string& field)
{
    hoststandin::pdf::SignerDetails details;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
        for (auto& signed_ : hoststandin::pdf::signedFields(pdf)) {
            auto contents = signed_.getKey("/V").getKey("/Contents");
            if (hoststandin::pdf::fieldName(signed_) == field && contents.isString())
                details = hoststandin::pdf::readSignerDetails(contents.getStringValue());
        }
    } catch (const std::exception&) {
        return std::string();
    }
    // Only a signature under one of the PKI's signature policies is held to them.
    const std::string policy = hoststandin::pdf::policyName(details.policyId);
    if (details.subject.empty() || policy.empty())
        return std::string();
    const std::vector<std::string> accepted = refusedFor(details);
    std::vector<std::string> missing;
    if (details.certificatePolicies.empty())
        missing.push_back("no certificate policy (certificatePolicies), which the signature policy asks for");
    if (!accepted.empty())
        missing.push_back("no certificate policy that the " + policy + " signature policy accepts");
    if (!details.namesCrlAddress)
        missing.push_back("no CRL address (CRL distribution points), where its revocation is checked");
    if (missing.empty())
        return std::string();
    std::string names;
    for (const auto& item : missing)
        names += (names.empty() ? "" : ", and ") + item;
    std::string remedy = missing.size() == 2 ? "both" : "it";
    if (!accepted.empty()) {
        std::string oids;
        for (std::size_t i = 0; i < accepted.size() && i < shownPolicies; ++i)
            oids += (i == 0 ? "" : ", ") + accepted[i];
        if (accepted.size() > shownPolicies)
            oids += " and " + std::to_string(accepted.size() - shownPolicies) + " more";
        remedy = std::string(details.namesCrlAddress ? "" : "a CRL address and ") + "one of the policies that " +
                 policy + " accepts: " + oids;
    }
    return "the signer's certificate (" + details.subject + ") names " + names +
           ": verifying this signature will fail; sign with a certificate that names " + remedy;
}

// The signature policy that the module's two signing questions chose in this
// run (AD-RB, AD-RT, AD-RC, AD-RA); empty when they were not asked.
std::string chosenPolicy(const CommandLineUi& ui)
{
    return policyOfAnswers(ui.answered(timestampQuestion), ui.answered(signatureTypeQuestion));
}

// The certificates of one store of the Windows stand-in, as DER.
std::vector<std::string> storeCertificates(const char* name)
{
    std::vector<std::string> ders;
    win::HCertStore store = win::openSystemStore(name);
    if (store == nullptr)
        return ders;
    for (win::PCCertContext c = win::enumCertificatesInStore(store, nullptr); c != nullptr;
         c = win::enumCertificatesInStore(store, c))
        ders.emplace_back(reinterpret_cast<const char*>(c->encoded), c->encodedSize);
    win::closeStore(store);
    return ders;
}

std::string programFolder()
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

} // namespace

std::string defaultModule()
{
    const std::string folder = programFolder();
    if (folder.empty())
        return std::string();
    std::error_code ec;
    for (const auto& candidate : {std::filesystem::path(folder) / defaultModuleName,
                                  std::filesystem::path(folder) / ".." / "lib" / "pdfhost" / defaultModuleName}) {
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate.lexically_normal().string();
    }
    return std::string();
}

std::string moduleDataFolder()
{
    const char* appData = std::getenv("APPDATA");
    if (appData == nullptr || *appData == '\0')
        return std::string();
    return (std::filesystem::path(appData) / "Adobe" / "Quorvel").string();
}

std::string moduleLogFile()
{
    const std::string folder = moduleDataFolder();
    return folder.empty() ? folder : (std::filesystem::path(folder) / "logs" / "plugin.log").string();
}

std::string moduleConfigFile()
{
    const std::string folder = moduleDataFolder();
    return folder.empty() ? folder : (std::filesystem::path(folder) / "config.properties").string();
}

void missingOption(const std::string& message)
{
    auto& messages = missingOptions();
    if (std::find(messages.begin(), messages.end(), message) == messages.end())
        messages.push_back(message);
}

bool optionsMissing()
{
    return !missingOptions().empty();
}

void notice(const std::string& line)
{
    if (notices().live != nullptr)
        *notices().live << "pdfhost: " << line << "\n";
    else
        notices().held.push_back(line);
}

int reportUsageError(const std::string& message, std::ostream& err)
{
    notices().held.clear();
    err << "pdfhost: " << message << "\n"
        << "pdfhost: see pdfhost --help\n";
    return 2;
}

namespace {

int runCommand(const CommandLine& cl, std::ostream& out, std::ostream& err)
{
    if (cl.command == Command::Help) {
        out << usage();
        return 0;
    }
    std::string module = cl.module;
    if (!cl.moduleGiven) {
        const char* fromEnvironment = std::getenv("PDFHOST_MODULE");
        module = fromEnvironment != nullptr ? fromEnvironment : "";
        if (module.empty())
            module = defaultModule();
    }
    if (cl.command == Command::Version) {
        out << "pdfhost " << PDFHOST_VERSION << "\n"
            << "module: " << (module.empty() ? "none found (give --module or set PDFHOST_MODULE)" : module) << "\n";
        return 0;
    }
    if (module.empty())
        return reportUsageError(std::string("no signature module: give --module, set PDFHOST_MODULE or install ") +
                                    defaultModuleName + " next to pdfhost",
                                err);
    if (!cl.preferencesFile.empty()) {
        const std::string problem = unreadableFile(cl.preferencesFile);
        if (!problem.empty())
            return reportUsageError("--preferences " + cl.preferencesFile + ": " + problem, err);
    }
    // The input before anything else reads it, so that its line names the file.
    if (const std::string problem = unreadableFile(cl.input); !problem.empty())
        return reportUsageError(cl.input + ": " + problem, err);
    missingOptions().clear();
    std::shared_ptr<CommandLineUi> ui;
    std::uint64_t logStart = 0;
    try {
        hoststandin::ensureAppDataDefault();
        // The module works only where it can write (its log, its checks of the
        // folder): said here with the folder and the cause, not as a module
        // that would not load.
        if (const std::string folder = moduleDataFolder(); !folder.empty()) {
            if (const std::string problem = unwritableFolder(folder); !problem.empty())
                return reportUsageError("the data folder " + folder + " cannot be written (" + problem +
                                            "): make it a folder you can write, or set APPDATA to another",
                                        err);
        }
        // The module's lines of this run are those after the log's present end.
        logStart = sizeOf(moduleLogFile());
        hoststandin::HostOptions options;
        options.preferencesFile =
            cl.preferencesFile.empty() ? hoststandin::defaultPreferencesFile()
                                       : std::filesystem::path(cl.preferencesFile);
        ui = std::make_shared<CommandLineUi>(
            cl.answers, asksOnTheTerminal(cl) ? std::make_shared<hoststandin::TerminalUi>() : nullptr, err);
        options.ui = ui;
        hoststandin::HostStandIn host(options);
        for (const auto& [path, value] : cl.preferences) {
            if (!host.overridePreference(path, value))
                return reportUsageError(path + " is not a preference path (Section.Key.Name)", err);
        }
        if (cl.command == Command::Timestamp) {
            auto server = host.preference(tsaPreference);
            if (!server || server->empty())
                return reportUsageError("timestamp needs a time-stamp server: --tsa URL", err);
        }
        // A signature time-stamp that the options ask for and no server set
        // for it: the module would fall back to its built-in default server.
        if (cl.command == Command::Sign && timeStampAsked(cl)) {
            auto server = host.preference(tsaPreference);
            auto configured = configValue("TSP_PROVIDER");
            if ((!server || server->empty()) && (!configured || configured->empty()))
                return reportUsageError(noTimeStampServer(), err);
        }
        for (const auto& extra : extraOptions()) {
            if (extra.prepare)
                extra.prepare(cl, host);
        }
        hoststandin::ModuleLoader loader(host);
        loader.load(module);

        if (cl.command == Command::Verify) {
            hoststandin::pdf::VerifyOptions verifyOptions;
            verifyOptions.checkRevocation = cl.checkRevocation;
            verifyOptions.trust.anchors = storeCertificates("ROOT");
            verifyOptions.trust.intermediates = storeCertificates("CA");
            auto outcome = hoststandin::pdf::VerifyWorkflow::run(cl.input, verifyOptions);
            if (outcome.signatures.empty()) {
                // A damaged file may have lost its signatures: it is not said to be unsigned.
                if (!outcome.damage.empty())
                    out << cl.input << ": no signature can be read: the file is damaged: " << outcome.damage << "\n";
                else
                    out << cl.input << ": no signatures\n";
                return 1;
            }
            ReportOptions report;
            report.verbose = cl.verbose;
            report.configFile = moduleConfigFile();
            report.downloadFailures = downloadFailures(logLinesSince(moduleLogFile(), logStart));
            printVerifyReport(outcome, out, report);
            return verifyExitStatus(outcome);
        }
        hoststandin::pdf::SignRequest request;
        request.input = cl.input;
        request.output = cl.output;
        request.type = cl.command == Command::Sign ? SignatureType::Signature : SignatureType::DocTimeStamp;
        request.handler = cl.handler;
        request.placement.fieldName = cl.field;
        if (cl.page) {
            request.placement.page = cl.page;
            for (int i = 0; i < 4; ++i)
                request.placement.rect[static_cast<std::size_t>(i)] = cl.rect[i];
        }
        auto outcome = hoststandin::pdf::SigningWorkflow::run(request);
        out << cl.output << ": " << (cl.command == Command::Sign ? "signed" : "time-stamped") << " in field "
            << outcome.field << "\n";
        if (outcome.prefaceLeftOut != 0)
            err << "pdfhost: note: " << cl.output << " begins at the %PDF- header of " << cl.input << ": the "
                << outcome.prefaceLeftOut << " bytes before it are no part of the document and were left out\n";
        if (cl.command == Command::Sign) {
            if (const std::string warning = signerCertificateWarning(cl.output, outcome.field); !warning.empty())
                err << "pdfhost: warning: " << warning << "\n";
        }
        const std::string policy = chosenPolicy(*ui);
        if (cl.command == Command::Sign && (policy.empty() ? cl.policy : policy) == "AD-RB" &&
            timeStampServerGiven(cl))
            err << "pdfhost: note: --tsa was not used: an AD-RB signature has no time-stamp\n";
        if (cl.command == Command::Sign && (policy == "AD-RC" || policy == "AD-RA"))
            out << cl.output << ": the security store (/DSS) of an " << policy
                << " signature is completed by a document time-stamp (pdfhost timestamp " << cl.output
                << " -o FILE --tsa URL)\n";
        return 0;
    } catch (const hoststandin::pdf::WorkflowError& e) {
        // What an option should have given, or gave wrongly, is the cause:
        // the refusal it led to, and the module's lines of it, say no more.
        if (optionsMissing())
            return reportUsageError(missingOptions().front(), err);
        if (e.exitStatus() == 2 && e.subject() == hoststandin::pdf::WorkflowError::Subject::Usage)
            return reportUsageError(e.what(), err);
        // An input refused: its message names the file, the cause and the way
        // out; the options are not at fault, so the help is not pointed at.
        if (e.exitStatus() == 2) {
            notices().held.clear();
            err << "pdfhost: " << e.what() << "\n";
            return 2;
        }
        if (cl.command == Command::Verify || e.exitStatus() != 1) {
            err << "pdfhost: " << e.what() << "\n";
            return e.exitStatus();
        }
        // The handler's own reasons stay in the module's log.
        explainRefusal(cl, e.what(), logStart, err);
        return 1;
    } catch (const hoststandin::ModuleLoadError& e) {
        return reportUsageError(e.what(), err);
    } catch (const UsageError& e) {
        return reportUsageError(e.what(), err);
    } catch (const std::exception& e) {
        err << "pdfhost: " << e.what() << "\n";
        return 1;
    }
}

} // namespace

int run(const CommandLine& cl, std::ostream& out, std::ostream& err)
{
    notices() = Notices{asksOnTheTerminal(cl) ? &err : nullptr, {}};
    const int status = runCommand(cl, out, err);
    showHeldNotices(err);
    notices().live = nullptr;
    return status;
}

} // namespace pdfhost
