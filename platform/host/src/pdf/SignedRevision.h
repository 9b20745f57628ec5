// What the signed revision of a PDF file is made of, by object number: its
// entries, what it refers to, what a reader takes its objects for (page,
// page content, form...) and what only its security store (/DSS,
// /Extensions) holds. Numbers only, so that reading it walks the whole
// revision with bounded memory.
#pragma once

#include "pdf/ObjectResolver.h"
#include "pdf/RevisionChain.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace hoststandin::pdf {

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
    // The first object that reads only by guessing (not where its entry says,
    // a stream of a wrong /Length, a key named twice) and why; empty when none.
    std::string damage;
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

// What revision `revision` of the chain is made of. Every object of it is
// read, none is kept: what `objects` held before is no longer valid
// afterwards. Throws std::runtime_error when its sections cannot be resolved.
SignedRevision signedRevisionOf(const RevisionChain& chain, ObjectResolver& objects, std::size_t revision);

// The same, from an earlier signed revision of the chain (whose entries and
// references are taken over), the entries that the updates since changed
// (`updated`, as UpdateClassifier::updatedEntries gives them) and the numbers
// whose resolution they changed (`changed`, sorted): only those objects are
// read again for what they refer to, so that the signed revisions of a chain
// are read in time bounded by the file, not by the file times the signatures.
// What the revision refers to may then hold numbers that only objects since
// replaced referred to: a reference counts for what the signature claims, and
// claiming more judges later updates no less strictly.
SignedRevision signedRevisionAfter(const RevisionChain& chain, ObjectResolver& objects, std::size_t revision,
                                   SignedRevision&& earlier, const XrefEntries& updated,
                                   const std::vector<int>& changed);

} // namespace hoststandin::pdf
