// Validity texts, validity logos, the three logo drawings and the appearance of a new
// signature field.
#include "HandlerFixture.h"

#include "BinaryData.h"
#include "Messages.h"
#include "pdf/PdfDocument.h"
#include "pdf/PdfHostState.h"
#include "support/pdf/PdfFixtures.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <cstring>
#include <string>

namespace {

using hoststandin::pdf::PdfDocument;
using hoststandin::pdf::PdfHostState;

class ValidityTexts : public RegisteredHandler {};

TEST_F(ValidityTexts, NameTheOutcomeForKindsEightToTen)
{
    // An empty validationMessage means success. Kinds 8, 9 and 10 all give the same DAVA-prefixed
    // ok text, converted from Latin-1 to UTF-8.
    validationMessage.clear();
    for (std::int32_t kind : {8, 9, 10}) {
        host::UniqueText text(DSHandler::GetValidityText(nullptr, kind, nullptr));
        EXPECT_EQ(host::textString(text.get()), "DAVA: " + latin1ToUtf8(getMessage("validation.ok")));
    }
    // A nonempty message turns the text into the error message, then a space, then the message.
    validationMessage = getMessage("pdf.cms.incomplete_chain");
    host::UniqueText failed(DSHandler::GetValidityText(nullptr, 8, nullptr));
    EXPECT_EQ(host::textString(failed.get()),
              "DAVA: " + latin1ToUtf8(getMessage("validation.error") + " " + validationMessage));
    // Kinds outside 8 to 10 give no text at all, only a null pointer.
    for (std::int32_t kind : {0, 1, 3, 7, 11})
        EXPECT_EQ(DSHandler::GetValidityText(nullptr, kind, nullptr), nullptr) << kind;
    // buildValidityText returns the text before the Latin-1 conversion, so it is compared with the
    // raw getMessage strings.
    EXPECT_EQ(buildValidityText(), "DAVA: " + getMessage("validation.error") + " " + validationMessage);
}

struct LogoCase {
    std::int32_t digest;
    std::int32_t kind;
    const char* logo;  // null: the null atom
};

TEST_F(ValidityTexts, LogoByDigestAndKind)
{
    // Read as a table. With kind 1, digests 0 to 2 give the unknown logo, digests 4, 5 and 7 give
    // the valid logo, and digests 3, 6 and 8 give none. With kind 3, only digests 3 and 6 give the
    // invalid logo.
    const LogoCase cases[] = {
        {0, 1, "DocSign Signature Unknown"}, {1, 1, "DocSign Signature Unknown"}, {2, 1, "DocSign Signature Unknown"},
        {3, 1, nullptr}, {4, 1, "DocSign Signature Valid"}, {5, 1, "DocSign Signature Valid"},
        {6, 1, nullptr}, {7, 1, "DocSign Signature Valid"}, {8, 1, nullptr},
        {3, 3, "DocSign Signature Invalid"}, {6, 3, "DocSign Signature Invalid"}, {7, 3, nullptr},
        {0, 3, nullptr},
    };
    host::UniqueCabinet results(host::newCabinet());
    for (const auto& c : cases) {
        // The same cabinet is reused for every case, so each put overwrites the previous digest
        // before the lookup.
        host::cabinetPutInt(results.get(), "digest", c.digest);
        const HostAtom atom = DSHandler::GetValidityLogoAtom(results.get(), c.kind);
        if (c.logo == nullptr)
            EXPECT_EQ(atom, HOST_NULL_ATOM) << c.digest << "/" << c.kind;
        else
            EXPECT_EQ(host::atomName(atom), c.logo) << c.digest << "/" << c.kind;
    }
    // Without "digest" the default 0; other kinds answer their own number.
    host::UniqueCabinet empty(host::newCabinet());
    EXPECT_EQ(host::atomName(DSHandler::GetValidityLogoAtom(empty.get(), 1)), "DocSign Signature Unknown");
    EXPECT_EQ(DSHandler::GetValidityLogoAtom(empty.get(), 2), 2);
}

TEST_F(ValidityTexts, LogoDrawingsAndBoxes)
{
    const char* stream = nullptr;
    const HostFixedRect* box = nullptr;
    // GetLogo returns both the drawing's content stream and its bounding box through the two
    // out-pointers.
    DSHandler::GetLogo(host::atom("DocSign Signature Valid"), &stream, &box);
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(box, nullptr);
    const std::string valid = stream;
    // rfind starting at position 0 tests for a prefix: it returns 0 only when the stream begins
    // with the given text.
    EXPECT_EQ(valid.rfind("% DSDoubleValid\nq\n0 J 0 j 4 M []0 d\n1.5 i \n1 g\n370 37 m\n", 0), 0u);
    const std::string end = "\n934 859 l\nb\nQ";
    EXPECT_EQ(valid.substr(valid.size() - end.size()), end);
    // The count starts at 1 so it counts lines rather than newlines: 30 newlines give 31 lines.
    std::size_t lines = 1;
    for (char c : valid)
        lines += c == '\n';
    EXPECT_EQ(lines, 31u);
    EXPECT_EQ(box->right, 0x03C39459);
    EXPECT_EQ(box->bottom, 0x03E80000);

    DSHandler::GetLogo(host::atom("DocSign Signature Unknown"), &stream, &box);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::string(stream).rfind("% DSUnknown\n", 0), 0u);
    // The unknown and invalid drawings are scaled by 0.1 and shifted horizontally, by 9 units here
    // and by 5 for the invalid logo.
    EXPECT_NE(std::string(stream).find("0.1 0 0 0.1 9 0 cm"), std::string::npos);
    EXPECT_NE(std::string(stream).find("308 214 170 -164 re"), std::string::npos);
    EXPECT_NE(std::string(stream).find("282 240 170 -164 re"), std::string::npos);
    EXPECT_EQ(box->right, 0x00630000);

