#include "utils/Net.h"

#include "Digest.h"
#include "Logger.h"
#include "Messages.h"
#include "PadesException.h"
#include "utils/DownloadBudget.h"

#include <boundedhttp/BoundedHttp.h>

#include <Poco/Exception.h>
#include <Poco/LRUCache.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <algorithm>
#include <mutex>

namespace Net {
namespace {

Poco::LRUCache<std::string, std::string> urlDigestCache(CACHE_CAPACITY);
Poco::LRUCache<std::string, BinaryData> contentCache(CACHE_CAPACITY);

std::mutex limitsMutex;
Limits currentLimits;

// Connecting takes at most the library's own connection time-out, and the
// whole download at most the deadline of the limits.
const Poco::Timespan CONNECT_TIMEOUT(30, 0);

bool isAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimAscii(const std::string& s)
{
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && isAsciiBlank(s[begin]))
        ++begin;
    while (end > begin && isAsciiBlank(s[end - 1]))
        --end;
    return s.substr(begin, end - begin);
}

// The address without the user information that may precede its host
// ("http://user:password@host/..."): what an exception text or a log line may
// show of it.
std::string withoutUserInformation(const std::string& url)
{
    std::string shown = url;
    const std::size_t scheme = shown.find("://");
    if (scheme != std::string::npos) {
        const std::size_t hostStart = scheme + 3;
        const std::size_t authorityEnd = std::min(shown.find_first_of("/?#", hostStart), shown.size());
        const std::size_t at = shown.find_last_of('@', authorityEnd - 1);
        if (authorityEnd > hostStart && at != std::string::npos && at >= hostStart)
            shown.erase(hostStart, at + 1 - hostStart);
    }
    return shown;
}

// The address as a log line shows it: without user information, control
// characters replaced, at most 256 characters.
std::string shownAddress(const std::string& url)
{
    std::string shown = withoutUserInformation(url);
    const std::size_t limit = 256;
    if (shown.size() > limit)
        shown = shown.substr(0, limit) + "...";
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return shown;
}

// The ERROR line of a failed download: the address, then why (the reason's
// own mentions of the address shown the same way).
void logFailure(const std::string& url, std::string reason)
{
    const std::string shown = shownAddress(url);
    if (!url.empty()) {
        for (std::size_t at = reason.find(url); at != std::string::npos; at = reason.find(url, at + shown.size()))
            reason.replace(at, url.size(), shown);
    }
    LOG_ERROR("Falha no download de %s: %s", shown, reason);
}

}  // namespace

BinaryData get(const std::string& url)
{
    const Limits limits = Net::limits();
    const std::string key = trimAscii(url);
    try {
        const boundedhttp::Deadline deadline(DownloadBudget::cap(limits.deadline));
        const Poco::URI uri(key);
        // The session is plain HTTP: other schemes (https, file, ...) are refused
        // rather than sent in the clear to a port that expects something else.
        if (uri.getScheme() != "http" || uri.getHost().empty())
            throw Poco::Net::HTTPException("URL não suportada (apenas http): " + key);

        const auto cachedDigest = urlDigestCache.get(key);
        if (!cachedDigest.isNull()) {
            const auto cached = contentCache.get(*cachedDigest);
            if (!cached.isNull()) {
                LOG_DEBUG("Enviando requisição GET para: %s [CACHE]", shownAddress(key));
                return *cached;
            }
        }
        // An address that failed earlier in this verification is not asked
        // again: it fails as it did.
        if (const auto failure = DownloadBudget::failureOf(key)) {
            LOG_WARNING("Download de %s não repetido: falhou antes nesta verificação", shownAddress(key));
            throw DownloadException(*failure);
        }

        // An empty path is requested as "/", also when a query follows it.
        std::string path = uri.getPathAndQuery();
        if (path.empty() || path[0] == '?')
            path.insert(0, "/");
        LOG_DEBUG("Enviando requisição GET para: %s", shownAddress(key));

        // One deadline covers connecting, the request, the status line and
        // headers of every answer (a server that trickles them, or answers
        // "100 Continue" again and again, is cut off) and the body.
        boundedhttp::PlainChannel channel(uri.getHost(), uri.getPort(), deadline, CONNECT_TIMEOUT);
        boundedhttp::Bounds bounds;
        bounds.maxBody = limits.maxBody;
        boundedhttp::Exchange exchange(channel, bounds);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost(uri.getHost(), uri.getPort());
        exchange.sendRequest(request);
        Poco::Net::HTTPResponse response;
        exchange.receiveResponse(response);

        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            LOG_ERROR("Requisição falhou com código %d e motivo: \"%s\" no caminho \"%s\"",
                      static_cast<int>(response.getStatus()), response.getReason(), path);
            const std::string failure = getMessage("pades.general.download_error");
            DownloadBudget::rememberFailure(key, failure);
            throw DownloadException(failure);
        }

        const BinaryData body(exchange.receiveBody(response));
        auto sha1 = digest::create(digest::SHA1_ALGORITHM);
        sha1->update(body.bytes);
        const std::string digestText = toHex(sha1->digest());
        urlDigestCache.add(key, digestText);
        if (!contentCache.has(digestText))
            contentCache.add(digestText, body);
        return body;
    } catch (const Poco::Exception& e) {
        logFailure(key, e.displayText());
        const std::string failure = withoutUserInformation(url);
        DownloadBudget::rememberFailure(key, failure);
        throw DownloadException(failure);
    }
}

void setLimits(const Limits& newLimits)
{
    std::lock_guard<std::mutex> lock(limitsMutex);
    currentLimits = newLimits;
}

Limits limits()
{
    std::lock_guard<std::mutex> lock(limitsMutex);
    return currentLimits;
}

void clearCaches()
{
    urlDigestCache.clear();
    contentCache.clear();
}

std::size_t urlCacheSize()
{
    return urlDigestCache.size();
}

std::size_t contentCacheSize()
{
    return contentCache.size();
}

}  // namespace Net
