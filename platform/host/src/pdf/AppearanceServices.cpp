// Appearance services of the host: a signature field's annotation and its
// rectangle, the annotation's appearance characteristics, the layer form that
// shows a text, and the assembly of layers into one form XObject. The
// assembled appearance draws a plain frame (the field's border and background,
// or a thin grey border) and the layers over it.
#include "CoreServices.h"
#include "PdfOperations.h"
#include "pdf/Guard.h"
#include "pdf/PdfDocument.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdio>
#include <string>

namespace hoststandin::pdf {
namespace {

// The all-zero handle is the null object answer for every failed call here.
const HostPdfObj nullValue{0, 0};

double fromFixed(HostFixed value)
{
    // Converts 16.16 fixed point, for example 98304 / 65536 = 1.5.
    return value / 65536.0;
}

HostFixed toFixed(double value)
{
    // Truncates toward zero and does not clamp, so values outside the 16.16 range are not checked
    // here.
    return static_cast<HostFixed>(value * 65536.0);
}

std::string number(double value)
{
    // "%.4f" is trimmed of trailing zeros, so 1.5 gives "1.5" and 2 gives "2"; -0.00001 prints
    // "-0.0000", trims to "-0" and becomes "0".
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

// Text for a PDF literal string: backslash, parentheses and bytes outside
// printable ASCII escaped.
std::string literal(const std::string& text)
{
    std::string out = "(";
    for (unsigned char c : text) {
        // For example a(b becomes (a\(b), and byte 0xE9 is written as the octal escape \351.
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + ")";
}

// Accepts only 1, 3 or 4 components (gray, RGB, CMYK), so out must hold four values; another count
// returns 0, meaning no colour, and non-numeric entries become 0.
int readColor(QPDFObjectHandle array, HostFixed* out)
{
    if (!array.isArray())
        return 0;
    int n = array.getArrayNItems();
    if (n != 1 && n != 3 && n != 4)
        return 0;
    for (int i = 0; i < n; ++i) {
        auto v = array.getArrayItem(i);
        out[i] = v.isNumber() ? toFixed(v.getNumericValue()) : 0;
    }
    return n;
}

// The count picks the operator, so three components 1 0 0 for a stroke give "1 0 0 RG"; any other
// count yields an empty string.
std::string colorOperator(int count, const HostFixed* color, bool stroke)
{
    std::string ops;
    for (int i = 0; i < count; ++i)
        ops += number(fromFixed(color[i])) + " ";
    switch (count) {
    case 1: return ops + (stroke ? "G" : "g");
    case 3: return ops + (stroke ? "RG" : "rg");
    case 4: return ops + (stroke ? "K" : "k");
    default: return std::string();
    }
}

// The bounding box starts at the origin, so content must be drawn in 0..width by 0..height.
QPDFObjectHandle formStream(PdfDocument& doc, const std::string& content, double width, double height,
                            QPDFObjectHandle resources)
{
    auto stream = QPDFObjectHandle::newStream(&doc.qpdf(), content);
    auto dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/FormType", QPDFObjectHandle::newInteger(1));
    dict.replaceKey("/BBox", QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                                        QPDFObjectHandle::newReal(width, 4, true),
                                                        QPDFObjectHandle::newReal(height, 4, true)}));
    dict.replaceKey("/Resources", resources);
    return stream;
}

} // namespace

// A field that is itself a widget is returned unchanged; otherwise the first kid stands for the
// annotation, and a field without dictionary kids has none.
HostPdfObj fieldAnnot(HostPdfObj field)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = PdfDocument::documentOf(field);
        auto f = PdfDocument::unwrap(field);
        if (d == nullptr || !f.isDictionary())
            return nullValue;
        if (f.getKey("/Subtype").isName() && f.getKey("/Subtype").getName() == "/Widget")
            return field;
        auto kids = f.getKey("/Kids");
        if (kids.isArray() && kids.getArrayNItems() > 0 && kids.getArrayItem(0).isDictionary())
            return d->wrap(kids.getArrayItem(0));
        return nullValue;
    });
}

HostBool annotRect(HostPdfObj annot, HostFixedRect* rect)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        auto a = PdfDocument::unwrap(annot);
        if (rect == nullptr || !a.isDictionary() || !a.getKey("/Rect").isRectangle())
            return HOST_FALSE;
        // Corners may come in any order; the rectangle is normalised, so /Rect [200 50 100 20]
        // gives left 100, right 200, bottom 20, top 50.
        auto r = a.getKey("/Rect").getArrayAsRectangle();
        rect->left = toFixed(std::min(r.llx, r.urx));
        rect->right = toFixed(std::max(r.llx, r.urx));
        rect->bottom = toFixed(std::min(r.lly, r.ury));
        rect->top = toFixed(std::max(r.lly, r.ury));
        return HOST_TRUE;
    });
}

