/*
 * Registers the module's public-key security handler with the host and routes every host callback
 * into a DSEngine. All state lives in one process-wide HandlerState: the handler record the host
 * holds by address, the default engine inside it, the handler atoms, the built and registered
 * flags, and the set of engines made through NewEngine. Register builds the record once and hands
 * it to the host, and Unregister undoes both steps. Until Register succeeds, engineOf finds no
 * engine, so wrappers answer their failure value. Each wrapper resolves its engine and runs the
 * method through callEngine, which turns any exception into a return code and records the failure
 * on that engine.
 */
#include "plugin/DSHandler.h"

#include "Host.h"
#include "Logger.h"
#include "Messages.h"
#include "PadesException.h"
#include "engine/DSEngineVerifier.h"
#include "plugin/DSEngine.h"

#include <cstring>
#include <set>
#include <string>

// kHandlerName and kSubFilter become atoms in Register. The alias atom is made each time
// GetAtomProperty is asked for it. kDisplayName is the text for three text properties.
const char* const DSHandler::kHandlerName = "DAVA_PAdES   ";
const char* const DSHandler::kSubFilter = "DAVA.PAdES";
const char* const DSHandler::kHandlerAlias = "DAVA_PAdES";
const char* const DSHandler::kDisplayName = "PAdES Tarvena";

namespace {

// Reached only through state(), so every callback shares one instance for the life of the process.
struct HandlerState {
    // Answered for both DigSigHandlerName and PubSecHandlerName. It stays HOST_NULL_ATOM until
    // Register runs.
    HostAtom handlerAtom = HOST_NULL_ATOM;
    HostAtom subFilterAtom = HOST_NULL_ATOM;
    // The host keeps this record's address, so it must stay inside the static state and is only
    // reset after the host has given it back.
    HostPubSecHandlerRecord record{};
    // built means the record holds a default engine and callback handles. registered means the
    // host accepted the record.
    bool built = false;
    bool registered = false;
    // Engines made for the host by NewEngine and not yet destroyed; a destroy call for
    // anything else (the default engine, a stranger) is ignored.
    std::set<DSEngine*> madeForHost;
};

// A function-local static is created on its first call, so the state exists before any callback
// can reach it.
HandlerState& state()
{
    static HandlerState s;
    return s;
}

// This is the engine stored in the record. It is null before Register and after Unregister.
DSEngine* defaultEngine()
{
    return reinterpret_cast<DSEngine*>(state().record.engine);
}

// Casts any handler function to the host's generic procedure type and wraps it in a host callback
// handle.
template <class F>
HostCallback callbackOf(F* function)
{
    return host::newCallback(reinterpret_cast<HostProc>(function));
}

// Fills all 21 callback slots. Each slot gets its own handle, which destroyCallbacks must release.
void makeCallbacks(HostPubSecHandlerRecord& r)
{
    r.newEngine = callbackOf(&DSHandler::NewEngine);
    r.destroyEngine = callbackOf(&DSHandler::DestroyEngine);
    r.getBoolProperty = callbackOf(&DSHandler::GetBoolProperty);
    r.getAtomProperty = callbackOf(&DSHandler::GetAtomProperty);
    r.getInt32Property = callbackOf(&DSHandler::GetInt32Property);
    r.getTextProperty = callbackOf(&DSHandler::GetTextProperty);
    r.sessionAcquire = callbackOf(&DSHandler::SessionAcquire);
    r.sessionRelease = callbackOf(&DSHandler::SessionRelease);
    r.sessionReady = callbackOf(&DSHandler::SessionReady);
    r.performOperation = callbackOf(&DSHandler::PerformOperation);
    r.sigGetSigProperties = callbackOf(&DSHandler::SigGetSigProperties);
    r.sigAuthenticate = callbackOf(&DSHandler::SigAuthenticate);
    r.sigGetSigValue = callbackOf(&DSHandler::SigGetSigValue);
    r.sigValidate = callbackOf(&DSHandler::SigValidate);
    r.getValidityText = callbackOf(&DSHandler::GetValidityText);
    r.getLogo = callbackOf(&DSHandler::GetLogo);
    r.getValidityLogoAtom = callbackOf(&DSHandler::GetValidityLogoAtom);
    r.sigCreateAppearance = callbackOf(&DSHandler::SigCreateAPNXObj);
    r.exportData = callbackOf(&DSHandler::ExportData);
    r.openCmsEnvelope = callbackOf(&DSHandler::OpenCMSEnvelope);
    r.getImplicitRecipients = callbackOf(&DSHandler::GetImplicitRecipients);
}

// Releases each non-null handle and nulls its slot. A second call finds only nulls and destroys
// nothing.
void destroyCallbacks(HostPubSecHandlerRecord& r)
{
    for (HostCallback* field :
         {&r.newEngine, &r.destroyEngine, &r.getBoolProperty, &r.getAtomProperty, &r.getInt32Property,
          &r.getTextProperty, &r.sessionAcquire, &r.sessionRelease, &r.sessionReady, &r.performOperation,
          &r.sigGetSigProperties, &r.sigAuthenticate, &r.sigGetSigValue, &r.sigValidate, &r.getValidityText,
          &r.getLogo, &r.getValidityLogoAtom, &r.sigCreateAppearance, &r.exportData, &r.openCmsEnvelope,
          &r.getImplicitRecipients}) {
        if (*field != nullptr)
            host::destroyCallback(*field);
        *field = nullptr;
    }
}

// What the wrappers record for a failure they did not expect: the last-error text
// names this unit and the line of the catch, the status text becomes "internal_error".
void recordUnexpectedFailure(DSEngine& engine, int line, bool setStatus)
{
    try {
        // The line is the caller's catch line, while __FILE__ names this unit.
        engine.setLastError("Error at File: " + shortSourcePath(__FILE__) + " , Line: " + std::to_string(line));
        // validationMessage is what buildValidityText appends after the error text. Setting it
        // here makes the next validity text report the internal error.
        if (setStatus)
            validationMessage = getMessage("internal_error");
    } catch (...) {
        // Nothing more can be told to the host.
    }
}

// Only logs. No last error or status text is recorded for the protected-mode case.
void logProtectedMode(int line)
{
    try {
        logging::write(LEVEL_ERROR, "Modo de protegido de inicialização estava ativado.", __FILE__, line);
    } catch (...) {
    }
}

// Runs one engine method for a wrapper: -1 without an engine, when a required argument
// is null, or when the method fails; otherwise the method's answer.
template <class Method>
std::int32_t callEngine(HostPubSecEngine given, bool argumentsPresent, Method method)
{
    // Resolved before the try block, so a missing engine or a missing argument answers -1 without
    // touching any engine state.
    DSEngine* engine = DSHandler::engineOf(given);
    if (engine == nullptr || !argumentsPresent)
        return -1;
    try {
        return method(*engine);
    } catch (const ProtectedModeException&) {
        logProtectedMode(__LINE__);
        return -1;
    } catch (...) {
        // Any other escaping exception records the file and line as the last error and sets the
        // status to "internal_error".
        recordUnexpectedFailure(*engine, __LINE__, true);
        return -1;
    }
}

}  // namespace

