#include "support/workflow/InProcessHandler.h"

#include "Host.h"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

namespace {

InProcessHandler* handlerOf(HostPubSecEngine engine)
{
    return reinterpret_cast<InProcessHandler*>(engine);
}

}  // namespace

InProcessHandler::InProcessHandler(std::string name) : name_(std::move(name))
{
    record_.size = sizeof record_;
    record_.engine = reinterpret_cast<HostPubSecEngine>(this);
    record_.sessionAcquire = callback(reinterpret_cast<HostProc>(&onSessionAcquire));
    record_.sessionRelease = callback(reinterpret_cast<HostProc>(&onSessionRelease));
    record_.sessionReady = callback(reinterpret_cast<HostProc>(&onSessionReady));
    record_.sigGetSigProperties = callback(reinterpret_cast<HostProc>(&onSigGetSigProperties));
    record_.sigGetSigValue = callback(reinterpret_cast<HostProc>(&onSigGetSigValue));
    record_.sigValidate = callback(reinterpret_cast<HostProc>(&onSigValidate));
    record_.sigAuthenticate = callback(reinterpret_cast<HostProc>(&onSigAuthenticate));
    record_.getAtomProperty = callback(reinterpret_cast<HostProc>(&onGetAtomProperty));
    record_.getTextProperty = callback(reinterpret_cast<HostProc>(&onGetTextProperty));
    registered_ = host::registerHandler(&record_);
    if (!registered_) {
        for (HostCallback c : callbacks_)
            host::destroyCallback(c);
        throw std::runtime_error("the host refused to register the handler " + name_);
    }
}

InProcessHandler::~InProcessHandler()
{
    if (registered_)
        host::unregisterHandler(&record_);
    for (HostCallback c : callbacks_)
        host::destroyCallback(c);
}

HostCallback InProcessHandler::callback(HostProc proc)
{
    HostCallback made = host::newCallback(proc);
    if (made == nullptr)
        throw std::runtime_error("the host made no callback");
    callbacks_.push_back(made);
    return made;
}

template <class Call> int32_t InProcessHandler::guarded(HostPubSecEngine engine, Call&& call)
{
    InProcessHandler* handler = handlerOf(engine);
    if (handler == nullptr)
        return -1;
    try {
        return call(*handler);
    } catch (const std::exception& e) {
        handler->lastError = e.what();
    } catch (...) {
        handler->lastError = "unknown exception";
    }
    return -1;
}

int32_t InProcessHandler::sigGetSigProperties(HostSigPropParams& params)
{
    params.result = 2;
    params.hasCertificate = 0;
    return 1;
}

int32_t InProcessHandler::sigGetSigValue(HostSigValueParams&)
{
    return -1;
}

int32_t InProcessHandler::sigValidate(HostValidationParams&)
{
    return -1;
}

int32_t InProcessHandler::onSessionAcquire(HostPubSecEngine engine, void**, int32_t operation, void*, void*, HostBool)
{
    return guarded(engine, [&](InProcessHandler& h) { return h.sessionAcquire(operation); });
}

int32_t InProcessHandler::onSessionRelease(HostPubSecEngine engine, int32_t operation)
{
    return guarded(engine, [&](InProcessHandler& h) { return h.sessionRelease(operation); });
}

int32_t InProcessHandler::onSessionReady(HostPubSecEngine, int32_t)
{
    return 1;
}

int32_t InProcessHandler::onSigGetSigProperties(HostPubSecEngine engine, HostSigPropParams* params)
{
    if (params == nullptr)
        return -1;
    return guarded(engine, [&](InProcessHandler& h) { return h.sigGetSigProperties(*params); });
}

int32_t InProcessHandler::onSigGetSigValue(HostPubSecEngine engine, HostSigValueParams* params)
{
    if (params == nullptr)
        return -1;
    return guarded(engine, [&](InProcessHandler& h) { return h.sigGetSigValue(*params); });
}

int32_t InProcessHandler::onSigValidate(HostPubSecEngine engine, HostValidationParams* params)
{
    if (params == nullptr)
        return -1;
    return guarded(engine, [&](InProcessHandler& h) { return h.sigValidate(*params); });
}

int32_t InProcessHandler::onSigAuthenticate(HostPubSecEngine, void**, void*, HostBool)
{
    return 1;
}

HostAtom InProcessHandler::onGetAtomProperty(HostPubSecEngine engine, const char* name)
{
    InProcessHandler* handler = handlerOf(engine);
    if (handler == nullptr || name == nullptr)
        return HOST_NULL_ATOM;
    if (std::strcmp(name, "PubSecHandlerName") == 0 || std::strcmp(name, "DigSigHandlerName") == 0)
        return host::atom(handler->name_);
    return HOST_NULL_ATOM;
}

HostText InProcessHandler::onGetTextProperty(HostPubSecEngine engine, const char* name, int32_t index)
{
    InProcessHandler* handler = handlerOf(engine);
    if (handler == nullptr || name == nullptr || std::strcmp(name, "exception") != 0 || index != -1 ||
        handler->lastError.empty())
        return nullptr;
    return host::newText(handler->lastError);
}
