/*
 * Turns pdfhost's argument list into a CommandLine, refusing bad input by throwing UsageError with
 * the line to show, and builds the usage text. Values are checked as they are read: whole numbers,
 * the visible rectangle, time-stamp server addresses and NAME=VALUE assignments. A table ties each
 * signature policy to its answers for the time-stamp and signature-type questions;
 * parseCommandLine uses it in one direction and policyOfAnswers in the other. Extra options live
 * in one shared list that addExtraOption fills and both parseCommandLine and usage read, so an
 * option is only seen by calls made after it is added.
 */
#include "pdfhost/PdfHostOptions.h"

#include "hoststandin/HostStandIn.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace pdfhost {
namespace {

// The answers that choose each signature policy: the time-stamp question, then (with a
// time-stamp) the signature type.
struct PolicyAnswers {
    const char* policy;
    int timestamp;      // 1 "Não", 2 "Sim"
    int signatureType;  // 0: the question is not asked
};
// Read both ways. With time-stamp answer 1 only AD-RB matches, whatever the type. With answer 2
// the type picks the policy: for example, 2 and 3 give AD-RA.
const PolicyAnswers policyAnswers[] = {
    {"AD-RB", 1, 0},
    {"AD-RT", 2, 1},
    {"AD-RC", 2, 2},
    {"AD-RA", 2, 3},
};

// A function-local static is constructed on its first call, so an option added while another
// translation unit is being initialised still finds the list ready.
std::vector<ExtraOption>& extras()
{
    static std::vector<ExtraOption> options;
    return options;
}

// A whole text read as a number by `convert` (std::stoi, std::stod, ...).
template <class Convert>
auto parseNumber(const std::string& text, const std::string& option, Convert convert)
{
    // The converter reports how many characters it read in `used`. A failed conversion (no digits,
    // or out of range) sets it back to 0, so every bad text gets the same message.
    std::size_t used = 0;
    // The value's type is whatever the converter returns: int for std::stoi, double for std::stod.
    decltype(convert(text, &used)) value{};
    try {
        value = convert(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole text must be read. "12abc" stops after 2 of 5 characters and is refused, and an
    // empty text reads nothing.
    if (used == 0 || used != text.size())
        throw UsageError(option + " expects a number, not \"" + text + "\"");
    return value;
}

int parseInt(const std::string& text, const std::string& option)
{
    // Texts outside int's range make std::stoi throw, so they are refused as "not a number" too.
    return parseNumber(text, option, [](const std::string& t, std::size_t* used) { return std::stoi(t, used); });
}

double parseDouble(const std::string& text, const std::string& option)
{
    return parseNumber(text, option, [](const std::string& t, std::size_t* used) { return std::stod(t, used); });
}

// PAGE:X1,Y1,X2,Y2
void parseVisible(const std::string& text, CommandLine& cl)
{
    // For example, "2:10,20,110,70" gives page 2 and the rectangle {10, 20, 110, 70}.
    auto colon = text.find(':');
    if (colon == std::string::npos)
        throw UsageError("--visible expects PAGE:X1,Y1,X2,Y2");
    cl.page = parseInt(text.substr(0, colon), "--visible");
    std::stringstream coordinates(text.substr(colon + 1));
    std::string part;
    int n = 0;
    while (std::getline(coordinates, part, ',')) {
        // This check comes before the write, so a fifth coordinate is refused and never stored
        // past rect[3].
        if (n == 4)
            throw UsageError("--visible expects PAGE:X1,Y1,X2,Y2");
        cl.rect[n] = parseDouble(part, "--visible");
        // nan and inf read as numbers, but no rectangle has them.
        if (!std::isfinite(cl.rect[n]))
            throw UsageError("--visible expects finite numbers, not \"" + part + "\"");
        ++n;
    }
    // The page was just set, so dereferencing it is sound. The corners must give a positive width
    // and height, so "1:110,70,10,20" is refused.
    if (n != 4 || *cl.page < 1 || cl.rect[2] <= cl.rect[0] || cl.rect[3] <= cl.rect[1])
        throw UsageError("--visible expects PAGE:X1,Y1,X2,Y2 with a page from 1 and X1 < X2, Y1 < Y2");
}

// A time-stamp server address: http://HOST..., https://HOST... or
// socket://HOST (the TCP transport, always on port 318). An empty one names
// no server (a variable left unset in a script, most often): refused, not
// taken as "no server" for the module to find out later.
void checkTimeStampServer(const std::string& address)
{
    const std::string socketPrefix = "socket://";
    if (address.empty())
        throw UsageError("--tsa expects a time-stamp server address (http://, https:// or socket://HOST), not an "
                         "empty one");
    for (const char* scheme : {"http://", "https://"}) {
        const std::string prefix = scheme;
        if (address.compare(0, prefix.size(), prefix) == 0 && address.size() > prefix.size() &&
            address.find_first_of("/?#", prefix.size()) != prefix.size())
            return;
    }
    if (address.compare(0, socketPrefix.size(), socketPrefix) == 0) {
        const std::string host = address.substr(socketPrefix.size());
        const auto colon = host.find(':');
        if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos && colon + 1 < host.size() &&
            host.find_first_not_of("0123456789", colon + 1) == std::string::npos)
            throw UsageError("--tsa " + address + ": the TCP transport always uses port 318: give socket://" +
                             host.substr(0, colon));
        // Any other host part that is not empty and has no '/', '?', '#' or '@' is accepted as it
        // stands.
        if (!host.empty() && host.find_first_of("/?#@") == std::string::npos)
            return;
    }
    throw UsageError("--tsa expects an http://, https:// or socket://HOST address, not \"" + address + "\"");
}

std::pair<std::string, std::string> splitAssignment(const std::string& text, const std::string& option)
{
    // The text is split at the first '=', so "a=b=c" gives {"a", "b=c"}. An empty name is refused,
    // but an empty value is allowed.
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError(option + " expects NAME=VALUE");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Where the module and the Windows stand-in keep their files, with the data
// folder of this environment.
std::string filesHelp()
{
    // This is called before APPDATA is read. If APPDATA is still unset, `here` is empty and the
    // lines show paths starting at "/Adobe/Quorvel".
    hoststandin::ensureAppDataDefault();
    const char* appData = std::getenv("APPDATA");
    const std::string here = appData != nullptr ? appData : "";
    return "files:\n"
           "  data folder: $APPDATA/Adobe/Quorvel (APPDATA unset: $XDG_CONFIG_HOME, else ~/.config;\n"
           "  here " + here + "/Adobe/Quorvel)\n"
           "    config.properties   the module's configuration: policy repository addresses\n"
           "                        (LPA_URL, PA_URL_*, ...), the policy list's signer\n"
           "                        (LPA_SIGNER_SHA256), TSP_PROVIDER\n"
           "    logs/plugin.log     the module's log\n"
           "  certificate stores: $APPDATA/certstore (here " + here + "/certstore)\n"
           "    MY                  your certificates with their keys: PKCS #12 files (.p12, .pfx)\n"
           "    CA                  intermediate certificates: PEM or DER files\n"
           "    ROOT                trusted root certificates: PEM or DER files\n"
           "  preferences: pdfhost.properties next to the program, or --preferences FILE;\n"
           "    " + std::string(tsaPreference) + " is the default time-stamp server\n";
}


} // namespace

void addExtraOption(ExtraOption option)
{
    // Options are kept in the order they were added, and usage lists them in that order.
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
        "       pdfhost --help | --version\n"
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
        "  --interactive              ask on the terminal what the options leave open (the\n"
        "                             default when the standard input is a terminal)\n"
        "  --scripted                 never ask: what the options leave open fails the run\n"
        "  --no-revocation-check      verify without checking revocation\n"
        "  --verbose                  verify: also the handler's results (digest, id,\n"
        "                             trustFlags), its logo and the properties it wrote\n";
    // Extra options in the same two columns; a long option name puts its
    // help on the next line.
    const std::string indent(29, ' ');
    // Each entry is padded out to column 29. "  --foo VALUE" has 13 characters, so 16 spaces
    // follow it. A name of 29 or more characters ends its line, and the help starts indented on
    // the next line. Newlines in the help continue at the same indent.
    for (const auto& extra : extras()) {
        std::string option = "  --" + extra.name + (extra.takesValue ? " " + extra.valueName : "");
        text += option.size() < indent.size() ? option + std::string(indent.size() - option.size(), ' ')
                                              : option + "\n" + indent;
        for (char c : extra.help)
            text += c == '\n' ? "\n" + indent : std::string(1, c);
        text += "\n";
    }
    text += "\n" + filesHelp();
    text += "\nexit status:\n"
            "  0    success; verify: every signature is valid\n"
            "  1    verify: a signature is NOT VALID (changed bytes, forged, identity invalid),\n"
            "       or there is none; sign, timestamp: the module refused\n"
            "  2    bad usage (also an answer that no option gave and no terminal could),\n"
            "       or input that cannot be read or signed as it is (damaged, encrypted):\n"
            "       the line says how to mend it where qpdf can\n"
            "  3    verify: no signature is invalid, but the VALIDITY of one is UNKNOWN (a\n"
            "       download failed, the signer's chain could not be completed, the\n"
            "       configuration lacks what a check needs) or no handler checked it\n"
            "  4    verify: every signature is valid, but the file was CHANGED AFTER SIGNING\n"
            "       in a way that is not a later signature, document time-stamp or security\n"
            "       store\n"
            "  130, 143  ended by SIGINT or SIGTERM (no output is left behind)\n";
    return text;
}

// One pass over the arguments. Options may come before or after the command. The first argument
// that is not an option is the command, and any later ones are positional. A lone "-" is not an
// option.
CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine cl;
    std::vector<std::string> positional;
    bool commandSeen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Takes the next argument as the value even when it starts with '-'. It advances i, so the
        // loop does not treat that value as an argument of its own.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw UsageError(arg + " needs a value");
            return arguments[++i];
        };
        // Help and version return straight away, and the arguments after them are never checked.
        if (arg == "--help" || arg == "-h") {
            cl.command = Command::Help;
            return cl;
        } else if (arg == "--version") {
            cl.command = Command::Version;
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
            // The button numbers follow the policy table: 2 means "Sim" and 1 means "Não".
            cl.answers[timestampQuestion] = v == "yes" ? 2 : 1;
        } else if (arg == "--signature-type") {
            int n = parseInt(value(), arg);
            if (n < 1 || n > 3)
                throw UsageError("--signature-type expects 1, 2 or 3");
            cl.answers[signatureTypeQuestion] = n;
        } else if (arg == "--policy") {
            cl.policy = value();
            if (cl.policy.empty())
                throw UsageError("--policy expects AD-RB, AD-RT, AD-RC or AD-RA, not an empty value");
        } else if (arg == "--no-revocation-check") {
            cl.checkRevocation = false;
        } else if (arg == "--verbose") {
            cl.verbose = true;
        } else if (arg == "--answer") {
            auto [title, button] = splitAssignment(value(), arg);
            int n = parseInt(button, arg);
            if (n < 1 || n > 3)
                throw UsageError("--answer expects a button from 1 to 3");
            // A later --answer with the same title replaces the earlier one. A title equal to
            // either signing question's title counts as answering that question.
            cl.answers[title] = n;
        } else if (arg == "--tsa") {
            checkTimeStampServer(value());
            // value() has moved i onto the address, so arguments[i] is the text that was just
            // checked.
            cl.preferences.emplace_back(tsaPreference, arguments[i]);
        } else if (arg == "--preferences") {
            cl.preferencesFile = value();
        } else if (arg == "--pref") {
            // Preferences are appended in order, so a --tsa or --pref given later comes after the
            // earlier ones in the list.
            cl.preferences.push_back(splitAssignment(value(), arg));
        } else if (arg == "--interactive") {
            cl.ui = UiMode::Interactive;
        } else if (arg == "--scripted") {
            cl.ui = UiMode::Scripted;
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            bool known = false;
            for (const auto& extra : extras()) {
                if (arg == "--" + extra.name) {
                    // A flag is stored with an empty value, so its presence as a key in cl.extra
                    // records that it was given.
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
    // The policy is resolved after the loop, so --policy conflicts with --timestamp-answer or
    // --signature-type whichever order they come in.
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
        // AD-RB sets only the time-stamp answer, because its signature-type question is not asked.
        if (chosen->signatureType != 0)
            cl.answers[signatureTypeQuestion] = chosen->signatureType;
    }
    // Every command, verify included, takes exactly one input file.
    if (positional.size() != 1)
        throw UsageError("give exactly one input file");
    cl.input = positional[0];
    if (cl.command == Command::Verify && !cl.output.empty())
        throw UsageError("verify writes no output file");
    if (cl.command != Command::Verify && cl.output.empty())
        throw UsageError("give the output file with -o");
    return cl;
}

bool asksOnTheTerminal(const CommandLine& cl)
{
    // Explicit --interactive asks even without a terminal. Without --interactive or --scripted, it
    // asks only when standard input is a terminal.
    return cl.ui == UiMode::Interactive || (cl.ui == UiMode::Auto && ::isatty(STDIN_FILENO) != 0);
}


std::string unreadableFile(const std::string& path)
{
    std::error_code ec;
    // A directory is checked for first, because open with O_RDONLY succeeds on a directory.
    if (std::filesystem::is_directory(path, ec))
        return "a folder, not a file";
    // The file is opened only as a probe and closed at once. An empty answer means it can be read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return std::string();
    }
    const int error = errno;
    if (error == ENOENT)
        return "no such file";
    if (error == EACCES)
        return "permission denied";
    // Any error other than the two named above is reported with the system's own text for errno,
    // which was saved before any further call could change it.
    return std::strerror(error);
}


// The reverse of the policy table. (1, anything) gives AD-RB, and (2, 2) gives AD-RC. A time-stamp
// answer of 0, or (2, 0), matches no row and gives an empty string.
std::string policyOfAnswers(int timestamp, int signatureType)
{
    for (const auto& p : policyAnswers) {
        if (timestamp == p.timestamp && (p.signatureType == 0 || signatureType == p.signatureType) && timestamp != 0)
            return p.policy;
    }
    return std::string();
}

} // namespace pdfhost
