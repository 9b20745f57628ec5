// Failure of the host's document layer: a file that is not a PDF, a damaged or
// encrypted one, an update that cannot be written. The message is meant for
// the user and names what went wrong.
#pragma once

#include <stdexcept>
#include <string>

namespace hoststandin::pdf {

class PdfError : public std::runtime_error {
public:
    explicit PdfError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace hoststandin::pdf
