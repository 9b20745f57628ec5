// UI providers of the host stand-in.
#include "hoststandin/UiProvider.h"

#include "hoststandin/Interruption.h"

#include "hostapi/ParamBlocks.h"

#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace hoststandin {

// Answers alerts, notes and secret prompts for the host. AlertRequest says how many buttons a set
// offers and what each is labelled. TerminalUi prints to its output stream and reads lines from
// its input, hiding the echo for secrets on a real terminal. ScriptedUi answers from a per-title
// map first and then from a queue, and throws UiFailure when it has no answer. RecordingUi keeps
// every alert, note and prompt, and then delegates to ScriptedUi.
int AlertRequest::buttonCount() const {
    switch (buttonSet) {
        case HOST_ALERT_BUTTONS_OK_CANCEL:
        case HOST_ALERT_BUTTONS_TWO: return 2;
        case HOST_ALERT_BUTTONS_THREE: return 3;
        default: return 1;
    }
}

std::string AlertRequest::buttonLabel(int button) const {
    if (button < 1 || button > buttonCount()) return {};
    const std::string& label = buttons[static_cast<std::size_t>(button - 1)];
    // An empty label falls back to a default. Button 2 is "Cancel" for OK/Cancel and "No"
    // otherwise; button 3 is "Cancel".
    if (!label.empty()) return label;
    if (button == 1) return "OK";
    if (button == 2) return buttonSet == HOST_ALERT_BUTTONS_OK_CANCEL ? "Cancel" : "No";
    return "Cancel";
}

UiProvider::~UiProvider() = default;

// ---- TerminalUi ------------------------------------------------------------------------

TerminalUi::TerminalUi() : TerminalUi(std::cin, std::cerr) {}
TerminalUi::TerminalUi(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

int TerminalUi::alert(const AlertRequest& request) {
    out_ << "\n== " << request.title << " ==\n" << request.message << "\n";
    const int count = request.buttonCount();
    // A single button waits for one line and answers 1, even at end of input.
    if (count == 1) {
        out_ << "[" << request.buttonLabel(1) << "] (press Enter) ";
        std::string line;
        std::getline(in_, line);
        return 1;
    }
    for (;;) {
        for (int b = 1; b <= count; ++b) out_ << "  " << b << ") " << request.buttonLabel(b) << "\n";
        out_ << "Choose 1-" << count << ": " << std::flush;
        std::string line;
        if (!std::getline(in_, line)) return 0;   // end of input: no button
        // Only a single digit from 1 to count is accepted. With count 3, "2" answers 2, while "4",
        // " 2" or "02" ask again.
        if (line.size() == 1 && line[0] >= '1' && line[0] < '1' + count) return line[0] - '0';
        out_ << "Please answer with a number from 1 to " << count << ".\n";
    }
}

void TerminalUi::note(const std::string& message) {
    out_ << "\nNote: " << message << "\n";
}

std::optional<std::string> TerminalUi::askSecret(const std::string& prompt) {
    // Hide the typed secret when the input is the terminal itself; the echo is
    // off before the prompt shows, so nothing typed after it is ever echoed.
    const bool hide = &in_ == &std::cin && isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (hide && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // An interruption while the echo is off gives it back.
        rememberTerminalSettings(STDIN_FILENO, saved);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    out_ << prompt << ": " << std::flush;
    std::string line;
    const bool ok = static_cast<bool>(std::getline(in_, line));
    // The newline is printed here because the Enter key was not echoed.
    if (hide) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        forgetTerminalSettings();
        out_ << "\n";
    }
    // End of input gives no value, which differs from an empty line.
    if (!ok) return std::nullopt;
    return line;
}

// ---- ScriptedUi ------------------------------------------------------------------------

void ScriptedUi::answerFor(const std::string& title, int button) { byTitle_[title] = button; }
void ScriptedUi::queueAnswer(int button) { queued_.push_back(button); }

void ScriptedUi::setSecret(std::optional<std::string> secret) {
    secret_ = std::move(secret);
    secretSet_ = true;
}

int ScriptedUi::alert(const AlertRequest& request) {
    // An alert with one button only tells; it never takes an answer meant for a question.
    if (!request.isQuestion()) return 1;
    // Answers by title take priority and can be used again. Queued answers are used once each, in
    // the order they were queued.
    auto it = byTitle_.find(request.title);
    if (it != byTitle_.end()) return it->second;
    if (!queued_.empty()) {
        const int answer = queued_.front();
        queued_.pop_front();
        return answer;
    }
    throw UiFailure("no answer was given for the question \"" + request.title + "\": " + request.message);
}

void ScriptedUi::note(const std::string&) {}

std::optional<std::string> ScriptedUi::askSecret(const std::string& prompt) {
    // setSecret with no value still counts as set, and makes the prompt answer with no value.
    if (!secretSet_) throw UiFailure("no answer was given for the prompt \"" + prompt + "\"");
    return secret_;
}

// ---- RecordingUi -----------------------------------------------------------------------

int RecordingUi::alert(const AlertRequest& request) {
    // A failed alert is recorded before the exception is rethrown, so the record shows every alert
    // that was asked.
    Shown shown{request, 0, false};
    try {
        shown.answer = ScriptedUi::alert(request);
    } catch (const UiFailure&) {
        shown.failed = true;
        alerts_.push_back(shown);
        throw;
    }
    alerts_.push_back(shown);
    return shown.answer;
}

void RecordingUi::note(const std::string& message) {
    notes_.push_back(message);
    ScriptedUi::note(message);
}

std::optional<std::string> RecordingUi::askSecret(const std::string& prompt) {
    prompts_.push_back(prompt);
    return ScriptedUi::askSecret(prompt);
}

void RecordingUi::clear() {
    alerts_.clear();
    notes_.clear();
    prompts_.clear();
}

}  // namespace hoststandin
