// The host's safety net: whenever a handler does not answer valid (it answers
// not valid for another cause, unknown, or fails), the host checks itself
// whether the signature and the signature time-stamp tokens it carries are
// intact. One that is not is NOT VALID with the reason the module gives for
// the same cause, whatever the handler said; what cannot be told (a CMS
// without its signer's certificate) and what is intact keep the handler's
// answer. Every shape of damage is crossed with every answer of a handler
// that does not look at the signature (one document per shape).
#include "HandlerFixture.h"

#include "MessageReasons.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "workflow/VerifyWorkflow.h"

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

namespace {

using hoststandin::pdf::Verdict;
using hoststandin::pdf::VerifyWorkflow;

std::string moduleReason(const char* key)
{
    for (const auto& reason : messages::reasons()) {
        if (reason.key == key)
            return reason.text;
    }
    return std::string("no reason for ") + key;
}

std::string flippedLastByte(std::string der)
{
    der.back() = static_cast<char>(der.back() ^ 0x01);
    return der;
}

std::string signedBy(const std::string& covered, const testpki::CmsOptions& options = {})
{
    return testpki::cmsSign(testpki::TestPki::instance().signer, covered, options);
}

std::string genuineToken(const std::string& signatureValue)
{
    return signedpdf::timeStampToken(signatureValue);
}

std::string otherValuesToken(const std::string&)
{
    return signedpdf::timeStampToken("another value");
}

// A signature of the test signer over the covered bytes with a genuine token.
std::string intactSignature(const std::string& covered)
{
    return signedpdf::withTimeStampTokens(signedBy(covered), {genuineToken});
}

struct Shape {
    const char* name;
    std::function<std::string(const std::string& covered)> value;  // the /Contents
    bool changeASignedByte;
    const char* key;  // the catalogue key of the module's reason when not intact; null otherwise
};

void PrintTo(const Shape& s, std::ostream* os)
{
    *os << s.name;
}

const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> table = {
        {"Intact", intactSignature, false, nullptr},
        // Cannot be told: the handler's answer stands.
        {"WithoutItsSignersCertificate",
         [](const std::string& covered) {
             testpki::CmsOptions options;
             options.includeSignerCert = false;
             return signedpdf::withTimeStampTokens(signedBy(covered, options), {genuineToken});
         },
         false, nullptr},
        {"ChangedSignedByte", intactSignature, true, "pdf.cms.verification_failure"},
        {"EditedSignatureValue",
         [](const std::string& covered) {
             // The token stamps the edited value: only the signature is broken.
             return signedpdf::withTimeStampTokens(flippedLastByte(signedBy(covered)), {genuineToken});
         },
         false, "pdf.cms.verification_failure"},
        {"CmsUndecodable", [](const std::string&) { return std::string("\x30\x82\x10\x00\x06\x09", 6); }, false,
         "pdf.cms.verification_failure"},
        {"EditedTstInfoTag",
         [](const std::string& covered) { return testpki::withTstInfoTagEdited(intactSignature(covered)); }, false,
         "pdf.tst.verification_failure"},
        {"ChangedSignedByteAndEditedTstInfoTag",
         [](const std::string& covered) { return testpki::withTstInfoTagEdited(intactSignature(covered)); }, true,
         "pdf.cms.verification_failure"},
        {"TokenImprintOfAnotherValue",
         [](const std::string& covered) { return signedpdf::withTimeStampTokens(signedBy(covered), {otherValuesToken}); },
         false, "pdf.tst.verification_failure"},
        {"TokenSignatureBroken",
         [](const std::string& covered) {
             return signedpdf::withTimeStampTokens(signedBy(covered), {[](const std::string& value) {
                                                        return signedpdf::withGenTimeRewritten(genuineToken(value));
                                                    }});
         },
         false, "pdf.tst.verification_failure"},
        // A forged token after the genuine one: every token the signature
        // carries is asked.
        {"SecondTokenOfAnotherValue",
         [](const std::string& covered) {
             return signedpdf::withTimeStampTokens(signedBy(covered), {genuineToken, otherValuesToken});
         },
         false, "pdf.tst.verification_failure"},
    };
    return table;
}

struct Answer {
    const char* name;
    const char* answer;  // PDFHOST_TEST_ANSWER
    Verdict verdict;     // the handler's verdict
    const char* reason;  // the handler's reason
};

const Answer answers[] = {
    {"AnswersNotValid", "7,2,1", Verdict::Invalid, "test answer 7,2,1"},
    {"AnswersUnknown", "2,1,1", Verdict::Unknown, "test answer 2,1,1"},
    {"Fails", "-1", Verdict::Unknown,
     "the security handler could not validate the signature: the test handler could not validate the signature"},
};

class HostIntegrity : public HandlerFixture, public ::testing::WithParamInterface<Shape> {
protected:
    void TearDown() override
    {
        ::unsetenv("PDFHOST_TEST_ANSWER");
        HandlerFixture::TearDown();
    }
};

// One document per shape, verified under each answer.
TEST_P(HostIntegrity, NotIntactIsNotValidWhateverTheHandlerAnswered)
{
    const Shape& shape = GetParam();
    const std::string path = folder.file("signed.pdf");
    signedpdf::SignedPdfBuilder builder(path);
    signedpdf::SignatureSpec spec;
    spec.filter = "TEST_Handler";
    spec.subFilter = "ETSI.CAdES.detached";
    spec.value = shape.value;
    builder.sign(spec);
    if (shape.changeASignedByte)
        testpdf::writeFile(path, testpdf::withASignedByteChanged(testpdf::readFile(path)));
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        ::setenv("PDFHOST_TEST_ANSWER", answer.answer, 1);
        const auto outcome = VerifyWorkflow::run(path);
        ASSERT_EQ(outcome.signatures.size(), 1u);
        const auto& report = outcome.signatures[0];
        if (shape.key == nullptr) {
            EXPECT_EQ(report.verdict, answer.verdict);
            EXPECT_EQ(report.reason, answer.reason);
            EXPECT_FALSE(report.foundNotIntactByHost);
            continue;
        }
        EXPECT_EQ(report.verdict, Verdict::Invalid);
        EXPECT_EQ(report.reason, moduleReason(shape.key));
        EXPECT_FALSE(report.detail.empty());
        // The host's reason wins over the handler's.
        EXPECT_TRUE(report.foundNotIntactByHost);
        // No logo that speaks of intact or unknown bytes beside it.
        EXPECT_EQ(report.logo, "");
        EXPECT_EQ(outcome.verdict(), Verdict::Invalid);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostIntegrity, ::testing::ValuesIn(shapes()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
