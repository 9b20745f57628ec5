// Alerts through the UI providers, note alerts, preferences and the "APPDATA" default.
#include "support/host/HostFixture.h"

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

using hoststandin::AlertRequest;
using hoststandin::HostStandIn;

// An alert block as the module fills it: texts made by the host, the active window.
struct AlertBlock {
    // Fills the block as the module does, with size set to the struct size and every text made by
    // the host. The three button slots take labels in order, and the slots left over get empty
    // texts rather than null.
    AlertBlock(const std::string& title, const std::string& message, int kind, int buttonSet,
               std::vector<std::string> labels = {}) {
        params.size = sizeof(HostAlertParams);
        params.title = host::newText(title);
        params.kind = kind;
        params.message = host::newText(message);
        HostText* buttons[] = {&params.button1, &params.button2, &params.button3};
        for (std::size_t i = 0; i < 3; ++i) *buttons[i] = host::newText(i < labels.size() ? labels[i] : "");
        params.checkboxText = host::newText("");
        params.buttonSet = static_cast<std::int16_t>(buttonSet);
    }
    // Destroys all six texts the constructor made. params holds only handles, so the block must
    // outlive any alert call that uses it.
    ~AlertBlock() {
        for (HostText t : {params.title, params.message, params.button1, params.button2, params.button3,
                           params.checkboxText})
            host::destroyText(t);
    }
    // Value-initialised, so every field the constructor leaves alone is zero.
    HostAlertParams params{};
};

class HostUi : public HostFixture {};

// scripted is registered under the alert's title before the call, and expected is the button
// number the alert returns.
struct Answer {
    const char* name;
    int buttonSet;
    int scripted;    // 0: none
    int expected;
};

void PrintTo(const Answer& c, std::ostream* os)
{
    *os << c.name;
}

class ScriptedAlert : public HostFixture, public ::testing::WithParamInterface<Answer> {};

TEST_P(ScriptedAlert, AnswersTheButtonPressed) {
    const Answer& c = GetParam();
    // Answers are looked up by the exact title string.
    if (c.scripted != 0) ui().answerFor("Tipo de Assinatura", c.scripted);
    AlertBlock block("Tipo de Assinatura", "Selecione o tipo de assinatura desejado:", HOST_ALERT_KIND_QUESTION,
                     c.buttonSet, {"Apenas carimbo do tempo", "Referências Completas", "Referências de Arquivamento"});
    EXPECT_EQ(host::alert(block.params), c.expected);
    ASSERT_EQ(ui().alerts().size(), 1u);
    // The recorded button count follows buttonSet, not the labels: three buttons give 3, and one
    // button gives 1.
    EXPECT_EQ(ui().alerts()[0].request.buttonCount(), c.buttonSet == HOST_ALERT_BUTTONS_THREE ? 3 : 1);
}

// An answer of 4 does not match any of three buttons, so the alert returns 0. A one-button alert
// answers 1 with nothing scripted.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptedAlert,
                         ::testing::Values(Answer{"First", HOST_ALERT_BUTTONS_THREE, 1, 1},
                                           Answer{"Second", HOST_ALERT_BUTTONS_THREE, 2, 2},
                                           Answer{"Third", HOST_ALERT_BUTTONS_THREE, 3, 3},
                                           Answer{"OutsideTheButtons", HOST_ALERT_BUTTONS_THREE, 4, 0},
                                           Answer{"SingleButtonNeedsNoAnswer", HOST_ALERT_BUTTONS_ONE, 0, 1}),
                         [](const auto& i) { return std::string(i.param.name); });

