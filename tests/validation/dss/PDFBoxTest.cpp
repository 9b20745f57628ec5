// Reading the document through the host: signature dictionaries by value, the
// store with its entries, the form's fields, the file name and the reference
// times (a document time-stamp's only for a signature it covers, and only when
// its token verifies as a trusted time-stamp).
#include "DssTestData.h"

#include "support/common/LogCapture.h"
#include "support/pdf/PdfFixtures.h"
#include "support/pki/PkiScenario.h"
#include "support/policy/StoreSigner.h"
#include "utils/Net.h"
#include "validation/PDFBox.h"

#include <gtest/gtest.h>

#include <ctime>

#include <functional>
#include <stdexcept>

using namespace dsstest;

namespace {

// Wraps a string's bytes as BinaryData for the PDFBox calls.
BinaryData bytes(const std::string& s)
{
    return BinaryData(s);
}

class PDFBoxRead : public DssFixture {
protected:
    void SetUp() override
    {
        DssFixture::SetUp();
        // The test PKI's stores are installed for every test, so the default token check can trust
        // the genuine test authority.
        testpolicy::installTestPkiStores();  // the test PKI's root is the trust anchor
    }

    void TearDown() override
    {
        // Restores the default token check, so a replacement set by one test cannot leak into the
        // next.
        PDFBox::setDocTimeStampCheck({});
        DssFixture::TearDown();
    }
};

TEST_F(PDFBoxRead, FindsTheSignatureDictionaryOfAValue)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("signed.pdf"));
    signedpdf::SignatureSpec named;
    named.name = "Alice";
    pdf.sign(named);
    signedpdf::SignatureSpec utf16;
    // A six-byte name with zero bytes in it. The name read back stops at the first zero byte and
    // keeps the two bytes before it.
    utf16.name = std::string("\xFE\xFF\0A\0l", 6);
    pdf.sign(utf16);
    pdf.sign();
    pdf.timeStamp();
    signedpdf::HostDocument doc(pdf.path());

    // Finds the signature dictionary whose /Contents equals the value and returns its fields.
    auto first = PDFBox::getSignature(bytes(pdf.contents()[0]), doc.cosDoc());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getType(), "Sig");
    EXPECT_EQ(first->getName(), "Alice");
    EXPECT_EQ(first->getFilter(), "DAVA_PAdES");
    EXPECT_EQ(first->getSubFilter(), "DAVA.PAdES");
    EXPECT_EQ(first->getContents().bytes, bytes(pdf.contents()[0]).bytes);

    auto second = PDFBox::getSignature(bytes(pdf.contents()[1]), doc.cosDoc());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "\xFE\xFF");
    auto third = PDFBox::getSignature(bytes(pdf.contents()[2]), doc.cosDoc());
    ASSERT_TRUE(third);
    EXPECT_EQ(third->name, "");

    // A document time-stamp is never found; nor is a value without its padding.
    EXPECT_FALSE(PDFBox::getSignature(bytes(pdf.contents()[3]), doc.cosDoc()));
    std::string unpadded = pdf.contents()[0];
    // Without its last byte the value no longer equals the padded /Contents. Matching is exact,
    // not by prefix.
    unpadded.pop_back();
    EXPECT_FALSE(PDFBox::getSignature(bytes(unpadded), doc.cosDoc()));
    EXPECT_FALSE(PDFBox::getSignature(BinaryData(), doc.cosDoc()));
}

TEST_F(PDFBoxRead, TheFirstOfTwoEqualValuesIsFoundOtherTypesNever)
{
    // The same CMS is written into three dictionaries, and the first of them has a type other than
    // Sig.
    const std::string value = testpki::cmsSign(pki().signer, "fixed");
    signedpdf::SignedPdfBuilder pdf(folder.file("twice.pdf"));
    signedpdf::SignatureSpec other;
    other.type = "NotSig";
    other.value = [&](const std::string&) { return value; };
    pdf.sign(other);
    signedpdf::SignatureSpec spec;
    spec.value = other.value;
    spec.name = "first";
    pdf.sign(spec);
    spec.name = "second";
    pdf.sign(spec);
    signedpdf::HostDocument doc(pdf.path());
    // contents()[1] equals the other two values. The match goes to the first dictionary of type
    // Sig, named first, and skips the NotSig one.
    auto found = PDFBox::getSignature(bytes(pdf.contents()[1]), doc.cosDoc());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "first");
}

