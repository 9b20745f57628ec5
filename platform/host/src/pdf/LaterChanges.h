// What the updates after a signed revision of a PDF file change, judged on
// what a reader resolves.
//
// Each update after the signed one is classified in turn (UpdateClassifier);
// bytes after the last revision and a file that opens only after repair are
// changes too (TailScan). Where the file reads only by repair or guessing, or
// an update defines an object its own section does not name, what a reader
// that repairs the file shows before and after the updates is compared too
// (RepairedReading): what it shows changed, and the classification does not
// account for, is a change. The revisions after the signed one must make a
// plain chain (RevisionChain::brokenAt) and an object stream that an examined
// entry uses must hold each number once, at the index the entry names;
// otherwise the revisions cannot be told apart, which is a change too.
//
// Each update is classified once, against the newest signed revision before
// it; a signature gets the changes of every update after its own revision.
// Where the updates between two signatures change nothing signed, the later
// signed revision holds everything the earlier one did and what they added,
// so an update after both is judged against it no less strictly; where they
// do change something, the earlier signature lists that change already.
//
// The cost grows with the size of the updates, not with the document or the
// number of signatures: the first signed revision is read once, object by
// object, keeping numbers only (what was parsed is dropped as the reading
// goes); each later one is read from the one before and the objects the
// updates between them changed; the updates' entries are kept apart from the
// signed revision's, and objects are parsed on demand.
#pragma once

#include "pdf/RevisionChain.h"
#include "pdf/SavedFile.h"
#include "pdf/UpdateClassifier.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hoststandin::pdf {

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

    // How the file is damaged: cut short (or with bytes after its end), its
    // cross-reference lost, or an object of a signed revision that reads only
    // by guessing (not where its entry says...) as far as the calls of
    // after() so far found; empty when it reads as its cross-reference says.
    std::string damage();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace hoststandin::pdf
