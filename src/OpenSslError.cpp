/*
 * Joins every queued OpenSSL error into one text with "; " between entries, then throws it as
 * std::runtime_error after the name of the operation that failed.
 */
#include "OpenSslError.h"

#include <openssl/err.h>

#include <stdexcept>

std::string drainOpenSslErrors()
{
    std::string text;
    unsigned long code;
    // ERR_get_error pops the oldest entry, so this loop leaves the queue empty.
    while ((code = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof(buf));
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text;
}

void throwOpenSslError(const std::string& operation)
{
    const std::string errors = drainOpenSslErrors();
    throw std::runtime_error(operation + " failed" + (errors.empty() ? std::string() : ": " + errors));
}
