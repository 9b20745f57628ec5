// The embedded catalogue: every key present, the fixed texts exactly as the
// users read them, Windows-1252 storage, and the lookup's failure.
#include "MessageCatalogue.h"
#include "Messages.h"
#include "PadesException.h"
#include "TextCodec.h"
#include "support/common/CaseNames.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

namespace {

struct QuotedText {
    const char* key;
    const char* utf8;
};

void PrintTo(const QuotedText& c, std::ostream* os)
{
    *os << c.key;
}

// Texts the users see verbatim (written here in UTF-8, stored as Windows-1252).
const QuotedText kQuotedTexts[] = {
    {"validation.ok",
     "A assinatura é válida."},
    {"validation.error",
     "Problema encontrado:"},
    {"validation.not_performed",
     "Validação não realizada."},
    {"validation.internal_error",
     "Ocorreu um erro durante a validação. Tente novamente."},
    {"internal_error",
     "Ocorreu um erro inesperado."},
    {"pdf.cms.crl_no_address",
     "Um certificado da cadeia do assinante não indica endereço de LCR."},
    {"pdf.cms.crl_not_a_crl",
     "O endereço de LCR de um certificado da cadeia do assinante não respondeu com uma LCR:"},
    {"pdf.cms.crl_unusable",
     "LCR da cadeia do assinante não pode ser usada."},
    {"pades.general.download_error",
     "Não foi possível realizar o download dos arquivos necessários à assinatura. Cheque a conexão com a internet e os arquivos de configuração."},
    {"pades.general.url_download_error",
     "O download falhou:"},
    {"pades.general.file_download_error",
     "Falha ao baixar o(a) %s. Cheque a conexão com a internet e os arquivos de configuração."},
    {"pades.general.not_filled_lazy_attribute",
     "Atributo não preenchido, tente usar a versão não const do método."},
    {"pades.invalid_message_name",
     "Houve a tentativa de retornar uma mensagem inexistente!"},
    {"adobe.error.protected_mode_enabled",
     "O modo de inicialização protegido está ativado, isso limita o funcionamento do plugin PAdES-Tarvena, que pode vir a ter comportamento inesperado. Para que o plugin funcione corretamente, desative essa opção em \"Preferências -> Segurança Avançada -> Permitir modo protegido na inicialização\" e reinicie a aplicação"},
    {"pades.tsp.no_domain",
     "Não foi possível encontrar uma Autoridade de Carimbo do Tempo no endereço informado:"},
    {"pades.tsp.no_tsp_provider_error",
     "Houve a tentative de assinar com carimbo de tempo mas não há servidor de carimbo de tempo cadastrado."},
    {"pades.tsp.no_tsp_provider_warning",
     "Nenhuma carimbadora de tempo foi configurada. Será usada a:"},
    {"pades.tsp.failed_socket_tsp",
     "Falha ao obter carimbo do tempo:"},
    {"pades.tsp.refused_by_server",
     "A Autoridade de Carimbo do Tempo rejeitou o pedido, provavelmente não há carimbos habilitados para o certificado escolhido nela."},
    {"pades.tsp.fail_info.general",
     "Falha ao receber Carimbo do Tempo:"},
    {"pades.tsp.pki_status.granted",
     "Autorizado"},
    {"pades.tsp.pki_status.revocationNotification",
     "Notificação de revogação"},
    {"pades.certificate.invalid_data",
     "Houve a tentativa de construir um X509Certificate a partir de dados inválidos."},
    {"pades.signature_policy.not_found",
     "Essa assinatura não contém uma identificação da Política de Assinatura válida."},
    {"pades.lpa.download_error",
     "Falha ao baixar a LPA. Cheque a conexão com a internet ou os arquivos de configuração."},
    {"pades.lpa.decode_error",
     "Falha na leitura da LPA. Cheque a conexão com a internet ou os arquivos de configuração."},
    {"pades.lpa_signature.not_found",
     "Não foi possível encontrar a entrada LpaSignature no DSS."},
    {"pades.lpa_signature.expired",
     "Assinatura da LPA expirada."},
    {"pades.pa.download_error",
     "Falha ao baixar a PA. Cheque a conexão com a internet ou os arquivos de configuração."},
    {"pades.pa.expired_or_not_valid",
     "PA expirou ou está fora do período de validade."},
    {"pades.pa.revoked",
     "Política de Assinatura revogada."},
    {"pades.common_rules.invalid_signed_attributes",
     "Os atributos assinados presentes não estão de acordo com a Política de Assinatura."},
    {"pades.mandated_entries.error.sig",
     "O dicionário de assinatura está faltando uma entrada que é considerada obrigatória pela Política de Assinatura."},
    {"pades.tsp.timeout_tsp",
     "A conexão expirou ao esperar pelo carimbo."},
    {"pades.tsp.network_error",
     "Ocorreram problemas na comunicação com o servidor."},
    {"pdf.cms.general_error",
     "Erro de verificação do CMS."},
    {"pdf.cms.attributes",
     "Atributo não encontrado no CMS. OID:"},
    {"pdf.cms.incomplete_chain",
     "A cadeia de certificados não está completa."},
    {"pdf.cms.verification_failure",
     "Integridade do CMS foi comprometida."},
    {"pdf.cms.cert_revoked",
     "Certificado do assinante foi revogado."},
    {"pdf.cms.certificate_chain_error",
     "Incapaz de construir a cadeia de certificados. Cheque a conexão com a internet e os arquivos de configuração."},
    {"pdf.tst.not_found",
     "Carimbo do tempo da assinatura não encontrado."},
    {"pdf.tst.verification_failure",
     "Integridade do carimbo do tempo foi comprometida."},
    {"pdf.lpa_signature.verification_failure",
     "Integridade da assinatura da LPA foi comprometida."},
    {"pades.pa.invalid_hash",
     "Integridade da PA foi comprometida."},
    {"pades.common_rules.root_cert.not_trustable",
     "Esta assinatura não pertence à Tarvena por não conter um certificado raiz confiável."},
    {"cosobj.error.out_of_range",
     "CosObj: Fora do intervalo ou valor de entrada não é um fluxo. Abortar!"},
    {"cosobj.error.does_not_exists",
     "CosObj: essa entrada não existe"},
    {"signature.method_not_supported",
     "Método de assinatura não suportado."},
    {"signature.ltv_enabled",
     "A assinatura é habilitada para LTV."},
    {"signature.failed",
     "Falha ao realizar assinatura"},
    {"tst.failed",
     "Erro ao adicionar carimbo do tempo"},
    {"digest.method_not_supported",
     "Algoritmo de assinatura não suportado."},
    {"tst.not_tsp_set",
     "Não há uma Autoridade de Carimbo do Tempo registrada nas configurações, selecione uma como padrão e tente novamente."},
    {"certificate.not_selected",
     "Nenhum certificado foi selecionado. Procedimento de assinatura será cancelado."},
    {"win.error.open_cert_store",
     "Falha ao abrir o repositório de certificados"},
    {"win.error.no_signer_cert",
     "Erro ao encontrar certificado do assinante"},
};

const char* const kAllKeys[] = {
    "validation.ok",
    "validation.error",
    "validation.not_performed",
    "validation.internal_error",
    "pades.general.download_error",
    "pades.general.url_download_error",
    "pades.general.file_download_error",
    "pades.general.not_filled_lazy_attribute",
    "pades.certificate.invalid_data",
    "pades.crl.invalid_name_data",
    "pades.aia.invalid_data",
    "pades.aia.no_data_error",
    "pades.signature_policy.not_found",
    "pades.lpa_artifact.not_found",
    "pades.lpa_signature.not_found",
    "pades.lpa_signature.expired",
    "pades.lpa_signature.cms_error",
    "pades.lpa_signature.signer_not_pinned",
    "pades.lpa_signature.download_error",
    "pades.lpa_signature.decode_error",
    "pades.lpa.download_error",
    "pades.lpa.decode_error",
    "pades.pa.not_found",
    "pades.pa.invalid_oid",
    "pades.pa.oid_does_not_belongs_to_valid_lpa",
    "pades.pa.download_error",
    "pades.pa.decode_error",
    "pades.pa.does_not_belongs_to_valid_lpa",
    "pades.pa.invalid_hash",
    "pades.pa.expired_or_not_valid",
    "pades.pa.revoked",
    "pades.pa.signature_performed_before_issue_date",
    "pades.common_rules.invalid_content_type",
    "pades.common_rules.invalid_signed_attributes",
    "pades.common_rules.invalid_unsigned_attributes",
    "pades.common_rules.mandated_entries_error",
    "pades.common_rules.cert_path_size_error",
    "pades.common_rules.root_cert.not_found",
    "pades.common_rules.certificate_policy.error",
    "pades.common_rules.certificate_policy.timestamp.error",
    "pades.common_rules.root_cert.not_trustable",
    "pades.common_rules.root_cert.timestamp.not_trustable",
    "pades.common_rules.invalid_algorithm",
    "pades.mandated_entries.error.sig",
    "pades.mandated_entries.error.dss",
    "pades.mandated_entries.error.vri",
    "pades.mandated_entries.error.missing_dss",
    "pades.mandated_entries.error.missing_vri",
    "pades.tsp.no_domain",
    "pades.tsp.no_tsp_provider_error",
    "pades.tsp.no_tsp_provider_warning",
    "pades.tsp.failed_socket_tsp",
    "pades.tsp.timeout_tsp",
    "pades.tsp.network_error",
    "pades.tsp.refused_by_server",
    "pades.tsp.pki_status.granted",
    "pades.tsp.pki_status.grantedWithMods",
    "pades.tsp.pki_status.rejection",
    "pades.tsp.pki_status.waiting",
    "pades.tsp.pki_status.revocationWarning",
    "pades.tsp.pki_status.revocationNotification",
    "pades.tsp.fail_info.general",
    "pades.tsp.fail_info.bad_alg",
    "pades.tsp.fail_info.bad_request",
    "pades.tsp.fail_info.bad_data_format",
    "pades.tsp.fail_info.time_not_available",
    "pades.tsp.fail_info.unaccepted_policy",
    "pades.tsp.fail_info.unaccepted_extension",
    "pades.tsp.fail_info.add_info_not_available",
    "pades.tsp.fail_info.system_failure",
    "pades.invalid_message_name",
    "pdf.cms.general_error",
    "pdf.cms.certificate_chain_error",
    "pdf.cms.attributes",
    "pdf.cms.incomplete_chain",
    "pdf.cms.verification_failure",
    "pdf.cms.unable_to_get_issuer",
    "pdf.cms.unable_to_get_crl",
    "pdf.cms.cert_has_expired",
    "pdf.cms.cert_not_yet_valid",
    "pdf.cms.crl_has_expired",
    "pdf.cms.crl_not_yet_valid",
    "pdf.cms.cert_revoked",
    "pdf.cms.cert_untrusted",
    "pdf.cms.cert_rejected",
    "pdf.cms.cert_signature_failure",
    "pdf.cms.crl_no_address",
    "pdf.cms.crl_not_a_crl",
    "pdf.cms.crl_unusable",
    "pdf.cms.invalid_content_type",
    "pdf.cms.several_signers",
    "pdf.cms.time_stamping_certificate",
    "pdf.cms.unfit_certificate",
    "pdf.tst.general_error",
    "pdf.tst.invalid_oid",
    "pdf.tst.no_tsp_provider_error",
    "pdf.tst.no_tsp_provider_warning",
    "pdf.tst.not_found",
    "pdf.tst.invalid_content_type",
    "pdf.tst.certificate_chain_error",
    "pdf.tst.verification_failure",
    "pdf.tst.unable_to_get_issuer",
    "pdf.tst.unable_to_get_crl",
    "pdf.tst.cert_has_expired",
    "pdf.tst.cert_not_yet_valid",
    "pdf.tst.crl_has_expired",
    "pdf.tst.crl_not_yet_valid",
    "pdf.tst.cert_revoked",
    "pdf.tst.cert_untrusted",
    "pdf.tst.cert_rejected",
    "pdf.tst.cert_signature_failure",
    "pdf.tst.crl_no_address",
    "pdf.tst.crl_not_a_crl",
    "pdf.tst.crl_unusable",
    "pdf.tst.several_signers",
    "pdf.lpa_signature.general_error",
    "pdf.lpa_signature.invalid_content_type",
    "pdf.lpa_signature.certificate_chain_error",
    "pdf.lpa_signature.verification_failure",
    "pdf.lpa_signature.unable_to_get_issuer",
    "pdf.lpa_signature.unable_to_get_crl",
    "pdf.lpa_signature.cert_has_expired",
    "pdf.lpa_signature.cert_not_yet_valid",
    "pdf.lpa_signature.crl_has_expired",
    "pdf.lpa_signature.crl_not_yet_valid",
    "pdf.lpa_signature.cert_revoked",
    "pdf.lpa_signature.cert_untrusted",
    "pdf.lpa_signature.cert_rejected",
    "pdf.lpa_signature.cert_signature_failure",
    "pdf.lpa_signature.crl_no_address",
    "pdf.lpa_signature.crl_not_a_crl",
    "pdf.lpa_signature.crl_unusable",
    "pdf.lpa_signature.time_stamping_certificate",
    "pdf.lpa_signature.unfit_certificate",
    "cosobj.error.out_of_range",
    "cosobj.error.does_not_exists",
    "signature.method_not_supported",
    "signature.ltv_enabled",
    "signature.failed",
    "adobe.error.protected_mode_enabled",
    "tst.failed",
    "tst.not_tsp_set",
    "digest.method_not_supported",
    "internal_error",
    "certificate.not_selected",
    "win.error.open_cert_store",
    "win.error.no_signer_cert",
};

class QuotedCatalogueText : public ::testing::TestWithParam<QuotedText> {};

TEST_P(QuotedCatalogueText, IsStoredExactlyAsWindows1252)
{
    EXPECT_EQ(getMessage(GetParam().key), toLatin1(GetParam().utf8));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, QuotedCatalogueText, ::testing::ValuesIn(kQuotedTexts),
                         [](const auto& tpi) { return testnames::fromText(tpi.param.key); });

TEST(Catalogue, HoldsEveryKeyWithANonEmptyText)
{
    std::set<std::string> distinct(std::begin(kAllKeys), std::end(kAllKeys));
    ASSERT_EQ(distinct.size(), 147u);
    for (const char* key : kAllKeys) {
        SCOPED_TRACE(key);
        std::string text;
        ASSERT_NO_THROW(text = getMessage(key));
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.front(), ' ');
        EXPECT_NE(text.back(), ' ');
    }
}

