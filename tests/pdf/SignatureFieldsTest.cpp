#include "pdf/SignatureFields.h"
#include "support/pdf/PdfFixtures.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>
#include <qpdf/QPDF.hh>

using namespace hoststandin::pdf;

namespace {

// A form with a text field, a parent whose /FT /Sig is inherited by two kids
// (one signed, one not), a document time-stamp field, and a kid that lists
// its parent again (a cycle).
class SignatureFieldsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string bytes = testpdf::makePdf();
        pdf.processMemoryFile("fields", bytes.data(), bytes.size());
        auto sig = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Sig /ByteRange [0 1 2 3] /Contents <00> >>"));
        auto stamp = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /DocTimeStamp /ByteRange [0 1 2 3] /Contents <00> >>"));
        auto text = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Tx /T (name) /V (x) >>"));
        auto parent = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Sig /T (form) >>"));
        auto a = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /T (a) >>"));
        auto b = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /T (b) >>"));
        auto cycle = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /T (loop) >>"));
        auto timestamp = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Sig /T (ts) >>"));
        a.replaceKey("/V", sig);
        a.replaceKey("/Parent", parent);
        b.replaceKey("/Parent", parent);
        cycle.replaceKey("/Parent", parent);
        cycle.replaceKey("/Kids", QPDFObjectHandle::newArray({parent}));
        parent.replaceKey("/Kids", QPDFObjectHandle::newArray({a, b, cycle}));
        timestamp.replaceKey("/V", stamp);
        auto form = QPDFObjectHandle::newDictionary();
        form.replaceKey("/Fields", QPDFObjectHandle::newArray({text, parent, timestamp}));
        pdf.getRoot().replaceKey("/AcroForm", form);
    }

    static std::vector<std::string> names(const std::vector<QPDFObjectHandle>& fields)
    {
        std::vector<std::string> out;
        for (const auto& f : fields)
            out.push_back(fieldName(f));
        return out;
    }

    QPDF pdf;
};

TEST_F(SignatureFieldsTest, FieldOrderInheritanceAndCycles)
{
    EXPECT_EQ(names(allSignatureFields(pdf)), (std::vector<std::string>{"form.a", "form.b", "ts"}));
    EXPECT_EQ(names(signedFields(pdf)), (std::vector<std::string>{"form.a", "ts"}));
}

TEST_F(SignatureFieldsTest, DocumentWithoutFormHasNoFields)
{
    pdf.getRoot().removeKey("/AcroForm");
    EXPECT_TRUE(allSignatureFields(pdf).empty());
    pdf.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields 7 >>"));
    EXPECT_TRUE(signedFields(pdf).empty());
}

struct FieldCase {
    const char* name;
    std::string field;
    bool signature;  // isSignatureField
    bool plain;      // plainWidgetsOf
    bool draws;      // drawsSomething, of its first widget
};

void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << c.name;
}

class WhatIsASignature : public ::testing::TestWithParam<FieldCase> {};

// One test of a signature for what verify lists and for what may follow a
// signature; its widgets must carry no action, and a widget draws only with
// an area, unhidden, with a normal appearance.
TEST_P(WhatIsASignature, TellsSignaturesWidgetsAndWhatDraws)
{
    const auto& c = GetParam();
    auto field = QPDFObjectHandle::parse(c.field);
    EXPECT_EQ(isSignatureField(field, resolved), c.signature);
    std::vector<QPDFObjectHandle> widgets;
    EXPECT_EQ(plainWidgetsOf(field, resolved, widgets), c.plain);
    EXPECT_EQ(!widgets.empty() && drawsSomething(widgets.front(), resolved), c.draws);
}

const std::string value = " /V << /Type /Sig /ByteRange [0 1 2 3] /Contents <00> >> ";
const std::string visible = " /Subtype /Widget /Rect [10 10 60 30] /AP << /N << >> >> ";

