#include "pdf/LaterChanges.h"

#include "pdf/ChangeList.h"
#include "pdf/ObjectResolver.h"
#include "pdf/SignedRevision.h"
#include "pdf/TailScan.h"

#include <optional>
#include <stdexcept>

namespace hoststandin::pdf {

struct LaterChanges::Impl {
    explicit Impl(std::shared_ptr<const SavedFile> f) : file(std::move(f)), chain(file), objects(file), tail(file) {}

    std::shared_ptr<const SavedFile> file;
    RevisionChain chain;
    ObjectResolver objects;
    TailScan tail;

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

} // namespace hoststandin::pdf