// The embedded text itself: one properties text of exactly the known keys, in
// Windows-1252 with single line feeds, opening with its encoding comment, and
// free of what would bring the parser's escape or continuation rules into play.
TEST(Catalogue, EmbeddedTextHoldsExactlyTheKnownEntries)
{
    const std::string text(messageCatalogue, messageCatalogueSize);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_EQ(text.find('\\'), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              toLatin1("# Sempre utilize a seguinte codificação ao editar este arquivo: Western (Windows 1252)"));

    const std::set<std::string> known(std::begin(kAllKeys), std::end(kAllKeys));
    std::set<std::string> seen;
    std::size_t entries = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        ++entries;
        const std::size_t cut = line.find_first_of("=:");
        ASSERT_NE(cut, std::string::npos) << line;
        const std::string key = line.substr(0, cut);
        EXPECT_EQ(known.count(key), 1u) << "unknown key " << key;
        EXPECT_TRUE(seen.insert(key).second) << "key twice: " << key;
    }
    EXPECT_EQ(entries, 147u);
    EXPECT_EQ(seen, known);
}

TEST(Catalogue, TextsAreWindows1252NotUtf8)
{
    // "válida": a single byte 0xE1, not the UTF-8 pair 0xC3 0xA1.
    const std::string ok = getMessage("validation.ok");
    EXPECT_NE(ok.find('\xE1'), std::string::npos);
    EXPECT_EQ(ok.find('\xC3'), std::string::npos);
    for (const char* key : kAllKeys) {
        const std::string text = getMessage(key);
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            const unsigned char a = static_cast<unsigned char>(text[i]);
            const unsigned char b = static_cast<unsigned char>(text[i + 1]);
            EXPECT_FALSE(a == 0xC3 && b >= 0x80 && b < 0xC0) << key << " looks UTF-8 encoded";
        }
    }
}

