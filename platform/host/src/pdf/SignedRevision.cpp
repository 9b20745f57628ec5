#include "pdf/SignedRevision.h"

#include "pdf/PageTree.h"
#include "pdf/PdfSyntax.h"
#include "pdf/RevisionReader.h"

#include <tuple>

namespace hoststandin::pdf {
namespace {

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
        try {
            if (auto object = reader.object(entry->number)) {
                referencesOf(object->value, numbers);
                if (s.damage.empty() && !object->ambiguity.empty())
                    s.damage = "object " + reference(entry->number, generationOf(*entry)) +
                               " reads only by guessing: " + object->ambiguity;
            }
        } catch (const std::exception& e) {
            if (s.damage.empty())
                s.damage = e.what();
        }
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
    // A path read by guessing may lead anywhere (to the value of a key named
    // twice that we did not take, to what a recovered stream names): then
    // nothing is the store's alone.
    bool guessed = false;
    auto readsStrictly = [&reader](int number) {
        try {
            auto object = reader.object(number);
            return !object || object->ambiguity.empty();
        } catch (const std::exception&) {
            return false;
        }
    };
    std::unordered_set<int> document{numberOf(root)};
    guessed = !readsStrictly(numberOf(root));
    walk(
        reader, rest,
        [&](int number) {
            if (!document.insert(number).second)
                return false;
            guessed = guessed || !readsStrictly(number);
            return true;
        },
        true);
    if (guessed)
        return;
    for (int number : store) {
        if (document.count(number) == 0)
            s.storeOnly.insert(number);
    }
}

} // namespace

namespace {

// The numbers that the trailer and the objects `numbers` (as `reader`
// resolves them) refer to, added to s.referenced, which stays sorted; the
// first of those objects that reads only by guessing is the revision's
// damage when it has none yet.
void addReferences(SignedRevision& s, RevisionReader& reader, const std::vector<int>& numbers)
{
    std::vector<int> found;
    referencesOf(s.trailer, found);
    for (int number : numbers) {
        const XrefEntry* entry = s.definition(number);
        if (entry == nullptr)
            continue;
        try {
            if (auto object = reader.object(number)) {
                referencesOf(object->value, found);
                if (s.damage.empty() && !object->ambiguity.empty())
                    s.damage = "object " + reference(number, generationOf(*entry)) + " reads only by guessing: " +
                               object->ambiguity;
            }
        } catch (const std::exception& e) {
            if (s.damage.empty())
                s.damage = e.what();
        }
        reader.objects.trim();
    }
    std::sort(found.begin(), found.end());
    const auto middle = s.referenced.insert(s.referenced.end(), found.begin(), found.end());
    std::inplace_merge(s.referenced.begin(), middle, s.referenced.end());
    s.referenced.erase(std::unique(s.referenced.begin(), s.referenced.end()), s.referenced.end());
}

// What follows from the entries, the trailer and the references: the size,
// what a reader takes the objects for, and what only the store holds.
void readRoles(SignedRevision& s, RevisionReader& reader)
{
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
    collectPageRoles(s, reader, root);
    collectStoreOnly(s, reader, root);
}

} // namespace

SignedRevision signedRevisionOf(const RevisionChain& chain, ObjectResolver& objects, std::size_t revision)
{
    SignedRevision s;
    s.entries = chain.resolve(revision);
    s.trailer = chain.named(revision).trailer;
    RevisionReader reader{objects, EntryView(s.entries)};
    collectReferences(s, reader);
    readRoles(s, reader);
    return s;
}

SignedRevision signedRevisionAfter(const RevisionChain& chain, ObjectResolver& objects, std::size_t revision,
                                   SignedRevision&& earlier, const XrefEntries& updated,
                                   const std::vector<int>& changed)
{
    SignedRevision s;
    s.entries = std::move(earlier.entries);
    for (const auto& [number, entry] : updated)
        s.entries[number] = entry;
    s.trailer = chain.named(revision).trailer;
    s.referenced = std::move(earlier.referenced);
    s.damage = std::move(earlier.damage);
    RevisionReader reader{objects, EntryView(s.entries)};
    addReferences(s, reader, changed);
    readRoles(s, reader);
    return s;
}

} // namespace hoststandin::pdf
