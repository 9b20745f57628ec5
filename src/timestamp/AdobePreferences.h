// The default time-stamp server that the user set in the host's security
// preferences, and the one convention that picks the transport: an address
// starting with "socket://" names a host reached over the RFC 3161 TCP
// transport (port 318), anything else is the URL of an HTTP time-stamp
// service. Static functions only; nothing is cached, so a change of the
// preference applies to the next request.
//
// getDefaultTSP raises NotFoundTSPProvider when the host has no address.
#pragma once

#include <string>

class AdobePreferences {
public:
    AdobePreferences() = delete;

    // The address under Security / ASPKI / Adobe_TSPProvider / URL, as typed.
    static std::string getDefaultTSP();
    // True when the address begins with "socket://" (case-sensitive).
    static bool isTSPSocket(const std::string& address);
    // The host part of a "socket://" address; any other address comes back
    // unchanged (with a WARNING line).
    static std::string removeSocketUrlPrefix(const std::string& address);

    // The two questions put to the user before a signature (defined with the
    // host integration, src/plugin/SigningDialogs.cpp). askIncludeTimeStamp
    // answers true for "Sim"; askSignatureType answers the button pressed: 1
    // "Apenas carimbo do tempo", 2 "Referências Completas", 3 "Referências de
    // Arquivamento", anything else when the question ended otherwise.
    static bool askIncludeTimeStamp();
    static int askSignatureType();
};

// The address with the user information ("user:password@") of its authority
// removed, for log lines and texts shown to the user: credentials typed into a
// time-stamp server address never reach them. A "socket://" address, and an
// address without a scheme (a host as the TCP transport takes it), lose
// everything up to their last "@".
std::string urlWithoutCredentials(const std::string& address);