// ---- Registration ----------------------------------------------------------------------

bool DSHandler::Register()
{
    HandlerState& s = state();
    // The atoms are made on every call, even one that then returns false.
    s.handlerAtom = host::atom(kHandlerName);
    s.subFilterAtom = host::atom(kSubFilter);
    // All three host tables must be installed. A second Register while registered answers false
    // and changes nothing else.
    if (host::installedTable(HOST_TABLE_PUBSEC) == nullptr || host::installedTable(HOST_TABLE_DIGSIG) == nullptr ||
        host::installedTable(HOST_TABLE_FORMS) == nullptr || s.registered)
        return false;
    // The record is built only when not already built. A refused registration clears built through
    // Unregister, so the next call rebuilds it.
    if (!s.built) {
        s.record = HostPubSecHandlerRecord{};
        DSEngine* engine = nullptr;
        try {
            // If the engine cannot be made, nothing has been built yet, so there is nothing to
            // release.
            engine = new DSEngine(true);
        } catch (...) {
            return false;
        }
        // The engine is stored as the host's opaque handle. engineOf falls back to it whenever the
        // host passes null.
        s.record.engine = reinterpret_cast<HostPubSecEngine>(engine);
        s.record.size = sizeof(HostPubSecHandlerRecord);
        makeCallbacks(s.record);
        s.built = true;
    }
    // The host is given the record's address inside the static state.
    if (host::registerHandler(&s.record)) {
        s.registered = true;
        return true;
    }
    // registered is still false here, so Unregister skips the host call and only frees the engine
    // and the callback handles.
    Unregister();
    return false;
}

void DSHandler::Unregister()
{
    HandlerState& s = state();
    // Without a built record there is neither an engine nor handles to release.
    if (!s.built)
        return;
    if (s.registered) {
        // The host must let go of the record before its engine and callbacks are destroyed.
        host::unregisterHandler(&s.record);
        s.registered = false;
    }
    DSEngine* engine = defaultEngine();
    // The record's pointer is cleared before the delete, so the record never holds a freed engine.
    s.record.engine = nullptr;
    delete engine;
    destroyCallbacks(s.record);
    // Zeroed so that the next Register starts from an empty record.
    s.record = HostPubSecHandlerRecord{};
    s.built = false;
}

