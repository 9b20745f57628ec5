// What the download programs share: bounds on every download (1 MiB, 2 s) so
// that an input cannot stall a run, and the loopback PKI whose certificates
// name the server's addresses (issuers, CRLs), in a scratch data folder.
#pragma once

#include "support/common/TempAppData.h"
#include "support/pki/PkiScenario.h"
#include "utils/Net.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

inline void boundDownloads()
{
    Net::Limits limits;
    limits.maxBody = 1 << 20;
    limits.deadline = std::chrono::milliseconds(2000);
    Net::setLimits(limits);
}

struct PkiOnLoopback {
    TempAppData appData;
    testpki::PkiScenario pki;
};

// Made once; the route given then answers with the input on each run.
inline PkiOnLoopback& pkiOnLoopback()
{
    static PkiOnLoopback* instance = new PkiOnLoopback();
    return *instance;
}

inline void serveInput(const char* route, const std::uint8_t* data, std::size_t size)
{
    pkiOnLoopback().pki.server.setRoute(route, std::string(reinterpret_cast<const char*>(data), size));
    Net::clearCaches();
}

} // namespace fuzz
