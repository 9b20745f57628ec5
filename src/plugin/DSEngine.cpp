// The engine's sessions and properties; the signing and validation callbacks are in
// DSEngineCallbacks.cpp.
#include "plugin/DSEngine.h"

#include "Host.h"
#include "Logger.h"
#include "Messages.h"
#include "engine/DSEngineSigner.h"

#include <cstring>

namespace {

// Matches only a non-null name equal to expected, so callers can pass the host's names without
// their own null test.
bool named(const char* name, const char* expected)
{
    return name != nullptr && std::strcmp(name, expected) == 0;
}

// The user's list of signature appearances, closed when done.
class AppearanceList {
public:
    // Copying is deleted so that each opened list is closed exactly once, by the destructor.
    AppearanceList() : list_(host::openAppearanceList(0, 1)) {}
    ~AppearanceList() { host::closeAppearanceList(list_); }
    AppearanceList(const AppearanceList&) = delete;
    AppearanceList& operator=(const AppearanceList&) = delete;
    std::int32_t count() const { return host::appearanceListCount(list_); }
    HostText name(std::int32_t index) const { return host::appearanceListName(list_, index); }

private:
    HostAppearanceList list_;
};

}  // namespace

DSEngine::DSEngine(bool userInterface) : userInterface(userInterface)
{
    initDefaultLogger();
    LOG_INFO("Plugin carregado");
    LOG_INFO("Nome do produto: " + host::configuration("Product"));
}

DSEngine::~DSEngine()
{
    // The logging is guarded because an exception leaving a destructor would end the process; the
    // signer and the last-error text are released whatever happened.
    try {
        LOG_INFO("Plugin descarregado");
        LOG_INFO("------------------------------");
    } catch (...) {
    }
    signer.reset();
    if (lastError != nullptr)
        host::destroyText(lastError);
}

void DSEngine::setLastError(const std::string& message)
{
    // The new text is made before the old one is destroyed, so if newText throws, lastError still
    // holds a valid text.
    HostText text = host::newText(message);
    if (lastError != nullptr)
        host::destroyText(lastError);
    lastError = text;
}

// ---- Sessions --------------------------------------------------------------------------

bool DSEngine::aquireUserWithUI(void*&)
{
    // Marks the user as logged in without asking anything; word is left untouched.
    loggedIn = 1;
    return true;
}

bool DSEngine::sessionAcquire(void*& word, std::int32_t operation, void*, void*, bool userInterfaceFlag)
{
    // Operations in the first list are always granted; 2 also resets the status text to
    // "validation.not_performed", which a validation that never runs leaves in place. The third
    // list needs a logged-in user or the user interface, otherwise it throws; unknown codes answer
    // false.
    switch (operation) {
    case 0: case 4: case 6: case 10: case 13: case 14: case 15: case 16: case 17: case 18:
        return true;
    case 2:
        validationMessage = getMessage("validation.not_performed");
        return true;
    case 1: case 3: case 5: case 7: case 9: case 11: case 12:
        if (loggedIn != 0)
            return true;
        if (userInterfaceFlag)
            return aquireUserWithUI(word);
        LOG_ERROR("No user logged in to DocSign!");
        throw NoUserLoggedInError();
    default:
        return false;
    }
}

bool DSEngine::sessionReady(std::int32_t operation)
{
    // Unlike sessionAcquire, 5 counts as ready without a login, and 2 needs one.
    switch (operation) {
    case 0: case 4: case 5: case 6: case 10: case 13: case 14:
        return true;
    case 1: case 2: case 3: case 7: case 9: case 11: case 12:
        return loggedIn != 0;
    default:
        return false;
    }
}

bool DSEngine::sessionRelease(std::int32_t operation)
{
    // Ending a signing session drops the engine's signer, so the next signing starts without one.
    if (operation == HOST_SESSION_SIGN)
        signer.reset();
    return true;
}

// The export, recipient, envelope and operation entries answer fixed values and do nothing else.
bool DSEngine::exportData(void*, void*, bool)
{
    return false;
}

void DSEngine::getImplicitRecipients(void*, void*) {}

std::int16_t DSEngine::openCMSEnvelope(void*, void*, void*, void*, void*)
{
    return 0;
}

std::int32_t DSEngine::performOperation(std::int32_t, void*, void*)
{
    return 0;
}

// ---- Properties ------------------------------------------------------------------------

bool DSEngine::getBoolProperty(const char* name, bool defaultValue)
{
    if (name == nullptr)
        return defaultValue;
    if (named(name, "isLoggedIn"))
        return loggedIn != 0;
    if (named(name, "userInterface"))
        return userInterface;
    // The capabilities the host asks about: these six are always on, detached-digest PAdES always
    // off, any other name gets the caller's default.
    for (const char* yes : {"signETSIPAdES", "signETSIRFC3161Digest", "signCustomAP", "hashSHA256", "hashSHA512",
                            "signETSIRFC3161"})
        if (named(name, yes))
            return true;
    if (named(name, "signETSIPAdESDetachedDigest"))
        return false;
    return defaultValue;
}

std::int32_t DSEngine::getInt32Property(const char* name, std::int32_t defaultValue)
{
    // The list is opened and closed on each call, so the count reflects the user's current
    // appearances.
    if (named(name, "appearances")) {
        AppearanceList list;
        return list.count();
    }
    return defaultValue;
}

HostText DSEngine::getTextProperty(const char* name, std::int32_t index)
{
    if (name == nullptr || named(name, "loginPath") || named(name, "loginName"))
        return nullptr;
    if (named(name, "appearances")) {
        AppearanceList list;
        const std::int32_t count = list.count();
        // An index outside 0..count-1, for example 3 with three appearances, gives null.
        if (count != 0 && index >= 0 && index < count)
            return list.name(index);
        return nullptr;
    }
    if (named(name, "exception")) {
        // The fixed text says only that something failed; the message itself stays
        // in the module's log.
        if (host::textHasContent(lastError) && index == -1)
            return host::newText("A parameter had an incorrect value. ");
        return nullptr;
    }
    return nullptr;
}
