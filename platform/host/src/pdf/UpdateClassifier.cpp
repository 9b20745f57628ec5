#include "pdf/UpdateClassifier.h"

#include "pdf/PdfSyntax.h"
#include "pdf/SignatureFields.h"

#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>

namespace hoststandin::pdf {
namespace {

// The keys whose values differ between two dictionaries (either may be null).
std::vector<std::string> differingKeys(QPDFObjectHandle before, QPDFObjectHandle after)
{
    std::set<std::string> keys;
    for (auto* d : {&before, &after}) {
        if (d->isDictionary()) {
            for (const auto& key : d->getKeys())
                keys.insert(key);
        }
    }
    std::vector<std::string> differing;
    for (const auto& key : keys) {
        if (keyOf(before, key.c_str()).unparse() != keyOf(after, key.c_str()).unparse())
            differing.push_back(key);
    }
    return differing;
}

void erase(std::vector<std::string>& keys, const std::string& key)
{
    keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
}

bool has(const std::vector<std::string>& keys, const std::string& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Whether the array `after` holds every item of `before` (an array, or null
// for none) and otherwise only references to numbers of `added`, which go
// into `gained`.
bool onlyGained(QPDFObjectHandle before, QPDFObjectHandle after, const std::unordered_set<int>& added,
                std::vector<int>& gained)
{
    if (!after.isArray() || (!before.isArray() && !before.isNull()))
        return false;
    std::multiset<std::string> items;
    for (int i = 0; before.isArray() && i < before.getArrayNItems(); ++i)
        items.insert(before.getArrayItem(i).unparse());
    std::vector<int> newItems;
    for (int i = 0; i < after.getArrayNItems(); ++i) {
        auto item = after.getArrayItem(i);
        auto found = items.find(item.unparse());
        if (found != items.end())
            items.erase(found);
        else if (added.count(numberOf(item)) != 0)
            newItems.push_back(numberOf(item));
        else
            return false;
    }
    if (!items.empty())
        return false;
    gained.insert(gained.end(), newItems.begin(), newItems.end());
    return true;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// A catalog, document information or encryption that the trailer replaces.
std::vector<std::string> trailerChanges(QPDFObjectHandle before, QPDFObjectHandle after)
{
    std::vector<std::string> changes;
    auto root = keyOf(after, "/Root");
    if (keyOf(before, "/Root").unparse() != root.unparse())
        changes.push_back("the document catalog was replaced by object " +
                          reference(numberOf(root), root.isIndirect() ? root.getGeneration() : 0));
    if (keyOf(before, "/Info").unparse() != keyOf(after, "/Info").unparse())
        changes.push_back("the document information (/Info) was replaced");
    if (keyOf(before, "/Encrypt").unparse() != keyOf(after, "/Encrypt").unparse())
        changes.push_back("the encryption (/Encrypt) was replaced");
    return changes;
}

} // namespace

UpdateClassifier::UpdateClassifier(ObjectResolver& objects, const SignedRevision& s)
    : objects_(objects), s_(s), trailer_(s.trailer)
{
    for (const auto& [number, entry] : s.entries) {
        if (entry.kind == XrefEntry::Kind::InStream)
            signedStreamUsers_[entry.field].push_back(number);
    }
}

// The update's entries into the map; the numbers whose resolution changes
// are those whose entry changed and those in an object stream that did.
std::vector<int> UpdateClassifier::usersOf(std::uint64_t stream) const
{
    std::vector<int> users;
    auto signedUsers = signedStreamUsers_.find(stream);
    if (signedUsers != signedStreamUsers_.end()) {
        for (int number : signedUsers->second) {
            if (updated_.count(number) == 0)
                users.push_back(number);
        }
    }
    auto updatedUsers = updatedStreamUsers_.find(stream);
    if (updatedUsers != updatedStreamUsers_.end())
        users.insert(users.end(), updatedUsers->second.begin(), updatedUsers->second.end());
    return users;
}

const std::size_t* UpdateClassifier::pageOf(const std::unordered_map<int, std::size_t>& signedPages,
                                            const std::unordered_map<int, std::size_t>& gained, int number) const
{
    auto found = signedPages.find(number);
    if (found != signedPages.end())
        return &found->second;
    found = gained.find(number);
    return found != gained.end() ? &found->second : nullptr;
}

void UpdateClassifier::apply(const XrefSection& section)
{
    replaced_.clear();
    std::unordered_set<int> seen;
    for (const auto& entry : section.entries) {
        if (entry.number == 0 || !seen.insert(entry.number).second)
            continue;
        auto found = updated_.find(entry.number);
        auto signedEntry = s_.entries.find(entry.number);
        const XrefEntry before = found != updated_.end()               ? found->second
                                 : signedEntry != s_.entries.end() ? signedEntry->second
                                                                     : XrefEntry::free(entry.number);
        if (before == entry)
            continue;
        replaced_.emplace(entry.number, before);
        auto previous = updated_.find(entry.number);
        if (previous != updated_.end() && previous->second.kind == XrefEntry::Kind::InStream)
            updatedStreamUsers_[previous->second.field].erase(entry.number);
        if (entry.kind == XrefEntry::Kind::InStream)
            updatedStreamUsers_[entry.field].insert(entry.number);
        updated_[entry.number] = entry;
    }
    std::vector<int> streams;
    for (const auto& [number, entry] : replaced_)
        streams.push_back(number);
    for (int stream : streams) {
        for (int user : usersOf(static_cast<std::uint64_t>(stream)))
            replaced_.emplace(user, entryOf(user));
    }
    changed_.clear();
    for (const auto& [number, entry] : replaced_)
        changed_.push_back(number);
    std::sort(changed_.begin(), changed_.end());
    examined_.insert(changed_.begin(), changed_.end());
}

UpdateClassifier::Form UpdateClassifier::formOf(RevisionReader& reader, QPDFObjectHandle trailer)
{
    Form f;
    auto root = keyOf(trailer, "/Root");
    f.root = numberOf(root);
    f.catalog = reader.resolve(root);
    auto form = keyOf(f.catalog, "/AcroForm");
    f.formNumber = numberOf(form);
    f.form = reader.resolve(form);
    f.fieldsNumber = numberOf(keyOf(f.form, "/Fields"));
    return f;
}

// The signatures of `ending` that this update adds as a later signature may
// be added: a signature field verify checks, whose /V is new in this update,
// with widgets that are /Widget annotations without actions.
UpdateClassifier::Excused UpdateClassifier::excused(const std::vector<CheckedSignature>& ending, RevisionReader& before,
                                  RevisionReader& now)
{
    Excused e;
    const Resolve resolve = now.resolver();
    for (const auto& signature : ending) {
        auto field = now.objectOrNull(signature.field);
        const XrefEntry* earlier = before.view.find(signature.value);
        if (!field || field->stream || numberOf(keyOf(field->value, "/V")) != signature.value ||
            (earlier != nullptr && earlier->defined()) || !isSignatureField(field->value, resolve))
            continue;
        std::vector<QPDFObjectHandle> widgets;
        if (!plainWidgetsOf(field->value, resolve, widgets))
            continue;
        e.fields.insert(signature.field);
        e.values.insert(signature.value);
        for (auto& widget : widgets) {
            const int number = widget.isIndirect() ? widget.getObjectID() : signature.field;
            e.widgets.insert(number);
            e.fieldOf.emplace(number, signature.field);
            if (signature.docTimeStamp != 0 && drawsSomething(widget, resolve))
                e.visibleStamps.emplace_back(number, signature.docTimeStamp);
        }
    }
    return e;
}

std::string UpdateClassifier::described(int number, int generation, RevisionReader& reader) const
{
    std::string text = "object " + reference(number, generation);
    auto role = s_.roles.find(number);
    if (role != s_.roles.end())
        return text + " (" + role->second.text() + ")";
    auto object = reader.objectOrNull(number);
    auto type = object ? reader.resolveOrNull(keyOf(object->value, "/Type")) : QPDFObjectHandle::newNull();
    return type.isName() ? text + " (" + type.getName() + ")" : text;
}

// The keys of a form that differ other than /Fields gaining new signatures and /SigFlags.
std::vector<std::string> UpdateClassifier::formKeys(QPDFObjectHandle before, QPDFObjectHandle after,
                                                    RevisionReader& was, RevisionReader& now)
{
    auto keys = differingKeys(before, after);
    erase(keys, "/SigFlags");
    std::vector<int> gained;
    if (has(keys, "/Fields") && onlyGained(was.resolveOrNull(keyOf(before, "/Fields")),
                                           now.resolveOrNull(keyOf(after, "/Fields")), excused_.fields, gained))
        erase(keys, "/Fields");
    return keys;
}

// Whether a page's annotations only gained new widgets, which are then on
// that page (into `placed`).
bool UpdateClassifier::gainedOnly(QPDFObjectHandle before, QPDFObjectHandle after,
                                  const std::unordered_set<int>& added, std::size_t page,
                                  std::vector<std::pair<int, std::size_t>>& placed) const
{
    std::vector<int> gained;
    if (!onlyGained(before, after, added, gained))
        return false;
    for (int widget : gained) {
        if (s_.annotations.count(widget) == 0)
            placed.emplace_back(widget, page);
    }
    return true;
}

// The change that number `number` makes, if any.
std::string UpdateClassifier::examine(int number, RevisionReader& before, RevisionReader& now,
                                      std::vector<std::pair<int, std::size_t>>& placed)
{
    const XrefEntry& entry = entryOf(number);
    const XrefEntry& was = replaced_.at(number);
    const XrefEntry* signedEntry = s_.definition(number);
    if (!entry.defined()) {
        if (signedEntry != nullptr || (joined_.count(number) != 0 && was.defined()))
            return described(number, generationOf(was.defined() ? was : *signedEntry), before) + " was deleted";
        return std::string();
    }
    const int generation = generationOf(entry);
    if (s_.claims(number) && signedEntry == nullptr)
        return "object " + reference(number, generation) +
               (s_.refersTo(number) ? " (defined at a number the signed revision refers to)"
                                    : " (at a number below the signed revision's /Size)") +
               " was added";
    if (signedEntry != nullptr && generationOf(*signedEntry) != generation)
        return described(number, generationOf(*signedEntry), before) + " was redefined with generation " +
               std::to_string(generation);
    if (!protects(number))
        return std::string();
    auto old = was.defined() ? before.object(number) : nullptr;
    auto current = now.object(number);
    if (old && bodyOf(objects_, *old) == bodyOf(objects_, *current))
        return std::string();
    return examineChanged(Changed{number, described(number, generation, now),
                                  old ? old->value : QPDFObjectHandle::newNull(), current->value, before, now,
                                  placed},
                          old == nullptr);
}

// A changed object of the document: what may change in it for a new
// signature, by the first rule that is about it, or the change.
std::string UpdateClassifier::examineChanged(Changed changed, bool added)
{
    if (added)
        return changed.what + " was added";
    static constexpr Rule rules[] = {
        &UpdateClassifier::catalogChange, &UpdateClassifier::pageChange,        &UpdateClassifier::formChange,
        &UpdateClassifier::fieldsChange,  &UpdateClassifier::annotationsChange, &UpdateClassifier::signedFieldChange,
    };
    for (Rule rule : rules) {
        if (auto change = (this->*rule)(changed))
            return *change;
    }
    return changed.what + " was replaced";
}

namespace {

// The change text of the keys that differ; empty when none do.
std::string changedKeys(const std::string& what, const std::vector<std::string>& keys)
{
    return keys.empty() ? std::string() : what + " was changed: " + joined(keys);
}

} // namespace

// The catalog gains /DSS, /Extensions and form fields for new signatures.
std::optional<std::string> UpdateClassifier::catalogChange(const Changed& c)
{
    if (c.number != is_.root || c.number != was_.root)
        return std::nullopt;
    auto keys = differingKeys(c.previous, c.value);
    erase(keys, "/DSS");
    erase(keys, "/Extensions");
    if (has(keys, "/AcroForm") && formKeys(was_.form, is_.form, c.before, c.now).empty())
        erase(keys, "/AcroForm");
    return changedKeys(c.what, keys);
}

// A page of the signed revision gains the widgets of new signatures.
std::optional<std::string> UpdateClassifier::pageChange(const Changed& c)
{
    auto page = s_.pages.find(c.number);
    if (page == s_.pages.end())
        return std::nullopt;
    auto keys = differingKeys(c.previous, c.value);
    if (has(keys, "/Annots") && gainedOnly(c.before.resolveOrNull(keyOf(c.previous, "/Annots")),
                                            c.now.resolveOrNull(keyOf(c.value, "/Annots")), excused_.widgets,
                                            page->second, c.placed)) {
        erase(keys, "/Annots");
        const int annotsArray = numberOf(keyOf(c.value, "/Annots"));
        if (annotsArray != 0 && s_.annotsArrays.count(annotsArray) == 0)
            annotsArrays_.emplace(annotsArray, page->second);
    }
    return changedKeys(c.what, keys);
}

std::optional<std::string> UpdateClassifier::formChange(const Changed& c)
{
    if (c.number != is_.formNumber || c.number != was_.formNumber)
        return std::nullopt;
    return changedKeys(c.what, formKeys(c.previous, c.value, c.before, c.now));
}

// The form's /Fields array gains the fields of new signatures.
std::optional<std::string> UpdateClassifier::fieldsChange(const Changed& c)
{
    if (c.number != is_.fieldsNumber && c.number != was_.fieldsNumber)
        return std::nullopt;
    std::vector<int> gained;
    return onlyGained(c.previous, c.value, excused_.fields, gained) ? std::string() : c.what + " was replaced";
}

// A page's /Annots array gains the widgets of new signatures.
std::optional<std::string> UpdateClassifier::annotationsChange(const Changed& c)
{
    const std::size_t* page = pageOf(s_.annotsArrays, annotsArrays_, c.number);
    if (page == nullptr)
        return std::nullopt;
    return gainedOnly(c.previous, c.value, excused_.widgets, *page, c.placed) ? std::string()
                                                                               : c.what + " was replaced";
}

// A field of the form signed now: it gains its /V, and its own widget
// (itself or a kid of it) an appearance.
std::optional<std::string> UpdateClassifier::signedFieldChange(const Changed& c)
{
    if (excused_.fields.count(c.number) == 0 && excused_.widgets.count(c.number) == 0)
        return std::nullopt;
    auto keys = differingKeys(c.previous, c.value);
    if (excused_.fields.count(c.number) != 0 && keyOf(c.previous, "/V").isNull() &&
        excused_.values.count(numberOf(keyOf(c.value, "/V"))) != 0)
        erase(keys, "/V");
    auto field = excused_.fieldOf.find(c.number);
    if (field != excused_.fieldOf.end() &&
        (field->second == c.number || numberOf(keyOf(c.previous, "/Parent")) == field->second))
        erase(keys, "/AP");
    return changedKeys(c.what, keys);
}

// What the document reaches through the objects of this update joins it:
// the references of `sources` (changed objects of the document, true when
// their change is one) and the numbers of `reached`. A new object that joins
// through a change is a change of its own.
void UpdateClassifier::join(const std::vector<std::pair<int, bool>>& sources,
                            std::vector<std::pair<int, bool>> reached, RevisionReader& now)
{
    std::vector<int> numbers;
    auto referencesFrom = [&](int number, bool changing) {
        auto object = now.objectOrNull(number);
        if (!object)
            return;
        numbers.clear();
        referencesOf(object->value, numbers, number != is_.root);
        for (int next : numbers) {
            if (!protects(next))
                reached.emplace_back(next, changing);
        }
    };
    for (const auto& [number, changing] : sources)
        referencesFrom(number, changing);
    while (!reached.empty()) {
        const auto [number, changing] = reached.back();
        reached.pop_back();
        if (number == 0 || protects(number))
            continue;
        joined_.insert(number);
        auto was = replaced_.find(number);
        if (changing && was != replaced_.end() && !was->second.defined() && entryOf(number).defined())
            found_.emplace_back(number, described(number, generationOf(entryOf(number)), now) + " was added");
        referencesFrom(number, changing);
    }
}

// Why readers may resolve a changed number otherwise than we do: an object
// stream that a changed entry uses does not tell which object it holds, or a
// changed object reads only by guessing (a dictionary that names a key twice
// is read by some readers with the first value, by others with the last);
// empty when none.
std::string UpdateClassifier::readingProblem(RevisionReader& now) const
{
    for (int number : changed_) {
        const XrefEntry& entry = entryOf(number);
        if (entry.kind == XrefEntry::Kind::InStream) {
            const std::string problem = objects_.objectStreamProblem(now.view, entry);
            if (!problem.empty())
                return problem;
        }
        auto object = entry.defined() ? now.objectOrNull(number) : nullptr;
        if (object && !object->ambiguity.empty())
            return "object " + reference(number, generationOf(entry)) + " reads otherwise in other readers: " +
                   object->ambiguity;
    }
    return std::string();
}

// Every changed number, what the document comes to reach through them (and
// through a replaced catalog or document information when `replaced`), and
// where a document time-stamp draws: the changes in found_, by number.
void UpdateClassifier::examineAll(std::size_t revision, RevisionReader& before, RevisionReader& now,
                                  bool replaced)
{
    found_.clear();
    Examination examination = examineEach(revision, before, now);
    if (replaced) {
        examination.reached.emplace_back(is_.root, true);
        examination.reached.emplace_back(numberOf(keyOf(trailer_, "/Info")), true);
    }
    place(examination.placed);
    join(examination.sources, std::move(examination.reached), now);
    drawnStamps();
    std::stable_sort(found_.begin(), found_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The change of each changed number into found_.
UpdateClassifier::Examination UpdateClassifier::examineEach(std::size_t revision, RevisionReader& before,
                                                            RevisionReader& now)
{
    Examination examination;
    for (int number : changed_) {
        std::string change;
        try {
            change = examine(number, before, now, examination.placed);
        } catch (const std::exception& e) {
            change = "revision " + std::to_string(revision + 1) + " cannot be read: " + e.what();
        }
        if (!change.empty())
            found_.emplace_back(number, change);
        const XrefEntry& entry = entryOf(number);
        if (protects(number) && entry.defined())
            examination.sources.emplace_back(number, !change.empty());
        // The object stream a document object lies in is part of the
        // document from now on, and so is what its dictionary refers to.
        if (protects(number) && entry.kind == XrefEntry::Kind::InStream && entry.field <= INT32_MAX)
            examination.reached.emplace_back(static_cast<int>(entry.field), false);
    }
    return examination;
}

// The widgets that pages gained in this update are on those pages from now on.
void UpdateClassifier::place(const std::vector<std::pair<int, std::size_t>>& placed)
{
    for (const auto& [widget, page] : placed)
        annotations_.emplace(widget, page);
}

// A document time-stamp of this update whose widget draws on a page.
void UpdateClassifier::drawnStamps()
{
    for (const auto& [widget, stamp] : excused_.visibleStamps) {
        if (const std::size_t* page = pageOf(s_.annotations, annotations_, widget))
            found_.emplace_back(widget, "document time-stamp " + std::to_string(stamp) + " draws on page " +
                                            std::to_string(*page));
    }
}

bool UpdateClassifier::classify(std::size_t revision, const XrefSection& section,
                                const std::vector<CheckedSignature>& ending, ChangeList& changes)
{
    const QPDFObjectHandle previousTrailer = trailer_;
    trailer_ = section.trailer;
    apply(section);
    RevisionReader now{objects_, view()};
    RevisionReader before{objects_, view(&replaced_)};
    const std::string problem = readingProblem(now);
    if (!problem.empty()) {
        changes.add("the revisions cannot be told apart (" + problem + ")");
        return false;
    }
    const auto replaced = trailerChanges(previousTrailer, trailer_);
    // The revision before this update reads as the last one classified did.
    was_ = first_ ? formOf(before, previousTrailer) : is_;
    first_ = false;
    is_ = formOf(now, trailer_);
    excused_ = excused(ending, before, now);
    examineAll(revision, before, now, !replaced.empty());
    for (const auto& change : replaced)
        changes.add(change);
    for (const auto& [number, change] : found_)
        changes.add(change);
    return true;
}

} // namespace hoststandin::pdf
