// Reading the objects of one revision through an ObjectResolver, for the
// classification of later changes: what a value refers to, a walk through
// what some values reach, and an object's text for comparing two revisions.
// Reading throws std::runtime_error (ObjectResolver); the *OrNull variants
// answer null instead.
#pragma once

#include "pdf/ObjectResolver.h"
#include "pdf/PageTree.h"
#include "pdf/SignatureFields.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hoststandin::pdf {

inline int generationOf(const XrefEntry& entry)
{
    return entry.kind == XrefEntry::Kind::InFile ? entry.generation : 0;
}

// The number of a reference; 0 for a direct value.
inline int numberOf(QPDFObjectHandle value)
{
    return value.isInitialized() && value.isIndirect() ? value.getObjectID() : 0;
}

// A key of a dictionary, null for anything else.
inline QPDFObjectHandle keyOf(QPDFObjectHandle dictionary, const char* key)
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
void referencesOf(QPDFObjectHandle value, std::vector<QPDFObjGen>& references, bool store = true);
// The numbers that a value refers to, without following them.
void referencesOf(QPDFObjectHandle value, std::vector<int>& numbers, bool store = true);

// Visits what `start` reaches in a revision; `enter` is asked once for each
// number met and the walk goes through its object only when it answers true.
// Between objects the walk holds numbers only: with `trim`, the resolver may
// drop what it parsed as the walk goes (nothing it answered before the walk
// is then valid after it).
void walk(RevisionReader& reader, const std::vector<QPDFObjectHandle>& start, const std::function<bool(int)>& enter,
          bool trim = false);

// An object's text with its stream data: equal texts are equal objects.
std::string bodyOf(const ObjectResolver& objects, const ParsedObject& object);

} // namespace hoststandin::pdf
