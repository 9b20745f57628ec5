// The two signing questions and how the properties request turns their answers into
// the engine's choices.
#include "HandlerFixture.h"

#include "support/common/LogCapture.h"
#include "timestamp/AdobePreferences.h"
#include "win/CertificateSelector.h"

#include <memory>
#include <ostream>
#include <string>

namespace {

class SigningDialogs : public RegisteredHandler {};

TEST_F(SigningDialogs, TimeStampQuestion)
{
    // The answer is a button number counted from 1: 2 picks the second button, "Sim", and reads as
    // true; 1 picks "Não" and reads as false.
    ui().answerFor("Tipo de assinatura", 2);
    EXPECT_TRUE(AdobePreferences::askIncludeTimeStamp());
    ui().answerFor("Tipo de assinatura", 1);
    EXPECT_FALSE(AdobePreferences::askIncludeTimeStamp());
    // Each call to askIncludeTimeStamp shows its own alert, so the two questions leave two
    // recorded alerts. Only the first alert's request is inspected below.
    ASSERT_EQ(ui().alerts().size(), 2u);
    const auto& shown = ui().alerts()[0].request;
    EXPECT_EQ(shown.kind, HOST_ALERT_KIND_QUESTION);
    EXPECT_EQ(shown.buttonSet, HOST_ALERT_BUTTONS_TWO);
    EXPECT_EQ(shown.title, "Tipo de assinatura");
    EXPECT_EQ(shown.message, "Incluir carimbo do tempo na assinatura?\n\nEscolha esta opção apenas se tiver "
                             "contratado um serviço de carimbo de tempo.\n\n\n\nEm caso de dúvida, escolha _NÃO_.");
    EXPECT_EQ(shown.buttons[0], "Não");
    EXPECT_EQ(shown.buttons[1], "Sim");
    // The question uses two buttons, so the third label and the checkbox text stay empty.
    EXPECT_EQ(shown.buttons[2], "");
    EXPECT_EQ(shown.checkbox, "");
}

TEST_F(SigningDialogs, SignatureTypeQuestion)
{
    // askSignatureType returns the button number as it is, 1 to 3, matching the three labels
    // checked below in that order.
    for (int answer : {1, 2, 3}) {
        ui().answerFor("Tipo de Assinatura", answer);
        EXPECT_EQ(AdobePreferences::askSignatureType(), answer);
    }
    const auto& shown = ui().alerts().at(0).request;
    EXPECT_EQ(shown.kind, HOST_ALERT_KIND_QUESTION);
    EXPECT_EQ(shown.buttonSet, HOST_ALERT_BUTTONS_THREE);
    EXPECT_EQ(shown.title, "Tipo de Assinatura");
    EXPECT_EQ(shown.message, "Selecione o tipo de assinatura desejado:");
    EXPECT_EQ(shown.buttons[0], "Apenas carimbo do tempo");
    EXPECT_EQ(shown.buttons[1], "Referências Completas");
    EXPECT_EQ(shown.buttons[2], "Referências de Arquivamento");
}

TEST_F(SigningDialogs, UnansweredQuestionsCountAsNoAndAsNoType)
{
    // With no answer set, the dialog fails, as the first alert's failed flag shows. The time-stamp
    // question then reads as no, and the type reads as 0.
    EXPECT_FALSE(AdobePreferences::askIncludeTimeStamp());
    EXPECT_EQ(AdobePreferences::askSignatureType(), 0);
    ASSERT_EQ(ui().alerts().size(), 2u);
    EXPECT_TRUE(ui().alerts()[0].failed);
}

// Describes one run of the properties request: the answers to the two questions, the three engine
// choices expected after it, and how many alerts it shows.
struct ChoiceCase {
    const char* name;
    int timestamp;  // answer to the first question
    int type;       // answer to the second (0: none)
    bool withTimeStamp, completeRefs, archiveRefs;
    // This is the number of alerts in the second request. It is 1 when the time-stamp question is
    // answered 1, because the type question is then not asked, and 2 otherwise.
    std::size_t questions;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

// The user cancels the certificate choice: the request fails after the dialogs.
class EngineChoices : public HandlerWithoutSigner, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(EngineChoices, FollowTheAnswers)
{
    const auto& c = GetParam();
    DSEngine engine(true);
    // Earlier choices: complete references; a "Não" and an invalid type keep them.
    ui().answerFor("Tipo de assinatura", 2);
    ui().answerFor("Tipo de Assinatura", 2);
    HostSigPropParams params{};
    params.size = sizeof params;
    params.sigKind = HOST_SIG_KIND_ETSI_CADES;
    host::UniqueCabinet properties(host::newCabinet());
    params.properties = properties.get();
    engine.sigGetSigProperties(params);
    // Clearing the recorded alerts makes the count checked later cover only the second request.
    ui().clear();

    ui().answerFor("Tipo de assinatura", c.timestamp);
    ui().answerFor("Tipo de Assinatura", c.type);  // 0: closed without a button
    // A nonzero result word is set before the request, so the later check for 0 shows the request
    // itself wrote it.
    params.result = 7;
    // Captures only the second request's log, where the invalid-type error is looked for.
    LogCapture log;
    engine.sigGetSigProperties(params);
    EXPECT_EQ(engine.timeStampChosen(), c.withTimeStamp);
    EXPECT_EQ(engine.completeReferencesChosen(), c.completeRefs);
    EXPECT_EQ(engine.archiveReferencesChosen(), c.archiveRefs);
    EXPECT_EQ(ui().alerts().size(), c.questions);
    if (c.timestamp == 2 && c.type == 0)
        EXPECT_TRUE(log.contains("ERROR", "Invalid signature type choosen"));
    // The cancelled certificate choice: the result word 0 and a last-error text.
    EXPECT_EQ(params.result, 0);
    EXPECT_FALSE(host::textString(engine.lastErrorText()).empty());
    EXPECT_EQ(engine.currentSigner(), nullptr);
}

// Each case is named by its name field. For example, Archive answers 2 and 3 and expects all three
// choices true. NoTypeChosen answers 2 and 0, so the type stays at the complete references set by
// the first request.
INSTANTIATE_TEST_SUITE_P(Cases, EngineChoices,
                         ::testing::Values(ChoiceCase{"No", 1, 0, false, true, false, 1},
                                           ChoiceCase{"TimeOnly", 2, 1, true, false, false, 2},
                                           ChoiceCase{"Complete", 2, 2, true, true, false, 2},
                                           ChoiceCase{"Archive", 2, 3, true, true, true, 2},
                                           ChoiceCase{"NoTypeChosen", 2, 0, true, true, false, 2}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