const HostPubSecHandlerRecord& DSHandler::record()
{
    return state().record;
}

bool DSHandler::isRegistered()
{
    return state().registered;
}

DSEngine* DSHandler::engineOf(HostPubSecEngine engine)
{
    // A null handle means the host is using the record's default engine.
    return engine != nullptr ? reinterpret_cast<DSEngine*>(engine) : defaultEngine();
}

HostPubSecEngine DSHandler::NewEngine()
{
    try {
        auto* engine = new DSEngine(true);
        // Recorded so that DestroyEngine will accept this engine later.
        state().madeForHost.insert(engine);
        return reinterpret_cast<HostPubSecEngine>(engine);
    } catch (...) {
        return nullptr;
    }
}

void DSHandler::DestroyEngine(HostPubSecEngine engine)
{
    try {
        // The handle is cast back only to find it in the set. The engine is deleted only after
        // erase finds it.
        auto* e = reinterpret_cast<DSEngine*>(engine);
        // Only engines this handler made for the host: the default engine stays with the
        // record until unregistration, so it is never freed twice.
        if (e == nullptr || state().madeForHost.erase(e) == 0)
            return;
        delete e;
    } catch (...) {
    }
}

// ---- Properties ------------------------------------------------------------------------

HostBool DSHandler::GetBoolProperty(HostPubSecEngine engine, const char* name, HostBool defaultValue)
{
    try {
        DSEngine* e = engineOf(engine);
        // A null name, or no engine at all, answers the caller's default.
        if (name == nullptr || e == nullptr)
            return defaultValue;
        // These five names are always true, and these six always false, without asking the engine.
        // For example, "signPKCS7" answers HOST_FALSE.
        for (const char* yes : {"signVisible", "signInvisible", "signAuthor", "exportContact", "signFDF"})
            if (std::strcmp(name, yes) == 0)
                return HOST_TRUE;
        for (const char* no : {"docEncrypt", "docDecrypt", "signPKCS1", "signPKCS7", "signPKCS1Digest",
                               "signPKCS7DetachedDigest"})
            if (std::strcmp(name, no) == 0)
                return HOST_FALSE;
        // Any other name is answered by the engine, with the host's default passed as a bool.
        return e->getBoolProperty(name, defaultValue != 0) ? HOST_TRUE : HOST_FALSE;
    } catch (...) {
        return defaultValue;
    }
}

