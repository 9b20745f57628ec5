#include "pdfhost/VerifyReport.h"

#include <algorithm>
#include <ostream>
#include <string>

namespace pdfhost {
namespace {

using hoststandin::pdf::Verdict;

std::string byteCount(std::uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

void printReport(const hoststandin::pdf::SignatureReport& s, const hoststandin::pdf::VerifyOutcome& outcome,
                 std::ostream& out)
{
    out << s.field << ": " << (s.type.empty() ? "?" : s.type) << ", filter " << s.filter << ", subfilter "
        << s.subFilter << "\n";
    const std::string reason = s.reason.empty() ? std::string() : ": " + s.reason;
    if (s.checkedByHost) {
        out << "  " << (s.valid ? "valid" : "NOT VALID" + reason) << " (document time-stamp checked by the host"
            << (s.timeStampTime.empty() ? "" : ", " + s.timeStampTime) << ")\n";
    } else {
        const std::string results = s.handled ? " (digest " + std::to_string(s.digest) + ", id " +
                                                    std::to_string(s.id) + ", trustFlags " +
                                                    std::to_string(s.trustFlags) + ")"
                                              : std::string();
        if (s.verdict == Verdict::Valid)
            out << "  valid" << results << "\n";
        else if (s.verdict == Verdict::Invalid)
            out << "  NOT VALID" << reason << results << "\n";
        else
            out << "  VALIDITY UNKNOWN" << reason << results << "\n";
    }
    if (!s.validityText.empty())
        out << "  " << s.validityText << "\n";
    if (!s.logo.empty())
        out << "  logo: " << s.logo << "\n";
    // What the handler wrote about the signature that a user acts on.
    for (const char* key : {"ErrorText", "LTVStatus", "RevocationGoOnline"}) {
        for (const auto& [name, value] : s.properties) {
            if (name == key)
                out << "  " << name << ": " << value << "\n";
        }
    }
    if (!s.byteRangeSound)
        return;
    const std::string extent = s.wholeFile ? "covers the whole file"
                                           : "covers the file up to byte " + std::to_string(s.coveredUpTo) +
                                                 " of " + std::to_string(outcome.fileLength);
    if (outcome.revisions.empty())
        out << "  " << extent << "\n";
    else if (s.revision != 0)
        out << "  signs revision " << s.revision << " of " << outcome.revisions.size() << ": " << extent << "\n";
    else
        out << "  " << extent << ", which is not the end of a revision\n";
    for (const auto& change : s.changesAfter)
        out << "  changed after it: " << change << "\n";
}

// The security store, what came after the last signature, and the verdict.
void printSummary(const hoststandin::pdf::VerifyOutcome& outcome, std::ostream& out)
{
    if (outcome.dss.present)
        out << "document security store: " << outcome.dss.vriEntries << " VRI entries, "
            << outcome.dss.certificates << " certificates, " << outcome.dss.crls << " CRLs\n";
    else
        out << "document security store: none\n";
    // One line on what came after the signatures (the changes are listed under
    // each); a CHANGED AFTER SIGNING verdict names the first itself.
    const std::string change = outcome.firstChange();
    const auto& later = outcome.uncovered;
    const bool signatures = std::any_of(outcome.signatures.begin(), outcome.signatures.end(),
                                        [](const auto& s) { return s.type != "DocTimeStamp"; });
    if (!change.empty() && outcome.verdict() != Verdict::Changed)
        out << "WARNING: the file was changed after signing: " << change << "\n";
    else if (later.present)
        out << "after the last signature: an update (bytes " << later.from << " to " << later.to << ", "
            << byteCount(later.to - later.from + 1) << ")" << (signatures ? " that changes nothing signed" : "")
            << "\n";
    switch (outcome.verdict()) {
    case Verdict::Valid:
        out << "verdict: valid\n";
        break;
    case Verdict::Invalid:
        out << "verdict: NOT VALID\n";
        break;
    case Verdict::Changed:
        out << "verdict: CHANGED AFTER SIGNING: " << outcome.firstChange() << "\n";
        break;
    case Verdict::Unknown:
        for (const auto& s : outcome.signatures) {
            if (s.verdict == Verdict::Unknown) {
                out << "verdict: VALIDITY UNKNOWN (" << s.field << (s.reason.empty() ? "" : ": " + s.reason)
                    << ")\n";
                break;
            }
        }
        break;
    }
}

} // namespace

void printVerifyReport(const hoststandin::pdf::VerifyOutcome& outcome, std::ostream& out)
{
    for (const auto& s : outcome.signatures)
        printReport(s, outcome, out);
    printSummary(outcome, out);
}

int verifyExitStatus(const hoststandin::pdf::VerifyOutcome& outcome)
{
    if (outcome.signatures.empty())
        return 1;
    switch (outcome.verdict()) {
    case Verdict::Valid:
        return 0;
    case Verdict::Invalid:
        return 1;
    case Verdict::Unknown:
        return 3;
    case Verdict::Changed:
        return 4;
    }
    return 1;
}

} // namespace pdfhost
