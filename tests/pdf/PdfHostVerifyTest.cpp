// pdfhost verify as a program with the test handler module: the verdict of each
// signature and its exit status, the logo beside it, which revision each
// signature signs, and what an update after the last signature changed.
#include "HandlerFixture.h"

#ifdef PDFHOST_PATH

#include <qpdf/QPDF.hh>

#include <filesystem>
#include <map>

namespace {

class PdfHostVerify : public HandlerFixture {
protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        ::unsetenv("PDFHOST_MODULE");
    }

    // in.pdf (from `input`, a good document when empty) signed into out.pdf.
    void signInput(const std::string& input = "")
    {
        testpdf::writeFile(folder.file("in.pdf"), input.empty() ? testpdf::makePdf() : input);
        std::string output;
        ASSERT_EQ(runPdfhost("sign {in} -o {out} --module {module}", &output), 0) << output;
    }

    // With the handler's results and properties (--verbose).
    int verify(std::string* output, const std::string& environment = "", const std::string& options = "--verbose")
    {
        return runPdfhost("verify {out} --module {module} " + options, output, environment);
    }
};

struct VerdictCase {
    const char* name;
    const char* results;  // what the handler answers: digest,id,trustFlags
    int status;
    const char* said;     // the signature's verdict line
    const char* verdict;  // the closing verdict line
    const char* logo;     // null: no logo may be shown
};

class PdfHostVerdict : public PdfHostVerify, public ::testing::WithParamInterface<VerdictCase> {};

