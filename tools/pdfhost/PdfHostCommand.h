// Running pdfhost's command line (PdfHostOptions.h) against the host stand-in
// with a loaded signature module.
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

#include "pdfhost/PdfHostOptions.h"

#include <iosfwd>
#include <string>

namespace pdfhost {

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

// A usage error as pdfhost reports it: its one line, then where the options
// are described. Answers the exit status of bad usage, 2.
int reportUsageError(const std::string& message, std::ostream& err);

// The signature module loaded when neither --module nor $PDFHOST_MODULE names one:
// "pades_tarvena.so" next to the program, else "../lib/pdfhost/pades_tarvena.so" from
// the program's folder (an installed layout); empty when neither exists.
std::string defaultModule();

// The module's data folder, "$APPDATA/Adobe/Quorvel"; empty without APPDATA.
std::string moduleDataFolder();

// The module's log file, "$APPDATA/Adobe/Quorvel/logs/plugin.log"; empty without APPDATA.
std::string moduleLogFile();

// The module's configuration, "$APPDATA/Adobe/Quorvel/config.properties"; empty without APPDATA.
std::string moduleConfigFile();

// Runs the command; results go to `out`, messages to `err`. Answers the exit status.
int run(const CommandLine& commandLine, std::ostream& out, std::ostream& err);

} // namespace pdfhost
