// Turning a failed OpenSSL call into an exception that names the call and what
// the library's error queue held; the queue is left empty.
#pragma once

#include <string>

// The queued OpenSSL errors as one text ("" when none); empties the queue.
std::string drainOpenSslErrors();

// Throws std::runtime_error "<operation> failed: <queued errors>".
[[noreturn]] void throwOpenSslError(const std::string& operation);
