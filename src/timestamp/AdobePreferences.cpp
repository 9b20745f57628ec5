#include "timestamp/AdobePreferences.h"

#include "Host.h"
#include "Logger.h"
#include "Oid.h"
#include "PadesException.h"

#include <algorithm>
#include <cctype>
#include <optional>

std::string AdobePreferences::getDefaultTSP()
{
    // The cabinets belong to the host: they are only read here.
    HostCabinet security = host::preferenceCabinet("Security", "ASPKI");
    HostCabinet provider = security == nullptr ? nullptr : host::cabinetGetCabinet(security, "Adobe_TSPProvider");
    const std::optional<std::string> url =
        provider == nullptr ? std::nullopt : host::cabinetGetString(provider, "URL");
    if (!url)
        throw NotFoundTSPProvider();
    LOG_INFO("TSP default:" + urlWithoutCredentials(*url));
    return *url;
}

bool AdobePreferences::isTSPSocket(const std::string& address)
{
    return address.find(SOCKET_URL_PREFIX) == 0;
}

std::string AdobePreferences::removeSocketUrlPrefix(const std::string& address)
{
    if (isTSPSocket(address))
        return address.substr(SOCKET_URL_PREFIX.size());
    LOG_WARNING("Houve a tentativa de tirar o prefixo de uma url de ACT que não era socket");
    return address;
}

namespace {

// The position after a leading "scheme://" (RFC 3986 3.1: a letter, then
// letters, digits, "+", "-" or "."), or npos.
std::size_t afterScheme(const std::string& address)
{
    const std::size_t colon = address.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(address[0])))
        return std::string::npos;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return std::string::npos;
    }
    return colon + 3;
}

}  // namespace

std::string urlWithoutCredentials(const std::string& address)
{
    // After "scheme://" the authority ends at the first "/", "?" or "#" (RFC
    // 3986 3.2). What follows "socket://", and an address without a scheme,
    // is a host name as the TCP transport takes it, to its end. User
    // information is everything in the authority up to its last "@".
    std::size_t begin = afterScheme(address);
    std::size_t end = address.size();
    if (begin == std::string::npos)
        begin = 0;
    else if (!AdobePreferences::isTSPSocket(address))
        end = std::min(end, address.find_first_of("/?#", begin));
    const std::size_t at = end == 0 ? std::string::npos : address.rfind('@', end - 1);
    if (at == std::string::npos || at < begin)
        return address;
    return address.substr(0, begin) + address.substr(at + 1);
}