TEST_F(PDFBoxRead, StoreEntriesComeInTheHostsOrderWithTheirKeys)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("three.pdf"));
    pdf.sign();
    signedpdf::DssSpec dss;
    // Keys added as CCCC, AAAA, bbbb come back as AAAA, CCCC, bbbb, with upper-case keys ahead of
    // lower case.
    for (const char* key : {"CCCC", "AAAA", "bbbb"})
        dss.entries.push_back({key, {certDer(pki().root.cert.get())}});
    pdf.addDss(dss);
    auto store = storeOf(pdf.path());
    ASSERT_TRUE(store);
    ASSERT_EQ(store->getVriDicts().size(), 3u);
    EXPECT_EQ(store->getVriDicts()[0]->getKey(), "AAAA");
    EXPECT_EQ(store->getVriDicts()[1]->getKey(), "CCCC");
    EXPECT_EQ(store->getVriDicts()[2]->getKey(), "bbbb");
    // Lookup ignores case: BBBB finds the entry stored as bbbb.
    EXPECT_EQ(store->getVRI("BBBB"), store->getVriDicts()[2].get());
}

TEST_F(PDFBoxRead, NoStoreOrAStoreWithoutEntries)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("none.pdf"));
    pdf.sign();
    // A document without /DSS gives no store at all, not an empty one.
    EXPECT_FALSE(storeOf(pdf.path()));

    signedpdf::DssSpec dss;
    dss.certs = {certDer(pki().root.cert.get()), certDer(pki().tsa.cert.get())};
    dss.crls = {crlDer(pki().rootCrl.get())};
    dss.ocsps = {ocspDer()};
    dss.lpaArtifacts = {lpaDer()};
    dss.policyArtifacts = {policyDer()};
    dss.lpaSignatures = {testpki::cmsSign(pki().signer, "lpa")};
    // The store has every array but no /VRI, its streams are compressed, and a document time-stamp
    // comes after it.
    dss.compress = true;
    pdf.addDss(dss);
    pdf.timeStamp();
    std::string check;
    EXPECT_TRUE(testpdf::qpdfCheck(pdf.path(), &check)) << check;
    auto store = storeOf(pdf.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->getName(), "DSS");
    EXPECT_TRUE(store->getVriDicts().empty());
    EXPECT_TRUE(host::isNull(store->getVriObj()));
    EXPECT_EQ(store->getCertificates().size(), 2u);
    EXPECT_EQ(store->getCrls().size(), 1u);
    EXPECT_EQ(store->getOcsps().size(), 1u);
    EXPECT_EQ(store->getLpaArtifacts().size(), 1u);
    EXPECT_EQ(store->getPolicyArtifacts().size(), 1u);
    EXPECT_EQ(store->getLpaSignatures().size(), 1u);
    // Looking up any key in a store without /VRI gives null.
    EXPECT_EQ(store->getVRI(sampleKey()), nullptr);
}

// Stores of the wrong shape: each gives no store, an empty one or fewer values,
// what cannot be read set aside; never an exception, a crash or a hang.
struct StoreCase {
    const char* name;
    std::vector<std::string> bodies;
    // The /DSS value of the catalog. The cases write {n} where the n-th body is meant.
    std::string catalogDss;
    int store;        // 0: no store, 1: a store
    // Expected entry count, checked only when a store is expected.
    std::size_t entries;
    // Expected count of store-level certificates that decode.
    std::size_t certificates;
};

