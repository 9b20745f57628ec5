// What `pdfhost verify` prints of a verification, and the exit status it ends with.
//
// Exit status of a verification: 1 when a signature is not valid (or there is
// none), else 3 when the validity of one is unknown, else 4 when every
// signature is valid but the file was changed after one of them in a way that
// is not a later signature, document time-stamp or security store, else 0.
#pragma once

#include "workflow/VerifyWorkflow.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace pdfhost {

struct ReportOptions {
    // The handler's results and internal properties too (--verbose).
    bool verbose = false;
    // The module's config.properties, named where a reason asks to set a key.
    std::string configFile;
    // What the module could not download in this run ("ADDRESS: reason"),
    // from its log, in order: the last one is named as the cause of an
    // unknown validity (a download that fails ends the verification).
    std::vector<std::string> downloadFailures;
};

// One block per signature (who signed, when, under which policy, the
// revision it signs and what changed after it, then its verdict with the
// reason in English, then the handler's own texts), then the security store
// and the verdict line.
void printVerifyReport(const hoststandin::pdf::VerifyOutcome& outcome, std::ostream& out,
                       const ReportOptions& options = {});

int verifyExitStatus(const hoststandin::pdf::VerifyOutcome& outcome);

} // namespace pdfhost
