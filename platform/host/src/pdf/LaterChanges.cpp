#include "pdf/LaterChanges.h"

#include "pdf/ChangeList.h"
#include "pdf/ObjectResolver.h"
#include "pdf/PdfSyntax.h"
#include "pdf/RepairedReading.h"
#include "pdf/SignedRevision.h"
#include "pdf/TailScan.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace hoststandin::pdf {

struct LaterChanges::Impl {
    explicit Impl(std::shared_ptr<const SavedFile> f) : file(std::move(f)), chain(file), objects(file), tail(file) {}

    std::shared_ptr<const SavedFile> file;
    RevisionChain chain;
    ObjectResolver objects;
    TailScan tail;
    // The first object of a signed revision that reads only by guessing, and why.
    std::string guessed;
    // For each revision once looked at, whether its update holds a definition
    // its own section does not name.
    std::unordered_map<std::size_t, bool> unlisted;

    // Every definition ("N G obj") in the bytes from `from` to `to`, read a
    // window at a time; a definition across two windows is found in the
    // first, whose window reaches a little into the next.
    void forEachDefinition(std::uint64_t from, std::uint64_t to, const std::function<void(const Definition&)>& visit)
    {
        constexpr std::uint64_t window = std::uint64_t{1} << 20, overlap = 32;
        for (std::uint64_t at = from; at < to; at += window) {
            std::string bytes(static_cast<std::size_t>(std::min(to, at + window + overlap) - at), '\0');
            if (!file->readAt(at, bytes.data(), bytes.size()))
                return;
            for (Definition definition : definitionsIn(bytes)) {
                if ((definition.offset == 0 && at != from) || definition.offset > window)
                    continue;
                definition.offset += at;
                visit(definition);
            }
        }
    }

    // Whether an update after `signedRevision` holds a definition that its
    // own section does not name there: a reader that repairs the file finds it.
    bool unlistedDefinitions(std::size_t signedRevision)
    {
        const auto& revisions = chain.revisions();
        for (std::size_t r = signedRevision + 1; r < revisions.size(); ++r) {
            auto known = unlisted.find(r);
            if (known != unlisted.end()) {
                if (known->second)
                    return true;
                continue;
            }
            const XrefSection& section = chain.ending(r);
            std::set<std::tuple<int, int, std::uint64_t>> listed;
            for (const auto& entry : section.entries) {
                if (entry.kind == XrefEntry::Kind::InFile)
                    listed.emplace(entry.number, entry.generation, entry.field);
            }
            bool found = false;
            forEachDefinition(revisions[r - 1].end, revisions[r].end, [&](const Definition& d) {
                const bool ownStream = d.offset == section.offset || (section.xrefStm && d.offset == *section.xrefStm);
                found = found || (!ownStream && listed.count({d.number, d.generation, d.offset}) == 0);
            });
            unlisted.emplace(r, found);
            if (found)
                return true;
        }
        return false;
    }

    // Where the file reads only by repair or guessing, or an update holds a
    // definition its own section does not name, what a reader that repairs
    // the file shows is compared too: what it shows changed after the signed
    // revision that the strict classification does not account for is a
    // change. A file that opens strictly, whose objects read where their
    // entries say and whose updates name what they define, is not read again.
    bool needsRepairedReading(std::size_t signedRevision, const SignedRevision& s)
    {
        return !s.damage.empty() || !tail.strictOpening().complaint.empty() || unlistedDefinitions(signedRevision);
    }