// Makes gtest print the case's name instead of its bytes.
void PrintTo(const StoreCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileStore : public DssFixture, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(HostileStore, GivesNoStoreOrFewerValues)
{
    const StoreCase& c = GetParam();
    const std::string cert = streamBody(certDer(pki().root.cert.get()));
    std::vector<std::string> bodies = c.bodies;
    // CERT in a case's bodies becomes a stream holding the root certificate's DER.
    for (auto& body : bodies) {
        if (body == "CERT")
            body = cert;
    }
    signedpdf::SignedPdfBuilder pdf(folder.file("hostile.pdf"));
    pdf.sign();
    pdf.addRawDss(bodies, c.catalogDss);
    signedpdf::HostDocument doc(pdf.path());
    auto store = PDFBox::getDss(doc.cosDoc());
    // Whether a store comes back at all must match the case.
    ASSERT_EQ(bool(store), c.store == 1);
    if (store) {
        EXPECT_EQ(store->getVriDicts().size(), c.entries);
        EXPECT_EQ(store->getCertificates().size(), c.certificates);
    }
}

// A /DSS that is not a dictionary, whether an integer, a name, an array or a stream, gives no
// store, while a direct dictionary is read. Self references and reference chains end with what was
// readable: CertsHoldsItself yields the one CERT stream beside the self reference. Keys that are
// not digests are still read as entries (2), and an entry that is an integer or a stream is
// dropped while its sibling stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileStore,
    ::testing::Values(
        StoreCase{"DssIsAnInteger", {}, "5", 0, 0, 0},
        StoreCase{"DssIsAName", {}, "/DSS", 0, 0, 0},
        StoreCase{"DssIsAnIndirectArray", {"[{1}]", "CERT"}, "{0}", 0, 0, 0},
        StoreCase{"DssIsAStream", {"CERT"}, "{0}", 0, 0, 0},
        StoreCase{"DssIsADirectDictionary", {"CERT"}, "<< /Certs [{0}] >>", 1, 0, 1},
        StoreCase{"VriIsAnArray", {"<< /VRI [{1}] /Certs [{1}] >>", "CERT"}, "{0}", 1, 0, 1},
        StoreCase{"VriIsAnInteger", {"<< /VRI 3 >>"}, "{0}", 1, 0, 0},
        StoreCase{"VriEntryIsAnInteger", {"<< /VRI << /AB 3 /CD {1} >> >>", "<< /Cert [{2}] >>", "CERT"}, "{0}", 1, 1,
                  0},
        StoreCase{"VriKeysThatAreNoDigests", {"<< /VRI << /x {1} /0123 {1} >> >>", "<< /Cert [{2}] >>", "CERT"},
                  "{0}", 1, 2, 0},
        StoreCase{"VriEntryIsTheStore", {"<< /VRI << /AB {0} >> /Certs [{1}] >>", "CERT"}, "{0}", 1, 1, 1},
        StoreCase{"VriHoldsItself", {"<< /VRI {1} >>", "<< /AB {1} /Cert [{2}] >>", "CERT"}, "{0}", 1, 1, 0},
        StoreCase{"CertsHoldsItself", {"<< /Certs {1} >>", "[{1} {2}]", "CERT"}, "{0}", 1, 0, 1},
        StoreCase{"CertsIsAReferenceChain", {"<< /Certs {1} >>", "{2}", "{1}"}, "{0}", 1, 0, 0},
        StoreCase{"CertsDeeplyNested", {"<< /Certs " + std::string(400, '[') + std::string(400, ']') + " >>"}, "{0}",
                  1, 0, 0},
        StoreCase{"CertIsNoCertificate", {"<< /VRI << /AB {1} >> >>", "<< /Cert [{2}] >>", "<< /Length 3 >>\nstream\nabc\nendstream"},
                  "{0}", 1, 1, 0},
        StoreCase{"StoreCertIsNoCertificate",
                  {"<< /Certs [{1} {2}] >>", "<< /Length 3 >>\nstream\nabc\nendstream", "CERT"}, "{0}", 1, 0, 1},
        StoreCase{"VriEntryIsAStream", {"<< /VRI << /AB {1} /CD {2} >> >>", "CERT", "<< /Cert [{1}] >>"}, "{0}", 1, 1,
                  0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Documents from the table of broken files: reading them never crashes.
TEST_F(PDFBoxRead, BrokenDocumentsReadQuietly)
{
    // The bodies are numbered from 1, as the catalog's 2 0 R and the pages' 3 0 R expect: catalog,
    // pages, then the page.
    const char* const pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const char* const page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    // The catalog is an array; /AcroForm is an integer; /Fields and /DSS point into a cycle; a
    // /ByteRange is negative or huge; a value refers to its own field.
    const std::vector<std::vector<std::string>> documents{
        {"[1 0 R]"},
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm 7 /DSS 1 0 R >>", pages, page},
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 4 0 R >> /DSS 4 0 R >>", pages, page, "[4 0 R 1 0 R]"},
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>", pages, page,
         "<< /FT /Sig /T (a) /V 5 0 R >>",
         "<< /Type /DocTimeStamp /ByteRange [0 -10 20 30] /Contents <0102> >>"},
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>", pages, page,
         "<< /FT /Sig /T (a) /V 5 0 R >>",
         "<< /Type /DocTimeStamp /ByteRange [0 9223372036854775807 9223372036854775807 9223372036854775807] "
         "/Contents <0102> >>"},
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>", pages, page,
         "<< /FT /Sig /T (a) /V 4 0 R /Type /Sig /Contents 4 0 R >>"},
    };
    int i = 0;
    for (const auto& bodies : documents) {
        SCOPED_TRACE(i);
        const std::string path = folder.file("broken" + std::to_string(i++) + ".pdf");
        testpdf::writeFile(path, testpdf::makeRawPdf(bodies));
        std::unique_ptr<signedpdf::HostDocument> doc;
        try {
            doc = std::make_unique<signedpdf::HostDocument>(path);
        } catch (const std::runtime_error&) {
            // A document the host cannot open is skipped. Only the ones it opens must be read
            // without a crash.
            continue;
        }
        EXPECT_NO_THROW(PDFBox::getDss(doc->cosDoc()));
        EXPECT_FALSE(PDFBox::getSignature(bytes("\x01\x02"), doc->cosDoc()));
        HostPdfObj fields = PDFBox::getFields(doc->pdDoc());
        for (int f = 0; f < host::arrayLength(fields); ++f)
            PDFBox::getFieldValueEntry(fields, f, "Contents");
        // getVerificationTime gives either zero or the host's null-dereference error, and both
        // count as a quiet outcome here.
        try {
            EXPECT_EQ(PDFBox::getVerificationTime(doc->cosDoc(), bytes("\x01\x02"), false), 0);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot dereference null pointer");
        }
    }
}

