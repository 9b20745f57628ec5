// The objects of a PDF file as a reader resolves them through the entries of
// one revision: parsed on demand from the file (at an offset, or from an
// object stream at the index its entry names) with qpdf's tokenizer and
// parser, without a document around them. References inside a parsed object
// stay references: resolve() follows one through the entries of a revision.
//
// Parsed objects and decoded object streams are kept in caches of a fixed
// size, so that reading many revisions of a file costs no more memory than
// reading one; what the parser holds for the numbers that parsed objects
// refer to grows with them until trim() drops it. Reading throws
// std::runtime_error naming the object, its offset and what is wrong with its
// bytes.
#pragma once

#include "pdf/ObjectParser.h"
#include "pdf/SavedFile.h"
#include "pdf/XrefSection.h"

#include <qpdf/InputSource.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace hoststandin::pdf {

// The entries of one revision: `entries`, except that the numbers of
// `replaced` (when given) resolve through their entries there, and then those
// of `updated`: so that a revision reads through the entries of an earlier
// one and the few that the updates since changed, and the revision before an
// update through the entries after it and the few the update replaced. The
// maps must outlive the view.
class EntryView {
public:
    explicit EntryView(const XrefEntries& entries, const XrefEntries* replaced = nullptr,
                       const XrefEntries* updated = nullptr)
        : entries_(entries), replaced_(replaced), updated_(updated)
    {
    }

    // The entry of `number`; null when the revision has none.
    const XrefEntry* find(int number) const;

private:
    const XrefEntries& entries_;
    const XrefEntries* replaced_;
    const XrefEntries* updated_;
};

// One object as parsed: its value (a stream's dictionary for a stream) and,
// for a stream, where its data lies in the file.
struct ParsedObject {
    QPDFObjectHandle value;
    // What qpdf had to guess to read the value (ObjectParser); empty when nothing.
    std::string ambiguity;
    bool stream = false;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;
};

class ObjectResolver {
public:
    explicit ObjectResolver(std::shared_ptr<const SavedFile> file);
    ~ObjectResolver();
    ObjectResolver(const ObjectResolver&) = delete;
    ObjectResolver& operator=(const ObjectResolver&) = delete;

    // The object that `number` resolves to in `view`; null when the revision
    // has no entry for it or a free one.
    std::shared_ptr<const ParsedObject> object(const EntryView& view, int number);

    // The direct value of `value`: `value` itself unless it is a reference,
    // else the value of the object it names (a stream's dictionary for a
    // stream), or null when the revision defines no object of that number
    // and generation.
    QPDFObjectHandle resolve(const EntryView& view, QPDFObjectHandle value);
    // The same for a reference given by its number and generation.
    QPDFObjectHandle resolve(const EntryView& view, QPDFObjGen reference);

    // The bytes of a stream's data as they lie in the file.
    std::string rawData(const ParsedObject& object) const;

    // Why the object stream that `entry` (InStream) names does not hold its
    // number exactly once, at the index the entry names; empty when it does.
    std::string objectStreamProblem(const EntryView& view, const XrefEntry& entry);

    // Once the objects parsed refer to many numbers, drops every parsed object
    // and what the parser holds for them, so that a walk through every object
    // of a file costs bounded memory. Every value handed out before (objects
    // and what resolve() answered) is then no longer valid: call it only where
    // none is held.
    void trim();

private:
    struct ObjectStream;
    // An entry (kind, number, field, index, generation) and, in an object
    // stream, where that stream lies: the same entry reads another object
    // once its stream is replaced.
    using ObjectKey = std::tuple<int, int, std::uint64_t, std::uint32_t, int, std::uint64_t>;

    QPDFObjectHandle resolveFrom(const EntryView& view, QPDFObjectHandle value, int depth);
    QPDFObjectHandle follow(const EntryView& view, QPDFObjGen reference, int depth);
    QPDFObjectHandle valueAt(const std::shared_ptr<InputSource>& input, QPDFTokenizer& tokenizer,
                             const std::string& where, std::string& ambiguity);
    std::shared_ptr<const ParsedObject> parseInFile(const EntryView& view, const XrefEntry& entry, int depth);
    std::shared_ptr<const ParsedObject> parseInStream(const EntryView& view, const XrefEntry& entry, int depth);
    std::shared_ptr<const ObjectStream> objectStream(const EntryView& view, int number, int depth);
    std::shared_ptr<const ParsedObject> cached(const EntryView& view, const XrefEntry& entry, int depth);
    std::uint64_t streamLength(const EntryView& view, QPDFObjectHandle length, int depth);

    std::shared_ptr<const SavedFile> file_;
    std::uint64_t fileLength_ = 0;
    std::shared_ptr<InputSource> input_;  // over the file, with a block cache
    std::unique_ptr<ObjectParser> parser_;
    std::list<std::pair<ObjectKey, std::shared_ptr<const ParsedObject>>> objects_;  // most recent first
    std::map<ObjectKey, decltype(objects_)::iterator> objectIndex_;
    std::list<std::pair<std::uint64_t, std::shared_ptr<const ObjectStream>>> streams_;  // by the stream's offset
};

} // namespace hoststandin::pdf