std::int32_t DSHandler::GetInt32Property(HostPubSecEngine engine, const char* name, std::int32_t defaultValue)
{
    try {
        if (name == nullptr)
            return defaultValue;
        // "version" answers 10 even when no engine exists.
        if (std::strcmp(name, "version") == 0)
            return 10;
        DSEngine* e = engineOf(engine);
        return e != nullptr ? e->getInt32Property(name, defaultValue) : defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

HostText DSHandler::GetTextProperty(HostPubSecEngine engine, const char* name, std::int32_t index)
{
    try {
        if (name == nullptr)
            return nullptr;
        // The three display-name properties all answer a new text of kDisplayName, whatever the
        // index is.
        for (const char* display : {"PubSecHandlerName", "DigSigHandlerName", "uiName"})
            if (std::strcmp(name, display) == 0)
                return host::newText(kDisplayName);
        DSEngine* e = engineOf(engine);
        return e != nullptr ? e->getTextProperty(name, index) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// The engine argument is ignored, since the answers are process-wide atoms.
HostAtom DSHandler::GetAtomProperty(HostPubSecEngine, const char* name)
{
    try {
        if (name == nullptr)
            return HOST_NULL_ATOM;
        if (std::strcmp(name, "DigSigHandlerName") == 0 || std::strcmp(name, "PubSecHandlerName") == 0)
            return state().handlerAtom;
        if (std::strcmp(name, "SubFilter") == 0)
            return state().subFilterAtom;
        // Unlike the two atoms above, the alias atom is looked up on each call.
        if (std::strcmp(name, "DigSigHandlerAlias") == 0)
            return host::atom(kHandlerAlias);
        // Names not listed here, including any the engine might know, answer the null atom.
        return HOST_NULL_ATOM;
    } catch (...) {
        return HOST_NULL_ATOM;
    }
}

// ---- Engine-callback wrappers ----------------------------------------------------------

std::int32_t DSHandler::SessionAcquire(HostPubSecEngine engine, void** sessionData, std::int32_t operation,
                                       void* data, void* extra, HostBool userInterface)
{
    // No argument is required. A null sessionData binds the reference to a local that is dropped
    // on return, so anything the engine writes there is lost.
    return callEngine(engine, true, [&](DSEngine& e) -> std::int32_t {
        void* unused = nullptr;
        void*& word = sessionData != nullptr ? *sessionData : unused;
        return e.sessionAcquire(word, operation, data, extra, userInterface != 0) ? 1 : 0;
    });
}

std::int32_t DSHandler::SessionRelease(HostPubSecEngine engine, std::int32_t operation)
{
    // Answers 1 or 0 from the engine's bool, and -1 if the engine fails.
    return callEngine(engine, true, [&](DSEngine& e) -> std::int32_t { return e.sessionRelease(operation) ? 1 : 0; });
}

std::int32_t DSHandler::SessionReady(HostPubSecEngine engine, std::int32_t operation)
{
    return callEngine(engine, true, [&](DSEngine& e) -> std::int32_t { return e.sessionReady(operation) ? 1 : 0; });
}

std::int32_t DSHandler::SigAuthenticate(HostPubSecEngine engine, void** authData, void* extra,
                                        HostBool userInterface)
{
    // With userInterface 0 the engine answers false without authenticating, so the result is 0.
    return callEngine(engine, true, [&](DSEngine& e) -> std::int32_t {
        void* unused = nullptr;
        void*& word = authData != nullptr ? *authData : unused;
        return e.sigAuthenticate(word, extra, userInterface != 0) ? 1 : 0;
    });
}

std::int32_t DSHandler::SigGetSigProperties(HostPubSecEngine engine, HostSigPropParams* params)
{
    // The engine reports its own handled errors in params.result. This wrapper still answers 1
    // then, and answers -1 only when an exception escapes, such as the protected-mode one.
    return callEngine(engine, params != nullptr, [&](DSEngine& e) -> std::int32_t {
        e.sigGetSigProperties(*params);
        return 1;
    });
}

std::int32_t DSHandler::SigGetSigValue(HostPubSecEngine engine, HostSigValueParams* params)
{
    // The engine catches its own signing errors into the last error, so 1 here does not mean a
    // value was produced.
    return callEngine(engine, params != nullptr, [&](DSEngine& e) -> std::int32_t {
        e.sigGetSigValue(*params);
        return 1;
    });
}

std::int32_t DSHandler::SigValidate(HostPubSecEngine engine, HostValidationParams* params)
{
    // sigValidate probes protected mode first. In that mode the answer is -1 and no verification
    // runs.
    return callEngine(engine, params != nullptr, [&](DSEngine& e) -> std::int32_t {
        e.sigValidate(*params);
        return 1;
    });
}

std::int32_t DSHandler::ExportData(HostPubSecEngine engine, void* data, void* out, HostBool flag)
{
    // Only the output is required. A null data pointer is passed through to the engine.
    return callEngine(engine, out != nullptr, [&](DSEngine& e) -> std::int32_t {
        e.exportData(data, out, flag != 0);
        return 1;
    });
}

std::int32_t DSHandler::GetImplicitRecipients(HostPubSecEngine engine, void* recipients, void* extra)
{
    return callEngine(engine, recipients != nullptr, [&](DSEngine& e) -> std::int32_t {
        e.getImplicitRecipients(recipients, extra);
        return 1;
    });
}

std::int16_t DSHandler::OpenCMSEnvelope(HostPubSecEngine engine, void* w1, void* w2, void* w3, void* w4, void* w5)
{
    // w1, w3 and w4 are required, while w2 and w5 may be null. The 32-bit answer is narrowed to 16
    // bits, so -1 stays -1.
    return static_cast<std::int16_t>(
        callEngine(engine, w1 != nullptr && w3 != nullptr && w4 != nullptr,
                   [&](DSEngine& e) -> std::int32_t { return e.openCMSEnvelope(w1, w2, w3, w4, w5); }));
}

std::int32_t DSHandler::PerformOperation(HostPubSecEngine engine, std::int32_t operation, void* data, void* extra)
{
    // This wrapper does not use callEngine. Failures answer -2, and no argument is checked.
    DSEngine* e = engineOf(engine);
    if (e == nullptr)
        return -2;
    try {
        const std::int32_t answer = e->performOperation(operation, data, extra);
        // The engine's -1 becomes 0 only when data is null. For example, -1 with data set stays
        // -1, and 3 stays 3.
        return answer == -1 && data == nullptr ? 0 : answer;
    } catch (...) {
        // A failure records the last error but leaves the validity status text as it was.
        recordUnexpectedFailure(*e, __LINE__, false);
        return -2;
    }
}
