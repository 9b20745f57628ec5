#include "CoreServices.h"
#include "PdfOperations.h"
#include "hoststandin/HostStandIn.h"
#include "pdf/PdfDocument.h"
#include "support/pdf/PdfFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

using namespace hoststandin::pdf;
using hoststandin::internAtom;

namespace {

class CosObjects : public ::testing::Test {
public:
    // Runs before every test, so each test opens a freshly written copy of the fixture and never
    // sees objects added by another test.
    void SetUp() override
    {
        testpdf::FixtureOptions options;
        options.signatureField = true;
        options.rotate = 90;
        path = folder.file("in.pdf");
        testpdf::writeFile(path, testpdf::makePdf(options));
        doc = PdfDocument::open(path);
        cos = doc->cosDoc();
    }

    // Builds the std::string from the returned length rather than stopping at a terminator, so
    // embedded NUL bytes survive. A null pointer becomes "<null>", so a failed lookup shows up in
    // the assertion message instead of being dereferenced.
    std::string text(HostPdfObj string) const
    {
        size_t length = 0;
        const char* bytes = stringValue(string, &length);
        return bytes == nullptr ? std::string("<null>") : std::string(bytes, length);
    }

    // Static so that the capture-less lambdas in the mismatch table can call it as
    // CosObjects::isNull.
    static bool isNull(HostPdfObj o) { return objType(o) == HOST_PDF_NULL; }

