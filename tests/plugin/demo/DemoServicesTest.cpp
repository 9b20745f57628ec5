// The demonstration's services as a program: its help and usage errors, a second
// start over the folder of the first, and port 318 taken by another program. The
// suites that start the services are named *Port318*: the services listen on that
// port when they can.
#include "support/common/Files.h"
#include "support/common/TempFolder.h"
#include "support/pdf/PdfFixtures.h"
#include "support/tsa/TestTsa.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>

namespace {

using testpdf::shellWord;

// Starts the services over the folder, waits until they are ready (services.env
// written, at most a minute) and stops them with SIGTERM. Answers their exit
// status; `output` gets what they printed.
int startAndStop(const std::string& folder, std::string* output)
{
    const std::string env = shellWord(folder + "/services.env");
    const std::string log = shellWord(folder + ".log");
    const std::string script = "rm -f " + env + "; " + shellWord(DEMO_SERVICES_PATH) + " " + shellWord(folder) +
                               " >" + log + " 2>&1 & p=$!; i=0; while [ ! -s " + env +
                               " ] && kill -0 $p 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; "
                               "kill $p 2>/dev/null; wait $p; s=$?; cat " +
                               log + "; rm -f " + log + "; exit $s";
    return testpdf::runCommand("sh -c " + shellWord(script), output);
}

// The line of services.env that assigns the name.
std::string envLine(const std::string& folder, const std::string& name)
{
    std::ifstream in(folder + "/services.env");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, name.size() + 1, name + "=") == 0)
            return line;
    }
    return std::string();
}

struct UsageCase {
    const char* name;
    const char* arguments;
    int status;
    const char* said;
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

class DemoServicesUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(DemoServicesUsage, AnswersWithoutStarting)
{
    const auto& c = GetParam();
    std::string output;
    EXPECT_EQ(testpdf::runCommand(shellWord(DEMO_SERVICES_PATH) + " " + c.arguments, &output), c.status) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_EQ(output.find("ready"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemoServicesUsage,
    ::testing::Values(
        UsageCase{"Help", "--help", 0,
                  "Every later start over the same FOLDER serves the same certificates, keys, CRLs\n"
                  "and policy files on the same ports, so that the documents signed under an\n"
                  "earlier start verify again"},
        UsageCase{"HelpNamesTheKeptFolders", "-h", 0, "FOLDER/kept          the PKI's keys, certificates and CRLs (kept/pki)"},
        UsageCase{"NoFolder", "", 2, "give the folder of the services"},
        UsageCase{"TwoFolders", "one two", 2, "give one folder"},
        UsageCase{"UnknownOption", "--port 80 folder", 2, "unknown option --port"},
        UsageCase{"SampleWithoutFile", "--sample", 2, "--sample needs a file"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(DemoServicesPort318, SecondStartOverTheFolderServesTheSameServices)
{
    TempFolder folder;
    const std::string services = folder.file("services");
    std::string output;
    ASSERT_EQ(startAndStop(services, &output), 0) << output;
    EXPECT_NE(output.find("were made and stored now"), std::string::npos) << output;
    EXPECT_NE(output.find("start the same services again with\n  " + shellWord(DEMO_SERVICES_PATH) + " " +
                          shellWord(services)),
              std::string::npos)
        << output;
    const std::string config = testfiles::read(services + "/appdata/Adobe/Quorvel/config.properties");
    // The files named for certifying keys of one's own are there, and the list
    // signer named is the one config.properties pins.
    std::string fingerprint;
    ASSERT_EQ(testpdf::runCommand(". " + shellWord(services + "/services.env") +
                                      " && test -s \"$ISSUER_CERT\" && test -s \"$ISSUER_KEY\" && test -s \"$ROOT_CERT\""
                                      " && openssl x509 -in \"$LIST_SIGNER_CERT\" -outform DER | sha256sum | tr a-f A-F",
                                  &fingerprint),
              0)
        << fingerprint;
    EXPECT_NE(config.find("\nLPA_SIGNER_SHA256=" + fingerprint.substr(0, 64) + "\n"), std::string::npos)
        << config << fingerprint;
    const std::string tsa = envLine(services, "TSA_HTTP_URL");
    const std::string signer = envLine(services, "SIGNER_FILE");
    const std::string repository = envLine(services, "POLICY_REPOSITORY");
    ASSERT_FALSE(tsa.empty() || signer.empty() || repository.empty());

    ASSERT_EQ(startAndStop(services, &output), 0) << output;
    EXPECT_NE(output.find("were kept by an earlier start"), std::string::npos) << output;
    EXPECT_EQ(envLine(services, "TSA_HTTP_URL"), tsa);
    EXPECT_EQ(envLine(services, "SIGNER_FILE"), signer);
    EXPECT_EQ(envLine(services, "POLICY_REPOSITORY"), repository);
    EXPECT_EQ(testfiles::read(services + "/appdata/Adobe/Quorvel/config.properties"), config);
}

// Holds 127.0.0.1:318 for the test's lifetime, as another program would.
class PortHolder {
public:
    PortHolder()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Connections that earlier tests closed may still wait out their time there.
        const int one = 1;
        if (fd_ >= 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(testtsa::TestTsa::kTcpPort);
        held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd_, 1) == 0;
    }
    ~PortHolder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

TEST(DemoServicesPort318, TakenPortIsReportedWithItsHolder)
{
    PortHolder holder;
    if (!holder.held())
        GTEST_SKIP() << "port 318 of 127.0.0.1 cannot be held here";
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    const std::string taken = "the port is taken by another program (" + name + ", pid " + std::to_string(::getpid()) + ")";

    testtsa::TestTsa tsa;
    EXPECT_FALSE(tsa.startTcp());
    EXPECT_EQ(tsa.tcpSkipReason(),
              "the test time-stamp authority cannot listen on 127.0.0.1:318, the port of the TCP transport: " + taken);

    // The services start without the TCP authority and say why.
    TempFolder folder;
    const std::string services = folder.file("services");
    std::string output;
    ASSERT_EQ(startAndStop(services, &output), 0) << output;
    EXPECT_NE(output.find("demo_services: no time-stamp authority over TCP: the test time-stamp authority cannot "
                          "listen on 127.0.0.1:318, the port of the TCP transport: " +
                          taken),
              std::string::npos)
        << output;
    EXPECT_EQ(envLine(services, "TSA_TCP_OK"), "TSA_TCP_OK='0'");
}

}  // namespace
