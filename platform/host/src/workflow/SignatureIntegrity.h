// The host's own word on a signature that no handler found valid (its handler
// answered not valid or unknown, could not validate it, or there is none):
// whether it is at least intact, by the rule the module follows
// (cmsintegrity). Only an intact signature can be of unknown validity: one that
// is not is not valid, whatever else is missing to judge it.
//
// What is checked: a signature's detached CMS over its signed bytes and every
// signature time-stamp token in its unsigned attributes over the signature
// value it stamps; a document time-stamp's token over its signed bytes.
//
// What cannot be told leaves the handler's answer as it is: a CMS without its
// signer's certificate (no key to check with), and, for a signature that no
// handler claims, a value that is not a detached CMS at all (another kind of
// signature value). A handler that claims a signature whose value it cannot
// read is answered not valid: nothing of it can be verified.
#pragma once

#include <string>

namespace hoststandin::pdf {

struct IntegrityFinding {
    bool notIntact = false;  // the signature is not valid, whatever its handler said
    std::string reason;      // why, in English (the module's reason for the same cause)
    std::string detail;      // what broke, in English
};

// `contents`: the /Contents bytes (trailing padding allowed); `signedBytes`:
// the bytes of the /ByteRange; `docTimeStamp`: a /DocTimeStamp dictionary;
// `claimed`: a registered handler answers for its /Filter.
IntegrityFinding checkIntegrity(const std::string& contents, const std::string& signedBytes, bool docTimeStamp,
                                bool claimed);

} // namespace hoststandin::pdf
