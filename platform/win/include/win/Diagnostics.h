#pragma once
// Where the Windows stand-in reports what the real system would keep to
// itself: store files it skipped and why. The program chooses the sink (the
// command-line host prints to standard error; tests record). Lines never carry
// a password or key material. Without a sink the lines are dropped.

#include <functional>
#include <string>

namespace win {

using DiagnosticSink = std::function<void(const std::string& line)>;

// Replaces the sink; an empty function drops the lines.
void setDiagnosticSink(DiagnosticSink sink);

// Sends one line to the sink, if any. Never throws.
void diagnostic(const std::string& line) noexcept;

}  // namespace win
