// What the host reads of a signature's CMS for its report and its signing
// warning: the signer's subject and certificate policies, the signature
// time-stamp's time, the signature policy, and of the policy's own document
// the certificate policies it accepts. The bytes are the document's, or the
// network's, and may be anything.
#include "workflow/AcceptedCertificatePolicies.h"
#include "workflow/DerReader.h"
#include "workflow/SignerDetails.h"

#include "support/pki/TestPki.h"
#include "support/policy/DerWriter.h"
#include "support/policy/PolicyBuilder.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/tsa/TestTsa.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using hoststandin::pdf::AcceptedCertificatePolicies;
using hoststandin::pdf::DerReader;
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

// ---- The signature policy's hash and address, the signer's certificate policies ----

using D = testpolicy::DerWriter;

const char* const sigPolicyIdAttribute = "1.2.840.113549.1.9.16.2.15";
const char* const spqUri = "1.2.840.113549.1.9.16.5.1";
const char* const spqUserNotice = "1.2.840.113549.1.9.16.5.2";

// A SignaturePolicyIdentifier naming the AD-RT version above, with a SHA-256
// hash and these qualifiers (none: the field left out).
std::string identifierWith(const std::string& hash, const std::vector<std::string>& qualifiers)
{
    std::vector<std::string> fields{D::oid("2.16.76.1.7.1.12.1.1"),
                                    D::sequence({D::sequence({D::oid(testpolicy::oids::kSha256)}), D::octetString(hash)})};
    if (!qualifiers.empty())
        fields.push_back(D::sequence(qualifiers));
    return D::sequence(fields);
}

std::string qualifier(const char* id, const std::string& valueDer)
{
    return D::sequence({D::oid(id), valueDer});
}

struct AddressCase {
    const char* name;
    std::vector<std::string> qualifiers;
    const char* address;
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.name;
}

class PolicyAddresses : public ::testing::TestWithParam<AddressCase> {};

