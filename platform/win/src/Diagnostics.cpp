#include "win/Diagnostics.h"

#include <mutex>

namespace win {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

DiagnosticSink& sinkSlot() {
    static DiagnosticSink sink;
    return sink;
}

}  // namespace

void setDiagnosticSink(DiagnosticSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

void diagnostic(const std::string& line) noexcept {
    try {
        std::lock_guard<std::mutex> lock(sinkMutex());
        if (sinkSlot()) sinkSlot()(line);
    } catch (...) {
        // A failing sink must not turn a store or signing call into a crash.
    }
}

}  // namespace win
