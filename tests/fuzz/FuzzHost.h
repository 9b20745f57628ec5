// The host stand-in for programs that verify: installed into the module's
// bridge at the real time, since the test PKI's certificates are checked
// against the library's clock too.
#pragma once

#include "support/host/HostFixture.h"

#include <cstdint>

namespace fuzz {

inline HostEnvironment::Options realTimeHost()
{
    HostEnvironment::Options options;
    options.systemClock = true;
    return options;
}

} // namespace fuzz
