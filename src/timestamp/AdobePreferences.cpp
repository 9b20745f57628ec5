#include "timestamp/AdobePreferences.h"

#include "Host.h"
#include "Logger.h"
#include "Oid.h"
#include "PadesException.h"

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

std::string urlWithoutCredentials(const std::string& address)
{
    // RFC 3986 3.2: the authority follows "//" and ends at the first "/", "?"
    // or "#"; user information is everything in it up to the last "@".
    const std::size_t slashes = address.find("//");
    if (slashes == std::string::npos)
        return address;
    const std::size_t begin = slashes + 2;
    std::size_t end = address.find_first_of("/?#", begin);
    if (end == std::string::npos)
        end = address.size();
    const std::size_t at = address.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < begin)
        return address;
    return address.substr(0, begin) + address.substr(at + 1);
}
