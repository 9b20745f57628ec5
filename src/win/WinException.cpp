/*
 * Builds a WinException whose message is the system text of the thread's last Windows error, and
 * logs one ERROR line joining the caller's context to that text.
 */
#include "win/WinException.h"

#include "BinaryData.h"
#include "win/CryptSigner.h"
#include "win/LastError.h"

WinException::WinException(const std::string& context) : Exception(lastErrorText())
{
    std::string line = context;
    if (!context.empty()) line += ": ";
    // Converted from Latin-1 to UTF-8 for the log line only; message is not reassigned.
    line += latin1ToUtf8(message);
    // The exception family logs under its shared header's name.
    ::logging::write("ERROR", line, "include/PadesException.h", __LINE__);
}

std::string WinException::lastErrorText()
{
    return CryptSigner::errorText(win::getLastError());
}
