// Core services of the host stand-in that its PDF half builds on (internal to the
// host_standin library).
#pragma once

#include "hostapi/HostApi.h"
#include "hoststandin/UiProvider.h"

#include <cstdint>
#include <string>

namespace hoststandin {

// A stream handle over the bytes, read with AcroSupport's streamRead and closed with its
// streamClose.
HostStream newByteStream(std::string bytes);
// A text handle holding the UTF-8 text; owned by whoever receives it.
HostText newUtf8Text(const std::string& utf8);
// UTF-8 of a live text; empty for null or unknown.
std::string textUtf8(HostText text);
// Whether the pointer is a live allocation of AcroSupport's memAlloc.
bool isHostMemory(const void* memory);

HostAtom internAtom(const std::string& name);
std::string atomString(HostAtom atom);

// The stand-in's own tables.
const HostCoreTable& coreTable();
const HostAcroSupportTable& acroSupportTable();
const HostASExtraTable& asExtraTable();
const HostAcroViewTable& acroViewTable();

// "Now" in seconds since 1970: the active stand-in's clock (HostOptions::clock,
// fixed by tests), the system's when none is active.
std::int64_t currentTime();

// Shows an alert through the active stand-in's UI; 0 when it cannot be answered (the
// message is kept as the last UI error) or no stand-in is active.
int showAlert(const AlertRequest& request) noexcept;

}  // namespace hoststandin
