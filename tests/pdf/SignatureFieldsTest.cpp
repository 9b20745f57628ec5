#include "pdf/SignatureFields.h"
#include "support/pdf/PdfFixtures.h"

#include <gtest/gtest.h>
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

} // namespace
