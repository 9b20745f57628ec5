// The host's own check of a document time-stamp (/SubFilter /ETSI.RFC3161), as a
// viewer's built-in handler makes it for a /Filter that no module registered: the
// RFC 3161 token's signature, its message imprint over the bytes of the /ByteRange, and
// the signer's chain up to one of the trust anchors given (RFC 3161 2.4.2; the signer
// must carry the time-stamping key purpose, RFC 3161 2.3).
//
// The questions come in the order of a verdict: first whether the token is intact
// (cmsintegrity: its signature verifies with its signer's key, and its imprint is that
// of the signed bytes); only an intact token can be of unknown validity, when its
// authority's certificate or chain cannot be completed from the certificates at hand
// (the token's own, and those given), or when a certificate of that chain had
// expired at the time of the check. A chain that ends at a root that is not a trust
// anchor is not valid, as a signer's is.
//
// The chain is checked at a time the caller gives: the current time for the last
// document time-stamp of a document, the time of a later one that vouches for it
// otherwise (VerifyWorkflow). An expired authority certificate is never a forgery by
// itself: it only says that the document needed a new document time-stamp before it
// expired.
#pragma once

#include <cmsintegrity/CmsIntegrity.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hoststandin::pdf {

struct TrustMaterial {
    std::vector<std::string> anchors;        // DER certificates trusted as roots
    std::vector<std::string> intermediates;  // DER certificates that may complete a chain
};

// The time at which the authority's chain is checked, and what it is, for the
// reasons ("the current time", "the time of the later document time-stamp that
// covers it").
struct CheckTime {
    std::int64_t seconds = 0;  // since 1970, UTC
    std::string what;
};

struct DocTimeStampVerdict {
    enum class State { Valid, Invalid, Unknown };
    State state = State::Invalid;
    bool valid = false;     // state == State::Valid
    std::string time;       // the token's genTime, "YYYY-MM-DD HH:MM:SS UTC"; empty when unreadable
    // The token's genTime in seconds since 1970, once the token is known to be
    // intact; none before (a time that no verified signature vouches for).
    std::optional<std::int64_t> genTime;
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
                                     const TrustMaterial& trust, const CheckTime& at);
    // The same at the current time of the host's clock (the system's without a host).
    static DocTimeStampVerdict check(const std::string& token, const std::string& signedBytes,
                                     const TrustMaterial& trust);

    // Why a token that is not intact is not valid (or, without its authority's
    // certificate, of unknown validity), in English.
    static std::string problemOf(const cmsintegrity::Integrity& integrity);
};

// A time as "2026-12-14 21:00:00 UTC".
std::string utcTimeText(std::int64_t secondsSince1970);

}  // namespace hoststandin::pdf
