// The total time that the downloads of one verification may take together.
// Each download (Net::get) has a deadline of its own; a document that names
// many slow addresses could still hold the verification for minutes, so a
// verification opens a DownloadBudget and every download made while it lives
// ends by the budget's end at the latest. Once the budget has passed, the
// remaining downloads fail at once as download failures (answers already in
// the caches are still given).
//
// A budget also remembers the addresses whose download failed while it ran:
// a second request for one of them within the same verification fails at
// once with the first failure, as an answer is served from the caches, rather
// than waiting on a silent server again.
//
//   {
//       Net::DownloadBudget budget;           // TOTAL_DOWNLOAD_DEADLINE from now
//       Net::get(url);                        // its deadline capped by the budget
//   }
//
// Budgets nest: an inner one never ends later than the one around it, and
// shares the failures of the outermost one (remembered until that ends). The
// budget belongs to the thread that opened it (the host calls on one thread).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Net {

// Time allowed for all the downloads of one verification together.
constexpr std::chrono::seconds TOTAL_DOWNLOAD_DEADLINE{120};

class DownloadBudget {
public:
    // A budget of totalDeadline() from now, within the one already running.
    DownloadBudget();
    ~DownloadBudget();
    DownloadBudget(const DownloadBudget&) = delete;
    DownloadBudget& operator=(const DownloadBudget&) = delete;

    // The smaller of allowed and the time left to the running budget (zero
    // once it has passed); allowed itself when no budget runs.
    static std::chrono::milliseconds cap(std::chrono::milliseconds allowed);

    // Records that the download of address failed, with what its failure
    // says; nothing is kept when no budget runs.
    static void rememberFailure(const std::string& address, const std::string& failure);
    // What the earlier failure of address within the running budget said;
    // nullopt when it has not failed (or no budget runs).
    static std::optional<std::string> failureOf(const std::string& address);

    // ---- For tests --------------------------------------------------------
    // The total of the budgets opened from now on (TOTAL_DOWNLOAD_DEADLINE
    // until changed).
    static void setTotalDeadline(std::chrono::milliseconds total);
    static std::chrono::milliseconds totalDeadline();

    using Failures = std::map<std::string, std::string>;

private:
    std::optional<std::chrono::steady_clock::time_point> outer;
    Failures* outerFailures;
    // The failures of the outermost budget; null in inner ones.
    std::unique_ptr<Failures> ownFailures;
};

}  // namespace Net