    DSHandler::GetLogo(host::atom("DocSign Signature Invalid"), &stream, &box);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::string(stream).rfind("% DSInvalid\n", 0), 0u);
    EXPECT_NE(std::string(stream).find("0.1 0 0 0.1 5 0 cm"), std::string::npos);

    // An atom that has no drawing sets both out-pointers to null, so nothing from the previous
    // logo is left in them.
    DSHandler::GetLogo(host::atom("Something else"), &stream, &box);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(box, nullptr);
    // Null out-pointers are passed only to check that the call returns without writing through
    // them.
    DSHandler::GetLogo(host::atom("DocSign Signature Valid"), nullptr, nullptr);
}

// Each open writes a new PDF with a visible signature field, shows it through the host, and keeps
// the first form field. TearDown closes any view still open, then releases the document.
class Appearance : public RegisteredHandler {
protected:
    void open(int rotate)
    {
        // Each open creates a new temporary folder, replacing the previous one when the rotation
        // loop opens a second time.
        folder = std::make_unique<TempFolder>();
        const std::string path = folder->path() + "/in.pdf";
        testpdf::FixtureOptions options;
        options.signatureField = true;
        options.visibleField = true;
        options.rotate = rotate;
        testpdf::writeFile(path, testpdf::makePdf(options));
        doc = PdfDocument::open(path);
        view = PdfHostState::get().show(doc);
        QPDFAcroFormDocumentHelper forms(doc->qpdf());
        field = forms.getFormFields().at(0).getObjectHandle();
    }
    void TearDown() override
    {
        // The rotation test closes the view and sets it to null itself, so only a view left open
        // by a failed assertion is closed here.
        if (view != nullptr)
            PdfHostState::get().close(view);
        doc.reset();
        RegisteredHandler::TearDown();
    }
    std::unique_ptr<TempFolder> folder;
    std::shared_ptr<PdfDocument> doc;
    HostDocView view = nullptr;
    QPDFObjectHandle field;
};

