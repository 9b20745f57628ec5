// The host's side of a registered public-key security handler: typed calls
// through the callback handles of its record, with the handler's engine (the
// record's default engine) passed first. A missing callback answers the
// failure value of its kind (-1, null, the null atom).
#pragma once

#include "hostapi/HostApi.h"

#include <string>
#include <vector>

namespace hoststandin::pdf {

class SecurityHandler {
public:
    SecurityHandler(HostExtensionId extension, HostPubSecHandlerRecord* record);

    // Every handler registered now, in the order of registration.
    static std::vector<SecurityHandler> registered();

    // The handler's name ("PubSecHandlerName", else "DigSigHandlerName");
    // it is what /Filter holds in its signatures.
    std::string name() const;

    int32_t sessionAcquire(int32_t operation) const;
    int32_t sessionRelease(int32_t operation) const;
    int32_t sigGetSigProperties(HostSigPropParams& params) const;
    int32_t sigGetSigValue(HostSigValueParams& params) const;
    int32_t sigValidate(HostValidationParams& params) const;
    int32_t createAppearance(HostPdfObj& appearance, HostAppearanceRequest& request) const;
    // Text property as UTF-8; empty when the handler answers none.
    std::string textProperty(const char* name, int32_t index) const;
    std::string validityText(HostCabinet results, int32_t kind) const;
    // Name of the validity logo's atom; empty for the null atom.
    std::string validityLogo(HostCabinet results, int32_t kind) const;
    // The content stream that draws a logo; empty when the handler has none.
    std::string logoDrawing(const std::string& logo) const;

    HostPubSecHandlerRecord* record() const { return record_; }

private:
    template <class Proc> Proc procOf(HostCallback callback) const;

    HostExtensionId extension_;
    HostPubSecHandlerRecord* record_;
};

} // namespace hoststandin::pdf
