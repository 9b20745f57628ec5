// The classification of the updates after one signed revision, one update
// at a time, with the entries as the revisions so far resolve them.
//
// For each update, every object number whose resolution differs from the
// revision before (its entry changed, or the object stream its entry points
// into did) is examined, whichever section defined it. What may follow a
// signature is not a change: a /DSS and what it holds, /Extensions of the
// catalog, a later signature or document time-stamp (its field, widget and
// what they hold, the entries that the page's /Annots and the form's /Fields
// gain for it, /SigFlags), and an update's own cross-reference stream and
// object streams. Anything else is: a changed, deleted or redefined (any
// generation) object of the signed revision or of what the document reached
// after it, an object at a number the signed revision refers to or that lies
// below its /Size, a new object that the document reaches through a change,
// a catalog, document information or encryption replaced, and a visible
// document time-stamp.
#pragma once

#include "pdf/ChangeList.h"
#include "pdf/ObjectResolver.h"
#include "pdf/RevisionReader.h"
#include "pdf/SignedRevision.h"
#include "pdf/XrefSection.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace hoststandin::pdf {

// A signature or document time-stamp that verify lists and checks: what may
// be added for it in the update that its /ByteRange ends.
struct CheckedSignature {
    int field = 0;                // its field's object number
    int value = 0;                // its /V's object number
    std::uint64_t signedEnd = 0;  // where its /ByteRange ends
    // A document time-stamp's number, counting them from 1; 0 for a signature.
    std::size_t docTimeStamp = 0;
};

class UpdateClassifier {
public:
    UpdateClassifier(ObjectResolver& objects, const SignedRevision& s);

    // Adds the changes of the update that makes revision `revision` (from 0)
    // with its section; false when readers may resolve what it changes
    // otherwise than we do, so that nothing after it can be classified.
    // `ending` are the signatures whose ranges end with this update. Throws
    // std::runtime_error when the update's objects cannot be read.
    bool classify(std::size_t revision, const XrefSection& section, const std::vector<CheckedSignature>& ending,
                  ChangeList& changes);

    // Whether an update classified changed what `number` resolves to.
    bool examined(int number) const { return examined_.count(number) != 0; }
    // The numbers whose resolution the last update classified changed, sorted.
    const std::vector<int>& changedNumbers() const { return changed_; }
    // The entries that the updates classified changed, by number.
    const XrefEntries& updatedEntries() const { return updated_; }
    // The entry of a number in the last revision classified; null when it has none.
    const XrefEntry* lastEntry(int number) const
    {
        auto found = updated_.find(number);
        if (found != updated_.end())
            return &found->second;
        auto signedEntry = s_.entries.find(number);
        return signedEntry != s_.entries.end() ? &signedEntry->second : nullptr;
    }

private:
    // What an update adds for the signatures whose ranges end with it.
    struct Excused {
        std::unordered_set<int> fields, widgets, values;
        std::unordered_map<int, int> fieldOf;                    // widget -> its field
        std::vector<std::pair<int, std::size_t>> visibleStamps;  // widget -> document time-stamp number
    };

    // The catalog and form before and after an update.
    struct Form {
        int root = 0;
        QPDFObjectHandle catalog, form;
        int formNumber = 0;
        int fieldsNumber = 0;
    };

    // What examining the changed numbers of an update found besides the
    // changes: the changed objects of the document (true when their change
    // is one) and other numbers the document reaches through them, for
    // join(); and the widgets that pages of the signed revision gained.
    struct Examination {
        std::vector<std::pair<int, bool>> sources, reached;
        std::vector<std::pair<int, std::size_t>> placed;  // widget -> its page
    };

    // A changed object of the document, as a rule of examineChanged sees it.
    struct Changed {
        int number;
        std::string what;  // how the change texts name it
        QPDFObjectHandle previous, value;
        RevisionReader& before;
        RevisionReader& now;
        std::vector<std::pair<int, std::size_t>>& placed;
    };
    // A rule for what may change in an object for a new signature: the change
    // (empty for none) when the rule is the one for that object, nothing when
    // it is not.
    using Rule = std::optional<std::string> (UpdateClassifier::*)(const Changed&);

