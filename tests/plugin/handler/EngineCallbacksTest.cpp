// The engine's signing callbacks where they do not reach the signing driver: the
// time-stamp server read for a document time-stamp, the value request without a
// signer, an unknown signature kind, the missing preference, protected mode.
#include "HandlerFixture.h"

#include "BinaryData.h"
#include "Messages.h"
#include "support/common/LogCapture.h"
#include "win/CertificateSelector.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

namespace {

const char* const kServerPreference = "Security.ASPKI.Adobe_TSPProvider.URL";

class EngineCallbacks : public HandlerWithoutSigner {
protected:
    HostSigPropParams properties(std::int32_t kind)
    {
        HostSigPropParams params{};
        params.size = sizeof params;
        params.sigKind = kind;
        params.properties = cabinet.get();
        params.result = 7;
        params.hasCertificate = 7;
        return params;
    }
    host::UniqueCabinet cabinet{host::newCabinet()};
};

struct ServerCase {
    const char* name;
    const char* server;      // null: no preference
    int result;
    int hasCertificate;
    bool note;               // the missing-server note was shown
};
// A document time-stamp has no fallback server: without a preference no note may
// claim that the configured one will be used.

void PrintTo(const ServerCase& c, std::ostream* os)
{
    *os << c.name;
}

class DocumentTimeStampServer : public EngineCallbacks, public ::testing::WithParamInterface<ServerCase> {};

// A fresh engine (no time-stamp chosen before) still reads the server for a document
// time-stamp: an HTTP server needs no certificate, a "socket://" one asks for it (the
// user cancels here, so the request fails).
TEST_P(DocumentTimeStampServer, DecidesWhetherACertificateIsNeeded)
{
    const auto& c = GetParam();
    if (c.server != nullptr)
        ASSERT_TRUE(host().overridePreference(kServerPreference, c.server));
    DSEngine engine(true);
    HostSigPropParams params = properties(HOST_SIG_KIND_DOC_TIMESTAMP);
    EXPECT_EQ(DSHandler::SigGetSigProperties(reinterpret_cast<HostPubSecEngine>(&engine), &params), 1);
    EXPECT_EQ(params.result, c.result);
    if (c.result == 2)
        EXPECT_EQ(params.hasCertificate, c.hasCertificate);
    EXPECT_EQ(ui().alerts().size(), 0u);  // no signing questions for a document time-stamp
    EXPECT_EQ(!ui().notes().empty(), c.note);
    if (c.note)
        EXPECT_NE(ui().notes()[0].find(latin1ToUtf8(getMessage("pades.tsp.no_tsp_provider_warning")) + " "),
                  std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentTimeStampServer,
                         ::testing::Values(ServerCase{"Http", "http://127.0.0.1:9/tsa", 2, 0, false},
                                           ServerCase{"Socket", "socket://127.0.0.1", 0, 0, false},
                                           ServerCase{"None", nullptr, 2, 0, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// A signature with a time-stamp and no server preference does use the configured
// server, and the note says so.
TEST_F(EngineCallbacks, SignatureWithoutAServerNamesTheConfiguredOne)
{
    ui().answerFor("Tipo de assinatura", 2);
    ui().answerFor("Tipo de Assinatura", 1);
    DSEngine engine(true);
    HostSigPropParams params = properties(HOST_SIG_KIND_ETSI_CADES);
    DSHandler::SigGetSigProperties(reinterpret_cast<HostPubSecEngine>(&engine), &params);
    ASSERT_EQ(ui().notes().size(), 1u);
    EXPECT_NE(ui().notes()[0].find(latin1ToUtf8(getMessage("pades.tsp.no_tsp_provider_warning")) + " "),
              std::string::npos);
}

// Without a server in the preferences the note names the one that will be
// used: the configured TSP_PROVIDER without the user information typed into
// it, or the built-in default, a reserved name that no one can answer for.
TEST_F(EngineCallbacks, MissingServerNoteNamesTheFallbackWithoutCredentials)
{
    const struct {
        const char* config;  // the whole configuration file
        const char* shown;
    } cases[] = {{"", "socket://act.tarvena.example"},
                 {"TSP_PROVIDER=socket://ana:segredo@act.example\n", "socket://act.example"},
                 {"TSP_PROVIDER=http://ana:segredo@tsa.example/carimbo\n", "http://tsa.example/carimbo"}};
    const std::filesystem::path config = env().appData() / "Adobe" / "Quorvel" / "config.properties";
    std::filesystem::create_directories(config.parent_path());
    ui().answerFor("Tipo de assinatura", 2);
    ui().answerFor("Tipo de Assinatura", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        std::ofstream(config) << c.config;
        DSEngine engine(true);
        HostSigPropParams params = properties(HOST_SIG_KIND_ETSI_CADES);
        DSHandler::SigGetSigProperties(reinterpret_cast<HostPubSecEngine>(&engine), &params);
        ASSERT_FALSE(ui().notes().empty());
        const std::string& note = ui().notes().back();
        EXPECT_EQ(note, latin1ToUtf8(getMessage("pades.tsp.no_tsp_provider_warning")) + " " + c.shown);
        EXPECT_EQ(note.find("segredo"), std::string::npos);
    }
}

TEST_F(EngineCallbacks, OtherKindsOfPropertiesRequestSetNothing)
{
    DSEngine engine(true);
    HostSigPropParams params = properties(3);
    engine.sigGetSigProperties(params);
    EXPECT_EQ(params.result, 7);
    EXPECT_EQ(params.hasCertificate, 7);
    EXPECT_TRUE(ui().alerts().empty());
}

TEST_F(EngineCallbacks, ValueRequestWithoutASignerIsRefused)
{
    DSEngine engine(true);
    HostSigValueParams value{};
    value.size = sizeof value;
    value.sigKind = HOST_SIG_KIND_ETSI_CADES;
    value.sizeOnly = 1;
    engine.sigGetSigValue(value);
    EXPECT_EQ(value.value, nullptr);
    EXPECT_EQ(host::textString(engine.lastErrorText()), latin1ToUtf8(getMessage("certificate.not_selected")));
}

TEST_F(EngineCallbacks, UnknownSignatureKindOfAValueRequest)
{
    DSEngine engine(true);
    HostSigValueParams value{};
    value.size = sizeof value;
    value.sigKind = 3;
    LogCapture log;
    EXPECT_EQ(DSHandler::SigGetSigValue(reinterpret_cast<HostPubSecEngine>(&engine), &value), 1);
    const std::string text = getMessage("signature.method_not_supported");
    EXPECT_TRUE(log.contains("ERROR", latin1ToUtf8(text) + " Valor: 3"));
    EXPECT_EQ(host::textString(engine.lastErrorText()), latin1ToUtf8(text));
}

TEST_F(EngineCallbacks, ProtectedModeReachesTheWrapper)
{
    DSEngine engine(true);
    auto handle = reinterpret_cast<HostPubSecEngine>(&engine);
    TempAppData unwritable;
    if (!unwritable.makeUnwritable())
        GTEST_SKIP() << "the data folder cannot be made unwritable here";
    LogCapture log;
    HostSigPropParams params = properties(HOST_SIG_KIND_ETSI_CADES);
    EXPECT_EQ(DSHandler::SigGetSigProperties(handle, &params), -1);
    HostValidationParams validation{};
    EXPECT_EQ(DSHandler::SigValidate(handle, &validation), -1);
    EXPECT_EQ(log.count("ERROR"), 2u);
    EXPECT_TRUE(log.contains("ERROR", "Modo de protegido de inicialização estava ativado."));
    // Nothing else happened: no question was asked and no last-error text set.
    EXPECT_EQ(params.result, 7);
    EXPECT_EQ(host::textString(engine.lastErrorText()), "");
}

}  // namespace
