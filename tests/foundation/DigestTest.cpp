// Digest objects: known answers (FIPS 180 examples), incremental feeding and the
// factory's codes.
#include "Digest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Copies each character of s into one byte with no terminator added, so an empty string gives an
// empty vector.
std::vector<unsigned char> bytesOf(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// The text is 56 bytes. With a 64-byte block, the 0x80 pad byte and the 8-byte length no longer
// fit after it (56 + 1 + 8 = 65), so SHA-1 and SHA-256 spill into a second block.
const char* const kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// The input is `text` repeated `times` times, made when the test runs (the
// million-byte one is not built while the program starts).
struct KnownAnswer {
    const char* name;
    int code;
    const char* text;
    const char* hex;
    std::size_t times = 1;

    std::string input() const
    {
        std::string all;
        // Reserves the whole size once; for Sha256MillionA that is 1 × 1000000, one million bytes.
        all.reserve(std::char_traits<char>::length(text) * times);
        for (std::size_t i = 0; i < times; ++i)
            all += text;
        return all;
    }
};

// Lets gtest show a case by its name field rather than dumping the struct's bytes.
void PrintTo(const KnownAnswer& c, std::ostream* os)
{
    *os << c.name;
}

// The codes follow the factory: 1 makes SHA1, 2 makes SHA256 and 3 makes SHA512. The expected hex
// is upper-case because toHex's output is compared with it exactly.
const KnownAnswer kAnswers[] = {
    {"Sha1Empty", 1, "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    {"Sha1Abc", 1, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {"Sha1TwoBlocks", 1, kTwoBlocks, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
    {"Sha256Empty", 2, "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    {"Sha256Abc", 2, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {"Sha256TwoBlocks", 2, kTwoBlocks, "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
    {"Sha256MillionA", 2, "a", "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0", 1000000},
    {"Sha512Empty", 3, "",
     "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD4741"
     "7A81A538327AF927DA3E"},
    {"Sha512Abc", 3, "abc",
     "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D4423643C"
     "E80E2A9AC94FA54CA49F"},
    {"Sha512TwoBlocks", 3, kTwoBlocks,
     "204A8FC6DDA82F0A0CED7BEB8E08A41657C16EF468B228A8279BE331A703C33596FD15C13B1B07F9AA1D3BEA57789CA031AD85C7A71DD7"
     "0354EC631238CA3445"},
};

class DigestKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(DigestKnownAnswer, OneShot)
{
    const auto& c = GetParam();
    auto d = digest::create(c.code);
    ASSERT_TRUE(d);
    // There are two hex digits per byte, so 40 digits give 20 bytes for SHA-1, 64 give 32 for
    // SHA-256 and 128 give 64 for SHA-512.
    EXPECT_EQ(d->digestLength, std::string(c.hex).size() / 2);
    d->update(bytesOf(c.input()));
    const BinaryData value = d->digest();
    EXPECT_EQ(value.size(), d->digestLength);
    EXPECT_EQ(toHex(value), c.hex);
}

TEST_P(DigestKnownAnswer, InPiecesWithEmptyUpdatesBetween)
{
    const auto& c = GetParam();
    // Single bytes for the short inputs, odd-sized pieces for the long one.
    const std::string input = c.input();
    // For the million-byte input, 1003 pieces of 997 bytes come to 999991, and substr clamps the
    // last piece to the 9 bytes left.
    const std::size_t piece = input.size() > 1000 ? 997 : 1;
    auto d = digest::create(c.code);
    ASSERT_TRUE(d);
    // Empty updates before, between and after the pieces must leave the result unchanged.
    d->update({});
    for (std::size_t at = 0; at < input.size(); at += piece) {
        d->update(bytesOf(input.substr(at, piece)));
        d->update({});
    }
    // final writes into a buffer the caller supplies, so the buffer is sized to digestLength.
    std::vector<unsigned char> out(d->digestLength);
    d->final(out.data());
    EXPECT_EQ(toHex(BinaryData(out)), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Fips180, DigestKnownAnswer, ::testing::ValuesIn(kAnswers),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(DigestFactory, UnknownCodesGiveNoObject)
{
    for (int code : {0, 4, -1, 256})
        EXPECT_FALSE(digest::create(code)) << code;
    // Each known code yields an object of its own class, shown by a non-null dynamic_pointer_cast
    // of the returned shared_ptr.
    EXPECT_TRUE(std::dynamic_pointer_cast<digest::SHA1>(digest::create(1)));
    EXPECT_TRUE(std::dynamic_pointer_cast<digest::SHA256>(digest::create(2)));
    EXPECT_TRUE(std::dynamic_pointer_cast<digest::SHA512>(digest::create(3)));
}

TEST(DigestFactory, ObjectsAreIndependent)
{
    auto a = digest::create(2);
    auto b = digest::create(2);
    a->update(bytesOf("abc"));
    // b was never fed, so it must still give the SHA-256 of empty input; feeding a must not reach
    // b's state.
    EXPECT_EQ(toHex(b->digest()), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(toHex(a->digest()), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

}  // namespace
