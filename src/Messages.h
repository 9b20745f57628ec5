// Lookup of user-facing texts in the embedded Portuguese message catalogue.
// Texts are returned exactly as stored, as Windows-1252 bytes; convert them with
// latin1ToUtf8 (BinaryData.h) before writing them into a log line.
#pragma once

#include <string>

// The catalogue text for key. The catalogue is parsed once, on the first call.
// Throws MessageNotFoundException when the key is absent.
std::string getMessage(const std::string& key);
