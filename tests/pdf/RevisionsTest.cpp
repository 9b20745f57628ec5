// The revisions of a file as verification reads them from its chain of
// cross-reference sections, for each kind of section a signed file may start
// with, and a chain that cannot be followed.
#include "HandlerFixture.h"

#include "pdf/LaterChanges.h"
#include "pdf/SavedFile.h"
#include "support/pki/TestPki.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "workflow/SigningWorkflow.h"
#include "workflow/VerifyWorkflow.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <functional>

using namespace hoststandin::pdf;

namespace {

std::string linearized(const std::string& bytes)
{
    QPDF pdf;
    pdf.processMemoryFile("document", bytes.data(), bytes.size());
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setLinearization(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

struct RevisionCase {
    const char* name;
    std::function<std::string()> document;
};

class SignedRevisions : public HandlerFixture, public ::testing::WithParamInterface<RevisionCase> {
protected:
    // The document signed twice: the original, one signature, two signatures.
    std::vector<std::string> signTwice()
    {
        std::vector<std::string> files{input(GetParam().document()), folder.file("one.pdf"), folder.file("two.pdf")};
        for (std::size_t i = 1; i < files.size(); ++i) {
            SignRequest request;
            request.input = files[i - 1];
            request.output = files[i];
            SigningWorkflow::run(request);
        }
        return files;
    }
};

// The original file is one revision (a linearized one included, whose
// first-page section ends with "startxref 0"), and each signature's update one more.
TEST_P(SignedRevisions, EachUpdateEndsOneRevision)
{
    const auto files = signTwice();
    auto revisions = findRevisions(std::make_shared<SavedFile>(files[2], false));
    ASSERT_EQ(revisions.size(), 3u);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(revisions[i].endsAt(std::filesystem::file_size(files[i]))) << files[i];

    auto outcome = VerifyWorkflow::run(files[2]);
    ASSERT_EQ(outcome.signatures.size(), 2u);
    EXPECT_EQ(outcome.signatures[0].revision, 2u);
    EXPECT_EQ(outcome.signatures[1].revision, 3u);
    EXPECT_FALSE(outcome.uncovered.present);
    EXPECT_EQ(outcome.verdict(), Verdict::Valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedRevisions,
                         ::testing::Values(RevisionCase{"Table", [] { return testpdf::makePdf(); }},
                                           RevisionCase{"Stream",
                                                        [] {
                                                            testpdf::FixtureOptions options;
                                                            options.xref = testpdf::XrefKind::Stream;
                                                            return testpdf::makePdf(options);
                                                        }},
                                           RevisionCase{"Linearized",
                                                        [] { return linearized(testpdf::makePdf()); }}),
                         [](const auto& i) { return std::string(i.param.name); });

// A /Prev that names no section: the revisions are unknown and no signature is
// said to sign one; verification still runs.
TEST_F(HandlerFixture, ChainThatCannotBeFollowedLeavesTheRevisionsUnknown)
{
    SignRequest request;
    request.input = input(testpdf::makePdf());
    request.output = folder.file("out.pdf");
    SigningWorkflow::run(request);
    std::string bytes = testpdf::readFile(request.output);
    const auto prev = bytes.rfind("/Prev ");
    ASSERT_NE(prev, std::string::npos);
    const auto end = bytes.find_first_not_of("0123456789", prev + 6);
    bytes.replace(prev + 6, end - prev - 6, std::string("5") + std::string(end - prev - 7, ' '));
    testpdf::writeFile(request.output, bytes);

    EXPECT_TRUE(findRevisions(std::make_shared<SavedFile>(request.output, false)).empty());
    auto outcome = VerifyWorkflow::run(request.output);
    EXPECT_TRUE(outcome.revisions.empty());
    ASSERT_EQ(outcome.signatures.size(), 1u);
    EXPECT_EQ(outcome.signatures[0].revision, 0u);
    EXPECT_TRUE(outcome.signatures[0].wholeFile);
    EXPECT_FALSE(outcome.uncovered.present);
}

// A document time-stamp that the host checks itself (a token of the test
// authority; no handler answers for its filter) after the page was changed: it
// is valid and approves nothing, so the change stays listed under the
// signature and the document's verdict is Changed.
TEST_F(HandlerFixture, ChangeUnderAHostCheckedDocumentTimeStampStaysListed)
{
    SignRequest request;
    request.input = input(testpdf::makePdf());
    request.output = folder.file("signed.pdf");
    SigningWorkflow::run(request);
    int content = 0, size = 0, root = 0;
    {
        QPDF pdf;
        pdf.processFile(request.output.c_str());
        QPDFObjectHandle page = pdf.getAllPages().at(0);
        content = page.getKey("/Contents").getObjectID();
        size = static_cast<int>(pdf.getTrailer().getKey("/Size").getIntValue());
        root = pdf.getRoot().getObjectID();
    }
    const std::string stamped = folder.file("stamped.pdf");
    signedpdf::SignedPdfBuilder builder(stamped);
    testpdf::writeFile(stamped, testpdf::appendRawUpdate(testpdf::readFile(request.output),
                                                         {{content, "<< /Length 3 >>\nstream\nnew\nendstream"}},
                                                         "/Size " + std::to_string(size) + " /Root " +
                                                             std::to_string(root) + " 0 R"));
    builder.timeStamp();

    VerifyOptions options;
    options.trust.anchors.push_back(testpki::TestPki::instance().root.der());
    options.trust.intermediates.push_back(testpki::TestPki::instance().intermediate.der());
    // Checked now: the authority's chain at the host's current time, after
    // the token was made.
    host->setClock({});
    auto outcome = VerifyWorkflow::run(stamped, options);
    ASSERT_EQ(outcome.signatures.size(), 2u);
    EXPECT_TRUE(outcome.signatures[1].checkedByHost);
    EXPECT_EQ(outcome.signatures[1].verdict, Verdict::Valid) << outcome.signatures[1].problem;
    EXPECT_TRUE(outcome.signatures[1].changesAfter.empty());
    const std::string change = "object " + std::to_string(content) + " 0 R (page 1 content) was replaced";
    EXPECT_EQ(outcome.signatures[0].changesAfter, std::vector<std::string>{change});
    EXPECT_EQ(outcome.verdict(), Verdict::Changed);
    EXPECT_EQ(outcome.firstChange(), "after signature 1, " + change);
}

} // namespace