    bool protects(int number) const
    {
        return (s_.claims(number) && s_.storeOnly.count(number) == 0) || joined_.count(number) != 0;
    }

    // The entry of a number as the last revision classified resolves it (one
    // it has: throws std::out_of_range otherwise).
    const XrefEntry& entryOf(int number) const
    {
        auto found = updated_.find(number);
        return found != updated_.end() ? found->second : s_.entries.at(number);
    }
    // The entries as the last revision classified resolves them; with
    // `replaced`, those of the revision before the update being classified.
    EntryView view(const XrefEntries* replaced = nullptr) const
    {
        return replaced != nullptr ? EntryView(s_.entries, replaced, &updated_) : EntryView(s_.entries, &updated_);
    }
    // The numbers that object stream `stream` holds as the entries resolve them now.
    std::vector<int> usersOf(std::uint64_t stream) const;
    // The page that lists an annotation, or whose /Annots array `number` is.
    const std::size_t* pageOf(const std::unordered_map<int, std::size_t>& signedPages,
                              const std::unordered_map<int, std::size_t>& gained, int number) const;

    void apply(const XrefSection& section);
    std::string readingProblem(RevisionReader& now) const;
    Form formOf(RevisionReader& reader, QPDFObjectHandle trailer);
    Excused excused(const std::vector<CheckedSignature>& ending, RevisionReader& before, RevisionReader& now);

    // The steps of one update, in the order examineAll takes them.
    void examineAll(std::size_t revision, RevisionReader& before, RevisionReader& now, bool replaced);
    Examination examineEach(std::size_t revision, RevisionReader& before, RevisionReader& now);
    void place(const std::vector<std::pair<int, std::size_t>>& placed);
    void join(const std::vector<std::pair<int, bool>>& sources, std::vector<std::pair<int, bool>> reached,
              RevisionReader& now);
    void drawnStamps();

    std::string examine(int number, RevisionReader& before, RevisionReader& now,
                        std::vector<std::pair<int, std::size_t>>& placed);
    std::string examineChanged(Changed changed, bool added);
    std::optional<std::string> catalogChange(const Changed& c);
    std::optional<std::string> pageChange(const Changed& c);
    std::optional<std::string> formChange(const Changed& c);
    std::optional<std::string> fieldsChange(const Changed& c);
    std::optional<std::string> annotationsChange(const Changed& c);
    std::optional<std::string> signedFieldChange(const Changed& c);

    std::vector<std::string> formKeys(QPDFObjectHandle before, QPDFObjectHandle after, RevisionReader& was,
                                      RevisionReader& now);
    bool gainedOnly(QPDFObjectHandle before, QPDFObjectHandle after, const std::unordered_set<int>& added,
                    std::size_t page, std::vector<std::pair<int, std::size_t>>& placed) const;
    std::string described(int number, int generation, RevisionReader& reader) const;

    ObjectResolver& objects_;
    const SignedRevision& s_;
    XrefEntries updated_;  // the entries that the updates classified changed
    QPDFObjectHandle trailer_;
    // Object stream -> the numbers in it: as the signed revision resolves
    // them, and as the updates' entries put them.
    std::unordered_map<std::uint64_t, std::vector<int>> signedStreamUsers_;
    std::unordered_map<std::uint64_t, std::unordered_set<int>> updatedStreamUsers_;
    std::unordered_set<int> joined_;  // numbers the document came to reach after the signed revision
    std::unordered_set<int> examined_;  // numbers whose resolution an update changed
    // Annotations and /Annots arrays that later updates gave a page of the
    // signed revision, besides those it had (s_.annotations, s_.annotsArrays).
    std::unordered_map<int, std::size_t> annotations_, annotsArrays_;

    // The update being classified.
    bool first_ = true;
    XrefEntries replaced_;  // number -> its entry before the update (free when it had none)
    std::vector<int> changed_;
    Form was_, is_;
    Excused excused_;
    std::vector<std::pair<int, std::string>> found_;
};

} // namespace hoststandin::pdf