// The handler's results make one of three verdicts, each with its exit status;
// the logo is asked for that verdict, so a handler that answers its valid logo
// for intact bytes never shows it beside a signature that is not valid.
TEST_P(PdfHostVerdict, ExitStatusAndLogoFollowTheVerdict)
{
    const auto& c = GetParam();
    signInput();
    std::string output;
    EXPECT_EQ(verify(&output, std::string("PDFHOST_TEST_RESULT=") + c.results), c.status) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_NE(output.find(c.verdict), std::string::npos) << output;
    if (c.logo != nullptr)
        EXPECT_NE(output.find(std::string("  logo: ") + c.logo + "\n"), std::string::npos) << output;
    else
        EXPECT_EQ(output.find("logo:"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfHostVerdict,
    ::testing::Values(
        VerdictCase{"Valid", "7,4,1", 0, "  valid (digest 7, id 4, trustFlags 1)\n", "verdict: valid\n", "Test Valid"},
        VerdictCase{"BytesChanged", "3,4,1", 1,
                    "  NOT VALID: the signed bytes were changed (digest 3, id 4, trustFlags 1)\n",
                    "verdict: NOT VALID\n", "Test Invalid"},
        VerdictCase{"Forged", "7,2,1", 1,
                    "  NOT VALID: the signature, its certificate or its signature policy did not verify (digest 7, "
                    "id 2, trustFlags 1)\n",
                    "verdict: NOT VALID\n", nullptr},
        VerdictCase{"IdentityInvalid", "7,3,1", 1, "did not verify (digest 7, id 3", "verdict: NOT VALID\n",
                    nullptr},
        VerdictCase{"DownloadFailed", "2,1,1", 3,
                    "  VALIDITY UNKNOWN: the security handler could not tell (digest 2, id 1, trustFlags 1)\n",
                    "verdict: VALIDITY UNKNOWN (Signature1: test result 2,1,1)\n", "Test Unknown"},
        VerdictCase{"CertificateNotValidNow", "0,1,1", 3, "  VALIDITY UNKNOWN: the security handler could not tell (digest 0",
                    "verdict: VALIDITY UNKNOWN", "Test Unknown"},
        VerdictCase{"IdentityUnknown", "7,1,1", 3, "  VALIDITY UNKNOWN: the security handler could not tell (digest 7, id 1",
                    "verdict: VALIDITY UNKNOWN", nullptr}),
    [](const auto& i) { return std::string(i.param.name); });

// Without --verbose: who signed, when and under which policy, the revision it
// signs, then the verdict with its reason in English and the handler's own
// text (its error once); none of the handler's internal fields, and the filter name without the
// padding a module may give it.
TEST_F(PdfHostVerify, SaysWhoWhenAndWhyWithoutTheInternals)
{
    const std::string padded = "PDFHOST_TEST_HANDLER='TEST_Handler  '";
    testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
    std::string output;
    ASSERT_EQ(runPdfhost("sign {in} -o {out} --module {module}", &output, padded), 0) << output;
    EXPECT_EQ(verify(&output, "PDFHOST_TEST_RESULT=7,2,1 " + padded, ""), 1) << output;
    EXPECT_NE(output.find("Signature1: Sig, filter TEST_Handler, subfilter TEST.PAdES\n  signer: CN="),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(" (/M, as the signer's computer claims)\n  policy: none\n  signs revision 2 of 2: covers "
                          "the whole file\n"
                          "  NOT VALID: the signature, its certificate or its signature policy did not verify\n"
                          "  TEST: signature invalid: test result 7,2,1\n"),
              std::string::npos)
        << output;
    for (const char* internal : {"digest", "trustFlags", "ErrorText", "LTVStatus", "TEST_Handler  "})
        EXPECT_EQ(output.find(internal), std::string::npos) << internal << "\n" << output;
}

// A signature that no registered handler checks leaves the document's validity
// unknown, even beside a valid one.
TEST_F(PdfHostVerify, SignatureThatNoHandlerChecksIsUnknown)
{
    testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
    std::string output;
    ASSERT_EQ(runPdfhost("sign {in} -o {in}.1 --module {module}", &output, "PDFHOST_TEST_HANDLER=OTHER_Handler"), 0)
        << output;
    ASSERT_EQ(runPdfhost("sign {in}.1 -o {out} --module {module}", &output), 0) << output;
    EXPECT_EQ(verify(&output), 3) << output;
    EXPECT_NE(output.find("Signature1: Sig, filter OTHER_Handler"), std::string::npos) << output;
    EXPECT_NE(output.find("  VALIDITY UNKNOWN: not checked: no security handler \"OTHER_Handler\" is registered\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("  valid (digest 7, id 4, trustFlags 1)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: VALIDITY UNKNOWN (Signature1: not checked"), std::string::npos) << output;
}

TEST_F(PdfHostVerify, EachSignatureSaysWhichRevisionItSigns)
{
    signInput();
    std::filesystem::rename(folder.file("out.pdf"), folder.file("once.pdf"));
    std::string output;
    ASSERT_EQ(runPdfhost("sign " + folder.file("once.pdf") + " -o {out} --module {module}", &output), 0) << output;
    const auto first = std::filesystem::file_size(folder.file("once.pdf"));
    const auto whole = std::filesystem::file_size(folder.file("out.pdf"));
    EXPECT_EQ(verify(&output), 0) << output;
    EXPECT_NE(output.find("  signs revision 2 of 3: covers the file up to byte " + std::to_string(first) + " of " +
                          std::to_string(whole) + "\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("  signs revision 3 of 3: covers the whole file\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

// What the signed document is made into by a later update: the number of its
// next object, its catalog and its first page.
struct SignedDocument {
    int size = 0;
    int root = 0;
    std::string catalog;   // the catalog's body
    int page = 0;
    std::string rotatedPage;  // the first page's body with /Rotate 90
};

SignedDocument readSigned(const std::string& path)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    SignedDocument d;
    d.size = static_cast<int>(pdf.getTrailer().getKey("/Size").getIntValue());
    d.root = pdf.getRoot().getObjectID();
    d.catalog = pdf.getRoot().unparseResolved();
    auto page = pdf.getAllPages().at(0);
    d.page = page.getObjectID();
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    d.rotatedPage = page.unparseResolved();
    return d;
}

std::string withEntry(std::string dictionary, const std::string& entry)
{
    return dictionary.insert(dictionary.find("<<") + 2, " " + entry + " ");
}

std::string stream(const std::string& data)
{
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A /DSS of objects s..s+5: /Certs of two certificates and a copy of the first,
// /CRLs of one CRL and its copy, and a VRI entry naming the first certificate
// and the CRL again.
std::map<int, std::string> securityStore(int s)
{
    auto ref = [s](int i) { return std::to_string(s + i) + " 0 R"; };
    return {{s, "<< /Certs [" + ref(1) + " " + ref(2) + " " + ref(4) + "] /CRLs [" + ref(3) + " " + ref(5) +
                    "] /VRI << /0A1B << /Cert [" + ref(1) + "] /CRL [" + ref(3) + "] >> >> >>"},
            {s + 1, stream("certificate A")},
            {s + 2, stream("certificate B")},
            {s + 3, stream("CRL A")},
            {s + 4, stream("certificate A")},
            {s + 5, stream("CRL A")}};
}

struct LaterCase {
    const char* name;
    bool store;        // the update adds a /DSS
    bool page;         // the update rotates the first page
    bool dangling;     // the update fills a reference that the signed page made to no object
    const char* said;  // what verify says of the update; {N} and {M} are its first and last byte
};

class PdfHostLaterUpdate : public PdfHostVerify, public ::testing::WithParamInterface<LaterCase> {};

// Bytes after the last signature are named; an update that only adds the
// security store is told apart from one that changes what the signature
// covered (which stays valid for its revision: the exit status is 0).
TEST_P(PdfHostLaterUpdate, SaysWhatTheFileGainedAfterTheLastSignature)
{
    const auto& c = GetParam();
    std::string input;
    if (c.dangling) {
        // The page's contents name object 99, which the signed revision does not define.
        input = testpdf::makeRawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 99 0 R] >>",
                                     stream("BT /F1 12 Tf 10 10 Td (signed) Tj ET")});
    }
    signInput(input);
    const std::string signedBytes = testpdf::readFile(folder.file("out.pdf"));
    const SignedDocument d = readSigned(folder.file("out.pdf"));
    std::map<int, std::string> bodies;
    std::string catalog = d.catalog;
    int size = d.size;
    if (c.store) {
        bodies = securityStore(size);
        catalog = withEntry(catalog, "/DSS " + std::to_string(size) + " 0 R");
        size += 6;
    }
    if (c.dangling)
        bodies[99] = stream("BT /F1 12 Tf 10 100 Td (added later) Tj ET");
    if (c.store || c.dangling)
        bodies[d.root] = catalog;
    if (c.page)
        bodies[d.page] = d.rotatedPage;
    const std::string updated = testpdf::appendRawUpdate(
        signedBytes, bodies, "/Size " + std::to_string(c.dangling ? 100 : size) + " /Root " + std::to_string(d.root) + " 0 R");
    testpdf::writeFile(folder.file("out.pdf"), updated);

    std::string said = c.said;
    for (auto [key, value] : {std::pair<std::string, std::size_t>{"{N}", signedBytes.size()},
                              {"{M}", updated.size() - 1}}) {
        for (auto at = said.find(key); at != std::string::npos; at = said.find(key))
            said.replace(at, key.size(), std::to_string(value));
    }
    for (auto at = said.find("{P}"); at != std::string::npos; at = said.find("{P}"))
        said.replace(at, 3, std::to_string(d.page));
    std::string output;
    EXPECT_EQ(verify(&output), 0) << output;
    EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
    EXPECT_NE(output.find("  signs revision 2 of 3: covers the file up to byte " + std::to_string(signedBytes.size())),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("WARNING") == std::string::npos, c.store && !c.page && !c.dangling) << output;
    if (c.store)
        EXPECT_NE(output.find("document security store: 1 VRI entries, 2 certificates, 1 CRLs\n"), std::string::npos)
            << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfHostLaterUpdate,
    ::testing::Values(
        LaterCase{"SecurityStoreOnly", true, false, false,
                  "after the last signature: an update (bytes {N} to {M}) that changes nothing signed: adds /DSS\n"},
        LaterCase{"PageChanged", false, true, false,
                  "WARNING: the file was changed after the last signature (bytes {N} to {M}, "},
        LaterCase{"SecurityStoreAndPage", true, true, false,
                  "): adds /DSS; changes 1 object of the signed revision: {P} 0 R (/Page)\n"},
        LaterCase{"SecurityStoreAndADanglingReferenceFilled", true, false, true,
                  "): adds /DSS; adds 1 object outside the security store: 99 0 R"}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace

#endif
