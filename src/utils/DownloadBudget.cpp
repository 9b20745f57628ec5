#include "utils/DownloadBudget.h"

#include <algorithm>
#include <atomic>

namespace Net {
namespace {

using Clock = std::chrono::steady_clock;

// The end of the innermost budget of this thread; none outside budgets.
thread_local std::optional<Clock::time_point> runningEnd;

std::atomic<std::chrono::milliseconds::rep> totalMilliseconds{
    std::chrono::duration_cast<std::chrono::milliseconds>(TOTAL_DOWNLOAD_DEADLINE).count()};

}  // namespace

DownloadBudget::DownloadBudget() : outer(runningEnd)
{
    const Clock::time_point end = Clock::now() + totalDeadline();
    runningEnd = outer ? std::min(*outer, end) : end;
}

DownloadBudget::~DownloadBudget()
{
    runningEnd = outer;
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
