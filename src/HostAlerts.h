// The host alerts that the module raises itself: the parameter block every one
// of them starts from, and the protected-mode alert.
#pragma once

#include "hostapi/ParamBlocks.h"

#include <memory>
#include <string>

// Frees an alert parameter block together with the texts it still holds.
struct AlertParamsFree {
    void operator()(HostAlertParams* params) const noexcept;
};
using AlertParamsPtr = std::unique_ptr<HostAlertParams, AlertParamsFree>;

// A new alert block: size set, six empty texts in the viewer's text encoding
// (title, message, three button labels, check-box text), the button set 4, the
// kind 0, and the window of the host's active document as parent. Callers set
// kind, button set and texts, show it with host::alert and let it go.
// Throws std::bad_alloc when the block cannot be allocated.
AlertParamsPtr newAlertParams();

// Shows an error alert with one button (its default label), the given title and
// message (UTF-8 or catalogue bytes); the button pressed is ignored. Never
// throws: an alert that cannot be shown is skipped.
void showErrorAlert(const std::string& title, const std::string& message) noexcept;

// Shows "Modo de inicialização protegido ativado" with the catalogue text of
// "adobe.error.protected_mode_enabled"; the button pressed is ignored. Never
// throws: an alert that cannot be shown is skipped.
void showProtectedModeAlert() noexcept;
