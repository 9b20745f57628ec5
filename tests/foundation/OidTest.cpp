// Object identifiers: parsing, text, copies, contains, the constants table, and
// identifiers from outside data that the ten-arc text model does not hold.
#include "Oid.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Content octets of an OBJECT IDENTIFIER, wrapped in a structure that owns nothing.
OBJECT_IDENTIFIER_t rawOid(const std::string& content)
{
    // The zero-initialised structure leaves every field other than buf and size empty. Because buf
    // points into content's own storage, the string must outlive the returned structure.
    OBJECT_IDENTIFIER_t oid{};
    oid.buf = reinterpret_cast<uint8_t*>(const_cast<char*>(content.data()));
    // The int cast narrows the string length; these test contents are a few bytes long.
    oid.size = static_cast<int>(content.size());
    return oid;
}

// derHex is nullptr for the entries whose DER is not checked; the test compares DER only when it
// is set.
struct ConstantCase {
    const char* name;
    const Oid* oid;
    const char* text;
    const char* derHex;  // DER of the value, checked for a sample of the table
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to print the parameter in
// failure messages, so a failure shows the case name instead of the struct's raw bytes.
void PrintTo(const ConstantCase& c, std::ostream* os)
{
    *os << c.name;
}

// The entry count is pinned to 40 by FortyAndTheSocketPrefix, so adding or removing an entry means
// updating that count too.
const ConstantCase kConstants[] = {
    {"POLICY_AD_RB", &OID_POLICY_AD_RB, "2.16.76.1.7.1.11", "0606604C0107010B"},
    {"POLICY_AD_RT", &OID_POLICY_AD_RT, "2.16.76.1.7.1.12", nullptr},
    {"POLICY_AD_RC", &OID_POLICY_AD_RC, "2.16.76.1.7.1.13", nullptr},
    {"POLICY_AD_RA", &OID_POLICY_AD_RA, "2.16.76.1.7.1.14", nullptr},
    {"POLICY_99_AD_RB", &OID_POLICY_99_AD_RB, "2.16.76.1.7.99.11", nullptr},
    {"POLICY_99_AD_RT", &OID_POLICY_99_AD_RT, "2.16.76.1.7.99.12", nullptr},
    {"POLICY_99_AD_RC", &OID_POLICY_99_AD_RC, "2.16.76.1.7.99.13", nullptr},
    {"POLICY_99_AD_RA", &OID_POLICY_99_AD_RA, "2.16.76.1.7.99.14", nullptr},
    {"POLICY_AD_RC_1", &OID_POLICY_AD_RC_1, "2.16.76.1.7.1.13.1", nullptr},
    {"POLICY_AD_RC_1_1", &OID_POLICY_AD_RC_1_1, "2.16.76.1.7.1.13.1.1", nullptr},
    {"POLICY_AD_RC_1_2", &OID_POLICY_AD_RC_1_2, "2.16.76.1.7.1.13.1.2", nullptr},
    {"POLICY_AD_RA_1", &OID_POLICY_AD_RA_1, "2.16.76.1.7.1.14.1", nullptr},
    {"POLICY_AD_RA_1_1", &OID_POLICY_AD_RA_1_1, "2.16.76.1.7.1.14.1.1", nullptr},
    {"POLICY_AD_RA_1_2", &OID_POLICY_AD_RA_1_2, "2.16.76.1.7.1.14.1.2", nullptr},
    {"MANDATED_PDF_SIG_DIC_ENTRIES", &OID_MANDATED_PDF_SIG_DIC_ENTRIES, "2.16.76.1.8.1", nullptr},
    {"DSS_DICTIONARY", &OID_DSS_DICTIONARY, "2.16.76.1.8.2", nullptr},
    {"POLICY_EXTENSION_3", &OID_POLICY_EXTENSION_3, "2.16.76.1.8.3", nullptr},
    {"DATA", &OID_DATA, "1.2.840.113549.1.7.1", "06092A864886F70D010701"},
    {"SIGNED_DATA", &OID_SIGNED_DATA, "1.2.840.113549.1.7.2", "06092A864886F70D010702"},
    {"CONTENT_TYPE", &OID_CONTENT_TYPE, "1.2.840.113549.1.9.3", nullptr},
    {"MESSAGE_DIGEST", &OID_MESSAGE_DIGEST, "1.2.840.113549.1.9.4", nullptr},
    {"SIGNING_TIME", &OID_SIGNING_TIME, "1.2.840.113549.1.9.5", nullptr},
    {"CT_TST_INFO", &OID_CT_TST_INFO, "1.2.840.113549.1.9.16.1.4", "060B2A864886F70D0109100104"},
    {"AA_TIME_STAMP_TOKEN", &OID_AA_TIME_STAMP_TOKEN, "1.2.840.113549.1.9.16.2.14", nullptr},
    {"AA_SIG_POLICY_ID", &OID_AA_SIG_POLICY_ID, "1.2.840.113549.1.9.16.2.15", nullptr},
    {"AA_SIGNING_CERTIFICATE_V2", &OID_AA_SIGNING_CERTIFICATE_V2, "1.2.840.113549.1.9.16.2.47",
     "060B2A864886F70D010910022F"},
    {"SPQ_URI", &OID_SPQ_URI, "1.2.840.113549.1.9.16.5.1", nullptr},
    {"SHA256", &OID_SHA256, "2.16.840.1.101.3.4.2.1", "0609608648016503040201"},
    {"AUTHORITY_INFO_ACCESS", &OID_AUTHORITY_INFO_ACCESS, "1.3.6.1.5.5.7.1.1", "06082B06010505070101"},
    {"KP_TIME_STAMPING", &OID_KP_TIME_STAMPING, "1.3.6.1.5.5.7.3.8", nullptr},
    {"CRL_DISTRIBUTION_POINTS", &OID_CRL_DISTRIBUTION_POINTS, "2.5.29.31", "0603551D1F"},
    {"CERTIFICATE_POLICIES", &OID_CERTIFICATE_POLICIES, "2.5.29.32", nullptr},
    {"EXT_KEY_USAGE", &OID_EXT_KEY_USAGE, "2.5.29.37", nullptr},
    {"AT_COMMON_NAME", &OID_AT_COMMON_NAME, "2.5.4.3", "0603550403"},
    {"AT_COUNTRY_NAME", &OID_AT_COUNTRY_NAME, "2.5.4.6", nullptr},
    {"AT_LOCALITY_NAME", &OID_AT_LOCALITY_NAME, "2.5.4.7", nullptr},
    {"AT_STATE_OR_PROVINCE_NAME", &OID_AT_STATE_OR_PROVINCE_NAME, "2.5.4.8", nullptr},
    {"AT_ORGANIZATION_NAME", &OID_AT_ORGANIZATION_NAME, "2.5.4.10", nullptr},
    {"AT_ORGANIZATIONAL_UNIT_NAME", &OID_AT_ORGANIZATIONAL_UNIT_NAME, "2.5.4.11", nullptr},
    {"AT_DISTINGUISHED_NAME", &OID_AT_DISTINGUISHED_NAME, "2.5.4.49", "0603550431"},
};

// Each byte becomes two uppercase hex digits, high nibble first, to match the derHex spelling. For
// example, byte 0x2A gives b >> 4 = 2 and b & 15 = 10, so "2A".
std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class OidConstant : public ::testing::TestWithParam<ConstantCase> {};

TEST_P(OidConstant, HasItsTextAndAParsedValueThatPrintsBack)
{
    const auto& c = GetParam();
    EXPECT_EQ(c.oid->str(), c.text);
    // ASSERT rather than EXPECT, so the dereference on the next line is never reached when the
    // value is empty.
    ASSERT_FALSE(c.oid->getValue().empty());
    EXPECT_GT(c.oid->getValue()->size, 0);
    // Printing the parsed value must give back exactly the constant's text, which checks the parse
    // in both directions.
    EXPECT_EQ(oidToText(c.oid->getValue().get()), c.text);
    if (c.derHex) {
        EXPECT_EQ(hexOf(c.oid->getValue().encodeDer()), c.derHex);
    }
}

// The name generator turns each entry's name field into the test name, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, OidConstant, ::testing::ValuesIn(kConstants),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(OidConstants, FortyAndTheSocketPrefix)
{
    // The element count comes from the array size, so it tracks the table rather than any count
    // kept elsewhere.
    EXPECT_EQ(sizeof(kConstants) / sizeof(kConstants[0]), 40u);
    EXPECT_EQ(SOCKET_URL_PREFIX, "socket://");
    EXPECT_EQ(SOCKET_URL_PREFIX.size(), 9u);
}

// parsed says whether the text should yield encoded arcs (a value of size above zero) or an empty
// value.
struct TextCase {
    const char* name;
    std::string text;
    bool parsed;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class OidFromText : public ::testing::TestWithParam<TextCase> {};

TEST_P(OidFromText, KeepsTheTextAndParsesOnlyWellFormedIdentifiers)
{
    const auto& c = GetParam();
    const Oid oid(c.text);
    EXPECT_EQ(oid.str(), c.text);
    // Even rejected text leaves an allocated value, which is what makes the size check on the next
    // line safe.
    ASSERT_FALSE(oid.getValue().empty()) << "the value is always allocated";
    EXPECT_EQ(oid.getValue()->size > 0, c.parsed);
    // A rejected text prints as the empty string, not as a partial identifier.
    EXPECT_EQ(oidToText(oid.getValue().get()), c.parsed ? c.text : "");
}

// Ten arcs is accepted and eleven is not, yet 2.999.4294967296 parses even though its last arc
// equals 2^32. The check is on the count of arcs, not on their width. EmbeddedNul builds its
// string with an explicit length of 6 so the NUL after "1.2" is kept, and the whole text is
// refused rather than read as "1.2".
INSTANTIATE_TEST_SUITE_P(
    Cases, OidFromText,
    ::testing::Values(TextCase{"TwoArcs", "1.2", true}, TextCase{"TenArcs", "1.2.3.4.5.6.7.8.9.10", true},
                      TextCase{"ElevenArcs", "1.2.3.4.5.6.7.8.9.10.11", false},
                      TextCase{"Letters", "abc", false}, TextCase{"Empty", "", false},
                      TextCase{"OneArc", "1", false}, TextCase{"FirstArcAboveTwo", "3.1", false},
                      TextCase{"StrayCharacters", "1.2.3x", false}, TextCase{"StrayInside", "1.2.x.3", false},
                      TextCase{"TrailingDot", "1.2.", false}, TextCase{"DoubleDot", "1..2", false},
                      TextCase{"Negative", "1.-2", false}, TextCase{"EmbeddedNul", std::string("1.2\0.3", 6), false},
                      TextCase{"LargeArc", "2.999.4294967296", true}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(Oid, CopiesKeepTextAndEncoding)
{
    // The three texts cover a valid identifier, text that never parses and one arc past the limit,
    // so copying is checked for both filled and empty values.
    for (const char* text : {"2.16.76.1.7.1.13.1.1", "abc", "1.2.3.4.5.6.7.8.9.10.11"}) {
        const Oid source(text);
        const Oid copy(source);
        EXPECT_EQ(copy.str(), source.str());
        EXPECT_EQ(copy.getValue().encodeDer(), source.getValue().encodeDer());
        // Different addresses show that the copy holds its own structure instead of sharing the
        // source's.
        EXPECT_NE(copy.getValue().get(), source.getValue().get());
        // The target starts with a different parsed value, so the assignment must replace that
        // value, not keep it.
        Oid assigned("1.2");
        assigned = source;
        EXPECT_EQ(assigned.str(), source.str());
        EXPECT_EQ(assigned.getValue().encodeDer(), source.getValue().encodeDer());
    }
}

// contains compares text, not arcs. "2.16.76.1.7.1.11" contains "2.16.76.1.7.1.1" although arc 11
// is not arc 1. The empty text is contained in any identifier, and non-numeric text still matches.
TEST(Oid, ContainsIsAPlainSubstringTest)
{
    EXPECT_FALSE(OID_POLICY_AD_RC.contains(OID_POLICY_AD_RC_1_1));
    EXPECT_TRUE(OID_POLICY_AD_RC_1_1.contains(OID_POLICY_AD_RC));
    EXPECT_TRUE(Oid("2.16.76.1.7.1.11").contains(Oid("2.16.76.1.7.1.1")));
    EXPECT_TRUE(Oid("1.2").contains(Oid("")));
    EXPECT_TRUE(Oid("abc").contains(Oid("b")));
}

TEST(Oid, FromAStructureTakesTextAndValue)
{
    const Oid source("1.2.840.113549.1.9.16.2.47");
    // Built from a structure, the text is produced from the arcs, so it equals the source text and
    // the value encodes the same bytes.
    const Oid fromPointer(source.getValue().get());
    EXPECT_EQ(fromPointer.str(), source.str());
    EXPECT_EQ(fromPointer.getValue().encodeDer(), source.getValue().encodeDer());

    const Oid fromView(View<OBJECT_IDENTIFIER_t>(source.getValue().get(), &asn_DEF_OBJECT_IDENTIFIER));
    EXPECT_EQ(fromView.str(), source.str());

    // A null structure gives empty text and a size-zero value that is still allocated, since size
    // is read through it.
    const Oid fromNull(static_cast<const OBJECT_IDENTIFIER_t*>(nullptr));
    EXPECT_EQ(fromNull.str(), "");
    EXPECT_EQ(fromNull.getValue()->size, 0);
}

struct OutsideCase {
    const char* name;
    std::string content;  // content octets
    const char* text;     // "" when unreadable
};

void PrintTo(const OutsideCase& c, std::ostream* os)
{
    *os << c.name;
}

class OidFromOutside : public ::testing::TestWithParam<OutsideCase> {};

// The same outside bytes go through three paths: direct printing, copyOidArcs and the Oid
// constructor. All three must agree on the text, and the copy must reproduce the content octets
// byte for byte.
TEST_P(OidFromOutside, PrintsExactlyAndCopiesTheEncodedBytes)
{
    const auto& c = GetParam();
    OBJECT_IDENTIFIER_t raw = rawOid(c.content);
    EXPECT_EQ(oidToText(&raw), c.text);

    Seq<OBJECT_IDENTIFIER_t> copy(&asn_DEF_OBJECT_IDENTIFIER);
    // copyOidArcs must succeed for every non-empty source, the unreadable ones included, because
    // it copies bytes without printing them. ASSERT stops the dereference of copy below if it
    // fails.
    ASSERT_TRUE(copyOidArcs(copy.get(), &raw));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy->buf), static_cast<std::size_t>(copy->size)), c.content);
    EXPECT_EQ(oidToText(copy.get()), c.text);

