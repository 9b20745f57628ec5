// BinaryData and the shared text helpers.
#include "BinaryData.h"

#include <OCTET_STRING.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <ctime>
#include <ostream>
#include <string>

namespace {

// BIO_get_mem_data gives the unread part of a memory BIO without consuming it. A non-positive
// length yields an empty string, so the pointer is never read then.
std::string bioContent(const BinaryData& data)
{
    char* p = nullptr;
    const long n = BIO_get_mem_data(data.getBio(), &p);
    return n > 0 ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

TEST(BinaryData, EveryConstructorFillsVectorAndBio)
{
    // The bytes include a zero and 0xFF, so a constructor that stopped at a zero byte or mangled
    // high bytes would fail.
    const std::string raw("a\0b\xFF", 4);
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    OCTET_STRING_t octets{};
    // The const_cast is needed only because OCTET_STRING_t holds a non-const buffer. octets does
    // not own these bytes and is never freed.
    octets.buf = const_cast<uint8_t*>(p);
    octets.size = 4;
    // The constructors take a string, a pointer with a length, a vector and an OCTET_STRING, and
    // each must give the same bytes, size and BIO content.
    const BinaryData values[] = {BinaryData(raw), BinaryData(p, raw.size()),
                                 BinaryData(std::vector<unsigned char>(raw.begin(), raw.end())), BinaryData(octets)};
    for (const BinaryData& v : values) {
        EXPECT_EQ(v.toString(), raw);
        EXPECT_EQ(v.size(), 4u);
        EXPECT_EQ(bioContent(v), raw);
    }
}

TEST(BinaryData, EmptyAndNullSourcesGiveEmptyContent)
{
    const unsigned char one = 7;
    OCTET_STRING_t none{};
    // A null pointer with length 5, a real pointer with length 0 and an OCTET_STRING with a null
    // buf all count as empty.
    const BinaryData values[] = {BinaryData(), BinaryData(nullptr, 5), BinaryData(&one, 0), BinaryData(std::string()),
                                 BinaryData(none)};
    for (const BinaryData& v : values) {
        EXPECT_TRUE(v.empty());
        // Even empty data has a BIO, and that BIO reads nothing.
        ASSERT_NE(v.getBio(), nullptr);
        EXPECT_EQ(bioContent(v), "");
    }
}

TEST(BinaryData, CopiesAndAssignmentsAreIndependentWithFreshBios)
{
    BinaryData a(std::string("hello"));
    char buf[3];
    ASSERT_EQ(BIO_read(a.getBio(), buf, 3), 3);  // a's BIO is partly consumed
    // The copy shows all of "hello" even though three bytes of a's BIO were read. So the copy's
    // BIO is built from the bytes, not from a's BIO.
    BinaryData b(a);
    EXPECT_EQ(bioContent(b), "hello");
    EXPECT_NE(a.getBio(), b.getBio());
    // bytes is a public vector, and writing through the copy must leave a unchanged.
    b.bytes[0] = 'j';
    EXPECT_EQ(a.toString(), "hello");

    BinaryData c(std::string("x"));
    c = b;
    EXPECT_EQ(c.toString(), "jello");
    EXPECT_EQ(bioContent(c), "jello");
    c = c;  // self-assignment keeps the content
    EXPECT_EQ(bioContent(c), "jello");
}

TEST(BinaryData, MovesTakeTheBytesAndLeaveTheSourceEmpty)
{
    BinaryData a(std::string("abc"));
    BIO* bio = a.getBio();
    // A move hands over the BIO pointer itself instead of building a fresh one.
    BinaryData b(std::move(a));
    EXPECT_EQ(b.toString(), "abc");
    EXPECT_EQ(b.getBio(), bio);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    EXPECT_EQ(bioContent(a), "");
    BinaryData c(std::string("x"));
    c = std::move(b);
    EXPECT_EQ(c.toString(), "abc");
    EXPECT_EQ(bioContent(c), "abc");
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(BinaryData, BioHoldsTheBytesOfItsFirstUseAndIsNotUpdatedLater)
{
    BinaryData a(std::string("abc"));
    // This byte is added before the first getBio, so the BIO includes it. The next byte comes
    // after, so the BIO never shows it.
    a.bytes.push_back('d');
    EXPECT_EQ(bioContent(a), "abcd");
    a.bytes.push_back('e');
    EXPECT_EQ(bioContent(a), "abcd");
    // Assigning a new object drops the old BIO, so the next use shows "xyz".
    a = BinaryData(std::string("xyz"));  // assignment starts afresh
    EXPECT_EQ(bioContent(a), "xyz");
}

TEST(BinaryData, ViewBioReadsTheVectorInPlace)
{
    const BinaryData a(std::string("a\0bc", 4));
    // viewBio returns a separately owned, read-only BIO over the vector's own storage. It must not
    // outlive a or be used after bytes reallocates.
    BinaryData::BioPtr view = a.viewBio();
    char* p = nullptr;
    const long n = BIO_get_mem_data(view.get(), &p);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(static_cast<const void*>(p), static_cast<const void*>(a.bytes.data()));  // no copy
    EXPECT_LE(BIO_write(view.get(), "d", 1), 0);  // read-only
    char buf[8] = {};
    EXPECT_EQ(BIO_read(view.get(), buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), std::string("a\0bc", 4));
    EXPECT_EQ(bioContent(a), std::string("a\0bc", 4));  // the object's own BIO is another

    // Empty data still gives a non-null view BIO, and that BIO reads nothing.
    BinaryData::BioPtr empty = BinaryData().viewBio();
    ASSERT_NE(empty, nullptr);
    EXPECT_LE(BIO_read(empty.get(), buf, sizeof buf), 0);
}

TEST(BinaryData, BioStaysAReadWriteMemoryBio)
{
    BinaryData a(std::string("abc"));
    // Writing to getBio's BIO appends after the unread bytes but never changes bytes itself.
    ASSERT_EQ(BIO_write(a.getBio(), "de", 2), 2);
    char buf[8] = {};
    ASSERT_EQ(BIO_read(a.getBio(), buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "abcde");
    EXPECT_EQ(a.toString(), "abc");
    EXPECT_LE(BIO_read(a.getBio(), buf, sizeof buf), 0);  // consumed
}

struct RfindCase {
    const char* name;
    std::string hay;
    std::string needle;
    std::size_t expected;
};

void PrintTo(const RfindCase& c, std::ostream* os)
{
    *os << c.name;
}

class BinaryDataRfind : public ::testing::TestWithParam<RfindCase> {};

// rfind gives the start offset of the last match and std::string::npos when there is none or the
// needle is longer. For an empty needle it gives the hay's size, as std::string::rfind does. For
// "aaaa" and "aa" the matches start at 0, 1 and 2, so the answer is 2.
TEST_P(BinaryDataRfind, FindsTheLastOccurrence)
{
    const auto& c = GetParam();
    EXPECT_EQ(BinaryData(c.hay).rfind(BinaryData(c.needle)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryDataRfind,
    ::testing::Values(RfindCase{"TwiceGivesLater", "xxETSIyyETSIzz", "ETSI", 8},
                      RfindCase{"AtStart", "ETSI.CAdES", "ETSI", 0},
                      RfindCase{"AtEnd", "abcabc", "bc", 4},
                      RfindCase{"Overlapping", "aaaa", "aa", 2},
                      RfindCase{"ZeroBytesAreOrdinary", std::string("a\0b\0b", 5), std::string("\0b", 2), 3},
                      RfindCase{"Absent", "abcdef", "xyz", std::string::npos},
                      RfindCase{"NeedleLonger", "ab", "abc", std::string::npos},
                      RfindCase{"EmptyNeedle", "abc", "", 3},
                      RfindCase{"BothEmpty", "", "", 0},
                      RfindCase{"EmptyHay", "", "a", std::string::npos}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// Each byte becomes two upper-case hex digits, so 0x00 keeps its leading zero and empty input
// gives "".
TEST(TextHelpers, ToHexIsUpperCaseWithoutSeparators)
{
    const struct {
        std::string in;
        const char* out;
    } cases[] = {{"", ""}, {std::string("\x00\xAB", 2), "00AB"}, {"\x01\x7F\x80\xFF", "017F80FF"}};
    for (const auto& c : cases)
        EXPECT_EQ(toHex(BinaryData(c.in)), c.out);
}

TEST(TextHelpers, Sha1OfGivesFortyUpperCaseDigits)
{
    // These are the standard SHA-1 digests of empty input and of "abc", written in upper-case hex.
    EXPECT_EQ(sha1Of({}), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(sha1Of({'a', 'b', 'c'}), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// Each Latin-1 byte becomes the code point of the same value. Bytes below 0x80 stay as they are,
// and higher ones take two bytes: 0xE7 is 11100111, which splits into 110 00011 and 10 100111,
// giving C3 A7.
TEST(TextHelpers, Latin1ToUtf8)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xE7", "\xC3\xA7"},
        {"Valida\xE7\xE3o", "Valida\xC3\xA7\xC3\xA3o"},
        {"\x80", "\xC2\x80"},  // U+0080, not the euro sign of Windows-1252
        {"\x9F", "\xC2\x9F"},
        {"\xFF", "\xC3\xBF"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(latin1ToUtf8(c.in), c.out);
}

TEST(TextHelpers, CurrentTimeIsUtcTimeOfNow)
{
    // Reading the clock before and after brackets the call, so the check holds even if a second
    // ticks over during it.
    const std::time_t before = std::time(nullptr);
    const std::string now = currentTime();
    const std::time_t after = std::time(nullptr);
    // Twelve digits, YYMMDDHHMMSS, plus the Z make 13 characters.
    ASSERT_EQ(now.size(), 13u);
    EXPECT_EQ(now.back(), 'Z');
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(now[i]))) << now;
    char a[16], b[16];
    // One tm serves both calls because strftime uses each result before the next gmtime_r
    // overwrites it.
    std::tm tm{};
    std::strftime(a, sizeof(a), "%y%m%d%H%M%SZ", gmtime_r(&before, &tm));
    std::strftime(b, sizeof(b), "%y%m%d%H%M%SZ", gmtime_r(&after, &tm));
    // Same fixed-width form within one century: text order is time order.
    EXPECT_LE(std::string(a), now);
    EXPECT_LE(now, std::string(b));
}

}  // namespace
