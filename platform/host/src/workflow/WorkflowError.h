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
    WorkflowError(int exitStatus, const std::string& message) : std::runtime_error(message), status_(exitStatus) {}
    int exitStatus() const { return status_; }

private:
    int status_;
};

} // namespace hoststandin::pdf
