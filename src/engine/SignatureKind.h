// The host's signature-type word of a signing or validation request.
#pragma once

#include <cstdint>

enum class SignatureKind : std::int32_t {
    // Signing: a detached CAdES signature under the PAdES profile; also
    // accepted when verifying. (0 is accepted only when verifying, after the
    // SubFilter test.)
    EtsiCades = 4,
    // Signing: a document time-stamp.
    DocTimestamp = 5,
};
