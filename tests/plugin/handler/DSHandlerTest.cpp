// The handler record, its registration, engines made for the host and the wrappers'
// failure values.
#include "HandlerFixture.h"

#include "Messages.h"

#include <cstring>
#include <string>

namespace {

class HandlerRecord : public RegisteredHandler {};

TEST_F(HandlerRecord, IsFilledAndRegisteredOnce)
{
    const HostPubSecHandlerRecord& r = DSHandler::record();
    EXPECT_EQ(r.size, sizeof(HostPubSecHandlerRecord));
    EXPECT_EQ(r.reserved04 | r.reserved08 | r.reserved12, 0u);
    EXPECT_NE(r.engine, nullptr);
    EXPECT_TRUE(defaultEngine().hasUserInterface());
    const HostCallback callbacks[] = {
        r.newEngine, r.destroyEngine, r.getBoolProperty, r.getAtomProperty, r.getInt32Property, r.getTextProperty,
        r.sessionAcquire, r.sessionRelease, r.sessionReady, r.performOperation, r.sigGetSigProperties,
        r.sigAuthenticate, r.sigGetSigValue, r.sigValidate, r.getValidityText, r.getLogo, r.getValidityLogoAtom,
        r.sigCreateAppearance, r.exportData, r.openCmsEnvelope, r.getImplicitRecipients};
    for (HostCallback cb : callbacks)
        EXPECT_NE(hoststandin::HostStandIn::callbackProc(cb), nullptr);
    EXPECT_EQ(reinterpret_cast<HostProc>(hoststandin::HostStandIn::callbackProc(r.sigValidate)),
              reinterpret_cast<HostProc>(&DSHandler::SigValidate));
    for (HostCallback cb : {r.reserved72, r.reserved80, r.reserved84, r.reserved104})
        EXPECT_EQ(cb, nullptr);
    for (HostCallback cb : r.reserved120)
        EXPECT_EQ(cb, nullptr);

    // A second registration changes nothing.
    const HostPubSecEngine engine = r.engine;
    EXPECT_FALSE(DSHandler::Register());
    EXPECT_EQ(DSHandler::record().engine, engine);
    EXPECT_TRUE(DSHandler::isRegistered());
}

TEST_F(HandlerRecord, UnregistrationLeavesWrappersWithTheirFailureValues)
{
    DSHandler::Unregister();
    EXPECT_FALSE(DSHandler::isRegistered());
    EXPECT_EQ(DSHandler::record().engine, nullptr);
    EXPECT_EQ(DSHandler::SessionAcquire(nullptr, nullptr, 0, nullptr, nullptr, HOST_TRUE), -1);
    EXPECT_EQ(DSHandler::SessionReady(nullptr, 0), -1);
    HostValidationParams params{};
    EXPECT_EQ(DSHandler::SigValidate(nullptr, &params), -1);
    EXPECT_EQ(DSHandler::PerformOperation(nullptr, 0, nullptr, nullptr), -2);
    // With no engine at all, fixed handler texts and atoms are still answered, but
    // no boolean: the fixed ones included answer the default.
    EXPECT_EQ(DSHandler::GetInt32Property(nullptr, "version", 0), 10);
    host::UniqueText name(DSHandler::GetTextProperty(nullptr, "uiName", 0));
    EXPECT_EQ(host::textString(name.get()), "PAdES Tarvena");
    EXPECT_EQ(DSHandler::GetBoolProperty(nullptr, "signVisible", HOST_FALSE), HOST_FALSE);
    EXPECT_EQ(DSHandler::GetBoolProperty(nullptr, "docEncrypt", HOST_TRUE), HOST_TRUE);
    EXPECT_EQ(host::atomName(DSHandler::GetAtomProperty(nullptr, "SubFilter")), "DAVA.PAdES");
    // Register again: a fresh record.
    EXPECT_TRUE(DSHandler::Register());
    EXPECT_NE(DSHandler::record().engine, nullptr);
}

TEST_F(HandlerRecord, WithoutTheHandlerTablesRegistrationIsRefused)
{
    DSHandler::Unregister();
    const std::size_t callbacks = host().handleCounts().callbacks;
    const void* forms = host::installedTable(HOST_TABLE_FORMS);
    host::clearTables();
    for (const char* name : {HOST_TABLE_CORE, HOST_TABLE_ASEXTRA, HOST_TABLE_PUBSEC, HOST_TABLE_DIGSIG})
        host::installTable(name, env().moduleVersion(name), host().table(name, env().moduleVersion(name)));
    host::setExtensionId(env().extension());
    EXPECT_FALSE(DSHandler::Register());
    EXPECT_EQ(DSHandler::record().engine, nullptr);
    EXPECT_EQ(host().handleCounts().callbacks, callbacks);
    host::installTable(HOST_TABLE_FORMS, HOST_VERSION_FORMS, forms);
    ASSERT_TRUE(env().installTables());
}

TEST_F(HandlerRecord, EnginesMadeForTheHostAreDestroyedOnceAndTheDefaultNever)
{
    HostPubSecEngine engine = DSHandler::NewEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine, DSHandler::record().engine);
    DSHandler::DestroyEngine(engine);
    // A second destroy call of the same engine, the default engine and null are ignored.
    DSHandler::DestroyEngine(engine);
    DSHandler::DestroyEngine(DSHandler::record().engine);
    DSHandler::DestroyEngine(nullptr);
    EXPECT_EQ(DSHandler::SessionReady(DSHandler::record().engine, 0), 1);
}

