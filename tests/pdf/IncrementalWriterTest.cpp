/*
 * These tests check IncrementalWriter::build, which takes a loaded QPDF and the exact bytes it was
 * parsed from and returns an update meant to be appended to those bytes. appendChecked is the
 * shared path: it loads the file, applies a change, builds the update and appends it. It then
 * checks the rules every update must keep: earlier bytes are untouched, the new section has the
 * expected cross-reference kind, /Prev points back to the old section, and testpdf::qpdfCheck
 * accepts the result. The parameterized suite runs each case once over a table fixture and once
 * over a stream fixture. Separate tests cover body overrides, generation 1 objects with CR LF line
 * ends, encrypted input, and damaged files passed to findLastSection.
 */
#include "pdf/IncrementalWriter.h"
#include "pdf/PdfError.h"
#include "support/pdf/PdfFixtures.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdio>
#include <functional>
#include <ostream>
#include <vector>

using hoststandin::pdf::IncrementalWriter;
using hoststandin::pdf::PdfError;

namespace {

std::unique_ptr<QPDF> load(const std::string& bytes)
{
    // The QPDF is returned by unique_ptr, so each caller gets its own independent parse of the
    // bytes.
    auto pdf = std::make_unique<QPDF>();
    pdf->processMemoryFile("test", bytes.data(), bytes.size());
    return pdf;
}

// Appends the update that `change` makes to `original`, checks the invariants
// every update must keep and answers the new file.
std::string appendChecked(const std::string& original, const std::function<void(QPDF&)>& change,
                          hoststandin::pdf::XrefKind expectedKind)
{
    // The change is made on a fresh parse of `original`, so the object numbers and offsets the
    // writer sees match the bytes it will be appended to.
    auto pdf = load(original);
    change(*pdf);
    // build receives both the changed QPDF and the original bytes; previousLength must equal
    // original.size(), which means the update belongs exactly at the end of the file.
    auto update = IncrementalWriter::build(*pdf, original);
    EXPECT_FALSE(update.bytes.empty());
    EXPECT_EQ(update.previousLength, original.size());
    // The result is built by appending only, which is what lets the callers check that the old
    // bytes stay a prefix of the new file.
    std::string result = original + update.bytes;

    // The new section is of the same kind and chains back to the old one.
    auto previous = hoststandin::pdf::findLastSection(original);
    auto latest = hoststandin::pdf::findLastSection(result);
    EXPECT_EQ(latest.kind, expectedKind);
    // The new section lies in the appended bytes, so its offset is at least original.size().
    EXPECT_GE(latest.offset, original.size());
    auto reread = load(result);
    auto trailer = reread->getTrailer();
    // /Prev is read from the re-parsed trailer, so it is the newest section's value and must equal
    // the offset findLastSection found in `original`.
    EXPECT_EQ(trailer.getKey("/Prev").getIntValue(), static_cast<long long>(previous.offset));

    // The file is written to a temporary folder because qpdfCheck takes a path; its report is
    // printed only when the check fails.
    testpdf::TempFolder folder;
    testpdf::writeFile(folder.file("out.pdf"), result);
    std::string report;
    EXPECT_TRUE(testpdf::qpdfCheck(folder.file("out.pdf"), &report)) << report;
    return result;
}

// Pairs the fixture's xref kind with the writer's enum of the same kind, since the two enums live
// in different namespaces; `name` becomes the test name suffix.
struct KindCase {
    const char* name;
    testpdf::XrefKind fixture;
    hoststandin::pdf::XrefKind expected;
};

// Without this overload gtest would print the struct's raw bytes in failure messages.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppenderByKind : public ::testing::TestWithParam<KindCase> {
protected:
    std::string original() const
    {
        testpdf::FixtureOptions options;
        options.xref = GetParam().fixture;
        return testpdf::makePdf(options);
    }
};

