// The public-key security engine behind the handler record: the login state, the
// user's three signing choices, the current signer and the verifier. It answers the
// host's session questions and properties, and serves the signing, document
// time-stamp and validation requests (the four callbacks).
//
// The system's own exceptions (the Exception family) are turned into the last-error
// text inside the signing callbacks; what else leaves a method (the protected-mode
// refusal, the refused session check, library errors) is for the wrappers of
// DSHandler to turn into the host's failure values.
#pragma once

#include "hostapi/HostApi.h"

#include "engine/DSEngineVerifier.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

class DSEngineSigner;

// The refused session check (no user logged in and no user interface): deliberately
// outside the Exception family, so that the wrapper answers -1.
class NoUserLoggedInError : public std::runtime_error {
public:
    NoUserLoggedInError() : std::runtime_error("No user logged in to DocSign!") {}
};

class DSEngine {
public:
    // Sets up logging once per process and logs the load and the host's product name.
    explicit DSEngine(bool userInterface);
    // Logs the unload and releases the signer.
    ~DSEngine();
    DSEngine(const DSEngine&) = delete;
    DSEngine& operator=(const DSEngine&) = delete;

    // ---- Sessions ------------------------------------------------------------------
    bool aquireUserWithUI(void*& word);
    // Throws NoUserLoggedInError for an operation that needs a user when nobody is
    // logged in and the user interface is off.
    bool sessionAcquire(void*& word, std::int32_t operation, void* data, void* extra, bool userInterface);
    bool sessionReady(std::int32_t operation);
    bool sessionRelease(std::int32_t operation);
    bool exportData(void* data, void* out, bool flag);
    void getImplicitRecipients(void* recipients, void* extra);
    std::int16_t openCMSEnvelope(void* w1, void* w2, void* w3, void* w4, void* w5);
    std::int32_t performOperation(std::int32_t operation, void* data, void* extra);

    // ---- Properties ----------------------------------------------------------------
    bool getBoolProperty(const char* name, bool defaultValue);
    std::int32_t getInt32Property(const char* name, std::int32_t defaultValue);
    // A new host text, or null.
    HostText getTextProperty(const char* name, std::int32_t index);

    // ---- Signing and validation ----------------------------------------------------
    void sigGetSigProperties(HostSigPropParams& params);
    void sigGetSigValue(HostSigValueParams& params);
    bool sigAuthenticate(void*& word, void* extra, bool userInterface);
    void sigValidate(HostValidationParams& params);

    // ---- State ---------------------------------------------------------------------
    // Replaces the last-error text by a host text of message (Windows-1252 bytes of
    // the catalogue, or UTF-8).
    void setLastError(const std::string& message);
    HostText lastErrorText() const { return lastError; }
    bool isLoggedIn() const { return loggedIn != 0; }
    bool hasUserInterface() const { return userInterface; }
    const std::shared_ptr<DSEngineSigner>& currentSigner() const { return signer; }
    bool timeStampChosen() const { return withTimeStamp; }
    bool completeReferencesChosen() const { return completeRefs; }
    bool archiveReferencesChosen() const { return archiveRefs; }

private:
    HostText lastError = nullptr;
    std::uint32_t reserved = 0;
    std::int32_t loggedIn = 0;
    bool userInterface;
    DSEngineVerifier verifier;
    std::shared_ptr<DSEngineSigner> signer;
    bool withTimeStamp = false;
    bool completeRefs = false;
    bool archiveRefs = false;
};
