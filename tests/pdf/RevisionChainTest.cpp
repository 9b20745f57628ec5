// How verification reads a file's cross-reference sections (tables, streams
// with /Index, a hybrid table's /XRefStm stream), follows the chain of
// revisions and the rules that make an update plain, and resolves objects
// through one revision's entries (in the file, in object streams).
#include "pdf/ObjectResolver.h"
#include "pdf/RevisionChain.h"
#include "pdf/SavedFile.h"
#include "pdf/XrefSection.h"
#include "support/pdf/PdfFixtures.h"
#include "support/signedpdf/SignedPdfBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace hoststandin::pdf;

namespace {

// A file written piece by piece: each piece answers its offset, so that the
// sections written after it can name it.
class RawFile {
public:
    std::string bytes = "%PDF-1.7\n";

    std::size_t put(const std::string& text)
    {
        const std::size_t at = bytes.size();
        bytes += text;
        return at;
    }
    std::size_t object(int number, const std::string& body, int generation = 0)
    {
        return put(std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n");
    }
    // A table of (first number, entries) subsections and its trailer dictionary.
    std::size_t table(const std::vector<std::pair<int, std::vector<std::string>>>& subsections,
                      const std::string& trailer)
    {
        std::string text = "xref\n";
        for (const auto& [first, entries] : subsections) {
            text += std::to_string(first) + " " + std::to_string(entries.size()) + "\n";
            for (const auto& entry : entries)
                text += entry;
        }
        return put(text + "trailer\n" + trailer + "\n");
    }
    std::size_t startxref(std::size_t offset) { return put("startxref\n" + std::to_string(offset) + "\n%%EOF\n"); }
};

std::string inFile(std::size_t offset, int generation = 0)
{
    char line[32];
    std::snprintf(line, sizeof line, "%010zu %05d n\r\n", offset, generation);
    return line;
}

const std::string freeEntry = "0000000000 65535 f\r\n";

// A cross-reference stream of entries (type, field 2, field 3) of widths 1, 4 and 2.
std::string xrefStream(const std::vector<std::array<std::uint64_t, 3>>& entries, const std::string& dictionary)
{
    const std::string data = testpdf::xrefStreamEntries(entries);
    return "<< /Type /XRef /W [1 4 2] " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
           data + "\nendstream";
}

const char* const catalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* const pages = "<< /Type /Pages /Kids [] /Count 0 >>";

class FileTest : public ::testing::Test {
protected:
    std::shared_ptr<const SavedFile> saved(const std::string& bytes)
    {
        const std::string path = folder.file("file" + std::to_string(++files_) + ".pdf");
        testpdf::writeFile(path, bytes);
        return std::make_shared<SavedFile>(path, false);
    }