TEST_F(HandlerRecord, NullArgumentsAnswerMinusOneWithoutTouchingTheEngine)
{
    EXPECT_EQ(DSHandler::SigValidate(nullptr, nullptr), -1);
    EXPECT_EQ(DSHandler::SigGetSigProperties(nullptr, nullptr), -1);
    EXPECT_EQ(DSHandler::SigGetSigValue(nullptr, nullptr), -1);
    int word = 0;
    EXPECT_EQ(DSHandler::ExportData(nullptr, &word, nullptr, HOST_FALSE), -1);
    EXPECT_EQ(DSHandler::ExportData(nullptr, nullptr, &word, HOST_FALSE), 1);
    EXPECT_EQ(DSHandler::GetImplicitRecipients(nullptr, nullptr, &word), -1);
    EXPECT_EQ(DSHandler::GetImplicitRecipients(nullptr, &word, nullptr), 1);
    EXPECT_EQ(DSHandler::OpenCMSEnvelope(nullptr, &word, nullptr, nullptr, &word, nullptr), -1);
    EXPECT_EQ(DSHandler::OpenCMSEnvelope(nullptr, &word, nullptr, &word, &word, nullptr), 0);
    EXPECT_EQ(DSHandler::PerformOperation(nullptr, 3, nullptr, nullptr), 0);
    EXPECT_EQ(host::textString(defaultEngine().lastErrorText()), "");
}

TEST_F(HandlerRecord, AFailedSessionCheckNamesTheHandlerUnit)
{
    DSEngine engine(false);
    auto handle = reinterpret_cast<HostPubSecEngine>(&engine);
    EXPECT_EQ(DSHandler::SessionAcquire(handle, nullptr, HOST_SESSION_SIGN, nullptr, nullptr, HOST_FALSE), -1);
    const std::string text = lastError(engine);
    EXPECT_EQ(text.rfind("Error at File: src/plugin/DSHandler.cpp , Line: ", 0), 0u) << text;
    EXPECT_EQ(validationMessage, getMessage("internal_error"));
    // The host's "exception" property tells only that something failed.
    host::UniqueText exception(DSHandler::GetTextProperty(handle, "exception", -1));
    EXPECT_EQ(host::textString(exception.get()), "A parameter had an incorrect value. ");
    EXPECT_EQ(DSHandler::GetTextProperty(handle, "exception", 0), nullptr);
    // With the user interface the same session logs the user in.
    EXPECT_EQ(DSHandler::SessionAcquire(handle, nullptr, HOST_SESSION_SIGN, nullptr, nullptr, HOST_TRUE), 1);
    EXPECT_TRUE(engine.isLoggedIn());
}

struct BoolCase {
    const char* name;
    bool answer;  // with the default the opposite
};

TEST_F(HandlerRecord, BooleanProperties)
{
    const BoolCase cases[] = {
        {"signVisible", true}, {"signInvisible", true}, {"signAuthor", true}, {"exportContact", true},
        {"signFDF", true}, {"docEncrypt", false}, {"docDecrypt", false}, {"signPKCS1", false},
        {"signPKCS7", false}, {"signPKCS1Digest", false}, {"signPKCS7DetachedDigest", false},
        {"signETSIPAdES", true}, {"signETSIRFC3161Digest", true}, {"signCustomAP", true}, {"hashSHA256", true},
        {"hashSHA512", true}, {"signETSIRFC3161", true}, {"signETSIPAdESDetachedDigest", false},
        {"userInterface", true}, {"isLoggedIn", false},
    };
    for (const auto& c : cases) {
        const HostBool opposite = c.answer ? HOST_FALSE : HOST_TRUE;
        EXPECT_EQ(DSHandler::GetBoolProperty(nullptr, c.name, opposite) != 0, c.answer) << c.name;
    }
    EXPECT_EQ(DSHandler::GetBoolProperty(nullptr, "somethingElse", HOST_TRUE), HOST_TRUE);
    EXPECT_EQ(DSHandler::GetBoolProperty(nullptr, nullptr, HOST_TRUE), HOST_TRUE);
}