// The two alerts are recorded in call order. The error message is given in Windows-1252 bytes and
// recorded as UTF-8. Its empty first label is recorded as OK, and the question's unused third
// label stays empty.
TEST_F(HostUi, RecordsAlertTextsAndDefaultLabels) {
    ui().answerFor("Tipo de assinatura", 2);
    AlertBlock question("Tipo de assinatura", "Incluir carimbo do tempo na assinatura?", HOST_ALERT_KIND_QUESTION,
                        HOST_ALERT_BUTTONS_TWO, {"Não", "Sim"});
    EXPECT_EQ(host::alert(question.params), 2);

    AlertBlock error("Erro", "N\xE3o foi poss\xEDvel realizar a assinatura", HOST_ALERT_KIND_ERROR,
                     HOST_ALERT_BUTTONS_ONE);
    EXPECT_EQ(host::alert(error.params), 1);

    ASSERT_EQ(ui().alerts().size(), 2u);
    const AlertRequest& q = ui().alerts()[0].request;
    EXPECT_EQ(q.title, "Tipo de assinatura");
    EXPECT_EQ(q.message, "Incluir carimbo do tempo na assinatura?");
    EXPECT_EQ(q.kind, HOST_ALERT_KIND_QUESTION);
    EXPECT_EQ(q.buttonLabel(1), "Não");
    EXPECT_EQ(q.buttonLabel(2), "Sim");
    EXPECT_EQ(q.buttonLabel(3), "");
    const AlertRequest& e = ui().alerts()[1].request;
    EXPECT_EQ(e.message, "Não foi possível realizar a assinatura");   // Windows-1252 shown correctly
    EXPECT_EQ(e.buttonLabel(1), "OK");
    EXPECT_EQ(ui().alerts()[1].answer, 1);
}

TEST_F(HostUi, QuestionWithoutAnswerFailsClearly) {
    AlertBlock question("Tipo de assinatura", "Incluir carimbo do tempo na assinatura?", HOST_ALERT_KIND_QUESTION,
                        HOST_ALERT_BUTTONS_TWO, {"Não", "Sim"});
    // With no scripted answer, the question returns 0, its record is marked failed, and the last
    // UI error names the title.
    EXPECT_EQ(host::alert(question.params), 0);
    ASSERT_EQ(ui().alerts().size(), 1u);
    EXPECT_TRUE(ui().alerts()[0].failed);
    EXPECT_NE(host().lastUiError().find("Tipo de assinatura"), std::string::npos);

    // Queued answers are taken in order once no answer by title matches.
    ui().queueAnswer(1);
    ui().queueAnswer(2);
    EXPECT_EQ(host::alert(question.params), 1);
    EXPECT_EQ(host::alert(question.params), 2);
    // Both queued answers are used up, so the third call returns 0 again.
    EXPECT_EQ(host::alert(question.params), 0);
}

TEST_F(HostUi, OneButtonAlertsNeverTakeAnAnswer) {
    AlertBlock failure("Erro", "Não foi possível realizar a assinatura", HOST_ALERT_KIND_ERROR,
                       HOST_ALERT_BUTTONS_ONE);
    AlertBlock question("Tipo de Assinatura", "Selecione o tipo de assinatura desejado:", HOST_ALERT_KIND_QUESTION,
                        HOST_ALERT_BUTTONS_THREE);
    ui().queueAnswer(3);
    ui().answerFor("Erro", 2);
    // The one-button alert answers 1 and uses neither the answer set for its title nor the queue,
    // so the queued 3 still goes to the question with no error. The next question finds no answer
    // and leaves an error, which clearLastUiError empties.
    EXPECT_EQ(host::alert(failure.params), 1);
    EXPECT_EQ(host::alert(question.params), 3);
    EXPECT_TRUE(host().lastUiError().empty());
    host().clearLastUiError();
    EXPECT_EQ(host::alert(question.params), 0);
    EXPECT_FALSE(host().lastUiError().empty());
    host().clearLastUiError();
    EXPECT_TRUE(host().lastUiError().empty());
}

TEST_F(HostUi, NoteAlertsAreShownInUtf8) {
    // The Windows-1252 byte in the first note is converted, and the second note, already UTF-8, is
    // kept.
    host::noteAlert("Servidor n\xE3o cadastrado. socket://127.0.0.1");
    host::noteAlert("Já em UTF-8");
    ASSERT_EQ(ui().notes().size(), 2u);
    EXPECT_EQ(ui().notes()[0], "Servidor não cadastrado. socket://127.0.0.1");
    EXPECT_EQ(ui().notes()[1], "Já em UTF-8");
}

