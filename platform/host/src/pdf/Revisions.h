// What the updates after a signed revision of a PDF file change, judged on
// what a reader resolves.
//
// For each revision after the signed one, every object number whose
// resolution through that revision's chain of cross-reference sections
// differs from the revision before (its entry changed, or the object stream
// its entry points into did) is examined, whichever section defined it. What
// may follow a signature is not a change: a /DSS and what it holds,
// /Extensions of the catalog, a later signature or document time-stamp (its
// field, widget and what they hold, the entries that the page's /Annots and
// the form's /Fields gain for it, /SigFlags), and an update's own
// cross-reference stream and object streams. Anything else is: a changed,
// deleted or redefined (any generation) object of the signed revision or of
// what the document reached after it, an object at a number the signed
// revision refers to or that lies below its /Size, a new object that the
// document reaches through a change, a catalog, document information or
// encryption replaced, a visible document time-stamp, non-blank bytes after
// the last revision and a file that opens only after repair.
//
// The revisions after the signed one must make a plain chain
// (RevisionChain::brokenAt) and an object stream that an examined entry uses
// must hold each number once, at the index the entry names; otherwise the
// revisions cannot be told apart, which is a change too.
//
// The cost grows with the size of the updates, not with the document: what
// the signed revision holds is read once per signature, object by object,
// keeping numbers only (what was parsed is dropped as the reading goes), the
// updates' entries are kept apart from the signed revision's, and objects are
// parsed on demand.
#pragma once

#include "pdf/RevisionChain.h"
#include "pdf/SavedFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hoststandin::pdf {

// The revisions of `file`, as RevisionChain finds them.
std::vector<Revision> findRevisions(const std::shared_ptr<const SavedFile>& file);

// A signature or document time-stamp that verify lists and checks: what may
// be added for it in the update that its /ByteRange ends.
struct CheckedSignature {
    int field = 0;                // its field's object number
    int value = 0;                // its /V's object number
    std::uint64_t signedEnd = 0;  // where its /ByteRange ends
    // A document time-stamp's number, counting them from 1; 0 for a signature.
    std::size_t docTimeStamp = 0;
};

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
    // nothing but what may follow a signature came after it. `signatures` are
    // those a later update may add. A range that ends no revision (or a file
    // whose revisions are unknown) can be classified only when nothing but
    // blank bytes follows it.
    std::vector<std::string> after(std::uint64_t signedEnd, const std::vector<CheckedSignature>& signatures);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace hoststandin::pdf
