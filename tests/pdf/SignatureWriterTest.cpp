#include "pdf/PdfDocument.h"
#include "pdf/PdfError.h"
#include "pdf/SignatureFields.h"
#include "support/pdf/PdfFixtures.h"
#include "workflow/SignatureWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ostream>

using namespace hoststandin::pdf;

namespace {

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
    auto prepared = SignatureWriter::prepare(*doc, c.type, "TEST Handler", c.placement,
                                             SignatureWriter::pdfDate(1790000000));
    EXPECT_EQ(prepared.name, c.expectedField);
    EXPECT_EQ(prepared.visible, c.expectVisible);
    int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    auto written = SignatureWriter::write(*doc, prepared, 100, fd, out);
    ::close(fd);
    const unsigned char value[3] = {0xAB, 0x01, 0xFF};
    SignatureWriter::embed(*doc->savedFile(), written, value, sizeof value);

    std::string result = testpdf::readFile(out);
    EXPECT_EQ(result.compare(0, original.size(), original), 0);
    std::string report;
    EXPECT_TRUE(testpdf::qpdfCheck(out, &report)) << report;

    // The two ranges cover the whole file except the hexadecimal /Contents string.
    ASSERT_EQ(written.byteRange.size(), 2u);
    EXPECT_EQ(written.byteRange[0].first, 0u);
    EXPECT_EQ(result[written.byteRange[0].second], '<');
    EXPECT_EQ(result[written.byteRange[1].first - 1], '>');
    EXPECT_EQ(written.byteRange[1].first + written.byteRange[1].second, result.size());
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
    EXPECT_EQ(static_cast<std::uint64_t>(range.getArrayItem(1).getIntValue()), written.byteRange[0].second);
    EXPECT_EQ(static_cast<std::uint64_t>(range.getArrayItem(2).getIntValue()), written.byteRange[1].first);
    EXPECT_EQ(static_cast<std::uint64_t>(range.getArrayItem(3).getIntValue()), written.byteRange[1].second);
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
    EXPECT_THROW(SignatureWriter::prepare(*doc, SignatureType::Signature, "H", placement, "D:2026"), PdfError);
}

TEST_F(SignatureWriterRefuses, ValueLargerThanTheReservedSpaceOrEmpty)
{
    auto prepared = SignatureWriter::prepare(*doc, SignatureType::Signature, "H", {}, "D:2026");
    std::string out = folder.file("out.pdf");
    int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    auto written = SignatureWriter::write(*doc, prepared, 4, fd, out);
    ::close(fd);
    const std::string before = testpdf::readFile(out);
    const unsigned char big[5] = {1, 2, 3, 4, 5};
    EXPECT_THROW(SignatureWriter::embed(*doc->savedFile(), written, big, sizeof big), PdfError);
    EXPECT_THROW(SignatureWriter::embed(*doc->savedFile(), written, big, 0), PdfError);
    EXPECT_EQ(testpdf::readFile(out), before);
}

TEST_F(SignatureWriterRefuses, ReservationOutOfBounds)
{
    auto prepared = SignatureWriter::prepare(*doc, SignatureType::Signature, "H", {}, "D:2026");
    for (std::size_t reserved : {std::size_t{0}, SignatureWriter::maxReserved + 1})
        EXPECT_THROW(SignatureWriter::write(*doc, prepared, reserved, -1, "unused"), PdfError);
}

struct OpenCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class DocumentOpenRefuses : public ::testing::TestWithParam<OpenCase> {};

TEST_P(DocumentOpenRefuses, WithAClearError)
{
    testpdf::TempFolder folder;
    testpdf::writeFile(folder.file("in.pdf"), GetParam().bytes);
    EXPECT_THROW(PdfDocument::open(folder.file("in.pdf")), PdfError);
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentOpenRefuses,
                         ::testing::Values(OpenCase{"NotPdf", testpdf::makeNotPdf()},
                                           OpenCase{"Truncated", testpdf::makeTruncatedPdf()},
                                           OpenCase{"Encrypted", testpdf::makeEncryptedPdf()},
                                           OpenCase{"Empty", ""}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DocumentOpen, MissingFileIsRefused)
{
    EXPECT_THROW(PdfDocument::open("/nonexistent/in.pdf"), PdfError);
}

} // namespace