    testpdf::TempFolder folder;
    hoststandin::HostStandIn host;
    std::string path;
    std::shared_ptr<PdfDocument> doc;
    HostCosDoc cos = nullptr;
};

TEST_F(CosObjects, NewObjectsRoundTripThroughADictionary)
{
    // An indirect dictionary gets an object number above zero, and looking that number and
    // generation up again must give back the same object.
    HostPdfObj dict = newDict(cos, HOST_TRUE, 4);
    ASSERT_EQ(objType(dict), HOST_PDF_DICT);
    EXPECT_TRUE(objIsIndirect(dict));
    EXPECT_GT(objNum(dict), 0);
    EXPECT_TRUE(objEqual(objByNum(cos, objNum(dict), objGen(dict)), dict));
    EXPECT_EQ(objCosDoc(dict), cos);

    // "a", NUL, "b" is three bytes. The round trip below checks that string objects keep their
    // given length across the embedded NUL.
    const char bytes[] = {'a', '\0', 'b'};
    ASSERT_TRUE(dictPutByString(dict, "Int", newInteger(cos, HOST_FALSE, -42)));
    // HOST_FIXED_ONE * 3 / 2 is the fixed-point value 1.5.
    ASSERT_TRUE(dictPutByString(dict, "Fixed", newFixed(cos, HOST_FALSE, HOST_FIXED_ONE * 3 / 2)));
    ASSERT_TRUE(dictPutByString(dict, "Bool", newBoolean(cos, HOST_FALSE, HOST_TRUE)));
    // The trailing spaces are part of the name and must come back unchanged.
    ASSERT_TRUE(dictPut(dict, internAtom("Name"), newName(cos, HOST_FALSE, internAtom("DAVA_PAdES   "))));
    ASSERT_TRUE(dictPutByString(dict, "String", newString(cos, HOST_FALSE, bytes, sizeof bytes)));

    EXPECT_EQ(intValue(dictGetByString(dict, "Int")), -42);
    EXPECT_EQ(fixedValue(dictGet(dict, internAtom("Fixed"))), HOST_FIXED_ONE * 3 / 2);
    EXPECT_TRUE(boolValue(dictGetByString(dict, "Bool")));
    EXPECT_EQ(hoststandin::atomString(nameValue(dictGetByString(dict, "Name"))), "DAVA_PAdES   ");
    EXPECT_EQ(text(dictGetByString(dict, "String")), std::string(bytes, sizeof bytes));
    // An absent key answers a null object, not an error.
    EXPECT_TRUE(isNull(dictGetByString(dict, "Missing")));

    ASSERT_TRUE(dictRemove(dict, internAtom("Int")));
    EXPECT_TRUE(isNull(dictGetByString(dict, "Int")));
    // The catalog takes the dictionary and keeps it by reference.
    ASSERT_TRUE(dictPutByString(catalog(cos), "Extra", dict));
    EXPECT_TRUE(objEqual(dictGetByString(catalog(cos), "Extra"), dict));
}

// The four keys are inserted out of order into a dictionary sized for three. Enumeration must
// still visit them sorted by byte value, and uppercase sorts before lowercase: AcroForm, DSS, a,
// b.
TEST_F(CosObjects, DictionaryEnumerationIsInKeyOrderAndStops)
{
    HostPdfObj dict = newDict(cos, HOST_FALSE, 3);
    for (const char* key : {"b", "DSS", "a", "AcroForm"})
        dictPutByString(dict, key, newInteger(cos, HOST_FALSE, 1));
    struct Seen {
        std::vector<std::string> keys;
        std::size_t stopAfter;
    };
    // Keeps going while fewer than stopAfter keys are collected. With stopAfter 2, the second key
    // makes the size 2, the callback returns false, and dictEnum reports the early stop by
    // returning false.
    auto collect = [](HostPdfObj key, HostPdfObj, void* data) -> HostBool {
        auto* seen = static_cast<Seen*>(data);
        seen->keys.push_back(hoststandin::atomString(nameValue(key)));
        return seen->keys.size() < seen->stopAfter;
    };
    Seen all{{}, 100};
    EXPECT_TRUE(dictEnum(dict, collect, &all));
    EXPECT_EQ(all.keys, (std::vector<std::string>{"AcroForm", "DSS", "a", "b"}));
    Seen two{{}, 2};
    EXPECT_FALSE(dictEnum(dict, collect, &two));
    EXPECT_EQ(two.keys.size(), 2u);
}

TEST_F(CosObjects, ArraysInsertPutAndGet)
{
    // Trace: insert 2 at 0 gives [2]. Insert 1 at 0 gives [1 2]. Insert 4 at index 2, which equals
    // the length, appends to give [1 2 4]. Put 3 at 2 replaces the last item to give [1 2 3]. The
    // array outgrows its capacity of 1 along the way.
    HostPdfObj array = newArray(cos, HOST_TRUE, 1);
    EXPECT_TRUE(arrayInsert(array, 0, newInteger(cos, HOST_FALSE, 2)));
    EXPECT_TRUE(arrayInsert(array, 0, newInteger(cos, HOST_FALSE, 1)));
    EXPECT_TRUE(arrayInsert(array, 2, newInteger(cos, HOST_FALSE, 4)));
    EXPECT_TRUE(arrayPut(array, 2, newInteger(cos, HOST_FALSE, 3)));
    ASSERT_EQ(arrayLength(array), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(intValue(arrayGet(array, i)), i + 1);
}

TEST_F(CosObjects, StreamFromAMemoryStream)
{
    HostPdfObj attributes = newDict(cos, HOST_FALSE, 2);
    dictPutByString(attributes, "Kind", newName(cos, HOST_FALSE, internAtom("Test")));
    dictPutByString(attributes, "Filter", newName(cos, HOST_FALSE, internAtom("FlateDecode")));
    HostStream source = hoststandin::newByteStream("xDER bytes");
    // With start 1 and length -1 the stream takes the source from its second byte to the end:
    // "xDER bytes" is 10 bytes, so 9 remain ("DER bytes"). The test also expects the Filter entry
    // given in attributes to be dropped.
    HostPdfObj stream = newStream(cos, HOST_TRUE, source, 1, -1, HOST_FALSE, attributes, nullObj());
    // The source is closed before the stream is read, so the later raw read only passes if the
    // stream already holds its bytes.
    hoststandin::acroSupportTable().streamClose(source);
    ASSERT_EQ(objType(stream), HOST_PDF_STREAM);
    EXPECT_EQ(streamLength(stream), 9);
    HostPdfObj dict = streamDict(stream);
    EXPECT_EQ(hoststandin::atomString(nameValue(dictGetByString(dict, "Kind"))), "Test");
    EXPECT_TRUE(isNull(dictGetByString(dict, "Filter"))) << "unencoded data must not claim a filter";
    HostStream raw = streamOpenRaw(stream);
    char buffer[32] = {};
    size_t n = hoststandin::acroSupportTable().streamRead(raw, buffer, sizeof buffer);
    hoststandin::acroSupportTable().streamClose(raw);
    EXPECT_EQ(std::string(buffer, n), "DER bytes");
}

// Every operation given an object of the wrong type, a stale handle or a null
// document answers its failure value and changes nothing.
struct MismatchCase {
    const char* name;
    // Gets the fixture, its document, a direct name and a direct dictionary, and returns true when
    // the call under test answered its failure value.
    std::function<bool(CosObjects&, HostCosDoc, HostPdfObj /*name*/, HostPdfObj /*dict*/)> answersFailure;
};

// Lets gtest print a case by its name instead of dumping the bytes of the std::function.
void PrintTo(const MismatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class TypeMismatch : public CosObjects, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(TypeMismatch, AnswersNullOrZero)
{
    HostPdfObj name = newName(cos, HOST_FALSE, internAtom("N"));
    HostPdfObj dict = newDict(cos, HOST_FALSE, 1);
    EXPECT_TRUE(GetParam().answersFailure(*this, cos, name, dict));
}

// A handle the StaleHandle case expects to resolve to nothing.
const HostPdfObj stale{0x1234, 99};

INSTANTIATE_TEST_SUITE_P(
    Cases, TypeMismatch,
    ::testing::Values(
        MismatchCase{"IntOfName", [](auto&, auto, auto n, auto) { return intValue(n) == 0; }},
        MismatchCase{"FixedOfDict", [](auto&, auto, auto, auto d) { return fixedValue(d) == 0; }},
        MismatchCase{"BoolOfName", [](auto&, auto, auto n, auto) { return boolValue(n) == HOST_FALSE; }},
        MismatchCase{"NameOfDict", [](auto&, auto, auto, auto d) { return nameValue(d) == HOST_NULL_ATOM; }},
        MismatchCase{"StringOfName",
                     [](auto&, auto, auto n, auto) {
                         // Preset to a nonzero value so the case also proves that stringValue
                         // resets the length to 0 on failure.
                         size_t length = 7;
                         return stringValue(n, &length) == nullptr && length == 0;
                     }},
        MismatchCase{"DictGetOfName", [](auto&, auto, auto n, auto) { return CosObjects::isNull(dictGetByString(n, "A")); }},
        MismatchCase{"DictPutIntoName",
                     [](auto&, auto c, auto n, auto) { return !dictPutByString(n, "A", newInteger(c, 0, 1)); }},
        MismatchCase{"DictEnumOfName",
                     [](auto&, auto, auto n, auto) {
                         // The callback never asks to stop, so a false result can only come from
                         // the name not being a dictionary.
                         return !dictEnum(n, [](HostPdfObj, HostPdfObj, void*) -> HostBool { return 1; }, nullptr);
                     }},
        MismatchCase{"ArrayLengthOfDict", [](auto&, auto, auto, auto d) { return arrayLength(d) == 0; }},
        MismatchCase{"ArrayGetOfDict", [](auto&, auto, auto, auto d) { return CosObjects::isNull(arrayGet(d, 0)); }},
        MismatchCase{"ArrayPutOutOfRange",
                     [](auto&, auto c, auto n, auto) { return !arrayPut(newArray(c, 0, 1), 0, n); }},
        MismatchCase{"ArrayInsertPastEnd",
                     [](auto&, auto c, auto n, auto) { return !arrayInsert(newArray(c, 0, 1), 1, n); }},
        MismatchCase{"StreamLengthOfDict", [](auto&, auto, auto, auto d) { return streamLength(d) == 0; }},
        MismatchCase{"StreamOpenOfDict", [](auto&, auto, auto, auto d) { return streamOpenRaw(d) == nullptr; }},
        MismatchCase{"StreamDictOfName", [](auto&, auto, auto n, auto) { return CosObjects::isNull(streamDict(n)); }},
        MismatchCase{"NumberOfDirect", [](auto&, auto, auto n, auto) { return objNum(n) == 0 && objGen(n) == 0; }},
        MismatchCase{"MissingObjectNumber",
                     [](auto&, auto c, auto, auto) { return CosObjects::isNull(objByNum(c, 99999, 0)); }},
        MismatchCase{"StaleHandle",
                     [](auto&, auto, auto, auto) {
                         return objType(stale) == HOST_PDF_NULL && objCosDoc(stale) == nullptr &&
                                CosObjects::isNull(dictGetByString(stale, "A")) && intValue(stale) == 0;
                     }},
        MismatchCase{"NullDocument",
                     [](auto&, auto, auto, auto) {
                         return CosObjects::isNull(catalog(nullptr)) && CosObjects::isNull(newDict(nullptr, 1, 1)) &&
                                cosDocPdDoc(nullptr) == nullptr && pdDocFile(nullptr) == nullptr;
                     }},
        MismatchCase{"ValueOfAnotherDocument",
                     [](CosObjects& self, auto, auto, auto d) {
                         // A second, separate document opened on the same file. Its catalog must
                         // still be refused as a value inside the fixture document's dictionary.
                         auto other = PdfDocument::open(self.path);
                         return !dictPutByString(d, "A", catalog(other->cosDoc()));
                     }}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(CosObjects, ValueOfAClosedDocumentStaysDead)
{
    // The handle is taken inside a block whose end drops the only reference to that document.
    // Reopening the same path must not bring the old handle back to life.
    HostPdfObj old{0, 0};
    {
        auto other = PdfDocument::open(path);
        old = catalog(other->cosDoc());
        ASSERT_EQ(objType(old), HOST_PDF_DICT);
    }
    auto reopened = PdfDocument::open(path);
    ASSERT_EQ(objType(catalog(reopened->cosDoc())), HOST_PDF_DICT);
    EXPECT_EQ(objType(old), HOST_PDF_NULL);
    EXPECT_EQ(objCosDoc(old), nullptr);
}

TEST_F(CosObjects, DocumentFileAndPages)
{
    HostPdfDoc pd = cosDocPdDoc(cos);
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(pdDocCosDoc(pd), cos);
    HostFile file = pdDocFile(pd);
    HostText pathText = filePathText(file);
    EXPECT_EQ(hoststandin::textUtf8(pathText), path);
    hoststandin::asExtraTable().textDestroy(pathText);
    // The reported length must equal the file's size on disk.
    EXPECT_EQ(fileLength(file), static_cast<int64_t>(testpdf::readFile(path).size()));
    char head[5] = {};
    ASSERT_TRUE(fileSeek(file, 0));
    EXPECT_EQ(fileRead(file, head, 5), 5u);
    EXPECT_EQ(std::string(head, 5), "%PDF-");
    HostFileRange range{0, 0, 0, 1};
    // The input file is opened read-only, so any range write is refused.
    EXPECT_FALSE(fileWriteRange(file, &range, "X")) << "the input is read-only";

    EXPECT_EQ(pdDocPageCount(pd), 1);
    HostPage page = pdDocAcquirePage(pd, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(pageRotation(page), 90);
    pageRelease(page);
    // Once released, the handle reads as rotation 0 instead of the fixture's 90.
    EXPECT_EQ(pageRotation(page), 0) << "a released page is no page";
    // Index 1 is past the fixture's single page.
    EXPECT_EQ(pdDocAcquirePage(pd, 1), nullptr);
}

TEST_F(CosObjects, SignatureFieldEnumerationSeesOnlySignedFields)
{
    // The field is counted in three stages: first without /V, then with a /V lacking /ByteRange
    // and /Contents, then with both. Only the last stage counts it.
    HostPdfDoc pd = doc->pdDoc();
    auto count = [](void*, HostPdfObj, void* data) -> HostBool {
        ++*static_cast<int*>(data);
        return HOST_TRUE;
    };
    int seen = 0;
    EXPECT_TRUE(enumSigFields(pd, count, &seen));
    EXPECT_EQ(seen, 0) << "the fixture's field is not signed";

    // Follows catalog /AcroForm /Fields[0], which is the fixture's signature field.
    HostPdfObj field = arrayGet(dictGetByString(dictGetByString(catalog(cos), "AcroForm"), "Fields"), 0);
    HostPdfObj sig = newDict(cos, HOST_TRUE, 2);
    dictPutByString(sig, "Type", newName(cos, HOST_FALSE, internAtom("Sig")));
    dictPutByString(field, "V", sig);
    seen = 0;
    EXPECT_TRUE(enumSigFields(pd, count, &seen));
    EXPECT_EQ(seen, 0) << "a signature dictionary without /ByteRange and /Contents signs nothing";

    HostPdfObj range = newArray(cos, HOST_FALSE, 4);
    for (int v : {0, 10, 20, 30})
        arrayInsert(range, arrayLength(range), newInteger(cos, HOST_FALSE, v));
    dictPutByString(sig, "ByteRange", range);
    const char value[] = {0x30, 0x00};
    dictPutByString(sig, "Contents", newString(cos, HOST_FALSE, value, sizeof value));
    seen = 0;
    EXPECT_TRUE(enumSigFields(pd, count, &seen));
    EXPECT_EQ(seen, 1);
    auto stop = [](void*, HostPdfObj, void*) -> HostBool { return HOST_FALSE; };
    // The callback stops on the first field, so the enumeration reports false.
    EXPECT_FALSE(enumSigFields(pd, stop, nullptr));
}

TEST_F(CosObjects, AppearanceServicesBuildALayeredForm)
{
    HostPdfObj field = arrayGet(dictGetByString(dictGetByString(catalog(cos), "AcroForm"), "Fields"), 0);
    HostPdfObj annot = fieldAnnot(field);
    ASSERT_TRUE(objEqual(annot, field)) << "a merged field is its own widget";
    HostPdfObj rect = newArray(cos, HOST_FALSE, 4);
    // The corners are given as [300 160 100 100]. annotRect takes the smaller and larger value on
    // each axis: left 100, right 300, bottom 100, top 160.
    for (int v : {300, 160, 100, 100})
        arrayInsert(rect, arrayLength(rect), newInteger(cos, HOST_FALSE, v));
    dictPutByString(annot, "Rect", rect);
    HostFixedRect r{};
    ASSERT_TRUE(annotRect(annot, &r));
    EXPECT_EQ(r.left, HOST_FIXED_FROM_INT(100));
    EXPECT_EQ(r.right, HOST_FIXED_FROM_INT(300));
    EXPECT_EQ(r.bottom, HOST_FIXED_FROM_INT(100));
    EXPECT_EQ(r.top, HOST_FIXED_FROM_INT(160));

    HostAppearanceTraits traits{}, normal{}, rollover{};
    EXPECT_TRUE(annotTraits(annot, &traits));
    EXPECT_EQ(traits.borderWidth, HOST_FIXED_ONE);
    EXPECT_TRUE(annotTraitsPair(annot, &normal, &rollover));

    // Describes the same 200 by 60 area that the assembly's width and height use below.
    HostFixedRect box{0, HOST_FIXED_FROM_INT(60), HOST_FIXED_FROM_INT(200), 0};
    HostLayerDescriptor descriptor{0, HOST_FIXED_ONE, hoststandin::newUtf8Text("Signed (test)")};
    HostPdfObj layer = newLayerForm(cos, &descriptor, &box, nullObj(), field);
    hoststandin::asExtraTable().textDestroy(descriptor.label);
    ASSERT_EQ(objType(layer), HOST_PDF_STREAM);

    // Slot 0 is null and slot 1 is the layer. The resources name each layer n plus its index and
    // leave out null slots, so only n1 appears.
    HostPdfObj layers[2] = {nullObj(), layer};
    HostFixedMatrix identity{HOST_FIXED_ONE, 0, 0, HOST_FIXED_ONE, 0, 0};
    HostFixedMatrix matrices[2] = {identity, identity};
    HostAppearanceAssembly assembly{};
    assembly.cosDoc = cos;
    assembly.layers = layers;
    assembly.matrices = matrices;
    assembly.layerCount = 2;
    assembly.traits = &traits;
    assembly.width = HOST_FIXED_FROM_INT(200);
    assembly.height = HOST_FIXED_FROM_INT(60);
    // A 90-degree rotation swaps the box: width 200 and height 60 give a BBox ending at 60, 200.
    assembly.rotation = 90;
    HostPdfObj form = assembleAppearance(&assembly);
    ASSERT_EQ(objType(form), HOST_PDF_STREAM);
    HostPdfObj dict = streamDict(form);
    EXPECT_EQ(hoststandin::atomString(nameValue(dictGetByString(dict, "Subtype"))), "Form");
    HostPdfObj bbox = dictGetByString(dict, "BBox");
    EXPECT_EQ(fixedValue(arrayGet(bbox, 2)), HOST_FIXED_FROM_INT(60)) << "rotated by 90: width and height swap";
    EXPECT_EQ(fixedValue(arrayGet(bbox, 3)), HOST_FIXED_FROM_INT(200));
    HostPdfObj xobjects = dictGetByString(dictGetByString(dict, "Resources"), "XObject");
    EXPECT_TRUE(objEqual(dictGetByString(xobjects, "n1"), layer));
    EXPECT_TRUE(isNull(dictGetByString(xobjects, "n0")));

    // A negative layer count and a null assembly both answer a null object.
    assembly.layerCount = -1;
    EXPECT_TRUE(isNull(assembleAppearance(&assembly)));
    EXPECT_TRUE(isNull(assembleAppearance(nullptr)));
}

} // namespace
