// The revisions of a PDF file, found by following its chain of
// cross-reference sections.
//
// A file is its first revision followed by one incremental update per later
// revision; each revision ends with its cross-reference section, "startxref",
// the offset of a section and "%%EOF". The chain is followed by /Prev from
// the section that the file's last "startxref ... %%EOF" names, reading each
// section once: a section ends a revision when the "startxref" right after it
// names a section of the chain (a linearized file's first-page section,
// followed by "startxref 0", does not). Bytes after the last revision are not
// part of any.
//
// A reader of the file up to the end of a revision starts at the section that
// revision's "startxref" names and follows /Prev from there: resolve() gives
// what it finds for each object number. An update that follows a revision is
// told apart from it only when the chain is plain there (brokenAt()).
//
// What the chain keeps is bounded by the file's bytes, not by what its
// sections declare (XrefSectionReader): a free entry is kept only where it
// hides a definition of an earlier section, and sections that hold more
// entries than the file has bytes make a chain that cannot be followed
// (overDeclared()). A reader that builds a table of every entry declared
// (qpdf does) is handed only an earlier revision of such a file
// (longestPrefixWithinBounds).
#pragma once

#include "pdf/SavedFile.h"
#include "pdf/XrefSection.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace hoststandin::pdf {

struct Revision {
    std::uint64_t eofEnd = 0;  // just after its "%%EOF"
    std::uint64_t end = 0;     // after the end of line that follows "%%EOF", when there is one
    // Whether a signed range that ends at `offset` ends exactly this revision.
    bool endsAt(std::uint64_t offset) const { return offset >= eofEnd && offset <= end; }
};

class RevisionChain {
public:
    // A chain holds at most this many sections, or one per sectionBytes
    // bytes of the file when that is more (an update takes more bytes than
    // that): a longer chain cannot be followed.
    static constexpr std::size_t maxSections = 10000;
    static constexpr std::uint64_t sectionBytes = 256;

    // The chain of the file's first `length` bytes (an earlier revision of
    // it), or of all of it when it is shorter.
    explicit RevisionChain(const std::shared_ptr<const SavedFile>& file, std::uint64_t length = UINT64_MAX);

    // The revisions, first to last; empty when the chain of sections cannot
    // be followed to its first section (problem() says why).
    const std::vector<Revision>& revisions() const { return revisions_; }
    const std::string& problem() const { return problem_; }
    // Whether the chain cannot be followed because its sections declare more
    // entries than the file's bytes can hold (problem() says where), rather
    // than for any other damage, which readers that repair a file mend.
    bool overDeclared() const { return overDeclared_; }

    // The section right before the "startxref" that ends `revision`, and the
    // section that "startxref" names (the same one in a plain chain).
    const XrefSection& ending(std::size_t revision) const;
    const XrefSection& named(std::size_t revision) const;

    // What makes `revision` (from 1) more than one plain update of the
    // revision before it, as a short text with the offset concerned; empty
    // when it is one. A plain update is exactly one section, lying after the
    // end of the revision before it, whose "startxref" names that section,
    // whose /Prev names the section the revision before names, whose hybrid
    // /XRefStm stream lies inside the update, which defines no number twice,
    // and whose dictionaries read without guessing (no key named twice...).
    std::string brokenAt(std::size_t revision) const;

    // What a reader of the file up to the end of `revision` resolves for each
    // object number, following /Prev from the section its "startxref" names
    // (the newest entry of a number wins). Throws std::runtime_error when a
    // section of that chain lies after the revision's end.
    XrefEntries resolve(std::size_t revision) const;

private:
    const XrefSection& sectionAt(std::uint64_t offset) const;
    // Drops the free entries that change nothing, and throws
    // TooManyEntriesException when the sections hold more entries than a
    // file of `size` bytes can.
    void keepWhatDefines(std::uint64_t size);

    // Holds what the trailers refer to: it outlives the sections.
    std::unique_ptr<XrefSectionReader> reader_;
    std::vector<XrefSection> sections_;  // in chain order, the last one first
    std::unordered_map<std::uint64_t, std::size_t> byOffset_;
    std::vector<Revision> revisions_;
    std::vector<std::size_t> ending_;    // for each revision, its section in sections_
    std::string problem_;
    bool overDeclared_ = false;
};

// The revisions of `file`, as RevisionChain finds them.
std::vector<Revision> findRevisions(const std::shared_ptr<const SavedFile>& file);

// The longest prefix of a file that ends a revision ("%%EOF" and its end of
// line, the last revision its own chain finds) and whose chain stays within
// what its bytes can hold, for a file whose chain does not
// (RevisionChain::overDeclared). The prefixes that end at the `tries` last
// "%%EOF" before the file's last one are tried, from the end.
struct BoundedPrefix {
    std::optional<std::uint64_t> length;  // none when no prefix tried fits
    std::size_t tried = 0;                // how many prefixes were tried
};
BoundedPrefix longestPrefixWithinBounds(const std::shared_ptr<const SavedFile>& file, std::size_t tries);

} // namespace hoststandin::pdf
