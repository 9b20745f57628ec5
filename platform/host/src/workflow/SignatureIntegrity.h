// Whether a signature that no handler checks is at least intact: a detached
// CMS signature whose value verifies over the signed bytes with its own signer
// certificate's key, that certificate taken as the CMS names it and nothing
// said of its chain. Only an intact signature can be of unknown validity: one
// that is not is not valid, whatever else is missing to judge it. What is not
// a detached CMS SignedData (another kind of signature value), or one that
// does not carry its signers' certificates, cannot be told either way here.
#pragma once

#include <string>

namespace hoststandin::pdf {

struct Integrity {
    enum class State { Intact, Broken, CannotTell };
    State state = State::CannotTell;
    std::string problem;  // why it is broken
};

// Of the signature value `contents` (trailing padding allowed) over `signedBytes`.
Integrity integrityOf(const std::string& contents, const std::string& signedBytes);

} // namespace hoststandin::pdf
