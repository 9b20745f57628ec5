/*
 * Turns a verification outcome into the text `pdfhost verify` prints and into its exit status.
 * printVerifyReport writes one block per signature through printReport, then a summary through
 * printSummary. printReport uses printSigner for who signed, when and under which policy, and
 * reasonOf for the English reason. reasonOf tries, in order, the host's own reason, a catalogue
 * match from MessageReasons.h, and the handler's digest result. ReportOptions carries the
 * verbosity, the config file name and the download failures read from the module's log.
 */
#include "pdfhost/VerifyReport.h"

#include "MessageReasons.h"
#include "core/HostState.h"

#include <algorithm>
#include <ostream>
#include <string>

namespace pdfhost {
namespace {

using hoststandin::pdf::Verdict;

// The catalogue key of the module's failed downloads.
const char* const downloadFailed = "pades.general.file_download_error";

// Only exactly 1 is singular: 0 gives "0 bytes", 2 gives "2 bytes".
std::string byteCount(std::uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The text of a property the handler wrote; empty without it.
std::string propertyOf(const hoststandin::pdf::SignatureReport& s, const char* key)
{
    // The first property with that name wins; a later duplicate is never returned.
    for (const auto& [name, value] : s.properties) {
        if (name == key)
            return value;
    }
    return std::string();
}

std::string trimmed(const std::string& text)
{
    // Only spaces are trimmed, not tabs or newlines; empty or all-space text gives empty. For "
    // abc " the first non-space is at 2 and the last at 4, so substr(2, 3) gives "abc".
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The module's configuration file as a reason names it.
std::string configFileOf(const ReportOptions& options)
{
    return options.configFile.empty() ? std::string("config.properties in the module's data folder")
                                      : options.configFile;
}

// Why a signature is not valid or its validity unknown, in English: what the
// host knows itself, else the reason of the module's error by its catalogue
// text (MessageReasons.h), else what its results tell, else the module's text
// alone.
std::string reasonOf(const hoststandin::pdf::SignatureReport& s, const ReportOptions& options)
{
    // The stored reason stands when the host checked the signature itself, the handler never
    // handled it, or the host found it not intact; the handler's ErrorText is then not consulted.
    if (s.checkedByHost || !s.handled || s.foundNotIntactByHost)
        return s.reason;
    const std::string text = propertyOf(s, "ErrorText");
    // Converts the stored Windows-1252 text to UTF-8 so that messages::reasonOf can compare it
    // with the catalogue.
    const auto fromUtf8 = [](const std::string& stored) {
        return hoststandin::windows1252ToUtf8(stored.data(), stored.size());
    };
    if (const auto match = messages::reasonOf(text, fromUtf8)) {
        // A failed download ends the verification: the module's log names the
        // address of the last one.
        if (match->key == downloadFailed && !options.downloadFailures.empty())
            return "a download failed: " + options.downloadFailures.back();
        std::string reason = match->reason;
        // Only the first "{config}" is replaced; 8 is the length of that placeholder.
        const auto at = reason.find("{config}");
        if (at != std::string::npos)
            reason.replace(at, 8, configFileOf(options));
        return reason;
    }
    const std::string says = text.empty() ? std::string() : "the module says: " + text;
    // A digest result of 3 or 6 makes the reason a change of the signed bytes, with the module's
    // text kept in parentheses when there is any.
    if (s.digest == 3 || s.digest == 6)
        return "the signed bytes were changed" + (says.empty() ? std::string() : " (" + says + ")");
    return says.empty() ? "the security handler gave no reason" : says;
}

void printSigner(const hoststandin::pdf::SignatureReport& s, std::ostream& out)
{
    const auto& signer = s.signer;
    // Only a valid signature's time-stamp was proved; of several, the one the
    // module checks is shown, and said to be.
    const bool proved = s.verdict == Verdict::Valid;
    // An empty subject prints as "?". Outside a valid verdict, the signer and time are labelled
    // not proved.
    out << (proved ? "  signer: " : "  signer (not proved): ") << (signer.subject.empty() ? "?" : signer.subject)
        << "\n";
    std::string stamp = "signature time-stamp";
    // With 3 time-stamps of which the 2nd is checked and no authority, this gives "signature
    // time-stamp 2 of 3, the one checked,". The dangling comma is then popped. With an authority,
    // " by NAME" follows the comma instead.
    if (signer.timeStampCount > 1)
        stamp += " " + std::to_string(signer.timeStampChecked) + " of " + std::to_string(signer.timeStampCount) +
                 ", the one checked,";
    if (!signer.timeStampAuthority.empty())
        stamp += " by " + signer.timeStampAuthority;
    else if (stamp.back() == ',')
        stamp.pop_back();
    // The proved time-stamp time comes first, then the /M date the signer's computer wrote, then
    // "?".
    if (!signer.timeStampTime.empty())
        out << (proved ? "  signing time: " : "  signing time (not proved): ") << signer.timeStampTime << " ("
            << stamp << ")\n";
    else if (!s.signingDate.empty())
        out << "  signing time: " << hoststandin::pdf::pdfDateText(s.signingDate)
            << " (/M, as the signer's computer claims)\n";
    else
        out << "  signing time: ?\n";
    // An identifier that policyName does not know is printed alone.
    const std::string name = hoststandin::pdf::policyName(signer.policyId);
    if (signer.policyId.empty())
        out << "  policy: none\n";
    else if (name.empty())
        out << "  policy: " << signer.policyId << "\n";
    else
        out << "  policy: " << name << " (" << signer.policyId << ")\n";
}

void printReport(const hoststandin::pdf::SignatureReport& s, const hoststandin::pdf::VerifyOutcome& outcome,
                 const ReportOptions& options, std::ostream& out)
{
    out << s.field << ": " << (s.type.empty() ? "?" : s.type) << ", filter " << trimmed(s.filter) << ", subfilter "
        << trimmed(s.subFilter) << "\n";
    // Host-checked signatures and document time-stamps get no signer block.
    if (!s.checkedByHost && s.type != "DocTimeStamp")
        printSigner(s, out);
    // The coverage and change lines need a sound byte range; without one nothing is said of what
    // the signature covers.
    if (s.byteRangeSound) {
        const std::string extent = s.wholeFile ? "covers the whole file"
                                               : "covers the file up to byte " + std::to_string(s.coveredUpTo) +
                                                     " of " + std::to_string(outcome.fileLength);
        // With no known revisions the extent stands alone. Revision 0 means the covered range does
        // not end at a revision boundary.
        if (outcome.revisions.empty())
            out << "  " << extent << "\n";
        else if (s.revision != 0)
            out << "  signs revision " << s.revision << " of " << outcome.revisions.size() << ": " << extent << "\n";
        else
            out << "  " << extent << ", which is not the end of a revision\n";
        for (const auto& change : s.changesAfter)
            out << "  changed after it: " << change << "\n";
    }
    for (std::size_t page : s.drawsOnPages)
        out << "  draws on page " << page << "\n";
    const std::string reason = reasonOf(s, options);
    const std::string because = reason.empty() ? std::string() : ": " + reason;
    // A document time-stamp checked by the host gets its own verdict line, with its time and
    // authority when known.
    if (s.checkedByHost) {
        const std::string verdict = s.verdict == Verdict::Valid     ? std::string("valid")
                                    : s.verdict == Verdict::Invalid ? "NOT VALID" + because
                                                                    : "VALIDITY UNKNOWN" + because;
        out << "  " << verdict << " (document time-stamp checked by the host"
            << (s.timeStampTime.empty() ? "" : ", " + s.timeStampTime)
            << (s.timeStampAuthority.empty() ? "" : ", by " + s.timeStampAuthority) << ")\n";
    } else {
        // The handler's raw numbers are shown only in verbose mode and only when the handler
        // handled the signature.
        const std::string results = s.handled && options.verbose
                                        ? " (digest " + std::to_string(s.digest) + ", id " + std::to_string(s.id) +
                                              ", trustFlags " + std::to_string(s.trustFlags) + ")"
                                        : std::string();
        if (s.verdict == Verdict::Valid)
            out << "  valid" << results << "\n";
        else if (s.verdict == Verdict::Invalid)
            out << "  NOT VALID" << because << results << "\n";
        else
            out << "  VALIDITY UNKNOWN" << because << results << "\n";
    }
    if (options.verbose && !s.detail.empty())
        out << "  library: " << s.detail << "\n";
    // The handler's own texts, as it wrote them (its error once).
    const std::string errorText = propertyOf(s, "ErrorText");
    // Outside verbose mode the ErrorText is printed only if neither the reason nor the validity
    // text already contains it, so it appears once.
    if (!options.verbose && !errorText.empty() && reason.find(errorText) == std::string::npos &&
        s.validityText.find(errorText) == std::string::npos)
        out << "  module: " << errorText << "\n";
    if (!s.validityText.empty())
        out << "  " << s.validityText << "\n";
    // Everything below is for verbose mode only.
    if (!options.verbose)
        return;
    if (!s.logo.empty())
        out << "  logo: " << s.logo << "\n";
    // The keys are printed in this fixed order, including every duplicate of each.
    for (const char* key : {"ErrorText", "LTVStatus", "RevocationGoOnline"}) {
        for (const auto& [name, value] : s.properties) {
            if (name == key)
                out << "  " << name << ": " << value << "\n";
        }
    }
}

// The security store, what came after the last signature, and the verdict.
void printSummary(const hoststandin::pdf::VerifyOutcome& outcome, const ReportOptions& options, std::ostream& out)
{
    // Without a store, a single "none" line is printed and no counts.
    if (outcome.dss.present)
        out << "document security store: " << outcome.dss.vriEntries << " VRI entries, "
            << outcome.dss.certificates << " certificates, " << outcome.dss.crls << " CRLs\n";
    else
        out << "document security store: none\n";
    // What the module sets aside as it cannot be read: it decides nothing.
    for (const std::string& item : outcome.dss.setAside)
        out << "document security store: set aside, as it cannot be read: " << item << "\n";
    // One line on what came after the signatures (the changes are listed under
    // each); a CHANGED AFTER SIGNING verdict names the first itself.
    const std::string change = outcome.firstChange();
    // An uncovered update is reported only when no change was found. A found change is a warning
    // unless the Changed verdict line already names it.
    const auto& later = outcome.uncovered;
    // "changes nothing signed" is claimed only when at least one signature is not a document
    // time-stamp and no change was found.
    const bool signatures = std::any_of(outcome.signatures.begin(), outcome.signatures.end(),
                                        [](const auto& s) { return s.type != "DocTimeStamp"; });
    if (!change.empty() && outcome.verdict() != Verdict::Changed)
        out << "WARNING: the file was changed after signing: " << change << "\n";
    else if (later.present)
        out << "after the last signature: an update (bytes " << later.from << " to " << later.to << ", "
            << byteCount(later.to - later.from + 1) << ")"
            << (signatures && change.empty() ? " that changes nothing signed" : "")
            << "\n";
    const Verdict verdict = outcome.verdict();
    // Changed names the first change again. Invalid and Unknown name the field and reason of the
    // first signature in file order that has that verdict.
    switch (verdict) {
    case Verdict::Valid:
        out << "verdict: valid\n";
        break;
    case Verdict::Changed:
        out << "verdict: CHANGED AFTER SIGNING: " << outcome.firstChange() << "\n";
        break;
    case Verdict::Invalid:
    case Verdict::Unknown:
        // The first signature with that verdict decides it.
        for (const auto& s : outcome.signatures) {
            if (s.verdict == verdict) {
                const std::string reason = reasonOf(s, options);
                out << "verdict: " << (verdict == Verdict::Invalid ? "NOT VALID" : "VALIDITY UNKNOWN") << " ("
                    << s.field << (reason.empty() ? "" : ": " + reason) << ")\n";
                break;
            }
        }
        break;
    }
}

} // namespace

void printVerifyReport(const hoststandin::pdf::VerifyOutcome& outcome, std::ostream& out,
                       const ReportOptions& options)
{
    for (const auto& s : outcome.signatures)
        printReport(s, outcome, options, out);
    printSummary(outcome, options, out);
}

int verifyExitStatus(const hoststandin::pdf::VerifyOutcome& outcome)
{
    // A file without signatures fails with 1 before any verdict is consulted.
    if (outcome.signatures.empty())
        return 1;
    // These statuses match the header: 0 valid, 1 not valid, 3 unknown, 4 changed after signing.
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
    // Reached only for a verdict value outside the four cases above.
    return 1;
}

} // namespace pdfhost
