// The value-level rules of the policy checks: date texts, mandated attribute
// types, validation-value codes and PdfEntry values.
#include "validation/PadesVerifier.h"

#include "support/pki/TestPki.h"

#include <CMSAttrs.h>
#include <SignedAttributes.h>
#include <UnsignedAttributes.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testpki::derOid;
using testpki::derTlv;

const std::string kA = "1.2.840.113549.1.9.3";
const std::string kB = "1.2.840.113549.1.9.4";
const std::string kC = "1.2.840.113549.1.9.16.2.15";

// Encodes the OIDs as one SEQUENCE and decodes it as a CMSAttrs rule. A failed decode throws, so a
// bad fixture cannot pass as an empty rule.
Seq<CMSAttrs_t> mandated(const std::vector<std::string>& oids)
{
    std::string content;
    for (const auto& oid : oids)
        content += derOid(oid);
    auto decoded = Seq<CMSAttrs_t>::decodeDer(&asn_DEF_CMSAttrs, derTlv(0x30, content));
    if (decoded.empty())
        throw std::runtime_error("CMSAttrs fixture does not decode");
    return decoded;
}

// A SET OF attributes, each with one NULL value, in the order given (the
// decoder does not insist on DER order).
std::string attributeSet(const std::vector<std::string>& types)
{
    std::string content;
    for (const auto& type : types)
        content += derTlv(0x30, derOid(type) + derTlv(0x31, std::string("\x05\x00", 2)));
    return derTlv(0x31, content);
}

struct AttributeCase {
    const char* name;
    std::vector<std::string> mandated;
    std::optional<std::vector<std::string>> present;  // nullopt: the SignerInfo has no such set
    bool expected;
};

void PrintTo(const AttributeCase& c, std::ostream* os)
{
    *os << c.name;
}

class MandatedAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(MandatedAttributes, EveryMandatedTypeMustOccur)
{
    const AttributeCase& c = GetParam();
    const Seq<CMSAttrs_t> rule = mandated(c.mandated);
    // With no set, the answer is true only when nothing is mandated, and the signed and unsigned
    // overloads must agree.
    if (!c.present) {
        EXPECT_EQ(PadesVerifier::checkMandatedAttributes(*rule, static_cast<const SignedAttributes_t*>(nullptr)),
                  c.expected);
        EXPECT_EQ(PadesVerifier::checkMandatedAttributes(*rule, static_cast<const UnsignedAttributes_t*>(nullptr)),
                  c.expected);
        return;
    }
    // The same DER decodes both as SignedAttributes and as UnsignedAttributes, so both overloads
    // are checked on identical content.
    const std::string der = attributeSet(*c.present);
    const auto signedSet = Seq<SignedAttributes_t>::decodeDer(&asn_DEF_SignedAttributes, der);
    const auto unsignedSet = Seq<UnsignedAttributes_t>::decodeDer(&asn_DEF_UnsignedAttributes, der);
    ASSERT_FALSE(signedSet.empty());
    ASSERT_FALSE(unsignedSet.empty());
    EXPECT_EQ(PadesVerifier::checkMandatedAttributes(*rule, signedSet.get()), c.expected);
    EXPECT_EQ(PadesVerifier::checkMandatedAttributes(*rule, unsignedSet.get()), c.expected);
}

// Worked cases: mandated {kA, kB} against present {kA, kA} fails, because a repeated type counts
// once. Mandated {kA, kA} against present {kA} passes, because a repeated requirement also counts
// once. Order never matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, MandatedAttributes,
    ::testing::Values(AttributeCase{"NothingMandatedNoSet", {}, std::nullopt, true},
                      AttributeCase{"NothingMandated", {}, std::vector<std::string>{kA}, true},
                      AttributeCase{"MandatedButNoSet", {kA}, std::nullopt, false},
                      AttributeCase{"AllPresentInOtherOrder", {kA, kB}, std::vector<std::string>{kC, kB, kA}, true},
                      AttributeCase{"OneMissing", {kA, kB}, std::vector<std::string>{kA, kC}, false},
                      AttributeCase{"TwiceOneTypeDoesNotStandForAnother", {kA, kB},
                                    std::vector<std::string>{kA, kA}, false},
                      AttributeCase{"MandatedTwicePresentOnce", {kA, kA}, std::vector<std::string>{kA}, true}),
    [](const auto& i) { return std::string(i.param.name); });

struct DateCase {
    const char* name;
    std::string a;
    std::string b;
    int expected;
};

void PrintTo(const DateCase& c, std::ostream* os)
{
    *os << c.name;
}

class DateTexts : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTexts, CompareAsUnsignedByteStrings)
{
    const DateCase& c = GetParam();
    // Checking both argument orders pins the sign: for these cases the result is exactly -1, 0 or
    // 1, and it is negated when the arguments are swapped.
    EXPECT_EQ(PadesVerifier::compareDateTexts(c.a, c.b), c.expected);
    EXPECT_EQ(PadesVerifier::compareDateTexts(c.b, c.a), -c.expected);
}