TEST_F(HandlerRecord, TextAtomAndIntegerProperties)
{
    for (const char* name : {"PubSecHandlerName", "DigSigHandlerName", "uiName"}) {
        host::UniqueText text(DSHandler::GetTextProperty(nullptr, name, 0));
        EXPECT_EQ(host::textString(text.get()), "PAdES Tarvena") << name;
    }
    for (const char* name : {"loginPath", "loginName", "somethingElse"})
        EXPECT_EQ(DSHandler::GetTextProperty(nullptr, name, 0), nullptr) << name;
    EXPECT_EQ(DSHandler::GetTextProperty(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(host::atomName(DSHandler::GetAtomProperty(nullptr, "PubSecHandlerName")), "DAVA_PAdES   ");
    EXPECT_EQ(host::atomName(DSHandler::GetAtomProperty(nullptr, "DigSigHandlerName")), "DAVA_PAdES   ");
    EXPECT_EQ(host::atomName(DSHandler::GetAtomProperty(nullptr, "DigSigHandlerAlias")), "DAVA_PAdES");
    EXPECT_EQ(DSHandler::GetAtomProperty(nullptr, "uiName"), HOST_NULL_ATOM);
    EXPECT_EQ(DSHandler::GetAtomProperty(nullptr, nullptr), HOST_NULL_ATOM);
    EXPECT_EQ(DSHandler::GetInt32Property(nullptr, nullptr, 5), 5);
    EXPECT_EQ(DSHandler::GetInt32Property(nullptr, "other", 5), 5);
    // The stand-in has no saved appearances: the count is 0, and no index has a name.
    EXPECT_EQ(DSHandler::GetInt32Property(nullptr, "appearances", 5), 0);
    EXPECT_EQ(DSHandler::GetTextProperty(nullptr, "appearances", 0), nullptr);
}

struct SessionCase {
    std::int32_t operation;
    int acquire;        // answer without a user and without the user interface
    int readyBefore;    // sessionReady before a user logs in
    int readyAfter;     // and after
};

TEST_F(HandlerRecord, SessionsByOperation)
{
    const SessionCase cases[] = {
        {0, 1, 1, 1},  {1, -1, 0, 1}, {2, 1, 0, 1},  {3, -1, 0, 1}, {4, 1, 1, 1},   {5, -1, 1, 1},
        {6, 1, 1, 1},  {7, -1, 0, 1}, {8, 0, 0, 0},  {9, -1, 0, 1}, {10, 1, 1, 1},  {11, -1, 0, 1},
        {12, -1, 0, 1}, {13, 1, 1, 1}, {14, 1, 1, 1}, {15, 1, 0, 0}, {16, 1, 0, 0}, {17, 1, 0, 0},
        {18, 1, 0, 0}, {19, 0, 0, 0}, {-1, 0, 0, 0},
    };
    DSEngine engine(false);
    auto handle = reinterpret_cast<HostPubSecEngine>(&engine);
    for (const auto& c : cases) {
        EXPECT_EQ(DSHandler::SessionReady(handle, c.operation), c.readyBefore) << c.operation;
        EXPECT_EQ(DSHandler::SessionAcquire(handle, nullptr, c.operation, nullptr, nullptr, HOST_FALSE), c.acquire)
            << c.operation;
    }
    void* word = nullptr;
    EXPECT_EQ(DSHandler::SigAuthenticate(handle, &word, nullptr, HOST_FALSE), 0);
    EXPECT_EQ(DSHandler::SigAuthenticate(handle, &word, nullptr, HOST_TRUE), 1);
    for (const auto& c : cases)
        EXPECT_EQ(DSHandler::SessionReady(handle, c.operation), c.readyAfter) << c.operation;
    EXPECT_EQ(DSHandler::GetBoolProperty(handle, "isLoggedIn", HOST_FALSE), HOST_TRUE);
    EXPECT_EQ(DSHandler::GetBoolProperty(handle, "userInterface", HOST_TRUE), HOST_FALSE);
}

TEST_F(HandlerRecord, AValidationSessionResetsTheStatusText)
{
    validationMessage = "earlier";
    EXPECT_EQ(DSHandler::SessionAcquire(nullptr, nullptr, HOST_SESSION_VALIDATE, nullptr, nullptr, HOST_FALSE), 1);
    EXPECT_EQ(validationMessage, getMessage("validation.not_performed"));
    EXPECT_EQ(DSHandler::SessionRelease(nullptr, HOST_SESSION_SIGN), 1);
}

}  // namespace