TEST_F(PDFBoxRead, FieldsAndTheirValues)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("fields.pdf"));
    {
        signedpdf::HostDocument doc(pdf.path());
        // Before signing there is no form: fields is a null object, its length reads as zero, and
        // its entries read as null.
        HostPdfObj fields = PDFBox::getFields(doc.pdDoc());
        EXPECT_TRUE(host::isNull(fields));
        EXPECT_EQ(host::arrayLength(fields), 0);
        EXPECT_TRUE(host::isNull(PDFBox::getFieldValueEntry(fields, 0, "Contents")));
    }
    pdf.sign();
    pdf.timeStamp();
    signedpdf::HostDocument doc(pdf.path());
    HostPdfObj fields = PDFBox::getFields(doc.pdDoc());
    ASSERT_EQ(host::arrayLength(fields), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(host::stringBytes(PDFBox::getFieldValueEntry(fields, i, "Contents")), pdf.contents()[i]);
    // An index past the two fields gives null, and so does a key the value dictionary lacks.
    EXPECT_TRUE(host::isNull(PDFBox::getFieldValueEntry(fields, 2, "Contents")));
    EXPECT_TRUE(host::isNull(PDFBox::getFieldValueEntry(fields, 0, "Missing")));
    EXPECT_EQ(PDFBox::getFileName(doc.cosDoc()), pdf.path());
}

TEST_F(PDFBoxRead, LocalTimeIsFormFiveAndLogsTheDisplayForm)
{
    // 1700000000 seconds is 2023-11-14 22:13:20 UTC. The result is that moment as a
    // GeneralizedTime string, and the readable form goes to the log.
    setNow(1700000000);
    LogCapture log;
    EXPECT_EQ(PDFBox::getLocalTime(), "20231114221320Z");
    EXPECT_TRUE(log.contains("INFO", "Tempo Local: 2023-11-14 22:13:20 UTC"));
}

// Lines of the log whose text is exactly this.
std::size_t linesWith(const LogCapture& log, const std::string& text)
{
    // Counts whole lines equal to the text, so a longer line that merely contains it is not
    // counted.
    std::size_t count = 0;
    for (const auto& line : log.lines())
        count += line.text == text ? 1 : 0;
    return count;
}

const char* const kExpired = "Assinatura deste DocTimeStamp expirou. Tentar próxima";
const char* const kNotVouching = "Carimbo do tempo (DocTimestamp) não confere com o documento. Tentar próximo";
// Ends in a colon and a space because the logged line goes on with more text. It is therefore
// matched with contains, not with linesWith.
const char* const kNotTrusted = "Carimbo do tempo (DocTimestamp) de autoridade não confiável: ";