// PrefixFirst and EmptyFirst show that a text which is a prefix of another sorts first.
// HighBytesAreUnsigned shows 0xC3 sorting above 'Z', an order that signed chars would reverse.
// ZeroByteEndsText shows that the six-byte text stops at its NUL and so equals "2024".
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTexts,
    ::testing::Values(DateCase{"Equal", "20240101000000Z", "20240101000000Z", 0},
                      DateCase{"OneSecondEarlier", "20240101000000Z", "20240101000001Z", -1},
                      DateCase{"YearDecides", "20391231235959Z", "20400101000000Z", -1},
                      DateCase{"PrefixFirst", "2024", "20240101000000Z", -1},
                      DateCase{"EmptyFirst", "", "20240101000000Z", -1},
                      DateCase{"HighBytesAreUnsigned", "2024\xC3", "2024Z", 1},
                      DateCase{"ZeroByteEndsText", std::string("2024\0" "9", 6), "2024", 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ValidationValues, CodeAgainstKindsOfValidationData)
{
    // code, kinds -> verdict (the current verdict is true)
    const bool table[4][3] = {
        {true, false, false},  // 0: none
        {false, true, false},  // 1: exactly one kind
        {true, true, true},    // 2: anything
        {false, false, true},  // 3: CRLs and OCSP responses
    };
    // Every code from 0 to 3 is tried against every kinds count from 0 to 2, with the current
    // verdict true. kinds counts the kinds of validation data present, as the rows for codes 0 and
    // 1 show.
    for (int code = 0; code < 4; ++code)
        for (int kinds = 0; kinds < 3; ++kinds)
            EXPECT_EQ(PadesVerifier::validationValueVerdict(code, kinds, true), table[code][kinds])
                << "code " << code << " kinds " << kinds;
    // For the codes outside the table, 4 and 255, the verdict returned equals the current verdict
    // passed in.
    EXPECT_TRUE(PadesVerifier::validationValueVerdict(4, 0, true));
    EXPECT_FALSE(PadesVerifier::validationValueVerdict(255, 2, false));
}

struct EntryCase {
    const char* name;
    std::string octets;
    bool ok;
    std::string content;
};

void PrintTo(const EntryCase& c, std::ostream* os)
{
    *os << c.name;
}

class PdfEntryValues : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PdfEntryValues, ReadAsOneBoundedTlv)
{
    const EntryCase& c = GetParam();
    // value borrows the bytes of the case's own string; the case returned by GetParam outlives the
    // call.
    OCTET_STRING_t value{};
    value.buf = reinterpret_cast<uint8_t*>(const_cast<char*>(c.octets.data()));
    value.size = static_cast<decltype(value.size)>(c.octets.size());
    // A preset that no case expects, so a passing case shows that content was written. On failure
    // the content is not examined.
    std::string content = "unchanged";
    EXPECT_EQ(PadesVerifier::pdfEntryContent(value, content), c.ok);
    if (c.ok) {
        EXPECT_EQ(content, c.content);
    }
}

// Each value is one tag, a length and the content. Short and long length forms are read and bytes
// after the content are ignored. A length running past the octets, an indefinite length, too many
// length octets, a lone tag and no bytes at all each fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, PdfEntryValues,
    ::testing::Values(EntryCase{"ShortForm", "\x0C\x03Sig", true, "Sig"},
                      EntryCase{"LongForm", "\x0C\x81\x03Sig", true, "Sig"},
                      EntryCase{"TwoLengthOctets", std::string("\x04\x82\x00\x02" "ab", 6), true, "ab"},
                      EntryCase{"Integer", std::string("\x02\x01\x03", 3), true, "\x03"},
                      EntryCase{"BytesAfterTheValueIgnored", "\x0C\x03Sigxyz", true, "Sig"},
                      EntryCase{"EmptyContent", std::string("\x0C\x00", 2), true, ""},
                      EntryCase{"LengthBeyondOctets", "\x0C\x09Sig", false, ""},
                      EntryCase{"LongLengthBeyondOctets", "\x0C\x84\xFF\xFF\xFF\xFF", false, ""},
                      EntryCase{"IndefiniteLength", "\x0C\x80Sig", false, ""},
                      EntryCase{"TooManyLengthOctets", std::string("\x0C\x85\x00\x00\x00\x00\x03Sig", 10), false, ""},
                      EntryCase{"TagOnly", "\x0C", false, ""},
                      EntryCase{"Empty", "", false, ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(OidEquality, ByDottedText)
{
    // Equality compares the dotted text, so an OID that is a prefix of another is not equal to it.
    EXPECT_TRUE(Oid("2.16.76.1.7.1.11.1.1") == Oid("2.16.76.1.7.1.11.1.1"));
    EXPECT_FALSE(Oid("2.16.76.1.7.1.11.1") == Oid("2.16.76.1.7.1.11.1.1"));
}

TEST(DigestOf, Sha256OfTheBytes)
{
    const BinaryData digest = digestOf(digest::SHA256_ALGORITHM, BinaryData(std::string("abc")));
    // toHex writes upper-case digits, as the expected text shows.
    EXPECT_EQ(toHex(digest), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

}  // namespace
