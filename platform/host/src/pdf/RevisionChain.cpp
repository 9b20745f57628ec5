/*
 * Follows a PDF file's chain of cross-reference sections from its last "startxref ... %%EOF" back
 * through /Prev, reading each section once, and turns the sections whose own "startxref" names a
 * section of the chain into revisions, sorted by where their "%%EOF" ends. The constructor reads
 * the whole chain, drops free entries that change nothing, and bounds the kept entries by the
 * file's size. Any exception there leaves no sections and no revisions, only problem() and
 * overDeclared(). brokenAt() and resolve() then find sections by offset through byOffset_.
 * longestPrefixWithinBounds builds a fresh chain for each shorter prefix that ends at an earlier
 * "%%EOF".
 */
#include "pdf/RevisionChain.h"

#include "pdf/PdfSyntax.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <unordered_set>

namespace hoststandin::pdf {
namespace {

// The offset named by the file's last "startxref N %%EOF"; bytes after that
// "%%EOF" are not part of any revision but do not hide it.
std::uint64_t lastStartxref(const SavedFile& file, std::uint64_t size)
{
    // Only the last tailWindow bytes are searched, or all of a shorter prefix.
    const std::uint64_t length = std::min(size, tailWindow);
    std::string tail(static_cast<std::size_t>(length), '\0');
    if (!file.readAt(size - length, tail.data(), tail.size()))
        throw std::runtime_error("the file cannot be read");
    // Each "%%EOF" is tried from the last back. One at the very start of the window is passed
    // over, since nothing can precede it there. For "startxref\n1234\n%%EOF" the scan back meets
    // blanks, then the digits 1234, then blanks, then "startxref".
    for (std::size_t eof = tail.rfind("%%EOF"); eof != std::string::npos && eof > 0;
         eof = tail.rfind("%%EOF", eof - 1)) {
        std::size_t p = eof;
        while (p > 0 && isSpace(tail[p - 1]))
            --p;
        const std::size_t digitsEnd = p;
        while (p > 0 && isDigit(tail[p - 1]))
            --p;
        const std::size_t digits = p;
        while (p > 0 && isSpace(tail[p - 1]))
            --p;
        // At most 18 digits keep stoull from overflowing, and p < 9 leaves no room for
        // "startxref". A candidate that fails any of these tests gives way to the "%%EOF" before
        // it.
        if (digits == digitsEnd || digitsEnd - digits > 18 || p == digits || p < 9 ||
            tail.compare(p - 9, 9, "startxref") != 0)
            continue;
        const std::uint64_t offset = std::stoull(tail.substr(digits, digitsEnd - digits));
        // An offset at or past the prefix's end cannot hold a section of this prefix.
        if (offset >= size)
            throw std::runtime_error("startxref " + std::to_string(offset) + " points past the end of the file");
        return offset;
    }
    throw std::runtime_error("no \"startxref\" and \"%%EOF\" near the end of the file");
}

std::string at(std::uint64_t offset)
{
    return std::to_string(offset);
}

// Where the last "%%EOF" that begins before `limit` begins; none when there
// is none or the file cannot be read. Read a window at a time from `limit`
// back, each reaching a few bytes into the one after it.
std::optional<std::uint64_t> lastEofBefore(const SavedFile& file, std::uint64_t limit)
{
    constexpr std::uint64_t window = std::uint64_t{64} << 10;
    constexpr std::size_t marker = 5;  // "%%EOF"
    const std::uint64_t size = file.length();
    while (limit > 0) {
        const std::uint64_t from = limit > window ? limit - window : 0;
        // Reaching four bytes past `limit` finds a "%%EOF" that begins just before `limit` but
        // ends after it. The rfind position then admits only starts below `limit`: for limit
        // 100000 the read spans 34464 to 100004.
        const std::uint64_t to = std::min(size, limit + marker - 1);
        std::string bytes(static_cast<std::size_t>(to - from), '\0');
        if (!file.readAt(from, bytes.data(), bytes.size()))
            return std::nullopt;
        const std::size_t found = bytes.rfind("%%EOF", static_cast<std::size_t>(limit - from - 1));
        if (found != std::string::npos)
            return from + found;
        limit = from;
    }
    return std::nullopt;
}

} // namespace

RevisionChain::RevisionChain(const std::shared_ptr<const SavedFile>& file, std::uint64_t length)
{
    try {
        const std::uint64_t size = std::min(length, file->length());
        std::optional<std::uint64_t> next = lastStartxref(*file, size);
        reader_ = std::make_unique<XrefSectionReader>(file, size);
        // A 10 MiB file allows max(10000, 10485760 / 256 = 40960) sections.
        const std::uint64_t sectionLimit = std::max<std::uint64_t>(maxSections, size / sectionBytes);
        while (next) {
            if (*next >= size)
                throw std::runtime_error("/Prev " + at(*next) + " points past the end of the file");
            // A repeated offset means /Prev loops back into the chain. Stopping here ends the loop
            // and keeps each section read once.
            if (!byOffset_.emplace(*next, sections_.size()).second)
                throw std::runtime_error("/Prev " + at(*next) + " names a section of the chain again");
            if (sections_.size() >= sectionLimit)
                throw std::runtime_error("more than " + std::to_string(sectionLimit) + " sections");
            sections_.push_back(reader_->read(*next));
            next = sections_.back().prev;
        }
        // This needs the whole chain, because it walks from the oldest section, which is at the
        // back of sections_.
        keepWhatDefines(size);
    } catch (const std::exception& e) {
        // Every failure leaves no sections and so no revisions. Only a TooManyEntriesException
        // marks the chain over-declared, which longestPrefixWithinBounds checks.
        overDeclared_ = dynamic_cast<const TooManyEntriesException*>(&e) != nullptr;
        sections_.clear();
        byOffset_.clear();
        problem_ = std::string("the chain of cross-reference sections cannot be followed: ") + e.what();
        return;
    }
    // A section ends a revision only when the "startxref" after it names some section of the
    // chain.
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const auto& startxref = sections_[i].startxref;
        if (startxref && byOffset_.count(startxref->offset) != 0)
            ending_.push_back(i);
    }
    // In file order; two sections cannot end at the same "%%EOF" unless one
    // lies inside the other, and the first of the chain is kept.
    std::stable_sort(ending_.begin(), ending_.end(), [this](std::size_t a, std::size_t b) {
        return sections_[a].startxref->eofEnd < sections_[b].startxref->eofEnd;
    });
    // unique keeps the first of each run with the same eofEnd, and stable_sort left that run in
    // chain order, so the section met first from the file's end is kept.
    ending_.erase(std::unique(ending_.begin(), ending_.end(),
                              [this](std::size_t a, std::size_t b) {
                                  return sections_[a].startxref->eofEnd == sections_[b].startxref->eofEnd;
                              }),
                  ending_.end());
    for (std::size_t i : ending_)
        revisions_.push_back(Revision{sections_[i].startxref->eofEnd, sections_[i].startxref->end});
    if (revisions_.empty())
        problem_ = "no section of the chain ends a revision";
}

