// The road a PDF viewer takes to sign a document or add a document
// time-stamp through a registered security handler: session, properties,
// size request, the update written with the signature dictionary and its
// reserved /Contents, value request over the /ByteRange bytes, the value
// embedded, release. The output goes to a temporary file in the output's
// folder that is renamed at the very end; the input is never written.
//
// Throws WorkflowError (exit status 2 for input or output that cannot be
// used, 1 for a refusal or failure of the handler); no output file is left
// behind then.
#pragma once

#include "workflow/SignatureWriter.h"

#include <cstdint>
#include <string>

namespace hoststandin::pdf {

struct SignRequest {
    std::string input;
    std::string output;
    SignatureType type = SignatureType::Signature;
    FieldPlacement placement;
    std::string handler; // name of the handler to use; empty: the first registered
};

struct SignOutcome {
    std::string field;       // the signature field's name
    std::size_t reserved = 0;
    std::size_t valueLength = 0;
    // Bytes before the input's %PDF- header, which the output, beginning at
    // the header, leaves out.
    std::uint64_t prefaceLeftOut = 0;
};

class SigningWorkflow {
public:
    static SignOutcome run(const SignRequest& request);
};

} // namespace hoststandin::pdf
