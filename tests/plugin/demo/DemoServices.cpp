// The test services of the demonstration (scripts/demo), which also run on their own:
// the test PKI, the test policy repository and both test time-stamp authorities on
// loopback, with a data folder whose certificate stores and config.properties point
// at them (testroad::RoadServices), kept in one folder so that a later start over
// the same folder serves the same certificates, keys, CRLs and policy files again.
// Writes what a script needs to know as shell assignments, then serves until it is
// told to stop (SIGTERM or SIGINT).
//
//   demo_services [--sample FILE] FOLDER
//   demo_services --help
#include "support/common/Files.h"
#include "support/pdf/PdfFixtures.h"
#include "support/road/RoadServices.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: demo_services [--sample FILE] FOLDER\n"
    "       demo_services --help\n";

// Printed after kUsage only for --help or -h. The usage tests search this text for exact phrases,
// so rewording a line can break them.
const char* const kHelp =
    "The test services of the demonstration (scripts/demo), on 127.0.0.1 only: a test\n"
    "PKI (root and intermediate CA, a signer, a time-stamp authority and a signer of\n"
    "the policy list, with their CRLs and issuer certificates served over HTTP), the\n"
    "test policy repository, and the test time-stamp authority over HTTP and, where\n"
    "port 318 can be bound (root), over TCP. Runs until Ctrl-C (SIGINT) or SIGTERM.\n"
    "\n"
    "The first start over FOLDER makes everything and keeps it there:\n"
    "  FOLDER/appdata       a data folder for pdfhost (APPDATA=FOLDER/appdata): the\n"
    "                       certificate stores in certstore/ (the signer's PKCS #12\n"
    "                       file in MY, the intermediate CA in CA, the root in ROOT)\n"
    "                       and Adobe/Quorvel/config.properties pointing at the\n"
    "                       repository, with the policy list's signer pinned\n"
    "  FOLDER/kept          the PKI's keys, certificates and CRLs (kept/pki), the\n"
    "                       list signer's, the repository's files and the ports the\n"
    "                       services listen on (kept/road)\n"
    "  FOLDER/services.env  shell assignments: TSA_HTTP_URL, TSA_TCP_URL, TSA_TCP_OK,\n"
    "                       TSA_TCP_REASON, SIGNER_FILE, POLICY_REPOSITORY; and, to\n"
    "                       certify keys of your own: ISSUER_CERT and ISSUER_KEY\n"
    "                       (the intermediate CA), ISSUER_CRL_URL (its CRL's address),\n"
    "                       ROOT_CERT (the root CA), LIST_SIGNER_CERT (the policy\n"
    "                       list's signer, whose fingerprint LPA_SIGNER_SHA256 pins)\n"
    "Every later start over the same FOLDER serves the same certificates, keys, CRLs\n"
    "and policy files on the same ports, so that the documents signed under an\n"
    "earlier start verify again; a port that another program holds by then is named\n"
    "and the start fails.\n"
    "\n"
    "  --sample FILE        also write a small two-page PDF to sign into FILE\n"
    "\n"
    "exit status: 0 stopped by a signal, 1 the services could not start, 2 bad usage\n";

// Writes the message to stderr, followed by the usage and a pointer to --help. Answers 2, which
// main returns at once without starting anything.
int usageError(const std::string& message)
{
    std::cerr << "demo_services: " << message << "\n" << kUsage << "(demo_services --help says more)\n";
    return 2;
}

// This program as the command that starts it again.
std::string self(const char* argv0)
{
    // The error_code overload of read_symlink keeps a missing /proc from throwing.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The link target is the absolute path of the running binary, so the printed restart command
    // works from any directory. When the link cannot be read, argv[0] is used as it was given.
    return ec ? std::string(argv0) : exe.string();
}

}  // namespace

