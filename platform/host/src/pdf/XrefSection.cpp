#include "pdf/XrefSection.h"

#include "pdf/PdfSyntax.h"
#include "pdf/SavedFileInput.h"
#include "pdf/StreamData.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <unordered_set>

namespace hoststandin::pdf {
namespace {

// More entries than one subsection of a real file has.
constexpr std::int64_t maxEntries = 10000000;
// The fewest bytes a table entry takes ("nnnnnnnnnn ggggg n" and an end of
// line, some writers leaving out the space before it).
constexpr std::uint64_t minTableEntry = 19;
// More decoded bytes than a real cross-reference stream holds.
constexpr std::size_t maxStreamData = std::size_t{64} << 20;

// A number of the section: a non-negative integer no larger than `max`.
std::int64_t numberIn(const QPDFTokenizer::Token& token, std::int64_t max)
{
    if (auto value = integerOf(token, max))
        return *value;
    throw std::runtime_error("a bad number in a cross-reference section");
}

// A direct value of a cross-reference stream's dictionary: indirect ones are
// not allowed there, and following them would need the section being read.
QPDFObjectHandle directKey(QPDFObjectHandle dictionary, const char* key)
{
    auto value = dictionary.getKey(key);
    if (value.isIndirect())
        throw std::runtime_error(std::string("an indirect ") + key + " in a cross-reference stream");
    return value;
}

// How many entries of a cross-reference stream a file of `length` bytes can
// hold: an object "in the file" takes at least minObject bytes at its own
// offset, and no entry (an object in an object stream, or a free one) takes
// less than a byte of the file. The data of a stream may declare far more
// once inflated; beyond these, the section is not what a writer makes.
class EntryBudget {
public:
    static constexpr std::uint64_t minObject = 16;  // "1 0 obj 0 endobj"

    explicit EntryBudget(std::uint64_t length) : length_(length) {}

