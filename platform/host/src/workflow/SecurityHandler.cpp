/*
 * Gives the host typed access to a registered security handler's callbacks. Each method casts the
 * handle of one callback in the handler's record to its procedure type through
 * HostStandIn::callbackProc. When the callback is unset it returns that kind's failure value;
 * otherwise it calls it with the record's engine first. registered wraps each handler entry kept
 * by PdfHostState, and texts the handler hands back are converted to UTF-8 and then destroyed by
 * the host.
 */
#include "workflow/SecurityHandler.h"

#include "CoreServices.h"
#include "hoststandin/HostStandIn.h"
#include "pdf/PdfHostState.h"

namespace hoststandin::pdf {
namespace {

// The UTF-8 of a text that the handler handed over, which the host then frees.
std::string takeText(HostText text)
{
    // Converts before destroying, since the text is no longer readable once it is freed.
    std::string utf8 = textUtf8(text);
    // A null text is not destroyed: there is nothing to free.
    if (text != nullptr)
        asExtraTable().textDestroy(text);
    return utf8;
}

} // namespace

SecurityHandler::SecurityHandler(HostExtensionId extension, HostPubSecHandlerRecord* record)
    : extension_(extension), record_(record)
{
}

std::vector<SecurityHandler> SecurityHandler::registered()
{
    std::vector<SecurityHandler> out;
    // Each wrapper holds the record pointer as registered; the record itself is not copied.
    for (const auto& h : PdfHostState::get().handlers())
        out.emplace_back(h.extension, h.record);
    return out;
}

template <class Proc> Proc SecurityHandler::procOf(HostCallback callback) const
{
    // The cast is only sound when Proc matches the signature the handler registered for that
    // callback.
    return reinterpret_cast<Proc>(HostStandIn::callbackProc(callback));
}

std::string SecurityHandler::name() const
{
    auto get = procOf<HostGetAtomPropertyProc>(record_->getAtomProperty);
    if (get == nullptr)
        return std::string();
    // The first property that yields a non-null atom wins, so PubSecHandlerName takes precedence
    // over DigSigHandlerName.
    for (const char* property : {"PubSecHandlerName", "DigSigHandlerName"}) {
        HostAtom atom = get(record_->engine, property);
        if (atom != HOST_NULL_ATOM)
            return atomString(atom);
    }
    return std::string();
}

int32_t SecurityHandler::sessionAcquire(int32_t operation) const
{
    auto call = procOf<HostSessionAcquireProc>(record_->sessionAcquire);
    void* session = nullptr;
    // The session the handler hands back through the out-parameter is not kept; only the status
    // code is returned.
    return call == nullptr ? -1 : call(record_->engine, &session, operation, nullptr, nullptr, HOST_TRUE);
}

int32_t SecurityHandler::sessionRelease(int32_t operation) const
{
    auto call = procOf<HostSessionReleaseProc>(record_->sessionRelease);
    return call == nullptr ? -1 : call(record_->engine, operation);
}

int32_t SecurityHandler::sigGetSigProperties(HostSigPropParams& params) const
{
    auto call = procOf<HostSigGetSigPropertiesProc>(record_->sigGetSigProperties);
    return call == nullptr ? -1 : call(record_->engine, &params);
}

int32_t SecurityHandler::sigGetSigValue(HostSigValueParams& params) const
{
    auto call = procOf<HostSigGetSigValueProc>(record_->sigGetSigValue);
    return call == nullptr ? -1 : call(record_->engine, &params);
}

int32_t SecurityHandler::sigValidate(HostValidationParams& params) const
{
    auto call = procOf<HostSigValidateProc>(record_->sigValidate);
    return call == nullptr ? -1 : call(record_->engine, &params);
}

int32_t SecurityHandler::createAppearance(HostPdfObj& appearance, HostAppearanceRequest& request) const
{
    auto call = procOf<HostSigCreateAppearanceProc>(record_->sigCreateAppearance);
    // Unlike the other calls, a missing appearance callback answers 0, not -1.
    return call == nullptr ? 0 : call(record_->engine, &appearance, &request);
}

std::string SecurityHandler::textProperty(const char* name, int32_t index) const
{
    auto call = procOf<HostGetTextPropertyProc>(record_->getTextProperty);
    if (call == nullptr)
        return std::string();
    return takeText(call(record_->engine, name, index));
}

std::string SecurityHandler::validityText(HostCabinet results, int32_t kind) const
{
    auto call = procOf<HostGetValidityTextProc>(record_->getValidityText);
    if (call == nullptr)
        return std::string();
    // The validity text and logo callbacks take the results cabinet and kind, with no engine.
    return takeText(call(results, kind, nullptr));
}

std::string SecurityHandler::validityLogo(HostCabinet results, int32_t kind) const
{
    auto call = procOf<HostGetValidityLogoAtomProc>(record_->getValidityLogoAtom);
    if (call == nullptr)
        return std::string();
    HostAtom atom = call(results, kind);
    return atom == HOST_NULL_ATOM ? std::string() : atomString(atom);
}

std::string SecurityHandler::logoDrawing(const std::string& logo) const
{
    auto call = procOf<HostGetLogoProc>(record_->getLogo);
    if (call == nullptr || logo.empty())
        return std::string();
    const char* stream = nullptr;
    const HostFixedRect* box = nullptr;
    // The logo's name is interned as an atom for the call; the bounding box the handler returns is
    // not used.
    call(internAtom(logo), &stream, &box);
    // The stream is copied into the returned string.
    return stream == nullptr ? std::string() : std::string(stream);
}

} // namespace hoststandin::pdf
