#include "pdf/IncrementalWriter.h"

#include "pdf/ObjectsRead.h"
#include "pdf/PdfSyntax.h"
#include "pdf/PdfError.h"

#include "pdf/SavedFile.h"
#include "pdf/SavedFileInput.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string_view>

namespace hoststandin::pdf {
namespace {

// "N G obj" at `pos`, with arbitrary white space between the tokens.
bool startsIndirectObject(std::string_view s, std::size_t pos)
{
    auto digits = [&](std::size_t& p) {
        std::size_t start = p;
        while (p < s.size() && isDigit(s[p]))
            ++p;
        return p > start;
    };
    auto spaces = [&](std::size_t& p) {
        std::size_t start = p;
        while (p < s.size() && isSpace(s[p]))
            ++p;
        return p > start;
    };
    std::size_t p = pos;
    return digits(p) && spaces(p) && digits(p) && spaces(p) && s.substr(p, 3) == "obj";
}

std::string rawStreamData(QPDFObjectHandle& stream)
{
    auto buffer = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Serialisation of an indirect object's body: the object itself with nested
// indirect objects as references; a stream with its raw (still encoded) data
// and a direct /Length matching it.
std::string serialiseBody(QPDFObjectHandle object)
{
    if (!object.isStream())
        return object.unparseResolved();
    std::string data = rawStreamData(object);
    auto dict = object.getDict().shallowCopy();
    dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
    return dict.unparse() + "\nstream\n" + data + "\nendstream";
}

// Nesting beyond which two objects are taken as different without comparing.
constexpr int maxComparedNesting = 1000;

// The text of an object (of a stream: of its dictionary) with every
// reference inside it as written ("4 0 R"), never followed. qpdf's unparse
// leaves out the keys of a dictionary whose values are null, and so reads
// every object that a dictionary refers to: comparing an object that way
// would read its neighbours, and theirs, instead of the object alone. False
// when the object is nested too deeply to tell.
bool appendText(QPDFObjectHandle value, std::string& out, int depth = 0)
{
    if (depth > maxComparedNesting)
        return false;
    if (depth > 0 && value.isIndirect()) {
        out += std::to_string(value.getObjectID()) + " " + std::to_string(value.getGeneration()) + " R";
        return true;
    }
    if (value.isStream())
        value = value.getDict();
    if (value.isDictionary()) {
        out += "<<";
        for (const auto& [key, item] : value.getDictAsMap()) {
            out += key + " ";
            if (!appendText(item, out, depth + 1))
                return false;
            out += " ";
        }
        out += ">>";
    } else if (value.isArray()) {
        out += "[";
        for (const auto& item : value.getArrayAsVector()) {
            if (!appendText(item, out, depth + 1))
                return false;
            out += " ";
        }
        out += "]";
    } else {
        out += value.unparse();
    }
    return true;
}

// Whether two objects read alike, references compared as written.
bool sameText(QPDFObjectHandle a, QPDFObjectHandle b)
{
    std::string textA, textB;
    return appendText(a, textA) && appendText(b, textB) && textA == textB;
}

// How the data of a stream that is in both documents is compared.
enum class StreamData {
    // Byte for byte.
    Compared,
    // Only when qpdf says it was modified. The host never replaces the data of
    // a stream it read (new content always makes a new stream object), so the
    // data of such a stream are the file's own bytes on both sides, and
    // reading them, possibly hundreds of MiB of images, would decide nothing.
    TakenFromTheFile,
};

// Whether an object of the changed document still reads as it did in the original.
bool sameObject(QPDFObjectHandle changed, QPDFObjectHandle original, StreamData data)
{
    if (changed.getTypeCode() != original.getTypeCode())
        return false;
    if (!sameText(changed, original))
        return false;
    if (changed.isStream() && !(data == StreamData::TakenFromTheFile && !changed.isDataModified()))
        return rawStreamData(changed) == rawStreamData(original);
    return true;
}

// Whether an object of the changed document must be written: it is new, or
// it differs from the original as qpdf reads that.
bool changedSince(QPDFObjectHandle& object, QPDF& original, StreamData data)
{
    auto before = original.getObject(object.getObjGen());
    return before.isNull() ? !object.isNull() : !sameObject(object, before, data);
}

// Objects of the original file read one at a time at the offsets of its
// cross-reference table (the changed document's table: it was read from that
// file). Only "same as before" is ever answered from here; anything else
// (an object in an object stream, a header that does not match, a read or
// parse failure, different text) answers false and is left to qpdf.
class OriginalObjects {
public:
    // `read` knows where the objects lie; without it, qpdf's table is indexed here.
    OriginalObjects(QPDF& changed, std::shared_ptr<const SavedFile> file, const ObjectsRead* read)
        : changed_(changed), read_(read), input_(std::make_shared<SavedFileInput>(std::move(file), "original"))
    {
        if (read_ == nullptr) {
            own_.index(changed);
            read_ = &own_;
        }
    }

    // True when `object` reads exactly as the original object of its number.
    bool reads(QPDFObjectHandle& object)
    {
        QPDFObjGen og = object.getObjGen();
        const auto offset = read_->offsetOf(og);
        if (!offset)
            return false;
        try {
            input_->seek(static_cast<qpdf_offset_t>(*offset), SEEK_SET);
            QPDFTokenizer tokenizer;
            auto number = tokenizer.readToken(input_, "original", true);
            auto generation = tokenizer.readToken(input_, "original", true);
            auto keyword = tokenizer.readToken(input_, "original", true);
            if (number.getType() != QPDFTokenizer::tt_integer || number.getValue() != std::to_string(og.getObj()) ||
                generation.getType() != QPDFTokenizer::tt_integer ||
                generation.getValue() != std::to_string(og.getGen()) || keyword.getType() != QPDFTokenizer::tt_word ||
                keyword.getValue() != "obj")
                return false;
            bool empty = false;
            // References resolve in the changed document, which holds every
            // object of the original.
            auto before = QPDFObjectHandle::parse(input_, "original", tokenizer, empty, nullptr, &changed_);
            if (empty)
                return false;
            auto next = tokenizer.readToken(input_, "original", true);
            if (next.getType() == QPDFTokenizer::tt_word && next.getValue() == "stream") {
                // Stream data that qpdf reports modified is compared by qpdf.
                return object.isStream() && !object.isDataModified() && sameText(object, before);
            }
            return !object.isStream() && object.getTypeCode() == before.getTypeCode() && sameText(object, before);
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    QPDF& changed_;
    ObjectsRead own_;
    const ObjectsRead* read_;
    std::shared_ptr<SavedFileInput> input_;
};

// Consecutive runs of object numbers: (first, count).
std::vector<std::pair<int, int>> subsections(const std::vector<int>& sortedIds)
{
    std::vector<std::pair<int, int>> runs;
    for (int id : sortedIds) {
        if (!runs.empty() && runs.back().first + runs.back().second == id)
            ++runs.back().second;
        else
            runs.emplace_back(id, 1);
    }
    return runs;
}

// Keys carried over from the previous trailer; everything describing the old
// section itself (/Prev, /Size, /XRefStm, stream keys) is written afresh.
QPDFObjectHandle newTrailer(QPDF& pdf)
{
    auto old = pdf.getTrailer();
    auto trailer = QPDFObjectHandle::newDictionary();
    for (const char* key : {"/Root", "/Info", "/ID"}) {
        if (old.hasKey(key))
            trailer.replaceKey(key, old.getKey(key));
    }
    return trailer;
}

void putBigEndian(std::string& out, unsigned long long value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

namespace {

constexpr std::size_t maxSectionProbe = 1024;

// Finds the last section from the end of the file: `s` holds the file's last
// bytes, `size` is the file's length, and `bytesAt` answers the bytes at an
// offset (at least enough to tell a section's start).
LastSection parseLastSection(std::string_view s, std::uint64_t size,
                             const std::function<std::string(std::uint64_t)>& bytesAt)
{
    // The file must end with "startxref", an offset and "%%EOF" (trailing
    // white space allowed); anything else is a damaged or truncated file.
    std::size_t end = s.size();
    while (end > 0 && isSpace(s[end - 1]))
        --end;
    if (end < 5 || s.substr(end - 5, 5) != "%%EOF")
        throw PdfError("the file is damaged or truncated: it does not end with %%EOF");
    std::size_t key = s.rfind("startxref", end);
    if (key == std::string_view::npos)
        throw PdfError("the file is damaged: no startxref before the end of file");
    std::size_t p = key + 9;
    while (p < end && isSpace(s[p]))
        ++p;
    std::size_t digitsStart = p;
    unsigned long long offset = 0;
    while (p < end && isDigit(s[p])) {
        if (offset > (size / 10) + 1)
            throw PdfError("the file is damaged: startxref points past the end of the file");
        offset = offset * 10 + static_cast<unsigned>(s[p] - '0');
        ++p;
    }
    if (p == digitsStart || offset >= size)
        throw PdfError("the file is damaged: startxref points past the end of the file");
    LastSection section;
    section.offset = static_cast<std::size_t>(offset);
    std::string start = bytesAt(offset);
    if (std::string_view(start).substr(0, 4) == "xref")
        section.kind = XrefKind::Table;
    else if (startsIndirectObject(start, 0))
        section.kind = XrefKind::Stream;
    else
        throw PdfError("the file is damaged: startxref does not point at a cross-reference section");
    return section;
}

} // namespace

LastSection findLastSection(const std::string& s)
{
    return parseLastSection(s, s.size(), [&s](std::uint64_t offset) { return s.substr(offset); });
}

LastSection findLastSection(const SavedFile& file)
{
    const std::uint64_t size = file.length();
    auto read = [&file, size](std::uint64_t offset, std::size_t count) {
        std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset)), '\0');
        if (!file.readAt(offset, bytes.data(), bytes.size()))
            throw PdfError("cannot read " + file.path());
        return bytes;
    };
    // The end of a file is searched in its last 4 KiB, or in its last MiB when
    // white space or comments push "startxref" further back; a file whose
    // last section marker lies further from its end is taken as damaged.
    for (std::uint64_t window : {std::uint64_t{4096}, tailWindow}) {
        const std::uint64_t length = std::min(window, size);
        const std::string tail = read(size - length, static_cast<std::size_t>(length));
        try {
            return parseLastSection(tail, size,
                                    [&](std::uint64_t offset) { return read(offset, maxSectionProbe); });
        } catch (const PdfError&) {
            if (length == size || window > 4096)
                throw;
        }
    }
    throw PdfError("the file is damaged: no startxref before the end of file");
}

IncrementalWriter::Update IncrementalWriter::build(QPDF& changed, const std::string& originalBytes,
                                                   const Overrides& overrides)
{
    if (changed.isEncrypted())
        throw PdfError("encrypted documents cannot be signed");
    Original source;
    source.last = findLastSection(originalBytes);
    source.length = originalBytes.size();
    source.endsWithLine = !originalBytes.empty() && (originalBytes.back() == '\n' || originalBytes.back() == '\r');
    QPDF original;
    original.setSuppressWarnings(true);
    original.processMemoryFile("original", originalBytes.data(), originalBytes.size());
    return build(
        changed, source, overrides,
        [&original](QPDFObjectHandle& object) { return changedSince(object, original, StreamData::Compared); },
        nullptr);
}

IncrementalWriter::Update IncrementalWriter::build(QPDF& changed, std::shared_ptr<const SavedFile> originalFile,
                                                   const Overrides& overrides, const ObjectsRead* read)
{
    if (changed.isEncrypted())
        throw PdfError("encrypted documents cannot be signed");
    Original source;
    source.last = findLastSection(*originalFile);
    source.length = static_cast<std::size_t>(originalFile->length());
    char lastByte = 0;
    if (source.length > 0 && !originalFile->readAt(source.length - 1, &lastByte, 1))
        throw PdfError("cannot read " + originalFile->path());
    source.endsWithLine = lastByte == '\n' || lastByte == '\r';
    // Most objects are found unchanged by reading them once more, one at a
    // time, where the file's cross-reference table puts them; nothing read
    // is kept. An object that reads differently (or is out of that reach) is
    // compared as qpdf reads it from a second, lazily read copy of the
    // original, made only then.
    OriginalObjects objects(changed, originalFile, read);
    std::unique_ptr<QPDF> original;
    return build(
        changed, source, overrides,
        [&](QPDFObjectHandle& object) {
            if (objects.reads(object))
                return false;
            if (!original) {
                original = std::make_unique<QPDF>();
                original->setSuppressWarnings(true);
                original->processInputSource(std::make_shared<SavedFileInput>(originalFile, "original"));
            }
            return changedSince(object, *original, StreamData::TakenFromTheFile);
        },
        read);
}

IncrementalWriter::Update IncrementalWriter::build(QPDF& changed, const Original& source,
                                                   const Overrides& overrides, const ChangeTest& changedSince,
                                                   const ObjectsRead* read)
{
    const LastSection& last = source.last;
    // New and changed objects, in object-number order. qpdf holds the objects
    // it has read and those made since (a document opened for update holds
    // no others; see PdfDocument); of the file's objects, one that qpdf has
    // not read is as the file has it.
    std::map<int, QPDFObjectHandle> toWrite;
    int maxId = read != nullptr ? read->highest() : 0;
    for (auto& object : changed.getAllObjects()) {
        QPDFObjGen og = object.getObjGen();
        maxId = std::max(maxId, og.getObj());
        bool write = overrides.count(og) > 0;
        if (!write && (read == nullptr || read->read(og)))
            write = changedSince(object);
        if (write)
            toWrite.emplace(og.getObj(), object);
    }
    for (const auto& entry : overrides)
        maxId = std::max(maxId, entry.first.getObj());

    Update update;
    update.previousLength = source.length;
    if (toWrite.empty())
        return update;

    std::string& out = update.bytes;
    if (source.length > 0 && !source.endsWithLine)
        out += "\n";

    std::map<int, std::pair<std::size_t, int>> entries; // id -> (offset, generation)
    for (auto& [id, object] : toWrite) {
        QPDFObjGen og = object.getObjGen();
        std::size_t offset = source.length + out.size();
        update.offsets[og] = offset;
        entries[id] = {offset, og.getGen()};
        auto body = overrides.find(og);
        out += std::to_string(id) + " " + std::to_string(og.getGen()) + " obj\n";
        out += body != overrides.end() ? body->second : serialiseBody(object);
        out += "\nendobj\n";
    }

    long long oldSize = 0;
    auto oldTrailer = changed.getTrailer();
    if (oldTrailer.hasKey("/Size") && oldTrailer.getKey("/Size").isInteger())
        oldSize = oldTrailer.getKey("/Size").getIntValue();
    // Object numbers are ints; a /Size beyond them names no object and would
    // overflow the number of a new cross-reference stream.
    if (oldSize < 0 || oldSize > INT_MAX - 1)
        oldSize = 0;
    auto trailer = newTrailer(changed);
    trailer.replaceKey("/Prev", QPDFObjectHandle::newInteger(static_cast<long long>(last.offset)));

    if (last.kind == XrefKind::Table) {
        long long size = std::max<long long>(oldSize, maxId + 1);
        std::size_t xrefOffset = source.length + out.size();
        std::vector<int> ids;
        for (auto& e : entries)
            ids.push_back(e.first);
        out += "xref\n";
        for (auto [first, count] : subsections(ids)) {
            out += std::to_string(first) + " " + std::to_string(count) + "\n";
            for (int id = first; id < first + count; ++id) {
                char line[32];
                std::snprintf(line, sizeof line, "%010zu %05d n\r\n", entries[id].first, entries[id].second);
                out += line;
            }
        }
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(size));
        out += "trailer\n" + trailer.unparse() + "\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
        return update;
    }

    // Cross-reference stream: it is an object of its own and lists itself.
    int streamId = static_cast<int>(std::max<long long>(oldSize, maxId + 1));
    std::size_t streamOffset = source.length + out.size();
    entries[streamId] = {streamOffset, 0};
    int offsetWidth = 1;
    while (offsetWidth < 8 && (static_cast<unsigned long long>(streamOffset) >> (8 * offsetWidth)) != 0)
        ++offsetWidth;
    std::vector<int> ids;
    std::string rows;
    for (auto& [id, entry] : entries) {
        ids.push_back(id);
        rows.push_back('\x01');
        putBigEndian(rows, entry.first, offsetWidth);
        putBigEndian(rows, static_cast<unsigned long long>(entry.second), 2);
    }
    auto index = QPDFObjectHandle::newArray();
    for (auto [first, count] : subsections(ids)) {
        index.appendItem(QPDFObjectHandle::newInteger(first));
        index.appendItem(QPDFObjectHandle::newInteger(count));
    }
    trailer.replaceKey("/Type", QPDFObjectHandle::newName("/XRef"));
    trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(streamId + 1));
    trailer.replaceKey("/Index", index);
    trailer.replaceKey("/W", QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(1),
                                                         QPDFObjectHandle::newInteger(offsetWidth),
                                                         QPDFObjectHandle::newInteger(2)}));
    trailer.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(rows.size())));
    out += std::to_string(streamId) + " 0 obj\n" + trailer.unparse() + "\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(streamOffset) + "\n%%EOF\n";
    return update;
}

} // namespace hoststandin::pdf