// A token by `tsa` over the covered bytes, generated at `genTime`.
std::function<std::string(const std::string&)> stampBy(const testpki::Identity& tsa, std::int64_t genTime)
{
    // tsa is captured by reference and must stay alive until timeStamp has called the function.
    return [&tsa, genTime](const std::string& covered) { return signedpdf::timeStampToken(covered, tsa, genTime); };
}

// The time the document's time-stamps give its index-th signature.
std::string timeFor(const signedpdf::SignedPdfBuilder& pdf, std::size_t index = 0, bool crlValidation = false)
{
    // Opens the saved file again on each call, so a call made after a further timeStamp sees the
    // new revision.
    signedpdf::HostDocument doc(pdf.path());
    return PDFBox::getDocTimeStampTime(doc.cosDoc(), bytes(pdf.contents().at(index)), crlValidation);
}

TEST_F(PDFBoxRead, TheTimeOfAVerifyingDocumentTimeStamp)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("stamped.pdf"));
    pdf.sign();
    pdf.timeStamp(stampBy(pki().tsa, 1690000000));   // 2023-07-22T04:26:40Z
    signedpdf::HostDocument doc(pdf.path());
    LogCapture log;
    // 1690000000 comes back as 20230722042640Z, and the log holds both the search and the found
    // time.
    EXPECT_EQ(PDFBox::getDocTimeStampTime(doc.cosDoc(), bytes(pdf.contents()[0]), false), "20230722042640Z");
    EXPECT_TRUE(log.contains("INFO", "Buscando carimbo do tempo do DocTimestamp"));
    EXPECT_TRUE(log.contains("INFO", "Carimbo do tempo (DocTimestamp): 20230722042640Z"));
    EXPECT_EQ(linesWith(log, kExpired) + linesWith(log, kNotVouching), 0u);
    // The same time as seconds since the epoch.
    EXPECT_EQ(PDFBox::getVerificationTime(doc.cosDoc(), bytes(pdf.contents()[0]), false), 1690000000);
}

TEST_F(PDFBoxRead, AnAuthorityValidPast2049HasNotExpired)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("long.pdf"));
    pdf.sign();
    // The authority's certificate stays valid past 2049, and its stamp is still accepted.
    pdf.timeStamp(stampBy(signedpdf::tsaValidPast2049(), 1690000000));
    LogCapture log;
    EXPECT_EQ(timeFor(pdf), "20230722042640Z");
    EXPECT_EQ(linesWith(log, kExpired) + linesWith(log, kNotVouching), 0u);
}

TEST_F(PDFBoxRead, AnExpiredSignerSendsToTheNextDocumentTimeStamp)
{
    const testpki::Identity expired = signedpdf::tsaExpiringAt(1650000000);
    signedpdf::SignedPdfBuilder pdf(folder.file("expired.pdf"));
    pdf.sign();
    // The first stamp's authority expires at 1650000000. It is refused with one kExpired line, and
    // the second stamp gives the time.
    pdf.timeStamp(stampBy(expired, 1640000000));
    pdf.timeStamp(stampBy(pki().tsa, 1690000000));
    {
        LogCapture log;
        EXPECT_EQ(timeFor(pdf), "20230722042640Z");
        EXPECT_EQ(linesWith(log, kExpired), 1u);
        EXPECT_EQ(linesWith(log, kNotVouching), 0u);
    }
    // All expired: none vouches for the signature any more.
    setNow(2000000000 + 86400LL * 3650 * 2);
    pdf.timeStamp(stampBy(expired, 1645000000));
    LogCapture log;
    EXPECT_EQ(timeFor(pdf), "");
    EXPECT_EQ(linesWith(log, kExpired), 3u);
}