TEST_F(HostUi, NullAndDeadBlocksAnswerNoButton) {
    const auto* view = static_cast<const HostAcroViewTable*>(host::installedTable(HOST_TABLE_ACROVIEW));
    // A null block answers 0, and a null note is accepted.
    EXPECT_EQ(view->alert(nullptr), 0);
    view->noteAlert(nullptr);
    // Texts that are null or dead show as empty; the alert still answers.
    HostAlertParams params{};
    // The title is the block's own address, not a text the host made, and size stays 0. The title
    // is recorded as empty.
    params.title = reinterpret_cast<HostText>(&params);
    params.buttonSet = HOST_ALERT_BUTTONS_ONE;
    EXPECT_EQ(host::alert(params), 1);
    ASSERT_EQ(ui().alerts().size(), 1u);
    EXPECT_EQ(ui().alerts()[0].request.title, "");
    // The view table reports UTF-8 as its text encoding.
    EXPECT_EQ(view->textEncoding(), HOST_TEXT_ENCODING_UTF8);
}

TEST(TerminalUi, ReadsTheButtonNumberAndRetriesOnNonsense) {
    // x is no number and 5 is beyond two buttons, so both lines are refused and 2 is taken. Each
    // button is printed as its number, a parenthesis and its label.
    std::istringstream in("x\n5\n2\n");
    std::ostringstream out;
    hoststandin::TerminalUi ui(in, out);
    AlertRequest request;
    request.title = "Tipo de assinatura";
    request.message = "Incluir carimbo do tempo na assinatura?";
    request.buttonSet = HOST_ALERT_BUTTONS_TWO;
    request.buttons = {"Não", "Sim", ""};
    EXPECT_EQ(ui.alert(request), 2);
    EXPECT_NE(out.str().find("1) Não"), std::string::npos);
    EXPECT_NE(out.str().find("2) Sim"), std::string::npos);
    // With the input used up, the second alert returns 0.
    EXPECT_EQ(ui.alert(request), 0);   // end of input
    std::istringstream secret("s3cret\n");
    hoststandin::TerminalUi secretUi(secret, out);
    // The secret comes back as the line without its newline.
    EXPECT_EQ(secretUi.askSecret("Password"), "s3cret");
}

// file holds the text of a preferences file, and an empty one stands for no file at all.
struct PrefCase {
    const char* name;
    const char* file;
    const char* overridePath;   // null: none
    const char* overrideValue;
    const char* expectedUrl;    // null: no cabinet or no value
};

void PrintTo(const PrefCase& c, std::ostream* os)
{
    *os << c.name;
}

class Preferences : public ::testing::TestWithParam<PrefCase> {};

TEST_P(Preferences, DefaultTimeStampServer) {
    const PrefCase& c = GetParam();
    HostEnvironment::Options options;
    options.preferences = c.file;
    // Each row builds its own environment from the file text, so overrides and files do not carry
    // from row to row.
    HostEnvironment env(options);
    if (c.overridePath != nullptr) { ASSERT_TRUE(env.host().overridePreference(c.overridePath, c.overrideValue)); }
    HostCabinet aspki = host::preferenceCabinet("Security", "ASPKI");
    // The URL is reached through the sub-cabinet. Rows without the value expect nullopt whether or
    // not the cabinets along the way exist.
    const std::optional<std::string> url =
        host::cabinetGetString(host::cabinetGetCabinet(aspki, "Adobe_TSPProvider"), "URL");
    if (c.expectedUrl == nullptr)
        EXPECT_EQ(url, std::nullopt);
    else
        EXPECT_EQ(url, c.expectedUrl);
    // The module only reads preference cabinets; destroying one is refused.
    host::destroyCabinet(aspki);
    // Asking again returns the same handle, which shows that the destroy was refused.
    EXPECT_EQ(host::preferenceCabinet("Security", "ASPKI"), aspki);
}

