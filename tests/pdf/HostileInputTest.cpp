// Documents built to hurt a reader: broken cross-reference data, objects that
// refer to themselves, /ByteRange values that are huge, negative, overlapping
// or past the end, /Contents that is not a string, deep nesting. Verifying
// or signing them must end in a clear refusal or a "not valid" report, never
// in a crash, a hang, a changed input or a file left behind.
#include "HandlerFixture.h"

#include "pdf/SignatureFields.h"
#include "workflow/SigningWorkflow.h"
#include "workflow/VerifyWorkflow.h"
#include "workflow/WorkflowError.h"

#include <qpdf/QPDF.hh>

#include <ostream>
#include <string>
#include <vector>

using namespace hoststandin::pdf;

namespace {

// The test documents list their bodies in this order, and makeRawPdf numbers bodies from 1. So
// catalog, pages, page and field are objects 1 to 4, and withSignature puts the signature at
// object 5. That is why the catalog's /Fields and the page's /Annots both name 4 0 R.
const char* const catalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>";
const char* const pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char* const page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>";
// Its /V 5 0 R names the signature dictionary that withSignature places fifth.
const char* const signedField =
    "<< /FT /Sig /T (Sig1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /V 5 0 R >>";
// The same widget field without /V: an unsigned field that signing can fill.
const char* const freeField = "<< /FT /Sig /T (Sig1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>";

// Both arguments are spliced in as raw PDF text, so a case can pass an array, a reference or a
// token that never closes. The default /Contents is a five-byte hex string.
std::string signatureWith(const std::string& byteRange, const std::string& contents = "<0102030405>")
{
    return "<< /Type /Sig /Filter /TEST_Handler /SubFilter /ETSI.CAdES.detached /ByteRange " + byteRange +
           " /Contents " + contents + " >>";
}

// Builds depth copies of open, then inner, then depth copies of close. For example, nested("[",
// "]", 2, "1") gives "[[1]]"; the cases use a depth of 5000.
std::string nested(const std::string& open, const std::string& close, int depth, const std::string& inner)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open;
    s += inner;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

// A chain of `depth` field objects, each the only kid of the one before,
// starting at object 4; the last one is `leaf`, followed by `more`.
std::vector<std::string> fieldChain(int depth, const std::string& leaf, const std::vector<std::string>& more = {})
{
    // The third body is a page without /Annots, so the chain is reached only from the catalog's
    // /Fields [4 0 R].
    std::vector<std::string> bodies{catalog, pages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
    // Intermediate field i becomes object 4 + i, and its only kid is 5 + i. For depth 3, object 4
    // has kid 5, object 5 has kid 6, and the leaf is object 6. For depth 30000, the leaf is object
    // 30003, so the first entry of more is object 30004.
    for (int i = 0; i < depth - 1; ++i) {
        bodies.push_back("<< /FT /Sig /T (f" + std::to_string(i) + ") /Kids [" + std::to_string(5 + i) +
                         " 0 R] >>");
    }
    bodies.push_back(leaf);
    bodies.insert(bodies.end(), more.begin(), more.end());
    return bodies;
}

// A page tree of `depth` /Pages nodes, each the only kid of the one before,
// over one page; object 1 is the catalog, object 2 the root node.
std::string pageTreeChain(int depth)
{
    // The catalog's /Pages 2 0 R names the first node of the chain.
    std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>"};
    // Node i is object 2 + i, and its only kid is object 3 + i. From the second node on, /Parent
    // names the node before it (object 1 + i).
    for (int i = 0; i < depth; ++i) {
        bodies.push_back("<< /Type /Pages /Kids [" + std::to_string(3 + i) + " 0 R] /Count 1 /Parent " +
                         std::to_string(i == 0 ? 2 : 1 + i) + " 0 R >>");
    }
    // The page is object 2 + depth, and its parent is the last node. For depth 2, nodes 2 and 3
    // are followed by page 4 with /Parent 3 0 R.
    bodies.push_back("<< /Type /Page /Parent " + std::to_string(1 + depth) + " 0 R /MediaBox [0 0 200 200] >>");
    return testpdf::makeRawPdf(bodies);
}

// Only the first match is replaced. When from is absent, the text comes back unchanged.
std::string replaceOnce(std::string s, const std::string& from, const std::string& to)
{
    auto at = s.find(from);
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

// Every offset of the cross-reference table pointing at the file's start,
// which makes qpdf rebuild the table by scanning.
std::string zeroedXref(std::string s)
{
    // Entries are looked for only after the "xref\n" keyword. If the keyword is absent, at is
    // npos, nothing matches and the text is returned as it was.
    auto at = s.find("xref\n");
    // Each " 00000 n" is an in-use entry of generation 0, and its offset is the ten digits just
    // before it, hence p - 10. The free entry of object 0 ends in " f", so it keeps its digits.
    for (auto p = s.find(" 00000 n", at); p != std::string::npos; p = s.find(" 00000 n", p + 1))
        s.replace(p - 10, 10, "0000000000");
    return s;
}

// The qpdf-made fixture whose last section is a cross-reference stream, with
// the value of `key` in that stream's dictionary replaced by `value`.
std::string streamFileWith(const std::string& key, const std::string& value)
{
    // Only the kind of cross-reference is set; everything else is the default fixture.
    testpdf::FixtureOptions options;
    options.xref = testpdf::XrefKind::Stream;
    std::string s = testpdf::makePdf(options);
    // rfind finds the last "key " in the file, which is the one in the dictionary of the final
    // cross-reference stream. at is then the first character of its value.
    auto at = s.rfind(key + " ") + key.size() + 1;
    // An array value runs through its first ']'. Any other value runs up to the next space, '/' or
    // '>'. For example, "/W [ 1 2 1 ]" has its whole bracketed value replaced.
    auto end = s[at] == '[' ? s.find(']', at) + 1 : s.find_first_of(" />", at);
    // The value's length can change, so the stream's offsets no longer match the file, which is
    // part of the damage.
    return s.replace(at, end - at, value);
}

// The signature fields of a signed file with a value that names the test
// handler, as a fresh qpdf reading finds them.
int testHandlerSignatures(const std::string& path)
{
    // A fresh qpdf object is used so that what is counted is what a new reader finds in the
    // written file, not anything the signing process held in memory.
    QPDF pdf;
    // Warnings are silenced because a file that qpdf had to repair still counts if its fields can
    // be read.
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    int count = 0;
    for (auto& field : signedFields(pdf)) {
        auto filter = field.getKey("/V").getKey("/Filter");
        // A field whose value lacks /Filter, or names another handler, adds nothing.
        count += filter.isName() && filter.getName() == "/TEST_Handler" ? 1 : 0;
    }
    return count;
}

// The bodies in more follow the signature, so the first of them is object 6. That is why several
// cases refer to 6 0 R.
std::vector<std::string> withSignature(const std::string& signature, std::vector<std::string> more = {})
{
    std::vector<std::string> bodies{catalog, pages, page, signedField, signature};
    bodies.insert(bodies.end(), more.begin(), more.end());
    return bodies;
}

// A signature whose /ByteRange leaves out exactly its /Contents string, so
// that the host hands it to the handler, over a value that is no signature.
std::string soundRangesOverGarbage()
{
    // The placeholder has a fixed width, so replacing it later changes no offset and leaves the
    // cross-reference table right.
    const std::string placeholder = "[0 0000000000 0000000000 0000000000]";
    std::string s = testpdf::makeRawPdf(withSignature(signatureWith(placeholder, "<" + std::string(64, 'A') + ">")));
    // "/Contents " is ten characters long, so lt is the index of '<' and gt the index of the first
    // '>' after it.
    std::size_t lt = s.find("/Contents <") + 10, gt = s.find('>', lt);
    // The first range covers everything before '<' and the second everything after '>'. For
    // example, with '<' at 400 in a 900-byte file, gt is 465 (64 digits later), and the ranges
    // come to [0 400 466 434].
    std::string ranges = "[0 " + std::to_string(lt) + " " + std::to_string(gt + 1) + " " +
                         std::to_string(s.size() - gt - 1) + "]";
    // Padding with spaces back to the placeholder's width keeps the file's length and offsets
    // unchanged.
    ranges.resize(placeholder.size(), ' ');
    return s.replace(s.find(placeholder), placeholder.size(), ranges);
}

// The document of a case is made when its test runs, not when the program
// starts (some are megabytes deep).
struct HostileCase {
    // Used as the test's name through caseName.
    const char* name;
    // A plain function pointer; the captureless lambdas in the case tables convert to it.
    std::string (*make)();
    // SoundRangesOverGarbage is the only case in either table that sets this to true.
    bool reachesHandler = false; // the ranges are sound, so the handler judges the value
};

// Lets gtest print a parameter by its name rather than dumping its fields.
void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

// Test names come from the case names, so names within one suite must be distinct and usable as
// identifiers.
std::string caseName(const ::testing::TestParamInfo<HostileCase>& info)
{
    return info.param.name;
}

class HostileVerify : public HandlerFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileVerify, RefusesOrReportsNotValid)
{
    // The document is built here, inside the test, and not when the case table is made.
    const std::string bytes = GetParam().make();
    std::string in = input(bytes);
    // Two endings pass: an outcome in which nothing is valid, or a WorkflowError. Any other
    // exception makes gtest fail the test.
    try {
        VerifyOutcome outcome = VerifyWorkflow::run(in);
        EXPECT_FALSE(outcome.allValid());
        for (const auto& s : outcome.signatures) {
            EXPECT_FALSE(s.valid) << s.field;
            // When the ranges are sound, the host must have judged them so. Then either the
            // handler ran, or the problem names the security handler.
            if (GetParam().reachesHandler) {
                EXPECT_TRUE(s.byteRangeSound);
                EXPECT_TRUE(s.handled || s.problem.find("security handler") != std::string::npos) << s.problem;
            }
            // A TEST_Handler signature that went unchecked must say why.
            if (!s.handled) {
                EXPECT_FALSE(s.problem.empty() && s.filter == "TEST_Handler") << s.field << " not checked, no reason";
            }
        }
    } catch (const WorkflowError& e) {
        // A refusal exits with status 2, and its message must contain the input path.
        EXPECT_EQ(e.exitStatus(), 2) << e.what();
        EXPECT_NE(std::string(e.what()).find(in), std::string::npos) << "the message names the file: " << e.what();
    }
    // Whichever way the run ends, the input's bytes must be exactly as written.
    EXPECT_EQ(testpdf::readFile(in), bytes);
}

// Each case ruins one part of an otherwise small signed document built from the shared bodies.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileVerify,
    ::testing::Values(
        HostileCase{"SoundRangesOverGarbage", soundRangesOverGarbage, true},
        HostileCase{"HugeByteRange",
                    [] {
                        // Every value is the largest signed 64-bit integer, so any sum of start
                        // and length overflows.
                        return testpdf::makeRawPdf(withSignature(
                            signatureWith("[0 9223372036854775807 9223372036854775807 9223372036854775807]")));
                    }},
        HostileCase{
            "ByteRangeBeyondInteger",
            [] { return testpdf::makeRawPdf(withSignature(signatureWith("[0 99999999999999999999999 1 1]"))); }},
        HostileCase{"NegativeRange", [] { return testpdf::makeRawPdf(withSignature(signatureWith("[0 -10 20 30]"))); }},
        HostileCase{"NegativeStart",
                    [] { return testpdf::makeRawPdf(withSignature(signatureWith("[-100 10 20 30]"))); }},
        HostileCase{"OverlappingRanges",
                    [] { return testpdf::makeRawPdf(withSignature(signatureWith("[0 300 100 50]"))); }},
        HostileCase{"SecondRangePastTheEnd",
                    [] { return testpdf::makeRawPdf(withSignature(signatureWith("[0 100 200 999999]"))); }},
        HostileCase{"GapLongerThanTheFile",
                    [] { return testpdf::makeRawPdf(withSignature(signatureWith("[0 10 99999999999 0]"))); }},
        HostileCase{"TwoNumbers", [] { return testpdf::makeRawPdf(withSignature(signatureWith("[0 10]"))); }},
        HostileCase{"SixNumbers",
                    [] { return testpdf::makeRawPdf(withSignature(signatureWith("[0 10 20 30 40 50]"))); }},
        HostileCase{"RealNumbers", [] { return testpdf::makeRawPdf(withSignature(signatureWith("[0 10.5 20 30]"))); }},
        HostileCase{"ByteRangeIsTheDictionaryItself",
                    [] { return testpdf::makeRawPdf(withSignature(signatureWith("5 0 R"))); }},
        HostileCase{
            "ByteRangeArrayHoldsItself",
            [] { return testpdf::makeRawPdf(withSignature(signatureWith("6 0 R"), {"[6 0 R 6 0 R 6 0 R 6 0 R]"})); }},
        HostileCase{"ContentsIsAStreamLongerThanTheFile",
                    [] {
                        // The /Contents is object 6, a stream whose /Length claims far more than
                        // its three bytes and more than the whole file.
                        return testpdf::makeRawPdf(withSignature(signatureWith("[0 10 20 30]", "6 0 R"),
                                                                 {"<< /Length 999999999 >>\nstream\nabc\nendstream"}));
                    }},
        HostileCase{"ContentsHexStringNeverEnds",
                    [] {
                        // Neither the hex string nor the dictionary around it is ever closed.
                        return testpdf::makeRawPdf(
                            withSignature("<< /Type /Sig /Filter /TEST_Handler /ByteRange [0 10 20 30] "
                                          "/Contents <0102"));
                    }},
        HostileCase{"ContentsLiteralStringRunsToTheEnd",
                    [] {
                        // The literal string's '(' has no closing ')', so the string would run to
                        // the end of the file.
                        return testpdf::makeRawPdf(
                            withSignature("<< /Type /Sig /Filter /TEST_Handler /ByteRange [0 10 20 30] "
                                          "/Contents (0102"));
                    }},
        HostileCase{"ContentsMissing",
                    [] {
                        // A sound-looking /ByteRange but no /Contents key at all.
                        return testpdf::makeRawPdf(
                            withSignature("<< /Type /Sig /Filter /TEST_Handler /ByteRange [0 10 20 30] >>"));
                    }},
        HostileCase{"ContentsDeeplyNested",
                    [] {
                        // /Contents is 5000 nested arrays around a single number.
                        return testpdf::makeRawPdf(
                            withSignature(signatureWith("[0 10 20 30]", nested("[", "]", 5000, "1"))));
                    }},
        HostileCase{"DictionaryDeeplyNested",
                    [] {
                        // The signature is sound-looking, and object 6 holds dictionaries nested
                        // 5000 deep.
                        return testpdf::makeRawPdf(
                            withSignature(signatureWith("[0 10 20 30]") + " ", {nested("<< /A ", " >>", 5000, "1")}));
                    }},
        HostileCase{"ValueRefersToItself",
                    [] {
                        // Object 5, the field's /V, is nothing but a reference to itself. The
                        // field also carries /Type /Sig.
                        return testpdf::makeRawPdf(
                            {catalog, pages, page,
                             "<< /FT /Sig /T (Sig1) /Type /Sig /Subtype /Widget /P 3 0 R /V 5 0 R >>", "5 0 R"});
                    }},
        HostileCase{"ValueIsTheFieldItself",
                    [] {
                        // There are only four objects: the field is its own signature value, since
                        // its /V names object 4.
                        return testpdf::makeRawPdf({catalog, pages, page,
                                                    "<< /FT /Sig /T (Sig1) /Type /Sig /Filter /TEST_Handler /V 4 0 R "
                                                    "/ByteRange [0 1 2 3] /Contents <00> >>"});
                    }},
        HostileCase{"ParentCycle",
                    [] {
                        // Object 6 lists field 4 as its kid and names itself as its /Parent.
                        return testpdf::makeRawPdf(
                            withSignature(signatureWith("[0 10 20 30]"), {"<< /T (p) /Parent 6 0 R /Kids [4 0 R] >>"}));
                    }},
        HostileCase{"FieldsArrayHoldsItself",
                    [] {
                        // /Fields is object 6, an array that holds itself as well as field 4.
                        return testpdf::makeRawPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 6 0 R >> >>",
                                                    pages, page, signedField, signatureWith("[0 10 20 30]"),
                                                    "[6 0 R 4 0 R]"});
                    }},
        HostileCase{"KidsChain30000Deep",
                    [] {
                        // The leaf at object 30003 names the signature at object 30004 (see
                        // fieldChain).
                        return testpdf::makeRawPdf(
                            fieldChain(30000,
                                       "<< /FT /Sig /T (Sig1) /Type /Annot /Subtype /Widget /P 3 0 R "
                                       "/V 30004 0 R >>",
                                       {signatureWith("[0 10 20 30]")}));
                    }},
        HostileCase{"XrefOffsetsZeroed",
                    [] { return zeroedXref(testpdf::makeRawPdf(withSignature(signatureWith("[0 10 20 30]")))); }},
        HostileCase{"XrefCountWrong",
                    [] {
                        // The section header claims nine entries where only six (objects 0 to 5)
                        // are written.
                        return replaceOnce(testpdf::makeRawPdf(withSignature(signatureWith("[0 10 20 30]"))),
                                           "xref\n0 6", "xref\n0 9");
                    }},
        HostileCase{"HugeObjectNumberInXref",
                    [] {
                        // The section starts seven numbers below the largest signed 32-bit
                        // integer, so its six entries would run past that limit.
                        return replaceOnce(testpdf::makeRawPdf(withSignature(signatureWith("[0 10 20 30]"))),
                                           "xref\n0 6", "xref\n2147483640 6");
                    }},
        HostileCase{"TrailerSizeHuge",
                    [] {
                        // The trailer's /Size becomes the largest signed 64-bit integer.
                        return replaceOnce(testpdf::makeRawPdf(withSignature(signatureWith("[0 10 20 30]"))), "/Size 6",
                                           "/Size 9223372036854775807");
                    }},
        HostileCase{"PageTreeChain30000Deep", [] { return pageTreeChain(30000); }},
        HostileCase{"XrefStreamWidthsHuge", [] { return streamFileWith("/W", "[ 1 99999 1 ]"); }},
        HostileCase{"XrefStreamWidthsNegative", [] { return streamFileWith("/W", "[ 1 -2 1 ]"); }},
        HostileCase{"XrefStreamLengthHuge", [] { return streamFileWith("/Length", "99999999999"); }},
        HostileCase{"XrefStreamSizeHuge", [] { return streamFileWith("/Size", "9223372036854775807"); }},
        HostileCase{"RootIsNotADictionary", [] { return testpdf::makeRawPdf({"[1 0 R]"}); }}),
    caseName);