TEST_P(AppenderByKind, AppendsNewAndChangedObjectsOnly)
{
    const std::string before = original();
    std::string after = appendChecked(before, [](QPDF& pdf) {
        // makeIndirectObject assigns a new object number, and linking it from the catalog changes
        // the catalog. The update therefore needs both objects and nothing else.
        auto extra = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Kind /Extra /Value 42 >>"));
        pdf.getRoot().replaceKey("/Extra", extra);
    }, GetParam().expected);

    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "earlier bytes changed";
    auto reread = load(after);
    EXPECT_EQ(reread->getRoot().getKey("/Extra").getKey("/Value").getIntValue(), 42);

    // Only the catalog and the new object are in the update: the page tree and
    // its content are not written again.
    std::string appended = after.substr(before.size());
    EXPECT_EQ(appended.find("/Type /Pages"), std::string::npos);
    EXPECT_EQ(appended.find("Test page"), std::string::npos);
    EXPECT_NE(appended.find("/Kind /Extra"), std::string::npos);
    EXPECT_NE(appended.find("/Type /Catalog"), std::string::npos);
}

TEST_P(AppenderByKind, ReplacedStreamDataIsReadBack)
{
    const std::string before = original();
    std::string after = appendChecked(before, [](QPDF& pdf) {
        auto page = pdf.getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(0);
        // The null filter and decode parameters store the new data unfiltered. The test reads the
        // data back through the appended section.
        page.getKey("/Contents").replaceStreamData("BT /F1 12 Tf 10 10 Td (changed) Tj ET",
                                                   QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    }, GetParam().expected);
    auto reread = load(after);
    auto page = reread->getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(0);
    auto data = page.getKey("/Contents").getStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
              "BT /F1 12 Tf 10 10 Td (changed) Tj ET");
}

TEST_P(AppenderByKind, SecondUpdateChainsToTheFirst)
{
    const std::string first = original();
    std::string second = appendChecked(first, [](QPDF& pdf) {
        // A direct integer changes only the catalog. The second update, at 121, adds an indirect
        // object, so both kinds of change are chained.
        pdf.getRoot().replaceKey("/One", QPDFObjectHandle::newInteger(1));
    }, GetParam().expected);
    // The second update runs on the result of the first. Inside appendChecked, /Prev must
    // therefore equal the first update's section offset, not the fixture's.
    std::string third = appendChecked(second, [](QPDF& pdf) {
        pdf.getRoot().replaceKey("/Two", pdf.makeIndirectObject(QPDFObjectHandle::newInteger(2)));
    }, GetParam().expected);
    EXPECT_EQ(third.compare(0, second.size(), second), 0);
    auto reread = load(third);
    EXPECT_EQ(reread->getRoot().getKey("/One").getIntValue(), 1);
    EXPECT_EQ(reread->getRoot().getKey("/Two").getIntValue(), 2);
}

// When nothing changed, build answers empty bytes; appendChecked is not used here because it
// expects a non-empty update.
TEST_P(AppenderByKind, UnchangedDocumentGivesEmptyUpdate)
{
    const std::string before = original();
    auto pdf = load(before);
    EXPECT_TRUE(IncrementalWriter::build(*pdf, before).bytes.empty());
}

TEST_P(AppenderByKind, OverrideReplacesTheObjectBody)
{
    const std::string before = original();
    auto pdf = load(before);
    auto object = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Placeholder true >>"));
    pdf->getRoot().replaceKey("/Sig", object);
    // Overrides maps an object's number and generation to a body text, which build writes in place
    // of the object's own content.
    IncrementalWriter::Overrides overrides{{object.getObjGen(), "<< /Written (by hand) >>"}};
    auto update = IncrementalWriter::build(*pdf, before, overrides);
    std::string after = before + update.bytes;
    ASSERT_EQ(update.offsets.count(object.getObjGen()), 1u);
    // The offsets are counted in the whole file, original plus update. For object 7 the check
    // compares 7 bytes (6 + 1 digit) at that offset with "7 0 obj".
    std::size_t at = update.offsets.at(object.getObjGen());
    EXPECT_EQ(after.compare(at, 6 + std::to_string(object.getObjectID()).size(),
                            std::to_string(object.getObjectID()) + " 0 obj"), 0);
    auto reread = load(after);
    EXPECT_EQ(reread->getRoot().getKey("/Sig").getKey("/Written").getStringValue(), "by hand");
}

INSTANTIATE_TEST_SUITE_P(Kinds, AppenderByKind,
                         ::testing::Values(KindCase{"XrefTable", testpdf::XrefKind::Table, hoststandin::pdf::XrefKind::Table},
                                           KindCase{"XrefStream", testpdf::XrefKind::Stream, hoststandin::pdf::XrefKind::Stream}),
                         [](const auto& i) { return std::string(i.param.name); });

