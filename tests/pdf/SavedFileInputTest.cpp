/*
 * Checks that SavedFileInput, the qpdf input source over a SavedFile, answers exactly as qpdf's
 * BufferInputSource does over the same bytes. It also checks that IncrementalWriter builds the
 * same update from either source. The first test runs one scripted walk of seeks, reads, line
 * skips, an unread and a refused seek on each source, logs every answer with the position after
 * it, and compares the two logs. The parameterized suite applies the same change to a fixture
 * opened from memory and to one opened through SavedFileInput, then compares update bytes and
 * offsets. Both tests depend on SavedFileInput::blockSize.
 */
#include "pdf/IncrementalWriter.h"
#include "pdf/SavedFile.h"
#include "pdf/SavedFileInput.h"
#include "support/pdf/PdfFixtures.h"

#include <gtest/gtest.h>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

using hoststandin::pdf::IncrementalWriter;
using hoststandin::pdf::SavedFile;
using hoststandin::pdf::SavedFileInput;

namespace {

// What a sequence of calls answers, written as text, so that the file source
// can be held against qpdf's own in-memory source over the same bytes.
std::string walk(InputSource& in)
{
    std::string log;
    // The read at 44 asks for sizeof buffer bytes from offset 5, so this size must exceed one
    // cache block for that read to span several blocks.
    char buffer[100000];
    // Each step is logged with tell() after it, so two sources that return the same value but end
    // at different positions still produce different logs.
    auto note = [&](const std::string& what) { log += what + "@" + std::to_string(in.tell()) + ";"; };
    in.seek(0, SEEK_SET);
    // The file opens with "first line\r\n\n\r", a run of mixed line endings, so the first skip
    // tests how far a whole run is skipped.
    note("line " + std::to_string(in.findAndSkipNextEOL()));
    note("line " + std::to_string(in.findAndSkipNextEOL()));
    std::size_t n = in.read(buffer, 10);
    note("read " + std::string(buffer, n) + " last " + std::to_string(in.getLastOffset()));
    // The position logged after unreadCh shows where both sources step back to.
    in.unreadCh('x');
    note("unread");
    // Across the cache's block boundary, and a read larger than a block.
    in.seek(SavedFileInput::blockSize - 3, SEEK_SET);
    n = in.read(buffer, 6);
    note("read " + std::string(buffer, n));
    in.seek(5, SEEK_SET);
    // One read from offset 5 crosses every block boundary up to the end or the buffer's size; the
    // count and the last four bytes are compared.
    n = in.read(buffer, sizeof buffer);
    note("big " + std::to_string(n) + " " + std::string(buffer + n - 4, 4));
    // Seven bytes before the end, a 100-byte read is short: it returns "out end", the tail of
    // "last line without end".
    in.seek(-7, SEEK_END);
    n = in.read(buffer, 100);
    note("tail " + std::string(buffer, n));
    // A read at the end returns 0; getLastOffset after it shows what each source records for an
    // empty read.
    n = in.read(buffer, 100);
    note("end " + std::to_string(n) + " last " + std::to_string(in.getLastOffset()));
    // No line ending remains after the position, so this compares what the search answers and
    // where it leaves the position at end of file.
    note("eol at end " + std::to_string(in.findAndSkipNextEOL()));
    in.seek(-3, SEEK_CUR);
    note("back");
    try {
        in.seek(-1, SEEK_SET);
    } catch (const std::runtime_error&) {
        log += "refused;"; // where a refused seek leaves the position is not part of the contract
    }
    // The catch leaves the position unspecified, so rewind brings both sources back to a known
    // offset before the final note.
    in.rewind();
    note("rewound");
    return log;
}

TEST(SavedFileInput, AnswersAsQpdfsInMemorySource)
{
    // The prefix mixes CR LF, LF and CR endings; the loop adds rows until the text spans at least
    // three blocks, with every seventh row ending in CR LF. The last line has no ending, which the
    // reads at the end rely on.
    std::string bytes = "first line\r\n\n\rsecond\nthird";
    for (int i = 0; bytes.size() < 3 * SavedFileInput::blockSize; ++i)
        bytes += "row " + std::to_string(i) + (i % 7 == 0 ? "\r\n" : "\n");
    bytes += "last line without end";
    testpdf::TempFolder folder;
    testpdf::writeFile(folder.file("in.bin"), bytes);

    BufferInputSource memory("in.bin", bytes);
    // Opened with writable set to false; the name given here is what getName must return.
    SavedFileInput file(std::make_shared<SavedFile>(folder.file("in.bin"), false), "in.bin");
    EXPECT_EQ(walk(file), walk(memory));
    EXPECT_EQ(file.getName(), "in.bin");
}

// The update the appender builds from the file equals the one it builds from
// the same bytes in memory, for each kind of change.
struct ChangeCase {
    const char* name;
    testpdf::XrefKind xref;
    std::function<void(QPDF&)> change;
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppenderFromFile : public ::testing::TestWithParam<ChangeCase> {};

// The same change is applied to two independent QPDF objects, so any difference in the update
// comes from the source the objects were read through.
TEST_P(AppenderFromFile, BuildsTheSameUpdateAsFromMemory)
{
    testpdf::FixtureOptions options;
    options.xref = GetParam().xref;
    options.pages = 3;
    options.signatureField = true;
    const std::string original = testpdf::makePdf(options);
    testpdf::TempFolder folder;
    testpdf::writeFile(folder.file("in.pdf"), original);
    // The SavedFile is shared: qpdf reads through it, and build reads the original bytes from it
    // again.
    auto file = std::make_shared<SavedFile>(folder.file("in.pdf"), false);

    auto changedInMemory = std::make_unique<QPDF>();
    changedInMemory->processMemoryFile("in", original.data(), original.size());
    GetParam().change(*changedInMemory);
    auto changedFromFile = std::make_unique<QPDF>();
    changedFromFile->processInputSource(std::make_shared<SavedFileInput>(file, "in"));
    GetParam().change(*changedFromFile);

    auto expected = IncrementalWriter::build(*changedInMemory, original);
    auto actual = IncrementalWriter::build(*changedFromFile, file);
    EXPECT_EQ(actual.bytes, expected.bytes);
    EXPECT_EQ(actual.offsets, expected.offsets);
    // previousLength must be the whole original, so the update starts right after its last byte.
    EXPECT_EQ(actual.previousLength, original.size());
}

QPDFObjectHandle firstPage(QPDF& pdf)
{
    // Takes the first kid of the root page node directly, which assumes the fixture's page tree
    // has pages as direct kids.
    return pdf.getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(0);
}

const ChangeCase changeCases[] = {
    {"Nothing", testpdf::XrefKind::Table, [](QPDF&) {}},
    {"NewObject", testpdf::XrefKind::Table,
     [](QPDF& pdf) { pdf.getRoot().replaceKey("/Extra", pdf.makeIndirectObject(QPDFObjectHandle::newInteger(7))); }},
    {"NewObjectOnXrefStream", testpdf::XrefKind::Stream,
     [](QPDF& pdf) { pdf.getRoot().replaceKey("/Extra", pdf.makeIndirectObject(QPDFObjectHandle::newInteger(7))); }},
    {"PageKey", testpdf::XrefKind::Table,
     [](QPDF& pdf) { firstPage(pdf).replaceKey("/Rotate", QPDFObjectHandle::newInteger(90)); }},
    {"StreamDictionary", testpdf::XrefKind::Table,
     [](QPDF& pdf) {
         firstPage(pdf).getKey("/Contents").getDict().replaceKey("/Extra", QPDFObjectHandle::newInteger(1));
     }},
    {"StreamDictionaryOnXrefStream", testpdf::XrefKind::Stream,
     [](QPDF& pdf) {
         firstPage(pdf).getKey("/Contents").getDict().replaceKey("/Extra", QPDFObjectHandle::newInteger(1));
     }},
    {"KeySetToItsOwnValue", testpdf::XrefKind::Table,
     [](QPDF& pdf) {
         auto page = firstPage(pdf);
         // The key is replaced with the value it already holds, so both sources must agree on
         // whether that counts as a change.
         page.replaceKey("/MediaBox", page.getKey("/MediaBox"));
     }},
};

// The case name becomes the test name, so each name must be a valid test identifier and distinct
// from the others.
INSTANTIATE_TEST_SUITE_P(Cases, AppenderFromFile, ::testing::ValuesIn(changeCases),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
