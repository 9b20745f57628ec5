// Failure of a signing, time-stamping or verification run, with the exit
// status that the command-line host gives for it: 2 for bad usage or input
// that cannot be read (not a PDF, damaged, encrypted, an output folder that
// cannot be written), 1 for an operation that was refused or failed.
#pragma once

#include <stdexcept>
#include <string>

namespace hoststandin::pdf {

class WorkflowError : public std::runtime_error {
public:
    // What a failure of status 2 is about: the input document (its message
    // names the file, the cause and any way out), or how the run was asked for
    // (the output, the handler's name), which the options put right.
    enum class Subject { Input, Usage };

    WorkflowError(int exitStatus, const std::string& message, Subject subject = Subject::Input)
        : std::runtime_error(message), status_(exitStatus), subject_(subject)
    {
    }
    int exitStatus() const { return status_; }
    Subject subject() const { return subject_; }

private:
    int status_;
    Subject subject_;
};

} // namespace hoststandin::pdf
