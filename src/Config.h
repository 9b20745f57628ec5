// The per-user data folder, the optional configuration file config.properties
// in it, and the probe that tells whether the folder may be written (it may not
// while the host runs in protected mode). Nothing is cached: every call reads
// the environment and the file again.
#pragma once

#include <string>

// Codes of getConfig and the property each one reads.
enum ConfigKey {
    LPA_URL = 0,
    LPA_SIGNATURE_URL = 1,
    PA_URL_ADRB = 2,
    PA_URL_ADRR = 3,  // the time-reference (AD-RT) policy
    PA_URL_ADRC = 4,
    PA_URL_ADRA = 5,
    PA_URL_ADRB_CHECKSUM = 6,
    PA_URL_ADRR_CHECKSUM = 7,
    PA_URL_ADRC_CHECKSUM = 8,
    PA_URL_ADRA_CHECKSUM = 9,
    TSP_PROVIDER = 10,
    // SHA-256 fingerprints of the certificates allowed to sign the policy list.
    LPA_SIGNER_SHA256 = 11,
};

// The property name read for a code; "INVALID" for a code outside 0 to 11.
std::string configPropertyName(int key);

// "APPDATA" followed by "/Adobe/Quorvel/". Throws Poco::NotFoundException when
// "APPDATA" is not set.
std::string getPluginDataDir();

// The value of the key's property in config.properties, or defaultValue when the
// file, the property or "APPDATA" is missing or the file cannot be read. Never
// throws for those.
std::string getConfig(int key, const std::string& defaultValue);

// True when the data folder may not be written: creating a file in it is
// refused (EACCES, EPERM), or the file system is read-only. The probe makes the
// folder when it is missing, then creates and removes a file of a name that no
// other process uses, so that processes probing the same folder at once never
// disturb each other; it removes nothing else. Any other failure (no
// "APPDATA", a file where a folder is expected, a full disk, ...) is logged as
// an ERROR line and is not protected mode: false; none of them is thrown.
bool isProtectedMode();

// ---- For tests --------------------------------------------------------------
// The probe's file-system steps on the data folder (its path ends with "/"):
// make it with its parents, create a file of a name of its own in it, remove
// that file. They report failures as the library's file exceptions, which
// isProtectedMode sorts.
using ProbeSteps = void (*)(const std::string& dataFolder);
// Replaces the steps of later probes (nullptr: the real ones) and answers the
// steps in use before.
ProbeSteps setProbeSteps(ProbeSteps steps);