// Signing documents of this kind: either a signed output that keeps every
// earlier byte, or a clear refusal with the input untouched and no file left.
class HostileSign : public HandlerFixture, public ::testing::WithParamInterface<HostileCase>
{
};

// The folder is listed before the run, so a failed run can be checked for leftover output or
// temporary files.
TEST_P(HostileSign, SignsOrRefusesCleanly)
{
    const std::string bytes = GetParam().make();
    std::string in = input(bytes);
    std::string out = folder.file("out.pdf");
    auto before = files();
    SignRequest request;
    request.input = in;
    request.output = out;
    try {
        // Success means an incremental update: the output starts with every input byte, is longer,
        // and a fresh qpdf read finds the new TEST_Handler signature.
        SigningWorkflow::run(request);
        std::string written = testpdf::readFile(out);
        EXPECT_EQ(written.compare(0, bytes.size(), bytes), 0) << "earlier bytes changed";
        EXPECT_GT(written.size(), bytes.size());
        EXPECT_GE(testHandlerSignatures(out), 1) << "the update cannot be read back";
    } catch (const WorkflowError &e) {
        // A refusal may exit with status 1 or 2, but it must give a message and leave the folder
        // listing as it was.
        EXPECT_TRUE(e.exitStatus() == 1 || e.exitStatus() == 2) << e.what();
        EXPECT_FALSE(std::string(e.what()).empty());
        EXPECT_EQ(files(), before) << "a file was left behind";
    }
    // Whichever way the run ends, the input's bytes must be exactly as written.
    EXPECT_EQ(testpdf::readFile(in), bytes);
}

