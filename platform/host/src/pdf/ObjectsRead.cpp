/*
 * Records the offsets that qpdf's input is moved to and, once index() has copied the
 * cross-reference table, turns them into a read flag on each in-file entry that starts at such an
 * offset. Entries are kept in table order (number, then generation) so entryOf() can binary-search
 * them. A second vector of (offset, position) pairs, sorted by offset, maps a sought offset to the
 * entries there. read() answers for an object in an object stream by the flag of that stream's
 * entry.
 */
#include "pdf/ObjectsRead.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <climits>
#include <tuple>

namespace hoststandin::pdf {
namespace {

// New objects need numbers above the highest: a /Size this close to the
// largest number leaves none, and is not taken.
constexpr long long roomForNewObjects = 1 << 20;

} // namespace

// Before index() offsets are only queued. After it, a seek to 0 is qpdf rescanning the file, and
// every object counts as read from then on.
void ObjectsRead::sought(qpdf_offset_t offset)
{
    if (!indexed_)
        pending_.push_back(offset);
    else if (offset == 0)
        rebuilt_ = true;
    else
        mark(offset);
}

void ObjectsRead::mark(qpdf_offset_t offset)
{
    if (offset < 0)
        return;
    const auto at = static_cast<std::uint64_t>(offset);
    // Pairing the offset with position 0 makes lower_bound land on the first pair at that offset;
    // the loop flags every entry starting there, and an offset where no entry starts flags
    // nothing.
    auto found = std::lower_bound(byOffset_.begin(), byOffset_.end(), std::make_pair(at, std::size_t{0}));
    for (; found != byOffset_.end() && found->first == at; ++found)
        readEntries_[found->second] = true;
}

void ObjectsRead::index(QPDF& pdf)
{
    // The table is copied once here; only the compact index stays.
    {
        const auto table = pdf.getXRefTable();
        entries_.reserve(table.size());
        for (const auto& [og, entry] : table) {
            // Only type 1 (in the file) and type 2 (in an object stream) entries are copied; any
            // other entry is left out, so read() answers true for its number.
            if (entry.getType() == 1)
                entries_.push_back({og.getObj(), og.getGen(), 0, static_cast<std::uint64_t>(entry.getOffset())});
            else if (entry.getType() == 2)
                entries_.push_back({og.getObj(), og.getGen(), entry.getObjStreamNumber(),
                                    static_cast<std::uint64_t>(entry.getObjStreamIndex())});
        }
    }
    // The table is ordered by number and generation, and so is the copy.
    readEntries_.assign(entries_.size(), false);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].stream == 0)
            byOffset_.emplace_back(entries_[i].offset, i);
    }
    std::sort(byOffset_.begin(), byOffset_.end());
    indexed_ = true;
    // Offsets sought while qpdf read the table are marked only now that the entries are known.
    for (qpdf_offset_t offset : pending_)
        mark(offset);
    pending_.clear();
    pending_.shrink_to_fit();

    if (!entries_.empty()) {
        highest_ = entries_.back().number;
        highestObject_ = QPDFObjGen(entries_.back().number, entries_.back().generation);
    }
    auto size = pdf.getTrailer().getKey("/Size");
    // Example: a table whose highest entry is 10 with /Size 50 gives highest 49 at generation 0; a
    // /Size of 11 or less, or one within roomForNewObjects of INT_MAX, is ignored.
    if (size.isInteger() && size.getIntValue() - 1 > highest_ && size.getIntValue() < INT_MAX - roomForNewObjects) {
        highest_ = static_cast<int>(size.getIntValue() - 1);
        highestObject_ = QPDFObjGen(highest_, 0);
    }
}

const ObjectsRead::Entry* ObjectsRead::entryOf(QPDFObjGen og) const
{
    auto found = std::lower_bound(entries_.begin(), entries_.end(), og, [](const Entry& e, QPDFObjGen key) {
        return std::make_tuple(e.number, e.generation) < std::make_tuple(key.getObj(), key.getGen());
    });
    if (found == entries_.end() || found->number != og.getObj() || found->generation != og.getGen())
        return nullptr;
    return &*found;
}

bool ObjectsRead::read(QPDFObjGen og) const
{
    const Entry* entry = entryOf(og);
    if (entry == nullptr || rebuilt_)
        return true;
    // An object-stream member counts as read exactly when its stream's own entry, at generation 0,
    // is flagged.
    if (entry->stream != 0) {
        entry = entryOf(QPDFObjGen(entry->stream, 0));
        // A stream the table does not put in the file cannot be read.
        if (entry == nullptr || entry->stream != 0)
            return true;
    }
    return readEntries_[static_cast<std::size_t>(entry - entries_.data())];
}

std::optional<std::uint64_t> ObjectsRead::offsetOf(QPDFObjGen og) const
{
    const Entry* entry = entryOf(og);
    if (entry == nullptr || entry->stream != 0)
        return std::nullopt;
    return entry->offset;
}

} // namespace hoststandin::pdf