    // Counts an entry of `type`; throws TooManyEntriesException past the budget.
    void spend(std::uint64_t type)
    {
        inFile_ += type == 1 ? 1 : 0;
        if (++all_ > length_ || inFile_ * minObject > length_)
            throw TooManyEntriesException("a cross-reference stream declares more entries than the file's " +
                                          std::to_string(length_) + " bytes can hold");
    }

private:
    std::uint64_t length_;
    std::uint64_t all_ = 0;
    std::uint64_t inFile_ = 0;
};

// The first number (other than 0, which is never an object) named twice.
std::optional<int> firstDefinedTwice(const std::vector<XrefEntry>& entries)
{
    std::unordered_set<int> seen;
    seen.reserve(entries.size());
    for (const auto& entry : entries) {
        if (entry.number != 0 && !seen.insert(entry.number).second)
            return entry.number;
    }
    return std::nullopt;
}

// A hybrid table's entries followed by those of its /XRefStm stream, in the
// order readers take them. A number that the table marks free and the stream
// defines is one definition, the stream's: that is how a hybrid file hides its
// objects in object streams from readers of tables only. A number defined by
// both, or named twice by one of them, is defined twice.
std::vector<XrefEntry> hybridEntries(const std::vector<XrefEntry>& table, const std::vector<XrefEntry>& stream,
                                     std::optional<int>& definedTwice)
{
    definedTwice = firstDefinedTwice(table);
    if (!definedTwice)
        definedTwice = firstDefinedTwice(stream);
    std::unordered_set<int> inStream;
    for (const auto& entry : stream) {
        if (entry.number != 0 && entry.defined())
            inStream.insert(entry.number);
    }
    std::vector<XrefEntry> entries, hidden;
    for (const auto& entry : table) {
        const bool byStream = inStream.count(entry.number) != 0;
        if (byStream && entry.defined() && !definedTwice)
            definedTwice = entry.number;
        (byStream && !entry.defined() ? hidden : entries).push_back(entry);
    }
    entries.insert(entries.end(), stream.begin(), stream.end());
    entries.insert(entries.end(), hidden.begin(), hidden.end());
    return entries;
}

} // namespace

XrefEntry XrefEntry::free(int number)
{
    XrefEntry entry;
    entry.number = number;
    return entry;
}

XrefEntry XrefEntry::inFile(int number, std::uint64_t offset, std::uint16_t generation)
{
    XrefEntry entry;
    entry.number = number;
    entry.kind = Kind::InFile;
    entry.field = offset;
    entry.generation = generation;
    return entry;
}

XrefEntry XrefEntry::inStream(int number, std::uint64_t stream, std::uint32_t index)
{
    XrefEntry entry;
    entry.number = number;
    entry.kind = Kind::InStream;
    entry.field = stream;
    entry.index = index;
    return entry;
}

bool XrefEntry::operator==(const XrefEntry& other) const
{
    if (number != other.number || kind != other.kind)
        return false;
    return kind == Kind::Free ||
           (field == other.field && index == other.index && generation == other.generation);
}

XrefSectionReader::XrefSectionReader(std::shared_ptr<const SavedFile> file, std::uint64_t length)
    : file_(std::move(file)), length_(std::min(length, file_->length())),
      input_(std::make_shared<SavedFileInput>(file_, "the file", length_)),
      tokenizer_(std::make_unique<QPDFTokenizer>())
{
}

XrefSectionReader::~XrefSectionReader() = default;

XrefSection XrefSectionReader::read(std::uint64_t offset)
{
    if (offset >= length_)
        throw std::runtime_error("no section at " + std::to_string(offset) + ", past the end of the file");
    XrefSection section;
    section.offset = offset;
    section.trailer = readAt(offset, section);
    auto prev = section.trailer.getKey("/Prev");
    if (prev.isInteger()) {
        if (prev.getIntValue() < 0)
            throw std::runtime_error("a negative /Prev");
        section.prev = static_cast<std::uint64_t>(prev.getIntValue());
    } else if (!prev.isNull()) {
        throw std::runtime_error("/Prev is not a number");
    }
    readStartxref(section);
    // A hybrid file's table names a stream with the entries that only readers
    // of streams see; they belong to the same section.
    auto stream = section.trailer.getKey("/XRefStm");
    if (section.kind == XrefSection::Kind::Table && stream.isInteger() && stream.getIntValue() >= 0 &&
        static_cast<std::uint64_t>(stream.getIntValue()) < length_) {
        section.xrefStm = static_cast<std::uint64_t>(stream.getIntValue());
        XrefSection hybrid;
        readAt(*section.xrefStm, hybrid);
        if (hybrid.kind != XrefSection::Kind::Stream)
            throw std::runtime_error("/XRefStm names no cross-reference stream");
        section.entries = hybridEntries(section.entries, hybrid.entries, section.definedTwice);
        if (section.ambiguity.empty())
            section.ambiguity = hybrid.ambiguity;
    } else {
        section.definedTwice = firstDefinedTwice(section.entries);
    }
    return section;
}

QPDFObjectHandle XrefSectionReader::readAt(std::uint64_t offset, XrefSection& section)
{
    input_->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
    tokenizer_ = std::make_unique<QPDFTokenizer>();
    auto first = tokenizer_->readToken(input_, "the file", true);
    if (first.getType() == QPDFTokenizer::tt_word && first.getValue() == "xref") {
        section.kind = XrefSection::Kind::Table;
        readTable(section);
        return dictionaryHere(section);
    }
    if (first.getType() != QPDFTokenizer::tt_integer)
        throw std::runtime_error("not a cross-reference section");
    section.kind = XrefSection::Kind::Stream;
    section.streamNumber = static_cast<int>(numberIn(first, INT32_MAX));
    expect(QPDFTokenizer::tt_integer, "");
    expect(QPDFTokenizer::tt_word, "obj");
    auto dictionary = dictionaryHere(section);
    expect(QPDFTokenizer::tt_word, "stream");
    readStream(dictionary, section);
    expect(QPDFTokenizer::tt_word, "endstream");
    expect(QPDFTokenizer::tt_word, "endobj");
    return dictionary;
}

// Subsection headers and entries up to the trailer.
void XrefSectionReader::readTable(XrefSection& section)
{
    for (;;) {
        auto token = tokenizer_->readToken(input_, "the file", true);
        if (token.getType() == QPDFTokenizer::tt_word && token.getValue() == "trailer")
            return;
        const auto start = numberIn(token, INT32_MAX);
        const auto count = numberIn(tokenizer_->readToken(input_, "the file", true), INT64_MAX);
        // A count that the bytes left cannot hold is told apart from other
        // damage whatever its size: it is the one a table of every declared
        // entry pays for.
        const auto rest = length_ - std::min<std::uint64_t>(length_, static_cast<std::uint64_t>(input_->tell()));
        if (static_cast<std::uint64_t>(count) > rest / minTableEntry + 1)
            throw TooManyEntriesException("a subsection declares " + std::to_string(count) +
                                          " entries, more than the bytes after it can hold");
        if (count > maxEntries || start + count > INT32_MAX)
            throw std::runtime_error("not a cross-reference table");
        for (std::int64_t i = 0; i < count; ++i) {
            const int number = static_cast<int>(start + i);
            const auto offset = static_cast<std::uint64_t>(
                numberIn(tokenizer_->readToken(input_, "the file", true), INT64_MAX));
            const auto generation =
                static_cast<std::uint16_t>(numberIn(tokenizer_->readToken(input_, "the file", true), 65535));
            auto kind = tokenizer_->readToken(input_, "the file", true);
            if (kind.getType() != QPDFTokenizer::tt_word || (kind.getValue() != "n" && kind.getValue() != "f"))
                throw std::runtime_error("not a cross-reference table");
            section.entries.push_back(kind.getValue() == "n" ? XrefEntry::inFile(number, offset, generation)
                                                             : XrefEntry::free(number));
        }
    }
}

void XrefSectionReader::expect(QPDFTokenizer::token_type_e type, const char* value)
{
    auto token = tokenizer_->readToken(input_, "the file", true);
    if (token.getType() != type || (*value != '\0' && token.getValue() != value))
        throw std::runtime_error("unexpected token in a cross-reference section");
}

QPDFObjectHandle XrefSectionReader::dictionaryHere(XrefSection& section)
{
    bool empty = false;
    std::string ambiguity;
    auto object = parser_.parse(input_, "the file", *tokenizer_, empty, &ambiguity);
    if (section.ambiguity.empty())
        section.ambiguity = ambiguity;
    if (empty || !object.isDictionary())
        throw std::runtime_error("no dictionary");
    return object;
}

// After the "stream" keyword: its end of line, then /Length bytes, decoded
// into entries by /W and /Index (or /Size).
void XrefSectionReader::readStream(QPDFObjectHandle dictionary, XrefSection& section)
{
    auto length = directKey(dictionary, "/Length");
    if (!length.isInteger() || length.getIntValue() < 0 || static_cast<std::uint64_t>(length.getIntValue()) > length_)
        throw std::runtime_error("no direct /Length");
    std::uint64_t at = static_cast<std::uint64_t>(input_->tell());
    const char c = byteAt(at);
    if (c == '\r' && byteAt(at + 1) == '\n')
        at += 2;
    else if (c == '\n' || c == '\r')
        at += 1;
    std::string raw(static_cast<std::size_t>(length.getIntValue()), '\0');
    if (at + raw.size() > length_ || !file_->readAt(at, raw.data(), raw.size()))
        throw std::runtime_error("a cross-reference stream runs past the end of the file");
    input_->seek(static_cast<qpdf_offset_t>(at + raw.size()), SEEK_SET);
    tokenizer_ = std::make_unique<QPDFTokenizer>();
    const std::string data = decodedStreamData(raw, directKey(dictionary, "/Filter"),
                                               directKey(dictionary, "/DecodeParms"), maxStreamData);

    auto w = directKey(dictionary, "/W");
    if (!w.isArray() || w.getArrayNItems() != 3)
        throw std::runtime_error("a cross-reference stream without /W");
    std::size_t widths[3];
    for (int i = 0; i < 3; ++i) {
        auto item = w.getArrayItem(i);
        if (!item.isInteger() || item.getIntValue() < 0 || item.getIntValue() > 8)
            throw std::runtime_error("a bad /W");
        widths[i] = static_cast<std::size_t>(item.getIntValue());
    }
    const std::size_t width = widths[0] + widths[1] + widths[2];
    if (width == 0)
        throw std::runtime_error("a bad /W");
    std::vector<std::pair<std::int64_t, std::int64_t>> index;
    auto indexArray = directKey(dictionary, "/Index");
    if (indexArray.isArray()) {
        for (int i = 0; i + 1 < indexArray.getArrayNItems(); i += 2) {
            auto first = indexArray.getArrayItem(i), count = indexArray.getArrayItem(i + 1);
            if (!first.isInteger() || !count.isInteger() || first.getIntValue() < 0 || count.getIntValue() < 0 ||
                first.getIntValue() > INT32_MAX || count.getIntValue() > INT32_MAX - first.getIntValue())
                throw std::runtime_error("a bad /Index");
            index.emplace_back(first.getIntValue(), count.getIntValue());
        }
    } else {
        auto size = directKey(dictionary, "/Size");
        if (!size.isInteger() || size.getIntValue() < 0 || size.getIntValue() > INT32_MAX)
            throw std::runtime_error("a cross-reference stream without /Size");
        index.emplace_back(0, size.getIntValue());
    }
    // What the file's bytes can hold: an object "in the file" of its own at
    // its own offset, and one entry of any kind per byte of the file.
    EntryBudget budget(length_);
    std::size_t at2 = 0;
    for (const auto& [first, count] : index) {
        for (std::int64_t i = 0; i < count && at2 + width <= data.size(); ++i) {
            // A missing type field means "in the file"; missing others are 0.
            std::uint64_t fields[3] = {widths[0] == 0 ? 1u : 0u, 0, 0};
            for (int f = 0; f < 3; ++f) {
                if (widths[f] == 0)
                    continue;
                std::uint64_t value = 0;
                for (std::size_t b = 0; b < widths[f]; ++b)
                    value = (value << 8) | static_cast<unsigned char>(data[at2++]);
                fields[f] = value;
            }
            const int number = static_cast<int>(first + i);
            budget.spend(fields[0]);
            if (fields[0] == 1)
                section.entries.push_back(XrefEntry::inFile(
                    number, fields[1], static_cast<std::uint16_t>(std::min<std::uint64_t>(fields[2], 65535))));
            else if (fields[0] == 2)
                section.entries.push_back(XrefEntry::inStream(
                    number, fields[1], static_cast<std::uint32_t>(std::min<std::uint64_t>(fields[2], UINT32_MAX))));
            else  // type 0, and any other type, which stands for the null object
                section.entries.push_back(XrefEntry::free(number));
        }
    }
}

// "startxref", an offset and "%%EOF" right after the section; a section not
// followed by them (e.g. the stream of a hybrid table) ends no revision.
void XrefSectionReader::readStartxref(XrefSection& section)
{
    auto keyword = tokenizer_->readToken(input_, "the file", true);
    if (keyword.getType() != QPDFTokenizer::tt_word || keyword.getValue() != "startxref")
        return;
    auto offset = tokenizer_->readToken(input_, "the file", true);
    if (offset.getType() != QPDFTokenizer::tt_integer || offset.getValue().size() > 18 ||
        offset.getValue()[0] == '-')
        return;
    std::uint64_t at = static_cast<std::uint64_t>(input_->tell());
    while (at < length_ && isSpace(byteAt(at)))
        ++at;
    char eof[5] = {};
    input_->seek(static_cast<qpdf_offset_t>(at), SEEK_SET);
    if (input_->read(eof, sizeof eof) != sizeof eof || std::string(eof, sizeof eof) != "%%EOF")
        return;
    XrefSection::Startxref startxref;
    startxref.offset = std::stoull(offset.getValue());
    startxref.eofEnd = at + 5;
    startxref.end = startxref.eofEnd;
    const char c = byteAt(startxref.end);
    if (c == '\r' && byteAt(startxref.end + 1) == '\n')
        startxref.end += 2;
    else if (c == '\n' || c == '\r')
        startxref.end += 1;
    section.startxref = startxref;
}

// The byte at `offset`, 0 beyond the end; the input is left there.
char XrefSectionReader::byteAt(std::uint64_t offset)
{
    char c = 0;
    input_->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
    return input_->read(&c, 1) == 1 ? c : '\0';
}

} // namespace hoststandin::pdf
