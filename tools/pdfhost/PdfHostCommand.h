// The command line of pdfhost: parsing into a CommandLine and running it
// against the host stand-in with a loaded signature module.
//
//   pdfhost sign IN.pdf -o OUT.pdf [options]
//   pdfhost timestamp IN.pdf -o OUT.pdf [options]
//   pdfhost verify IN.pdf [options]
//
// The module is the one named by --module or $PDFHOST_MODULE, else the default module
// installed next to the program (defaultModule()).
//
// Exit status: 0 success (verify: every signature valid), 1 a signature that
// is not valid or a refused operation, 2 bad usage or input that cannot be
// read, 3 (verify) no signature invalid but the validity of one unknown or not
// checked, 4 (verify) every signature valid but the file changed after one of
// them (VerifyReport.h); 130 and 143 for a run ended by SIGINT or SIGTERM.
//
// Options answer their questions in any mode; a question they leave open is
// asked on the terminal (standard input a terminal, or --interactive) and
// fails the run when there is none or --scripted is given.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hoststandin {
class HostStandIn;
}

namespace pdfhost {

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
    bool verbose = false;              // --verbose: verify shows the handler's results and properties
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

// Something the run needed that no option gave and that it could not ask (e.g.
// the signing certificate of a run without a terminal, an answer or a
// password), or that an option gave wrongly (a certificate file that is not
// one), recorded while the module runs: run() reports it as a usage error in
// place of the refusal it causes and exits 2. `message` names the option that
// gives it; a message already recorded in this run is not recorded again.
void missingOption(const std::string& message);
// Whether this run recorded a missingOption.
bool optionsMissing();

// A line about the run that is not its result (e.g. a store file that was
// skipped, and why): shown at once when the run asks on the terminal, else
// held and shown at the end of the run (before a refusal's message). A run
// that ends in a usage error shows only that error's line.
void notice(const std::string& line);

// What keeps a file that an option names from being read: "no such file",
// "permission denied", "a folder, not a file" or the system's reason; empty
// when it can be read.
std::string unreadableFile(const std::string& path);

// A usage error as pdfhost reports it: its one line, then where the options
// are described. Answers the exit status of bad usage, 2.
int reportUsageError(const std::string& message, std::ostream& err);

// The signature module loaded when neither --module nor $PDFHOST_MODULE names one:
// "pades_tarvena.so" next to the program, else "../lib/pdfhost/pades_tarvena.so" from
// the program's folder (an installed layout); empty when neither exists.
std::string defaultModule();

// The module's log file, "$APPDATA/Adobe/Quorvel/logs/plugin.log"; empty without APPDATA.
std::string moduleLogFile();

// The module's configuration, "$APPDATA/Adobe/Quorvel/config.properties"; empty without APPDATA.
std::string moduleConfigFile();

// Runs the command; results go to `out`, messages to `err`. Answers the exit status.
int run(const CommandLine& commandLine, std::ostream& out, std::ostream& err);

} // namespace pdfhost
