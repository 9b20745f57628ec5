/*
 * Reads a saved file through qpdf with its cross-reference table rebuilt by scanning, and compares
 * two such readings. A RepairedReading gives qpdf only the first `length` bytes, followed by a
 * fallback trailer and blanks, and its root, entry, body and references calls answer from that
 * rebuilt view. differingObjects walks the objects reachable from the earlier reading's catalog
 * and collects those whose text differs between the two readings. unaccountedRepairs reads the
 * file up to the signed end and in full, and keeps each differing object that the strict reading's
 * entries do not match. definitionsIn scans raw bytes for "N G obj" headers.
 */
#include "pdf/RepairedReading.h"

#include "pdf/PdfSyntax.h"
#include "pdf/RevisionReader.h"
#include "pdf/SavedFileInput.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <climits>
#include <unordered_set>

namespace hoststandin::pdf {
namespace {

// More than qpdf searches for "startxref" at the end of a file: after these
// blanks it finds none and rebuilds the cross-reference.
constexpr std::size_t hiddenEnd = 4096;

} // namespace

RepairedReading::RepairedReading(const std::shared_ptr<const SavedFile>& file, std::uint64_t length, QPDFObjGen root)
    : pdf_(std::make_unique<QPDF>())
{
    // qpdf takes the first trailer it meets: this one only when the file has none.
    const std::string after = "\ntrailer\n<< /Root " + reference(root.getObj(), root.getGen()) + " >>\n" +
                              std::string(hiddenEnd, ' ');
    pdf_->setSuppressWarnings(true);
    // qpdf sees the first `length` bytes of the file and then `after`, named "the file" in its
    // messages.
    pdf_->processInputSource(std::make_shared<SavedFileInput>(file, "the file", length, after));
    // The table is copied once after opening; entry() answers from this copy.
    table_ = pdf_->getXRefTable();
}

RepairedReading::~RepairedReading() = default;

QPDFObjGen RepairedReading::root()
{
    auto root = pdf_->getTrailer().getKey("/Root");
    // A direct or missing /Root gives the default object id (0, 0), which differingObjects skips
    // as a non-positive number.
    return root.isIndirect() ? root.getObjGen() : QPDFObjGen();
}

std::optional<XrefEntry> RepairedReading::entry(QPDFObjGen object)
{
    auto found = table_.find(object);
    if (found == table_.end())
        return std::nullopt;
    const QPDFXRefEntry& e = found->second;
    // qpdf's type 1 is an entry at a byte offset, type 2 an object inside an object stream; free
    // entries (type 0) give nothing.
    if (e.getType() == 1)
        return XrefEntry::inFile(object.getObj(), static_cast<std::uint64_t>(e.getOffset()),
                                 static_cast<std::uint16_t>(object.getGen()));
    if (e.getType() == 2)
        return XrefEntry::inStream(object.getObj(), static_cast<std::uint64_t>(e.getObjStreamNumber()),
                                   static_cast<std::uint32_t>(e.getObjStreamIndex()));
    return std::nullopt;
}

std::string RepairedReading::body(QPDFObjGen object)
{
    auto value = pdf_->getObject(object);
    // A stream compares as its dictionary, then "stream" and its raw, undecoded bytes, so two
    // readings match only if both agree.
    std::string text = value.isStream() ? value.getDict().unparseResolved() : value.unparseResolved();
    if (value.isStream()) {
        try {
            auto data = value.getRawStreamData();
            text += "stream" + std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        } catch (const std::exception& e) {
            // A read failure becomes part of the text, so it compares equal only to the same
            // failure message.
            text += std::string("stream that cannot be read: ") + e.what();
        }
    }
    return text;
}

std::vector<QPDFObjGen> RepairedReading::references(QPDFObjGen object)
{
    // The object's own value, direct, whose references are then those inside it.
    auto value = pdf_->getObject(object);
    std::vector<QPDFObjGen> found;
    referencesOf(value.isStream() ? value.getDict() : value.shallowCopy(), found);
    return found;
}

std::vector<QPDFObjGen> differingObjects(RepairedReading& before, RepairedReading& after)
{
    std::vector<QPDFObjGen> differing;
    // Only objects reachable from the earlier reading's catalog are visited; objects reachable
    // only from the later catalog are not.
    std::vector<QPDFObjGen> pending{before.root()};
    std::unordered_set<std::uint64_t> seen;
    while (!pending.empty()) {
        const QPDFObjGen object = pending.back();
        pending.pop_back();
        // The generation fills the low 16 bits; for example, object 12 generation 0 gives 12 << 16
        // = 786432.
        const auto key = (static_cast<std::uint64_t>(object.getObj()) << 16) ^ static_cast<unsigned>(object.getGen());
        // Non-positive numbers, such as a missing root, are skipped, and the seen set stops
        // reference cycles.
        if (object.getObj() <= 0 || !seen.insert(key).second)
            continue;
        if (before.body(object) != after.body(object))
            differing.push_back(object);
        const auto next = before.references(object);
        // Pushed reversed so that popping from the back visits references in the order they were
        // found, depth first.
        pending.insert(pending.end(), next.rbegin(), next.rend());
    }
    return differing;
}

std::vector<QPDFObjGen> unaccountedRepairs(const std::shared_ptr<const SavedFile>& file, std::uint64_t signedEnd,
                                           const StrictReading& strict)
{
    // Before: the file cut at the signed end, with the signed revision's root as fallback. After:
    // the whole file, with the last root.
    RepairedReading before(file, signedEnd, strict.signedRoot), after(file, file->length(), strict.lastRoot);
    std::vector<QPDFObjGen> unaccounted;
    // A catalog that the repaired trailers name otherwise is a change of its own.
    if (before.root() != after.root())
        unaccounted.push_back(before.root());
    auto same = [](const XrefEntry* strictEntry, const std::optional<XrefEntry>& repaired) {
        return strictEntry != nullptr && repaired && *strictEntry == *repaired;
    };
    for (const QPDFObjGen& object : differingObjects(before, after)) {
        const int number = object.getObj();
        // The catalog already counted by the root check is not listed twice; when it was counted,
        // it is the first entry.
        if (!unaccounted.empty() && unaccounted.front() == object)
            continue;
        // An object is accounted for only if the strict reading examined it and its
        // signed-revision and last-revision entries both equal the repaired ones; a missing strict
        // entry counts as a mismatch.
        if (!strict.examined(number) || !same(strict.signedEntry(number), before.entry(object)) ||
            !same(strict.lastEntry(number), after.entry(object)))
            unaccounted.push_back(object);
    }
    return unaccounted;
}

std::vector<Definition> definitionsIn(const std::string& bytes)
{
    std::vector<Definition> found;
    for (std::size_t at = bytes.find("obj"); at != std::string::npos; at = bytes.find("obj", at + 3)) {
        // The keyword must end here: white space or a character that can open the value; the end
        // of the bytes counts as space.
        const char next = at + 3 < bytes.size() ? bytes[at + 3] : ' ';
        if (!isSpace(next) && next != '<' && next != '[' && next != '(' && next != '/' && next != '%')
            continue;
        std::size_t p = at;
        // Moves p backwards over characters that match and returns how many it passed.
        auto skip = [&](auto what) {
            const std::size_t end = p;
            while (p > 0 && what(bytes[p - 1]))
                --p;
            return end - p;
        };
        // Rejects "endobj" and other words ending in "obj", which have no space before the
        // keyword.
        if (skip(isSpace) == 0)
            continue;
        const std::size_t generationEnd = p, generationDigits = skip(isDigit);
        if (generationDigits == 0 || generationDigits > 5 || skip(isSpace) == 0)
            continue;
        const std::size_t numberDigits = skip(isDigit);
        // The number must start the bytes or follow white space: in "x12 0 obj" nothing is found.
        if (numberDigits == 0 || numberDigits > 10 || (p > 0 && !isSpace(bytes[p - 1])))
            continue;
        // Ten digits fit in an unsigned long long, but they can exceed INT32_MAX, which the next
        // check refuses.
        const auto number = std::stoull(bytes.substr(p, numberDigits));
        const auto generation = std::stoul(bytes.substr(generationEnd - generationDigits, generationDigits));
        if (number > INT32_MAX || generation > 65535)
            continue;
        // The offset is where the number starts: "\n7 0 obj<<" gives offset 1, number 7,
        // generation 0.
        found.push_back(Definition{p, static_cast<int>(number), static_cast<int>(generation)});
    }
    return found;
}

} // namespace hoststandin::pdf
