/*
 * Runs signing and verifying end to end through SigningWorkflow and VerifyWorkflow with the test
 * handler module, whose callbacks fix many expected values here: 8192 reserved bytes, results
 * 7,4,1, the TEST.PAdES rewrite and the /DSS marker. Parametrised suites cover cross-reference
 * kinds, a visible field, and each bad input or handler failure mode. Plain tests cover chained
 * signatures and a time-stamp, the verification report, and the security store's set-aside list.
 * Signed output is checked independently with qpdf and `openssl cms -verify`, and the tests assert
 * which files remain in the scratch folder.
 */
#include "HandlerFixture.h"

#include "pdf/IncrementalWriter.h"
#include "support/pki/TestPki.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "workflow/SigningWorkflow.h"
#include "workflow/VerifyWorkflow.h"
#include "workflow/WorkflowError.h"

#include <qpdf/QPDF.hh>

#include <ostream>

using namespace hoststandin::pdf;

namespace {

// `openssl cms -verify` of a detached value over exactly the signed bytes.
bool opensslVerifies(const testpdf::SignatureParts& parts, const testpdf::TempFolder& folder, std::string* output)
{
    // The value and the signed bytes go to fixed names in the folder, so later tests see value.der
    // and signed.bin among the scratch files.
    testpdf::writeFile(folder.file("value.der"), parts.value);
    testpdf::writeFile(folder.file("signed.bin"), parts.signedBytes);
    // -noverify skips the certificate chain, so only the CMS signature over the signed bytes is
    // checked; exit status 0 means it matched.
    int status = testpdf::runCommand("openssl cms -verify -binary -inform DER -in '" + folder.file("value.der") +
                                         "' -content '" + folder.file("signed.bin") + "' -noverify -out /dev/null",
                                     output);
    return status == 0;
}

// Every test signs through this helper; the type defaults to an ordinary signature, and
// DocTimeStamp is passed only for the time-stamp step.
SignRequest request(const std::string& in, const std::string& out, SignatureType type = SignatureType::Signature)
{
    SignRequest r;
    r.input = in;
    r.output = out;
    r.type = type;
    return r;
}

// One parameter of the loader suite; name becomes the test's suffix through PrintTo and the name
// generator of the instantiation.
struct SignCase {
    const char* name;
    testpdf::XrefKind xref;
    bool visible;
};

// Lets googletest print the parameter by name instead of as raw bytes.
void PrintTo(const SignCase& c, std::ostream* os)
{
    *os << c.name;
}

class SigningThroughTheLoader : public HandlerFixture, public ::testing::WithParamInterface<SignCase> {};

TEST_P(SigningThroughTheLoader, OutputChecksVerifiesAndKeepsEarlierBytes)
{
    testpdf::FixtureOptions options;
    options.xref = GetParam().xref;
    const std::string original = testpdf::makePdf(options);
    std::string in = input(original), out = folder.file("out.pdf");
    SignRequest r = request(in, out);
    // Only the visible case sets a placement, which places the field on page 1; the invisible
    // cases leave it unset and get no /AP /N stream.
    if (GetParam().visible) {
        r.placement.page = 1;
        r.placement.rect = {100, 100, 300, 160};
    }
    auto outcome = SigningWorkflow::run(r);
    EXPECT_EQ(outcome.field, "Signature1");
    // 8192 is the valueLength that the handler returns when only the size is requested.
    EXPECT_EQ(outcome.reserved, 8192u);

    std::string report;
    EXPECT_TRUE(testpdf::qpdfCheck(out, &report)) << report;
    const std::string signedFile = testpdf::readFile(out);
    // An incremental update may only append, so the original must be an exact prefix of the signed
    // file.
    EXPECT_EQ(signedFile.compare(0, original.size(), original), 0) << "bytes before the previous end of file changed";
    EXPECT_EQ(testpdf::readFile(in), original) << "the input was written";
    // The appended section must use the same cross-reference kind as the input, so a stream input
    // gets a stream section.
    EXPECT_EQ(findLastSection(signedFile).kind,
              GetParam().xref == testpdf::XrefKind::Stream ? XrefKind::Stream : XrefKind::Table);

    // The handler's in-place rewrite happened before it read the data, so it is signed.
    EXPECT_NE(signedFile.find("/SubFilter /TEST.PAdES         "), std::string::npos);
    // The handler overwrites "ETSI.CAdES.detached" with "TEST.PAdES" padded to the same 19 bytes,
    // so no offset moves and the old name must be gone.
    EXPECT_EQ(signedFile.find("ETSI.CAdES.detached"), std::string::npos);
    auto parts = testpdf::signatureParts(out);
    ASSERT_EQ(parts.size(), 1u);
    // An independent check, outside the host, that the value covers exactly the byte ranges.
    EXPECT_TRUE(opensslVerifies(parts[0], folder, &report)) << report;

    QPDF reread;
    reread.processFile(out.c_str());
    auto widget = reread.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
    EXPECT_EQ(widget.getKey("/AP").getKey("/N").isStream(), GetParam().visible);
    EXPECT_EQ(widget.getKey("/V").getKey("/Name").getUTF8Value(), "Test Signer") << "from the handler's certificate";
    // Besides the input and output, only the two files from opensslVerifies and the signer's PEM
    // files may remain.
    EXPECT_EQ(files(), (std::vector<std::string>{"in.pdf", "out.pdf", "signed.bin", "signer-cert.pem",
                                                 "signer-key.pem", "value.der"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SigningThroughTheLoader,
                         ::testing::Values(SignCase{"XrefTable", testpdf::XrefKind::Table, false},
                                           SignCase{"XrefStream", testpdf::XrefKind::Stream, false},
                                           SignCase{"VisibleField", testpdf::XrefKind::Table, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(HandlerFixture, SecondSignatureAndTimeStampKeepTheFirstIntact)
{
    const std::string original = testpdf::makePdf();
    std::string in = input(original);
    std::string first = folder.file("one.pdf"), second = folder.file("two.pdf"), stamped = folder.file("three.pdf");
    SigningWorkflow::run(request(in, first));
    SigningWorkflow::run(request(first, second));
    // A document time-stamp makes the handler add /DSS during its size request.
    SigningWorkflow::run(request(second, stamped, SignatureType::DocTimeStamp));

    const std::string a = testpdf::readFile(first), b = testpdf::readFile(second), c = testpdf::readFile(stamped);
    // Each step must keep the previous file as an exact prefix.
    EXPECT_EQ(b.compare(0, a.size(), a), 0);
    EXPECT_EQ(c.compare(0, b.size(), b), 0);
    std::string report;
    EXPECT_TRUE(testpdf::qpdfCheck(stamped, &report)) << report;

    auto before = testpdf::signatureParts(first);
    auto after = testpdf::signatureParts(stamped);
    ASSERT_EQ(after.size(), 3u);
    // The first signature's ranges and value must be byte-identical after two later updates.
    EXPECT_EQ(after[0].signedBytes, before[0].signedBytes);
    EXPECT_EQ(after[0].value, before[0].value);
    EXPECT_EQ(after[2].type, "/DocTimeStamp");
    for (const auto& parts : after)
        EXPECT_TRUE(opensslVerifies(parts, folder, &report)) << parts.field << ": " << report;

    // What the handler added during the size request went into the same update.
    QPDF reread;
    reread.processFile(stamped.c_str());
    EXPECT_TRUE(reread.getRoot().getKey("/DSS").isDictionary());
    // During the size request the handler counts fields whose /V is a dictionary; the new
    // time-stamp has none yet, so two earlier signatures give 2.
    EXPECT_EQ(reread.getRoot().getKey("/DSS").getKey("/Signatures").getIntValue(), 2)
        << "during the size request the new time-stamp must not be among the signatures yet";
    // The first /TestStore must lie in the bytes the time-stamp appended: its offset in c equals
    // b.size() plus its offset within c's tail.
    EXPECT_EQ(c.find("/TestStore"), b.size() + c.substr(b.size()).find("/TestStore"));

    auto verified = VerifyWorkflow::run(stamped);
    ASSERT_EQ(verified.signatures.size(), 3u);
    for (const auto& s : verified.signatures) {
        EXPECT_TRUE(s.valid) << s.field << ": " << s.validityText << s.problem;
        // A later signature and a time-stamp with its security store change nothing signed.
        EXPECT_TRUE(s.changesAfter.empty()) << s.field << ": " << s.changesAfter.front();
    }
    // The first signature ends before the later updates, so it does not cover the whole file; the
    // time-stamp, written last, does.
    EXPECT_FALSE(verified.signatures[0].wholeFile);
    EXPECT_TRUE(verified.signatures[2].wholeFile);
    EXPECT_TRUE(verified.allValid());
}

TEST_F(HandlerFixture, VerifyListsEachSignatureWithTheHandlersAnswers)
{
    std::string in = input(testpdf::makePdf()), out = folder.file("out.pdf");
    SigningWorkflow::run(request(in, out));
    auto outcome = VerifyWorkflow::run(out);
    ASSERT_EQ(outcome.signatures.size(), 1u);
    const auto& s = outcome.signatures[0];
    EXPECT_EQ(s.field, "Signature1");
    EXPECT_EQ(s.type, "Sig");
    EXPECT_EQ(s.filter, "TEST_Handler");
    EXPECT_EQ(s.subFilter, "TEST.PAdES");
    EXPECT_TRUE(s.handled);
    EXPECT_TRUE(s.byteRangeSound);
    // 7, 4 and 1 are the results sigValidate reports when the CMS verifies and no
    // PDFHOST_TEST_RESULT overrides them.
    EXPECT_EQ(s.digest, 7);
    EXPECT_EQ(s.id, 4);
    EXPECT_EQ(s.trustFlags, 1);
    EXPECT_EQ(s.validityText, "TEST: signature valid");
    EXPECT_EQ(s.logo, "Test Valid");
    // rfind from position 0 is a prefix test against the handler's validLogo stream.
    EXPECT_EQ(s.logoDrawing.rfind("% TestValid", 0), 0u) << s.logoDrawing;
    EXPECT_TRUE(outcome.allValid());

    // One changed byte inside the signed range: the handler says so.
    std::string bytes = testpdf::readFile(out);
    auto at = bytes.find("(D:2026");
    ASSERT_NE(at, std::string::npos);
    // at + 3 is the first digit after "(D:", so the signed bytes change without altering the
    // file's length.
    bytes[at + 3] = '1'; // the signing time, inside the signed range
    testpdf::writeFile(out, bytes);
    auto tampered = VerifyWorkflow::run(out);
    ASSERT_EQ(tampered.signatures.size(), 1u);
    EXPECT_FALSE(tampered.signatures[0].valid);
    // A failed CMS check makes the handler report digest 0 with id 2 and trust flags 0.
    EXPECT_EQ(tampered.signatures[0].digest, 0);
    EXPECT_NE(tampered.signatures[0].validityText.find("invalid"), std::string::npos);
    EXPECT_FALSE(tampered.allValid());
}

TEST_F(HandlerFixture, SignatureOfAnUnknownHandlerIsListedNotChecked)
{
    std::string in = input(testpdf::makePdf()), out = folder.file("out.pdf");
    SigningWorkflow::run(request(in, out));
    ::setenv("PDFHOST_TEST_HANDLER", "OTHER_Handler", 1);
    // The module reads PDFHOST_TEST_HANDLER at init, so the variable is set only around this call
    // and a handler set up during it answers to OTHER_Handler.
    setFailure("");
    ::unsetenv("PDFHOST_TEST_HANDLER");
    auto outcome = VerifyWorkflow::run(out);
    ASSERT_EQ(outcome.signatures.size(), 1u);
    EXPECT_FALSE(outcome.signatures[0].handled);
    EXPECT_TRUE(outcome.signatures[0].problem.empty());
    // An unhandled signature leaves no problem text, yet it is not counted as valid.
    EXPECT_FALSE(outcome.allValid()) << "nothing was checked";
}

// What a verifier sets aside of the document's security store because it
// cannot be read, in store order; what it can read is not listed.
TEST_F(HandlerFixture, TheStoreItemsThatCannotBeReadAreListed)
{
    // Wraps bytes as a PDF stream object whose /Length is their count, e.g. 7 for "not DER".
    const auto stream = [](const std::string& bytes) {
        return "<< /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream";
    };
    const auto& pki = testpki::TestPki::instance();
    signedpdf::SignedPdfBuilder pdf(folder.file("store.pdf"));
    pdf.sign();
    // Certs: {1} reads, the integer 5 and "not DER" are set aside; CRLs: item 2 is "not DER"; AB
    // is a stream, not a dictionary; CD names "not DER" as a certificate and the root certificate
    // as a CRL.
    pdf.addRawDss({"<< /Certs [{1} 5 {2}] /CRLs [{3} {2}] /VRI << /AB {2} /CD {4} >> >>", stream(pki.root.der()),
                   stream("not DER"), stream(testpki::der(pki.rootCrl.get())), "<< /Cert [{2} {1}] /CRL [{1}] >>"});
    const auto outcome = VerifyWorkflow::run(pdf.path());
    EXPECT_EQ(outcome.dss.setAside,
              (std::vector<std::string>{"/Certs item 2 (not a certificate)", "/Certs item 3 (not a certificate)",
                                        "/CRLs item 2 (not a CRL)", "/VRI entry AB (not a dictionary)",
                                        "/VRI entry CD /Cert item 1 (not a certificate)",
                                        "/VRI entry CD /CRL item 1 (not a CRL)"}));
    // Both /VRI entries are counted, including AB, which was set aside.
    EXPECT_EQ(outcome.dss.vriEntries, 2u);
}

// A store array may name one stream any number of times: each stream is read
// once, and the list names the first items set aside and counts the rest.
TEST_F(HandlerFixture, AStoreNamingOneStreamManyTimesListsTheFirstItemsSetAside)
{
    const auto stream = [](const std::string& bytes) {
        return "<< /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream";
    };
    std::string certs, crls;
    // 2000 references to the readable root certificate and 50 to the "not DER" stream.
    for (int i = 0; i < 2000; ++i)
        certs += " {1}";
    for (int i = 0; i < 50; ++i)
        crls += " {2}";
    signedpdf::SignedPdfBuilder pdf(folder.file("store.pdf"));
    pdf.sign();
    pdf.addRawDss({"<< /Certs [" + certs + "] /CRLs [" + crls + "] >>",
                   stream(testpki::TestPki::instance().root.der()), stream("not DER")});
    const auto outcome = VerifyWorkflow::run(pdf.path());
    // 20 named CRL items plus one summary line; 50 - 20 = 30 are only counted.
    ASSERT_EQ(outcome.dss.setAside.size(), 21u);
    EXPECT_EQ(outcome.dss.setAside.front(), "/CRLs item 1 (not a CRL)");
    EXPECT_EQ(outcome.dss.setAside[19], "/CRLs item 20 (not a CRL)");
    EXPECT_EQ(outcome.dss.setAside.back(), "and 30 more items");
    // 2000 references to one stream count as a single certificate.
    EXPECT_EQ(outcome.dss.certificates, 1u);
}

struct BadCase {
    const char* name;
    std::string (*inputBytes)(); // made when the test runs; null: a good one-page document
    std::string failure;        // the handler's failure mode
    std::string output;         // relative to the scratch folder, unless absolute
    int status;
    const char* message;        // part of the error message
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadSigningInput : public HandlerFixture, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadSigningInput, FailsClearlyAndLeavesNothingBehind)
{
    const auto& c = GetParam();
    if (!c.failure.empty())
        setFailure(c.failure);
    // A null generator selects a good one-page document.
    const std::string bytes = c.inputBytes ? c.inputBytes() : testpdf::makePdf();
    std::string in = input(bytes);
    // This file lets OutputFolderIsAFile put a file where a folder is expected; it is written
    // before the snapshot, so it counts as already present.
    testpdf::writeFile(folder.file("not-a-folder"), "x");
    auto before = files();
    try {
        // A leading '/' marks an absolute output such as /proc/out.pdf; all others are joined to
        // the scratch folder.
        SigningWorkflow::run(request(in, c.output[0] == '/' ? c.output : folder.file(c.output)));
        FAIL() << "signing succeeded";
    } catch (const WorkflowError& e) {
        EXPECT_EQ(e.exitStatus(), c.status);
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(testpdf::readFile(in), bytes) << "the input was changed";
    // A failed run must leave the folder exactly as it was, with no partial output.
    EXPECT_EQ(files(), before) << "a file was left behind";
}

// Status 2 marks input and output errors found before the handler signs; status 1 marks handler
// refusals. In the oversize case the handler appends 9000 bytes, more than the 8192 reserved.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSigningInput,
    ::testing::Values(
        BadCase{"NotPdf", testpdf::makeNotPdf, "", "out.pdf", 2, "not a PDF"},
        BadCase{"Truncated", testpdf::makeTruncatedPdf, "", "out.pdf", 2, "truncated"},
        BadCase{"Encrypted", [] { return testpdf::makeEncryptedPdf(); }, "", "out.pdf", 2, "encrypted"},
        BadCase{"MissingOutputFolder", nullptr, "", "missing/out.pdf", 2, "does not exist"},
        BadCase{"OutputFolderIsAFile", nullptr, "", "not-a-folder/out.pdf", 2, "does not exist"},
        BadCase{"OutputFolderNotWritable", nullptr, "", "/proc/out.pdf", 2, "cannot write into the output folder"},
        BadCase{"OutputIsTheInput", nullptr, "", "in.pdf", 2, "must not be the input"},
        BadCase{"OutputIsAFolder", nullptr, "", ".", 2, "is a folder, not a file"},
        BadCase{"SessionRefused", nullptr, "session", "out.pdf", 1, "session refused by the test handler"},
        BadCase{"PropertiesFail", nullptr, "properties", "out.pdf", 1, "no certificate chosen"},
        BadCase{"SizeRefused", nullptr, "size", "out.pdf", 1, "size refused"},
        BadCase{"ValueRefused", nullptr, "value", "out.pdf", 1, "the test handler refused to sign"},
        BadCase{"ValueLargerThanReserved", nullptr, "oversize", "out.pdf", 1, "larger than the space reserved"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(HandlerFixture, ReadOnlyOutputFolderIsRefused)
{
    // The super-user ignores the folder's mode, so the refusal cannot be provoked.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the super-user";
    std::string in = input(testpdf::makePdf());
    std::string locked = folder.file("locked");
    std::filesystem::create_directory(locked);
    // Read and search only, no write, for the owner.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    try {
        SigningWorkflow::run(request(in, locked + "/out.pdf"));
        FAIL() << "signing succeeded";
    } catch (const WorkflowError& e) {
        EXPECT_EQ(e.exitStatus(), 2);
        EXPECT_NE(std::string(e.what()).find("cannot write into the output folder"), std::string::npos);
    }
    // Write access is restored so the folder can be inspected and removed; it must still be empty.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

} // namespace
