// The host's own check of a document time-stamp (/SubFilter /ETSI.RFC3161), as a
// viewer's built-in handler makes it for a /Filter that no module registered: the
// RFC 3161 token's signature, its message imprint over the bytes of the /ByteRange, and
// the signer's chain up to one of the trust anchors given (RFC 3161 2.4.2; the signer
// must carry the time-stamping key purpose, RFC 3161 2.3).
//
// The questions come in the order of a verdict: first whether the token is intact
// (its signature verifies with its signer's key, and its imprint is that of the
// signed bytes); only an intact token can be of unknown validity, when its
// authority's chain cannot be completed from the certificates at hand. A chain
// that ends at a root that is not a trust anchor is not valid, as a signer's is.
#pragma once

#include <string>
#include <vector>

namespace hoststandin::pdf {

struct TrustMaterial {
    std::vector<std::string> anchors;        // DER certificates trusted as roots
    std::vector<std::string> intermediates;  // DER certificates that may complete a chain
};

struct DocTimeStampVerdict {
    enum class State { Valid, Invalid, Unknown };
    State state = State::Invalid;
    bool valid = false;     // state == State::Valid
    std::string time;       // the token's genTime, "YYYY-MM-DD HH:MM:SS UTC"; empty when unreadable
    std::string authority;  // the token signer's subject; empty when it is not known
    std::string problem;    // why it is not valid, in English
    std::string detail;     // what the cryptographic library said of it, if anything
};

class DocTimeStampCheck {
public:
    // token: the /Contents bytes (trailing zero padding allowed); signedBytes: the bytes
    // of the /ByteRange; trust.intermediates: the certificates that may complete the
    // authority's chain besides those the token carries (e.g. the document's security
    // store and the CA store). Never throws for bad input: the verdict says what failed.
    static DocTimeStampVerdict check(const std::string& token, const std::string& signedBytes,
                                     const TrustMaterial& trust);
};

}  // namespace hoststandin::pdf
