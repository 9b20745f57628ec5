#include "pdf/Revisions.h"

#include "pdf/ObjectResolver.h"
#include "pdf/PageTree.h"
#include "pdf/SavedFileInput.h"
#include "pdf/SignatureFields.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace hoststandin::pdf {
namespace {

// How far from the end of the file its last "%%EOF" is looked for.
constexpr std::uint64_t tailWindow = std::uint64_t{1} << 20;
// Changes listed per signature; more are counted.
constexpr std::size_t shownChanges = 20;

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string reference(int number, int generation)
{
    return std::to_string(number) + " " + std::to_string(generation) + " R";
}

int generationOf(const XrefEntry& entry)
{
    return entry.kind == XrefEntry::Kind::InFile ? entry.generation : 0;
}

// The number of a reference; 0 for a direct value.
int numberOf(QPDFObjectHandle value)
{
    return value.isInitialized() && value.isIndirect() ? value.getObjectID() : 0;
}

// A key of a dictionary, null for anything else.
QPDFObjectHandle keyOf(QPDFObjectHandle dictionary, const char* key)
{
    return dictionary.isDictionary() ? dictionary.getKey(key) : QPDFObjectHandle::newNull();
}

// The objects of one revision: what its entries resolve.
struct RevisionReader {
    ObjectResolver& objects;
    EntryView view;

    QPDFObjectHandle resolve(QPDFObjectHandle value) { return objects.resolve(view, value); }
    std::shared_ptr<const ParsedObject> object(int number) { return objects.object(view, number); }