// These documents have no signature or a broken one, so the test is whether a new signature can be
// added.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSign,
    ::testing::Values(
        HostileCase{"FieldsArrayHoldsItself",
                    [] {
                        // /Fields is object 5, an array that holds itself and the free field 4.
                        return testpdf::makeRawPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 5 0 R >> >>",
                                                    pages, page, freeField, "[5 0 R 4 0 R]"});
                    }},
        HostileCase{"DirectFieldInTheFieldsArray",
                    [] {
                        // The only field is a direct dictionary inside /Fields, with no object
                        // number and no page.
                        return testpdf::makeRawPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [<< /FT /Sig "
                                                    "/T (Sig1) /Rect [0 0 0 0] >>] >> >>",
                                                    pages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
                    }},
        HostileCase{"PageTreeHoldsItself",
                    [] {
                        // The root /Pages node lists itself as a kid next to the page.
                        return testpdf::makeRawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                    "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>",
                                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
                    }},
        HostileCase{"NoPages", [] { return testpdf::makeRawPdf({"<< /Type /Catalog >>"}); }},
        HostileCase{"AcroFormIsANumber",
                    [] {
                        // /AcroForm is the number 7 rather than a dictionary.
                        return testpdf::makeRawPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm 7 >>", pages,
                                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
                    }},
        HostileCase{"AnnotsIsTheAnnotation",
                    [] {
                        // The page's /Annots is a reference to the field rather than an array, and
                        // the field has itself as its only kid.
                        return testpdf::makeRawPdf(
                            {catalog, pages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots 4 0 R >>",
                             "<< /FT /Sig /T (Sig1) /Type /Annot /Subtype /Widget /P 3 0 R "
                             "/Kids [4 0 R] >>"});
                    }},
        HostileCase{"WidgetPageIsNotAPage",
                    [] {
                        // The widget's /P names object 4, the field itself, while page 3 lists the
                        // field in /Annots.
                        return testpdf::makeRawPdf({catalog, pages, page,
                                                    "<< /FT /Sig /T (Sig1) /Type /Annot /Subtype /Widget "
                                                    "/Rect [0 0 50 50] /P 4 0 R >>"});
                    }},
        HostileCase{"KidsChain30000Deep", [] { return testpdf::makeRawPdf(fieldChain(30000, freeField)); }},
        HostileCase{"PageTreeChain30000Deep", [] { return pageTreeChain(30000); }},
        HostileCase{"EarlierSignatureWithHugeByteRange",
                    [] {
                        // An earlier signature with overflowing ranges must not stop a new
                        // signature from being added.
                        return testpdf::makeRawPdf(withSignature(
                            signatureWith("[0 9223372036854775807 9223372036854775807 9223372036854775807]")));
                    }},
        HostileCase{"XrefOffsetsZeroed",
                    [] {
                        // Same damage as the verify case, here on an unsigned document.
                        return zeroedXref(testpdf::makeRawPdf({catalog, pages, page, freeField}));
                    }},
        HostileCase{"TrailerSizeHuge",
                    [] {
                        // Four bodies plus object 0 give /Size 5, which becomes the largest signed
                        // 64-bit integer.
                        return replaceOnce(testpdf::makeRawPdf({catalog, pages, page, freeField}), "/Size 5",
                                           "/Size 9223372036854775807");
                    }},
        HostileCase{"TrailerSizeAtIntLimit",
                    [] {
                        // Here /Size becomes the largest signed 32-bit integer.
                        return replaceOnce(testpdf::makeRawPdf({catalog, pages, page, freeField}), "/Size 5",
                                           "/Size 2147483647");
                    }},
        HostileCase{"StreamSizeHuge", [] { return streamFileWith("/Size", "9223372036854775807"); }},
        HostileCase{"StreamSizeAtIntLimit", [] { return streamFileWith("/Size", "2147483647"); }},
        HostileCase{"StreamSizeNegative", [] { return streamFileWith("/Size", "-7"); }},
        HostileCase{"DeeplyNestedPageEntry",
                    [] {
                        // The page carries an extra /X entry of 5000 nested arrays next to its
                        // /Annots.
                        return testpdf::makeRawPdf(
                            {catalog, pages,
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] "
                             "/X " +
                                 nested("[", "]", 5000, "1") + " >>",
                             freeField});
                    }}),
    caseName);

