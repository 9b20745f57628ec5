/*
 * Builds host alert parameter blocks and shows error alerts with them. Each block is held in a
 * unique_ptr whose deleter frees every text still attached to it, so a block is released on every
 * path, including when a host call throws. newAlertParams fills every text slot, so callers only
 * overwrite or drop slots. showErrorAlert cuts a fresh block down to one button, sets title and
 * message, and hands it to host::alert. ProtectedModeException shows the protected-mode alert
 * while it is being constructed.
 */
#include "HostAlerts.h"

#include "Host.h"
#include "Messages.h"
#include "PadesException.h"

#include <new>

void AlertParamsFree::operator()(HostAlertParams* params) const noexcept
{
    if (params == nullptr)
        return;
    // Null slots are skipped, which lets a caller drop a text early by freeing it and setting the
    // slot to nullptr.
    for (HostText text : {params->title, params->message, params->button1, params->button2, params->button3,
                          params->checkboxText})
        if (text != nullptr)
            host::destroyText(text);
    // The block was allocated with plain new in newAlertParams, so plain delete matches it.
    delete params;
}

AlertParamsPtr newAlertParams()
{
    // The empty braces zero every field, so kind starts at 0 and any field not set below is zero
    // or null.
    AlertParamsPtr params(new HostAlertParams{});
    params->size = sizeof(HostAlertParams);
    const std::int32_t encoding = host::viewerTextEncoding();
    // If a later newText throws, params is already owned by the unique_ptr, and the texts made so
    // far are freed as it unwinds.
    params->title = host::newText("", encoding);
    params->message = host::newText("", encoding);
    params->button1 = host::newText("", encoding);
    params->button2 = host::newText("", encoding);
    params->button3 = host::newText("", encoding);
    params->checkboxText = host::newText("", encoding);
    params->buttonSet = HOST_ALERT_BUTTONS_THREE;
    params->parent = host::docViewWindow(host::activeDocView());
    return params;
}

void showErrorAlert(const std::string& title, const std::string& message) noexcept
{
    try {
        AlertParamsPtr params = newAlertParams();
        params->buttonSet = HOST_ALERT_BUTTONS_ONE;
        params->kind = HOST_ALERT_KIND_ERROR;
        // The text is freed and the slot is nulled, so the deleter neither leaks it nor frees it a
        // second time.
        if (params->button1 != nullptr)
            host::destroyText(params->button1);
        params->button1 = nullptr;
        // The texts were made in the viewer's encoding, but title and message are now set as
        // UTF-8.
        host::setText(params->title, title, HOST_TEXT_ENCODING_UTF8);
        host::setText(params->message, message, HOST_TEXT_ENCODING_UTF8);
        host::alert(*params);
    } catch (...) {
        // An alert reports a failure already being handled: not showing it is
        // better than an exception escaping from there.
    }
}

void showProtectedModeAlert() noexcept
{
    try {
        showErrorAlert("Modo de inicialização protegido ativado", getMessage("adobe.error.protected_mode_enabled"));
    } catch (...) {
        // No alert is better than an exception escaping the constructor of the
        // exception that reports protected mode.
    }
}

// The catalogue text is looked up twice: once here for the exception's message, and again inside
// showProtectedModeAlert.
ProtectedModeException::ProtectedModeException() : Exception(getMessage("adobe.error.protected_mode_enabled"))
{
    showProtectedModeAlert();
}