// A hand-made file: an object of generation 1, CR LF line ends and no line
// end after %%EOF.
std::string handMadePdf()
{
    std::vector<std::string> objects = {
        "1 0 obj\r\n<< /Type /Catalog /Pages 2 0 R >>\r\nendobj\r\n",
        "2 0 obj\r\n<< /Type /Pages /Kids [3 1 R] /Count 1 >>\r\nendobj\r\n",
        "3 1 obj\r\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\r\nendobj\r\n"};
    // The header is 10 bytes, so object 1 starts at offset 10 and each later offset follows from
    // the lengths of the objects before it.
    std::string pdf = "%PDF-1.4\r\n";
    std::vector<std::size_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(pdf.size());
        pdf += object;
    }
    std::size_t xref = pdf.size();
    // Four entries: object 0 is the free entry with generation 65535, and objects 1 to 3 are in
    // use.
    pdf += "xref\r\n0 4\r\n0000000000 65535 f\r\n";
    const char* generations[] = {"00000", "00000", "00001"};
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        char line[32];
        // %010zu pads the offset to ten digits, for example 10 becomes "0000000010 00000 n\r\n",
        // which keeps every entry 20 bytes long.
        std::snprintf(line, sizeof line, "%010zu %s n\r\n", offsets[i], generations[i]);
        pdf += line;
    }
    // The file ends right after %%EOF, so an update appended without a leading line end would run
    // into it.
    pdf += "trailer\r\n<< /Size 4 /Root 1 0 R >>\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF";
    return pdf;
}

TEST(Appender, KeepsGenerationsAndStartsOnANewLine)
{
    const std::string before = handMadePdf();
    std::string after = appendChecked(before, [](QPDF& pdf) {
        pdf.getObject(3, 1).replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    }, hoststandin::pdf::XrefKind::Table);
    std::string appended = after.substr(before.size());
    // rfind with position 0 tests for a prefix. The appended bytes must open with a line end, then
    // keep generation 1 in the object header.
    EXPECT_EQ(appended.rfind("\n3 1 obj\n", 0), 0u) << appended;
    // The generation 1 entry also appears in the new table, which ends its lines with CR LF.
    EXPECT_NE(appended.find(" 00001 n\r\n"), std::string::npos) << appended;
    EXPECT_EQ(load(after)->getObject(3, 1).getKey("/Rotate").getIntValue(), 90);
}

TEST(Appender, RefusesEncryptedDocument)
{
    const std::string encrypted = testpdf::makeEncryptedPdf();
    auto pdf = load(encrypted);
    // A real change is made first, so the exception comes from the encryption check rather than
    // from an empty update.
    pdf->getRoot().replaceKey("/Extra", QPDFObjectHandle::newInteger(1));
    EXPECT_THROW(IncrementalWriter::build(*pdf, encrypted), PdfError);
}

// A plain function pointer lets the captureless lambdas below convert to it, and the bytes are
// built only when GetParam() is called.
struct DamagedCase {
    const char* name;
    std::string (*bytes)();  // made when the test runs
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

class LastSectionOfDamagedFile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(LastSectionOfDamagedFile, IsRefused)
{
    EXPECT_THROW(hoststandin::pdf::findLastSection(GetParam().bytes()), PdfError);
}

// The NotPdf, Truncated and Empty cases cover inputs that are not a whole PDF. OffsetPastEnd
// points beyond the file. In OffsetAtGarbage, "%PDF-1.7\n" is 9 bytes long, so offset 9 lands on
// "garbage". NoOffset has startxref with no number after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastSectionOfDamagedFile,
    ::testing::Values(DamagedCase{"Truncated", testpdf::makeTruncatedPdf}, DamagedCase{"NotPdf", testpdf::makeNotPdf},
                      DamagedCase{"Empty", [] { return std::string(); }},
                      DamagedCase{"OffsetPastEnd", [] { return std::string("%PDF-1.7\nstartxref\n999999\n%%EOF\n"); }},
                      DamagedCase{"OffsetAtGarbage",
                                  [] { return std::string("%PDF-1.7\ngarbage\nstartxref\n9\n%%EOF\n"); }},
                      DamagedCase{"NoOffset", [] { return std::string("%PDF-1.7\nstartxref\n%%EOF\n"); }}),
    [](const auto &i) { return std::string(i.param.name); });

} // namespace
