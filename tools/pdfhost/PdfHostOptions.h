// The command line of pdfhost: its options, their checks and its help, parsed
// into a CommandLine that PdfHostCommand.h runs.
//
//   pdfhost sign IN.pdf -o OUT.pdf [options]
//   pdfhost timestamp IN.pdf -o OUT.pdf [options]
//   pdfhost verify IN.pdf [options]
//
// Throws UsageError for bad usage: the message names the option.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace hoststandin {
class HostStandIn;
}

namespace pdfhost {

// The module's two signing questions, by the titles of their alerts, and the
// host preference of the default time-stamp server.
inline const char* const timestampQuestion = "Tipo de assinatura";
inline const char* const signatureTypeQuestion = "Tipo de Assinatura";
inline const char* const tsaPreference = "Security.ASPKI.Adobe_TSPProvider.URL";

enum class Command { Help, Version, Sign, Timestamp, Verify };
enum class UiMode { Auto, Interactive, Scripted };

struct CommandLine {
    Command command = Command::Help;
    std::string input;
    std::string output;
    std::string module;                // --module, else $PDFHOST_MODULE, else the default module
    bool moduleGiven = false;          // --module was given (even empty)
    std::string handler;               // --handler
    std::string field;                 // --field
    std::optional<int> page;           // --visible PAGE:X1,Y1,X2,Y2
    double rect[4] = {0, 0, 0, 0};
    std::string preferencesFile;       // --preferences
    std::vector<std::pair<std::string, std::string>> preferences; // --pref, --tsa
    std::map<std::string, int> answers; // alert title -> button (--answer, --timestamp-answer, --signature-type)
    UiMode ui = UiMode::Auto;
    bool checkRevocation = true;       // --no-revocation-check turns it off
    bool verbose = false;              // --verbose: verify shows the handler's results, logo, properties
    std::string policy;                // --policy AD-RB|AD-RT|AD-RC|AD-RA
    std::map<std::string, std::string> extra; // values of the extra options, by name
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An option that another part of the program adds (e.g. the certificate
// choice and the password source of the key store): `--name VALUE` or, with
// takesValue false, `--name`; its value lands in CommandLine::extra[name]
// ("" for a flag). `prepare` runs after the host is made and before the
// module is loaded.
struct ExtraOption {
    std::string name;
    bool takesValue = true;
    std::string help;
    std::function<void(const CommandLine&, hoststandin::HostStandIn&)> prepare;
    std::string valueName = "VALUE"; // how --help names the value; lines of `help` may break with '\n'
};
void addExtraOption(ExtraOption option);
const std::vector<ExtraOption>& extraOptions();

CommandLine parseCommandLine(const std::vector<std::string>& arguments);
std::string usage();

// Whether the run asks what its options leave open on the terminal: with
// --interactive, or without --scripted when standard input is a terminal.
bool asksOnTheTerminal(const CommandLine& commandLine);

// What keeps a file that an option names from being read: "no such file",
// "permission denied", "a folder, not a file" or the system's reason; empty
// when it can be read.
std::string unreadableFile(const std::string& path);

// The signature policy (AD-RB, AD-RT, AD-RC, AD-RA) that these answers to the
// two signing questions choose (0: not asked); empty when they choose none.
std::string policyOfAnswers(int timestamp, int signatureType);

} // namespace pdfhost
