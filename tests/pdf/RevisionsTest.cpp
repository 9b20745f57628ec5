// The revisions of a file as verification reads them from its chain of
// cross-reference sections, for each kind of section a signed file may start
// with, and a chain that cannot be followed.
#include "HandlerFixture.h"

#include "pdf/LaterChanges.h"
#include "pdf/SavedFile.h"
#include "support/pki/TestPki.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "workflow/SigningWorkflow.h"
#include "workflow/VerifyWorkflow.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>

using namespace hoststandin::pdf;

namespace {

std::string linearized(const std::string& bytes)
{
    QPDF pdf;
    pdf.processMemoryFile("document", bytes.data(), bytes.size());
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setLinearization(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

struct RevisionCase {
    const char* name;
    std::function<std::string()> document;
};

class SignedRevisions : public HandlerFixture, public ::testing::WithParamInterface<RevisionCase> {
protected:
    // The document signed twice: the original, one signature, two signatures.
    std::vector<std::string> signTwice()
    {
        std::vector<std::string> files{input(GetParam().document()), folder.file("one.pdf"), folder.file("two.pdf")};
        for (std::size_t i = 1; i < files.size(); ++i) {
            SignRequest request;
            request.input = files[i - 1];
            request.output = files[i];
            SigningWorkflow::run(request);
        }
        return files;
    }
};

// The original file is one revision (a linearized one included, whose
// first-page section ends with "startxref 0"), and each signature's update one more.
TEST_P(SignedRevisions, EachUpdateEndsOneRevision)
{
    const auto files = signTwice();
    auto revisions = findRevisions(std::make_shared<SavedFile>(files[2], false));
    ASSERT_EQ(revisions.size(), 3u);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(revisions[i].endsAt(std::filesystem::file_size(files[i]))) << files[i];

    auto outcome = VerifyWorkflow::run(files[2]);
    ASSERT_EQ(outcome.signatures.size(), 2u);
    EXPECT_EQ(outcome.signatures[0].revision, 2u);
    EXPECT_EQ(outcome.signatures[1].revision, 3u);
    EXPECT_FALSE(outcome.uncovered.present);
    EXPECT_EQ(outcome.verdict(), Verdict::Valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedRevisions,
                         ::testing::Values(RevisionCase{"Table", [] { return testpdf::makePdf(); }},
                                           RevisionCase{"Stream",
                                                        [] {
                                                            testpdf::FixtureOptions options;
                                                            options.xref = testpdf::XrefKind::Stream;
                                                            return testpdf::makePdf(options);
                                                        }},
                                           RevisionCase{"Linearized",
                                                        [] { return linearized(testpdf::makePdf()); }}),
                         [](const auto& i) { return std::string(i.param.name); });

// A /Prev that names no section: the revisions are unknown and no signature is
// said to sign one; verification still runs.
TEST_F(HandlerFixture, ChainThatCannotBeFollowedLeavesTheRevisionsUnknown)
{
    SignRequest request;
    request.input = input(testpdf::makePdf());
    request.output = folder.file("out.pdf");
    SigningWorkflow::run(request);
    std::string bytes = testpdf::readFile(request.output);
    const auto prev = bytes.rfind("/Prev ");
    ASSERT_NE(prev, std::string::npos);
    const auto end = bytes.find_first_not_of("0123456789", prev + 6);
    bytes.replace(prev + 6, end - prev - 6, std::string("5") + std::string(end - prev - 7, ' '));
    testpdf::writeFile(request.output, bytes);

    EXPECT_TRUE(findRevisions(std::make_shared<SavedFile>(request.output, false)).empty());
    auto outcome = VerifyWorkflow::run(request.output);
    EXPECT_TRUE(outcome.revisions.empty());
    ASSERT_EQ(outcome.signatures.size(), 1u);
    EXPECT_EQ(outcome.signatures[0].revision, 0u);
    EXPECT_TRUE(outcome.signatures[0].wholeFile);
    EXPECT_FALSE(outcome.uncovered.present);
}

// A document time-stamp that the host checks itself (a token of the test
// authority; no handler answers for its filter) after the page was changed: it
// is valid and approves nothing, so the change stays listed under the
// signature and the document's verdict is Changed.
TEST_F(HandlerFixture, ChangeUnderAHostCheckedDocumentTimeStampStaysListed)
{
    SignRequest request;
    request.input = input(testpdf::makePdf());
    request.output = folder.file("signed.pdf");
    SigningWorkflow::run(request);
    int content = 0, size = 0, root = 0;
    {
        QPDF pdf;
        pdf.processFile(request.output.c_str());
        QPDFObjectHandle page = pdf.getAllPages().at(0);
        content = page.getKey("/Contents").getObjectID();
        size = static_cast<int>(pdf.getTrailer().getKey("/Size").getIntValue());
        root = pdf.getRoot().getObjectID();
    }
    const std::string stamped = folder.file("stamped.pdf");
    signedpdf::SignedPdfBuilder builder(stamped);
    testpdf::writeFile(stamped, testpdf::appendRawUpdate(testpdf::readFile(request.output),
                                                         {{content, "<< /Length 3 >>\nstream\nnew\nendstream"}},
                                                         "/Size " + std::to_string(size) + " /Root " +
                                                             std::to_string(root) + " 0 R"));
    builder.timeStamp();

    VerifyOptions options;
    options.trust.anchors.push_back(testpki::TestPki::instance().root.der());
    options.trust.intermediates.push_back(testpki::TestPki::instance().intermediate.der());
    // Checked now: the authority's chain at the host's current time, after
    // the token was made.
    host->setClock({});
    auto outcome = VerifyWorkflow::run(stamped, options);
    ASSERT_EQ(outcome.signatures.size(), 2u);
    EXPECT_TRUE(outcome.signatures[1].checkedByHost);
    EXPECT_EQ(outcome.signatures[1].verdict, Verdict::Valid) << outcome.signatures[1].problem;
    EXPECT_TRUE(outcome.signatures[1].changesAfter.empty());
    const std::string change = "object " + std::to_string(content) + " 0 R (page 1 content) was replaced";
    EXPECT_EQ(outcome.signatures[0].changesAfter, std::vector<std::string>{change});
    EXPECT_EQ(outcome.verdict(), Verdict::Changed);
    EXPECT_EQ(outcome.firstChange(), "after signature 1, " + change);
}

// ---- Changes in a chain of signatures ------------------------------------------

// A change made to a document signed in turn by three signers, right after one
// of them: how the change is made.
struct ChainChange {
    const char* name;
    // The update that makes it, on the signed file at `path`.
    std::function<std::string(const std::string& path)> update;
};

// The update of a file that gives it `bodies`, with its trailer's /Size
// raised by `added` new numbers.
std::string rawUpdateOf(const std::string& path, const std::map<int, std::string>& bodies, int added = 0)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    const auto size = pdf.getTrailer().getKey("/Size").getIntValue() + added;
    return testpdf::appendRawUpdate(testpdf::readFile(path), bodies,
                                    "/Size " + std::to_string(size) + " /Root " +
                                        std::to_string(pdf.getRoot().getObjectID()) + " 0 R");
}

const std::vector<ChainChange>& chainChanges()
{
    static const std::vector<ChainChange> changes{
        {"PageContentReplaced",
         [](const std::string& path) {
             QPDF pdf;
             pdf.processFile(path.c_str());
             QPDFObjectHandle page = pdf.getAllPages().at(0);
             const int content = page.getKey("/Contents").getObjectID();
             return rawUpdateOf(path, {{content, "<< /Length 3 >>\nstream\nnew\nendstream"}});
         }},
        {"AnnotationAdded",
         [](const std::string& path) {
             QPDF pdf;
             pdf.processFile(path.c_str());
             QPDFObjectHandle page = pdf.getAllPages().at(0);
             const int note = static_cast<int>(pdf.getTrailer().getKey("/Size").getIntValue());
             auto annots = page.getKey("/Annots").isArray() ? page.getKey("/Annots").shallowCopy()
                                                            : QPDFObjectHandle::newArray();
             annots.appendItem(pdf.getObject(note, 0));
             auto body = page.shallowCopy();
             body.replaceKey("/Annots", annots);
             return rawUpdateOf(path,
                                {{page.getObjectID(), body.unparse()},
                                 {note, "<< /Type /Annot /Subtype /Square /Rect [10 10 100 100] /F 4 /C [1 0 0] >>"}},
                                1);
         }},
        // The widget of the signature just made given a visible place: what
        // a later signature was not made over.
        {"LastWidgetMoved",
         [](const std::string& path) {
             QPDF pdf;
             pdf.processFile(path.c_str());
             auto fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
             auto widget = fields.getArrayItem(fields.getArrayNItems() - 1);
             auto body = widget.shallowCopy();
             body.replaceKey("/Rect", QPDFObjectHandle::parse("[10 10 150 60]"));
             body.replaceKey("/F", QPDFObjectHandle::newInteger(4));
             return rawUpdateOf(path, {{widget.getObjectID(), body.unparse()}});
         }}};
    return changes;
}

struct ChainCase {
    std::string name;
    const ChainChange* change;
    std::size_t after;  // the signature (from 1) the change follows
};

std::vector<ChainCase> chainCases()
{
    std::vector<ChainCase> cases;
    for (const auto& change : chainChanges()) {
        for (std::size_t after = 1; after <= 3; ++after)
            cases.push_back({std::string(change.name) + "AfterSignature" + std::to_string(after), &change, after});
    }
    return cases;
}

class ChangeInAChain : public HandlerFixture, public ::testing::WithParamInterface<ChainCase> {};

// Every update is classified once, against the newest signature before it;
// each signature still gets the changes of every update after it: the change
// is listed under the signature it follows and under each earlier one, never
// under a later one.
TEST_P(ChangeInAChain, IsListedUnderTheSignatureItFollowsAndEachEarlierOne)
{
    const ChainCase& c = GetParam();
    std::string path = input(testpdf::makePdf());
    for (std::size_t i = 1; i <= 3; ++i) {
        SignRequest request;
        request.input = path;
        request.output = folder.file("signed" + std::to_string(i) + ".pdf");
        SigningWorkflow::run(request);
        path = request.output;
        if (i == c.after)
            testpdf::writeFile(path, c.change->update(path));
    }
    const auto outcome = VerifyWorkflow::run(path);
    ASSERT_EQ(outcome.signatures.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcome.signatures[i].changesAfter.empty(), i + 1 > c.after)
            << "signature " << i + 1 << ": " << ::testing::PrintToString(outcome.signatures[i].changesAfter);
    }
    EXPECT_EQ(outcome.verdict(), Verdict::Changed);
    EXPECT_EQ(outcome.firstChange().rfind("after signature 1, ", 0), 0u) << outcome.firstChange();
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangeInAChain, ::testing::ValuesIn(chainCases()),
                         [](const auto& i) { return i.param.name; });

// ---- Files that read only after repair -------------------------------------------

std::string stream(const std::string& data)
{
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

const std::string forgedText = stream("BT /F1 12 Tf 10 100 Td (added later) Tj ET");

// The objects of the repair tables' originals: catalog 1 (with
// `catalogEntry`), pages 2, page 3 whose content 4 writes with font 5
// (`resources` added to its resources), then the objects `extra` from 6 on.
std::vector<std::string> originalBodies(const std::string& resources = "", const std::vector<std::string>& extra = {},
                                        const std::string& catalogEntry = "")
{
    std::vector<std::string> bodies{
        "<< /Type /Catalog /Pages 2 0 R " + catalogEntry + " >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> " + resources +
            " >> /Contents 4 0 R >>",
        stream("BT /F1 12 Tf 10 10 Td (signed) Tj ET"), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    bodies.insert(bodies.end(), extra.begin(), extra.end());
    return bodies;
}

std::string original()
{
    return testpdf::makeRawPdf(originalBodies());
}

// The offset of the last "N 0 obj" of the bytes.
std::size_t definitionOf(const std::string& bytes, int number)
{
    const auto at = bytes.rfind("\n" + std::to_string(number) + " 0 obj");
    if (at == std::string::npos)
        throw std::runtime_error("no object " + std::to_string(number));
    return at + 1;
}

std::string entryLine(std::size_t offset, int generation, char kind)
{
    char line[32];
    std::snprintf(line, sizeof line, "%010zu %05d %c\r\n", offset, generation, kind);
    return line;
}

// A file of makeRawPdf with the table entry of `number` rewritten (removed
// when `entry` is empty: the number must be the table's last).
std::string withTableEntry(std::string bytes, int number, const std::string& entry)
{
    const std::size_t table = bytes.rfind("xref\n0 ");
    const std::size_t first = bytes.find('\n', table + 5) + 1;
    const std::size_t at = first + 20 * static_cast<std::size_t>(number);
    if (!entry.empty())
        return bytes.replace(at, 20, entry);
    bytes.erase(at, 20);
    return bytes.replace(table + 7, first - 1 - table - 7, std::to_string(number));
}

// The ways an original's cross-reference may not say where an object is.
struct DamageKind {
    const char* name;
    std::function<std::string(const std::string& bytes, int number)> damage;
};

const std::vector<DamageKind>& damageKinds()
{
    static const std::vector<DamageKind> kinds{
        {"AnotherObjectsOffset",
         [](const std::string& b, int n) { return withTableEntry(b, n, entryLine(definitionOf(b, 2), 0, 'n')); }},
        {"OneByteIn",
         [](const std::string& b, int n) { return withTableEntry(b, n, entryLine(definitionOf(b, n) + 1, 0, 'n')); }},
        {"WrongGeneration",
         [](const std::string& b, int n) { return withTableEntry(b, n, entryLine(definitionOf(b, n), 1, 'n')); }},
        {"Free", [](const std::string& b, int n) { return withTableEntry(b, n, entryLine(0, 1, 'f')); }},
        {"Missing", [](const std::string& b, int n) { return withTableEntry(b, n, ""); }}};
    return kinds;
}

// What the signed document is made into by a later update.
struct Signed {
    std::string bytes;
    int size = 0;
    int root = 0;
    std::string catalog;  // the root's body
};

Signed readSigned(const std::string& path)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    return Signed{testpdf::readFile(path), static_cast<int>(pdf.getTrailer().getKey("/Size").getIntValue()),
                  pdf.getRoot().getObjectID(), pdf.getRoot().unparseResolved()};
}

std::string withEntry(std::string dictionary, const std::string& entry)
{
    return dictionary.insert(dictionary.find("<<") + 2, " " + entry + " ");
}

class RepairFixture : public HandlerFixture {
protected:
    // `bytes`, a file of `bodies` that a reader may have to repair, signed as
    // a signer that reads it by repair signs it: an update with a signature
    // field on page 3, its value and the catalog naming the form.
    Signed signedByHand(const std::string& bytes, const std::vector<std::string>& bodies)
    {
        const int field = static_cast<int>(bodies.size()) + 1, value = field + 1;
        const std::string fieldRef = std::to_string(field) + " 0 R";
        testpdf::RawUpdate update;
        update.bodies[1] = withEntry(bodies.at(0), "/AcroForm << /Fields [" + fieldRef + "] /SigFlags 3 >>");
        update.bodies[3] = withEntry(bodies.at(2), "/Annots [" + fieldRef + "]");
        update.bodies[field] = "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 "
                               "/P 3 0 R /V " + std::to_string(value) + " 0 R >>";
        update.bodies[value] =
            "<< /Type /Sig /Filter /TEST_Handler /SubFilter /TEST.PAdES " + testpdf::signaturePlaceholder() + " >>";
        update.trailerEntries = "/Size " + std::to_string(value + 1) + " /Root 1 0 R";
        const std::string path = input(testpdf::withLastSignatureFilledIn(testpdf::appendRawUpdate(bytes, update), signer),
                                       "signed.pdf");
        return readSigned(path);
    }

    // `bytes` signed by the test handler.
    Signed signedFrom(const std::string& bytes)
    {
        SignRequest request;
        request.input = input(bytes);
        request.output = folder.file("signed.pdf");
        SigningWorkflow::run(request);
        return readSigned(request.output);
    }

    VerifyOutcome verified(const std::string& bytes)
    {
        return VerifyWorkflow::run(input(bytes, "verified.pdf"));
    }
};

struct ForgedRepairCase {
    std::string name;
    const DamageKind* damage;
    bool inAStream;     // the unlisted definition inside a new stream's data, else between objects
    bool streamSection; // the update's section a cross-reference stream, else a table
};

void PrintTo(const ForgedRepairCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<ForgedRepairCase>& forgedRepairCases()
{
    static const std::vector<ForgedRepairCase> cases = [] {
        std::vector<ForgedRepairCase> all;
        for (const auto& damage : damageKinds()) {
            for (bool inAStream : {false, true}) {
                for (bool streamSection : {false, true})
                    all.push_back({std::string(damage.name) + (inAStream ? "InAStream" : "Raw") +
                                       (streamSection ? "StreamSection" : "Table"),
                                   &damage, inAStream, streamSection});
            }
        }
        return all;
    }();
    return cases;
}

class ForgedRepair : public RepairFixture, public ::testing::WithParamInterface<ForgedRepairCase> {};

// The signed revision needs repair (its font's entry does not say where the
// font is), and a later security store carries a definition of the page's
// content that its own section does not name: a reader that repairs the file
// takes the last definition of a number and shows the new text, so the
// update changes what was signed.
TEST_P(ForgedRepair, ChangesWhatARepairingReaderShows)
{
    const auto& c = GetParam();
    const Signed s = signedByHand(c.damage->damage(original(), 5), originalBodies());
    const std::string hidden = "4 0 obj\n" + forgedText + "\nendobj\n";
    testpdf::RawUpdate update;
    update.bodies[s.size] = "<< /Certs [" + std::to_string(s.size + 1) + " 0 R] >>";
    update.bodies[s.size + 1] = stream("certificate");
    if (c.inAStream)
        update.bodies[s.size + 1] = stream("certificate\n" + hidden);
    else
        update.bodies[s.size] += "\nendobj\n" + hidden.substr(0, hidden.size() - 8);
    update.bodies[1] = withEntry(s.catalog, "/DSS " + std::to_string(s.size) + " 0 R");
    update.xrefStream = c.streamSection ? s.size + 2 : 0;
    update.trailerEntries = "/Size " + std::to_string(s.size + 3) + " /Root 1 0 R";

    const auto outcome = verified(testpdf::appendRawUpdate(s.bytes, update));
    ASSERT_EQ(outcome.signatures.size(), 1u);
    EXPECT_EQ(outcome.verdict(), Verdict::Changed);
    const auto& changes = outcome.signatures[0].changesAfter;
    EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [](const std::string& change) {
        return change.find("object 4 0 R (page 1 content) reads otherwise once the file is repaired") !=
               std::string::npos;
    })) << ::testing::PrintToString(changes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForgedRepair, ::testing::ValuesIn(forgedRepairCases()),
                         [](const auto& i) { return i.param.name; });

struct OriginalCase {
    const char* name;
    std::vector<std::string> bodies;                               // of the original
    std::function<std::string(const std::string& file)> damage;  // the original's bytes as damaged
    bool byHand;  // signed as a signer that repairs it, else by the host
    bool readsOnlyAfterRepair;
};

// A file of `bodies` as a writer with CRLF line ends and comments writes it
// (a comment before each object names it).
std::string withCrlfAndComments(const std::vector<std::string>& bodies)
{
    std::string out = "%PDF-1.7\r\n%\xE2\xE3\xCF\xD3\r\n";
    std::string table = "xref\r\n0 " + std::to_string(bodies.size() + 1) + "\r\n" + entryLine(0, 65535, 'f');
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        out += "% written by another writer: " + number + " 0 obj\r\n";
        table += entryLine(out.size(), 0, 'n');
        out += number + " 0 obj\r\n" + bodies[i] + "\r\nendobj\r\n";
    }
    const std::size_t xref = out.size();
    return out + table + "trailer\r\n<< /Size " + std::to_string(bodies.size() + 1) +
           " /Root 1 0 R >>\r\n% the end\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";
}

// originalBodies() with the page's resources in an object of their own: the
// host's writer changes the page, never what the font's reference lies in.
std::vector<std::string> bodiesWithResourcesApart()
{
    auto bodies = originalBodies();
    bodies[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 6 0 R /Contents 4 0 R >>";
    bodies.push_back("<< /Font << /F1 5 0 R >> >>");
    return bodies;
}

void PrintTo(const OriginalCase& c, std::ostream* os)
{
    *os << c.name;
}

class OriginalOfAnotherWriter : public RepairFixture, public ::testing::WithParamInterface<OriginalCase> {};

// Documents that other writers made, often damaged in small ways that readers
// repair the same way before and after a signature: a signature, a security
// store and a document time-stamp after it leave it valid, and verify says
// when the file reads only after repair.
TEST_P(OriginalOfAnotherWriter, StaysValidUnderGenuineUpdates)
{
    const auto& c = GetParam();
    const std::string damaged = c.damage(testpdf::makeRawPdf(c.bodies));
    if (c.byHand)
        signedByHand(damaged, c.bodies);
    else
        signedFrom(damaged);
    const std::string path = folder.file("stamped.pdf");
    signedpdf::SignedPdfBuilder builder(path);
    testpdf::writeFile(path, testpdf::readFile(folder.file("signed.pdf")));
    const auto& pki = testpki::TestPki::instance();
    signedpdf::DssSpec dss;
    dss.certs.push_back(pki.intermediate.der());
    builder.addDss(dss);
    builder.timeStamp();

    VerifyOptions options;
    options.trust.anchors.push_back(pki.root.der());
    host->setClock({});
    const auto outcome = VerifyWorkflow::run(path, options);
    ASSERT_EQ(outcome.signatures.size(), 2u);
    EXPECT_EQ(outcome.signatures[1].verdict, Verdict::Valid) << outcome.signatures[1].problem;
    EXPECT_EQ(outcome.signatures[0].changesAfter, std::vector<std::string>{});
    EXPECT_EQ(outcome.verdict(), Verdict::Valid);
    EXPECT_EQ(!outcome.damage.empty(), c.readsOnlyAfterRepair) << outcome.damage;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginalOfAnotherWriter,
    ::testing::Values(
        OriginalCase{"EntryAtOffsetZero", bodiesWithResourcesApart(),
                            [](const std::string& file) { return withTableEntry(file, 5, entryLine(0, 0, 'n')); },
                            true, true},
        // Its startxref blanked out, then a plain update by another writer.
        OriginalCase{"NoStartxref", originalBodies(),
                            [](const std::string& file) {
                                std::string bytes = testpdf::appendRawUpdate(
                                    file, {{6, "<< /Producer (another writer) >>"}}, "/Size 7 /Root 1 0 R /Info 6 0 R");
                                const std::size_t at = file.rfind("startxref");
                                return bytes.replace(at, file.size() - at, file.size() - at, ' ');
                            },
                            false, false},
        OriginalCase{"ObjectStreams", {},
                            [](const std::string&) {
                                testpdf::FixtureOptions options;
                                options.xref = testpdf::XrefKind::Stream;
                                return testpdf::makePdf(options);
                            },
                            false, false},
        OriginalCase{"CrlfAndComments", originalBodies(),
                            [](const std::string&) { return withCrlfAndComments(originalBodies()); }, false, false},
        // Linearized, with its hint stream's data overwritten.
        OriginalCase{"BadLinearizationHints", originalBodies(),
                            [](const std::string& file) {
                                std::string bytes = linearized(file);
                                const auto hints = bytes.find("stream", bytes.find("/S ")) + 7;
                                return bytes.replace(hints, 8, 8, '\x7f');
                            },
                            false, false}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- A hybrid update in the standard's convention ----------------------------------

// An update whose table marks free the security store that lies in an object
// stream, defined by the table's /XRefStm stream: one definition, as readers
// of either kind of section take it; a table and a stream that both define it
// define it twice.
TEST_F(RepairFixture, HybridUpdateDefinesWhatItsTableMarksFreeOnce)
{
    for (bool tableDefinesItToo : {false, true}) {
        const Signed s = signedFrom(testpdf::makePdf());
        const int store = s.size, objects = s.size + 1, xrefStream = s.size + 2;
        std::string bytes = s.bytes;
        const std::size_t prev = std::stoull(bytes.substr(bytes.rfind("startxref") + 9));
        std::map<int, std::size_t> at;
        auto put = [&](int number, const std::string& body) {
            at[number] = bytes.size();
            bytes += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        };
        put(1, withEntry(s.catalog, "/DSS " + std::to_string(store) + " 0 R"));
        put(objects, testpdf::objectStream({{store, "<< /Certs [] >>"}}));
        const std::string data = testpdf::xrefStreamEntries({{2, static_cast<std::uint64_t>(objects), 0}});
        put(xrefStream, "<< /Type /XRef /W [1 4 2] /Index [" + std::to_string(store) + " 1] /Size " +
                            std::to_string(xrefStream + 1) + " /Length " + std::to_string(data.size()) +
                            " >>\nstream\n" + data + "\nendstream");
        const std::size_t table = bytes.size();
        bytes += "xref\n0 2\n" + entryLine(0, 65535, 'f') + entryLine(at[1], 0, 'n') + std::to_string(store) +
                 " 3\n" + (tableDefinesItToo ? entryLine(at[objects], 0, 'n') : entryLine(0, 1, 'f')) +
                 entryLine(at[objects], 0, 'n') + entryLine(at[xrefStream], 0, 'n') + "trailer\n<< /Size " +
                 std::to_string(xrefStream + 1) + " /Root 1 0 R /Prev " + std::to_string(prev) + " /XRefStm " +
                 std::to_string(at[xrefStream]) + " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";

        const auto outcome = verified(bytes);
        ASSERT_EQ(outcome.signatures.size(), 1u);
        if (tableDefinesItToo) {
            EXPECT_EQ(outcome.verdict(), Verdict::Changed);
            EXPECT_NE(outcome.firstChange().find("defines object " + std::to_string(store) + " twice"),
                      std::string::npos)
                << outcome.firstChange();
        } else {
            EXPECT_EQ(outcome.verdict(), Verdict::Valid) << outcome.firstChange();
            EXPECT_TRUE(outcome.dss.present);
        }
    }
}

// A document of cross-reference streams and object streams, then a security
// store whose certificate's data holds a definition that no section names:
// a reader that repairs the file takes it, so a definition of the page's
// content there changes what was signed, and one of a number nothing reaches
// changes nothing.
TEST_F(RepairFixture, UnlistedDefinitionInAFileOfCrossReferenceStreams)
{
    testpdf::FixtureOptions options;
    options.xref = testpdf::XrefKind::Stream;
    for (bool ofTheContent : {true, false}) {
        const Signed s = signedFrom(testpdf::makePdf(options));
        QPDF pdf;
        pdf.processFile(folder.file("signed.pdf").c_str());
        QPDFObjectHandle page = pdf.getAllPages().at(0);
        const int content = page.getKey("/Contents").getObjectID();
        const std::string hidden = std::to_string(ofTheContent ? content : 999) + " 0 obj\n" + forgedText + "\nendobj\n";
        testpdf::RawUpdate update;
        update.bodies[s.size] = "<< /Certs [" + std::to_string(s.size + 1) + " 0 R] >>";
        update.bodies[s.size + 1] = stream("certificate\n" + hidden);
        update.bodies[s.root] = withEntry(s.catalog, "/DSS " + std::to_string(s.size) + " 0 R");
        update.xrefStream = s.size + 2;
        update.trailerEntries = "/Size " + std::to_string(s.size + 3) + " /Root " + std::to_string(s.root) + " 0 R";

        const auto outcome = verified(testpdf::appendRawUpdate(s.bytes, update));
        ASSERT_EQ(outcome.signatures.size(), 1u);
        if (ofTheContent)
            EXPECT_EQ(outcome.firstChange(), "after signature 1, object " + std::to_string(content) +
                                                 " 0 R (page 1 content) reads otherwise once the file is repaired");
        else
            EXPECT_EQ(outcome.verdict(), Verdict::Valid) << outcome.firstChange();
    }
}

// ---- What the store alone holds ---------------------------------------------------

// A path from the page to the form it draws, object 6, that a reader reads
// only by guessing.
struct GuessedPath {
    const char* name;
    const char* resources;            // added to the page's resources
    std::vector<std::string> extra;   // objects 7 and on
    bool entryAtAnotherObject;        // object 7's entry names the offset of object 2
};
struct StoreName {
    const char* name;
    const char* catalogEntry;  // naming object 6
};

struct StoreOnlyCase {
    std::string name;
    const GuessedPath* path;
    const StoreName* store;
};

void PrintTo(const StoreOnlyCase& c, std::ostream* os)
{
    *os << c.name;
}

// A form XObject of `data`, with `more` in its dictionary.
std::string form(const std::string& data, const std::string& more = "")
{
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] " + more + " /Length " +
           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The form XObject that the page draws: object 6.
const std::string drawnForm = form("BT /F1 12 Tf 10 50 Td (form) Tj ET");

const std::vector<GuessedPath>& guessedPaths()
{
    static const std::vector<GuessedPath> paths{
        // Resources that name /Fm0 twice: pypdf takes the first, qpdf the last.
        {"KeyNamedTwice", "/XObject 7 0 R", {"<< /Fm0 6 0 R /Fm0 8 0 R >>", drawnForm}, false},
        // A form on the way whose /Length is wrong: readers recover it.
        {"WrongLengthOnTheWay",
         "/XObject << /Fm0 7 0 R >>",
         {"<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Fm1 6 0 R >> >> "
          "/Length 99 >>\nstream\n/Fm1 Do\nendstream"},
         false},
        // The resources' entry names the offset of another object.
        {"EntryAtAnotherObject", "/XObject 7 0 R", {"<< /Fm0 6 0 R >>"}, true}};
    return paths;
}

const std::vector<StoreOnlyCase>& storeOnlyCases()
{
    static const std::vector<StoreName> stores{{"Store", "/DSS << /Certs [6 0 R] >>"},
                                               {"Extensions", "/Extensions << /ADBE 6 0 R >>"}};
    static const std::vector<StoreOnlyCase> cases = [] {
        std::vector<StoreOnlyCase> all;
        for (const auto& path : guessedPaths()) {
            for (const auto& store : stores)
                all.push_back({std::string(path.name) + "NamedBy" + store.name, &path, &store});
        }
        return all;
    }();
    return cases;
}

class StoreOnly : public RepairFixture, public ::testing::WithParamInterface<StoreOnlyCase> {};

// A form the signed page draws through a path read by guessing, also named
// by the store: it is not the store's alone, and an update that replaces it
// changes what was signed.
TEST_P(StoreOnly, NothingIsTheStoresAloneOnAGuess)
{
    const auto& c = GetParam();
    std::vector<std::string> extra{drawnForm};
    extra.insert(extra.end(), c.path->extra.begin(), c.path->extra.end());
    const auto bodies = originalBodies(c.path->resources, extra, c.store->catalogEntry);
    std::string bytes = testpdf::makeRawPdf(bodies);
    if (c.path->entryAtAnotherObject)
        bytes = withTableEntry(bytes, 7, entryLine(definitionOf(bytes, 2), 0, 'n'));
    const Signed s = signedByHand(bytes, bodies);
    const std::string replaced = form("BT /F1 12 Tf 10 50 Td (added later) Tj ET");
    const auto outcome =
        verified(testpdf::appendRawUpdate(s.bytes, {{6, replaced}}, "/Size " + std::to_string(s.size) + " /Root 1 0 R"));
    ASSERT_EQ(outcome.signatures.size(), 1u);
    EXPECT_EQ(outcome.verdict(), Verdict::Changed);
    EXPECT_NE(outcome.firstChange().find("object 6 0 R"), std::string::npos) << outcome.firstChange();
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreOnly, ::testing::ValuesIn(storeOnlyCases()),
                         [](const auto& i) { return i.param.name; });

} // namespace
