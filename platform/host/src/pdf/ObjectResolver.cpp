/*
 * Reads objects of a saved PDF file through the cross-reference entries that an EntryView gives,
 * parsing each one from its "N G obj" in the file or from its place in a decoded object stream.
 * Public calls go through follow() or cached(). cached() dispatches to parseInFile() or
 * parseInStream(), and the latter reaches objectStream() and decodedStreamData(). Parsed objects
 * sit in a least-recently-used list (objects_, indexed by objectIndex_), and decoded streams sit
 * in streams_. One ObjectParser and one file input are shared by every read. A depth count is
 * carried through nested reads and bounded by maxDepth, so a reference loop or a chain of indirect
 * lengths ends in null or in a throw.
 */
#include "pdf/ObjectResolver.h"

#include "pdf/PdfSyntax.h"
#include "pdf/SavedFileInput.h"
#include "pdf/StreamData.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <stdexcept>
#include <unordered_set>

namespace hoststandin::pdf {
namespace {

// Parsed objects and decoded object streams kept for the next reads.
constexpr std::size_t cachedObjects = 1024;
// Numbers referred to by parsed objects beyond which trim() starts afresh.
constexpr std::size_t trimmedReferences = 16384;
// Decoded object streams kept, most recently used first; objectStream() drops the least recently
// used one once there are more than this.
constexpr std::size_t cachedStreams = 16;
// More decoded bytes than a real object stream holds.
constexpr std::size_t maxStreamData = std::size_t{64} << 20;
// How many references or stream lengths are followed to read one object: a
// reference to a reference, a /Length in an object stream whose own /Length
// is a reference.
constexpr int maxDepth = 8;

// Matches keywords such as "obj", "stream" and "endstream", which the tokenizer reports as words.
bool isWord(const QPDFTokenizer::Token& token, const char* word)
{
    return token.getType() == QPDFTokenizer::tt_word && token.getValue() == word;
}

} // namespace

// An object stream's decoded data and what its header says: the number and
// the offset (from /First) of each object, by index.
struct ObjectResolver::ObjectStream {
    // The number the stream was asked for; a cache hit in objectStream() needs both it and the
    // file offset to match.
    int number = 0;
    std::uint64_t offset = 0;  // of the stream object in the file
    std::string data;
    std::unique_ptr<Buffer> buffer;  // over `data`, for qpdf's input sources
    // The /First value: where the objects begin in `data`; each offset in `objects` counts from
    // here.
    std::size_t first = 0;
    // Pairs of object number and offset, in header order; an entry's index picks one, e.g. index 2
    // is the header's third pair.
    std::vector<std::pair<int, std::size_t>> objects;
};

// Looks in replaced_, then updated_, then the base entries, and the first that names the number
// wins; so an entry in replaced_ hides those in updated_ and entries_. Null when none names it.
const XrefEntry* EntryView::find(int number) const
{
    for (const XrefEntries* overlay : {replaced_, updated_}) {
        if (overlay == nullptr)
            continue;
        auto found = overlay->find(number);
        if (found != overlay->end())
            return &found->second;
    }
    auto found = entries_.find(number);
    return found == entries_.end() ? nullptr : &found->second;
}

// input_ is the one input for every in-file read, and fileLength_ is taken once to bound each
// offset and stream length.
ObjectResolver::ObjectResolver(std::shared_ptr<const SavedFile> file)
    : file_(std::move(file)), fileLength_(file_->length()),
      input_(std::make_shared<SavedFileInput>(file_, "the file")), parser_(std::make_unique<ObjectParser>())
{
}

ObjectResolver::~ObjectResolver() = default;

// Null for a number the view does not name or whose entry is not defined; otherwise the cached or
// newly parsed object, read at depth 0.
std::shared_ptr<const ParsedObject> ObjectResolver::object(const EntryView& view, int number)
{
    const XrefEntry* entry = view.find(number);
    if (entry == nullptr || !entry->defined())
        return nullptr;
    return cached(view, *entry, 0);
}

QPDFObjectHandle ObjectResolver::resolve(const EntryView& view, QPDFObjectHandle value)
{
    return resolveFrom(view, value, 0);
}

QPDFObjectHandle ObjectResolver::resolve(const EntryView& view, QPDFObjGen reference)
{
    return follow(view, reference, 0);
}

// A handle that was never initialised reads as null; a direct value is returned as it is, with no
// lookup.
QPDFObjectHandle ObjectResolver::resolveFrom(const EntryView& view, QPDFObjectHandle value, int depth)
{
    if (!value.isInitialized())
        return QPDFObjectHandle::newNull();
    return value.isIndirect() ? follow(view, value.getObjGen(), depth) : value;
}

// The value of the object a reference names, following a reference to a
// reference no deeper than maxDepth.
QPDFObjectHandle ObjectResolver::follow(const EntryView& view, QPDFObjGen reference, int depth)
{
    // Each reference followed counts one level: for 5 0 R whose value is 6 0 R whose value is 7,
    // two turns return 7. An entry inside an object stream counts as generation 0, so a reference
    // with another generation to it reads as null, as does a missing or free entry.
    for (;; ++depth) {
        const XrefEntry* entry = view.find(reference.getObj());
        const int generation = entry != nullptr && entry->kind == XrefEntry::Kind::InFile ? entry->generation : 0;
        if (depth >= maxDepth || entry == nullptr || !entry->defined() || generation != reference.getGen())
            return QPDFObjectHandle::newNull();
        // Parse errors are not turned into null: what cached() throws reaches the caller.
        auto value = cached(view, *entry, depth)->value;
        if (!value.isInitialized())
            return QPDFObjectHandle::newNull();
        if (!value.isIndirect())
            return value;
        reference = value.getObjGen();
    }
}

// The stream's bytes as they stand in the file, undecoded: dataLength bytes from dataOffset.
std::string ObjectResolver::rawData(const ParsedObject& object) const
{
    std::string data(static_cast<std::size_t>(object.dataLength), '\0');
    if (!file_->readAt(object.dataOffset, data.data(), data.size()))
        throw std::runtime_error("stream data at " + std::to_string(object.dataOffset) + " cannot be read");
    return data;
}

// The cached values were parsed by the old parser, so they go with it. streams_ stays: it holds
// decoded bytes and header pairs, no parsed values.
void ObjectResolver::trim()
{
    if (parser_->references() < trimmedReferences)
        return;
    objectIndex_.clear();
    objects_.clear();
    parser_ = std::make_unique<ObjectParser>();
}

// Empty when the entry's object stream is sound; otherwise the first problem found, a number
// listed twice being checked before the entry's own index. A stream that cannot be read at all
// makes objectStream() throw, and that reaches the caller.
std::string ObjectResolver::objectStreamProblem(const EntryView& view, const XrefEntry& entry)
{
    // The field names the stream by its number, and a number above INT32_MAX cannot be an object
    // number.
    if (entry.field > INT32_MAX)
        return "object " + std::to_string(entry.number) + " lies in object stream " + std::to_string(entry.field) +
               ", which no number names";
    auto stream = objectStream(view, static_cast<int>(entry.field), 0);
    const std::string which =
        "object stream " + reference(stream->number, 0) + " at offset " + std::to_string(stream->offset);
    std::unordered_set<int> seen;
    for (const auto& object : stream->objects) {
        if (!seen.insert(object.first).second)
            return which + " holds object " + std::to_string(object.first) + " twice";
    }
    if (entry.index >= stream->objects.size() || stream->objects[entry.index].first != entry.number)
        return which + " does not hold object " + std::to_string(entry.number) + " at index " +
               std::to_string(entry.index);
    return std::string();
}

std::shared_ptr<const ParsedObject> ObjectResolver::cached(const EntryView& view, const XrefEntry& entry, int depth)
{
    if (depth > maxDepth)
        throw std::runtime_error("object " + std::to_string(entry.number) + ": too many nested references");
    std::uint64_t streamAt = 0;
    // For an object in a stream, the key also takes the file offset of that stream as this view
    // resolves it, so the same entry read through a view where the stream moved is parsed again.
    // UINT64_MAX marks a stream that is not in the file.
    if (entry.kind == XrefEntry::Kind::InStream && entry.field <= INT32_MAX) {
        const XrefEntry* stream = view.find(static_cast<int>(entry.field));
        streamAt = stream != nullptr && stream->kind == XrefEntry::Kind::InFile ? stream->field : UINT64_MAX;
    }
    const ObjectKey key{static_cast<int>(entry.kind), entry.number, entry.field, entry.index, entry.generation,
                        streamAt};
    auto found = objectIndex_.find(key);
    if (found != objectIndex_.end()) {
        // A hit moves to the front, so eviction takes the entry read least recently.
        objects_.splice(objects_.begin(), objects_, found->second);
        return found->second->second;
    }
    auto parsed = entry.kind == XrefEntry::Kind::InFile ? parseInFile(view, entry, depth)
                                                        : parseInStream(view, entry, depth);
    objects_.emplace_front(key, parsed);
    objectIndex_[key] = objects_.begin();
    // Past cachedObjects (1024) entries, the oldest is dropped from both the list and its index.
    if (objects_.size() > cachedObjects) {
        objectIndex_.erase(objects_.back().first);
        objects_.pop_back();
    }
    return parsed;
}

// "N G obj", the object, and for a stream its data of /Length bytes followed
// by "endstream".
std::shared_ptr<const ParsedObject> ObjectResolver::parseInFile(const EntryView& view, const XrefEntry& entry,
                                                                int depth)
{
    const std::string where =
        "object " + reference(entry.number, entry.generation) + " at offset " + std::to_string(entry.field);
    if (entry.field >= fileLength_)
        throw std::runtime_error(where + ": past the end of the file");
    // One input for every read: a nested read (an indirect /Length) comes
    // back to this one at a position it seeks again.
    const auto& input = input_;
    // The shared input may have been moved by a nested read, so every read seeks first.
    input->seek(static_cast<qpdf_offset_t>(entry.field), SEEK_SET);
    QPDFTokenizer tokenizer;
    // Number and generation must be integers within their ranges and equal to the entry's,
    // followed by "obj"; otherwise the entry points at something else.
    const auto number = integerOf(tokenizer.readToken(input, "the file", true), INT32_MAX);
    const auto generation = integerOf(tokenizer.readToken(input, "the file", true), 65535);
    if (number != entry.number || generation != entry.generation ||
        !isWord(tokenizer.readToken(input, "the file", true), "obj"))
        throw std::runtime_error(where + ": no \"" + std::to_string(entry.number) + " " +
                                 std::to_string(entry.generation) + " obj\" there");
    auto parsed = std::make_shared<ParsedObject>();
    parsed->value = valueAt(input, tokenizer, where, parsed->ambiguity);
    // Only the keyword "stream" after the value makes a stream; any other token leaves a plain
    // object.
    if (!isWord(tokenizer.readToken(input, "the file", true), "stream"))
        return parsed;

    if (!parsed->value.isDictionary())
        throw std::runtime_error(where + ": a stream without a dictionary");
    parsed->stream = true;
    std::uint64_t at = static_cast<std::uint64_t>(input->tell());
    char eol[2] = {};
    file_->readAt(at, eol, 2);
    // One end of line after "stream" is skipped: CRLF counts two bytes, a lone LF or CR one,
    // anything else none.
    at += eol[0] == '\r' && eol[1] == '\n' ? 2 : (eol[0] == '\n' || eol[0] == '\r' ? 1 : 0);
    parsed->dataOffset = at;
    parsed->dataLength = streamLength(view, parsed->value.getKey("/Length"), depth);
    // Compared against the bytes left rather than by adding, so a huge /Length cannot wrap the
    // sum.
    if (parsed->dataLength > fileLength_ - at)
        throw std::runtime_error(where + ": its stream runs past the end of the file");
    // A fresh tokenizer starts at the end of the data, so "endstream" must stand exactly /Length
    // bytes after dataOffset.
    input->seek(static_cast<qpdf_offset_t>(at + parsed->dataLength), SEEK_SET);
    QPDFTokenizer after;
    if (!isWord(after.readToken(input, "the file", true), "endstream"))
        throw std::runtime_error(where + ": its stream does not end where its /Length says");
    return parsed;
}

// An indirect /Length is read one level deeper, from its entry (e.g. /Length 12 0 R with 12 0 obj
// 340 gives 340), and must not be a stream; a negative or non-integer value throws.
std::uint64_t ObjectResolver::streamLength(const EntryView& view, QPDFObjectHandle length, int depth)
{
    if (length.isIndirect()) {
        const XrefEntry* entry = view.find(length.getObjectID());
        if (entry == nullptr || !entry->defined())
            throw std::runtime_error("its /Length " + length.unparse() + " is not defined");
        auto object = cached(view, *entry, depth + 1);
        if (object->stream)
            throw std::runtime_error("its /Length " + length.unparse() + " is a stream");
        length = object->value;
    }
    if (!length.isInteger() || length.getIntValue() < 0)
        throw std::runtime_error("its /Length is not a length");
    return static_cast<std::uint64_t>(length.getIntValue());
}

std::shared_ptr<const ParsedObject> ObjectResolver::parseInStream(const EntryView& view, const XrefEntry& entry,
                                                                  int depth)
{
    const std::string where = "object " + reference(entry.number, 0) + " in object stream " +
                              std::to_string(entry.field) + " at index " + std::to_string(entry.index);
    if (entry.field > INT32_MAX)
        throw std::runtime_error(where + ": no such stream");
    // The stream itself is read one level deeper than the object it holds.
    auto stream = objectStream(view, static_cast<int>(entry.field), depth + 1);
    if (entry.index >= stream->objects.size() || stream->objects[entry.index].first != entry.number)
        throw std::runtime_error(where + ": the stream holds another object there");
    // Each read opens its own input over the stream's shared buffer and seeks to /First plus the
    // object's offset.
    auto input = std::make_shared<BufferInputSource>("an object stream", stream->buffer.get());
    input->seek(static_cast<qpdf_offset_t>(stream->first + stream->objects[entry.index].second), SEEK_SET);
    QPDFTokenizer tokenizer;
    auto parsed = std::make_shared<ParsedObject>();
    parsed->value = valueAt(input, tokenizer, where, parsed->ambiguity);
    return parsed;
}

// The object at the input's position; `where` names it in what is thrown.
QPDFObjectHandle ObjectResolver::valueAt(const std::shared_ptr<InputSource>& input, QPDFTokenizer& tokenizer,
                                         const std::string& where, std::string& ambiguity)
{
    // Parser errors are rethrown with `where`, so the message names the object and its place.
    bool empty = false;
    QPDFObjectHandle value;
    try {
        value = parser_->parse(input, input->getName(), tokenizer, empty, &ambiguity);
    } catch (const std::exception& e) {
        throw std::runtime_error(where + ": " + e.what());
    }
    if (empty)
        throw std::runtime_error(where + ": no object");
    return value;
}

// The object stream `number` as the view resolves it: its data decoded and
// the pairs of its header ("number offset" /N times, before /First).
std::shared_ptr<const ObjectResolver::ObjectStream> ObjectResolver::objectStream(const EntryView& view, int number,
                                                                                 int depth)
{
    const XrefEntry* entry = view.find(number);
    const std::string where = "object stream " + std::to_string(number);
    // The object stream must itself lie in the file; a stream inside another object stream is
    // refused.
    if (entry == nullptr || entry->kind != XrefEntry::Kind::InFile)
        throw std::runtime_error(where + " is not an object of the file");
    // A linear search of at most cachedStreams items, matched by file offset and number.
    for (auto i = streams_.begin(); i != streams_.end(); ++i) {
        if (i->first == entry->field && i->second->number == number) {
            streams_.splice(streams_.begin(), streams_, i);
            return i->second;
        }
    }
    auto object = cached(view, *entry, depth);
    auto dictionary = object->value;
    auto count = dictionary.getKey("/N"), first = dictionary.getKey("/First");
    // Both /N and /First must be non-negative integers, and the object must be a stream.
    if (!object->stream || !count.isInteger() || !first.isInteger() || count.getIntValue() < 0 ||
        first.getIntValue() < 0)
        throw std::runtime_error(where + " at offset " + std::to_string(entry->field) + " is not an object stream");
    auto stream = std::make_shared<ObjectStream>();
    stream->number = number;
    stream->offset = entry->field;
    try {
        // /Filter and /DecodeParms may be references and are resolved through the view;
        // maxStreamData bounds the decoded size.
        stream->data = decodedStreamData(rawData(*object), resolveFrom(view, dictionary.getKey("/Filter"), depth + 1),
                                         resolveFrom(view, dictionary.getKey("/DecodeParms"), depth + 1),
                                         maxStreamData);
    } catch (const std::exception& e) {
        throw std::runtime_error(where + ": " + e.what());
    }
    // Neither value can exceed the decoded size: ten bytes of data can hold neither a /First of 11
    // nor 11 pairs.
    if (static_cast<std::uint64_t>(first.getIntValue()) > stream->data.size() ||
        static_cast<std::uint64_t>(count.getIntValue()) > stream->data.size())
        throw std::runtime_error(where + ": /First or /N lie beyond its data");
    stream->first = static_cast<std::size_t>(first.getIntValue());
    // Built once `data` holds its final bytes, since the buffer reads them in place.
    stream->buffer =
        std::make_unique<Buffer>(reinterpret_cast<unsigned char*>(stream->data.data()), stream->data.size());
    auto input = std::make_shared<BufferInputSource>("an object stream", stream->buffer.get());
    QPDFTokenizer tokenizer;
    // Each pair needs an object number up to INT32_MAX and an offset that stays inside the data
    // after /First. A header that runs past /First, or a token that is no such integer, means
    // fewer than /N pairs were listed.
    for (std::int64_t i = 0; i < count.getIntValue(); ++i) {
        const auto objectNumber = integerOf(tokenizer.readToken(input, "an object stream", true), INT32_MAX);
        const auto offset = integerOf(tokenizer.readToken(input, "an object stream", true),
                                      static_cast<std::int64_t>(stream->data.size() - stream->first));
        if (!objectNumber || !offset || static_cast<std::uint64_t>(input->tell()) > stream->first)
            throw std::runtime_error(where + ": its header does not list " + std::to_string(count.getIntValue()) +
                                     " objects");
        stream->objects.emplace_back(static_cast<int>(*objectNumber), static_cast<std::size_t>(*offset));
    }
    // New streams go to the front, and the least recently used one is dropped past cachedStreams.
    streams_.emplace_front(entry->field, stream);
    if (streams_.size() > cachedStreams)
        streams_.pop_back();
    return stream;
}

} // namespace hoststandin::pdf
