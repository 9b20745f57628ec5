// The exception family: where each member takes its message from, the side
// effects of construction, and copies.
#include "Messages.h"
#include "PadesException.h"
#include "support/common/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

// make returns the base Exception by value, so each message must survive the conversion from the
// derived type to Exception.
struct KeyedCase {
    const char* name;
    std::function<Exception()> make;
    const char* key;
};

void PrintTo(const KeyedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each name is paired with the catalogue key whose text the type's what() must return.
const KeyedCase kKeyed[] = {
    {"NotFoundTSPProvider", [] { return NotFoundTSPProvider(); }, "pades.tsp.no_tsp_provider_error"},
    {"IncompleteChain", [] { return IncompleteChainException(); }, "pdf.cms.incomplete_chain"},
    {"InvalidAia", [] { return InvalidAiaException(); }, "pades.aia.invalid_data"},
    {"NoDataAia", [] { return NoDataAiaException(); }, "pades.aia.no_data_error"},
    {"NotFilledLazyAttribute", [] { return NotFilledLazyAttribute(); }, "pades.general.not_filled_lazy_attribute"},
    {"MessageNotFound", [] { return MessageNotFoundException(); }, "pades.invalid_message_name"},
};

class KeyedException : public ::testing::TestWithParam<KeyedCase> {};

TEST_P(KeyedException, TakesItsMessageFromTheCatalogue)
{
    const Exception e = GetParam().make();
    // The expected text comes from getMessage itself, so the test follows catalogue edits and
    // checks only that each type picks the right key.
    EXPECT_EQ(std::string(e.what()), getMessage(GetParam().key));
}

INSTANTIATE_TEST_SUITE_P(Family, KeyedException, ::testing::ValuesIn(kKeyed),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(PadesException, TextExceptionsCarryTheThrowersText)
{
    EXPECT_STREQ(Exception("texto livre").what(), "texto livre");
    EXPECT_STREQ(CertificateValidException("expirado").what(), "expirado");
    EXPECT_STREQ(CmsException("cms ruim").what(), "cms ruim");
    // InvalidPolicyToSignException takes no argument and its text is fixed, not read from the
    // catalogue.
    EXPECT_STREQ(InvalidPolicyToSignException().what(), "Politica vigente no documento nao permite DoctimeStamp");
}

TEST(PadesException, DownloadExceptionFillsThePlaceholder)
{
    struct {
        std::string what;
    } cases[] = {{"LPA"}, {"http://127.0.0.1:1/x y"}, {""}, {"100% certo"}};
    const std::string pattern = getMessage("pades.general.file_download_error");
    // Only the first "%s" is located and replaced, so the expected text assumes one placeholder.
    const std::size_t at = pattern.find("%s");
    ASSERT_NE(at, std::string::npos);
    for (const auto& c : cases) {
        std::string expected = pattern;
        expected.replace(at, 2, c.what);
        EXPECT_EQ(std::string(DownloadException(c.what).what()), expected);
    }
    // The expected text is spelled with single-byte escapes, which pins the catalogue text as
    // single-byte rather than UTF-8.
    EXPECT_EQ(std::string(DownloadException("LPA").what()),
              "Falha ao baixar o(a) LPA. Cheque a conex\xE3o com a internet e os arquivos de configura\xE7\xE3o.");
}

TEST(PadesException, NotFoundCertificateLogsOneErrorLineWhenConstructed)
{
    // LogCapture collects the log lines written while it is in scope, so only this constructor's
    // output is counted.
    LogCapture log;
    NotFoundCertificateException e("Certificado nao encontrado: CN=Teste");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, "ERROR");
    EXPECT_EQ(log.lines()[0].text, "Certificado nao encontrado: CN=Teste");
    // rfind with position 0 is a prefix test: the source must begin with "include/PadesException".
    EXPECT_EQ(log.lines()[0].source.rfind("include/PadesException", 0), 0u);
    EXPECT_STREQ(e.what(), "Certificado nao encontrado: CN=Teste");
}

TEST(PadesException, CopiesAndCatchesKeepTheText)
{
    const DownloadException original("LPA");
    const DownloadException copy(original);  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_STREQ(copy.what(), original.what());
    try {
        // Throwing by value and catching by base reference must keep the derived message.
        throw original;
    } catch (const Exception& caught) {
        EXPECT_STREQ(caught.what(), original.what());
    }
    // Assigning a DownloadException to a base object holding other text must replace that text.
    Exception assigned("x");
    assigned = copy;
    EXPECT_STREQ(assigned.what(), original.what());
}

}  // namespace
