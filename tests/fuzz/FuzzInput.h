// What every fuzz program shares: the input as the module's byte buffer, and
// a process set-up that keeps the module's data folder and log out of the
// way (a scratch APPDATA, no log channel).
#pragma once

#include "BinaryData.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzz {

inline BinaryData bytes(const std::uint8_t* data, std::size_t size)
{
    return BinaryData(std::string(reinterpret_cast<const char*>(data), size));
}

// Points APPDATA at a fresh folder under /tmp for the whole run.
inline void scratchDataFolder()
{
    static std::string folder = [] {
        char pattern[] = "/tmp/pades-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    ::setenv("APPDATA", folder.c_str(), 1);
}

} // namespace fuzz
