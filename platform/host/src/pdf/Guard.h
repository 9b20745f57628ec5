// Every operation of the host's tables is called from the module through the
// C interface: nothing may be thrown across it. guarded() runs the body and
// answers the failure value instead of any exception (a damaged object that
// qpdf refuses to read, an allocation failure).
#pragma once

#include <utility>

namespace hoststandin::pdf {

template <class T, class Body>
T guarded(T failure, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

template <class Body>
void guardedVoid(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

} // namespace hoststandin::pdf
