#include "utils/DownloadBudget.h"

#include <algorithm>
#include <atomic>

namespace Net {
namespace {

using Clock = std::chrono::steady_clock;

// The end of the innermost budget of this thread; none outside budgets.
thread_local std::optional<Clock::time_point> runningEnd;
// The failures of the outermost budget of this thread, shared by the inner
// ones, owned by that budget. The thread's own variables need no destructor:
// one would keep the module loaded as long as the thread lives.
thread_local DownloadBudget::Failures* runningFailures = nullptr;

std::atomic<std::chrono::milliseconds::rep> totalMilliseconds{
    std::chrono::duration_cast<std::chrono::milliseconds>(TOTAL_DOWNLOAD_DEADLINE).count()};

}  // namespace

DownloadBudget::DownloadBudget() : outer(runningEnd), outerFailures(runningFailures)
{
    const Clock::time_point end = Clock::now() + totalDeadline();
    runningEnd = outer ? std::min(*outer, end) : end;
    if (runningFailures == nullptr) {
        ownFailures = std::make_unique<Failures>();
        runningFailures = ownFailures.get();
    }
}

DownloadBudget::~DownloadBudget()
{
    runningEnd = outer;
    runningFailures = outerFailures;
}

void DownloadBudget::rememberFailure(const std::string& address, const std::string& failure)
{
    if (runningFailures != nullptr)
        runningFailures->insert_or_assign(address, failure);
}

std::optional<std::string> DownloadBudget::failureOf(const std::string& address)
{
    if (runningFailures == nullptr)
        return std::nullopt;
    const auto found = runningFailures->find(address);
    if (found == runningFailures->end())
        return std::nullopt;
    return found->second;
}

std::chrono::milliseconds DownloadBudget::cap(std::chrono::milliseconds allowed)
{
    if (!runningEnd)
        return allowed;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*runningEnd - Clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(allowed, left));
}

void DownloadBudget::setTotalDeadline(std::chrono::milliseconds total)
{
    totalMilliseconds = total.count();
}

std::chrono::milliseconds DownloadBudget::totalDeadline()
{
    return std::chrono::milliseconds(totalMilliseconds.load());
}

}  // namespace Net