int main(int argc, char** argv)
{
    // Holds the arguments after the program name; the vector is empty when argc is 1.
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string folderArgument;
    std::string sample;
    // Options and the folder may come in any order. For example, "dir --sample a.pdf" gives folder
    // "dir" and sample "a.pdf", while "one two" stops at "two" with "give one folder".
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << "\n" << kHelp;
            return 0;
        } else if (arg == "--sample") {
            // A --sample that is the last argument has no file name after it.
            if (i + 1 >= args.size())
                return usageError("--sample needs a file");
            sample = args[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is not treated as an option, because the size must exceed 1, so it falls
            // through and becomes the folder.
            return usageError("unknown option " + arg);
        } else if (folderArgument.empty()) {
            folderArgument = arg;
        } else {
            return usageError("give one folder");
        }
    }
    if (folderArgument.empty())
        return usageError("give the folder of the services");

    // Making the path absolute and normalized fixes every path written to services.env and the
    // printed restart command to one place, whatever the working directory. For example, "x/../d"
    // run from /tmp becomes /tmp/d.
    const fs::path folder = fs::absolute(folderArgument).lexically_normal();
    const fs::path appData = folder / "appdata";
    // Block the stop signals before any thread starts, so that only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Without this mask, the default action of SIGTERM or SIGINT would end the process at once. It
    // would then skip the return 0 below and the destructor of road.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        // This also creates the folder itself. A failure here throws and ends in the catch below
        // with status 1.
        fs::create_directories(appData);
        ::setenv("APPDATA", appData.c_str(), 1);

        const fs::path kept = folder / "kept";
        // Any exception from setting up the services lands in the catch with status 1, before
        // services.env is written.
        testroad::RoadServices road(appData.string(), kept.string());
        // A false result is not fatal: the services run without the TCP authority, and
        // tcpSkipReason keeps the cause for services.env and stderr.
        const bool tcp = road.startTcp();

        if (!sample.empty()) {
            testpdf::FixtureOptions options;
            options.pages = 2;
            testfiles::write(sample, testpdf::makePdf(options));
        }

        const fs::path pki = kept / "pki";
        // Each pair becomes one line of services.env, in this order.
        const std::pair<const char*, std::string> settings[] = {
            {"TSA_HTTP_URL", road.tsa().httpUrl()},
            {"TSA_TCP_URL", "socket://127.0.0.1"},
            {"TSA_TCP_OK", tcp ? "1" : "0"},
            {"TSA_TCP_REASON", road.tcpSkipReason()},
            {"SIGNER_FILE", road.signerFile()},
            {"POLICY_REPOSITORY", road.repository().url("/")},
            {"ISSUER_CERT", (pki / "intermediate.pem").string()},
            {"ISSUER_KEY", (pki / "intermediate.key").string()},
            {"ISSUER_CRL_URL", road.pki().url(testpki::PkiScenario::kIntermediateCrl)},
            {"ROOT_CERT", (pki / "root.pem").string()},
            {"LIST_SIGNER_CERT", (kept / "road" / "list-authority.pem").string()},
        };
        std::string env;
        // shellWord quotes every value so that the file can be sourced by sh. For example, a false
        // tcp yields the line TSA_TCP_OK='0'.
        for (const auto& [name, value] : settings)
            env += std::string(name) + "=" + testpdf::shellWord(value) + "\n";
        // Written only after every service has started, so a services.env that is not empty tells
        // a waiting script that the services are ready.
        testfiles::writeWhole((folder / "services.env").string(), env);
        std::cout << "demo_services: ready; the test PKI and repository in " << kept.string()
                  << (road.reused() ? " were kept by an earlier start" : " were made and stored now") << "\n"
                  << "  data folder            APPDATA=" << appData.string() << "\n"
                  << "  signing certificate    --certificate-file " << road.signerFile() << "\n"
                  << "  time-stamp authority   --tsa " << road.tsa().httpUrl() << "\n"
                  << "                         --tsa socket://127.0.0.1"
                  << (tcp ? "" : " (not running: see below)") << "\n"
                  << "  policy repository      " << road.repository().url("/") << "\n"
                  << "demo_services: stop with Ctrl-C; start the same services again with\n"
                  << "  " << testpdf::shellWord(self(argv[0])) << " " << testpdf::shellWord(folder.string()) << std::endl;
        if (!tcp)
            std::cerr << "demo_services: no time-stamp authority over TCP: " << road.tcpSkipReason() << std::endl;
        // sigwait returns for either SIGTERM or SIGINT, and both give status 0. On return, road is
        // destroyed, which ends the services.
        int signal = 0;
        sigwait(&stop, &signal);
        return 0;
    } catch (const std::exception& e) {
        // Names the absolute folder, so the message is clear even when the folder argument was
        // relative.
        std::cerr << "demo_services: the services could not start over " << folder.string() << ": " << e.what()
                  << "\n";
        return 1;
    }
}
