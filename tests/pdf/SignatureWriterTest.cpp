/*
 * Tests SignatureWriter's three steps on a PdfDocument opened from a fixture file. prepare chooses
 * or creates the field, and write appends an incremental update to a newly created file, reserving
 * room for /Contents and recording the /ByteRange. embed then puts the value into that reserved
 * hexadecimal string. One suite checks the result byte by byte and as reread by qpdf: the original
 * stays a prefix, the two ranges skip only the contents string, and the field carries the handler,
 * subfilter and value. Another compares what objects were written and read, using the document's
 * objectsRead record. The remaining tests check refusals for a missing page, bad reservations or
 * values, and files that cannot be opened.
 */
#include "pdf/PdfDocument.h"
#include "pdf/PdfError.h"
#include "pdf/SignatureFields.h"
#include "support/pdf/PdfFixtures.h"
#include "workflow/SignatureWriter.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <set>
#include <stdexcept>

using namespace hoststandin::pdf;

namespace {

// One signing: the fixture to sign, where the field goes, the kind of signature, and the field
// name and visibility prepare must report.
struct PlacementCase {
    const char* name;
    testpdf::FixtureOptions fixture;
    FieldPlacement placement;
    SignatureType type;
    std::string expectedField;
    bool expectVisible;
};

void PrintTo(const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignatureWriterPlaces : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(SignatureWriterPlaces, WritesAnUpdateWithExactByteRange)
{
    const auto& c = GetParam();
    testpdf::TempFolder folder;
    const std::string in = folder.file("in.pdf"), out = folder.file("out.pdf");
    const std::string original = testpdf::makePdf(c.fixture);
    testpdf::writeFile(in, original);

    auto doc = PdfDocument::open(in);
    // The handler name and fixed time make the result deterministic.
    auto prepared = SignatureWriter::prepare(*doc, c.type, "TEST Handler", c.placement,
                                             SignatureWriter::pdfDate(1790000000));
    EXPECT_EQ(prepared.name, c.expectedField);
    EXPECT_EQ(prepared.visible, c.expectVisible);
    // O_EXCL makes write start from a new, empty output file.
    int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Reserves room for a value of 100 bytes; written carries the byte ranges and the offset of
    // the contents string.
    auto written = SignatureWriter::write(*doc, prepared, 100, fd, out);
    ::close(fd);
    const unsigned char value[3] = {0xAB, 0x01, 0xFF};
    // embed works through the document's saved file, and the read of out below shows the value
    // landed there.
    SignatureWriter::embed(*doc->savedFile(), written, value, sizeof value);

    std::string result = testpdf::readFile(out);
    EXPECT_EQ(result.compare(0, original.size(), original), 0);
    std::string report;
    EXPECT_TRUE(testpdf::qpdfCheck(out, &report)) << report;

    // The two ranges cover the whole file except the hexadecimal /Contents string.
    ASSERT_EQ(written.byteRange.size(), 2u);
    EXPECT_EQ(written.byteRange[0].first, 0u);
    // The first range ends just before '<' and the second starts just after '>', so the gap is the
    // whole hexadecimal string with its brackets.
    EXPECT_EQ(result[written.byteRange[0].second], '<');
    EXPECT_EQ(result[written.byteRange[1].first - 1], '>');
    EXPECT_EQ(written.byteRange[1].first + written.byteRange[1].second, result.size());
    // The value is written as uppercase hex, and the unused reservation after it reads as zeros.
    EXPECT_EQ(result.substr(written.contentsOffset, 8), "AB01FF00");

    auto reread = PdfDocument::open(out);
    auto fields = signedFields(reread->qpdf());
    ASSERT_EQ(fields.size(), 1u);
    auto v = fields[0].getKey("/V");
    EXPECT_EQ(fieldName(fields[0]), c.expectedField);
    EXPECT_EQ(v.getKey("/Filter").getName(), "/TEST Handler");
    EXPECT_EQ(v.getKey("/SubFilter").getName(),
              c.type == SignatureType::Signature ? "/ETSI.CAdES.detached" : "/ETSI.RFC3161");
    auto range = v.getKey("/ByteRange");
    ASSERT_EQ(range.getArrayNItems(), 4);
    // Items 1 to 3 of /ByteRange must be the numbers that write reported; item 0 is the zero
    // checked at 570.
    EXPECT_EQ(static_cast<std::uint64_t>(range.getArrayItem(1).getIntValue()), written.byteRange[0].second);
    EXPECT_EQ(static_cast<std::uint64_t>(range.getArrayItem(2).getIntValue()), written.byteRange[1].first);
    EXPECT_EQ(static_cast<std::uint64_t>(range.getArrayItem(3).getIntValue()), written.byteRange[1].second);
    // Decoded, /Contents starts with the three value bytes and then the zero padding.
    EXPECT_EQ(v.getKey("/Contents").getStringValue().substr(0, 4), std::string("\xAB\x01\xFF\x00", 4));
}

testpdf::FixtureOptions withField(testpdf::XrefKind kind)
{
    testpdf::FixtureOptions o;
    o.xref = kind;
    o.signatureField = true;
    return o;
}

testpdf::FixtureOptions plain(testpdf::XrefKind kind, int pages = 1)
{
    testpdf::FixtureOptions o;
    o.xref = kind;
    o.pages = pages;
    return o;
}

// The existing unsigned field is reused as Signature1 for an invisible signature, while a visible
// placement beside it expects a new field named Signature2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureWriterPlaces,
    ::testing::Values(
        PlacementCase{"NewInvisibleField", plain(testpdf::XrefKind::Table), {}, SignatureType::Signature, "Signature1", false},
        PlacementCase{"ExistingUnsignedField", withField(testpdf::XrefKind::Table), {}, SignatureType::Signature, "Signature1", false},
        PlacementCase{"NamedNewFieldOnXrefStream", plain(testpdf::XrefKind::Stream), {"Approval", std::nullopt, {}},
                      SignatureType::Signature, "Approval", false},
        PlacementCase{"VisibleOnPageTwo", plain(testpdf::XrefKind::Table, 2), {"", 2, {50, 50, 250, 120}},
                      SignatureType::Signature, "Signature1", true},
        PlacementCase{"VisibleBesideAnUnsignedField", withField(testpdf::XrefKind::Table), {"", 1, {50, 50, 250, 120}},
                      SignatureType::Signature, "Signature2", true},
        PlacementCase{"DocumentTimeStamp", plain(testpdf::XrefKind::Stream), {}, SignatureType::DocTimeStamp,
                      "Signature1", false}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- What a signature reads and writes ----------------------------------------

// Signing a document of a few hundred objects (with object streams or
// without): the update holds exactly the objects that differ from the
// original, and of the original only what the signature needs is read: the
// catalog, the page tree down to the field's page, the form and its fields,
// what the objects written refer to (writing an object reads them), and what
// shares an object stream with any of these (qpdf reads a stream whole). The
// last page's content stream has a wrong /Length, which a reader recovers
// with a warning: reading it would show.
struct TouchCase {
    const char* name;
    testpdf::XrefKind xref;
    bool existingField;
    FieldPlacement placement;
    SignatureType type;
};

void PrintTo(const TouchCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr int touchPages = 100;

// Only the last page's /Contents is needed, so that the test can damage it and later check it was
// never read.
QPDFObjectHandle lastPageContents(QPDF& pdf)
{
    auto kids = pdf.getRoot().getKey("/Pages").getKey("/Kids");
    return kids.getArrayItem(kids.getArrayNItems() - 1).getKey("/Contents");
}

// The fixture of the case, made once for each kind of document.
const std::string& touchFixture(testpdf::XrefKind xref, bool existingField)
{
    // Cached per (xref kind, field) pair, so each fixture of 100 pages is made once for all cases;
    // references into a std::map stay valid as it grows.
    static std::map<std::pair<testpdf::XrefKind, bool>, std::string> made;
    auto& bytes = made[{xref, existingField}];
    if (!bytes.empty())
        return bytes;
    testpdf::FixtureOptions options;
    options.xref = xref;
    options.pages = touchPages;
    options.signatureField = existingField;
    bytes = testpdf::makePdf(options);
    QPDF pdf;
    pdf.processMemoryFile("fixture", bytes.data(), bytes.size());
    // Finds the line "N 0 obj" of that content stream and then the first "/Length " after it, and
    // reads the digits that follow.
    const std::string header = "\n" + std::to_string(lastPageContents(pdf).getObjectID()) + " 0 obj";
    const std::size_t at = bytes.find("/Length ", bytes.find(header)) + 8;
    const std::size_t end = bytes.find_first_not_of("0123456789", at);
    const long long length = std::stoll(bytes.substr(at, end - at));
    // The new length must keep the same number of digits so no other offset in the file shifts:
    // 100 minus 1 is "99", so 101 is used instead.
    std::string wrong = std::to_string(length - 1);
    if (wrong.size() != end - at)
        wrong = std::to_string(length + 1);
    return bytes.replace(at, end - at, wrong);
}

// The numbers of the objects that an update's bytes define ("N G obj").
std::set<int> objectsIn(const std::string& update)
{
    std::set<int> numbers;
    // Each object header is taken to begin its own line, "N G obj", and stoi reads N from the
    // start of that line.
    for (std::size_t at = update.find(" obj\n"); at != std::string::npos; at = update.find(" obj\n", at + 1)) {
        const std::size_t line = update.rfind('\n', at) + 1;
        numbers.insert(std::stoi(update.substr(line)));
    }
    return numbers;
}

// The numbers that the references inside an object (a stream: its
// dictionary) name, without following them.
void referencesIn(QPDFObjectHandle value, std::set<int>& numbers, bool top = true)
{
    // The object passed in is not counted even when indirect; references inside are recorded
    // without being followed.
    if (!top && value.isIndirect()) {
        numbers.insert(value.getObjectID());
    } else if (value.isStream()) {
        referencesIn(value.getDict(), numbers, false);
    } else if (value.isArray()) {
        for (auto& item : value.getArrayAsVector())
            referencesIn(item, numbers, false);
    } else if (value.isDictionary()) {
        for (auto& [key, item] : value.getDictAsMap())
            referencesIn(item, numbers, false);
    }
}

// The objects that read otherwise in `changed` than in `original` (or are new).
std::set<int> differingObjects(QPDF& original, QPDF& changed)
{
    std::set<int> numbers;
    for (const auto& [og, entry] : changed.getXRefTable()) {
        auto before = original.getObject(og);
        auto after = changed.getObject(og);
        // Streams are compared by dictionary and raw data size only; other objects by their
        // resolved text. An object new in changed has no match in original, so its type differs
        // and it is counted.
        bool same = before.getTypeCode() == after.getTypeCode();
        if (same && after.isStream())
            same = before.getDict().unparse() == after.getDict().unparse() &&
                   before.getRawStreamData()->getSize() == after.getRawStreamData()->getSize();
        else if (same)
            same = before.unparseResolved() == after.unparseResolved();
        if (!same)
            numbers.insert(og.getObj());
    }
    return numbers;
}

// Opens `in` and signs it into `out` (the value is left unwritten).
std::shared_ptr<PdfDocument> signInto(const std::string& in, const std::string& out, SignatureType type,
                                      const FieldPlacement& placement)
{
    // Leaves the reserved contents unwritten, since these tests look only at what was read and
    // written.
    auto doc = PdfDocument::open(in);
    auto prepared =
        SignatureWriter::prepare(*doc, type, "TEST Handler", placement, SignatureWriter::pdfDate(1790000000));
    int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + out);
    SignatureWriter::write(*doc, prepared, 100, fd, out);
    ::close(fd);
    return doc;
}

// The input and the signed output as qpdf reads them.
struct BeforeAndAfter {
    BeforeAndAfter(const std::string& in, const std::string& out)
    {
        // Warnings are suppressed because reading the damaged content stream makes qpdf warn.
        before.setSuppressWarnings(true);
        after.setSuppressWarnings(true);
        before.processFile(in.c_str());
        after.processFile(out.c_str());
    }
    QPDF before, after;
};

class SignatureTouches : public ::testing::TestWithParam<TouchCase> {};

TEST_P(SignatureTouches, OnlyWhatItChangesIsReadAndWritten)
{
    const auto& c = GetParam();
    testpdf::TempFolder folder;
    const std::string in = folder.file("in.pdf"), out = folder.file("out.pdf");
    const std::string& original = touchFixture(c.xref, c.existingField);
    testpdf::writeFile(in, original);

    auto doc = signInto(in, out, c.type, c.placement);
    const std::vector<QPDFExc> warnings = doc->qpdf().getWarnings();
    // Any warning means an object the signature does not need, such as the damaged stream, was
    // read.
    EXPECT_TRUE(warnings.empty()) << "an object the signature does not need was read: " << warnings.front().what();

    const std::string result = testpdf::readFile(out);
    ASSERT_EQ(result.compare(0, original.size(), original), 0);
    BeforeAndAfter pdfs(in, out);
    QPDF& before = pdfs.before;
    QPDF& after = pdfs.after;
    // The update must define exactly the objects that differ, no more and no fewer.
    EXPECT_EQ(objectsIn(result.substr(original.size())), differingObjects(before, after));

    // What the signature needs, and what shares an object stream with it.
    std::set<int> needed{before.getRoot().getObjectID(), before.getRoot().getKey("/Pages").getObjectID()};
    for (int number : differingObjects(before, after)) {
        needed.insert(number);
        referencesIn(after.getObject(number, 0), needed);
    }
    auto kids = before.getRoot().getKey("/Pages").getKey("/Kids");
    // Pages up to the placement page are needed, the first page when none is given.
    for (int i = 0; i < c.placement.page.value_or(1); ++i)
        needed.insert(kids.getArrayItem(i).getObjectID());
    auto form = before.getRoot().getKey("/AcroForm");
    needed.insert(form.getObjectID());
    for (int i = 0; form.isDictionary() && i < form.getKey("/Fields").getArrayNItems(); ++i)
        needed.insert(form.getKey("/Fields").getArrayItem(i).getObjectID());
    const auto table = before.getXRefTable();
    std::set<int> readable = needed;
    for (const auto& [og, entry] : table) {
        // A needed object in an object stream makes that stream readable, because qpdf reads the
        // stream whole. A cross-reference stream is readable too, since it is read on open.
        if (entry.getType() == 2 && needed.count(entry.getObjStreamNumber()) == 0 && needed.count(og.getObj()) != 0)
            readable.insert(entry.getObjStreamNumber());
        // qpdf reads a cross-reference stream when it opens the file.
        if (entry.getType() == 1 && before.getObject(og).isStream() &&
            before.getObject(og).getDict().isDictionaryOfType("/XRef"))
            readable.insert(og.getObj());
    }
    // Second pass: every object in a readable object stream is readable as well.
    for (const auto& [og, entry] : table) {
        if (entry.getType() == 2 && readable.count(entry.getObjStreamNumber()) != 0)
            readable.insert(og.getObj());
    }
    ASSERT_NE(doc->objectsRead(), nullptr);
    for (const auto& [og, entry] : table)
        EXPECT_TRUE(readable.count(og.getObj()) != 0 || !doc->objectsRead()->read(og))
            << "object " << og.getObj() << " was read";
    // The damaged content stream is checked by name too, whatever the loop above allowed.
    EXPECT_FALSE(doc->objectsRead()->read(lastPageContents(before).getObjGen()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureTouches,
    ::testing::Values(
        TouchCase{"NewFieldInATable", testpdf::XrefKind::Table, false, {}, SignatureType::Signature},
        TouchCase{"NewFieldInObjectStreams", testpdf::XrefKind::Stream, false, {}, SignatureType::Signature},
        TouchCase{"VisibleOnPageThreeInATable", testpdf::XrefKind::Table, false, {"", 3, {50, 50, 250, 120}},
                  SignatureType::Signature},
        TouchCase{"VisibleOnPageThreeInObjectStreams", testpdf::XrefKind::Stream, false,
                  {"", 3, {50, 50, 250, 120}}, SignatureType::Signature},
        TouchCase{"ExistingFieldInATable", testpdf::XrefKind::Table, true, {}, SignatureType::Signature},
        TouchCase{"ExistingFieldInObjectStreams", testpdf::XrefKind::Stream, true, {}, SignatureType::Signature},
        TouchCase{"DocumentTimeStampInATable", testpdf::XrefKind::Table, false, {}, SignatureType::DocTimeStamp},
        TouchCase{"DocumentTimeStampInObjectStreams", testpdf::XrefKind::Stream, false, {},
                  SignatureType::DocTimeStamp}),
    [](const auto& i) { return std::string(i.param.name); });

// A cross-reference entry that points beside its object, met only when the
// signature reads that object (the first page, after the document was opened):
// qpdf rebuilds the table, and the update still holds every object that changed.
TEST(SignatureTouch, TableRebuiltWhileSigningStillGivesEveryChange)
{
    testpdf::TempFolder folder;
    const std::string in = folder.file("in.pdf"), out = folder.file("out.pdf");
    // A table fixture with three pages; the first page's object number picks its xref entry.
    std::string bytes = testpdf::makePdf(plain(testpdf::XrefKind::Table, 3));
    int firstPage = 0;
    {
        QPDF pdf;
        pdf.processMemoryFile("fixture", bytes.data(), bytes.size());
        firstPage = pdf.getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(0).getObjectID();
    }
    // Skips the subsection header after the last "xref"; each entry is 20 bytes, so entry N begins
    // 20N bytes further, assuming one subsection from object 0.
    const std::size_t table = bytes.find('\n', bytes.rfind("\nxref\n") + 6) + 1;
    // Only the ten offset digits change, so the file keeps its size and the wrong offset shows
    // only when the page is read.
    bytes.replace(table + 20 * static_cast<std::size_t>(firstPage), 10, "0000000001");
    testpdf::writeFile(in, bytes);

    signInto(in, out, SignatureType::Signature, {});

    const std::string result = testpdf::readFile(out);
    ASSERT_EQ(result.compare(0, bytes.size(), bytes), 0);
    BeforeAndAfter pdfs(in, out);
    const std::set<int> written = objectsIn(result.substr(bytes.size()));
    EXPECT_EQ(written, differingObjects(pdfs.before, pdfs.after));
    // The first page must be in the update because it gains the widget, even though its table
    // entry was rebuilt.
    EXPECT_EQ(written.count(firstPage), 1u) << "the first page gains the widget";
    auto fields = signedFields(pdfs.after);
    ASSERT_EQ(fields.size(), 1u);
    auto annots = pdfs.after.getObject(firstPage, 0).getKey("/Annots");
    ASSERT_TRUE(annots.isArray());
    // The field itself is the first annotation of the first page.
    EXPECT_EQ(annots.getArrayItem(0).getObjGen(), fields[0].getObjGen());
}

class SignatureWriterRefuses : public ::testing::Test {
protected:
    void SetUp() override
    {
        testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf(plain(testpdf::XrefKind::Table, 1)));
        doc = PdfDocument::open(folder.file("in.pdf"));
    }
    testpdf::TempFolder folder;
    std::shared_ptr<PdfDocument> doc;
};

TEST_F(SignatureWriterRefuses, MissingPage)
{
    FieldPlacement placement{"", 3, {0, 0, 10, 10}};
    // The fixture has one page, so page 3 is refused while preparing.
    EXPECT_THROW(SignatureWriter::prepare(*doc, SignatureType::Signature, "H", placement, "D:2026"), PdfError);
}

TEST_F(SignatureWriterRefuses, ValueLargerThanTheReservedSpaceOrEmpty)
{
    auto prepared = SignatureWriter::prepare(*doc, SignatureType::Signature, "H", {}, "D:2026");
    std::string out = folder.file("out.pdf");
    int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    // A reservation of 4 value bytes.
    auto written = SignatureWriter::write(*doc, prepared, 4, fd, out);
    ::close(fd);
    const std::string before = testpdf::readFile(out);
    const unsigned char big[5] = {1, 2, 3, 4, 5};
    EXPECT_THROW(SignatureWriter::embed(*doc->savedFile(), written, big, sizeof big), PdfError);
    EXPECT_THROW(SignatureWriter::embed(*doc->savedFile(), written, big, 0), PdfError);
    // After both refusals, the output must be exactly as write left it.
    EXPECT_EQ(testpdf::readFile(out), before);
}

TEST_F(SignatureWriterRefuses, ReservationOutOfBounds)
{
    auto prepared = SignatureWriter::prepare(*doc, SignatureType::Signature, "H", {}, "D:2026");
    // Reservations of 0 and of maxReserved + 1 must be refused before fd -1 or the path is used.
    for (std::size_t reserved : {std::size_t{0}, SignatureWriter::maxReserved + 1})
        EXPECT_THROW(SignatureWriter::write(*doc, prepared, reserved, -1, "unused"), PdfError);
}

struct OpenCase {
    const char* name;
    // A function pointer, so the fixture's bytes are made when the case runs.
    std::string (*bytes)();  // made when the test runs
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class DocumentOpenRefuses : public ::testing::TestWithParam<OpenCase> {};

TEST_P(DocumentOpenRefuses, WithAClearError)
{
    testpdf::TempFolder folder;
    testpdf::writeFile(folder.file("in.pdf"), GetParam().bytes());
    EXPECT_THROW(PdfDocument::open(folder.file("in.pdf")), PdfError);
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentOpenRefuses,
                         ::testing::Values(OpenCase{"NotPdf", testpdf::makeNotPdf},
                                           OpenCase{"Truncated", testpdf::makeTruncatedPdf},
                                           OpenCase{"Encrypted", [] { return testpdf::makeEncryptedPdf(); }},
                                           OpenCase{"Empty", [] { return std::string(); }}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(DocumentOpen, MissingFileIsRefused)
{
    EXPECT_THROW(PdfDocument::open("/nonexistent/in.pdf"), PdfError);
}

} // namespace