// The policy's address is the first SPQ-URI qualifier that is an IA5String;
// the identifier and the hash are read whatever the qualifiers hold.
TEST_P(PolicyAddresses, AreTheFirstUriQualifier)
{
    const std::string hash(32, '\x5a');
    testpki::CmsOptions options;
    options.signedAttributes = {{sigPolicyIdAttribute, identifierWith(hash, GetParam().qualifiers)}};
    const auto details = readSignerDetails(testpki::cmsSign(testpki::TestPki::instance().signer, "document", options));
    EXPECT_EQ(details.policyId, "2.16.76.1.7.1.12.1.1");
    EXPECT_EQ(details.policyHash, hash);
    EXPECT_EQ(details.policyAddress, GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Qualifiers, PolicyAddresses,
    ::testing::Values(
        AddressCase{"Alone", {qualifier(spqUri, D::ia5String("http://pol.example/AD_RT.der"))},
                    "http://pol.example/AD_RT.der"},
        AddressCase{"AfterAUserNotice",
                    {qualifier(spqUserNotice, D::sequence({D::utf8String("nota")})),
                     qualifier(spqUri, D::ia5String("http://pol.example/b.der"))},
                    "http://pol.example/b.der"},
        AddressCase{"FirstOfTwo",
                    {qualifier(spqUri, D::ia5String("http://one.example/")),
                     qualifier(spqUri, D::ia5String("http://two.example/"))},
                    "http://one.example/"},
        AddressCase{"NotAnIa5String", {qualifier(spqUri, D::utf8String("http://pol.example/c.der"))}, ""},
        AddressCase{"QualifierNotASequence", {D::oid(spqUri)}, ""},
        AddressCase{"NoQualifiers", {}, ""}),
    [](const auto& i) { return std::string(i.param.name); });

// Every certificate policy the signer's certificate names, in its order, and
// whether it names a CRL address.
TEST(SignerDetails, ReadsTheCertificatePoliciesOfTheSigner)
{
    const auto& pki = testpki::TestPki::instance();
    const auto plain = readSignerDetails(testpki::cmsSign(pki.signer, "document"));
    EXPECT_EQ(plain.certificatePolicies, std::vector<std::string>{testpki::kTestCertificatePolicy});
    EXPECT_TRUE(plain.namesCrlAddress);
    EXPECT_EQ(plain.policyHash, "");
    EXPECT_EQ(plain.policyAddress, "");

    testpki::CertSpec spec = testpki::leafSpec("CN=Two Policies,O=Pades Test,C=BR", {0x5e, 0x01});
    spec.policies = {"1.3.6.1.4.1.99999.2.1", testpki::kTestCertificatePolicy};
    const auto two = readSignerDetails(testpki::cmsSign(testpki::TestPki::issue(spec, &pki.intermediate), "document"));
    EXPECT_EQ(two.certificatePolicies, spec.policies);
    EXPECT_FALSE(two.namesCrlAddress);
}

// ---- The certificate policies a signature policy accepts -------------------------

const char* const policyA = "1.3.6.1.4.1.99999.1.5";
const char* const policyB = "1.3.6.1.4.1.99999.1.6";
const char* const otherPolicy = "1.3.6.1.4.1.99999.2.1";

std::string rootDer()
{
    return testpki::TestPki::instance().root.der();
}

std::string intermediateDer()
{
    return testpki::TestPki::instance().intermediate.der();
}

struct PolicyDocumentCase {
    const char* name;
    testpolicy::PolicyKind kind;
    void (*change)(testpolicy::PolicySpec&);
    bool read;
    std::vector<std::string> accepted;
    bool refusesOther;  // a certificate that names otherPolicy alone
    bool refusesA;      // one that names policyA alone
    // The identifier and hash that the signature gives, when not the document's.
    const char* givenId = nullptr;
    const char* givenHash = nullptr;
};

void PrintTo(const PolicyDocumentCase& c, std::ostream* os)
{
    *os << c.name;
}

// The signer trust points, anchored at the root, with these sets.
void signerSets(testpolicy::PolicySpec& spec, const std::vector<std::optional<std::vector<std::string>>>& sets)
{
    std::vector<testpolicy::TrustPoint> points;
    for (const auto& set : sets)
        points.push_back({points.empty() ? rootDer() : intermediateDer(), std::nullopt, set});
    spec.signerTrustPoints = points;
}

class PolicyDocuments : public ::testing::TestWithParam<PolicyDocumentCase> {};

// As the verifier reads a policy: the common rules' signing-certificate trust
// condition, the set of each trust point, none meaning any policy; and only
// the document whose identifier and hash the signature gives.
TEST_P(PolicyDocuments, GiveTheSetsOfTheSignersTrustPoints)
{
    const auto& c = GetParam();
    testpolicy::PolicySpec spec = testpolicy::defaultPolicy(c.kind);
    c.change(spec);
    const std::string hash = testpolicy::sha256(testpolicy::buildSignPolicyInfo(spec));
    const auto accepted = AcceptedCertificatePolicies::read(
        testpolicy::buildPolicy(spec), c.givenId ? c.givenId : spec.policyOid, c.givenHash ? c.givenHash : hash);
    ASSERT_EQ(accepted.has_value(), c.read);
    if (!accepted)
        return;
    EXPECT_EQ(accepted->accepted(), c.accepted);
    EXPECT_EQ(accepted->refuses({otherPolicy}), c.refusesOther);
    EXPECT_EQ(accepted->refuses({policyA}), c.refusesA);
    EXPECT_EQ(accepted->refuses({otherPolicy, policyA}), c.refusesA);
}

using Sets = std::vector<std::optional<std::vector<std::string>>>;
using testpolicy::PolicyKind;
using testpolicy::PolicySpec;

INSTANTIATE_TEST_SUITE_P(
    Documents, PolicyDocuments,
    ::testing::Values(
        PolicyDocumentCase{"OneSet", PolicyKind::AdRb, [](PolicySpec& s) { signerSets(s, Sets{{{policyA, policyB}}}); },
                           true, {policyA, policyB}, true, false},
        PolicyDocumentCase{"SetAfterAPathLength", PolicyKind::AdRb,
                           [](PolicySpec& s) {
                               signerSets(s, Sets{{{policyA}}});
                               s.signerTrustPoints->at(0).pathLength = 2;
                           },
                           true, {policyA}, true, false},
        PolicyDocumentCase{"TwoSets", PolicyKind::AdRb,
                           [](PolicySpec& s) { signerSets(s, Sets{{{policyA}}, {{policyB, policyA}}}); }, true,
                           {policyA, policyB}, true, false},
        PolicyDocumentCase{"APointWithoutASet", PolicyKind::AdRb,
                           [](PolicySpec& s) { signerSets(s, Sets{{{policyB}}, std::nullopt}); }, true, {policyB},
                           false, false},
        PolicyDocumentCase{"NoSet", PolicyKind::AdRb, [](PolicySpec& s) { signerSets(s, Sets{std::nullopt}); }, true,
                           {}, false, false},
        PolicyDocumentCase{"AnEmptySet", PolicyKind::AdRb, [](PolicySpec& s) { signerSets(s, Sets{{{}}}); }, true, {},
                           true, true},
        PolicyDocumentCase{"NoTrustPoints", PolicyKind::AdRb, [](PolicySpec& s) { signerSets(s, Sets{}); }, true, {},
                           false, false},
        PolicyDocumentCase{"NoSigningCertificateTrustCondition", PolicyKind::AdRb,
                           [](PolicySpec& s) { s.signerTrustPoints.reset(); }, true, {}, false, false},
        // The time-stamp authority's trust points are not the signer's.
        PolicyDocumentCase{"SetsOnlyForTheTimeStampAuthority", PolicyKind::AdRt,
                           [](PolicySpec& s) {
                               signerSets(s, Sets{std::nullopt});
                               s.timeStampTrustPoints->at(0).acceptablePolicies = std::vector<std::string>{policyA};
                           },
                           true, {}, false, false},
        PolicyDocumentCase{"AnotherIdentifier", PolicyKind::AdRb,
                           [](PolicySpec& s) { signerSets(s, Sets{{{policyA}}}); }, false, {}, false, false,
                           "2.16.76.1.7.1.12.1.1"},
        PolicyDocumentCase{"AnotherHash", PolicyKind::AdRb, [](PolicySpec& s) { signerSets(s, Sets{{{policyA}}}); },
                           false, {}, false, false, nullptr, "not the hash of the policy, 32 b"},
        PolicyDocumentCase{"WithoutAHash", PolicyKind::AdRb,
                           [](PolicySpec& s) {
                               signerSets(s, Sets{{{policyA}}});
                               s.omitHash = true;
                           },
                           false, {}, false, false}),
    [](const auto& i) { return std::string(i.param.name); });

// A policy whose one trust point accepts policyA and policyB, and the hash the
// signature gives for it.
struct HostileBase {
    std::string der;
    std::string id;
    std::string hash;
};

const HostileBase& hostileBase()
{
    static const HostileBase base = [] {
        PolicySpec spec = testpolicy::defaultPolicy(PolicyKind::AdRb);
        signerSets(spec, Sets{{{policyA, policyB}}});
        return HostileBase{testpolicy::buildPolicy(spec), spec.policyOid,
                           testpolicy::sha256(testpolicy::buildSignPolicyInfo(spec))};
    }();
    return base;
}

std::optional<AcceptedCertificatePolicies> readHostile(const std::string& der)
{
    return AcceptedCertificatePolicies::read(der, hostileBase().id, hostileBase().hash);
}

// SEQUENCEs nested `depth` deep around nothing.
std::string nested(std::size_t depth)
{
    std::vector<std::string> headers;
    std::size_t length = 0;
    for (std::size_t level = 0; level < depth; ++level) {
        std::string header("\x30", 1);
        if (length < 0x80) {
            header += static_cast<char>(length);
        } else {
            std::string digits;
            for (std::size_t rest = length; rest != 0; rest >>= 8)
                digits.insert(digits.begin(), static_cast<char>(rest & 0xff));
            header += static_cast<char>(0x80 | digits.size());
            header += digits;
        }
        length += header.size();
        headers.push_back(header);
    }
    std::string bytes;
    for (auto at = headers.rbegin(); at != headers.rend(); ++at)
        bytes += *at;
    return bytes;
}

// Where each element's length octets stand, and where its content and its
// enclosing element end, for every element of the document.
struct LengthField {
    std::size_t at, octets, contentStart, enclosingEnd;
};

void lengthFields(const std::string& der, std::size_t from, std::size_t end, std::vector<LengthField>& fields)
{
    DerReader reader(reinterpret_cast<const unsigned char*>(der.data()) + from, end - from);
    while (auto element = reader.next()) {
        const std::size_t start = static_cast<std::size_t>(element->encoding - reinterpret_cast<const unsigned char*>(der.data()));
        const std::size_t contentStart = static_cast<std::size_t>(element->content - reinterpret_cast<const unsigned char*>(der.data()));
        fields.push_back({start + 1, contentStart - start - 1, contentStart, end});
        if (element->constructed)
            lengthFields(der, contentStart, contentStart + element->contentSize, fields);
    }
}

// Hostile documents: nothing is read from them, and nothing is read outside
// their bytes (the sanitizer watches every case).
TEST(PolicyDocuments, HostileBytesAreNotRead)
{
    const std::string& genuine = hostileBase().der;
    ASSERT_TRUE(readHostile(genuine).has_value());
    for (std::size_t length = 0; length < genuine.size(); ++length)
        EXPECT_FALSE(readHostile(genuine.substr(0, length)).has_value()) << "cut at " << length;
    EXPECT_FALSE(readHostile(genuine + std::string(1, '\0')).has_value());

    // Every length, of every element, made to end one byte past what encloses it.
    std::vector<LengthField> fields;
    lengthFields(genuine, 0, genuine.size(), fields);
    std::size_t made = 0;
    for (const LengthField& field : fields) {
        const std::size_t wanted = field.enclosingEnd - field.contentStart + 1;
        std::string bytes = genuine;
        if (field.octets == 1 && wanted < 0x80) {
            bytes[field.at] = static_cast<char>(wanted);
        } else if (field.octets > 1 && wanted >> (8 * (field.octets - 1)) == 0) {
            for (std::size_t k = 0; k + 1 < field.octets; ++k)
                bytes[field.at + field.octets - 1 - k] = static_cast<char>((wanted >> (8 * k)) & 0xff);
        } else {
            continue;
        }
        ++made;
        EXPECT_FALSE(readHostile(bytes).has_value()) << "length at " << field.at;
    }
    EXPECT_GT(made, fields.size() / 2) << fields.size();

    // Nesting far deeper than any policy: as the document, in a trust point's
    // certificate (a part not read) and as its set.
    EXPECT_FALSE(readHostile(nested(100000)).has_value());
    for (const std::string& inner : {nested(100000), nested(41)}) {
        PolicySpec spec = testpolicy::defaultPolicy(PolicyKind::AdRb);
        signerSets(spec, Sets{{{policyA}}});
        spec.signerTrustPoints->at(0).certificateDer = inner;
        EXPECT_FALSE(AcceptedCertificatePolicies::read(testpolicy::buildPolicy(spec), spec.policyOid,
                                                       testpolicy::sha256(testpolicy::buildSignPolicyInfo(spec)))
                         .has_value());
    }
    // An indefinite length, which DER excludes, around the whole document.
    EXPECT_FALSE(readHostile(std::string("\x30\x80", 2) + genuine.substr(genuine[1] == '\x82' ? 4 : 3) +
                             std::string(2, '\0'))
                     .has_value());
}

struct ElementsCase {
    const char* name;
    std::string bytes;
    std::size_t elements;  // read before the end or the failure
    bool failed;
};

void PrintTo(const ElementsCase& c, std::ostream* os)
{
    *os << c.name;
}

class DerElements : public ::testing::TestWithParam<ElementsCase> {};

// The reader's own refusals, each from a buffer of exactly its bytes.
TEST_P(DerElements, AreReadWithinTheirBytes)
{
    const auto& c = GetParam();
    const std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
    DerReader reader(bytes.data(), bytes.size());
    std::size_t read = 0;
    while (reader.next())
        ++read;
    EXPECT_EQ(read, c.elements);
    EXPECT_EQ(reader.failed(), c.failed);
    EXPECT_EQ(reader.atEnd(), !c.failed);
    EXPECT_FALSE(reader.next().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DerElements,
    ::testing::Values(ElementsCase{"Nothing", "", 0, false},
                      ElementsCase{"TwoElements", std::string("\x30\x00\x04\x01\x61", 5), 2, false},
                      ElementsCase{"LongFormLength", std::string("\x04\x81\x01\x61", 4), 1, false},
                      ElementsCase{"IndefiniteLength", std::string("\x30\x80\x00\x00", 4), 0, true},
                      ElementsCase{"ContentPastTheEnd", std::string("\x04\x05\x61\x62\x63", 5), 0, true},
                      ElementsCase{"HugeLength", std::string("\x04\x84\xff\xff\xff\xff\x61", 7), 0, true},
                      ElementsCase{"NineLengthOctets", std::string("\x04\x89") + std::string(9, '\x01'), 0, true},
                      ElementsCase{"LengthOctetsCut", std::string("\x04\x82\x01", 3), 0, true},
                      ElementsCase{"HighTagCut", std::string("\x1f\x81", 2), 0, true},
                      ElementsCase{"SecondHeaderCut", std::string("\x04\x01\x61\x04", 4), 1, true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(DerElements, ObjectIdentifiersAreReadOnlyWhenValid)
{
    const auto textOf = [](const std::string& bytes) {
        DerReader reader(bytes);
        const auto element = reader.next();
        return element ? hoststandin::pdf::oidText(*element) : std::string("(none)");
    };
    EXPECT_EQ(textOf(D::oid(policyA)), policyA);
    EXPECT_EQ(textOf(std::string("\x06\x00", 2)), "");
    EXPECT_EQ(textOf(std::string("\x06\x02\x2b\x80", 4)), "");   // the last arc unfinished
    EXPECT_EQ(textOf(std::string("\x26\x01\x2b", 3)), "");        // constructed
    EXPECT_EQ(textOf(std::string("\x04\x01\x2b", 3)), "");        // an OCTET STRING
}

} // namespace