    const Oid oid(&raw);
    EXPECT_EQ(oid.str(), c.text);
    EXPECT_EQ(oidToText(oid.getValue().get()), c.text);
}

// Outside data is not bound by the ten-arc parse limit, so twelve arcs print. Arcs up to 2^64 - 1
// print exactly; one arc past 64 bits, a truncated arc or a non-minimal arc prints as "".
INSTANTIATE_TEST_SUITE_P(
    Cases, OidFromOutside,
    ::testing::Values(
        OutsideCase{"TwelveArcs", std::string("\x2A\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 11),
                    "1.2.3.4.5.6.7.8.9.10.11.12"},
        OutsideCase{"ArcAt2To31", std::string("\x2A\x88\x80\x80\x80\x00", 6), "1.2.2147483648"},
        OutsideCase{"ArcAt2To32", std::string("\x2A\x90\x80\x80\x80\x00", 6), "1.2.4294967296"},
        OutsideCase{"ArcAt2To64Minus1", std::string("\x2A\x81\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 11),
                    "1.2.18446744073709551615"},
        OutsideCase{"LargeSecondArcUnderTwo", std::string("\x88\x37", 2), "2.999"},
        OutsideCase{"ArcBeyond64Bits", std::string("\x2A\x82\x80\x80\x80\x80\x80\x80\x80\x80\x00", 11), ""},
        OutsideCase{"Truncated", std::string("\x2A\x86", 2), ""},
        OutsideCase{"NonMinimal", std::string("\x2A\x80\x01", 3), ""}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// The destination is filled first so that a later unchanged DER proves the failed copies left it
// alone.
TEST(CopyOidArcs, MissingOrEmptySourceLeavesTheDestination)
{
    Seq<OBJECT_IDENTIFIER_t> destination(&asn_DEF_OBJECT_IDENTIFIER);
    ASSERT_TRUE(copyOidArcs(destination.get(), OID_SHA256.getValue().get()));
    const std::string before = destination.encodeDer();
    OBJECT_IDENTIFIER_t empty{};
    // A null source and a size-zero source both make copyOidArcs return false without touching the
    // destination.
    EXPECT_FALSE(copyOidArcs(destination.get(), nullptr));
    EXPECT_FALSE(copyOidArcs(destination.get(), &empty));
    EXPECT_EQ(destination.encodeDer(), before);
    EXPECT_EQ(oidToText(nullptr), "");
    EXPECT_EQ(oidToText(&empty), "");
}

TEST(CopyOid, FillsAMemberFromAView)
{
    // The member lives on the stack and starts empty; copyOid fills its buffer, which this test
    // then owns.
    OBJECT_IDENTIFIER_t member{};
    EXPECT_TRUE(copyOid(member, View<OBJECT_IDENTIFIER_t>(OID_DATA.getValue().get())));
    EXPECT_EQ(oidToText(&member), "1.2.840.113549.1.7.1");
    // The last argument 1 frees only the member's contents, because the structure itself is a
    // stack object.
    asn_DEF_OBJECT_IDENTIFIER.free_struct(&asn_DEF_OBJECT_IDENTIFIER, &member, 1);
}

}  // namespace
