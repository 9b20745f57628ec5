#include "workflow/SignatureIntegrity.h"

#include "MessageReasons.h"
#include "workflow/DocTimeStampCheck.h"

#include <cmsintegrity/CmsIntegrity.h>

namespace hoststandin::pdf {
namespace {

// The module's reason for the catalogue key, so that a signature broken in
// the same way reads the same whoever found it.
std::string reasonOfKey(const char* key)
{
    for (const auto& reason : messages::reasons()) {
        if (reason.key == key)
            return reason.text;
    }
    return key;
}

}  // namespace

IntegrityFinding checkIntegrity(const std::string& contents, const std::string& signedBytes, bool docTimeStamp,
                                bool claimed)
{
    using cmsintegrity::State;
    const cmsintegrity::Integrity integrity = docTimeStamp
                                                  ? cmsintegrity::ofTimeStampToken(contents, signedBytes)
                                                  : cmsintegrity::ofSignatureAndItsTokens(contents, signedBytes);
    IntegrityFinding finding;
    if (integrity.state == State::Intact || integrity.state == State::NoSignerCertificate)
        return finding;
    // A value that no handler claims and that is no detached CMS may be a
    // signature of another kind.
    if (!claimed && !docTimeStamp && integrity.state == State::Unreadable &&
        integrity.part == cmsintegrity::Part::Signature)
        return finding;
    finding.notIntact = true;
    finding.detail = integrity.text();
    if (docTimeStamp)
        finding.reason = DocTimeStampCheck::problemOf(integrity);
    else if (integrity.part == cmsintegrity::Part::TimeStampToken)
        finding.reason = reasonOfKey("pdf.tst.verification_failure");
    else
        finding.reason = reasonOfKey("pdf.cms.verification_failure");
    return finding;
}

} // namespace hoststandin::pdf