// Signed fields named after every name a new field would try first: the new
// field still gets a name of its own.
TEST_F(HandlerFixture, NewFieldAvoidsEveryTakenName)
{
    // Each field is named Signature(count + 1 + i), so with 2000 fields the taken names run from
    // Signature2001 to Signature4000.
    const int count = 2000;
    std::string fields, annots;
    // Slots 0 and 2 stay empty until the full reference list is known.
    std::vector<std::string> bodies{"", pages, ""};
    for (int i = 0; i < count; ++i) {
        std::string ref = std::to_string(5 + i) + " 0 R ";
        fields += ref;
        bodies.push_back("<< /FT /Sig /T (Signature" + std::to_string(count + 1 + i) +
                         ") /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /V 4 0 R >>");
    }
    // Inserting the signature at index 3 makes it object 4, which every field's /V 4 0 R names. It
    // also shifts field i to object 5 + i, matching ref.
    bodies.insert(bodies.begin() + 3, signatureWith("[0 10 20 30]"));
    // The catalog's /Fields and the page's /Annots list the same 2000 references.
    bodies[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] >> >>";
    bodies[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + fields + "] >>";
    std::string in = input(testpdf::makeRawPdf(bodies));
    SignRequest request;
    request.input = in;
    request.output = folder.file("out.pdf");
    // With count 2000, every name from Signature2001 to Signature4000 is taken, so the expected
    // name is Signature4001.
    EXPECT_EQ(SigningWorkflow::run(request).field, "Signature" + std::to_string(2 * count + 1));
}

} // namespace