HostBool annotTraits(HostPdfObj annot, HostAppearanceTraits* traits)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        auto a = PdfDocument::unwrap(annot);
        if (traits == nullptr || !a.isDictionary())
            return HOST_FALSE;
        *traits = HostAppearanceTraits{};
        // With no /BS width the border width is HOST_FIXED_ONE; colours left unset keep a count of
        // 0.
        traits->borderWidth = HOST_FIXED_ONE;
        auto mk = a.getKey("/MK");
        if (mk.isDictionary()) {
            if (mk.getKey("/R").isInteger())
                traits->rotation = static_cast<int32_t>(mk.getKey("/R").getIntValue() % 360);
            traits->borderColorCount = readColor(mk.getKey("/BC"), traits->borderColor);
            traits->backgroundColorCount = readColor(mk.getKey("/BG"), traits->backgroundColor);
        }
        auto bs = a.getKey("/BS");
        if (bs.isDictionary() && bs.getKey("/W").isNumber())
            traits->borderWidth = toFixed(bs.getKey("/W").getNumericValue());
        return HOST_TRUE;
    });
}

HostBool annotTraitsPair(HostPdfObj annot, HostAppearanceTraits* normal, HostAppearanceTraits* rollover)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        // The rollover traits are a copy of the normal ones; the annotation carries only one set.
        if (normal == nullptr || rollover == nullptr || !annotTraits(annot, normal))
            return HOST_FALSE;
        *rollover = *normal;
        return HOST_TRUE;
    });
}

HostPdfObj newLayerForm(HostCosDoc doc, const HostLayerDescriptor* descriptor, const HostFixedRect* box,
                        HostPdfObj, HostPdfObj)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = PdfDocument::fromCosDoc(doc);
        if (d == nullptr || box == nullptr)
            return nullValue;
        double width = fromFixed(box->right - box->left), height = fromFixed(box->top - box->bottom);
        if (width <= 0 || height <= 0)
            return nullValue;
        std::string label = descriptor != nullptr ? textUtf8(descriptor->label) : std::string();
        // The font size is at most 10 and at most half the height, with the baseline lowered by a
        // third of it: height 12 gives size 6 at y 4, height 40 gives size 10 at y 16.6667.
        double size = std::min(10.0, height / 2);
        std::string content = "BT /F1 " + number(size) + " Tf " + number(2) + " " + number(height / 2 - size / 3) +
                              " Td " + literal(label) + " Tj ET\n";
        auto resources = QPDFObjectHandle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                                                 "/Helvetica /Encoding /WinAnsiEncoding >> >> >>");
        return d->wrap(formStream(*d, content, width, height, resources));
    });
}

HostPdfObj assembleAppearance(const HostAppearanceAssembly* assembly)
{
    return guarded(nullValue, [&] {
        if (assembly == nullptr)
            return nullValue;
        PdfDocument* d = PdfDocument::fromCosDoc(assembly->cosDoc);
        // At most 16 layers; any positive count needs both the layer and matrix arrays.
        if (d == nullptr || assembly->layerCount < 0 || assembly->layerCount > 16 ||
            (assembly->layerCount > 0 && (assembly->layers == nullptr || assembly->matrices == nullptr)))
            return nullValue;
        double width = fromFixed(assembly->width), height = fromFixed(assembly->height);
        if (width <= 0 || height <= 0)
            return nullValue;
        // For a quarter turn the form's box swaps sides, so a 100 by 40 widget turned 90 degrees
        // gets a 40 by 100 box.
        if (assembly->rotation == 90 || assembly->rotation == 270)
            std::swap(width, height);

        // The frame: background and border of the widget, or a thin grey line.
        std::string content = "q\n";
        const HostAppearanceTraits* traits = assembly->traits;
        if (traits != nullptr && traits->backgroundColorCount > 0) {
            content += colorOperator(traits->backgroundColorCount, traits->backgroundColor, false) + "\n";
            content += "0 0 " + number(width) + " " + number(height) + " re f\n";
        }
        // The border width is used only when positive; otherwise a line of 1 is drawn.
        double line = traits != nullptr && traits->borderWidth > 0 ? fromFixed(traits->borderWidth) : 1.0;
        if (traits != nullptr && traits->borderColorCount > 0)
            content += colorOperator(traits->borderColorCount, traits->borderColor, true) + "\n";
        else
            content += "0.5 G\n";
        content += number(line) + " w " + number(line / 2) + " " + number(line / 2) + " " + number(width - line) +
                   " " + number(height - line) + " re S\nQ\n";

        auto xobjects = QPDFObjectHandle::newDictionary();
        for (int i = 0; i < assembly->layerCount; ++i) {
            HostPdfObj layer = assembly->layers[i];
            // A null layer is skipped but keeps its index, so names stay n0, n1 and so on by
            // position.
            if (layer.word0 == 0 && layer.word1 == 0)
                continue;
            auto form = PdfDocument::unwrap(layer);
            // A layer from another document or one that is not a stream aborts the whole assembly
            // with the null object.
            if (PdfDocument::documentOf(layer) != d || !form.isStream())
                return nullValue;
            std::string name = "n" + std::to_string(i);
            xobjects.replaceKey("/" + name, form);
            const HostFixedMatrix& m = assembly->matrices[i];
            // The matrix fields go out in cm operand order a b c d followed by the h and v
            // translation.
            content += "q " + number(fromFixed(m.a)) + " " + number(fromFixed(m.b)) + " " + number(fromFixed(m.c)) +
                       " " + number(fromFixed(m.d)) + " " + number(fromFixed(m.h)) + " " + number(fromFixed(m.v)) +
                       " cm /" + name + " Do Q\n";
        }
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        return d->wrap(formStream(*d, content, width, height, resources));
    });
}

} // namespace hoststandin::pdf