    // The object, or null when it cannot be read either.
    std::shared_ptr<const ParsedObject> objectOrNull(int number)
    {
        try {
            return object(number);
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    QPDFObjectHandle resolveOrNull(QPDFObjectHandle value)
    {
        try {
            return resolve(value);
        } catch (const std::exception&) {
            return QPDFObjectHandle::newNull();
        }
    }

    QPDFObjectHandle resolveOrNull(QPDFObjGen reference)
    {
        try {
            return objects.resolve(view, reference);
        } catch (const std::exception&) {
            return QPDFObjectHandle::newNull();
        }
    }

    Resolve resolver()
    {
        return [this](QPDFObjectHandle value) { return resolveOrNull(value); };
    }

    ObjectOf objectOf()
    {
        return [this](QPDFObjGen reference) { return resolveOrNull(reference); };
    }
};

// The references inside a value, without following them; a catalog's /DSS
// and /Extensions are left out when `store` is false.
void referencesOf(QPDFObjectHandle value, std::vector<QPDFObjGen>& references, bool store = true)
{
    std::vector<QPDFObjectHandle> pending;
    if (!store && value.isDictionary()) {
        for (const auto& key : value.getKeys()) {
            if (key != "/DSS" && key != "/Extensions")
                pending.push_back(value.getKey(key));
        }
    } else {
        pending.push_back(value);
    }
    while (!pending.empty()) {
        QPDFObjectHandle item = pending.back();
        pending.pop_back();
        if (item.isIndirect()) {
            references.push_back(item.getObjGen());
        } else if (item.isArray()) {
            for (int i = 0; i < item.getArrayNItems(); ++i)
                pending.push_back(item.getArrayItem(i));
        } else if (item.isDictionary()) {
            for (const auto& key : item.getKeys())
                pending.push_back(item.getKey(key));
        }
    }
}

// The numbers that a value refers to, without following them.
void referencesOf(QPDFObjectHandle value, std::vector<int>& numbers, bool store = true)
{
    std::vector<QPDFObjGen> references;
    referencesOf(value, references, store);
    for (const auto& reference : references)
        numbers.push_back(reference.getObj());
}

// Visits what `start` reaches in a revision; `enter` is asked once for each
// number met and the walk goes through its object only when it answers true.
// Between objects the walk holds numbers only: with `trim`, the resolver may
// drop what it parsed as the walk goes (nothing it answered before the walk
// is then valid after it).
void walk(RevisionReader& reader, const std::vector<QPDFObjectHandle>& start, const std::function<bool(int)>& enter,
          bool trim = false)
{
    std::vector<QPDFObjGen> pending, found;
    for (auto item = start.rbegin(); item != start.rend(); ++item) {
        found.clear();
        referencesOf(*item, found);
        pending.insert(pending.end(), found.rbegin(), found.rend());
    }
    std::unordered_set<int> seen;
    while (!pending.empty()) {
        const QPDFObjGen reference = pending.back();
        pending.pop_back();
        if (!seen.insert(reference.getObj()).second || !enter(reference.getObj()))
            continue;
        found.clear();
        referencesOf(reader.resolveOrNull(reference), found);
        pending.insert(pending.end(), found.rbegin(), found.rend());
        if (trim)
            reader.objects.trim();
    }
}

// An object's text with its stream data: equal texts are equal objects.
std::string bodyOf(const ObjectResolver& objects, const ParsedObject& object)
{
    QPDFObjectHandle value = object.value;
    const std::string text = value.unparse();
    return object.stream ? text + "stream" + objects.rawData(object) : text;
}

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

// The change texts of one signature, each once, in order.
class ChangeList {
public:
    void add(const std::string& change)
    {
        if (seen_.insert(change).second)
            changes_.push_back(change);
    }
    std::vector<std::string> take()
    {
        if (changes_.size() > shownChanges) {
            const std::size_t more = changes_.size() - shownChanges;
            changes_.resize(shownChanges);
            changes_.push_back("and " + std::to_string(more) + " more change" + (more == 1 ? "" : "s"));
        }
        return std::move(changes_);
    }

private:
    std::vector<std::string> changes_;
    std::set<std::string> seen_;
};

// ---- The signed revision -----------------------------------------------------

// What a reader takes an object of the signed revision for, in the texts of
// changes ("page 2 content").
struct Role {
    enum class Kind : std::uint8_t {
        Catalog,
        Information,
        Form,
        FormFields,
        Store,
        Page,
        PageContent,
        PageResources,
        PageAnnotations,
        PageAnnotation,
        PageTree,
    };
    Kind kind = Kind::Catalog;
    std::size_t page = 0;  // from 1, for the page's own roles

    std::string text() const
    {
        const std::string onPage = "page " + std::to_string(page);
        switch (kind) {
        case Kind::Catalog: return "document catalog";
        case Kind::Information: return "document information";
        case Kind::Form: return "form";
        case Kind::FormFields: return "form fields";
        case Kind::Store: return "security store";
        case Kind::Page: return onPage;
        case Kind::PageContent: return onPage + " content";
        case Kind::PageResources: return onPage + " resources";
        case Kind::PageAnnotations: return onPage + " annotations";
        case Kind::PageAnnotation: return onPage + " annotation";
        case Kind::PageTree: return "page tree";
        }
        return std::string();
    }
};

// What the signed revision is made of, by object number: numbers only (no
// parsed object is held), so that reading it walks the whole revision with
// bounded memory.
struct SignedRevision {
    XrefEntries entries;  // what a reader of the signed bytes resolves
    QPDFObjectHandle trailer;
    std::int64_t size = 0;
    std::vector<int> referenced;                 // sorted
    std::unordered_map<int, Role> roles;         // what an object is, for a reader
    std::unordered_set<int> storeOnly;           // held by /DSS or /Extensions alone
    std::unordered_map<int, std::size_t> pages;        // page -> its number from 1
    std::unordered_map<int, std::size_t> annotations;  // an annotation of a page's /Annots -> that page
    std::unordered_map<int, std::size_t> annotsArrays; // a page's /Annots array -> that page

    const XrefEntry* definition(int number) const
    {
        auto found = entries.find(number);
        return found != entries.end() && found->second.defined() ? &found->second : nullptr;
    }
    bool refersTo(int number) const { return std::binary_search(referenced.begin(), referenced.end(), number); }
    bool claims(int number) const { return number < size || definition(number) != nullptr || refersTo(number); }
};

void addRole(SignedRevision& s, QPDFObjectHandle object, Role::Kind kind, std::size_t page = 0)
{
    if (numberOf(object) != 0)
        s.roles.emplace(numberOf(object), Role{kind, page});
}

// Every number that an object of the revision (or its trailer) refers to,
// reading the objects of one object stream together.
void collectReferences(SignedRevision& s, RevisionReader& reader)
{
    std::vector<const XrefEntry*> defined;
    for (const auto& [number, entry] : s.entries) {
        if (entry.defined())
            defined.push_back(&entry);
    }
    std::sort(defined.begin(), defined.end(), [](const XrefEntry* a, const XrefEntry* b) {
        return std::tie(a->kind, a->field, a->index) < std::tie(b->kind, b->field, b->index);
    });
    std::vector<int>& numbers = s.referenced;
    referencesOf(s.trailer, numbers);
    // One place in the file or in an object stream holds one object at most:
    // a hostile table that names it for many numbers is read there once.
    const XrefEntry* previous = nullptr;
    for (const XrefEntry* entry : defined) {
        if (previous != nullptr && std::tie(previous->kind, previous->field, previous->index) ==
                                       std::tie(entry->kind, entry->field, entry->index))
            continue;
        previous = entry;
        if (auto object = reader.objectOrNull(entry->number))
            referencesOf(object->value, numbers);
        reader.objects.trim();
        if (numbers.size() > 2 * defined.size()) {
            std::sort(numbers.begin(), numbers.end());
            numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        }
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    numbers.shrink_to_fit();
}

void collectPageRoles(SignedRevision& s, RevisionReader& reader, QPDFObjectHandle root)
{
    forEachPage(
        keyOf(reader.resolveOrNull(root), "/Pages"), reader.objectOf(),
        [&](QPDFObjectHandle page, std::size_t index) {
            const std::size_t number = index + 1;
            auto value = reader.resolveOrNull(page);
            addRole(s, page, Role::Kind::Page, number);
            if (numberOf(page) != 0)
                s.pages.emplace(numberOf(page), number);
            auto contents = keyOf(value, "/Contents");
            addRole(s, contents, Role::Kind::PageContent, number);
            auto contentArray = reader.resolveOrNull(contents);
            for (int c = 0; contentArray.isArray() && c < contentArray.getArrayNItems(); ++c)
                addRole(s, contentArray.getArrayItem(c), Role::Kind::PageContent, number);
            addRole(s, keyOf(value, "/Resources"), Role::Kind::PageResources, number);
            auto annots = keyOf(value, "/Annots");
            addRole(s, annots, Role::Kind::PageAnnotations, number);
            if (numberOf(annots) != 0)
                s.annotsArrays.emplace(numberOf(annots), number);
            auto annotArray = reader.resolveOrNull(annots);
            for (int a = 0; annotArray.isArray() && a < annotArray.getArrayNItems(); ++a) {
                addRole(s, annotArray.getArrayItem(a), Role::Kind::PageAnnotation, number);
                if (numberOf(annotArray.getArrayItem(a)) != 0)
                    s.annotations.emplace(numberOf(annotArray.getArrayItem(a)), number);
            }
            return true;
        },
        [&reader] { reader.objects.trim(); });
    walk(
        reader, {keyOf(reader.resolveOrNull(root), "/Pages")},
        [&](int number) {
            auto object = reader.objectOrNull(number);
            if (!object || !reader.resolveOrNull(keyOf(object->value, "/Kids")).isArray())
                return false;
            s.roles.emplace(number, Role{Role::Kind::PageTree, 0});
            return true;
        },
        true);
}

// The objects of the store that nothing else in the document reaches. Only a
// revision with a store has them: the rest of the document is walked then.
void collectStoreOnly(SignedRevision& s, RevisionReader& reader, QPDFObjectHandle root)
{
    std::unordered_set<int> store;
    auto catalog = reader.resolveOrNull(root);
    walk(
        reader, {keyOf(catalog, "/DSS"), keyOf(catalog, "/Extensions")},
        [&](int number) {
            store.insert(number);
            return true;
        },
        true);
    if (store.empty())
        return;
    catalog = reader.resolveOrNull(root);
    std::vector<QPDFObjectHandle> rest{keyOf(s.trailer, "/Info")};
    if (catalog.isDictionary()) {
        for (const auto& key : catalog.getKeys()) {
            if (key != "/DSS" && key != "/Extensions")
                rest.push_back(catalog.getKey(key));
        }
    }
    std::unordered_set<int> document{numberOf(root)};
    walk(reader, rest, [&](int number) { return document.insert(number).second; }, true);
    for (int number : store) {
        if (document.count(number) == 0)
            s.storeOnly.insert(number);
    }
}

// What the signed revision is made of. Every object of it is read, none is
// kept: what the resolver held before is no longer valid afterwards.
SignedRevision signedRevisionOf(const RevisionChain& chain, ObjectResolver& objects, std::size_t revision)
{
    SignedRevision s;
    s.entries = chain.resolve(revision);
    s.trailer = chain.named(revision).trailer;
    RevisionReader reader{objects, EntryView(s.entries)};
    auto size = reader.resolveOrNull(keyOf(s.trailer, "/Size"));
    if (size.isInteger())
        s.size = size.getIntValue();

    auto root = keyOf(s.trailer, "/Root");
    {
        auto catalog = reader.resolveOrNull(root);
        addRole(s, root, Role::Kind::Catalog);
        addRole(s, keyOf(s.trailer, "/Info"), Role::Kind::Information);
        auto form = keyOf(catalog, "/AcroForm");
        addRole(s, form, Role::Kind::Form);
        addRole(s, keyOf(reader.resolveOrNull(form), "/Fields"), Role::Kind::FormFields);
        addRole(s, keyOf(catalog, "/DSS"), Role::Kind::Store);
    }
    collectReferences(s, reader);
    collectPageRoles(s, reader, root);
    collectStoreOnly(s, reader, root);
    return s;
}

// ---- One update after it -----------------------------------------------------

// What an update adds for the signatures whose ranges end with it.
struct Excused {
    std::unordered_set<int> fields, widgets, values;
    std::unordered_map<int, int> fieldOf;  // widget -> its field
    std::vector<std::pair<int, std::size_t>> visibleStamps;  // widget -> document time-stamp number
};

// The catalog and form before and after an update.
struct Form {
    int root = 0;
    QPDFObjectHandle catalog, form;
    int formNumber = 0;
    int fieldsNumber = 0;
};

// The classification of the updates after one signed revision, one update
// at a time, with the entries as the revisions so far resolve them.
class UpdateClassifier {
public:
    UpdateClassifier(ObjectResolver& objects, const SignedRevision& s) : objects_(objects), s_(s), trailer_(s.trailer)
    {
        for (const auto& [number, entry] : s.entries) {
            if (entry.kind == XrefEntry::Kind::InStream)
                signedStreamUsers_[entry.field].push_back(number);
        }
    }

    // Adds the changes of the update that makes revision `revision` (from 0)
    // with its section; false when readers may resolve what it changes
    // otherwise than we do, so that nothing after it can be classified.
    bool classify(std::size_t revision, const XrefSection& section, const std::vector<CheckedSignature>& ending,
                  ChangeList& changes);

private:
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
    void examineAll(std::size_t revision, RevisionReader& before, RevisionReader& now, bool replaced);
    Form formOf(RevisionReader& reader, QPDFObjectHandle trailer);
    Excused excused(const std::vector<CheckedSignature>& ending, RevisionReader& before, RevisionReader& now);
    std::string examine(int number, RevisionReader& before, RevisionReader& now);
    std::string examineChanged(int number, const ParsedObject* old, const ParsedObject& current,
                               RevisionReader& before, RevisionReader& now);
    std::vector<std::string> formKeys(QPDFObjectHandle before, QPDFObjectHandle after, RevisionReader& was,
                                      RevisionReader& now);
    bool gainedOnly(QPDFObjectHandle before, QPDFObjectHandle after, const std::unordered_set<int>& added,
                    std::size_t page);
    void join(const std::vector<std::pair<int, bool>>& sources, std::vector<std::pair<int, bool>> reached,
              RevisionReader& now);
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
}

Form UpdateClassifier::formOf(RevisionReader& reader, QPDFObjectHandle trailer)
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
Excused UpdateClassifier::excused(const std::vector<CheckedSignature>& ending, RevisionReader& before,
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

// Whether a page's annotations only gained new widgets, which are then on that page.
bool UpdateClassifier::gainedOnly(QPDFObjectHandle before, QPDFObjectHandle after,
                                  const std::unordered_set<int>& added, std::size_t page)
{
    std::vector<int> gained;
    if (!onlyGained(before, after, added, gained))
        return false;
    for (int widget : gained) {
        if (s_.annotations.count(widget) == 0)
            annotations_.emplace(widget, page);
    }
    return true;
}

// The change that number `number` makes, if any.
std::string UpdateClassifier::examine(int number, RevisionReader& before, RevisionReader& now)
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
    return examineChanged(number, old.get(), *current, before, now);
}

// A changed object of the document: what may change in it for a new signature, or the change.
std::string UpdateClassifier::examineChanged(int number, const ParsedObject* old, const ParsedObject& current,
                                             RevisionReader& before, RevisionReader& now)
{
    const std::string what = described(number, generationOf(entryOf(number)), now);
    const auto previous = old != nullptr ? old->value : QPDFObjectHandle::newNull();
    const auto value = current.value;
    auto changedKeys = [&](std::vector<std::string> keys) {
        return keys.empty() ? std::string() : what + " was changed: " + joined(keys);
    };
    if (old == nullptr)
        return what + " was added";
    if (number == is_.root && number == was_.root) {
        auto keys = differingKeys(previous, value);
        erase(keys, "/DSS");
        erase(keys, "/Extensions");
        if (has(keys, "/AcroForm") && formKeys(was_.form, is_.form, before, now).empty())
            erase(keys, "/AcroForm");
        return changedKeys(keys);
    }
    auto page = s_.pages.find(number);
    if (page != s_.pages.end()) {
        auto keys = differingKeys(previous, value);
        if (has(keys, "/Annots") && gainedOnly(before.resolveOrNull(keyOf(previous, "/Annots")),
                                                now.resolveOrNull(keyOf(value, "/Annots")), excused_.widgets,
                                                page->second)) {
            erase(keys, "/Annots");
            const int annotsArray = numberOf(keyOf(value, "/Annots"));
            if (annotsArray != 0 && s_.annotsArrays.count(annotsArray) == 0)
                annotsArrays_.emplace(annotsArray, page->second);
        }
        return changedKeys(keys);
    }
    if (number == is_.formNumber && number == was_.formNumber)
        return changedKeys(formKeys(previous, value, before, now));
    std::vector<int> gained;
    if (number == is_.fieldsNumber || number == was_.fieldsNumber)
        return onlyGained(previous, value, excused_.fields, gained) ? std::string() : what + " was replaced";
    if (const std::size_t* annotsPage = pageOf(s_.annotsArrays, annotsArrays_, number))
        return gainedOnly(previous, value, excused_.widgets, *annotsPage) ? std::string() : what + " was replaced";
    if (excused_.fields.count(number) != 0 || excused_.widgets.count(number) != 0) {
        // A field of the form signed now: it gains its /V, and its own
        // widget (itself or a kid of it) an appearance.
        auto keys = differingKeys(previous, value);
        if (excused_.fields.count(number) != 0 && keyOf(previous, "/V").isNull() &&
            excused_.values.count(numberOf(keyOf(value, "/V"))) != 0)
            erase(keys, "/V");
        auto field = excused_.fieldOf.find(number);
        if (field != excused_.fieldOf.end() &&
            (field->second == number || numberOf(keyOf(previous, "/Parent")) == field->second))
            erase(keys, "/AP");
        return changedKeys(keys);
    }
    return what + " was replaced";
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

// Every changed number, what the document comes to reach through them (and
// through a replaced catalog or document information when `replaced`), and
// where a document time-stamp draws: the changes in found_, by number.
void UpdateClassifier::examineAll(std::size_t revision, RevisionReader& before, RevisionReader& now,
                                  bool replaced)
{
    found_.clear();
    std::vector<std::pair<int, bool>> sources, reached;
    for (int number : changed_) {
        std::string change;
        try {
            change = examine(number, before, now);
        } catch (const std::exception& e) {
            change = "revision " + std::to_string(revision + 1) + " cannot be read: " + e.what();
        }
        if (!change.empty())
            found_.emplace_back(number, change);
        const XrefEntry& entry = entryOf(number);
        if (protects(number) && entry.defined())
            sources.emplace_back(number, !change.empty());
        // The object stream a document object lies in is part of the
        // document from now on, and so is what its dictionary refers to.
        if (protects(number) && entry.kind == XrefEntry::Kind::InStream && entry.field <= INT32_MAX)
            reached.emplace_back(static_cast<int>(entry.field), false);
    }
    if (replaced) {
        reached.emplace_back(is_.root, true);
        reached.emplace_back(numberOf(keyOf(trailer_, "/Info")), true);
    }
    join(sources, reached, now);
    for (const auto& [widget, stamp] : excused_.visibleStamps) {
        if (const std::size_t* page = pageOf(s_.annotations, annotations_, widget))
            found_.emplace_back(widget, "document time-stamp " + std::to_string(stamp) + " draws on page " +
                                            std::to_string(*page));
    }
    std::stable_sort(found_.begin(), found_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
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

// ---- Bytes after the last revision ---------------------------------------------

std::unique_ptr<QPDF> readStrictly(const std::shared_ptr<const SavedFile>& file, std::uint64_t length)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->setAttemptRecovery(false);
    pdf->processInputSource(std::make_shared<SavedFileInput>(file, "the file", length));
    return pdf;
}

// The "N G obj" headers in some bytes, as "N G R" (a few, then a count).
std::vector<std::string> objectsIn(const std::string& bytes)
{
    std::vector<std::string> objects;
    std::size_t more = 0;
    for (std::size_t at = bytes.find("obj"); at != std::string::npos; at = bytes.find("obj", at + 3)) {
        if (at + 3 < bytes.size() && !isSpace(bytes[at + 3]) && bytes[at + 3] != '<' && bytes[at + 3] != '[' &&
            bytes[at + 3] != '(' && bytes[at + 3] != '/')
            continue;
        std::size_t p = at;
        auto digitsBefore = [&](std::size_t& q) {
            const std::size_t end = q;
            while (q > 0 && isDigit(bytes[q - 1]))
                --q;
            return end > q && end - q <= 10 ? bytes.substr(q, end - q) : std::string();
        };
        auto spacesBefore = [&](std::size_t& q) {
            const std::size_t end = q;
            while (q > 0 && isSpace(bytes[q - 1]))
                --q;
            return end > q;
        };
        if (!spacesBefore(p))
            continue;
        const std::string generation = digitsBefore(p);
        if (generation.empty() || !spacesBefore(p))
            continue;
        const std::string number = digitsBefore(p);
        if (number.empty() || (p > 0 && !isSpace(bytes[p - 1])))
            continue;
        if (objects.size() < 5)
            objects.push_back(number + " " + generation + " R");
        else
            ++more;
    }
    if (more > 0)
        objects.back() += " and " + std::to_string(more) + (more == 1 ? " more object" : " more objects");
    return objects;
}

} // namespace

std::vector<Revision> findRevisions(const std::shared_ptr<const SavedFile>& file)
{
    return RevisionChain(file).revisions();
}

struct LaterChanges::Impl {
    Impl(std::shared_ptr<const SavedFile> f) : file(std::move(f)), chain(file), objects(file) {}

    std::shared_ptr<const SavedFile> file;
    RevisionChain chain;
    ObjectResolver objects;
    std::optional<std::vector<std::string>> tail;
    std::uint64_t lastNonBlank = 0;  // just after the file's last byte that is not blank

    // Bytes after the last revision, and a file that needs repair to open.
    const std::vector<std::string>& tailChanges()
    {
        if (tail)
            return *tail;
        tail.emplace();
        const auto& revisions = chain.revisions();
        const std::uint64_t end = revisions.empty() ? 0 : revisions.back().end;
        if (!revisions.empty() && lastNonBlank > end) {
            const std::uint64_t count = lastNonBlank - end;
            tail->push_back(std::to_string(count) + (count == 1 ? " byte" : " bytes") +
                            " after the end of the last revision");
            std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, 16 * tailWindow)), '\0');
            if (file->readAt(end, bytes.data(), bytes.size())) {
                for (const auto& object : objectsIn(bytes)) {
                    // "object 9 0 R and 3 more objects were appended"
                    const bool several = object.find(" more object") != std::string::npos;
                    tail->push_back("object " + object + (several ? " were" : " was") +
                                    " appended without a cross-reference section");
                }
            }
        }
        try {
            readStrictly(file, file->length());
        } catch (const std::exception&) {
            tail->push_back("the file opens only after repair");
        }
        return *tail;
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
    }

    std::vector<std::string> after(std::uint64_t signedEnd, const std::vector<CheckedSignature>& signatures)
    {
        ChangeList changes;
        if (signedEnd >= lastNonBlank)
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
        for (const auto& change : tailChanges())
            changes.add(change);
        return changes.take();
    }
};

LaterChanges::LaterChanges(std::shared_ptr<const SavedFile> file) : impl_(std::make_unique<Impl>(std::move(file)))
{
    // Trailing white space and NULs after the last revision are tolerated.
    std::uint64_t end = impl_->file->length();
    char block[4096];
    for (bool blank = true; blank && end > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end, sizeof block));
        if (!impl_->file->readAt(end - n, block, n))
            break;
        std::size_t i = n;
        while (i > 0 && isSpace(block[i - 1]))
            --i;
        blank = i == 0;
        end -= n - i;
    }
    impl_->lastNonBlank = end;
}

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
