#include "pdf/SignatureFields.h"

#include <set>

namespace hoststandin::pdf {
namespace {

// Walks the field tree; `inheritedType` is the /FT of the nearest ancestor.
// Objects met twice (a cyclic /Kids) are skipped.
void walk(QPDFObjectHandle field, const std::string& inheritedType, std::set<QPDFObjGen>& seen,
          std::vector<QPDFObjectHandle>& out)
{
    if (!field.isDictionary())
        return;
    if (field.isIndirect() && !seen.insert(field.getObjGen()).second)
        return;
    std::string type = inheritedType;
    if (field.getKey("/FT").isName())
        type = field.getKey("/FT").getName();
    auto kids = field.getKey("/Kids");
    bool hasChildFields = false;
    if (kids.isArray()) {
        for (int i = 0; i < kids.getArrayNItems(); ++i) {
            auto kid = kids.getArrayItem(i);
            // Widgets without a /T are the field's own annotations, not child fields.
            if (kid.isDictionary() && kid.hasKey("/T")) {
                hasChildFields = true;
                walk(kid, type, seen, out);
            }
        }
    }
    if (!hasChildFields && type == "/Sig")
        out.push_back(field);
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
        walk(fields.getArrayItem(i), "", seen, out);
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
