// What `pdfhost verify` prints of a verification, and the exit status it ends with.
//
// Exit status of a verification: 1 when a signature is not valid (or there is
// none), else 3 when the validity of one is unknown, else 4 when every
// signature is valid but the file was changed after one of them in a way that
// is not a later signature, document time-stamp or security store, else 0.
#pragma once

#include "workflow/VerifyWorkflow.h"

#include <iosfwd>

namespace pdfhost {

// One block per signature, then the security store and the verdict line.
void printVerifyReport(const hoststandin::pdf::VerifyOutcome& outcome, std::ostream& out);

int verifyExitStatus(const hoststandin::pdf::VerifyOutcome& outcome);

} // namespace pdfhost
