// The services of the demonstration run (scripts/demo), made from the test support:
// a throw-away data folder with the test PKI in the certificate stores, the test
// policy repository and both test time-stamp authorities on loopback, and
// config.properties pointing at them. Writes what the script needs to know as
// shell assignments, then serves until it is told to stop (SIGTERM or SIGINT).
//
//   demo_services APPDATA_FOLDER ENV_FILE SAMPLE_PDF
#include "support/pdf/PdfFixtures.h"
#include "support/road/RoadServices.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A text for a single-quoted shell word.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: demo_services APPDATA_FOLDER ENV_FILE SAMPLE_PDF\n";
        return 2;
    }
    const fs::path appData = fs::absolute(argv[1]);
    const fs::path envFile = argv[2];
    const fs::path sample = argv[3];
    // Block the stop signals before any thread starts, so that only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        fs::create_directories(appData);
        ::setenv("APPDATA", appData.c_str(), 1);

        testroad::RoadServices road(appData.string());
        const bool tcp = road.startTcp();

        testpdf::FixtureOptions options;
        options.pages = 2;
        writeText(sample, testpdf::makePdf(options));

        writeText(envFile, "TSA_HTTP_URL=" + shellQuoted(road.tsa().httpUrl()) + "\n" +
                               "TSA_TCP_URL=" + shellQuoted("socket://127.0.0.1") + "\n" +
                               "TSA_TCP_OK=" + (tcp ? "1" : "0") + "\n" +
                               "TSA_TCP_REASON=" + shellQuoted(road.tcpSkipReason()) + "\n" +
                               "SIGNER_FILE=" + shellQuoted(road.signerFile()) + "\n" +
                               "POLICY_REPOSITORY=" + shellQuoted(road.repository().url("/")) + "\n");
        std::cout << "demo services ready" << std::endl;
        int signal = 0;
        sigwait(&stop, &signal);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "demo_services: " << e.what() << "\n";
        return 1;
    }
}