    void compareRepaired(std::size_t signedRevision, const SignedRevision& s, ChangeList& changes)
    {
        auto rootOf = [](QPDFObjectHandle trailer) {
            auto root = trailer.getKey("/Root");
            return root.isIndirect() ? root.getObjGen() : QPDFObjGen();
        };
        const std::size_t last = chain.revisions().size() - 1;
        if (!lastEntries)
            lastEntries = chain.resolve(last);
        StrictReading strict{rootOf(s.trailer), rootOf(chain.ending(last).trailer),
                             [&s](int number) -> const XrefEntry* {
                                 auto found = s.entries.find(number);
                                 return found != s.entries.end() ? &found->second : nullptr;
                             },
                             [this](int number) -> const XrefEntry* {
                                 auto found = lastEntries->find(number);
                                 return found != lastEntries->end() ? &found->second : nullptr;
                             },
                             [this, signedRevision](int number) {
                                 auto found = lastExamined.find(number);
                                 return found != lastExamined.end() && found->second > signedRevision;
                             }};
        std::vector<QPDFObjGen> unaccounted;
        try {
            unaccounted = unaccountedRepairs(file, chain.revisions().at(signedRevision).end, strict);
        } catch (const std::exception& e) {
            changes.add(std::string("the file reads only after repair, and a reader that repairs it cannot read "
                                    "it: ") + e.what());
            return;
        }
        for (const QPDFObjGen& object : unaccounted) {
            std::string text = "object " + reference(object.getObj(), object.getGen());
            auto role = s.roles.find(object.getObj());
            if (role != s.roles.end())
                text += " (" + role->second.text() + ")";
            changes.add(text + " reads otherwise once the file is repaired");
        }
    }

    std::string damage()
    {
        const bool endsWithEof = tail.endsWithEof();
        if (chain.revisions().empty())
            return endsWithEof ? "its cross-reference is lost (" + chain.problem() + ")"
                               : "it was cut short: it does not end with \"%%EOF\"";
        if (!endsWithEof)
            return "it does not end with \"%%EOF\": it was cut short, or bytes were appended after its end";
        const auto& strictly = tail.strictOpening();
        if (strictly.fails)
            return "its cross-reference is lost: it reads only when rebuilt (" + strictly.complaint + ")";
        return guessed.empty() ? std::string() : "it reads only after repair: " + guessed;
    }

    // What the updates after one signed revision change, up to the next
    // signed revision: each update of the chain is classified once, against
    // the newest signed revision before it.
    struct Segment {
        ChangeList changes;
        // Whether classifying stopped at an update that cannot be told apart
        // from the revision before it.
        bool stopped = false;
        // Whether what a repairing reader shows must be compared too, and
        // what that comparison found, once made.
        bool repairedReading = false;
        std::optional<std::vector<std::string>> repaired;
    };

    // Classifies updates signedRevision+1 .. until against signedRevision,
    // whose reading `s` holds (read here when it does not). Leaves in `s`
    // the reading of revision `until` when every update of the segment was
    // classified, and nothing otherwise.
    void classifySegment(std::size_t signedRevision, std::size_t until,
                         const std::vector<CheckedSignature>& signatures, Segment& segment,
                         std::optional<SignedRevision>& s)
    {
        if (!s) {
            try {
                s = signedRevisionOf(chain, objects, signedRevision);
            } catch (const std::exception& e) {
                segment.changes.add(std::string("the document as it stood at the signature cannot be read: ") +
                                    e.what());
                segment.stopped = true;
                return;
            }
        }
        if (guessed.empty())
            guessed = s->damage;
        segment.repairedReading = needsRepairedReading(signedRevision, *s);
        std::optional<SignedRevision> current = std::move(s);
        s.reset();
        UpdateClassifier classifier(objects, *current);
        std::vector<int> changed;
        bool whole = true;
        const auto& revisions = chain.revisions();
        for (std::size_t r = signedRevision + 1; r <= until; ++r) {
            const std::string broken = chain.brokenAt(r);
            if (!broken.empty()) {
                segment.changes.add("the revisions cannot be told apart (" + broken + ")");
                segment.stopped = true;
                return;
            }
            std::vector<CheckedSignature> ending;
            for (const auto& signature : signatures) {
                if (revisions[r].endsAt(signature.signedEnd))
                    ending.push_back(signature);
            }
            try {
                if (!classifier.classify(r, chain.ending(r), ending, segment.changes)) {
                    segment.stopped = true;
                    return;
                }
            } catch (const std::exception& e) {
                segment.changes.add("revision " + std::to_string(r + 1) + " cannot be read: " + e.what());
                whole = false;
            }
            for (int number : classifier.changedNumbers()) {
                lastExamined[number] = r;
                changed.push_back(number);
            }
        }
        if (!whole || until == signedRevision)
            return;
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        try {
            s = signedRevisionAfter(chain, objects, until, std::move(*current), classifier.updatedEntries(),
                                    changed);
        } catch (const std::exception&) {
            s.reset();  // the next segment reads its revision afresh
        }
    }

