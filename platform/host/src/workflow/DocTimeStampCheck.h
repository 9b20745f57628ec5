// The host's own check of a document time-stamp (/SubFilter /ETSI.RFC3161), as a
// viewer's built-in handler makes it for a /Filter that no module registered: the
// RFC 3161 token's signature, its message imprint over the bytes of the /ByteRange, and
// the signer's chain up to one of the trust anchors given (RFC 3161 2.4.2; the signer
// must carry the time-stamping key purpose, RFC 3161 2.3).
#pragma once

#include <string>
#include <vector>

namespace hoststandin::pdf {

struct TrustMaterial {
    std::vector<std::string> anchors;        // DER certificates trusted as roots
    std::vector<std::string> intermediates;  // DER certificates that may complete a chain
};

struct DocTimeStampVerdict {
    bool valid = false;
    std::string time;     // the token's genTime, "YYYY-MM-DD HH:MM:SS UTC"; empty when unreadable
    std::string problem;  // why it is not valid
};

class DocTimeStampCheck {
public:
    // token: the /Contents bytes (trailing zero padding allowed); signedBytes: the bytes
    // of the /ByteRange. Never throws for bad input: the verdict says what failed.
    static DocTimeStampVerdict check(const std::string& token, const std::string& signedBytes,
                                     const TrustMaterial& trust);
};

}  // namespace hoststandin::pdf
