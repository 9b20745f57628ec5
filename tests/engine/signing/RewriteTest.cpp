// The in-place rewrites of the saved file, the size answer, the refusal
// without a signer and the signing-failure alert, through the host stand-in's
// signing workflow with the engine's handler answering by a hook.
#include "SigningFixture.h"

#include "pdf/PdfDocument.h"
#include "pdf/PdfHostState.h"
#include "pdf/SavedFile.h"

#include <algorithm>
#include <ostream>

namespace signing {
namespace {

// A value for the host to embed: a small DER SEQUENCE.
void answerDummy(HostSigValueParams& params)
{
    if (params.sizeOnly == 0) {
        params.valueLength = DSEngineSigner::SIGNATURE_SIZE;
        return;
    }
    static const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    params.value = host::copyToHostMemory(der, sizeof der);
    params.valueLength = sizeof der;
}

// The document time-stamp's two rewrites.
void rewriteHandlerTwice()
{
    DSEngineSigner::overwriteDocumentBytes("DAVA_PAdES#20", "Adobe.PPKLite");
    DSEngineSigner::overwriteDocumentBytes("DAVA_PAdES#20", "Adobe.PPKLite");
}

std::size_t count(const std::string& haystack, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

class Rewrites : public SigningFixture {
protected:
    void SetUp() override
    {
        SigningFixture::SetUp();
        handler->certificateForSignature = false;
    }

    // Signs `in` into `out` with the hook, which runs `rewrite` in the value call
    // and keeps the bytes the host then hands over for signing.
    void signWith(const std::string& in, const std::string& out, SignatureType type,
                  std::function<void()> rewrite)
    {
        handler->valueHook = [&, rewrite](HostSigValueParams& params) {
            if (params.sizeOnly != 0 && rewrite)
                rewrite();
            if (params.sizeOnly != 0)
                signedBytes = BinaryData(params.data).toString();
            answerDummy(params);
        };
        ASSERT_EQ(run(in, out, type), "");
    }

    std::string signedBytes;
};

TEST_F(Rewrites, CadesRewriteChangesTheNewDictionaryBeforeTheBytesAreRead)
{
    const std::string original = testpdf::makePdf();
    const std::string in = input(original), one = folder.file("one.pdf"), two = folder.file("two.pdf");
    // An older signature whose SubFilter was left as the host wrote it.
    signWith(in, one, SignatureType::Signature, nullptr);
    signWith(one, two, SignatureType::Signature,
             [] { DSEngineSigner::overwriteDocumentBytes("ETSI.CAdES.detached", "DAVA.PAdES"); });

    const std::string first = testpdf::readFile(one), second = testpdf::readFile(two);
    ASSERT_GT(second.size(), first.size());
    EXPECT_EQ(second.compare(0, first.size(), first), 0) << "an earlier revision changed";
    const std::string last = second.substr(first.size());
    EXPECT_EQ(count(last, "/SubFilter /DAVA.PAdES         "), 1u);
    EXPECT_EQ(count(last, "ETSI.CAdES.detached"), 0u);
    EXPECT_EQ(count(second, "ETSI.CAdES.detached"), 1u) << "the older signature keeps its SubFilter";
    EXPECT_NE(signedBytes.find("/SubFilter /DAVA.PAdES         "), std::string::npos)
        << "the rewrite comes before the bytes to sign are read";
    std::string report;
    EXPECT_TRUE(testpdf::qpdfCheck(two, &report)) << report;
}

TEST_F(Rewrites, DocumentTimeStampRewritesTheLastTwoOccurrencesOfTheLastRevisionOnly)
{
    const std::string in = input(testpdf::makePdf()), one = folder.file("one.pdf"), two = folder.file("two.pdf");
    signWith(in, one, SignatureType::Signature, nullptr);
    LogCapture log;
    signWith(one, two, SignatureType::DocTimeStamp, rewriteHandlerTwice);
    const std::string first = testpdf::readFile(one), second = testpdf::readFile(two);
    EXPECT_EQ(second.compare(0, first.size(), first), 0);
    const std::string last = second.substr(first.size());
    EXPECT_EQ(count(last, "/Filter /Adobe.PPKLite#20#20"), 1u);
    EXPECT_EQ(count(last, "/Name /Adobe.PPKLite#20#20"), 1u);
    EXPECT_EQ(count(last, "DAVA_PAdES"), 0u);
    EXPECT_EQ(count(first, "DAVA_PAdES#20#20#20"), 2u) << "the signature's own dictionary keeps its handler";
    EXPECT_FALSE(log.contains("ERROR", "Campo não encontrado"));
}

TEST_F(Rewrites, TextOnlyInAnEarlierRevisionIsNeverWritten)
{
    const std::string in = input(testpdf::makePdf()), one = folder.file("one.pdf"), two = folder.file("two.pdf");
    signWith(in, one, SignatureType::Signature, nullptr);
    // A time-stamp made by another handler: the module's name is only in the
    // older, signed revision.
    handler = std::make_unique<EngineHandler>("OTHER_Handler");
    handler->certificateForSignature = false;
    LogCapture log;
    signWith(one, two, SignatureType::DocTimeStamp, rewriteHandlerTwice);
    const std::string first = testpdf::readFile(one), second = testpdf::readFile(two);
    EXPECT_EQ(second.compare(0, first.size(), first), 0);
    EXPECT_EQ(count(second, "Adobe.PPKLite"), 0u);
    std::size_t notFound = 0;
    for (const auto& line : log.lines())
        notFound += line.level == "ERROR" && line.text == "Campo não encontrado DAVA_PAdES#20";
    EXPECT_EQ(notFound, 2u);
}

TEST_F(Rewrites, OneOccurrenceIsChangedAndTheSecondCallFindsNone)
{
    const std::string in = input(testpdf::makePdf()), out = folder.file("out.pdf");
    LogCapture log;
    signWith(in, out, SignatureType::DocTimeStamp, [] {
        DSEngineSigner::overwriteDocumentBytes("/Prop_Build", "/Prop_Built");
        DSEngineSigner::overwriteDocumentBytes("/Prop_Build", "/Prop_Built");
    });
    const std::string bytes = testpdf::readFile(out);
    EXPECT_EQ(count(bytes, "/Prop_Built"), 1u);
    EXPECT_EQ(count(bytes, "/Prop_Build"), 0u);
    EXPECT_TRUE(log.contains("ERROR", "Campo não encontrado /Prop_Build"));
}

TEST_F(Rewrites, ShorterReplacementIsPaddedAndLongerOneRefused)
{
    const std::string in = input(testpdf::makePdf()), out = folder.file("out.pdf");
    std::string refusal;
    signWith(in, out, SignatureType::Signature, [&] {
        try {
            DSEngineSigner::overwriteDocumentBytes("ETSI.CAdES.detached", "ETSI.CAdES.detached.longer");
        } catch (const Exception& e) {
            refusal = latin1ToUtf8(e.what());
        }
        DSEngineSigner::overwriteDocumentBytes("/ETSI.", "/X");
    });
    EXPECT_EQ(refusal, messageText("internal_error"));
    const std::string bytes = testpdf::readFile(out);
    EXPECT_NE(bytes.find("/SubFilter /X    CAdES.detached"), std::string::npos);
    EXPECT_EQ(bytes.find("longer"), std::string::npos);
}

TEST_F(Rewrites, AFileThatCannotBeWrittenIsAnError)
{
    const std::string path = input(testpdf::makePdf());
    const std::string before = testpdf::readFile(path);
    using hoststandin::pdf::PdfDocument;
    using hoststandin::pdf::PdfHostState;
    // Shown as opened, the saved file is the input, read-only.
    HostDocView view = PdfHostState::get().show(PdfDocument::open(path));
    try {
        DSEngineSigner::overwriteDocumentBytes("Catalog", "Katalog");
        ADD_FAILURE() << "the write was refused silently";
    } catch (const Exception& e) {
        EXPECT_EQ(latin1ToUtf8(e.what()), messageText("signature.failed"));
    }
    PdfHostState::get().close(view);
    EXPECT_EQ(testpdf::readFile(path), before);
}

TEST_F(Rewrites, NoActiveDocumentIsAnError)
{
    EXPECT_THROW(DSEngineSigner::overwriteDocumentBytes("ETSI.CAdES.detached", "DAVA.PAdES"), Exception);
}

// The saved file is searched backwards in blocks of 256 KiB; texts that lie
// across a block boundary are found all the same. Each case is a file of two
// revisions, "<first>%%EOF\n<last>%%EOF\n", with the sought text placed by
// its distance from the end of the file.
struct BlockCase {
    const char* name;
    std::size_t firstSize;     // bytes of the first revision before its %%EOF
    std::size_t lastSize;      // bytes of the last revision before its %%EOF
    long long soughtFromEnd;   // where "DAVA_PAdES#20" starts, counted back from the end; -1: nowhere
    long long expectedFromEnd; // where the rewrite lands, counted back from the end; -1: nowhere
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class RewriteBlocks : public Rewrites, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(RewriteBlocks, FindsTheLastOccurrenceOfTheLastRevision)
{
    const BlockCase& c = GetParam();
    const std::string sought = "DAVA_PAdES#20";
    std::string bytes = std::string(c.firstSize, 'a') + "%%EOF\n" + std::string(c.lastSize, 'b') + "%%EOF\n";
    // An occurrence in the first revision, which must never be written.
    bytes.replace(10, sought.size(), sought);
    if (c.soughtFromEnd >= 0)
        bytes.replace(bytes.size() - static_cast<std::size_t>(c.soughtFromEnd), sought.size(), sought);
    const std::string saved = folder.file("saved.bin");
    testpdf::writeFile(saved, bytes);

    using hoststandin::pdf::PdfDocument;
    using hoststandin::pdf::PdfHostState;
    auto document = PdfDocument::open(input(testpdf::makePdf()));
    document->setSavedFile(std::make_shared<hoststandin::pdf::SavedFile>(saved, true));
    HostDocView view = PdfHostState::get().show(document);
    LogCapture log;
    DSEngineSigner::overwriteDocumentBytes(sought.c_str(), "Adobe.PPKLite");
    PdfHostState::get().close(view);
    document.reset();

    std::string expected = bytes;
    if (c.expectedFromEnd >= 0)
        expected.replace(expected.size() - static_cast<std::size_t>(c.expectedFromEnd), sought.size(),
                         "Adobe.PPKLite");
    const std::string after = testpdf::readFile(saved);
    ASSERT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected) << "the rewrite landed elsewhere";
    EXPECT_EQ(log.contains("ERROR", "Campo não encontrado " + sought), c.expectedFromEnd < 0);
}

constexpr std::size_t kBlock = 256 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteBlocks,
    ::testing::Values(
        // Across the boundary of the first block read from the end.
        BlockCase{"AcrossTheFirstBlockBoundary", 1000, 3 * kBlock, kBlock + 6, kBlock + 6},
        // Further back, across the next boundary (blocks overlap by the text's length less one).
        BlockCase{"AcrossALaterBlockBoundary", 1000, 3 * kBlock, 2 * kBlock - 6, 2 * kBlock - 6},
        // Right after the earlier revision's %%EOF, which itself lies across a boundary.
        BlockCase{"RightAfterAnEarlierEofAcrossABoundary", 1000, kBlock - 4, kBlock - 4 + 6, kBlock - 4 + 6},
        // Only in the earlier revision, a long way back: nothing is written.
        BlockCase{"OnlyInTheEarlierRevision", 4 * kBlock, 2 * kBlock, -1, -1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Rewrites, SizeCallsAnswer16000AndTouchNothing)
{
    for (int32_t kind : {HOST_SIG_KIND_ETSI_CADES, HOST_SIG_KIND_DOC_TIMESTAMP}) {
        HostSigValueParams params{};
        params.size = sizeof params;
        params.sigKind = kind;
        params.sizeOnly = 0;
        // No signer, no document, no preference: the size needs none of them.
        if (kind == HOST_SIG_KIND_ETSI_CADES)
            DSEngineSigner::sigGetSigValueEtsiCades(params, SignatureOptions{true, true, true}, nullptr);
        else
            DSEngineSigner::sigGetSigValueDocTimestamp(params, nullptr);
        EXPECT_EQ(params.valueLength, 16000u);
        EXPECT_EQ(params.value, nullptr);
    }
}

TEST_F(Rewrites, ValueWithoutSignerIsRefusedWithTheCatalogueText)
{
    const std::string in = input(testpdf::makePdf()), out = folder.file("out.pdf");
    handler->valueHook = [](HostSigValueParams& params) {
        DSEngineSigner::sigGetSigValueEtsiCades(params, SignatureOptions{}, nullptr);
    };
    const std::string failure = run(in, out);
    EXPECT_NE(failure.find(messageText("certificate.not_selected")), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(out));

    // A "socket://" time-stamp server signs its request: no signer, no value.
    host().overridePreference("Security.ASPKI.Adobe_TSPProvider.URL", "socket://127.0.0.1");
    handler->valueHook = [](HostSigValueParams& params) {
        DSEngineSigner::sigGetSigValueDocTimestamp(params, nullptr);
    };
    const std::string stamp = run(in, out, SignatureType::DocTimeStamp);
    EXPECT_NE(stamp.find(messageText("certificate.not_selected")), std::string::npos) << stamp;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Rewrites, DocumentTimeStampWithoutServerPreferenceIsRefused)
{
    const std::string in = input(testpdf::makePdf()), out = folder.file("out.pdf");
    handler->valueHook = [](HostSigValueParams& params) {
        DSEngineSigner::sigGetSigValueDocTimestamp(params, nullptr);
    };
    const std::string failure = run(in, out, SignatureType::DocTimeStamp);
    EXPECT_NE(failure.find(messageText("pades.tsp.no_tsp_provider_error")), std::string::npos) << failure;
}

struct AlertCase {
    const char* name;
    std::string detail;
    std::string message;
};

void PrintTo(const AlertCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignatureFailureAlert : public HostFixture, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(SignatureFailureAlert, ShowsTheMessageTitledErro)
{
    showSignatureFailure(GetParam().detail);
    ASSERT_EQ(ui().alerts().size(), 1u);
    const auto& shown = ui().alerts()[0].request;
    EXPECT_EQ(shown.title, "Erro");
    EXPECT_EQ(shown.message, GetParam().message);
    EXPECT_EQ(shown.kind, HOST_ALERT_KIND_ERROR);
    EXPECT_EQ(shown.buttonCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureFailureAlert,
    ::testing::Values(AlertCase{"InternalError", "Ocorreu um erro inesperado.",
                                "Não foi possível realizar a assinatura: Ocorreu um erro inesperado."},
                      AlertCase{"NoDetail", "", "Não foi possível realizar a assinatura"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace signing
