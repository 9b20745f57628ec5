// pdfhost verify as a program with the test handler module: the verdict of each
// signature and its exit status, the logo beside it, which revision each
// signature signs, and what the updates after each signature changed.
#include "HandlerFixture.h"

#ifdef PDFHOST_PATH

#include "MessageReasons.h"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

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

// A signed file cut short is damaged, not unsigned: verify says so and how,
// and a signature whose range runs past the cut is not valid for that reason.
TEST_F(PdfHostVerify, SignedFileCutShortSaysItIsDamaged)
{
    signInput();
    const std::string whole = testpdf::readFile(folder.file("out.pdf"));
    const std::size_t inContents = whole.rfind("/Contents <") + 100;
    for (std::size_t cut : {whole.size() / 4, whole.size() / 2, inContents, whole.size() - 8}) {
        testpdf::writeFile(folder.file("out.pdf"), whole.substr(0, cut));
        std::string output;
        EXPECT_NE(verify(&output), 0) << cut << "\n" << output;
        EXPECT_EQ(output.find(": no signatures\n"), std::string::npos) << cut << "\n" << output;
        const bool saysDamaged = output.find("the file is damaged: ") != std::string::npos ||
                                 output.find("cannot be read as a PDF, even by repair") != std::string::npos;
        EXPECT_TRUE(saysDamaged) << cut << "\n" << output;
        if (cut == whole.size() - 8) {
            EXPECT_NE(output.find("  NOT VALID: its /ByteRange runs past the end of the file (" + std::to_string(cut) +
                                  " bytes): the file was cut short after it was signed"),
                      std::string::npos)
                << output;
        }
    }
}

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
    // The certificate's subject is shown as the signer's only beside a valid verdict.
    EXPECT_NE(output.find(c.status == 0 ? "\n  signer: CN=" : "\n  signer (not proved): CN="), std::string::npos)
        << output;
    if (c.logo != nullptr)
        EXPECT_NE(output.find(std::string("  logo: ") + c.logo + "\n"), std::string::npos) << output;
    else
        EXPECT_EQ(output.find("logo:"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfHostVerdict,
    ::testing::Values(
        VerdictCase{"Valid", "7,4,1", 0, "  valid (digest 7, id 4, trustFlags 1)\n", "verdict: valid\n", "Test Valid"},
        // Without a catalogue text, what the results tell and the module's text alone.
        VerdictCase{"BytesChanged", "3,4,1", 1,
                    "  NOT VALID: the signed bytes were changed (the module says: test result 3,4,1) (digest 3, id 4, "
                    "trustFlags 1)\n",
                    "verdict: NOT VALID (Signature1: the signed bytes were changed (the module says: test result "
                    "3,4,1))\n",
                    "Test Invalid"},
        VerdictCase{"Forged", "7,2,1", 1,
                    "  NOT VALID: the module says: test result 7,2,1 (digest 7, id 2, trustFlags 1)\n",
                    "verdict: NOT VALID (Signature1: the module says: test result 7,2,1)\n", nullptr},
        VerdictCase{"IdentityInvalid", "7,3,1", 1, "NOT VALID: the module says: test result 7,3,1 (digest 7, id 3",
                    "verdict: NOT VALID (Signature1: ", nullptr},
        VerdictCase{"DownloadFailed", "2,1,1", 3,
                    "  VALIDITY UNKNOWN: the module says: test result 2,1,1 (digest 2, id 1, trustFlags 1)\n",
                    "verdict: VALIDITY UNKNOWN (Signature1: the module says: test result 2,1,1)\n", "Test Unknown"},
        VerdictCase{"CertificateNotValidNow", "0,1,1", 3, "  VALIDITY UNKNOWN: the module says: test result 0,1,1",
                    "verdict: VALIDITY UNKNOWN", "Test Unknown"},
        VerdictCase{"IdentityUnknown", "7,1,1", 3, "  VALIDITY UNKNOWN: the module says: test result 7,1,1",
                    "verdict: VALIDITY UNKNOWN", nullptr}),
    [](const auto& i) { return std::string(i.param.name); });

// The catalogue text of a key, as the module writes it (Windows-1252).
std::string catalogueText(const char* key)
{
    const auto value = messages::catalogueValue(key);
    return value ? *value : std::string("no such key: ") + key;
}

struct ReasonCase {
    const char* name;
    std::string errorText;  // the module's ErrorText, Windows-1252
    const char* results;
    const char* reason;     // on the signature's line and the closing one; {config} is filled in
};

void PrintTo(const ReasonCase& c, std::ostream* os)
{
    *os << c.name;
}

class PdfHostReason : public PdfHostVerify, public ::testing::WithParamInterface<ReasonCase> {};

// The reason of a verdict comes from the module's error by its exact catalogue
// text, in the shapes the catalogue gives it (a text filled into its "%s", a
// detail after a closing colon); any other text is shown as the module's alone,
// even one that holds a catalogue text among other words.
TEST_P(PdfHostReason, ComesFromTheCatalogueKeyOfTheModulesText)
{
    const auto& c = GetParam();
    signInput();
    std::string output;
    const int status = verify(&output,
                              std::string("PDFHOST_TEST_RESULT=") + c.results +
                                  " PDFHOST_TEST_ERROR_TEXT=" + testpdf::shellWord(c.errorText),
                              "");
    EXPECT_EQ(status, std::string(c.results) == "2,1,1" ? 3 : 1) << output;
    std::string reason = c.reason;
    const auto at = reason.find("{config}");
    if (at != std::string::npos)
        reason.replace(at, 8, folder.file("Adobe/Quorvel/config.properties"));
    const std::string verdict = status == 3 ? "VALIDITY UNKNOWN" : "NOT VALID";
    EXPECT_NE(output.find("\n  " + verdict + ": " + reason + "\n"), std::string::npos) << reason << "\n" << output;
    EXPECT_NE(output.find("\nverdict: " + verdict + " (Signature1: " + reason + ")\n"), std::string::npos)
        << reason << "\n" << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfHostReason,
    ::testing::Values(
        ReasonCase{"SignatureValue", catalogueText("pdf.cms.verification_failure"), "7,2,1",
                   "the signature does not verify over the signed bytes: they were changed after signing, or the "
                   "signature value is not the signer's"},
        ReasonCase{"ListSignerNotThePinnedOne", catalogueText("pades.lpa_signature.cms_error"), "7,2,1",
                   "the policy list is not signed by the signer the configuration pins: check LPA_SIGNER_SHA256 in "
                   "{config} against the fingerprint your PKI publishes for its list signer"},
        ReasonCase{"NoSecurityStore", catalogueText("pades.mandated_entries.error.missing_dss"), "7,2,1",
                   "the document lacks the security store (/DSS) that its signature policy requires: complete it "
                   "with `pdfhost timestamp FILE -o OUT --tsa URL`"},
        ReasonCase{"RootNotTrusted", catalogueText("pdf.cms.cert_untrusted"), "7,2,1",
                   "the signer's certificate chain ends at a root that is not in the ROOT store: put the root of "
                   "that PKI there if you trust it"},
        // The key's family tells whose chain it is.
        ReasonCase{"TimeStampAuthoritysIssuer", catalogueText("pdf.tst.unable_to_get_issuer"), "7,2,1",
                   "the signature time-stamp authority's certificate chain could not be completed: the issuer of "
                   "one of its certificates was not found: add it to the CA store"},
        ReasonCase{"ListSignersIssuer", catalogueText("pdf.lpa_signature.unable_to_get_issuer"), "7,2,1",
                   "the policy list signer's certificate chain could not be completed: the issuer of one of its "
                   "certificates was not found: add it to the CA store"},
        ReasonCase{"PolicyRule", catalogueText("pades.common_rules.invalid_algorithm"), "7,2,1",
                   "the signature breaks its policy's rule on algorithms and key sizes"},
        // The shapes of a text with a detail.
        ReasonCase{"DownloadOfAThing",
                   [] {
                       std::string text = catalogueText("pades.general.file_download_error");
                       return text.replace(text.find("%s"), 2, "LPA");
                   }(),
                   "2,1,1", "a download failed (LPA): check the network and {config}"},
        ReasonCase{"MissingAttribute", catalogueText("pdf.cms.attributes") + " 1.2.840.113549.1.9.4", "7,2,1",
                   "the signature lacks a signed attribute it must carry (OID 1.2.840.113549.1.9.4)"},
        // Anything else is the module's text alone.
        ReasonCase{"CatalogueTextAmongOtherWords", "Aviso: " + catalogueText("pdf.cms.verification_failure"), "7,2,1",
                   "the module says: Aviso: Integridade do CMS foi comprometida."},
        ReasonCase{"CatalogueTextCutShort", catalogueText("pdf.cms.verification_failure").substr(0, 20), "7,2,1",
                   "the module says: Integridade do CMS f"},
        ReasonCase{"UnknownText", "falhou de outro jeito", "2,1,1", "the module says: falhou de outro jeito"}),
    [](const auto& i) { return std::string(i.param.name); });

// Without --verbose: who signed, when and under which policy, the revision it
// signs, then the verdict with its reason in English and the handler's own
// text (its error once); none of the handler's internal fields nor its logo,
// and the filter name without the padding a module may give it.
TEST_F(PdfHostVerify, SaysWhoWhenAndWhyWithoutTheInternals)
{
    const std::string padded = "PDFHOST_TEST_HANDLER='TEST_Handler  '";
    testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
    std::string output;
    ASSERT_EQ(runPdfhost("sign {in} -o {out} --module {module}", &output, padded), 0) << output;
    EXPECT_EQ(verify(&output, "PDFHOST_TEST_RESULT=7,2,1 " + padded, ""), 1) << output;
    // Who the certificate names, not proved to be who signed.
    EXPECT_NE(output.find("Signature1: Sig, filter TEST_Handler, subfilter TEST.PAdES\n  signer (not proved): CN="),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(" (/M, as the signer's computer claims)\n  policy: none\n  signs revision 2 of 2: covers "
                          "the whole file\n"
                          "  NOT VALID: the module says: test result 7,2,1\n"
                          "  TEST: signature invalid: test result 7,2,1\n"),
              std::string::npos)
        << output;
    for (const char* internal : {"digest", "trustFlags", "ErrorText", "LTVStatus", "TEST_Handler  ", "logo:"})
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

// Only an intact signature can be of unknown validity: one that no handler
// checks, changed in a byte it signs, is not valid.
TEST_F(PdfHostVerify, SignatureThatNoHandlerChecksIsNotValidWhenNotIntact)
{
    testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
    std::string output;
    ASSERT_EQ(runPdfhost("sign {in} -o {out} --module {module}", &output, "PDFHOST_TEST_HANDLER=OTHER_Handler"), 0)
        << output;
    std::string bytes = testpdf::readFile(folder.file("out.pdf"));
    const auto at = bytes.find("endstream");
    ASSERT_NE(at, std::string::npos);
    bytes[at - 2] = bytes[at - 2] == ' ' ? '!' : ' ';
    testpdf::writeFile(folder.file("out.pdf"), bytes);
    EXPECT_EQ(verify(&output), 1) << output;
    // The module's reason for the same cause.
    const std::string reason = "the signature does not verify over the signed bytes: they were changed after "
                               "signing, or the signature value is not the signer's";
    EXPECT_NE(output.find("  NOT VALID: " + reason), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: NOT VALID (Signature1: " + reason), std::string::npos) << output;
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
    std::string pageBody;     // the first page's body
    std::string rotatedPage;  // the first page's body with /Rotate 90
    int form = 0;             // the form (an indirect object) and its body
    std::string formBody;
    int field = 0;            // the signature's field and value
    int value = 0;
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
    d.pageBody = page.unparseResolved();
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    d.rotatedPage = page.unparseResolved();
    auto form = pdf.getRoot().getKey("/AcroForm");
    d.form = form.getObjectID();
    d.formBody = form.unparseResolved();
    auto field = form.getKey("/Fields").getArrayItem(0);
    d.field = field.getObjectID();
    d.value = field.getKey("/V").getObjectID();
    return d;
}

std::string ref(int number)
{
    return std::to_string(number) + " 0 R";
}

// `dictionary` with `item` added to the array of `key` ("/Annots [ 100 0 R ]").
std::string withItem(std::string dictionary, const std::string& key, const std::string& item)
{
    const auto at = dictionary.find(key + " [");
    if (at == std::string::npos)
        throw std::runtime_error("no " + key + " array in " + dictionary);
    return dictionary.insert(at + key.size() + 2, " " + item + " ");
}

// The file's last "startxref" value.
std::size_t lastStartxref(const std::string& bytes)
{
    return std::stoul(bytes.substr(bytes.rfind("startxref") + 9));
}

// The offset of the last cross-reference table of a file.
std::size_t lastTable(const std::string& bytes)
{
    return bytes.rfind("\nxref\n") + 1;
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

// The signed document's bytes with a later update (or other bytes) appended.
using Later = std::function<std::string(const std::string& signedBytes, const SignedDocument& d)>;

// A /DSS update: the store of securityStore() and the catalog that names it,
// with `extra` inside the store's dictionary.
testpdf::RawUpdate storeUpdate(const SignedDocument& d, const std::string& extra = "")
{
    testpdf::RawUpdate update;
    update.bodies = securityStore(d.size);
    update.bodies[d.size] = withEntry(update.bodies[d.size], extra);
    update.bodies[d.root] = withEntry(d.catalog, "/DSS " + std::to_string(d.size) + " 0 R");
    update.trailerEntries = "/Size " + std::to_string(std::max(d.size + 6, 100)) + " /Root " +
                            std::to_string(d.root) + " 0 R";
    return update;
}

// An update that replaces object `number` (the signed page's first content
// stream is object 4, the number 99 it also names is defined nowhere).
testpdf::RawUpdate replacing(const SignedDocument& d, int number, const std::string& body)
{
    testpdf::RawUpdate update;
    update.bodies[number] = body;
    update.trailerEntries = "/Size " + std::to_string(std::max(d.size, 100)) + " /Root " + std::to_string(d.root) +
                            " 0 R";
    return update;
}

const std::string newText = stream("BT /F1 12 Tf 10 100 Td (added later) Tj ET");

// `count` objects, numbered from 4, appended after the last revision with no
// cross-reference section of their own.
std::string appendedObjects(std::string bytes, int count)
{
    for (int number = 4; number < 4 + count; ++number)
        bytes += std::to_string(number) + " 0 obj\n" + newText + "\nendobj\n";
    return bytes + std::string(2048, ' ') + "\n%%EOF\n";
}

// The document that the tables of later updates sign: its page names object 4
// for its content and object 99, which it does not define; `more` are objects
// 5 and on.
std::string laterInput(const std::vector<std::string>& more = {})
{
    std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 99 0 R] >>",
                                    stream("BT /F1 12 Tf 10 10 Td (signed) Tj ET")};
    bodies.insert(bodies.end(), more.begin(), more.end());
    return testpdf::makeRawPdf(bodies);
}

// A form XObject that writes a line of text: a widget's appearance.
const std::string drawnText = "<< /Type /XObject /Subtype /Form /BBox [0 0 180 50] /Length 44 >>\nstream\n"
                              "BT /F1 12 Tf 10 20 Td (approved later) Tj ET\nendstream";

Later append(std::function<testpdf::RawUpdate(const SignedDocument&)> update)
{
    return [update](const std::string& bytes, const SignedDocument& d) {
        return testpdf::appendRawUpdate(bytes, update(d));
    };
}

// /Prev of the update naming its own section: written with a placeholder of
// the same width, then filled in.
std::string prevAtItself(const std::string& bytes, const SignedDocument& d)
{
    auto update = replacing(d, 4, newText);
    update.prev = "0000000000";
    std::string out = testpdf::appendRawUpdate(bytes, update);
    const std::string own = std::to_string(std::stoull(out.substr(out.rfind("startxref") + 9)));
    out.replace(out.rfind("/Prev 0000000000") + 6 + 10 - own.size(), own.size(), own);
    return out;
}

struct LaterCase {
    const char* name;
    Later later;                     // null: the signed file as it is
    std::vector<const char*> then;   // pdfhost commands run on it in turn, from {in} to {out}
    int status;
    const char* said;  // what verify says; {N} and {M} are the first and last byte after the signed revision
};

void PrintTo(const LaterCase& c, std::ostream* os)
{
    *os << c.name;
}

class PdfHostLaterUpdate : public PdfHostVerify, public ::testing::WithParamInterface<LaterCase> {};

// Every update after a signature is either what may follow it (a security
// store, a later signature or document time-stamp, the update's own
// cross-reference stream) or a change listed under it, which makes the
// verdict CHANGED AFTER SIGNING with exit status 4; a later document
// time-stamp hides no change. The signed page names object 4 for its content
// and object 99, which the signed revision does not define.
TEST_P(PdfHostLaterUpdate, ListsEveryChangeAfterTheSignature)
{
    const auto& c = GetParam();
    signInput(laterInput());
    const std::string signedBytes = testpdf::readFile(folder.file("out.pdf"));
    const SignedDocument d = readSigned(folder.file("out.pdf"));
    if (c.later)
        testpdf::writeFile(folder.file("out.pdf"), c.later(signedBytes, d));
    std::string output;
    for (const char* command : c.then) {
        std::filesystem::rename(folder.file("out.pdf"), folder.file("in.pdf"));
        ASSERT_EQ(runPdfhost(command, &output), 0) << output;
    }
    const auto size = std::filesystem::file_size(folder.file("out.pdf"));

    std::string said = c.said;
    for (auto [key, value] : {std::pair<std::string, std::size_t>{"{N}", signedBytes.size()}, {"{M}", size - 1},
                              {"{P}", static_cast<std::size_t>(d.page)}}) {
        for (auto at = said.find(key); at != std::string::npos; at = said.find(key))
            said.replace(at, key.size(), std::to_string(value));
    }
    EXPECT_EQ(verify(&output), c.status) << output;
    EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
    if (c.status == 0) {
        EXPECT_EQ(output.find("changed after it"), std::string::npos) << output;
        EXPECT_NE(output.find("verdict: valid\n"), std::string::npos) << output;
    } else {
        EXPECT_NE(output.find("  changed after it: "), std::string::npos) << output;
        EXPECT_NE(output.find("verdict: CHANGED AFTER SIGNING: after signature 1, "), std::string::npos) << output;
        EXPECT_EQ(output.find("changes nothing signed"), std::string::npos) << output;
    }
}

const char* const timeStamp = "timestamp {in} -o {out} --module {module} --tsa http://127.0.0.1:9/tsa";
const char* const sign = "sign {in} -o {out} --module {module}";

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfHostLaterUpdate,
    ::testing::Values(
        // What may follow a signature.
        LaterCase{"SecurityStoreOnly", append([](const SignedDocument& d) { return storeUpdate(d); }), {}, 0,
                  "after the last signature: an update (bytes {N} to {M}, "},
        LaterCase{"SecurityStoreInACrossReferenceStreamUpdate",
                  append([](const SignedDocument& d) {
                      auto update = storeUpdate(d);
                      update.xrefStream = d.size + 6;
                      update.trailerEntries = "/Size " + std::to_string(d.size + 7) + " /Root " +
                                              std::to_string(d.root) + " 0 R";
                      return update;
                  }),
                  {}, 0, ") that changes nothing signed\n"},
        LaterCase{"DocumentTimeStamp", nullptr, {timeStamp}, 0, "signs revision 2 of 3"},
        LaterCase{"SecondSignature", nullptr, {sign}, 0, "signs revision 3 of 3: covers the whole file"},
        LaterCase{"SecondDocumentTimeStamp", nullptr, {timeStamp, timeStamp}, 0, "signs revision 2 of 4"},
        LaterCase{"SignatureAfterATimeStamp", nullptr, {timeStamp, sign}, 0, "signs revision 4 of 4"},
        LaterCase{"SecondSignatureWithAVisibleAppearance",
                  nullptr,
                  {"sign {in} -o {out} --module {module} --visible 1:10,10,190,60"},
                  0,
                  "  signs revision 3 of 3: covers the whole file\n  draws on page 1\n"},
        // Changes.
        LaterCase{"PageChanged",
                  [](const std::string& bytes, const SignedDocument& d) {
                      return testpdf::appendRawUpdate(bytes, replacing(d, d.page, d.rotatedPage));
                  },
                  {}, 4,
                  "verdict: CHANGED AFTER SIGNING: after signature 1, object {P} 0 R (page 1) was changed: /Rotate\n"},
        LaterCase{"ContentReplaced", append([](const SignedDocument& d) { return replacing(d, 4, newText); }), {}, 4,
                  "verdict: CHANGED AFTER SIGNING: after signature 1, object 4 0 R (page 1 content) was replaced\n"},
        LaterCase{"SecurityStoreAndPage",
                  append([](const SignedDocument& d) {
                      auto update = storeUpdate(d);
                      update.bodies[d.page] = d.rotatedPage;
                      return update;
                  }),
                  {}, 4, "  changed after it: object {P} 0 R (page 1) was changed: /Rotate\n"},
        LaterCase{"DanglingReferenceFilledThroughTheStore",
                  append([](const SignedDocument& d) {
                      auto update = storeUpdate(d, "/Unused 99 0 R");
                      update.bodies[99] = newText;
                      return update;
                  }),
                  {}, 4,
                  "verdict: CHANGED AFTER SIGNING: after signature 1, object 99 0 R (defined at a number the "
                  "signed revision refers to) was added\n"},
        LaterCase{"DanglingReferenceFilledByAnObjectStream",
                  append([](const SignedDocument& d) {
                      return replacing(d, 99, "<< /Type /ObjStm /N 0 /First 0 /Length 0 >>\nstream\n\nendstream");
                  }),
                  {}, 4,
                  "  changed after it: object 99 0 R (defined at a number the signed revision refers to) was added\n"},
        LaterCase{"DanglingReferenceFilledByACrossReferenceStream",
                  append([](const SignedDocument& d) {
                      return replacing(d, 99, "<< /Type /XRef /W [1 1 1] /Size 1 /Length 0 >>\nstream\n\nendstream");
                  }),
                  {}, 4,
                  "  changed after it: object 99 0 R (defined at a number the signed revision refers to) was added\n"},
        LaterCase{"RedefinedWithAnotherGeneration",
                  append([](const SignedDocument& d) {
                      auto update = replacing(d, 4, newText);
                      update.generations[4] = 1;
                      return update;
                  }),
                  {}, 4,
                  "verdict: CHANGED AFTER SIGNING: after signature 1, object 4 0 R (page 1 content) was redefined "
                  "with generation 1\n"},
        LaterCase{"ContentReplacedInACrossReferenceStreamUpdate",
                  append([](const SignedDocument& d) {
                      auto update = replacing(d, 4, newText);
                      update.xrefStream = d.size;
                      update.trailerEntries =
                          "/Size " + std::to_string(d.size + 1) + " /Root " + std::to_string(d.root) + " 0 R";
                      return update;
                  }),
                  {}, 4, "  changed after it: object 4 0 R (page 1 content) was replaced\n"},
        LaterCase{"ContentChangedThenTimeStamped",
                  append([](const SignedDocument& d) { return replacing(d, 4, newText); }),
                  {timeStamp}, 4,
                  "verdict: CHANGED AFTER SIGNING: after signature 1, object 4 0 R (page 1 content) was replaced\n"},
        LaterCase{"BytesAfterTheEnd", [](const std::string& bytes, const SignedDocument&) { return bytes + "hello"; },
                  {}, 4,
                  "verdict: CHANGED AFTER SIGNING: after signature 1, 5 bytes after the end of the last revision\n"},
        LaterCase{"ObjectsAppendedWithoutACrossReferenceSection",
                  [](const std::string& bytes, const SignedDocument&) {
                      return bytes + "4 0 obj\n" + newText + "\nendobj\n" + std::string(2048, ' ') + "\n%%EOF\n";
                  },
                  {}, 4,
                  "  changed after it: object 4 0 R was appended without a cross-reference section\n"
                  "  changed after it: the file opens only after repair\n"},
        // Five objects are named; the rest are counted, in the verb's number.
        LaterCase{"SevenObjectsAppendedWithoutACrossReferenceSection",
                  [](const std::string& bytes, const SignedDocument&) { return appendedObjects(bytes, 7); }, {}, 4,
                  "  changed after it: object 8 0 R and 2 more objects were appended without a cross-reference "
                  "section\n"},
        LaterCase{"SixObjectsAppendedWithoutACrossReferenceSection",
                  [](const std::string& bytes, const SignedDocument&) { return appendedObjects(bytes, 6); }, {}, 4,
                  "  changed after it: object 8 0 R and 1 more object were appended without a cross-reference "
                  "section\n"},
        LaterCase{"PrevPastTheEnd",
                  append([](const SignedDocument& d) {
                      auto update = replacing(d, 4, newText);
                      update.prev = "99999999";
                      return update;
                  }),
                  {}, 4,
                  "verdict: CHANGED AFTER SIGNING: after signature 1, what follows it cannot be told apart: the chain "
                  "of cross-reference sections cannot be followed: /Prev 99999999 points past the end of the file\n"},
        LaterCase{"PrevAtItself", prevAtItself, {}, 4, "names a section of the chain again\n"}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- Updates made to pass for what may follow a signature --------------------

class PdfHostForgedUpdate;

struct ForgeryCase {
    const char* name;
    std::function<std::string(PdfHostForgedUpdate&)> forge;  // the forged file's bytes
    const char* said;  // what verify says; {P} is the signed page's number
};

void PrintTo(const ForgeryCase& c, std::ostream* os)
{
    *os << c.name;
}

// Forging helpers: signing the fixture, running pdfhost over bytes, and
// signing an update's last signature dictionary as a signer would.
class PdfHostForging : public PdfHostVerify {
public:
    // `input` (laterInput() when empty) signed by `command`; its bytes.
    std::string signedBytes(const std::string& input = "", const std::string& command = sign)
    {
        const std::string bytes = run(input.empty() ? laterInput() : input, command);
        d = readSigned(folder.file("out.pdf"));
        return bytes;
    }

    // `bytes` through a pdfhost command from {in} to {out}; the result's bytes.
    std::string run(const std::string& bytes, const std::string& command)
    {
        testpdf::writeFile(folder.file("in.pdf"), bytes);
        std::string output;
        if (runPdfhost(command, &output) != 0)
            throw std::runtime_error(command + ": " + output);
        return testpdf::readFile(folder.file("out.pdf"));
    }

    // The last signature dictionary of `bytes` (with a placeholder /ByteRange)
    // given its range and a value by the fixture's signer.
    std::string signLast(std::string bytes) const { return testpdf::withLastSignatureFilledIn(bytes, signer); }

    SignedDocument d;
};

class PdfHostForgedUpdate : public PdfHostForging, public ::testing::WithParamInterface<ForgeryCase> {};

// Every case is exit status 4, and no line says that the update changes nothing signed.
TEST_P(PdfHostForgedUpdate, IsAChangeAfterTheSignature)
{
    const auto& c = GetParam();
    const std::string forged = c.forge(*this);
    testpdf::writeFile(folder.file("out.pdf"), forged);
    std::string said = c.said;
    for (auto at = said.find("{P}"); at != std::string::npos; at = said.find("{P}"))
        said.replace(at, 3, std::to_string(d.page));
    std::string output;
    EXPECT_EQ(verify(&output), 4) << output;
    EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
    EXPECT_EQ(output.find("changes nothing signed"), std::string::npos) << output;
}

// The signed fixture with a section hidden in an unreferenced stream (object
// 5): it defines object 4 anew, by an object hidden there too, and names by
// /Prev the section at `prev` (ten digits).
std::string withHiddenSection(const std::string& prev)
{
    const std::string entry = "OOOOOOOOOO";
    std::string bytes = laterInput({stream("4 0 obj\n" + newText + "\nendobj\nxref\n4 1\n" + entry +
                                           " 00000 n\r\ntrailer\n<< /Size 200 /Root 1 0 R /Prev " + prev + " >>")});
    char offset[16];
    std::snprintf(offset, sizeof offset, "%010zu", bytes.find("4 0 obj", bytes.find("5 0 obj")));
    return bytes.replace(bytes.find(entry), entry.size(), offset);
}

// `field` added to the form's /Fields (in the catalog when the form is direct).
void addField(testpdf::RawUpdate& update, const SignedDocument& d, const std::string& field)
{
    if (d.form != 0)
        update.bodies[d.form] = withItem(d.formBody, "/Fields", field);
    else
        update.bodies[d.root] = withItem(d.catalog, "/Fields", field);
}

// A new field on the signed page, in the form: `field` (number d.size) with
// `more` objects after it.
testpdf::RawUpdate newField(const SignedDocument& d, const std::string& field, const std::string& annotation,
                            const std::vector<std::string>& more)
{
    testpdf::RawUpdate update;
    update.bodies[d.size] = field;
    for (std::size_t i = 0; i < more.size(); ++i)
        update.bodies[d.size + 1 + static_cast<int>(i)] = more[i];
    update.bodies[d.page] = withItem(d.pageBody, "/Annots", annotation);
    addField(update, d, ref(d.size));
    update.trailerEntries = "/Size " + std::to_string(d.size + 1 + static_cast<int>(more.size())) + " /Root " +
                            ref(d.root);
    return update;
}

// The widget (object 6) of an unsigned field (object 5) of laterInput's page.
const std::string widgetOfTheField = "<< /Type /Annot /Subtype /Widget /Rect [10 10 190 60] /F 4 /Parent 5 0 R /P 3 0 R >>";

// laterInput with an unsigned signature field whose widget is a kid of it (or the field itself).
std::string fieldWithAWidget(bool merged = false)
{
    const std::string field = merged ? "<< /FT /Sig /T (Later) /Type /Annot /Subtype /Widget /Rect [10 10 190 60] "
                                       "/F 4 /P 3 0 R >>"
                                     : "<< /FT /Sig /T (Later) /Kids [6 0 R] >>";
    return testpdf::makeRawPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>",
                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R] /Annots [" +
                                    std::string(merged ? "5" : "6") + " 0 R] >>",
                                stream("BT /F1 12 Tf 10 10 Td (signed) Tj ET"), field, widgetOfTheField});
}

const std::string placeholderRange = testpdf::signaturePlaceholder();

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfHostForgedUpdate,
    ::testing::Values(
        // A section that redefines the page's content, ended by a "startxref"
        // that names the signed section, then a security store whose /Prev
        // names that section.
        ForgeryCase{"SectionBehindAnEarlierStartxref",
                    [](PdfHostForgedUpdate& f) {
                        const std::string bytes = f.signedBytes();
                        auto change = replacing(f.d, 4, newText);
                        change.startxref = std::to_string(lastStartxref(bytes));
                        const std::string hidden = testpdf::appendRawUpdate(bytes, change);
                        auto store = storeUpdate(f.d);
                        store.prev = std::to_string(lastTable(hidden));
                        return testpdf::appendRawUpdate(hidden, store);
                    },
                    "verdict: CHANGED AFTER SIGNING: after signature 1, the revisions cannot be told apart (the "
                    "revision that ends at byte "},
        // A section hidden in the signed bytes (it names by /Prev the
        // signature's own section, known by signing once), and a security
        // store whose /Prev names it.
        ForgeryCase{"SectionHiddenInTheSignedBytes",
                    [](PdfHostForgedUpdate& f) {
                        const std::size_t own = lastStartxref(f.signedBytes(withHiddenSection("0000000000")));
                        char prev[16];
                        std::snprintf(prev, sizeof prev, "%010zu", own);
                        const std::string bytes = f.signedBytes(withHiddenSection(prev));
                        if (lastStartxref(bytes) != own)
                            throw std::runtime_error("the signature's section moved");
                        auto store = storeUpdate(f.d);
                        store.prev = std::to_string(bytes.find("xref\n4 1\n"));
                        return testpdf::appendRawUpdate(bytes, store);
                    },
                    "verdict: CHANGED AFTER SIGNING: after signature 1, the revisions cannot be told apart (the "
                    "cross-reference section at "},
        // A field that draws on the page, whose value has no /Type: not a
        // signature that verify lists.
        ForgeryCase{"FieldWhoseValueHasNoType",
                    [](PdfHostForgedUpdate& f) {
                        const std::string bytes = f.signedBytes();
                        const auto& d = f.d;
                        return testpdf::appendRawUpdate(
                            bytes, newField(d,
                                            "<< /FT /Sig /T (Approval) /Type /Annot /Subtype /Widget /F 4 /Rect [10 "
                                            "10 190 60] /P " + ref(d.page) + " /V " + ref(d.size + 1) +
                                                " /AP << /N " + ref(d.size + 2) + " >> >>",
                                            ref(d.size),
                                            {"<< /Filter /TEST_Handler /ByteRange [0 10 20 30] /Contents <3000> >>",
                                             drawnText}));
                    },
                    "verdict: CHANGED AFTER SIGNING: after signature 1, object {P} 0 R (page 1) was changed: /Annots\n"},
        // A signature that verify checks and finds valid, whose kid is a
        // FreeText annotation that writes on the page.
        ForgeryCase{"SignatureWithAFreeTextKid",
                    [](PdfHostForgedUpdate& f) {
                        const std::string bytes = f.signedBytes();
                        const auto& d = f.d;
                        return f.signLast(testpdf::appendRawUpdate(
                            bytes,
                            newField(d, "<< /FT /Sig /T (Approval) /V " + ref(d.size + 2) + " /Kids [" +
                                            ref(d.size + 1) + "] >>",
                                     ref(d.size + 1),
                                     {"<< /Type /Annot /Subtype /FreeText /Rect [10 10 190 60] /Contents (approved "
                                      "later) /DA (/Helv 12 Tf 0 g) /Parent " + ref(d.size) + " /P " + ref(d.page) +
                                          " >>",
                                      "<< /Type /Sig /Filter /TEST_Handler /SubFilter /TEST.PAdES " +
                                          placeholderRange + " >>"})));
                    },
                    "  changed after it: object {P} 0 R (page 1) was changed: /Annots\n"},
        // A second field whose value is the signed signature's own dictionary.
        ForgeryCase{"FieldWithTheSignedValue",
                    [](PdfHostForgedUpdate& f) {
                        const std::string bytes = f.signedBytes();
                        const auto& d = f.d;
                        return testpdf::appendRawUpdate(
                            bytes, newField(d,
                                            "<< /FT /Sig /T (Copy) /Type /Annot /Subtype /Widget /F 4 /Rect [10 10 "
                                            "190 60] /P " + ref(d.page) + " /V " + ref(d.value) + " /AP << /N " +
                                                ref(d.size + 1) + " >> >>",
                                            ref(d.size), {drawnText}));
                    },
                    "verdict: CHANGED AFTER SIGNING: after signature 1, object {P} 0 R (page 1) was changed: /Annots\n"},
        // A signature that verify finds valid, whose kid is the widget of
        // another field of the signed document, given an appearance.
        ForgeryCase{"SignatureTakingAnotherFieldsWidget",
                    [](PdfHostForgedUpdate& f) {
                        const std::string bytes =
                            f.signedBytes(fieldWithAWidget(), std::string(sign) + " --field First");
                        const auto& d = f.d;
                        testpdf::RawUpdate update;
                        update.bodies[d.size] = "<< /FT /Sig /T (Approval) /V " + ref(d.size + 1) + " /Kids [6 0 R] >>";
                        update.bodies[d.size + 1] =
                            "<< /Type /Sig /Filter /TEST_Handler /SubFilter /TEST.PAdES " + placeholderRange + " >>";
                        update.bodies[d.size + 2] = drawnText;
                        update.bodies[6] = withEntry(widgetOfTheField, "/AP << /N " + ref(d.size + 2) + " >>");
                        addField(update, d, ref(d.size));
                        update.trailerEntries = "/Size " + std::to_string(d.size + 3) + " /Root " + ref(d.root);
                        return f.signLast(testpdf::appendRawUpdate(bytes, update));
                    },
                    "  changed after it: object 6 0 R (page 1 annotation) was changed: /AP\n"},
        // A genuine document time-stamp whose widget draws on the page.
        ForgeryCase{"VisibleDocumentTimeStamp",
                    [](PdfHostForgedUpdate& f) {
                        return f.run(f.signedBytes(), std::string(timeStamp) + " --visible 1:10,10,190,60");
                    },
                    "verdict: CHANGED AFTER SIGNING: after signature 1, document time-stamp 1 draws on page 1\n"},
        // A form brought in by a security store update, with /NeedAppearances
        // and /XFA, then named by the catalog.
        ForgeryCase{"FormPointedAtADictionaryOfTheStore",
                    [](PdfHostForgedUpdate& f) {
                        const std::string bytes = f.signedBytes();
                        const auto& d = f.d;
                        const int other = d.size + 6;
                        auto store = storeUpdate(d, "/Extra " + ref(other));
                        store.bodies[other] = "<< /Fields [ " + ref(d.field) +
                                              " ] /SigFlags 3 /NeedAppearances true /XFA (a form of its own) >>";
                        store.trailerEntries = "/Size " + std::to_string(other + 1) + " /Root " + ref(d.root);
                        const std::string stored = testpdf::appendRawUpdate(bytes, store);
                        std::string catalog = withEntry(d.catalog, "/DSS " + ref(d.size));
                        catalog.replace(catalog.find("/AcroForm " + ref(d.form)), 10 + ref(d.form).size(),
                                        "/AcroForm " + ref(other));
                        return testpdf::appendRawUpdate(stored, replacing(d, d.root, catalog));
                    },
                    "verdict: CHANGED AFTER SIGNING: after signature 1, object 1 0 R (document catalog) was changed: "
                    "/AcroForm\n"},
        // A security store whose catalog names /Pages twice: readers that
        // take a dictionary's first entry of a key see a page tree of the
        // update's own, those that take the last see the signed one.
        ForgeryCase{"CatalogNamingAKeyTwice",
                    [](PdfHostForgedUpdate& f) {
                        const std::string bytes = f.signedBytes();
                        const auto& d = f.d;
                        const int pages = d.size + 6;
                        auto store = storeUpdate(d);
                        store.bodies[d.root] = withEntry(store.bodies[d.root], "/Pages " + ref(pages));
                        store.bodies[pages] = "<< /Type /Pages /Kids [" + ref(pages + 1) + "] /Count 1 >>";
                        store.bodies[pages + 1] = "<< /Type /Page /Parent " + ref(pages) +
                                                  " /MediaBox [0 0 200 200] /Contents " + ref(pages + 2) + " >>";
                        store.bodies[pages + 2] = newText;
                        store.trailerEntries = "/Size " + std::to_string(pages + 3) + " /Root " + ref(d.root);
                        return testpdf::appendRawUpdate(bytes, store);
                    },
                    "verdict: CHANGED AFTER SIGNING: after signature 1, the revisions cannot be told apart (object 1 "
                    "0 R "},
        // A security store whose trailer names /Root twice, first a catalog
        // of the update's own.
        ForgeryCase{"TrailerNamingTheCatalogTwice",
                    [](PdfHostForgedUpdate& f) {
                        const std::string bytes = f.signedBytes();
                        const auto& d = f.d;
                        auto store = storeUpdate(d);
                        store.bodies[d.size + 6] = "<< /Type /Catalog /Pages " + ref(d.size + 7) + " >>";
                        store.bodies[d.size + 7] = "<< /Type /Pages /Kids [] /Count 0 >>";
                        store.trailerEntries = "/Root " + ref(d.size + 6) + " /Size " + std::to_string(d.size + 8) +
                                               " /Root " + ref(d.root);
                        return testpdf::appendRawUpdate(bytes, store);
                    },
                    "verdict: CHANGED AFTER SIGNING: after signature 1, the revisions cannot be told apart (the "
                    "cross-reference section at "},
        // An object stream that holds the page twice: rotated at the index
        // its entry names, as it was signed after it.
        ForgeryCase{"ObjectStreamHoldingThePageTwice",
                    [](PdfHostForgedUpdate& f) {
                        const std::string bytes = f.signedBytes();
                        const auto& d = f.d;
                        testpdf::RawUpdate update;
                        update.bodies[d.size] = testpdf::objectStream({{d.page, d.rotatedPage}, {d.page, d.pageBody}});
                        update.inStreams[d.page] = {d.size, 0};
                        update.xrefStream = d.size + 1;
                        update.trailerEntries = "/Size " + std::to_string(d.size + 2) + " /Root " + ref(d.root);
                        return testpdf::appendRawUpdate(bytes, update);
                    },
                    "verdict: CHANGED AFTER SIGNING: after signature 1, the revisions cannot be told apart (object "
                    "stream "}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- A document time-stamp covers its revision -------------------------------

class PdfHostTimeStampedFirst : public PdfHostVerify, public ::testing::WithParamInterface<LaterCase> {};

// A document whose first signature is a document time-stamp: the updates after
// it are classified as after a signature, and the closing line names the
// time-stamp that a change follows.
TEST_P(PdfHostTimeStampedFirst, ListsEveryChangeAfterTheTimeStamp)
{
    const auto& c = GetParam();
    testpdf::writeFile(folder.file("in.pdf"), laterInput());
    std::string output;
    ASSERT_EQ(runPdfhost(timeStamp, &output), 0) << output;
    const std::string stampedBytes = testpdf::readFile(folder.file("out.pdf"));
    const SignedDocument d = readSigned(folder.file("out.pdf"));
    if (c.later)
        testpdf::writeFile(folder.file("out.pdf"), c.later(stampedBytes, d));
    for (const char* command : c.then) {
        std::filesystem::rename(folder.file("out.pdf"), folder.file("in.pdf"));
        ASSERT_EQ(runPdfhost(command, &output), 0) << output;
    }
    std::string said = c.said;
    for (auto at = said.find("{P}"); at != std::string::npos; at = said.find("{P}"))
        said.replace(at, 3, std::to_string(d.page));
    EXPECT_EQ(verify(&output), c.status) << output;
    EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
    if (c.status == 0) {
        EXPECT_EQ(output.find("changed after it"), std::string::npos) << output;
    } else {
        EXPECT_EQ(output.find("changes nothing signed"), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfHostTimeStampedFirst,
    ::testing::Values(
        LaterCase{"Alone", nullptr, {}, 0, "verdict: valid\n"},
        // The time-stamp's own store replaced by a larger one.
        LaterCase{"SecurityStoreOnly",
                  append([](const SignedDocument& d) {
                      SignedDocument without = d;
                      const auto store = without.catalog.find("/DSS ");
                      if (store != std::string::npos)
                          without.catalog.erase(store, without.catalog.find(" R", store) + 2 - store);
                      return storeUpdate(without);
                  }),
                  {}, 0, ") that changes nothing signed\n"},
        LaterCase{"SecondTimeStamp", nullptr, {timeStamp}, 0, "verdict: valid\n"},
        LaterCase{"ContentReplaced", append([](const SignedDocument& d) { return replacing(d, 4, newText); }), {}, 4,
                  "verdict: CHANGED AFTER SIGNING: after document time-stamp 1, object 4 0 R (page 1 content) was "
                  "replaced\n"},
        LaterCase{"PageChanged", append([](const SignedDocument& d) { return replacing(d, d.page, d.rotatedPage); }),
                  {}, 4,
                  "verdict: CHANGED AFTER SIGNING: after document time-stamp 1, object {P} 0 R (page 1) was changed: "
                  "/Rotate\n"},
        LaterCase{"BytesAfterTheEnd", [](const std::string& bytes, const SignedDocument&) { return bytes + "hello"; },
                  {}, 4,
                  "verdict: CHANGED AFTER SIGNING: after document time-stamp 1, 5 bytes after the end of the last "
                  "revision\n"},
        // A later time-stamp or signature hides nothing listed under the first.
        LaterCase{"ContentReplacedThenTimeStamped",
                  append([](const SignedDocument& d) { return replacing(d, 4, newText); }), {timeStamp}, 4,
                  "verdict: CHANGED AFTER SIGNING: after document time-stamp 1, object 4 0 R (page 1 content) was "
                  "replaced\n"},
        LaterCase{"ContentReplacedThenSigned",
                  append([](const SignedDocument& d) { return replacing(d, 4, newText); }), {sign}, 4,
                  "verdict: CHANGED AFTER SIGNING: after document time-stamp 1, object 4 0 R (page 1 content) was "
                  "replaced\n"}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- What a document time-stamp's widget may show --------------------------

struct StampWidgetCase {
    const char* name;
    std::string widget;  // what the widget holds besides /Type, /Subtype, /P and /AP
    bool appearance;     // with a normal appearance
    bool draws;
};

void PrintTo(const StampWidgetCase& c, std::ostream* os)
{
    *os << c.name;
}

class PdfHostStampWidget : public PdfHostForging, public ::testing::WithParamInterface<StampWidgetCase> {};

// A document time-stamp added after a signature, whose widget is its field:
// excused only when it draws nothing in any view, on screen or on paper; one
// that draws is a change, and the same test says where a widget draws.
TEST_P(PdfHostStampWidget, IsExcusedOnlyWhenItDrawsNowhere)
{
    const auto& c = GetParam();
    const std::string bytes = signedBytes();
    testpdf::RawUpdate update =
        newField(d,
                 "<< /FT /Sig /T (Stamp) /Type /Annot /Subtype /Widget " + c.widget + " /P " + ref(d.page) + " /V " +
                     ref(d.size + 1) + (c.appearance ? " /AP << /N " + ref(d.size + 2) + " >>" : std::string()) +
                     " >>",
                 ref(d.size),
                 {"<< /Type /DocTimeStamp /Filter /TEST_Handler /SubFilter /TEST.PAdES " + placeholderRange + " >>",
                  drawnText});
    testpdf::writeFile(folder.file("out.pdf"), signLast(testpdf::appendRawUpdate(bytes, update)));
    std::string output;
    if (c.draws) {
        EXPECT_EQ(verify(&output), 4) << output;
        EXPECT_NE(output.find("Stamp: DocTimeStamp"), std::string::npos) << output;
        EXPECT_NE(output.find("  draws on page 1\n"), std::string::npos) << output;
        EXPECT_NE(output.find("verdict: CHANGED AFTER SIGNING: after signature 1, document time-stamp 1 draws on "
                              "page 1\n"),
                  std::string::npos)
            << output;
    } else {
        EXPECT_EQ(verify(&output), 0) << output;
        EXPECT_EQ(output.find("draws on page"), std::string::npos) << output;
        EXPECT_NE(output.find("verdict: valid\n"), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfHostStampWidget,
    ::testing::Values(
        StampWidgetCase{"Shown", "/Rect [10 10 190 60] /F 4", true, true},
        StampWidgetCase{"PrintedNotViewed", "/Rect [10 10 190 60] /F 36", true, true},
        StampWidgetCase{"ShownUnderThePointer", "/Rect [10 10 190 60] /F 288", true, true},
        StampWidgetCase{"NotViewed", "/Rect [10 10 190 60] /F 32", true, false},
        StampWidgetCase{"Hidden", "/Rect [10 10 190 60] /F 6", true, false},
        StampWidgetCase{"HiddenPrintedNotViewed", "/Rect [10 10 190 60] /F 38", true, false},
        StampWidgetCase{"NoArea", "/Rect [10 10 10 60] /F 4", true, false},
        StampWidgetCase{"NoAppearance", "/Rect [10 10 190 60] /F 4", false, false}),
    [](const auto& i) { return std::string(i.param.name); });

// An unsigned field of the signed document (its own widget, or with a widget
// as its kid), signed later: the field gains its value and the widget an
// appearance, and nothing else changes.
TEST_F(PdfHostVerify, UnsignedFieldOfTheSignedDocumentSignedLater)
{
    for (bool merged : {true, false}) {
        testpdf::writeFile(folder.file("in.pdf"), fieldWithAWidget(merged));
        std::string output;
        ASSERT_EQ(runPdfhost("sign {in} -o {in}.1 --module {module} --field First", &output), 0) << output;
        ASSERT_EQ(runPdfhost("sign {in}.1 -o {out} --module {module} --field Later", &output), 0) << output;
        EXPECT_EQ(verify(&output), 0) << output;
        EXPECT_NE(output.find("Later: Sig"), std::string::npos) << output;
        EXPECT_NE(output.find("  draws on page 1\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("changed after it"), std::string::npos) << output;
    }
}

} // namespace

#endif