TEST_F(PDFBoxRead, ATokenThatDoesNotVerifyIsSkipped)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("forged.pdf"));
    pdf.sign();
    // A sound token, but over other bytes than the ones its /ByteRange covers.
    pdf.timeStamp([](const std::string&) { return signedpdf::timeStampToken("other bytes", 1600000000); });
    {
        signedpdf::HostDocument doc(pdf.path());
        LogCapture log;
        EXPECT_EQ(PDFBox::getDocTimeStampTime(doc.cosDoc(), bytes(pdf.contents()[0]), false), "");
        EXPECT_EQ(PDFBox::getVerificationTime(doc.cosDoc(), bytes(pdf.contents()[0]), false), 0);
        EXPECT_TRUE((linesWith(log, kNotVouching) > 0));
    }
    // A valid stamp added later: the search goes past the refused one and takes this one.
    pdf.timeStamp(stampBy(pki().tsa, 1690000000));
    // The next document time-stamp verifies and gives the time.
    EXPECT_EQ(timeFor(pdf), "20230722042640Z");

    // The token's own signature broken: one byte of its signature value changed.
    signedpdf::SignedPdfBuilder tampered(folder.file("tampered.pdf"));
    tampered.sign();
    tampered.timeStamp([](const std::string& covered) {
        std::string token = signedpdf::timeStampToken(covered, 1690000000);
        // XOR with 0x01 flips a single bit, which is enough to make the token's signature fail to
        // verify.
        token[token.size() - 3] ^= 0x01;
        return token;
    });
    EXPECT_EQ(timeFor(tampered), "");
}

// Document time-stamps that do not vouch for the signature: each is skipped
// with the warning, and the signature gets no time.
struct UntrustedStampCase {
    const char* name;
    std::function<const testpki::Identity&()> authority;  // who signs the token
    std::int64_t genTime;                          // relative to the host's now
    bool stampFirst;                               // the time-stamp comes before the signature
    const char* refusal;                           // the warning that names why
};

void PrintTo(const UntrustedStampCase& c, std::ostream* os) { *os << c.name; }

class UntrustedDocumentTimeStamp : public PDFBoxRead, public ::testing::WithParamInterface<UntrustedStampCase> {};

TEST_P(UntrustedDocumentTimeStamp, GivesTheSignatureNoTime)
{
    const UntrustedStampCase& c = GetParam();
    const testpki::Identity& authority = c.authority();
    // genTime offsets count from the host's default now: -7200 is two hours before it and 3600 one
    // hour after it.
    const std::int64_t genTime = HostEnvironment::kDefaultNow + c.genTime;
    signedpdf::SignedPdfBuilder pdf(folder.file("untrusted.pdf"));
    // With stampFirst the stamp comes before the signature, so the signature is contents()[1] and
    // the stamp cannot cover it.
    if (!c.stampFirst)
        pdf.sign();
    pdf.timeStamp(stampBy(authority, genTime));
    if (c.stampFirst)
        pdf.sign();
    LogCapture log;
    EXPECT_EQ(timeFor(pdf, c.stampFirst ? 1 : 0), "");
    // Exactly one warning starts with the DocTimestamp prefix: the single candidate is refused
    // once, for the reason the case names.
    std::size_t refusals = 0;
    for (const auto& line : log.lines())
        refusals += line.level == "WARNING" && line.text.rfind("Carimbo do tempo (DocTimestamp)", 0) == 0 ? 1 : 0;
    EXPECT_EQ(refusals, 1u);
    EXPECT_TRUE(log.contains("WARNING", c.refusal));
    EXPECT_EQ(linesWith(log, kNotVouching), 0u);
    // No INFO line gives a time, since no candidate was accepted.
    EXPECT_FALSE(log.contains("INFO", "Carimbo do tempo (DocTimestamp): "));
}

// Adapts pki().tsa to the function type that the case's authority field needs.
const testpki::Identity& genuineTsa() { return pki().tsa; }

// A self-signed authority and one outside the root store are not trusted; a token dated an hour
// ahead is from the future; a genuine stamp made before the signature does not cover it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedDocumentTimeStamp,
    ::testing::Values(UntrustedStampCase{"SelfSignedAuthority", signedpdf::selfSignedTsa, -7200, false, kNotTrusted},
                      UntrustedStampCase{"AuthorityOutsideTheRootStore", signedpdf::tsaOutsideTheRootStore, -7200,
                                         false, kNotTrusted},
                      UntrustedStampCase{"FutureDatedToken", genuineTsa, 3600, false,
                                         "Carimbo do tempo (DocTimestamp) datado no futuro. Tentar próximo"},
                      UntrustedStampCase{"GenuineTokenMadeBeforeTheSignature", genuineTsa, -7200, true,
                                         "Carimbo do tempo (DocTimestamp) não cobre a assinatura. Tentar próximo"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(PDFBoxRead, EachSignatureGetsOnlyATimeStampThatCoversIt)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("between.pdf"));
    pdf.sign();
    pdf.timeStamp(stampBy(pki().tsa, 1680000000));   // 2023-03-28T10:40:00Z
    pdf.sign();
    pdf.timeStamp(stampBy(pki().tsa, 1690000000));   // 2023-07-22T04:26:40Z
    pdf.sign();
    // Each signature takes the nearest later stamp that covers it: signature 0 gets the 1680000000
    // stamp at index 1, signature 2 the stamp at index 3, and signature 4 none.
    EXPECT_EQ(timeFor(pdf, 0), "20230328104000Z");
    EXPECT_EQ(timeFor(pdf, 2), "20230722042640Z");
    EXPECT_EQ(timeFor(pdf, 4), "");
    // A value that no signature of the document holds has no time either.
    signedpdf::HostDocument doc(pdf.path());
    // A value that belongs to no signature of the document finds no stamp.
    EXPECT_EQ(PDFBox::getDocTimeStampTime(doc.cosDoc(), bytes("not a signature"), false), "");
}

