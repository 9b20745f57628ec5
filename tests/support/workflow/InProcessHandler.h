// A public-key security handler that lives inside the test program: its record
// is registered with the host stand-in through the module's host bridge
// (src/Host.h, installed by HostEnvironment), so the stand-in's real workflows
// (workflow/SigningWorkflow.h, workflow/VerifyWorkflow.h) call it like a
// loaded module's handler. Tests derive from it and answer the callbacks they
// need; the others answer as a handler that offers nothing.
//
//   class MyHandler : public InProcessHandler {
//       int32_t sigGetSigValue(HostSigValueParams& p) override { ...; return 1; }
//   };
//   HostEnvironment env;                 // or a HostFixture
//   MyHandler handler("DAVA_PAdES   ");  // registered until destroyed
//   SigningWorkflow::run(request);
//
// Exceptions thrown by a callback are caught at the C boundary: the callback
// answers -1 and the exception's text becomes lastError.
#pragma once

#include "hostapi/HostApi.h"

#include <cstdint>
#include <string>
#include <vector>

class InProcessHandler {
public:
    // Registers the handler under `name` (its /Filter) for the installed
    // extension id; throws std::runtime_error when the host refuses it.
    explicit InProcessHandler(std::string name);
    virtual ~InProcessHandler();
    InProcessHandler(const InProcessHandler&) = delete;
    InProcessHandler& operator=(const InProcessHandler&) = delete;

    const std::string& name() const { return name_; }

    // The text property "exception" (index -1); empty: none.
    std::string lastError;

    virtual int32_t sessionAcquire(int32_t /*operation*/) { return 1; }
    virtual int32_t sessionRelease(int32_t /*operation*/) { return 1; }
    // Default: properties supplied, no certificate.
    virtual int32_t sigGetSigProperties(HostSigPropParams& params);
    virtual int32_t sigGetSigValue(HostSigValueParams& params);
    virtual int32_t sigValidate(HostValidationParams& params);

    // The callbacks handed to the host (public for the C boundary only).
    static int32_t onSessionAcquire(HostPubSecEngine, void**, int32_t, void*, void*, HostBool);
    static int32_t onSessionRelease(HostPubSecEngine, int32_t);
    static int32_t onSessionReady(HostPubSecEngine, int32_t);
    static int32_t onSigGetSigProperties(HostPubSecEngine, HostSigPropParams*);
    static int32_t onSigGetSigValue(HostPubSecEngine, HostSigValueParams*);
    static int32_t onSigValidate(HostPubSecEngine, HostValidationParams*);
    static int32_t onSigAuthenticate(HostPubSecEngine, void**, void*, HostBool);
    static HostAtom onGetAtomProperty(HostPubSecEngine, const char*);
    static HostText onGetTextProperty(HostPubSecEngine, const char*, int32_t);

private:
    HostCallback callback(HostProc proc);
    template <class Call> static int32_t guarded(HostPubSecEngine engine, Call&& call);

    std::string name_;
    HostPubSecHandlerRecord record_{};
    std::vector<HostCallback> callbacks_;
    bool registered_ = false;
};
