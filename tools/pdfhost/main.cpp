// pdfhost: signs, time-stamps and verifies PDF files with a signature module
// loaded into the host stand-in.
#include "pdfhost/PdfHostCommand.h"
#include "pdfhost/WindowsOptions.h"

#include "hoststandin/Interruption.h"

#include <csignal>
#include <iostream>

int main(int argc, char** argv)
{
    // A time-stamp authority or server that goes away while the module writes
    // to it must be an error of that write, not a signal that ends the host.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM remove the output being written and end with 130 or 143.
    hoststandin::installInterruptionHandlers();
    pdfhost::WindowsOptions::add();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    pdfhost::CommandLine commandLine;
    try {
        commandLine = pdfhost::parseCommandLine(arguments);
    } catch (const pdfhost::UsageError& e) {
        return pdfhost::reportUsageError(e.what(), std::cerr);
    }
    return pdfhost::run(commandLine, std::cout, std::cerr);
}
