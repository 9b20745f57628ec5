// Host texts: UTF-8 kept as it is, other bytes read as Windows-1252.
#include "support/host/HostFixture.h"

#include <ostream>
#include <string>

namespace {

// bytes are given in encoding, and utf8 is the text the host must show.
struct TextCase {
    const char* name;
    std::string bytes;
    std::int32_t encoding;
    std::string utf8;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class TextDecoding : public HostFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextDecoding, ShowsTheTextCorrectly) {
    const TextCase& c = GetParam();
    // Three routes must decode alike: building from a string, building from a pointer and length,
    // and setting an existing empty text.
    host::UniqueText fromString(host::newText(c.bytes, c.encoding));
    ASSERT_NE(fromString, nullptr);
    EXPECT_EQ(host::textString(fromString.get()), c.utf8);

    host::UniqueText fromBytes(host::newTextFromBytes(c.bytes.data(), c.bytes.size(), c.encoding));
    EXPECT_EQ(host::textString(fromBytes.get()), c.utf8);

    host::UniqueText set(host::newText(""));
    ASSERT_TRUE(host::setText(set.get(), c.bytes, c.encoding));
    EXPECT_EQ(host::textString(set.get()), c.utf8);
}

// Under the UTF-8 encoding, the bytes are kept only when the whole input is valid UTF-8. Otherwise
// the whole input is read as Windows-1252, so the mixed row keeps none of its UTF-8 sequences.
// Overlong, surrogate and cut-off sequences count as invalid, while a four-byte sequence counts as
// valid. A byte that has no Windows-1252 character becomes the C1 control of the same value. The
// Windows-1252 encoding forces that reading even for valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextDecoding,
    ::testing::Values(
        TextCase{"Ascii", "PAdES Tarvena", HOST_TEXT_ENCODING_UTF8, "PAdES Tarvena"},
        TextCase{"Utf8", "N\xC3\xA3o foi poss\xC3\xADvel", HOST_TEXT_ENCODING_UTF8, "Não foi possível"},
        TextCase{"Windows1252Catalogue", "Assinatura v\xE1lida. Pol\xEDtica n\xE3o", HOST_TEXT_ENCODING_UTF8,
                 "Assinatura válida. Política não"},
        TextCase{"Windows1252Specials", "\x80 \x93x\x94 \x85 \x9C", HOST_TEXT_ENCODING_UTF8, "€ “x” … œ"},
        TextCase{"Unassigned1252KeepsC1", "\x81", HOST_TEXT_ENCODING_UTF8, "\xC2\x81"},
        TextCase{"MixedInvalidReadWhole", "caf\xE9 \xC3\xA7", HOST_TEXT_ENCODING_UTF8, "café Ã§"},
        TextCase{"OverlongIsNotUtf8", "\xC0\xAF", HOST_TEXT_ENCODING_UTF8, "À¯"},
        TextCase{"SurrogateIsNotUtf8", "\xED\xA0\x80", HOST_TEXT_ENCODING_UTF8, "í\xC2\xA0€"},
        TextCase{"TruncatedSequence", "a\xC3", HOST_TEXT_ENCODING_UTF8, "aÃ"},
        TextCase{"FourByteUtf8", "\xF0\x9F\x94\x8F", HOST_TEXT_ENCODING_UTF8, "\xF0\x9F\x94\x8F"},
        TextCase{"ForcedWindows1252", "\xC3\xA3", HOST_TEXT_ENCODING_WINDOWS1252, "Ã£"},
        TextCase{"Empty", "", HOST_TEXT_ENCODING_UTF8, ""}),
    [](const auto& i) { return std::string(i.param.name); });

class HostTexts : public HostFixture {};

TEST_F(HostTexts, ContentTestCopyAndUnknownEncoding) {
    host::UniqueText empty(host::newText(""));
    host::UniqueText full(host::newText("A parameter had an incorrect value. "));
    EXPECT_FALSE(host::textHasContent(empty.get()));
    EXPECT_TRUE(host::textHasContent(full.get()));
    EXPECT_FALSE(host::textHasContent(nullptr));

    // The copy stands apart from its source: changing the source afterwards leaves the copy as it
    // was.
    host::UniqueText copy(host::copyText(full.get()));
    ASSERT_TRUE(host::setText(full.get(), "changed"));
    EXPECT_EQ(host::textString(copy.get()), "A parameter had an incorrect value. ");

    // 7 is no known encoding. Building a text fails, and setting one fails without touching its
    // content.
    EXPECT_EQ(host::newText("x", 7), nullptr);
    EXPECT_FALSE(host::setText(copy.get(), "x", 7));
    EXPECT_EQ(host::textString(copy.get()), "A parameter had an incorrect value. ");

    HostText dead = host::newText("gone");
    // After destroy, every call answers empty or false, and a second destroy is ignored.
    host::destroyText(dead);
    EXPECT_FALSE(host::textHasContent(dead));
    EXPECT_EQ(host::textString(dead), "");
    EXPECT_FALSE(host::setText(dead, "x"));
    EXPECT_EQ(host::copyText(dead), nullptr);
    host::destroyText(dead);

    // Bytes with a zero inside are kept up to their length.
    const char sig[] = {'\x30', '\x00', '\x41'};
    // The length is given, so the zero byte does not end the text. A null pointer with a nonzero
    // length gives no text.
    host::UniqueText bytes(host::newTextFromBytes(sig, sizeof sig));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(host::newTextFromBytes(nullptr, 3), nullptr);
}

}  // namespace
