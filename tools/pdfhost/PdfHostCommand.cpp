#include "pdfhost/PdfHostCommand.h"

#include "hoststandin/HostStandIn.h"
#include "hoststandin/UiProvider.h"
#include "loader/ModuleLoader.h"
#include "workflow/SigningWorkflow.h"
#include "workflow/VerifyWorkflow.h"
#include "workflow/WorkflowError.h"
#include "win/CertStore.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <ostream>
#include <sstream>
#include <unistd.h>

namespace pdfhost {
namespace {

using hoststandin::pdf::SignatureType;

// The module's two signing questions, by the titles of their alerts.
const char* const timestampQuestion = "Tipo de assinatura";
const char* const signatureTypeQuestion = "Tipo de Assinatura";
const char* const tsaPreference = "Security.ASPKI.Adobe_TSPProvider.URL";
const char* const defaultModuleName = "pades_tarvena.so";

// The answers that choose each signature policy: the time-stamp question, then (with a
// time-stamp) the signature type.
struct PolicyAnswers {
    const char* policy;
    int timestamp;      // 1 "Não", 2 "Sim"
    int signatureType;  // 0: the question is not asked
};
const PolicyAnswers policyAnswers[] = {
    {"AD-RB", 1, 0},
    {"AD-RT", 2, 1},
    {"AD-RC", 2, 2},
    {"AD-RA", 2, 3},
};

// Answers questions from the command line and shows on the error stream
// what the module only tells (notes, alerts with one button), so that a
// scripted run does not hide them.
class ScriptedTerminalUi : public hoststandin::ScriptedUi {
public:
    explicit ScriptedTerminalUi(std::ostream& err) : err_(err) {}
    int alert(const hoststandin::AlertRequest& request) override
    {
        if (!request.isQuestion())
            err_ << "pdfhost: " << (request.title.empty() ? "" : request.title + ": ") << request.message << "\n";
        return hoststandin::ScriptedUi::alert(request);
    }
    void note(const std::string& message) override { err_ << "pdfhost: " << message << "\n"; }

private:
    std::ostream& err_;
};

std::vector<ExtraOption>& extras()
{
    static std::vector<ExtraOption> options;
    return options;
}

// A whole text read as a number by `convert` (std::stoi, std::stod, ...).
template <class Convert>
auto parseNumber(const std::string& text, const std::string& option, Convert convert)
{
    std::size_t used = 0;
    decltype(convert(text, &used)) value{};
    try {
        value = convert(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw UsageError(option + " expects a number, not \"" + text + "\"");
    return value;
}

int parseInt(const std::string& text, const std::string& option)
{
    return parseNumber(text, option, [](const std::string& t, std::size_t* used) { return std::stoi(t, used); });
}

double parseDouble(const std::string& text, const std::string& option)
{
    return parseNumber(text, option, [](const std::string& t, std::size_t* used) { return std::stod(t, used); });
}

// PAGE:X1,Y1,X2,Y2
void parseVisible(const std::string& text, CommandLine& cl)
{
    auto colon = text.find(':');
    if (colon == std::string::npos)
        throw UsageError("--visible expects PAGE:X1,Y1,X2,Y2");
    cl.page = parseInt(text.substr(0, colon), "--visible");
    std::stringstream coordinates(text.substr(colon + 1));
    std::string part;
    int n = 0;
    while (std::getline(coordinates, part, ',')) {
        if (n == 4)
            throw UsageError("--visible expects PAGE:X1,Y1,X2,Y2");
        cl.rect[n++] = parseDouble(part, "--visible");
    }
    if (n != 4 || *cl.page < 1 || cl.rect[2] <= cl.rect[0] || cl.rect[3] <= cl.rect[1])
        throw UsageError("--visible expects PAGE:X1,Y1,X2,Y2 with a page from 1 and X1 < X2, Y1 < Y2");
}

std::pair<std::string, std::string> splitAssignment(const std::string& text, const std::string& option)
{
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError(option + " expects NAME=VALUE");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

void printReport(const hoststandin::pdf::SignatureReport& s, std::ostream& out)
{
    out << s.field << ": " << (s.type.empty() ? "?" : s.type) << ", filter " << s.filter << ", subfilter "
        << s.subFilter << "\n";
    if (!s.byteRangeSound)
        out << "  NOT VALID: " << s.problem << "\n";
    else if (s.checkedByHost)
        out << "  " << (s.valid ? "valid" : "NOT VALID: " + s.problem)
            << " (document time-stamp checked by the host" << (s.timeStampTime.empty() ? "" : ", " + s.timeStampTime)
            << ")\n";
    else if (!s.handled && s.problem.empty())
        out << "  not checked: no security handler \"" << s.filter << "\" is registered\n";
    else if (!s.handled)
        out << "  NOT CHECKED: " << s.problem << "\n";
    else
        out << "  " << (s.valid ? "valid" : "NOT VALID") << " (digest " << s.digest << ", id " << s.id
            << ", trustFlags " << s.trustFlags << ")\n";
    if (!s.validityText.empty())
        out << "  " << s.validityText << "\n";
    if (!s.logo.empty())
        out << "  logo: " << s.logo << "\n";
    // What the handler wrote about the signature that a user acts on.
    for (const char* key : {"ErrorText", "LTVStatus", "RevocationGoOnline"}) {
        for (const auto& [name, value] : s.properties) {
            if (name == key)
                out << "  " << name << ": " << value << "\n";
        }
    }
    if (s.byteRangeSound)
        out << "  " << (s.wholeFile ? "covers the whole file" : "covers the file up to byte " + std::to_string(s.coveredUpTo))
            << "\n";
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

std::string moduleLogFile()
{
    const char* appData = std::getenv("APPDATA");
    if (appData == nullptr || *appData == '\0')
        return std::string();
    return (std::filesystem::path(appData) / "Adobe" / "Quorvel" / "logs" / "plugin.log").string();
}

void addExtraOption(ExtraOption option)
{
    extras().push_back(std::move(option));
}

const std::vector<ExtraOption>& extraOptions()
{
    return extras();
}

std::string usage()
{
    std::string text =
        "usage: pdfhost sign IN.pdf -o OUT.pdf [options]\n"
        "       pdfhost timestamp IN.pdf -o OUT.pdf [options]\n"
        "       pdfhost verify IN.pdf [options]\n"
        "       pdfhost --help\n"
        "\n"
        "options:\n"
        "  -o, --output FILE          the signed document (written through a temporary file)\n"
        "  --module FILE              the signature module (default: $PDFHOST_MODULE, else\n"
        "                             pades_tarvena.so next to the program)\n"
        "  --handler NAME             the security handler to sign with (default: the first)\n"
        "  --field NAME               the signature field (an unsigned one, or a new one)\n"
        "  --visible PAGE:X1,Y1,X2,Y2 a visible field on that page, in points\n"
        "  --timestamp-answer yes|no  answer to the question whether to add a time-stamp\n"
        "  --signature-type 1|2|3     answer to the question of the signature type\n"
        "  --policy AD-RB|AD-RT|AD-RC|AD-RA\n"
        "                             answers both signing questions for that policy\n"
        "  --answer TITLE=BUTTON      answer (1-3) to any question with that title\n"
        "  --tsa URL                  the default time-stamp server for this run\n"
        "  --preferences FILE         the preferences file (default: pdfhost.properties\n"
        "                             next to the program)\n"
        "  --pref PATH=VALUE          a preference for this run, e.g. " +
        std::string(tsaPreference) +
        "=URL\n"
        "  --interactive              ask questions on the terminal\n"
        "  --scripted                 answer questions only from the options above\n"
        "  --no-revocation-check      verify without checking revocation\n";
    // Extra options in the same two columns; a long option name puts its
    // help on the next line.
    const std::string indent(29, ' ');
    for (const auto& extra : extras()) {
        std::string option = "  --" + extra.name + (extra.takesValue ? " " + extra.valueName : "");
        text += option.size() < indent.size() ? option + std::string(indent.size() - option.size(), ' ')
                                              : option + "\n" + indent;
        for (char c : extra.help)
            text += c == '\n' ? "\n" + indent : std::string(1, c);
        text += "\n";
    }
    text += "\nexit status: 0 success, 1 a signature that does not verify or a refused operation,\n"
            "2 bad usage or input that cannot be read\n";
    return text;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine cl;
    std::vector<std::string> positional;
    bool commandSeen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw UsageError(arg + " needs a value");
            return arguments[++i];
        };
        if (arg == "--help" || arg == "-h") {
            cl.command = Command::Help;
            return cl;
        } else if (arg == "-o" || arg == "--output") {
            cl.output = value();
        } else if (arg == "--module") {
            cl.module = value();
            cl.moduleGiven = true;
        } else if (arg == "--handler") {
            cl.handler = value();
        } else if (arg == "--field") {
            cl.field = value();
        } else if (arg == "--visible") {
            parseVisible(value(), cl);
        } else if (arg == "--timestamp-answer") {
            const std::string& v = value();
            if (v != "yes" && v != "no")
                throw UsageError("--timestamp-answer expects yes or no");
            cl.answers[timestampQuestion] = v == "yes" ? 2 : 1;
        } else if (arg == "--signature-type") {
            int n = parseInt(value(), arg);
            if (n < 1 || n > 3)
                throw UsageError("--signature-type expects 1, 2 or 3");
            cl.answers[signatureTypeQuestion] = n;
        } else if (arg == "--policy") {
            cl.policy = value();
        } else if (arg == "--no-revocation-check") {
            cl.checkRevocation = false;
        } else if (arg == "--answer") {
            auto [title, button] = splitAssignment(value(), arg);
            int n = parseInt(button, arg);
            if (n < 1 || n > 3)
                throw UsageError("--answer expects a button from 1 to 3");
            cl.answers[title] = n;
        } else if (arg == "--tsa") {
            cl.preferences.emplace_back(tsaPreference, value());
        } else if (arg == "--preferences") {
            cl.preferencesFile = value();
        } else if (arg == "--pref") {
            cl.preferences.push_back(splitAssignment(value(), arg));
        } else if (arg == "--interactive") {
            cl.ui = UiMode::Interactive;
        } else if (arg == "--scripted") {
            cl.ui = UiMode::Scripted;
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            bool known = false;
            for (const auto& extra : extras()) {
                if (arg == "--" + extra.name) {
                    cl.extra[extra.name] = extra.takesValue ? value() : std::string();
                    known = true;
                }
            }
            if (!known)
                throw UsageError("unknown option " + arg);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option " + arg);
        } else if (!commandSeen) {
            commandSeen = true;
            if (arg == "sign")
                cl.command = Command::Sign;
            else if (arg == "timestamp")
                cl.command = Command::Timestamp;
            else if (arg == "verify")
                cl.command = Command::Verify;
            else
                throw UsageError("unknown command " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (!commandSeen)
        throw UsageError("no command given");
    if (!cl.policy.empty()) {
        const PolicyAnswers* chosen = nullptr;
        for (const auto& p : policyAnswers) {
            if (cl.policy == p.policy)
                chosen = &p;
        }
        if (chosen == nullptr)
            throw UsageError("--policy expects AD-RB, AD-RT, AD-RC or AD-RA");
        if (cl.answers.count(timestampQuestion) != 0 || cl.answers.count(signatureTypeQuestion) != 0)
            throw UsageError("give either --policy or --timestamp-answer and --signature-type, not both");
        cl.answers[timestampQuestion] = chosen->timestamp;
        if (chosen->signatureType != 0)
            cl.answers[signatureTypeQuestion] = chosen->signatureType;
    }
    if (positional.size() != 1)
        throw UsageError("give exactly one input file");
    cl.input = positional[0];
    if (cl.command == Command::Verify && !cl.output.empty())
        throw UsageError("verify writes no output file");
    if (cl.command != Command::Verify && cl.output.empty())
        throw UsageError("give the output file with -o");
    return cl;
}

int run(const CommandLine& cl, std::ostream& out, std::ostream& err)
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
    if (module.empty()) {
        err << "pdfhost: no signature module: give --module, set PDFHOST_MODULE or install " << defaultModuleName
            << " next to pdfhost\n";
        return 2;
    }
    try {
        hoststandin::ensureAppDataDefault();
        hoststandin::HostOptions options;
        options.preferencesFile =
            cl.preferencesFile.empty() ? hoststandin::defaultPreferencesFile()
                                       : std::filesystem::path(cl.preferencesFile);
        bool interactive = cl.ui == UiMode::Interactive ||
                           (cl.ui == UiMode::Auto && cl.answers.empty() && ::isatty(STDIN_FILENO));
        if (interactive) {
            options.ui = std::make_shared<hoststandin::TerminalUi>();
        } else {
            auto scripted = std::make_shared<ScriptedTerminalUi>(err);
            for (const auto& [title, button] : cl.answers)
                scripted->answerFor(title, button);
            options.ui = scripted;
        }
        hoststandin::HostStandIn host(options);
        for (const auto& [path, value] : cl.preferences) {
            if (!host.overridePreference(path, value)) {
                err << "pdfhost: " << path << " is not a preference path (Section.Key.Name)\n";
                return 2;
            }
        }
        for (const auto& extra : extras()) {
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
                out << cl.input << ": no signatures\n";
                return 1;
            }
            for (const auto& s : outcome.signatures)
                printReport(s, out);
            if (outcome.dss.present)
                out << "document security store: " << outcome.dss.vriEntries << " VRI entries, "
                    << outcome.dss.certificates << " certificates, " << outcome.dss.crls << " CRLs\n";
            else
                out << "document security store: none\n";
            return outcome.allValid() ? 0 : 1;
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
        return 0;
    } catch (const hoststandin::pdf::WorkflowError& e) {
        err << "pdfhost: " << e.what() << "\n";
        // The handler's own message stays in the module's log; say where it is.
        const std::string log = moduleLogFile();
        std::error_code ec;
        if (cl.command != Command::Verify && e.exitStatus() == 1 && !log.empty() &&
            std::filesystem::exists(log, ec))
            err << "pdfhost: the module's log is " << log << "\n";
        return e.exitStatus();
    } catch (const hoststandin::ModuleLoadError& e) {
        err << "pdfhost: " << e.what() << "\n";
        return 2;
    } catch (const UsageError& e) {
        err << "pdfhost: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        err << "pdfhost: " << e.what() << "\n";
        return 1;
    }
}

} // namespace pdfhost