void RevisionChain::keepWhatDefines(std::uint64_t size)
{
    // A free entry changes what a reader resolves only for a number that an
    // earlier section defines; the others are not kept (a section that names
    // a number twice keeps its entries as they are, so that its reading stays
    // what readers make of it).
    std::unordered_set<int> defined;
    std::uint64_t kept = 0;
    // sections_ runs newest first, so the reverse walk starts at the oldest. `defined` then holds
    // what earlier sections define by the time a later one is trimmed.
    for (auto section = sections_.rbegin(); section != sections_.rend(); ++section) {
        auto& entries = section->entries;
        if (!section->definedTwice) {
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&defined](const XrefEntry& entry) {
                                             return !entry.defined() && defined.count(entry.number) == 0;
                                         }),
                          entries.end());
            entries.shrink_to_fit();
        }
        for (const auto& entry : entries) {
            if (entry.defined())
                defined.insert(entry.number);
        }
        kept += entries.size();
        // The running count is checked after each section, so a 1000-byte prefix throws at the
        // first section that brings the kept entries past 1000.
        if (kept > size)
            throw TooManyEntriesException("its sections hold more entries than the file's " +
                                          std::to_string(size) + " bytes can hold");
    }
}

const XrefSection& RevisionChain::sectionAt(std::uint64_t offset) const
{
    // Both at() calls throw std::out_of_range: one for an offset outside the chain, the other for
    // an index past the end.
    return sections_.at(byOffset_.at(offset));
}

const XrefSection& RevisionChain::ending(std::size_t revision) const
{
    return sections_.at(ending_.at(revision));
}

const XrefSection& RevisionChain::named(std::size_t revision) const
{
    return sectionAt(ending(revision).startxref->offset);
}

