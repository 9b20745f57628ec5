// The English reasons of the catalogue's texts: one table whose keys are the
// catalogue's, read from the same text as getMessage reads it, and a lookup by
// the exact text of a key in the shapes the catalogue gives its values.
#include "BinaryData.h"
#include "MessageReasons.h"
#include "Messages.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

TEST(MessageReasons, EveryKeyOfTheTableIsInTheCatalogue)
{
    ASSERT_FALSE(messages::reasons().empty());
    std::set<std::string> keys;
    for (const auto& reason : messages::reasons()) {
        SCOPED_TRACE(reason.key);
        EXPECT_TRUE(keys.insert(reason.key).second) << "twice in the table";
        std::string text;
        ASSERT_NO_THROW(text = getMessage(reason.key));
        EXPECT_EQ(messages::catalogueValue(reason.key), text);
        EXPECT_FALSE(reason.text.empty());
        EXPECT_EQ(reason.text.find("{what}"), std::string::npos);
        EXPECT_EQ(reason.text.find("{whose}"), std::string::npos);
    }
    EXPECT_EQ(messages::catalogueValue("no.such.key"), std::nullopt);
}

// A text leads to one key only: no two keys of the table share a text.
TEST(MessageReasons, TheTextsOfTheTableTellTheirKeysApart)
{
    std::map<std::string, std::string> keyOfText;
    for (const auto& reason : messages::reasons()) {
        const std::string text = getMessage(reason.key);
        const auto [at, added] = keyOfText.emplace(text, reason.key);
        EXPECT_TRUE(added) << reason.key << " and " << at->second << " share the text " << text;
        const auto match = messages::reasonOf(latin1ToUtf8(text), latin1ToUtf8);
        ASSERT_TRUE(match.has_value()) << reason.key;
        EXPECT_EQ(match->key, reason.key);
    }
}

struct ShapeCase {
    const char* name;
    std::string text;  // UTF-8, as the host shows the module's text
    const char* key;   // empty: no reason
    const char* detail;
};

class MessageReasonShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(MessageReasonShapes, FollowTheCatalogueValue)
{
    const auto& c = GetParam();
    const auto match = messages::reasonOf(c.text, latin1ToUtf8);
    if (std::string(c.key).empty()) {
        EXPECT_FALSE(match.has_value()) << match->key;
        return;
    }
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->key, c.key);
    EXPECT_EQ(match->detail, c.detail);
    EXPECT_EQ(match->reason.find("{detail}"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageReasonShapes,
    ::testing::Values(
        ShapeCase{"Whole", "Integridade do CMS foi comprometida.", "pdf.cms.verification_failure", ""},
        ShapeCase{"Placeholder",
                  "Falha ao baixar o(a) LPA. Cheque a conexão com a internet e os arquivos de configuração.",
                  "pades.general.file_download_error", "LPA"},
        ShapeCase{"ColonAndDetail", "Atributo não encontrado no CMS. OID: 1.2.840.113549.1.9.4", "pdf.cms.attributes",
                  "1.2.840.113549.1.9.4"},
        ShapeCase{"ColonWithoutDetail", "Atributo não encontrado no CMS. OID:", "pdf.cms.attributes", ""},
        ShapeCase{"AddressAndWhatItAnswered",
                  "O endereço de LCR de um certificado da cadeia do assinante não respondeu com uma LCR: "
                  "http://127.0.0.1:8080/ca.crl (text/html, 57 bytes)",
                  "pdf.cms.crl_not_a_crl", "http://127.0.0.1:8080/ca.crl (text/html, 57 bytes)"},
        ShapeCase{"WordsBefore", "Erro: Integridade do CMS foi comprometida.", "", ""},
        ShapeCase{"WordsAfter", "Integridade do CMS foi comprometida. De novo.", "", ""},
        ShapeCase{"PlaceholderCutShort", "Falha ao baixar o(a) LPA.", "", ""},
        ShapeCase{"OtherCase", "integridade do CMS foi comprometida.", "", ""},
        ShapeCase{"Empty", "", "", ""}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
