// User interface of the host stand-in: where alerts, notes and secret prompts go. The
// program chooses the provider: TerminalUi asks on a terminal, ScriptedUi answers from
// answers given up front (a question without one fails clearly), RecordingUi also keeps
// everything shown so that tests can read it back.
#pragma once

#include <array>
#include <deque>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hoststandin {

// One alert as the host shows it: texts in UTF-8, the buttons offered and their labels
// (an empty label stands for the host's default label of that place).
struct AlertRequest {
    int kind = 0;                         // HOST_ALERT_KIND_*
    int buttonSet = 1;                    // HOST_ALERT_BUTTONS_*
    std::string title;
    std::string message;
    std::array<std::string, 3> buttons;   // labels as given
    std::string checkbox;

    // Number of buttons offered: 1, 2 or 3.
    int buttonCount() const;
    // Label of button 1..buttonCount(), with the default label for an empty one.
    std::string buttonLabel(int button) const;
    // An alert with more than one button asks the user to choose.
    bool isQuestion() const { return buttonCount() > 1; }
};

// Raised by a provider that cannot answer; the host turns it into "no button" (0) and
// keeps the message (HostStandIn::lastUiError).
class UiFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UiProvider {
public:
    virtual ~UiProvider();
    // Shows the alert and answers the button pressed (1..buttonCount()), 0 for none.
    virtual int alert(const AlertRequest& request) = 0;
    // Shows a note with one button.
    virtual void note(const std::string& message) = 0;
    // Asks for a secret (e.g. a key store password); nullopt when the user declines.
    virtual std::optional<std::string> askSecret(const std::string& prompt) = 0;
};

// Asks on a terminal: prints the alert and reads the number of a button.
class TerminalUi : public UiProvider {
public:
    TerminalUi();                                   // std::cin and std::cerr
    TerminalUi(std::istream& in, std::ostream& out);
    int alert(const AlertRequest& request) override;
    void note(const std::string& message) override;
    std::optional<std::string> askSecret(const std::string& prompt) override;

private:
    std::istream& in_;
    std::ostream& out_;
};

// Answers from answers given up front. An answer given for a title is used for every
// question with exactly that title; otherwise queued answers are taken in order. An alert
// with a single button needs no answer (1) and never takes one. A question with no answer
// raises UiFailure naming it.
class ScriptedUi : public UiProvider {
public:
    void answerFor(const std::string& title, int button);
    void queueAnswer(int button);
    void setSecret(std::optional<std::string> secret);
    int alert(const AlertRequest& request) override;
    void note(const std::string& message) override;
    std::optional<std::string> askSecret(const std::string& prompt) override;

private:
    std::map<std::string, int> byTitle_;
    std::deque<int> queued_;
    std::optional<std::string> secret_;
    bool secretSet_ = false;
};

// A ScriptedUi that keeps every alert with its answer, every note and every prompt.
class RecordingUi : public ScriptedUi {
public:
    struct Shown {
        AlertRequest request;
        int answer = 0;
        bool failed = false;   // no scripted answer
    };
    int alert(const AlertRequest& request) override;
    void note(const std::string& message) override;
    std::optional<std::string> askSecret(const std::string& prompt) override;

    const std::vector<Shown>& alerts() const { return alerts_; }
    const std::vector<std::string>& notes() const { return notes_; }
    const std::vector<std::string>& prompts() const { return prompts_; }
    void clear();

private:
    std::vector<Shown> alerts_;
    std::vector<std::string> notes_;
    std::vector<std::string> prompts_;
};

}  // namespace hoststandin