std::string RevisionChain::brokenAt(std::size_t revision) const
{
    const XrefSection& section = ending(revision);
    const std::uint64_t names = section.startxref->offset;
    // `revision` must be at least 1. For 0, revision - 1 wraps to a huge index and at() throws
    // std::out_of_range.
    const std::uint64_t before = revisions_.at(revision - 1).end;
    const std::uint64_t previous = named(revision - 1).offset;
    // The tests run in a fixed order, and the text of the first that fails is returned.
    if (names != section.offset)
        return "the revision that ends at byte " + at(revisions_[revision].eofEnd) +
               " names by startxref the section at " + at(names) + ", not its own at " + at(section.offset);
    if (section.offset < before)
        return "the cross-reference section at " + at(section.offset) + " lies inside the revision before it";
    if (!section.prev)
        return "the cross-reference section at " + at(section.offset) + " has no /Prev";
    if (*section.prev != previous)
        return "the cross-reference section at " + at(section.offset) + " names by /Prev the section at " +
               at(*section.prev) + ", not the previous revision's at " + at(previous);
    if (section.xrefStm && (*section.xrefStm < before || *section.xrefStm >= section.offset))
        return "the cross-reference section at " + at(section.offset) + " names by /XRefStm a stream at " +
               at(*section.xrefStm) + ", outside its update";
    if (section.definedTwice)
        return "the cross-reference section at " + at(section.offset) + " defines object " +
               std::to_string(*section.definedTwice) + " twice";
    if (!section.ambiguity.empty())
        return "the cross-reference section at " + at(section.offset) + " has a dictionary that readers may read "
               "otherwise: " + section.ambiguity;
    return std::string();
}

XrefEntries RevisionChain::resolve(std::size_t revision) const
{
    const std::uint64_t end = revisions_.at(revision).end;
    XrefEntries entries;
    // Every /Prev along this path was followed, each offset once, when the chain was built. So
    // sectionAt finds every section here and the loop ends.
    for (const XrefSection* section = &named(revision); section != nullptr;
         section = section->prev ? &sectionAt(*section->prev) : nullptr) {
        if (section->offset >= end)
            throw std::runtime_error("its cross-reference section at " + at(section->offset) + " lies after its end");
        for (const auto& entry : section->entries) {
            // emplace keeps the first entry of a number, and the sections come newest first, so
            // the newest entry wins. Number 0 is never taken.
            if (entry.number != 0)
                entries.emplace(entry.number, entry);
        }
    }
    return entries;
}

std::vector<Revision> findRevisions(const std::shared_ptr<const SavedFile>& file)
{
    // This is empty when the whole file's chain cannot be followed.
    return RevisionChain(file).revisions();
}

BoundedPrefix longestPrefixWithinBounds(const std::shared_ptr<const SavedFile>& file, std::size_t tries)
{
    // The prefix that ends at the file's last "%%EOF" has the file's own
    // chain: it is not tried.
    BoundedPrefix prefix;
    // The file's own last "%%EOF" is only the starting point: the first prefix tried ends at the
    // "%%EOF" before it.
    std::optional<std::uint64_t> eof = lastEofBefore(*file, file->length());
    while (eof && prefix.tried < tries) {
        eof = lastEofBefore(*file, *eof);
        if (!eof)
            break;
        // 5 is the length of "%%EOF". A CRLF, or a lone CR or LF, after it belongs to the prefix,
        // as Revision::end counts it.
        std::uint64_t end = *eof + 5;
        char line[2] = {};
        // `line` starts zeroed, so at the end of the file, where fewer than two bytes are read,
        // the missing bytes read as no end of line.
        if (!file->readAt(end, line, static_cast<std::size_t>(std::min<std::uint64_t>(2, file->length() - end))))
            break;
        if (line[0] == '\r' && line[1] == '\n')
            end += 2;
        else if (line[0] == '\n' || line[0] == '\r')
            end += 1;
        ++prefix.tried;
        const RevisionChain chain(file, end);
        // A prefix counts only when its own chain stays within bounds and its last revision ends
        // exactly where the prefix ends. Otherwise the next earlier "%%EOF" is tried, up to
        // `tries` times.
        if (!chain.overDeclared() && !chain.revisions().empty() && chain.revisions().back().end == end) {
            prefix.length = end;
            break;
        }
    }
    return prefix;
}

} // namespace hoststandin::pdf
