// The revisions of a PDF file and what the updates after a signed one change.
//
// A file is its first revision followed by one incremental update per later
// revision; each revision ends with its cross-reference section, "startxref",
// the offset of a section and "%%EOF". The revisions are found by following the
// /Prev chain of the sections from the file's last "startxref ... %%EOF": a
// section ends a revision when the "startxref" right after it names a section
// of the chain (a linearized file's first-page section, followed by
// "startxref 0", does not). Bytes after the last revision are not part of any.
#pragma once

#include "pdf/SavedFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hoststandin::pdf {

struct Revision {
    std::uint64_t eofEnd = 0;  // just after its "%%EOF"
    std::uint64_t end = 0;     // after the end of line that follows "%%EOF", when there is one
    // Whether a signed range that ends at `offset` ends exactly this revision.
    bool endsAt(std::uint64_t offset) const { return offset >= eofEnd && offset <= end; }
};

// The revisions of `file`, first to last. Empty when the chain of sections
// cannot be followed to its first section: the revisions are then unknown.
std::vector<Revision> findRevisions(const std::shared_ptr<const SavedFile>& file);

// What the updates after a signed revision change, by the object numbers each
// update's own cross-reference sections define, the document as each revision
// stood (read strictly from the bytes up to its end) and the bytes after the
// last revision. What may follow a signature is not a change: a /DSS and what
// it holds, /Extensions of the catalog, a later signature or document
// time-stamp (its field, widget and what they hold, the entries that the
// page's /Annots and the form's /Fields gain for it, /SigFlags), and an
// update's own cross-reference stream and the object streams its entries use.
// Anything else is: a later definition of a number that the signed revision
// defines or refers to, or that lies below its /Size (in any generation), a
// new object that the document reaches, a deleted object, a catalog or
// document information replaced, non-blank bytes after the last revision and
// a file that opens only after repair.
class LaterChanges {
public:
    explicit LaterChanges(std::shared_ptr<const SavedFile> file);
    ~LaterChanges();
    LaterChanges(const LaterChanges&) = delete;
    LaterChanges& operator=(const LaterChanges&) = delete;

    // The revisions, as findRevisions answers them.
    const std::vector<Revision>& revisions() const;

    // The changes after a signature whose range ends at `signedEnd`, one short
    // text each ("object 4 0 R (page 1 content) was replaced"); empty when
    // nothing but what may follow a signature came after it. A range that ends
    // no revision (or a file whose revisions are unknown) can be classified
    // only when nothing but blank bytes follows it.
    std::vector<std::string> after(std::uint64_t signedEnd);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace hoststandin::pdf