// An authority of the scenario PKI, trusted in the data folder, whose serial
// number its issuer's CRL revokes.
testpki::Identity revokedAuthorityOf(const testpki::PkiScenario& scenario, const std::string& appData)
{
    // Trusts the scenario's root and installs its intermediate as a CA in appData. It then issues
    // a time-stamping signer with serial 0x1002, the serial that the scenario's intermediate CRL
    // lists.
    scenario.trustRoot(appData);
    testpki::installInStore(appData, "CA", scenario.intermediate.cert.get(), "scenario-ca.pem");
    testpki::ScenarioExtras extras;
    extras.extendedKeyUsage = "critical,timeStamping";
    return scenario.issueSigner("Scenario Revoked TSA", 0x1002, extras);
}

TEST_F(PDFBoxRead, ARevokedAuthorityGivesNoTimeWhenRevocationIsChecked)
{
    testpki::PkiScenario scenario;
    const testpki::Identity revoked = revokedAuthorityOf(scenario, env().appData().string());
    signedpdf::SignedPdfBuilder pdf(folder.file("revoked.pdf"));
    pdf.sign();
    pdf.timeStamp(stampBy(revoked, 1690000000));
    // Without revocation checking the revoked authority's stamp still gives the time. With
    // checking it is refused as not trusted.
    EXPECT_EQ(timeFor(pdf, 0, false), "20230722042640Z");
    LogCapture log;
    EXPECT_EQ(timeFor(pdf, 0, true), "");
    EXPECT_TRUE(log.contains("WARNING", kNotTrusted));
    EXPECT_EQ(linesWith(log, kNotVouching), 0u);
}

// A later store's entry for the document time-stamp speaks for its authority
// only with CRLs issued after the token: older ones (from before the
// authority's revocation) send the check to the current CRLs, which revoke
// it; with those down its revocation is unknown.
TEST_F(PDFBoxRead, AnEntryWithOlderCrlsDoesNotSpeakForTheAuthority)
{
    testpki::PkiScenario scenario;
    const testpki::Identity revoked = revokedAuthorityOf(scenario, env().appData().string());
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // now is the real clock, and the host's now is set an hour later, so the token made at the
    // real now lies in the past.
    setNow(now + 3600);
    signedpdf::SignedPdfBuilder pdf(folder.file("entry.pdf"));
    pdf.sign();
    pdf.timeStamp(stampBy(revoked, now));
    // The entry is keyed by the document time-stamp's value, contents().at(1), so it speaks for
    // that token's authority.
    signedpdf::VriSpec entry(signedpdf::vriKey(pdf.contents().at(1)));
    entry.certs = {scenario.intermediate.der(), scenario.root.der()};
    // The intermediate's CRL revokes nothing but, issued at -7200, is older than the token, so the
    // check goes on to the current CRL from the scenario server.
    entry.crls = {testpki::der(testpki::makeCrlAt(scenario.intermediate, {}, -7200, 7 * 86400).get()),
                  testpki::der(testpki::makeCrlAt(scenario.root, {}, 0, 7 * 86400).get())};
    signedpdf::DssSpec dss;
    dss.entries = {entry};
    pdf.addDss(dss);
    {
        LogCapture log;
        EXPECT_EQ(timeFor(pdf, 0, true), "");
        EXPECT_TRUE(log.contains("WARNING", kNotTrusted));
    }
    // With the server stopped and the caches cleared, the current CRLs cannot be fetched, so the
    // authority's revocation is unknown and a different warning follows.
    scenario.server.stop();
    Net::clearCaches();
    LogCapture log;
    EXPECT_EQ(timeFor(pdf, 0, true), "");
    EXPECT_TRUE(
        log.contains("WARNING", "Carimbo do tempo (DocTimestamp) com revogação da autoridade desconhecida: "));
}