INSTANTIATE_TEST_SUITE_P(
    Cases, WhatIsASignature,
    ::testing::Values(
        FieldCase{"SignedWidget", "<< /FT /Sig" + value + visible + ">>", true, true, true},
        FieldCase{"DocumentTimeStamp", "<< /FT /Sig /V << /Type /DocTimeStamp /ByteRange [0 1 2 3] /Contents <00> >> >>",
                  true, true, false},
        FieldCase{"TypeInheritedFromItsParent", "<< /Parent << /FT /Sig >>" + value + ">>", true, true, false},
        FieldCase{"ValueWithoutType", "<< /FT /Sig /V << /ByteRange [0 1 2 3] /Contents <00> >> >>", false, true,
                  false},
        FieldCase{"ValueWithoutByteRange", "<< /FT /Sig /V << /Type /Sig /Contents <00> >> >>", false, true, false},
        FieldCase{"NotASignatureField", "<< /FT /Tx" + value + ">>", false, true, false},
        FieldCase{"KidThatIsAField", "<< /FT /Sig" + value + "/Kids [<< /T (child) >>] >>", false, false, false},
        FieldCase{"FreeTextKid", "<< /FT /Sig" + value + "/Kids [<< /Subtype /FreeText /Rect [0 0 9 9] >>] >>", true,
                  false, false},
        FieldCase{"WidgetKidWithAnAction", "<< /FT /Sig" + value + "/Kids [<<" + visible + "/A << >> >>] >>", true,
                  false, false},
        FieldCase{"FieldWithAdditionalActions", "<< /FT /Sig" + value + "/AA << >>" + visible + ">>", true, false,
                  false},
        FieldCase{"OwnWidgetOfAnotherType", "<< /FT /Sig" + value + "/Subtype /FreeText >>", true, false, false},
        FieldCase{"WidgetKid", "<< /FT /Sig" + value + "/Kids [<<" + visible + ">>] >>", true, true, true},
        FieldCase{"NoArea", "<< /FT /Sig" + value + "/Subtype /Widget /Rect [10 10 10 30] /AP << /N << >> >> >>", true,
                  true, false},
        FieldCase{"Hidden", "<< /FT /Sig" + value + visible + "/F 2 >>", true, true, false},
        FieldCase{"NotViewed", "<< /FT /Sig" + value + visible + "/F 32 >>", true, true, false},
        FieldCase{"NoNormalAppearance",
                  "<< /FT /Sig" + value + "/Subtype /Widget /Rect [10 10 60 30] /AP << /D << >> >> >>", true, true,
                  false}),
    [](const auto& i) { return std::string(i.param.name); });

struct FlagCase {
    const char* name;
    int flags;       // the widget's /F
    bool onScreen;   // what a viewer shows, before any pointer moves over it
    bool onPaper;    // what printing puts on paper
};

void PrintTo(const FlagCase& c, std::ostream* os)
{
    *os << c.name;
}

class WidgetFlags : public ::testing::TestWithParam<FlagCase> {};

// A widget with an area and a normal appearance draws something when a viewer
// shows it in any view, on screen or on paper: only Hidden, or NoView without
// Print or ToggleNoView, draws nothing at all.
TEST_P(WidgetFlags, DrawsWhenAnyViewShowsIt)
{
    const auto& c = GetParam();
    auto widget = QPDFObjectHandle::parse("<<" + visible + "/F " + std::to_string(c.flags) + " >>");
    EXPECT_EQ(drawsSomething(widget, resolved), c.onScreen || c.onPaper);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WidgetFlags,
    ::testing::Values(FlagCase{"None", 0, true, false}, FlagCase{"Print", 4, true, true},
                      FlagCase{"Hidden", 2, false, false}, FlagCase{"HiddenPrint", 6, false, false},
                      FlagCase{"NoView", 32, false, false}, FlagCase{"NoViewPrint", 36, false, true},
                      FlagCase{"HiddenNoViewPrint", 38, false, false},
                      // Shown while the pointer is over it.
                      FlagCase{"NoViewToggleNoView", 32 | 256, true, false},
                      FlagCase{"HiddenNoViewToggleNoView", 2 | 32 | 256, false, false},
                      // Invisible applies to annotation types a viewer does not know, not to widgets.
                      FlagCase{"Invisible", 1, true, false},
                      FlagCase{"ReadOnlyLocked", 64 | 128, true, false}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