TEST_F(Appearance, IsAFormWhoseLayerFollowsThePageRotation)
{
    for (int rotate : {0, 270}) {
        open(rotate);
        HostAppearanceRequest request{};
        request.size = sizeof request;
        request.document = doc->pdDoc();
        request.field = doc->wrap(field);
        HostPdfObj out{0, 0};
        // SigCreateAPNXObj returns 1 on success and writes the new form object into out.
        ASSERT_EQ(DSHandler::SigCreateAPNXObj(nullptr, &out, &request), 1);
        QPDFObjectHandle form = PdfDocument::unwrap(out);
        ASSERT_TRUE(form.isStream());
        auto dict = form.getDict();
        EXPECT_EQ(dict.getKey("/Type").getName(), "/XObject");
        EXPECT_EQ(dict.getKey("/Subtype").getName(), "/Form");
        EXPECT_EQ(dict.getKey("/FormType").getIntValue(), 1);
        EXPECT_TRUE(dict.getKey("/Matrix").isArray());
        auto rect = field.getKey("/Rect");
        // The width and height come from the field's /Rect, as right minus left and top minus
        // bottom.
        const double width = rect.getArrayItem(2).getNumericValue() - rect.getArrayItem(0).getNumericValue();
        const double height = rect.getArrayItem(3).getNumericValue() - rect.getArrayItem(1).getNumericValue();
        auto layer = dict.getKey("/Resources").getKey("/XObject").getKey("/n1");
        ASSERT_TRUE(layer.isStream());
        auto bbox = layer.getDict().getKey("/BBox");
        ASSERT_TRUE(bbox.isArray());
        const double layerWidth = bbox.getArrayItem(2).getNumericValue() - bbox.getArrayItem(0).getNumericValue();
        // At rotation 270 the /BBox width of layer n1 must equal the field's height, because the
        // layer is laid out in the turned coordinates. At rotation 0 it equals the width.
        EXPECT_NEAR(layerWidth, rotate == 270 ? height : width, 0.01) << rotate;
        // Closing the view here means the next iteration's open replaces the document with no view
        // left on the old one.
        PdfHostState::get().close(view);
        view = nullptr;
    }
}

TEST_F(Appearance, StreamToFormKeepsAnExistingMatrixAndCombinesAGivenOne)
{
    open(0);
    HostCosDoc cosDoc = doc->cosDoc();
    const std::string content = "q Q";
    host::UniqueStream source(host::openMemoryStream(content.data(), content.size()));
    HostPdfObj stream = host::newStream(cosDoc, true, source.get());
    HostPdfObj dictionary = host::streamDictionary(stream);
    // A scale of 2 is set on the stream beforehand, to see whether the conversion keeps it.
    const HostFixedMatrix scale{2 * HOST_FIXED_ONE, 0, 0, 2 * HOST_FIXED_ONE, 0, 0};
    putMatrix(cosDoc, dictionary, host::atom("Matrix"), scale);

    // With no matrix and no box passed, the existing /Matrix is kept, so its first entry stays 2.
    HostPdfObj form = DSHandler::DocSignStreamToXObject(stream, nullptr, nullptr, true);
    auto matrix = PdfDocument::unwrap(host::dictGet(host::streamDictionary(form), "Matrix"));
    ASSERT_TRUE(matrix.isArray());
    EXPECT_DOUBLE_EQ(matrix.getArrayItem(0).getNumericValue(), 2.0);

    const HostFixedMatrix shift{HOST_FIXED_ONE, 0, 0, HOST_FIXED_ONE, 10 * HOST_FIXED_ONE, 0};
    HostFixedRect box{};
    // With corners 0,0 and 50,20, the rectangle gets top 20 and bottom 0.
    DSHandler::DocSignFixedRect(box, 0, 0, 50 * HOST_FIXED_ONE, 20 * HOST_FIXED_ONE);
    EXPECT_EQ(box.top, 20 * HOST_FIXED_ONE);
    EXPECT_EQ(box.bottom, 0);
    // The given shift of 10 is combined with the existing scale of 2: the translation becomes 10 ×
    // 2 = 20 and the scale stays 2. The box becomes a /BBox of 50 by 20.
    form = DSHandler::DocSignStreamToXObject(stream, &shift, &box, true);
    auto dict = PdfDocument::unwrap(host::streamDictionary(form));
    matrix = dict.getKey("/Matrix");
    EXPECT_DOUBLE_EQ(matrix.getArrayItem(0).getNumericValue(), 2.0);
    EXPECT_DOUBLE_EQ(matrix.getArrayItem(4).getNumericValue(), 20.0);
    auto bbox = dict.getKey("/BBox");
    ASSERT_TRUE(bbox.isArray());
    EXPECT_DOUBLE_EQ(bbox.getArrayItem(2).getNumericValue(), 50.0);
    EXPECT_DOUBLE_EQ(bbox.getArrayItem(3).getNumericValue(), 20.0);

    HostPdfObj nothing = host::nullObject();
    // A null stream gives a null object back, and SigCreateAPNXObj returns 0 instead of 1 when
    // given null pointers.
    EXPECT_TRUE(host::isNull(DSHandler::DocSignStreamToXObject(nothing, nullptr, nullptr, false)));
    EXPECT_EQ(DSHandler::SigCreateAPNXObj(nullptr, nullptr, nullptr), 0);
}

}  // namespace
