#include "timestamp/AdobePreferences.h"

#include "PadesException.h"

#include "support/common/LogCapture.h"
#include "support/host/HostFixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct AddressCase {
    const char* name;
    std::string address;
    bool socket;
    std::string stripped;  // removeSocketUrlPrefix
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.name;
}

class SocketAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SocketAddress, PrefixDecidesTheTransportCaseSensitively)
{
    const auto& c = GetParam();
    LogCapture log;
    EXPECT_EQ(AdobePreferences::isTSPSocket(c.address), c.socket);
    EXPECT_EQ(AdobePreferences::removeSocketUrlPrefix(c.address), c.stripped);
    EXPECT_EQ(log.contains("WARNING", "Houve a tentativa de tirar o prefixo de uma url de ACT que não era socket"),
              !c.socket);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketAddress,
    ::testing::Values(AddressCase{"HostName", "socket://act.example.org", true, "act.example.org"},
                      AddressCase{"HostWithPortKeepsIt", "socket://act.example.org:3318", true, "act.example.org:3318"},
                      AddressCase{"PrefixAlone", "socket://", true, ""},
                      AddressCase{"HttpUrl", "http://act.example.org/tsa", false, "http://act.example.org/tsa"},
                      AddressCase{"HttpsUrl", "https://act.example.org/tsa", false, "https://act.example.org/tsa"},
                      AddressCase{"UpperCasePrefix", "SOCKET://act.example.org", false, "SOCKET://act.example.org"},
                      AddressCase{"LeadingBlank", " socket://act.example.org", false, " socket://act.example.org"},
                      AddressCase{"PrefixFurtherOn", "xsocket://act", false, "xsocket://act"},
                      AddressCase{"Empty", "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class DefaultTsp : public HostFixture {
protected:
    HostEnvironment::Options hostOptions() const override
    {
        HostEnvironment::Options options;
        options.preferences = preferences;
        return options;
    }
    std::string preferences;
};

class DefaultTspFromPreference : public DefaultTsp {
public:
    DefaultTspFromPreference() { preferences = "Security.ASPKI.Adobe_TSPProvider.URL=socket://act.example.org\n"; }
};

TEST_F(DefaultTspFromPreference, AnswersTheAddressAndLogsIt)
{
    LogCapture log;
    EXPECT_EQ(AdobePreferences::getDefaultTSP(), "socket://act.example.org");
    EXPECT_TRUE(log.contains("INFO", "TSP default:socket://act.example.org"));
}

TEST_F(DefaultTspFromPreference, ReadsThePreferenceAfreshOnEveryCall)
{
    ASSERT_EQ(AdobePreferences::getDefaultTSP(), "socket://act.example.org");
    ASSERT_TRUE(host().overridePreference("Security.ASPKI.Adobe_TSPProvider.URL", "http://127.0.0.1/tsa"));
    EXPECT_EQ(AdobePreferences::getDefaultTSP(), "http://127.0.0.1/tsa");
}

class DefaultTspWithCredentials : public DefaultTsp {
public:
    DefaultTspWithCredentials()
    {
        preferences = "Security.ASPKI.Adobe_TSPProvider.URL=http://ana:segredo@act.example.org/tsa\n";
    }
};

TEST_F(DefaultTspWithCredentials, LogLineNeverShowsTheCredentials)
{
    LogCapture log;
    EXPECT_EQ(AdobePreferences::getDefaultTSP(), "http://ana:segredo@act.example.org/tsa");
    EXPECT_TRUE(log.contains("INFO", "TSP default:http://act.example.org/tsa"));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("segredo"), std::string::npos) << line.text;
}

class DefaultTspMissing : public DefaultTsp {
public:
    DefaultTspMissing() { preferences = "Security.ASPKI.Adobe_TSPProvider.Other=x\n"; }
};

TEST_F(DefaultTspMissing, RaisesNotFoundTSPProviderWithTheCatalogueText)
{
    try {
        AdobePreferences::getDefaultTSP();
        FAIL() << "no exception";
    } catch (const NotFoundTSPProvider& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Houve a tentative de assinar com carimbo de tempo mas n\xE3o h\xE1 servidor de carimbo de tempo "
                  "cadastrado.");
    }
}

TEST_F(DefaultTsp, NoPreferencesAtAllRaisesNotFoundTSPProvider)
{
    EXPECT_THROW(AdobePreferences::getDefaultTSP(), NotFoundTSPProvider);
}

TEST(DefaultTspWithoutHost, RaisesNotFoundTSPProvider)
{
    EXPECT_THROW(AdobePreferences::getDefaultTSP(), NotFoundTSPProvider);
}

struct RedactCase {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const RedactCase& c, std::ostream* os)
{
    *os << c.name;
}

class Redaction : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redaction, RemovesOnlyTheUserInformation)
{
    EXPECT_EQ(urlWithoutCredentials(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Redaction,
    ::testing::Values(RedactCase{"UserAndPassword", "http://u:p@h/x", "http://h/x"},
                      RedactCase{"UserOnly", "http://u@h:80/x?y", "http://h:80/x?y"},
                      RedactCase{"AtInPassword", "http://u:p@q@h/x", "http://h/x"},
                      RedactCase{"AtInPathKept", "http://h/x@y", "http://h/x@y"},
                      RedactCase{"AtInQueryKept", "http://h?mail=a@b", "http://h?mail=a@b"},
                      RedactCase{"Socket", "socket://u:p@h", "socket://h"},
                      // The whole of what follows "socket://" is the host the
                      // TCP transport looks up: a "/" ends nothing there.
                      RedactCase{"SocketSlashInPassword", "socket://u:p/w@h", "socket://h"},
                      RedactCase{"Plain", "http://h/tsa", "http://h/tsa"},
                      RedactCase{"UpperCaseScheme", "HTTPS://u:p@h/x", "HTTPS://h/x"},
                      // The host after "socket://" is removed, as the signing
                      // driver logs it.
                      RedactCase{"NoScheme", "u:p@h", "h"},
                      RedactCase{"NoSchemeSlashInPassword", "u:p/w@h", "h"},
                      RedactCase{"NoSchemeHostOnly", "h", "h"},
                      RedactCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