TEST_F(PDFBoxRead, TheTokenCheckCanBeReplaced)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("checked.pdf"));
    pdf.sign();
    pdf.timeStamp(stampBy(pki().tsa, 1690000000));
    signedpdf::HostDocument doc(pdf.path());
    const BinaryData signature = bytes(pdf.contents()[0]);
    std::vector<std::string> seen;
    // The replacement receives each candidate with its covered bytes, its token, its /Contents
    // value and the crlValidation flag. Returning false refuses it.
    PDFBox::setDocTimeStampCheck([&](const PDFBox::DocTimeStampCandidate& candidate) {
        seen.push_back(candidate.covered.toString());
        EXPECT_FALSE(candidate.token.isEmpty());
        EXPECT_EQ(candidate.contents.toString(), pdf.contents()[1]);
        EXPECT_TRUE(candidate.crlValidation);
        return false;
    });
    EXPECT_EQ(PDFBox::getDocTimeStampTime(doc.cosDoc(), signature, true), "");
    ASSERT_EQ(seen.size(), 1u);
    // There is one candidate only, the stamp after signature 0, and its covered bytes are those
    // the builder recorded.
    EXPECT_EQ(seen[0], pdf.covered()[1]);

    // A check that asks for the time again gets none instead of recursing.
    PDFBox::setDocTimeStampCheck([&](const PDFBox::DocTimeStampCandidate&) {
        EXPECT_EQ(PDFBox::getVerificationTime(doc.cosDoc(), signature, false), 0);
        return true;
    });
    // Returning true accepts the stamp, so the outer call gives its time even though the inner
    // call got none.
    EXPECT_EQ(PDFBox::getDocTimeStampTime(doc.cosDoc(), signature, false), "20230722042640Z");
}

TEST_F(PDFBoxRead, AVerifiedTokenWithoutTimeStampInfoRaises)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("notst.pdf"));
    pdf.sign();
    // A plain CMS signature in place of a time-stamp token: it carries no time-stamp info.
    pdf.timeStamp([](const std::string& covered) { return testpki::cmsSign(pki().signer, covered); });
    signedpdf::HostDocument doc(pdf.path());
    // Accepting every candidate lets this token through, and reading its time then raises the
    // host's null-dereference error.
    PDFBox::setDocTimeStampCheck([](const PDFBox::DocTimeStampCandidate&) { return true; });
    try {
        PDFBox::getVerificationTime(doc.cosDoc(), bytes(pdf.contents()[0]), false);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot dereference null pointer");
    }
    // With the default check the same token does not verify as a time-stamp and is skipped.
    PDFBox::setDocTimeStampCheck({});
    EXPECT_EQ(PDFBox::getDocTimeStampTime(doc.cosDoc(), bytes(pdf.contents()[0]), false), "");
}

TEST_F(PDFBoxRead, VerificationTimeEndsAtTheLargestSignedThirtyTwoBitSecond)
{
    struct Case {
        std::int64_t genTime;
        std::int64_t expected;
    };
    // The host's now is set past every generation time below, so no token is refused as
    // future-dated.
    setNow(2208988800);  // 2040-01-01: every generation time below lies in the past
    int i = 0;
    // 2147483647 is the largest signed 32-bit value and comes back as is. One second more gives 0,
    // a genTime of 0 gives 0, and 86400 is returned unchanged.
    for (const Case& c : {Case{2147483647, 2147483647}, Case{2147483648, 0}, Case{0, 0}, Case{86400, 86400}}) {
        SCOPED_TRACE(c.genTime);
        signedpdf::SignedPdfBuilder pdf(folder.file("t" + std::to_string(i++) + ".pdf"));
        pdf.sign();
        pdf.timeStamp(stampBy(signedpdf::tsaValidPast2049(), c.genTime));
        signedpdf::HostDocument doc(pdf.path());
        EXPECT_EQ(PDFBox::getVerificationTime(doc.cosDoc(), bytes(pdf.contents()[0]), false), c.expected);
    }
}

}  // namespace
