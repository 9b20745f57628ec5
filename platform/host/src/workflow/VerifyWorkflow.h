// The road a PDF viewer takes to verify every signature of a document: for
// each signature field with a signature or document time-stamp dictionary, in
// field order, the handler named by /Filter validates it with its /Contents
// bytes (padding included) and its data buffer; then the host reads the
// result cabinet, the properties the handler wrote, the validity text and the
// logo. A document time-stamp whose /Filter no handler answers for (a module
// may rewrite it to the name of the viewer's own handler) is checked by the
// host itself (DocTimeStampCheck).
//
// Throws WorkflowError with exit status 2 when the document cannot be read.
#pragma once

#include "workflow/DocTimeStampCheck.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hoststandin::pdf {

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
    bool valid = false;
    // The signature properties the handler wrote, by key, as text (integers in
    // decimal, booleans "true"/"false", bytes as their count).
    std::vector<std::pair<std::string, std::string>> properties;
    bool checkedByHost = false;  // a document time-stamp the host checked itself
    std::string timeStampTime;   // its time, when checkedByHost
};

struct VerifyOptions {
    // Asks the handler to check revocation (the validation request's flag).
    bool checkRevocation = true;
    // For the host's own check of document time-stamps.
    TrustMaterial trust;
};

// What the document's security store (/DSS of the catalog) holds.
struct DssSummary {
    bool present = false;
    std::size_t vriEntries = 0;
    std::size_t certificates = 0;
    std::size_t crls = 0;
};

struct VerifyOutcome {
    std::vector<SignatureReport> signatures;
    DssSummary dss;
    // No signature that a handler checked failed (signatures without a
    // handler are listed, not counted).
    bool allValid() const;
};

class VerifyWorkflow {
public:
    static VerifyOutcome run(const std::string& input, const VerifyOptions& options = {});
};

} // namespace hoststandin::pdf
