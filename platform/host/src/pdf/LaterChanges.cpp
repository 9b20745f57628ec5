#include "pdf/LaterChanges.h"

#include "pdf/ChangeList.h"
#include "pdf/ObjectResolver.h"
#include "pdf/PdfSyntax.h"
#include "pdf/RepairedReading.h"
#include "pdf/SignedRevision.h"
#include "pdf/TailScan.h"

#include <algorithm>
#include <functional>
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
    void compareRepaired(std::size_t signedRevision, const SignedRevision& s, const UpdateClassifier& classifier,
                         ChangeList& changes)
    {
        if (guessed.empty())
            guessed = s.damage;
        if (s.damage.empty() && tail.strictOpening().complaint.empty() && !unlistedDefinitions(signedRevision))
            return;
        auto rootOf = [](QPDFObjectHandle trailer) {
            auto root = trailer.getKey("/Root");
            return root.isIndirect() ? root.getObjGen() : QPDFObjGen();
        };
        StrictReading strict{rootOf(s.trailer), rootOf(chain.ending(chain.revisions().size() - 1).trailer),
                             [&s](int number) -> const XrefEntry* {
                                 auto found = s.entries.find(number);
                                 return found != s.entries.end() ? &found->second : nullptr;
                             },
                             [&classifier](int number) { return classifier.lastEntry(number); },
                             [&classifier](int number) { return classifier.examined(number); }};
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

    // Every update after the signed revision `signedRevision`, in turn, until
    // one cannot be told apart from the revision before it.
    void classify(std::size_t signedRevision, const std::vector<CheckedSignature>& signatures, ChangeList& changes)
    {
        std::optional<SignedRevision> s;
        try {
            s = signedRevisionOf(chain, objects, signedRevision);
        } catch (const std::exception& e) {
            changes.add(std::string("the document as it stood at the signature cannot be read: ") + e.what());
            return;
        }
        UpdateClassifier classifier(objects, *s);
        const auto& revisions = chain.revisions();
        for (std::size_t r = signedRevision + 1; r < revisions.size(); ++r) {
            const std::string broken = chain.brokenAt(r);
            if (!broken.empty()) {
                changes.add("the revisions cannot be told apart (" + broken + ")");
                return;
            }
            std::vector<CheckedSignature> ending;
            for (const auto& signature : signatures) {
                if (revisions[r].endsAt(signature.signedEnd))
                    ending.push_back(signature);
            }
            try {
                if (!classifier.classify(r, chain.ending(r), ending, changes))
                    return;
            } catch (const std::exception& e) {
                changes.add("revision " + std::to_string(r + 1) + " cannot be read: " + e.what());
            }
        }
        compareRepaired(signedRevision, *s, classifier, changes);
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
            classify(*signedRevision, signatures, changes);
        // A file whose sections declare more entries than its bytes can hold
        // is not handed to a strict reader either (qpdf would build a table
        // of every entry declared): that cause is the change named above.
        if (chain.overDeclared())
            return changes.take();
        for (const auto& change : tail.changes(revisions))
            changes.add(change);
        return changes.take();
    }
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