// Each line reads section, key, cabinet and value name joined by dots, then = and the value.
// Spaces around = are dropped, lines starting with # are skipped, an override beats the file, and
// an override works with no file.
INSTANTIATE_TEST_SUITE_P(
    Cases, Preferences,
    ::testing::Values(
        PrefCase{"NoFile", "", nullptr, nullptr, nullptr},
        PrefCase{"FromFile", "Security.ASPKI.Adobe_TSPProvider.URL = socket://tsa.example\n", nullptr, nullptr,
                 "socket://tsa.example"},
        PrefCase{"OverrideWins", "Security.ASPKI.Adobe_TSPProvider.URL=http://a.example/tsa\n",
                 "Security.ASPKI.Adobe_TSPProvider.URL", "http://127.0.0.1:8080/tsa", "http://127.0.0.1:8080/tsa"},
        PrefCase{"OverrideWithoutFile", "", "Security.ASPKI.Adobe_TSPProvider.URL", "socket://h", "socket://h"},
        PrefCase{"OtherKeysOnly", "Security.ASPKI.Other.URL=x\n# comment\n", nullptr, nullptr, nullptr}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(PreferenceOverrides, NeedSectionKeyAndValueNameAndSurviveReload) {
    HostEnvironment env;
    // An override path needs four non-empty dotted parts, so two parts or an empty part fail.
    EXPECT_FALSE(env.host().overridePreference("Security.ASPKI", "x"));
    EXPECT_FALSE(env.host().overridePreference("Security..URL", "x"));
    ASSERT_TRUE(env.host().overridePreference("Security.ASPKI.Adobe_TSPProvider.URL", "socket://h"));
    // The temporary stream closes at the end of the statement, so the file is flushed before the
    // reload reads it.
    std::ofstream(env.preferencesFile()) << "Security.ASPKI.Adobe_TSPProvider.URL=http://file\nGeneral.Main.Name=v\n";
    env.host().reloadPreferences();
    HostCabinet provider = host::cabinetGetCabinet(host::preferenceCabinet("Security", "ASPKI"), "Adobe_TSPProvider");
    // The override survives the reload, while the file's General.Main line creates that cabinet. A
    // cabinet no line names, such as General.Other, gives null.
    EXPECT_EQ(host::cabinetGetString(provider, "URL"), "socket://h");
    EXPECT_EQ(host::cabinetGetString(host::preferenceCabinet("General", "Main"), "Name"), "v");
    EXPECT_EQ(host::preferenceCabinet("General", "Other"), nullptr);
}

// Sets or unsets an environment variable for a scope.
class EnvVar {
public:
    // The old value is copied into a std::string, because a later setenv can invalidate the
    // pointer getenv returned. A null value unsets the variable.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the saved value, or unsets the variable if there was none. Objects declared later
    // are destroyed first.
    ~EnvVar() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> saved_;
};

// A null field leaves that variable unset, and expected is the APPDATA that must result.
struct AppDataCase {
    const char* name;
    const char* appData;
    const char* xdg;
    const char* home;
    const char* expected;
};

void PrintTo(const AppDataCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppDataDefault : public ::testing::TestWithParam<AppDataCase> {};

TEST_P(AppDataDefault, IsSetBeforeTheModuleLoads) {
    const AppDataCase& c = GetParam();
    EnvVar appData("APPDATA", c.appData);
    EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
    EnvVar home("HOME", c.home);
    // All three variables are set for this row first, and each is restored once the test ends.
    hoststandin::ensureAppDataDefault();
    ASSERT_NE(std::getenv("APPDATA"), nullptr);
    EXPECT_STREQ(std::getenv("APPDATA"), c.expected);
}

// A non-empty APPDATA is kept. Otherwise a non-empty XDG_CONFIG_HOME is used. Failing both, HOME
// with /.config appended is used, as in /home/u to /home/u/.config. An empty value counts as
// unset.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppDataDefault,
    ::testing::Values(AppDataCase{"KeptWhenSet", "/data/roaming", "/xdg", "/home/u", "/data/roaming"},
                      AppDataCase{"FromXdg", nullptr, "/xdg", "/home/u", "/xdg"},
                      AppDataCase{"EmptyIsUnset", "", "/xdg", "/home/u", "/xdg"},
                      AppDataCase{"FromHome", nullptr, nullptr, "/home/u", "/home/u/.config"},
                      AppDataCase{"EmptyXdgIsUnset", nullptr, "", "/home/u", "/home/u/.config"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
