// The revisions of a PDF file and what a later one changed.
//
// A file is its first revision followed by one incremental update per later
// revision; each revision ends with its cross-reference section, "startxref",
// the offset of a section and "%%EOF". The revisions are found by following the
// /Prev chain of the sections from the file's last "startxref": a section ends a
// revision when the "startxref" right after it names a section of the chain (a
// linearized file's first-page section, followed by "startxref 0", does not).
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

// What the bytes after `signedEnd` change in the document as it stood there.
struct LaterChanges {
    // Nothing but the document security store changed: the catalog gained or
    // replaced /DSS (and /Extensions, which only declares what the file uses),
    // every new object belongs to that store or to the update's own structure
    // (cross-reference and object streams), and no object of the earlier
    // revision was changed or removed.
    bool onlySecurityStore = false;
    // What changed, for a reader to judge ("adds /DSS; changes 4 0 R (/Page)").
    std::string summary;
};

// Compares the document read from the file's first `signedEnd` bytes with the
// whole file. When either cannot be read as a PDF without repairs, the summary
// says so and onlySecurityStore stays false.
LaterChanges describeChangesAfter(const std::shared_ptr<const SavedFile>& file, std::uint64_t signedEnd);

} // namespace hoststandin::pdf
