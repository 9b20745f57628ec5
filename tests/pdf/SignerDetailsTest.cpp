// What the host reads of a signature's CMS for its report: the signer's
// subject, the signature time-stamp's time and the signature policy. The
// bytes are the document's and may be anything.
#include "workflow/SignerDetails.h"

#include "support/pki/TestPki.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/tsa/TestTsa.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using hoststandin::pdf::pdfDateText;
using hoststandin::pdf::policyName;
using hoststandin::pdf::readSignerDetails;

// The DER of a SignaturePolicyIdentifier naming `oid` (a short OID of one
// byte per arc after the first two), with an empty hash.
std::string policyIdentifier(const std::string& oidBytes)
{
    const std::string oid = std::string("\x06", 1) + static_cast<char>(oidBytes.size()) + oidBytes;
    // sigPolicyHash: SEQUENCE { SEQUENCE { OID sha256 }, OCTET STRING (empty) }
    const std::string sha256("\x30\x0b\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 13);
    const std::string hash =
        std::string("\x30", 1) + static_cast<char>(sha256.size() + 2) + sha256 + std::string("\x04\x00", 2);
    const std::string body = oid + hash;
    return std::string("\x30", 1) + static_cast<char>(body.size()) + body;
}

// 2.16.76.1.7.1.12.1.1 (an AD-RT version).
const std::string adRt("\x60\x4c\x01\x07\x01\x0c\x01\x01", 8);

TEST(SignerDetails, ReadsTheSignerAndThePolicy)
{
    testpki::CmsOptions options;
    options.signedAttributes = {{"1.2.840.113549.1.9.16.2.15", policyIdentifier(adRt)}};
    const std::string cms = testpki::cmsSign(testpki::TestPki::instance().signer, "document", options);
    // /Contents is padded with zeros after the CMS.
    const auto details = readSignerDetails(cms + std::string(64, '\0'));
    EXPECT_EQ(details.subject, "CN=Test Signer, OU=Signers, O=Pades Test, C=BR");
    EXPECT_EQ(details.policyId, "2.16.76.1.7.1.12.1.1");
    EXPECT_EQ(policyName(details.policyId), "AD-RT");
    EXPECT_EQ(details.timeStampTime, "");
}

// The signature time-stamp: its time in the host's one format, and its authority.
TEST(SignerDetails, ReadsTheSignatureTimeStampAndItsAuthority)
{
    testpki::CmsOptions options;
    options.unsignedAttributes = {
        {"1.2.840.113549.1.9.16.2.14", testtsa::tokenOf(testpki::tsGranted(testpki::tsRequest("signature value")))}};
    const auto details = readSignerDetails(testpki::cmsSign(testpki::TestPki::instance().signer, "document", options));
    ASSERT_EQ(details.timeStampTime.size(), std::string("2026-12-14 21:00:00 UTC").size()) << details.timeStampTime;
    EXPECT_EQ(details.timeStampTime.substr(10), details.timeStampTime.substr(10, 9) + " UTC");
    EXPECT_EQ(details.timeStampAuthority, "CN=Test TSA, O=Pades Test, C=BR");
}

// Whatever the bytes, nothing is claimed that they do not say, and nothing
// breaks: empty fields, never a crash.
TEST(SignerDetails, HostileBytesGiveNothing)
{
    testpki::CmsOptions options;
    options.signedAttributes = {{"1.2.840.113549.1.9.16.2.15", policyIdentifier(adRt)}};
    options.unsignedAttributes = {{"1.2.840.113549.1.9.16.2.14", std::string("\x30\x03\x02\x01\x01", 5)}};
    const std::string cms = testpki::cmsSign(testpki::TestPki::instance().signer, "document", options);
    for (std::size_t length = 0; length < cms.size(); length += 7) {
        const auto details = readSignerDetails(cms.substr(0, length));
        EXPECT_EQ(details.subject, "") << length;
        EXPECT_EQ(details.policyId, "") << length;
    }
    // A token that is not one gives no time; the rest is read.
    const auto whole = readSignerDetails(cms);
    EXPECT_EQ(whole.timeStampTime, "");
    EXPECT_EQ(whole.policyId, "2.16.76.1.7.1.12.1.1");
    for (const std::string& bytes : {std::string(), std::string("\x30\x80", 2), std::string(300, '\xff'),
                                     std::string("\x30\x82\xff\xff\x06\x09", 6)})
        EXPECT_EQ(readSignerDetails(bytes).subject, "");
    // Without the signer's certificate there is no subject to show.
    options.includeSignerCert = false;
    EXPECT_EQ(readSignerDetails(testpki::cmsSign(testpki::TestPki::instance().signer, "document", options)).subject,
              "");
}

// Of several signature time-stamps, the one read is the one the module
// checks (the first value of the last id-aa-timeStampToken attribute), and
// how many there are and which one it is are said.
TEST(SignerDetails, ReadsTheTimeStampThatTheModuleChecks)
{
    const auto& pki = testpki::TestPki::instance();
    testpki::CertSpec spec = testpki::leafSpec("CN=Made Up TSA,O=Elsewhere,C=BR", {0x7B});
    spec.timeStamping = true;
    const testpki::Identity madeUp = testpki::TestPki::issue(spec, nullptr);
    const std::string genuine = signedpdf::timeStampToken("signature value", pki.tsa, 1900000000);
    const std::string rewritten = signedpdf::withRewrittenGenTime(genuine);
    const std::string other = signedpdf::timeStampToken("signature value", madeUp, 1800000000);
    const char* const tokenOid = "1.2.840.113549.1.9.16.2.14";
    // A signature whose unsigned attributes are these, each with these values,
    // in the order given (not sorted as DER would).
    const std::string plain = testpki::cmsSign(pki.signer, "document");
    const auto signature = [&](const std::vector<std::vector<std::string>>& attributes) {
        return testpki::withUnsignedAttributes(plain, tokenOid, attributes);
    };
    const auto alone = [&](const std::string& token) { return readSignerDetails(signature({{token}})); };
    EXPECT_EQ(alone(genuine).timeStampAuthority, "CN=Test TSA, O=Pades Test, C=BR");
    EXPECT_EQ(alone(other).timeStampAuthority, "CN=Made Up TSA, O=Elsewhere, C=BR");
    EXPECT_NE(alone(rewritten).timeStampTime, alone(genuine).timeStampTime);

    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> attributes;
        const std::string& read;
        std::size_t count, checked;
    };
    const Case cases[] = {
        {"One", {{genuine}}, genuine, 1, 1},
        {"RewrittenBeforeTheGenuine", {{rewritten}, {genuine}}, genuine, 2, 2},
        {"MadeUpBeforeTheGenuine", {{other}, {genuine}}, genuine, 2, 2},
        {"GenuineBeforeTheRewritten", {{genuine}, {rewritten}}, rewritten, 2, 2},
        {"ThreeAttributes", {{genuine}, {other}, {rewritten}}, rewritten, 3, 3},
        {"TwoValuesInOneAttribute", {{other, genuine}}, other, 2, 1},
        {"TwoValuesThenOne", {{other, genuine}, {rewritten}}, rewritten, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto details = readSignerDetails(signature(c.attributes));
        EXPECT_EQ(details.timeStampTime, alone(c.read).timeStampTime);
        EXPECT_EQ(details.timeStampAuthority, alone(c.read).timeStampAuthority);
        EXPECT_EQ(details.timeStampCount, c.count);
        EXPECT_EQ(details.timeStampChecked, c.checked);
    }
    const auto none = readSignerDetails(testpki::cmsSign(pki.signer, "document"));
    EXPECT_EQ(none.timeStampCount, 0u);
    EXPECT_EQ(none.timeStampChecked, 0u);
}

struct NameCase {
    const char* name;
    const char* policyId;
    const char* policy;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class PolicyNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PolicyNames, AreThoseOfThePkisPolicies)
{
    EXPECT_EQ(policyName(GetParam().policyId), GetParam().policy);
}

INSTANTIATE_TEST_SUITE_P(Identifiers, PolicyNames,
                         ::testing::Values(NameCase{"AdRb", "2.16.76.1.7.1.11.1.1", "AD-RB"},
                                           NameCase{"AdRtBare", "2.16.76.1.7.1.12", "AD-RT"},
                                           NameCase{"AdRc", "2.16.76.1.7.1.13.1.2", "AD-RC"},
                                           NameCase{"AdRa", "2.16.76.1.7.1.14.1.2", "AD-RA"},
                                           NameCase{"LongerArc", "2.16.76.1.7.1.111.1", ""},
                                           NameCase{"Other", "1.2.3.4", ""}, NameCase{"Empty", "", ""}),
                         [](const auto& i) { return std::string(i.param.name); });

// One time format: every date in UTC, whatever zone it was written in.
TEST(SignerDetails, PdfDatesAreShownInUtc)
{
    EXPECT_EQ(pdfDateText("D:20261214210000Z"), "2026-12-14 21:00:00 UTC");
    EXPECT_EQ(pdfDateText("D:20261214210000+00'00'"), "2026-12-14 21:00:00 UTC");
    EXPECT_EQ(pdfDateText("D:20261214180000-03'00'"), "2026-12-14 21:00:00 UTC");
    EXPECT_EQ(pdfDateText("D:20261215013000+05'30'"), "2026-12-14 20:00:00 UTC");
    EXPECT_EQ(pdfDateText("D:20261231230000-02'00'"), "2027-01-01 01:00:00 UTC");
    EXPECT_EQ(pdfDateText("D:20261214180000"), "2026-12-14 18:00:00 (time zone not given)");
    EXPECT_EQ(pdfDateText("D:20261314180000Z"), "D:20261314180000Z");
    EXPECT_EQ(pdfDateText("D:20261214180000+3"), "D:20261214180000+3");
    EXPECT_EQ(pdfDateText("D:2026"), "D:2026");
    EXPECT_EQ(pdfDateText(std::string("D:2026\n\x01", 8)), "D:2026??");
}

} // namespace
