/*
 * Tests SavedFile, which gives a file a length, a read position, reads and writes at offsets and a
 * copy, and ByteRangeReader, which streams (offset, length) ranges of a SavedFile in bounded
 * chunks. The fixture writes 3000 bytes of 'a' to 'z' repeating, so each expected result is a
 * substring of content. A SavedFile may begin start bytes into its file, and then every offset,
 * length and copy counts from there. Writes are accepted only inside the current length, and the
 * file keeps its length either way. Ranges that run past the end, overlap or overflow are refused
 * when the reader is built.
 */
#include "pdf/ByteRangeReader.h"
#include "pdf/PdfError.h"
#include "pdf/SavedFile.h"
#include "support/pdf/PdfFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using hoststandin::pdf::ByteRangeReader;
using hoststandin::pdf::PdfError;
using hoststandin::pdf::SavedFile;

namespace {

class SavedFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = folder.file("data.bin");
        // Byte i is 'a' + i % 26, so 3000 bytes repeat the alphabet and any misplaced read shows
        // as a wrong letter.
        for (int i = 0; i < 3000; ++i)
            content.push_back(static_cast<char>('a' + i % 26));
        testpdf::writeFile(path, content);
    }
    testpdf::TempFolder folder;
    std::string path;
    std::string content;
};

TEST_F(SavedFileTest, SeekAndReadFollowTheFile)
{
    SavedFile file(path, false);
    EXPECT_EQ(file.length(), content.size());
    // From 2990, ten bytes remain: a 32-byte read returns 10, the next returns 0, and seeking to
    // exactly 3000 is allowed while 3001 is refused.
    ASSERT_TRUE(file.seek(2990));
    char buffer[32];
    EXPECT_EQ(file.read(buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), content.substr(2990));
    EXPECT_EQ(file.read(buffer, sizeof buffer), 0u);
    EXPECT_FALSE(file.seek(3001));
    EXPECT_TRUE(file.seek(3000));
}

// A document that begins `start` bytes into its file (after a preface) is
// seen from there: its length, reads, the read position and copies.
TEST_F(SavedFileTest, DocumentAfterAPrefaceIsSeenFromItsStart)
{
    // With start 40, length is 2960 and offset 0 reads file byte 40.
    SavedFile file(path, false, 40);
    EXPECT_EQ(file.start(), 40u);
    EXPECT_EQ(file.length(), content.size() - 40);
    char buffer[16];
    ASSERT_TRUE(file.readAt(0, buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer, sizeof buffer), content.substr(40, sizeof buffer));
    // Document offset 2955 plus 16 bytes would need bytes up to 2971 of a 2960-byte document, so
    // readAt refuses instead of returning a short read.
    EXPECT_FALSE(file.readAt(content.size() - 45, buffer, sizeof buffer)) << "past the end of the file";
    EXPECT_FALSE(file.seek(content.size() - 39));
    // Document offset 2958 leaves two bytes, the last two of the file.
    ASSERT_TRUE(file.seek(content.size() - 42));
    EXPECT_EQ(file.read(buffer, sizeof buffer), 2u);
    EXPECT_EQ(std::string(buffer, 2), content.substr(content.size() - 2));

    // A copy is the document alone: it begins at the start.
    const std::string copy = folder.file("copy.bin");
    // The copy target is created empty first because the open below has no O_CREAT.
    testpdf::writeFile(copy, "");
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(file.copyTo(fd));
    ::close(fd);
    EXPECT_EQ(testpdf::readFile(copy), content.substr(40));
}

// A write at document offset offset of bytes, on a file opened writable or not, starting start
// bytes in; accepted is what writeAt must return.
struct WriteCase {
    const char* name;
    std::uint64_t offset;
    std::string bytes;
    bool writable;
    bool accepted;
    std::uint64_t start = 0;  // where the document begins in its file
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class SavedFileWrite : public SavedFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SavedFileWrite, NeverChangesTheLength)
{
    const auto& c = GetParam();
    {
        // The inner block ends the SavedFile's lifetime before the file is read back.
        SavedFile file(path, c.writable, c.start);
        EXPECT_EQ(file.writeAt(c.offset, c.bytes.data(), c.bytes.size()), c.accepted);
        EXPECT_EQ(file.length(), content.size() - c.start);
    }
    std::string expected = content;
    // A refused write must leave every byte as it was; an accepted one replaces bytes at start
    // plus offset, never past the end.
    if (c.accepted)
        expected.replace(c.start + c.offset, c.bytes.size(), c.bytes);
    EXPECT_EQ(testpdf::readFile(path), expected);
}

