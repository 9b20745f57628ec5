#include "pdf/RevisionChain.h"

#include "pdf/PdfSyntax.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace hoststandin::pdf {
namespace {

// The offset named by the file's last "startxref N %%EOF"; bytes after that
// "%%EOF" are not part of any revision but do not hide it.
std::uint64_t lastStartxref(const SavedFile& file, std::uint64_t size)
{
    const std::uint64_t length = std::min(size, tailWindow);
    std::string tail(static_cast<std::size_t>(length), '\0');
    if (!file.readAt(size - length, tail.data(), tail.size()))
        throw std::runtime_error("the file cannot be read");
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
        if (digits == digitsEnd || digitsEnd - digits > 18 || p == digits || p < 9 ||
            tail.compare(p - 9, 9, "startxref") != 0)
            continue;
        const std::uint64_t offset = std::stoull(tail.substr(digits, digitsEnd - digits));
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

} // namespace

RevisionChain::RevisionChain(const std::shared_ptr<const SavedFile>& file)
{
    try {
        const std::uint64_t size = file->length();
        std::optional<std::uint64_t> next = lastStartxref(*file, size);
        reader_ = std::make_unique<XrefSectionReader>(file);
        while (next) {
            if (*next >= size)
                throw std::runtime_error("/Prev " + at(*next) + " points past the end of the file");
            if (!byOffset_.emplace(*next, sections_.size()).second)
                throw std::runtime_error("/Prev " + at(*next) + " names a section of the chain again");
            if (sections_.size() >= maxSections)
                throw std::runtime_error("more than " + std::to_string(maxSections) + " sections");
            sections_.push_back(reader_->read(*next));
            next = sections_.back().prev;
        }
    } catch (const std::exception& e) {
        sections_.clear();
        byOffset_.clear();
        problem_ = std::string("the chain of cross-reference sections cannot be followed: ") + e.what();
        return;
    }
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

const XrefSection& RevisionChain::sectionAt(std::uint64_t offset) const
{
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
    const std::uint64_t before = revisions_.at(revision - 1).end;
    const std::uint64_t previous = named(revision - 1).offset;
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
    for (const XrefSection* section = &named(revision); section != nullptr;
         section = section->prev ? &sectionAt(*section->prev) : nullptr) {
        if (section->offset >= end)
            throw std::runtime_error("its cross-reference section at " + at(section->offset) + " lies after its end");
        for (const auto& entry : section->entries) {
            if (entry.number != 0)
                entries.emplace(entry.number, entry);
        }
    }
    return entries;
}

std::vector<Revision> findRevisions(const std::shared_ptr<const SavedFile>& file)
{
    return RevisionChain(file).revisions();
}

} // namespace hoststandin::pdf
