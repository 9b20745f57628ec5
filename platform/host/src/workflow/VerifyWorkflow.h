// The road a PDF viewer takes to verify every signature of a document: for
// each signature field with a signature or document time-stamp dictionary, in
// field order, the handler named by /Filter validates it with its /Contents
// bytes (padding included) and its data buffer; then the host reads the
// result cabinet, the properties the handler wrote, the validity text and the
// logo. A document time-stamp whose /Filter no handler answers for (a module
// may rewrite it to the name of the viewer's own handler) is checked by the
// host itself (DocTimeStampCheck), in order: its authority's chain at the
// earliest time at which a later, valid document time-stamp that signs its
// whole revision proves it existed, at the current time (the host's clock)
// when none does.
//
// Each signature gets one of three verdicts. The handler's results are read as
// the host defines them: "digest" is the state of the signed bytes (0 to 2 not
// known, 3 and 6 changed, 4, 5 and 7 intact), "id" that of the signer's
// identity (2 and 3 invalid, 4 valid, anything else not known). Either one
// invalid makes the signature invalid; both valid make it valid; anything else,
// a handler that could not validate, or no handler at all leaves its validity
// unknown. Whenever the handler's answer is not valid (or there is no handler),
// the host asks itself whether the signature is intact (SignatureIntegrity:
// its CMS and the signature time-stamp tokens it carries, or a document
// time-stamp's token): only an intact one can be unknown, one that is not is
// invalid with the reason the module gives for the same cause, whatever the
// handler said. The validity logo is asked for the verdict: kind 1 (the state of
// the signed bytes) for a valid signature, or an unknown one whose bytes are
// themselves of unknown state; kind 3 (the mark of an invalid signature) for
// an invalid one; none otherwise, so that no logo contradicts the verdict.
//
// The document's revisions are read from its cross-reference chain: each
// signature signs the revision its /ByteRange ends with, and the updates after
// that revision are classified (LaterChanges): what is not a security store,
// a later signature or a document time-stamp that this verification lists
// (with a sound /ByteRange) is listed under the signature.
// A document time-stamp approves nothing: nothing is listed under it, and it
// hides nothing listed under an earlier signature.
//
// Throws WorkflowError with exit status 2 when the document cannot be read,
// even after repair.
#pragma once

#include "pdf/Revisions.h"
#include "workflow/DocTimeStampCheck.h"
#include "workflow/SignerDetails.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hoststandin::pdf {

// A signature's verdict is Valid, Invalid or Unknown. A document's verdict
// is Changed when every signature is valid but a later update changed what one
// of them signs (SignatureReport::changesAfter).
enum class Verdict { Valid, Invalid, Unknown, Changed };

struct SignatureReport {
    std::string field;
    std::string type;        // "Sig" or "DocTimeStamp"
    std::string filter;      // the handler named by /Filter
    std::string subFilter;
    bool handled = false;    // a registered handler answered
    bool byteRangeSound = false;   // ranges start at 0 and leave out exactly /Contents
    std::uint64_t coveredUpTo = 0; // end of the second range
    bool wholeFile = false;  // the signature covers the file up to its last byte
    int digest = 0, id = 0, trustFlags = 0;
    std::string validityText;
    std::string logo;        // name of the validity logo
    std::string logoDrawing; // the handler's content stream for it
    std::string problem;     // why it is not valid, when the host knows
    Verdict verdict = Verdict::Unknown;
    std::string reason;      // why it is not valid or its validity is unknown
    bool valid = false;      // verdict == Verdict::Valid
    // The revision (from 1) that the /ByteRange ends; 0 when it ends none or
    // the revisions are unknown.
    std::size_t revision = 0;
    // The pages (from 1) on which its widgets draw something (SignatureFields.h).
    std::vector<std::size_t> drawsOnPages;
    // The signature properties the handler wrote, by key, as text (integers in
    // decimal, booleans "true"/"false", bytes as their count).
    std::vector<std::pair<std::string, std::string>> properties;
    // What the updates after the revision this signature signs change, other
    // than a later signature, document time-stamp or security store: one text
    // each, e.g. "object 4 0 R (page 1 content) was replaced". Always empty
    // for a document time-stamp, which approves nothing.
    std::vector<std::string> changesAfter;
    bool checkedByHost = false;  // a document time-stamp the host checked itself
    std::string timeStampTime;   // its time, when checkedByHost
    std::string timeStampAuthority;  // its authority (the token signer's subject), when known
    std::string detail;          // what the cryptographic library said of a failed check, or what the
                                 // host's integrity check found broken, if anything
    // The host's own integrity check found it not intact although a handler
    // answers for its /Filter (whatever that handler answered, or if it
    // failed): `reason` is the host's.
    bool foundNotIntactByHost = false;
    // Who signed, when and under which policy, from the signature's CMS (not
    // for a document time-stamp); the /M entry as written, empty without one.
    SignerDetails signer;
    std::string signingDate;
};

struct VerifyOptions {
    // Asks the handler to check revocation (the validation request's flag).
    bool checkRevocation = true;
    // For the host's own check of document time-stamps: the anchors, and the
    // intermediates that may complete a chain besides the token's certificates
    // and the document's security store.
    TrustMaterial trust;
};

// What the document's security store (/DSS of the catalog) holds: its VRI
// entries, and the distinct certificates and CRLs (by content) of /Certs,
// /CRLs and every VRI entry's /Cert and /CRL.
struct DssSummary {
    bool present = false;
    std::size_t vriEntries = 0;
    std::size_t certificates = 0;
    std::size_t crls = 0;
    // What a verifier sets aside as it cannot be read, one text each in store
    // order: an item of /Certs, /CRLs or a VRI entry's /Cert or /CRL that is
    // not a stream holding a certificate or a CRL ("/Certs item 2 (not a
    // certificate)"), and a VRI entry that is not a dictionary ("/VRI entry
    // 0A1B... (not a dictionary)"). Anyone may add such an item after signing.
    std::vector<std::string> setAside;
};

// Bytes after the last revision that a signature or document time-stamp covers.
struct UncoveredUpdate {
    bool present = false;
    std::uint64_t from = 0;  // first byte after the covered revision
    std::uint64_t to = 0;    // last byte of the file
};

struct VerifyOutcome {
    std::vector<SignatureReport> signatures;
    DssSummary dss;
    std::uint64_t fileLength = 0;
    std::vector<Revision> revisions;   // empty when unknown
    UncoveredUpdate uncovered;
    // Invalid when any signature is invalid; otherwise unknown when any
    // signature's validity is unknown (or there is none); otherwise changed
    // when a change follows a signature; else valid.
    Verdict verdict() const;
    // The first change after a signature, as "after signature N, <change>"
    // (N counts the signatures that are not document time-stamps, from 1);
    // empty when there is none.
    std::string firstChange() const;
    bool allValid() const { return verdict() == Verdict::Valid; }
};

class VerifyWorkflow {
public:
    static VerifyOutcome run(const std::string& input, const VerifyOptions& options = {});
};

} // namespace hoststandin::pdf