// 2997 plus 3 ends at 3000, the length; 2998 plus 3 would reach 3001. With start 40 the length is
// 2960, so the limits move to 2957 and 2958.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavedFileWrite,
    ::testing::Values(WriteCase{"Inside", 100, "XYZ", true, true},
                      WriteCase{"EndingAtTheEnd", 2997, "END", true, true},
                      WriteCase{"RunningPastTheEnd", 2998, "END", true, false},
                      WriteCase{"StartingPastTheEnd", 3001, "X", true, false},
                      WriteCase{"ReadOnly", 0, "X", false, false},
                      WriteCase{"InsideAfterAPreface", 100, "XYZ", true, true, 40},
                      WriteCase{"EndingAtTheEndAfterAPreface", 2957, "END", true, true, 40},
                      WriteCase{"RunningPastTheEndAfterAPreface", 2958, "END", true, false, 40}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(SavedFileTest, MissingFileIsRefused)
{
    EXPECT_THROW(SavedFile(folder.file("missing.pdf"), false), PdfError);
}

// Pulls chunks until next returns false, checks that no chunk exceeds maxChunk and optionally
// records each chunk's size.
std::string drain(ByteRangeReader& reader, std::size_t max, std::vector<std::size_t>* sizes = nullptr)
{
    std::string all;
    const unsigned char* chunk = nullptr;
    std::size_t length = 0;
    while (reader.next(max, &chunk, &length)) {
        EXPECT_LE(length, ByteRangeReader::maxChunk);
        if (sizes != nullptr)
            sizes->push_back(length);
        all.append(reinterpret_cast<const char*>(chunk), length);
    }
    return all;
}

TEST_F(SavedFileTest, ByteRangeIsReadInChunksOfAtMost1024)
{
    auto file = std::make_shared<SavedFile>(path, false);
    // Ranges 0 to 1500 and 2000 to 3000 total 2500 bytes.
    ByteRangeReader reader(file, {{0, 1500}, {2000, 1000}});
    EXPECT_EQ(reader.total(), 2500u);
    std::vector<std::size_t> sizes;
    EXPECT_EQ(drain(reader, 4096, &sizes), content.substr(0, 1500) + content.substr(2000));
    // max 4096 is above maxChunk, so the first range splits into 1024 and 476; the 1000 bytes of
    // the second range form one chunk, and no chunk spans two ranges.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1024, 476, 1000}));
}

TEST_F(SavedFileTest, InPlaceWriteBeforeTheReadIsSeen)
{
    auto file = std::make_shared<SavedFile>(path, true);
    ByteRangeReader reader(file, {{0, 10}, {20, 10}});
    const unsigned char* chunk = nullptr;
    std::size_t length = 0;
    // The first chunk is the ten bytes of the first range, so nothing of the second range has been
    // returned yet.
    ASSERT_TRUE(reader.next(1024, &chunk, &length));
    ASSERT_TRUE(file->writeAt(22, "##", 2));
    // The bytes written at 22 to 23 appear in what is drained afterwards, so the reader must take
    // the second range from the file after that write.
    EXPECT_EQ(drain(reader, 1024), content.substr(20, 2) + "##" + content.substr(24, 6));
}

struct RangeCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadByteRange : public SavedFileTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(BadByteRange, IsRefused)
{
    auto file = std::make_shared<SavedFile>(path, false);
    EXPECT_THROW(ByteRangeReader(file, GetParam().ranges), PdfError);
}

// 2995 plus 10 runs past 3000; 50 lies inside 0 to 100; ~0 as a length overflows any end; 4000
// starts past the end even with length 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadByteRange,
    ::testing::Values(RangeCase{"PastTheEnd", {{0, 10}, {2995, 10}}},
                      RangeCase{"Overlapping", {{0, 100}, {50, 10}}},
                      RangeCase{"HugeLength", {{0, ~0ull}}},
                      RangeCase{"OffsetPastTheEnd", {{4000, 0}}}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