    testpdf::TempFolder folder;

private:
    int files_ = 0;
};

// ---- Sections ------------------------------------------------------------------

using XrefSectionTest = FileTest;

TEST_F(XrefSectionTest, ReadsATableWithItsTrailerAndWhatFollowsIt)
{
    RawFile f;
    const auto one = f.object(1, catalog), two = f.object(2, pages);
    const auto x = f.table({{0, {freeEntry, inFile(one), inFile(two, 3)}}}, "<< /Size 3 /Root 1 0 R /Prev 9 >>");
    f.startxref(x);
    XrefSectionReader reader(saved(f.bytes));
    const auto s = reader.read(x);
    EXPECT_EQ(s.kind, XrefSection::Kind::Table);
    EXPECT_EQ(s.entries, (std::vector<XrefEntry>{XrefEntry::free(0), XrefEntry::inFile(1, one, 0),
                                                 XrefEntry::inFile(2, two, 3)}));
    EXPECT_EQ(s.prev, std::optional<std::uint64_t>(9));
    EXPECT_EQ(QPDFObjectHandle(s.trailer).getKey("/Root").unparse(), "1 0 R");
    ASSERT_TRUE(s.startxref);
    EXPECT_EQ(s.startxref->offset, x);
    EXPECT_EQ(s.startxref->end, f.bytes.size());
    EXPECT_EQ(s.startxref->eofEnd, f.bytes.size() - 1);
    EXPECT_FALSE(s.definedTwice);
}

TEST_F(XrefSectionTest, ReadsAStreamByIndexWithObjectStreamEntries)
{
    RawFile f;
    const auto three = f.object(3, catalog);
    const auto x = f.object(9, xrefStream({{1, three, 0}, {2, 7, 4}, {0, 0, 0}, {1, 0, 0}},
                                          "/Index [3 2 10 1 12 1] /Size 13 /Prev 5"));
    f.startxref(x);
    XrefSectionReader reader(saved(f.bytes));
    const auto s = reader.read(x);
    EXPECT_EQ(s.kind, XrefSection::Kind::Stream);
    EXPECT_EQ(s.streamNumber, std::optional<int>(9));
    EXPECT_EQ(s.entries, (std::vector<XrefEntry>{XrefEntry::inFile(3, three, 0), XrefEntry::inStream(4, 7, 4),
                                                 XrefEntry::free(10), XrefEntry::inFile(12, 0, 0)}));
    EXPECT_EQ(s.prev, std::optional<std::uint64_t>(5));
    ASSERT_TRUE(s.startxref);
    EXPECT_EQ(s.startxref->offset, x);
}

TEST_F(XrefSectionTest, AHybridTableTakesTheEntriesOfItsStream)
{
    RawFile f;
    const auto one = f.object(1, catalog);
    const auto stream = f.object(6, xrefStream({{2, 8, 0}}, "/Index [5 1] /Size 9"));
    const auto x = f.table({{0, {freeEntry, inFile(one)}}}, "<< /Size 9 /Root 1 0 R /XRefStm " +
                                                                std::to_string(stream) + " >>");
    f.startxref(x);
    XrefSectionReader reader(saved(f.bytes));
    const auto s = reader.read(x);
    EXPECT_EQ(s.xrefStm, std::optional<std::uint64_t>(stream));
    EXPECT_EQ(s.entries, (std::vector<XrefEntry>{XrefEntry::free(0), XrefEntry::inFile(1, one, 0),
                                                 XrefEntry::inStream(5, 8, 0)}));
    EXPECT_FALSE(s.definedTwice);
}

// A hybrid file hides its objects in object streams from readers of tables
// only by marking them free in the table: with the stream's definition that
// is one definition, the stream's, whichever of the two names it first. A
// free entry in the stream leaves the table's definition alone.
TEST_F(XrefSectionTest, AHybridTablesFreeEntryOfANumberItsStreamDefinesIsOneDefinition)
{
    for (bool freeInTheStream : {false, true}) {
        RawFile f;
        const auto one = f.object(1, catalog);
        const auto stream = f.object(6, xrefStream({{freeInTheStream ? 0u : 2u, freeInTheStream ? 0u : 8u, 0}},
                                                   "/Index [5 1] /Size 9"));
        const std::string five = freeInTheStream ? inFile(one) : "0000000000 00001 f\r\n";
        const auto x = f.table({{0, {freeEntry, inFile(one)}}, {5, {five}}},
                               "<< /Size 9 /Root 1 0 R /XRefStm " + std::to_string(stream) + " >>");
        f.startxref(x);
        XrefSectionReader reader(saved(f.bytes));
        const auto s = reader.read(x);
        EXPECT_FALSE(s.definedTwice) << *s.definedTwice;
        const auto first = std::find_if(s.entries.begin(), s.entries.end(), [](const XrefEntry& e) { return e.number == 5; });
        ASSERT_NE(first, s.entries.end());
        EXPECT_EQ(*first, freeInTheStream ? XrefEntry::inFile(5, one, 0) : XrefEntry::inStream(5, 8, 0));
    }
}

struct TwiceCase {
    const char* name;
    std::function<std::pair<std::string, std::size_t>()> file;  // the bytes and the section's offset
};

void PrintTo(const TwiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SectionDefiningANumberTwice : public FileTest, public ::testing::WithParamInterface<TwiceCase> {};

// Readers differ on which of two entries of one number they take: the section says so.
TEST_P(SectionDefiningANumberTwice, NamesTheNumber)
{
    const auto [bytes, at] = GetParam().file();
    XrefSectionReader reader(saved(bytes));
    EXPECT_EQ(reader.read(at).definedTwice, std::optional<int>(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SectionDefiningANumberTwice,
    ::testing::Values(TwiceCase{"OverlappingSubsections",
                                [] {
                                    RawFile f;
                                    const auto one = f.object(1, catalog), other = f.object(1, pages);
                                    const auto x = f.table({{0, {freeEntry, inFile(one)}}, {1, {inFile(other)}}},
                                                           "<< /Size 2 /Root 1 0 R >>");
                                    f.startxref(x);
                                    return std::make_pair(f.bytes, x);
                                }},
                      TwiceCase{"OverlappingIndexRanges",
                                [] {
                                    RawFile f;
                                    const auto one = f.object(1, catalog), other = f.object(1, pages);
                                    const auto x = f.object(
                                        9, xrefStream({{1, one, 0}, {1, other, 0}}, "/Index [1 1 1 1] /Size 10"));
                                    f.startxref(x);
                                    return std::make_pair(f.bytes, x);
                                }},
                      TwiceCase{"TableAndItsStream",
                                [] {
                                    RawFile f;
                                    const auto one = f.object(1, catalog);
                                    const auto stream = f.object(6, xrefStream({{2, 8, 0}}, "/Index [1 1] /Size 9"));
                                    const auto x = f.table({{0, {freeEntry, inFile(one)}}},
                                                           "<< /Size 9 /Root 1 0 R /XRefStm " +
                                                               std::to_string(stream) + " >>");
                                    f.startxref(x);
                                    return std::make_pair(f.bytes, x);
                                }}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(XrefSectionTest, RefusesWhatIsNoSection)
{
    RawFile f;
    const auto one = f.object(1, catalog);
    const auto stream = f.object(2, "<< /Length 2 >>\nstream\nab\nendstream");
    const auto x = f.table({{0, {freeEntry, inFile(one)}}}, "<< /Size 2 /Root 1 0 R /XRefStm " +
                                                                std::to_string(one) + " >>");
    f.startxref(x);
    XrefSectionReader reader(saved(f.bytes));
    EXPECT_THROW(reader.read(one), std::runtime_error);
    EXPECT_THROW(reader.read(stream), std::runtime_error) << "a stream without /W";
    EXPECT_THROW(reader.read(x), std::runtime_error) << "an /XRefStm that names no stream";
    EXPECT_THROW(reader.read(f.bytes.size() + 10), std::runtime_error);
}

// ---- The chain -------------------------------------------------------------------

using RevisionChainTest = FileTest;

// Each update is one revision; a reader of each revision finds the newest
// entry of a number up to its end.
TEST_F(RevisionChainTest, FollowsAPlainChainAndResolvesEachRevision)
{
    const std::string first = testpdf::makeRawPdf({catalog, pages});
    const std::string second = testpdf::appendRawUpdate(first, {{2, pages}, {3, "(new)"}}, "/Size 4 /Root 1 0 R");
    testpdf::RawUpdate update;
    update.bodies = {{3, "(newer)"}};
    update.xrefStream = 4;
    update.trailerEntries = "/Size 5 /Root 1 0 R";
    const std::string third = testpdf::appendRawUpdate(second, update);

    RevisionChain chain(saved(third));
    ASSERT_EQ(chain.revisions().size(), 3u) << chain.problem();
    const std::vector<std::size_t> ends{first.size(), second.size(), third.size()};
    for (std::size_t i = 0; i < ends.size(); ++i) {
        EXPECT_EQ(chain.revisions()[i].end, ends[i]);
        EXPECT_EQ(chain.named(i).offset, chain.ending(i).offset);
        if (i > 0) {
            EXPECT_EQ(chain.brokenAt(i), "") << i;
        }
    }
    EXPECT_EQ(chain.resolve(0).count(3), 0u);
    EXPECT_EQ(chain.resolve(1).at(3).field, second.find("3 0 obj"));
    EXPECT_EQ(chain.resolve(2).at(3).field, third.rfind("3 0 obj"));
    EXPECT_EQ(chain.resolve(2).at(1).field, first.find("1 0 obj")) << "older entries stay";
}

struct RuleCase {
    const char* name;
    std::function<std::string()> file;  // a revision after the first breaks the rule
    const char* broken;                 // what brokenAt says of the first that does, in part
};

void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlainChainRule : public FileTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(PlainChainRule, SaysWhatBreaksIt)
{
    RevisionChain chain(saved(GetParam().file()));
    ASSERT_GE(chain.revisions().size(), 2u) << chain.problem();
    std::string broken;
    for (std::size_t i = 1; i < chain.revisions().size() && broken.empty(); ++i)
        broken = chain.brokenAt(i);
    EXPECT_NE(broken.find(GetParam().broken), std::string::npos) << broken;
}

// The file's last "startxref" value.
std::size_t lastStartxref(const std::string& bytes)
{
    return std::stoul(bytes.substr(bytes.rfind("startxref") + 9));
}

// A first revision with `hidden` as the data of a stream that nothing refers
// to; "{SECTION_}" in it stands for the offset of the revision's own section
// (ten digits, as wide).
std::string withHiddenBytes(const std::string& hidden)
{
    const std::string placeholder = "{SECTION_}";
    std::string data = hidden;
    std::string bytes = testpdf::makeRawPdf(
        {catalog, pages, "<< /Length " + std::to_string(data.size() + 1) + " >>\nstream\n" + data + "\nendstream"});
    char section[16];
    std::snprintf(section, sizeof section, "%010zu", lastStartxref(bytes));
    for (auto at = bytes.find(placeholder); at != std::string::npos; at = bytes.find(placeholder))
        bytes.replace(at, placeholder.size(), section);
    return bytes;
}

testpdf::RawUpdate pagesUpdate()
{
    testpdf::RawUpdate update;
    update.bodies = {{2, pages}};
    update.trailerEntries = "/Size 3 /Root 1 0 R";
    return update;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainChainRule,
    ::testing::Values(
        // An update whose "startxref" names the first revision's section, then
        // one whose /Prev names that update.
        RuleCase{"StartxrefNamesAnotherSection",
                 [] {
                     const std::string first = testpdf::makeRawPdf({catalog, pages});
                     auto update = pagesUpdate();
                     update.startxref = std::to_string(lastStartxref(first));
                     const std::string hidden = testpdf::appendRawUpdate(first, update);
                     auto after = pagesUpdate();
                     after.prev = std::to_string(hidden.rfind("\nxref\n") + 1);
                     return testpdf::appendRawUpdate(hidden, after);
                 },
                 "names by startxref the section at"},
        // A section hidden in the first revision's bytes, named by an update's /Prev.
        RuleCase{"PrevNamesAHiddenSection",
                 [] {
                     const std::string first = withHiddenBytes("xref\n0 0\ntrailer\n<< /Prev {SECTION_} >>");
                     auto update = pagesUpdate();
                     update.prev = std::to_string(first.find("xref\n0 0"));
                     return testpdf::appendRawUpdate(first, update);
                 },
                 "not the previous revision's at"},
        // A stream section in the first revision, named by the update's /XRefStm.
        RuleCase{"XRefStmOutsideItsUpdate",
                 [] {
                     const std::string first = withHiddenBytes("9 0 obj\n" + xrefStream({{0, 0, 0}}, "/Index [5 1]") +
                                                               "\nendobj");
                     RawFile f;
                     f.bytes = first;
                     const auto two = f.object(2, pages);
                     const auto x = f.table({{2, {inFile(two)}}}, "<< /Size 3 /Root 1 0 R /Prev " +
                                                                      std::to_string(lastStartxref(first)) +
                                                                      " /XRefStm " +
                                                                      std::to_string(first.find("9 0 obj")) + " >>");
                     f.startxref(x);
                     return f.bytes;
                 },
                 "outside its update"},
        RuleCase{"DefinesANumberTwice",
                 [] {
                     const std::string first = testpdf::makeRawPdf({catalog, pages});
                     RawFile f;
                     f.bytes = first;
                     const auto two = f.object(2, pages), again = f.object(2, catalog);
                     const auto x = f.table({{2, {inFile(two)}}, {2, {inFile(again)}}},
                                            "<< /Size 3 /Root 1 0 R /Prev " + std::to_string(lastStartxref(first)) +
                                                " >>");
                     f.startxref(x);
                     return f.bytes;
                 },
                 "defines object 2 twice"},
        // A cross-reference stream that starts before the first revision's
        // "%%EOF": its data holds the end of that revision.
        RuleCase{"SectionStartsInsideTheRevisionBefore",
                 [] {
                     std::string first = testpdf::makeRawPdf({catalog, pages});
                     const std::string head = "9 0 obj\n<< /Type /XRef /W [1 4 2] /Size 1 /Prev 0000000000 /Length "
                                              "0000000000 >>\nstream\n";
                     const std::size_t at = first.rfind("\nxref\n") + 1;
                     first.insert(at, head);
                     const std::size_t table = at + head.size();
                     first.replace(first.rfind("startxref\n") + 10, std::string::npos,
                                   std::to_string(table) + "\n%%EOF\n");
                     const std::size_t length = first.size() - table;
                     char digits[16];
                     std::snprintf(digits, sizeof digits, "%010zu", table);
                     first.replace(first.find("/Prev 0000000000") + 6, 10, digits);
                     std::snprintf(digits, sizeof digits, "%010zu", length);
                     first.replace(first.find("/Length 0000000000") + 8, 10, digits);
                     return first + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
                 },
                 "lies inside the revision before it"},
        // A section without /Prev ends a revision after a section hidden in
        // the first revision's bytes that names it by /Prev; the file's last
        // "startxref" names the hidden one.
        RuleCase{"SectionWithoutPrev",
                 [] {
                     const std::string first = withHiddenBytes(
                         "xref\n0 0\ntrailer\n<< /Prev 0000000000 >>\nstartxref\n0000000000\n%%EOF");
                     const std::size_t hidden = first.find("xref\n0 0");
                     RawFile f;
                     f.bytes = first;
                     const auto two = f.object(2, pages);
                     const auto x = f.table({{0, {freeEntry, inFile(first.find("1 0 obj")), inFile(two)}}},
                                            "<< /Size 3 /Root 1 0 R >>");
                     f.startxref(x);
                     f.put("% the file's last startxref names the hidden section\n");
                     f.startxref(hidden);
                     char digits[16];
                     std::snprintf(digits, sizeof digits, "%010zu", x);
                     f.bytes.replace(f.bytes.find("/Prev 0000000000") + 6, 10, digits);
                     std::snprintf(digits, sizeof digits, "%010zu", hidden);
                     f.bytes.replace(f.bytes.find("startxref\n0000000000") + 10, 10, digits);
                     return f.bytes;
                 },
                 "has no /Prev"}),
    [](const auto& i) { return std::string(i.param.name); });

// A chain that cannot be followed leaves the revisions unknown, and says why.
TEST_F(RevisionChainTest, BoundsOfTheChain)
{
    const std::string first = testpdf::makeRawPdf({catalog, pages});
    auto loop = pagesUpdate();
    loop.prev = std::to_string(first.size());  // the update's own section: its object comes first
    loop.bodies.clear();
    RevisionChain looping(saved(testpdf::appendRawUpdate(first, loop)));
    EXPECT_TRUE(looping.revisions().empty());
    EXPECT_NE(looping.problem().find("names a section of the chain again"), std::string::npos)
        << looping.problem();
    EXPECT_FALSE(looping.overDeclared());

    auto past = pagesUpdate();
    past.prev = "99999999";
    RevisionChain pastTheEnd(saved(testpdf::appendRawUpdate(first, past)));
    EXPECT_NE(pastTheEnd.problem().find("/Prev 99999999 points past the end of the file"), std::string::npos)
        << pastTheEnd.problem();
    EXPECT_FALSE(pastTheEnd.overDeclared());

    // One section more than the bound, each naming the one before.
    std::string many = first;
    for (std::size_t i = 0; i < RevisionChain::maxSections; ++i) {
        const std::size_t previous = lastStartxref(many);
        const std::size_t at = many.size();
        many += "xref\n0 0\ntrailer\n<< /Size 3 /Root 1 0 R /Prev " + std::to_string(previous) +
                " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    }
    RevisionChain tooMany(saved(many));
    EXPECT_TRUE(tooMany.revisions().empty());
    EXPECT_NE(tooMany.problem().find("more than 10000 sections"), std::string::npos) << tooMany.problem();
    EXPECT_FALSE(tooMany.overDeclared());
}

// ---- What the bytes can hold ---------------------------------------------------

struct DeclaredCase {
    const char* name;
    // An update after a first revision (catalog at `catalogAt`): its section
    // put into the file, whose offset it answers, naming by /Prev `prev`, the
    // first revision's section.
    std::function<std::size_t(RawFile& f, std::size_t catalogAt, std::size_t prev)> section;
    bool followed;  // the chain can be followed
};

void PrintTo(const DeclaredCase& c, std::ostream* os)
{
    *os << c.name;
}

// A compressed cross-reference stream (object 3) of `count` rows of widths
// `w`; `prev` is written as /Prev when given.
std::string compressedRows(const std::string& w, const std::string& row, std::size_t count,
                           std::optional<std::size_t> prev)
{
    std::string rows;
    for (std::size_t i = 0; i < count; ++i)
        rows += row;
    const std::string data = signedpdf::deflateBytes(rows);
    return "3 0 obj\n<< /Type /XRef /Size " + std::to_string(count) + " /W " + w + " /Root 1 0 R /Filter /FlateDecode" +
           (prev ? " /Prev " + std::to_string(*prev) : std::string()) + " /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

std::string bigEndian(std::size_t value)
{
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
}

class DeclaredEntries : public FileTest, public ::testing::WithParamInterface<DeclaredCase> {};

// What a section declares costs no more than what the file's bytes can hold:
// an entry in the file needs an object of its own at its own offset, any
// entry a byte of the file at least; past that the chain cannot be followed,
// for that cause and no other, and the first revision is the longest prefix
// of the file that stays within its bytes. A plain update after the one that
// declares too much changes none of that.
TEST_P(DeclaredEntries, AreBoundedByTheFilesBytes)
{
    for (const bool updateAfter : {false, true}) {
        RawFile f;
        const auto one = f.object(1, catalog);
        f.object(2, pages);
        const auto first = f.table({{0, {freeEntry, inFile(one), inFile(f.bytes.find("2 0 obj"))}}},
                                   "<< /Size 3 /Root 1 0 R >>");
        f.startxref(first);
        const auto firstEnd = f.bytes.size();
        const auto section = GetParam().section(f, one, first);
        f.startxref(section);
        if (updateAfter) {
            const auto two = f.object(2, pages);
            f.startxref(f.table({{2, {inFile(two)}}}, "<< /Size 3 /Root 1 0 R /Prev " + std::to_string(section) + " >>"));
        }
        const auto file = saved(f.bytes);
        RevisionChain chain(file);
        EXPECT_EQ(chain.overDeclared(), !GetParam().followed) << chain.problem();
        if (GetParam().followed) {
            EXPECT_EQ(chain.revisions().size(), updateAfter ? 3u : 2u) << chain.problem();
            continue;
        }
        EXPECT_TRUE(chain.revisions().empty());
        EXPECT_NE(chain.problem().find("can hold"), std::string::npos) << chain.problem();
        const BoundedPrefix prefix = longestPrefixWithinBounds(file, 8);
        EXPECT_EQ(prefix.length, std::optional<std::uint64_t>(firstEnd)) << "update after: " << updateAfter;
        EXPECT_EQ(prefix.tried, updateAfter ? 2u : 1u);
        EXPECT_FALSE(RevisionChain(file, firstEnd).overDeclared());
    }
}

// A file whose only revision declares too much has no prefix within its
// bytes, nor has one whose earlier revisions all do but the first within the
// prefixes tried.
TEST_F(RevisionChainTest, NoPrefixWithinTheBytes)
{
    RawFile only;
    only.object(1, catalog);
    only.startxref(only.put(compressedRows("[1 4 0]", "\x02" + bigEndian(9), 5000, std::nullopt)));
    const auto alone = saved(only.bytes);
    EXPECT_TRUE(RevisionChain(alone).overDeclared());
    EXPECT_EQ(longestPrefixWithinBounds(alone, 8).length, std::nullopt);
    EXPECT_EQ(longestPrefixWithinBounds(alone, 8).tried, 0u);

    // Updates that each name the one before, the first of which declares too
    // much: only the revision before it fits, one try more than allowed.
    RawFile f;
    const auto one = f.object(1, catalog);
    const auto first = f.table({{0, {freeEntry, inFile(one)}}}, "<< /Size 2 /Root 1 0 R >>");
    f.startxref(first);
    std::size_t previous = f.put(compressedRows("[1 4 0]", "\x02" + bigEndian(9), 5000, first));
    f.startxref(previous);
    for (int i = 0; i < 3; ++i) {
        previous = f.table({{1, {inFile(one)}}}, "<< /Size 2 /Root 1 0 R /Prev " + std::to_string(previous) + " >>");
        f.startxref(previous);
    }
    const auto file = saved(f.bytes);
    EXPECT_EQ(longestPrefixWithinBounds(file, 3).length, std::nullopt);
    EXPECT_EQ(longestPrefixWithinBounds(file, 3).tried, 3u);
    EXPECT_TRUE(longestPrefixWithinBounds(file, 4).length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeclaredEntries,
    ::testing::Values(
        DeclaredCase{"OneByteEntriesInTheFile",
                     [](RawFile& f, std::size_t, std::size_t prev) {
                         return f.put(compressedRows("[0 1 0]", std::string(1, '\0'), 200000, prev));
                     },
                     false},
        DeclaredCase{"EntriesAtOneObject",
                     [](RawFile& f, std::size_t at, std::size_t prev) {
                         return f.put(compressedRows("[1 4 0]", "\x01" + bigEndian(at), 5000, prev));
                     },
                     false},
        DeclaredCase{"EntriesInAnObjectStream",
                     [](RawFile& f, std::size_t, std::size_t prev) {
                         return f.put(compressedRows("[1 4 0]", "\x02" + bigEndian(9), 200000, prev));
                     },
                     false},
        DeclaredCase{"FreeEntries",
                     [](RawFile& f, std::size_t, std::size_t prev) {
                         return f.put(compressedRows("[1 0 0]", std::string(1, '\0'), 200000, prev));
                     },
                     false},
        DeclaredCase{"TableSubsectionOfMillions",
                     [](RawFile& f, std::size_t, std::size_t prev) {
                         return f.put("xref\n0 9000000\n" + freeEntry + "trailer\n<< /Size 9000000 /Root 1 0 R /Prev " +
                                      std::to_string(prev) + " >>\n");
                     },
                     false},
        // Past the count that a real subsection has, and past what the bytes hold.
        DeclaredCase{"TableSubsectionOfBillions",
                     [](RawFile& f, std::size_t, std::size_t prev) {
                         return f.put("xref\n0 2000000000\n" + freeEntry + "trailer\n<< /Size 3 /Root 1 0 R /Prev " +
                                      std::to_string(prev) + " >>\n");
                     },
                     false},
        // A hybrid table whose /XRefStm stream declares them.
        DeclaredCase{"HybridStreamOfMillions",
                     [](RawFile& f, std::size_t, std::size_t prev) {
                         const auto stream = f.put(compressedRows("[1 4 0]", "\x02" + bigEndian(9), 200000, std::nullopt));
                         return f.table({{1, {inFile(f.bytes.find("1 0 obj"))}}},
                                        "<< /Size 3 /Root 1 0 R /Prev " + std::to_string(prev) + " /XRefStm " +
                                            std::to_string(stream) + " >>");
                     },
                     false},
        DeclaredCase{"FewFreeEntries",
                     [](RawFile& f, std::size_t, std::size_t prev) {
                         return f.put(compressedRows("[1 0 0]", std::string(1, '\0'), 40, prev));
                     },
                     true},
        DeclaredCase{"OneEntryAtTheCatalog",
                     [](RawFile& f, std::size_t at, std::size_t prev) {
                         return f.put(compressedRows("[1 4 0]", "\x01" + bigEndian(at), 2, prev));
                     },
                     true}),
    [](const auto& i) { return std::string(i.param.name); });

// A free entry is kept only where it hides a definition of an earlier section.
TEST_F(RevisionChainTest, KeepsOnlyTheFreeEntriesThatHideADefinition)
{
    RawFile f;
    const auto one = f.object(1, catalog), two = f.object(2, pages);
    const auto first = f.table({{0, {freeEntry, inFile(one), inFile(two)}}}, "<< /Size 3 /Root 1 0 R >>");
    f.startxref(first);
    const auto update = f.table({{2, {freeEntry}}, {7, {freeEntry, freeEntry}}},
                                "<< /Size 9 /Root 1 0 R /Prev " + std::to_string(first) + " >>");
    f.startxref(update);
    RevisionChain chain(saved(f.bytes));
    ASSERT_EQ(chain.revisions().size(), 2u) << chain.problem();
    const XrefEntries entries = chain.resolve(1);
    ASSERT_EQ(entries.count(2), 1u);
    EXPECT_FALSE(entries.at(2).defined());
    EXPECT_EQ(entries.count(7) + entries.count(8) + entries.count(0), 0u);
    EXPECT_TRUE(entries.at(1).defined());
}

// ---- Objects ---------------------------------------------------------------------

using ObjectResolverTest = FileTest;

// Objects in the file as one revision's entries resolve them: a stream whose
// /Length is a reference, a reference whose generation is not the entry's,
// numbers without an entry or with a free one.
TEST_F(ObjectResolverTest, ResolvesThroughTheEntriesOfARevision)
{
    RawFile f;
    const auto one = f.object(1, "<< /Content 2 0 R /Other 3 0 R /Again 3 1 R >>");
    const auto two = f.object(2, "<< /Length 5 0 R >>\nstream\nhello\nendstream");
    const auto three = f.object(3, "(three)", 1);
    const auto five = f.object(5, "5");
    XrefEntries entries{{1, XrefEntry::inFile(1, one, 0)}, {2, XrefEntry::inFile(2, two, 0)},
                        {3, XrefEntry::inFile(3, three, 1)}, {4, XrefEntry::free(4)},
                        {5, XrefEntry::inFile(5, five, 0)}};
    ObjectResolver objects(saved(f.bytes));
    EntryView view(entries);
    auto first = objects.object(view, 1);
    ASSERT_TRUE(first);
    QPDFObjectHandle dictionary = first->value;
    auto content = objects.object(view, 2);
    ASSERT_TRUE(content && content->stream);
    EXPECT_EQ(objects.rawData(*content), "hello");
    EXPECT_TRUE(objects.resolve(view, dictionary.getKey("/Other")).isNull()) << "3 0 R: the entry is 3 1";
    EXPECT_EQ(objects.resolve(view, dictionary.getKey("/Again")).unparse(), "(three)");
    EXPECT_FALSE(objects.object(view, 4)) << "free";
    EXPECT_FALSE(objects.object(view, 9)) << "no entry";

    // The revision before an update: its entries where the update replaced them.
    XrefEntries replaced{{3, XrefEntry::free(3)}};
    EntryView before(entries, &replaced);
    EXPECT_TRUE(objects.resolve(before, dictionary.getKey("/Again")).isNull());
}

TEST_F(ObjectResolverTest, ReadsObjectStreamsAtTheIndexTheEntryNames)
{
    RawFile f;
    const auto plain = f.object(7, testpdf::objectStream({{4, "(four)"}, {5, "(five)"}}));
    const auto twice = f.object(7, testpdf::objectStream({{4, "(four)"}, {4, "(changed)"}}));
    XrefEntries entries{{7, XrefEntry::inFile(7, plain, 0)}, {4, XrefEntry::inStream(4, 7, 0)},
                        {5, XrefEntry::inStream(5, 7, 1)}};
    ObjectResolver objects(saved(f.bytes));
    EntryView view(entries);
    EXPECT_EQ(QPDFObjectHandle(objects.object(view, 5)->value).unparse(), "(five)");
    EXPECT_EQ(objects.objectStreamProblem(view, entries.at(5)), "");
    EXPECT_NE(objects.objectStreamProblem(view, XrefEntry::inStream(5, 7, 0)).find("does not hold object 5 at index 0"),
              std::string::npos);
    XrefEntries misplaced{{7, XrefEntry::inFile(7, plain, 0)}, {5, XrefEntry::inStream(5, 7, 0)}};
    EXPECT_THROW(objects.object(EntryView(misplaced), 5), std::runtime_error) << "index 0 holds object 4";

    // The stream replaced: the same entry reads the new stream's object.
    XrefEntries replaced{{7, XrefEntry::inFile(7, twice, 0)}, {4, XrefEntry::inStream(4, 7, 1)}};
    EntryView after(entries, &replaced);
    EXPECT_EQ(QPDFObjectHandle(objects.object(after, 4)->value).unparse(), "(changed)");
    EXPECT_NE(objects.objectStreamProblem(after, replaced.at(4)).find("holds object 4 twice"), std::string::npos)
        << objects.objectStreamProblem(after, replaced.at(4));
    EXPECT_EQ(QPDFObjectHandle(objects.object(view, 4)->value).unparse(), "(four)");
}

TEST_F(ObjectResolverTest, RefusesBytesThatDoNotHoldTheObject)
{
    RawFile f;
    const auto one = f.object(1, "(one)");
    const auto stream = f.object(2, "<< /Length 3 >>\nstream\nhello\nendstream");
    const auto notAStream = f.object(3, "<< /Type /ObjStm /N 1 /First 4 >>");
    ObjectResolver objects(saved(f.bytes));
    XrefEntries misplaced{{2, XrefEntry::inFile(2, one, 0)}};
    EXPECT_THROW(objects.object(EntryView(misplaced), 2), std::runtime_error) << "the bytes hold object 1";
    XrefEntries shortLength{{2, XrefEntry::inFile(2, stream, 0)}};
    EXPECT_THROW(objects.object(EntryView(shortLength), 2), std::runtime_error) << "/Length ends inside the data";
    XrefEntries noStream{{3, XrefEntry::inFile(3, notAStream, 0)}, {6, XrefEntry::inStream(6, 3, 0)}};
    EXPECT_THROW(objects.object(EntryView(noStream), 6), std::runtime_error) << "object 3 is no stream";
}

} // namespace