TEST(Catalogue, OnlyTheDownloadFailureHasAPlaceholder)
{
    for (const char* key : kAllKeys) {
        const bool hasPlaceholder = getMessage(key).find('%') != std::string::npos;
        EXPECT_EQ(hasPlaceholder, std::string(key) == "pades.general.file_download_error") << key;
    }
}

TEST(Catalogue, RepeatedLookupsAnswerTheSameText)
{
    EXPECT_EQ(getMessage("validation.ok"), toLatin1("A assinatura é válida."));
    EXPECT_EQ(getMessage("validation.ok"), toLatin1("A assinatura é válida."));
}

TEST(Catalogue, BlanksAfterTheEqualsSignAreNotPartOfTheText)
{
    EXPECT_EQ(getMessage("pades.tsp.pki_status.revocationNotification"), toLatin1("Notificação de revogação"));
}

TEST(Catalogue, AbsentKeyRaisesMessageNotFound)
{
    for (const char* key : {"no.such.key", "", "validation", "validation.ok.extra", "VALIDATION.OK"}) {
        SCOPED_TRACE(key);
        try {
            getMessage(key);
            FAIL() << "no exception";
        } catch (const MessageNotFoundException& e) {
            EXPECT_STREQ(e.what(), "Houve a tentativa de retornar uma mensagem inexistente!");
        }
    }
}

}  // namespace
