// Plain-HTTP downloads of policy files, checksums, issuer certificates and CRLs,
// with two process-wide caches (1024 entries each, least recently used out):
// URL -> upper-case hex SHA-1 of the body it last answered, and that digest ->
// body. Two URLs serving the same bytes share one stored body. A URL keeps the
// body it first answered with for the life of the process (or until evicted).
#pragma once

#include "BinaryData.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace Net {

// Largest body accepted: a larger Content-Length is refused before reading and
// reading stops once the body passes it.
constexpr std::size_t MAX_BODY_SIZE = 64u * 1024u * 1024u;
// Time allowed for a whole download: connecting (30 seconds at most), the
// request, the status line and headers of every answer (a few interim "1xx"
// answers at most, 64 KiB of heads in all) and the body.
constexpr std::chrono::seconds DOWNLOAD_DEADLINE{60};
// Entries of each cache.
constexpr std::size_t CACHE_CAPACITY = 1024;

// The body of a successful (200) GET of url, from the caches or the network.
// Leading and trailing ASCII blanks of url are ignored; the trimmed URL is the
// cache key. Only "http" URLs are fetched. While a DownloadBudget runs, the
// download ends by the budget's end at the latest, and a URL whose download
// failed earlier under that budget fails again at once, with the same text
// (after a WARNING line), without contacting its server.
// Throws DownloadException on every failure, after one ERROR log line:
//   - a status other than 200: the text names "pades.general.download_error";
//   - anything else (malformed URL, another scheme, unreachable host, reset or
//     cut-off connection, the deadline passed, heads over their bound or too
//     many interim answers, a body over MAX_BODY_SIZE or shorter than its
//     Content-Length): the text names the URL as passed without its user
//     information, the log line that address and why.
// Nothing is cached on failure.
BinaryData get(const std::string& url);

// ---- For tests --------------------------------------------------------------
struct Limits {
    std::size_t maxBody = MAX_BODY_SIZE;
    std::chrono::milliseconds deadline = DOWNLOAD_DEADLINE;
};
// Replaces the limits of later downloads (the defaults above until then).
void setLimits(const Limits& limits);
Limits limits();
// Empties both caches.
void clearCaches();
std::size_t urlCacheSize();
std::size_t contentCacheSize();

}  // namespace Net
