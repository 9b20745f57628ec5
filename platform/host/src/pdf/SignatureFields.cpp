#include "pdf/SignatureFields.h"

#include <set>

namespace hoststandin::pdf {
namespace {

// Parents followed to find an inherited /FT: more than any real form nests.
constexpr int maxParents = 64;

bool isName(QPDFObjectHandle object, const char* name)
{
    return object.isName() && object.getName() == name;
}

// Walks the field tree in field order and collects the terminal fields whose
// /FT, inherited from the nearest ancestor that has one, is /Sig. The walk
// keeps its own stack, so a hostile chain of nested fields cannot exhaust the
// thread's stack; objects met twice (a cyclic /Kids) are skipped.
void walk(QPDFObjectHandle top, std::set<QPDFObjGen>& seen, std::vector<QPDFObjectHandle>& out)
{
    std::vector<std::pair<QPDFObjectHandle, std::string>> pending{{top, ""}};
    while (!pending.empty()) {
        auto [field, type] = std::move(pending.back());
        pending.pop_back();
        if (!field.isDictionary())
            continue;
        if (field.isIndirect() && !seen.insert(field.getObjGen()).second)
            continue;
        if (field.getKey("/FT").isName())
            type = field.getKey("/FT").getName();
        auto kids = field.getKey("/Kids");
        std::vector<QPDFObjectHandle> childFields;
        if (kids.isArray()) {
            for (int i = 0; i < kids.getArrayNItems(); ++i) {
                auto kid = kids.getArrayItem(i);
                // Widgets without a /T are the field's own annotations, not child fields.
                if (kid.isDictionary() && kid.hasKey("/T"))
                    childFields.push_back(kid);
            }
        }
        if (childFields.empty() && type == "/Sig")
            out.push_back(field);
        for (auto kid = childFields.rbegin(); kid != childFields.rend(); ++kid)
            pending.emplace_back(*kid, type);
    }
}

// The field's type: its own /FT, else that of the nearest /Parent with one.
QPDFObjectHandle fieldType(QPDFObjectHandle field, const Resolve& resolve)
{
    for (int i = 0; i < maxParents && field.isDictionary(); ++i) {
        auto type = resolve(field.getKey("/FT"));
        if (!type.isNull())
            return type;
        field = resolve(field.getKey("/Parent"));
    }
    return QPDFObjectHandle::newNull();
}

bool hasActions(QPDFObjectHandle annotation)
{
    return annotation.hasKey("/A") || annotation.hasKey("/AA");
}

} // namespace

QPDFObjectHandle resolved(QPDFObjectHandle value)
{
    return value;
}

std::vector<QPDFObjectHandle> allSignatureFields(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> out;
    auto form = pdf.getRoot().getKey("/AcroForm");
    if (!form.isDictionary())
        return out;
    auto fields = form.getKey("/Fields");
    if (!fields.isArray())
        return out;
    std::set<QPDFObjGen> seen;
    for (int i = 0; i < fields.getArrayNItems(); ++i)
        walk(fields.getArrayItem(i), seen, out);
    return out;
}

bool isSignatureValue(QPDFObjectHandle value, const Resolve& resolve)
{
    value = resolve(value);
    if (!value.isDictionary())
        return false;
    auto type = resolve(value.getKey("/Type"));
    return (isName(type, "/Sig") || isName(type, "/DocTimeStamp")) && resolve(value.getKey("/ByteRange")).isArray() &&
           resolve(value.getKey("/Contents")).isString();
}

bool isSignatureField(QPDFObjectHandle field, const Resolve& resolve)
{
    field = resolve(field);
    if (!field.isDictionary() || !isName(fieldType(field, resolve), "/Sig"))
        return false;
    auto kids = resolve(field.getKey("/Kids"));
    for (int i = 0; kids.isArray() && i < kids.getArrayNItems(); ++i) {
        auto kid = resolve(kids.getArrayItem(i));
        if (kid.isDictionary() && kid.hasKey("/T"))
            return false;
    }
    return isSignatureValue(field.getKey("/V"), resolve);
}

std::vector<QPDFObjectHandle> signedFields(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> out;
    for (auto& field : allSignatureFields(pdf)) {
        if (isSignatureValue(field.getKey("/V"), resolved))
            out.push_back(field);
    }
    return out;
}

bool plainWidgetsOf(QPDFObjectHandle field, const Resolve& resolve, std::vector<QPDFObjectHandle>& widgets)
{
    auto dictionary = resolve(field);
    if (!dictionary.isDictionary() || hasActions(dictionary))
        return false;
    auto kids = resolve(dictionary.getKey("/Kids"));
    if (!kids.isArray()) {
        auto subtype = resolve(dictionary.getKey("/Subtype"));
        if (subtype.isNull())
            return true;
        widgets.push_back(field);
        return isName(subtype, "/Widget");
    }
    for (int i = 0; i < kids.getArrayNItems(); ++i) {
        auto kid = kids.getArrayItem(i);
        auto widget = resolve(kid);
        if (!widget.isDictionary() || !isName(resolve(widget.getKey("/Subtype")), "/Widget") || hasActions(widget))
            return false;
        widgets.push_back(kid);
    }
    return true;
}

bool drawsSomething(QPDFObjectHandle widget, const Resolve& resolve)
{
    widget = resolve(widget);
    if (!widget.isDictionary())
        return false;
    auto rect = resolve(widget.getKey("/Rect"));
    if (!rect.isArray() || rect.getArrayNItems() != 4)
        return false;
    double corners[4];
    for (int i = 0; i < 4; ++i) {
        auto corner = resolve(rect.getArrayItem(i));
        if (!corner.isNumber())
            return false;
        corners[i] = corner.getNumericValue();
    }
    if (corners[0] == corners[2] || corners[1] == corners[3])
        return false;
    // Hidden draws in no view; NoView only keeps it off the screen, unless
    // ToggleNoView shows it under the pointer, and Print puts it on paper.
    auto flags = resolve(widget.getKey("/F"));
    constexpr long long hidden = 2, print = 4, noView = 32, toggleNoView = 256;
    const long long f = flags.isInteger() ? flags.getIntValue() : 0;
    if ((f & hidden) != 0 || ((f & noView) != 0 && (f & (print | toggleNoView)) == 0))
        return false;
    auto appearance = resolve(widget.getKey("/AP"));
    return appearance.isDictionary() && !resolve(appearance.getKey("/N")).isNull();
}

std::string fieldName(QPDFObjectHandle field)
{
    std::string name;
    std::set<QPDFObjGen> seen;
    while (field.isDictionary()) {
        if (field.isIndirect() && !seen.insert(field.getObjGen()).second)
            break;
        if (field.getKey("/T").isString())
            name = field.getKey("/T").getUTF8Value() + (name.empty() ? "" : "." + name);
        field = field.getKey("/Parent");
    }
    return name;
}

} // namespace hoststandin::pdf
