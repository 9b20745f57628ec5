#include "pdf/SignatureFields.h"

#include <set>

namespace hoststandin::pdf {
namespace {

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

} // namespace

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

std::vector<QPDFObjectHandle> signedFields(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> out;
    for (auto& field : allSignatureFields(pdf)) {
        auto value = field.getKey("/V");
        if (!value.isDictionary())
            continue;
        auto type = value.getKey("/Type");
        if (type.isName() && (type.getName() == "/Sig" || type.getName() == "/DocTimeStamp"))
            out.push_back(field);
    }
    return out;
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
