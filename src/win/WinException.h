// A failure reported by the Windows security services. Its message is the
// system text of the calling thread's last Windows error at the time of
// construction, as the system gives it; the context text says where the error
// arose and goes to the log only (one ERROR line at construction).
#pragma once

#include "PadesException.h"

#include <string>

class WinException : public Exception {
public:
    explicit WinException(const std::string& context);
    WinException(const WinException& other) = default;

    // The system text of the thread's last Windows error.
    static std::string lastErrorText();
};