    // The segments of the revisions that the signatures sign, and of
    // `wanted`: classified anew when `wanted` was not among them.
    void classifyAll(const std::vector<CheckedSignature>& signatures, std::size_t wanted)
    {
        if (segments.count(wanted) != 0)
            return;
        std::set<std::size_t> bases{wanted};
        const auto& revisions = chain.revisions();
        for (const auto& signature : signatures) {
            for (std::size_t i = 0; i < revisions.size(); ++i) {
                if (revisions[i].endsAt(signature.signedEnd))
                    bases.insert(i);
            }
        }
        segments.clear();
        lastExamined.clear();
        std::optional<SignedRevision> s;
        for (auto base = bases.begin(); base != bases.end(); ++base) {
            const auto next = std::next(base);
            const std::size_t until = next != bases.end() ? *next : revisions.size() - 1;
            classifySegment(*base, until, signatures, segments[*base], s);
        }
    }

    // The changes after signed revision `signedRevision`: those of its own
    // segment and of every later one, and what a repairing reader shows.
    void changesAfter(std::size_t signedRevision, const std::vector<CheckedSignature>& signatures,
                      ChangeList& changes)
    {
        classifyAll(signatures, signedRevision);
        bool stopped = false;
        for (auto at = segments.find(signedRevision); at != segments.end(); ++at) {
            changes.addAll(at->second.changes);
            stopped = stopped || at->second.stopped;
        }
        Segment& own = segments.at(signedRevision);
        if (stopped || !own.repairedReading)
            return;
        if (!own.repaired) {
            ChangeList repaired;
            compareRepaired(signedRevision, signedRevisionOf(chain, objects, signedRevision), repaired);
            own.repaired = repaired.take();
        }
        for (const auto& change : *own.repaired)
            changes.add(change);
    }

    std::vector<std::string> after(std::uint64_t signedEnd, const std::vector<CheckedSignature>& signatures)
    {
        ChangeList changes;
        if (signedEnd >= tail.lastNonBlank())
            return {};
        const auto& revisions = chain.revisions();
        std::optional<std::size_t> signedRevision;
        for (std::size_t i = 0; i < revisions.size(); ++i) {
            if (revisions[i].endsAt(signedEnd))
                signedRevision = i;
        }
        if (revisions.empty())
            changes.add("what follows it cannot be told apart: " + chain.problem());
        else if (!signedRevision)
            changes.add("its signed range ends inside a revision: what follows it cannot be told apart");
        else
            changesAfter(*signedRevision, signatures, changes);
        // A file whose sections declare more entries than its bytes can hold
        // is not handed to a strict reader either (qpdf would build a table
        // of every entry declared): that cause is the change named above.
        if (chain.overDeclared())
            return changes.take();
        for (const auto& change : tail.changes(revisions))
            changes.add(change);
        return changes.take();
    }

    std::map<std::size_t, Segment> segments;  // by signed revision
    // For each number, the last revision whose update changed what it resolves to.
    std::unordered_map<int, std::size_t> lastExamined;
    // What the last revision resolves, read for the repaired comparison alone.
    std::optional<XrefEntries> lastEntries;
};

LaterChanges::LaterChanges(std::shared_ptr<const SavedFile> file) : impl_(std::make_unique<Impl>(std::move(file))) {}

LaterChanges::~LaterChanges() = default;

const std::vector<Revision>& LaterChanges::revisions() const
{
    return impl_->chain.revisions();
}

std::vector<std::string> LaterChanges::after(std::uint64_t signedEnd, const std::vector<CheckedSignature>& signatures)
{
    return impl_->after(signedEnd, signatures);
}

std::string LaterChanges::damage()
{
    return impl_->damage();
}

} // namespace hoststandin::pdf
