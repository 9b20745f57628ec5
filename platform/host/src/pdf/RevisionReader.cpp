#include "pdf/RevisionReader.h"

#include <unordered_set>

namespace hoststandin::pdf {

// The references inside a value, without following them; a catalog's /DSS
// and /Extensions are left out when `store` is false.
void referencesOf(QPDFObjectHandle value, std::vector<QPDFObjGen>& references, bool store)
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
void referencesOf(QPDFObjectHandle value, std::vector<int>& numbers, bool store)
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
          bool trim)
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

} // namespace hoststandin::pdf
