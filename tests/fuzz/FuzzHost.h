// The host stand-in for programs that verify: installed into the module's
// bridge at the real time, since the test PKI's certificates are checked
// against the library's clock too.
#pragma once

#include "support/host/HostFixture.h"

#include <cstdint>
#include <ctime>

namespace fuzz {

inline HostEnvironment::Options realTimeHost()
{
    HostEnvironment::Options options;
    options.now = static_cast<std::int64_t>(std::time(nullptr));
    return options;
}

} // namespace fuzz
