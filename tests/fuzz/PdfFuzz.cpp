// Whole PDF files through the host: opening, the signature-field walk and
// verification of every signature (with the test handler loaded through the
// real loader), then signing, which writes an incremental update. The input
// file is never changed and nothing is left behind but the scratch folder.
#include "hoststandin/HostStandIn.h"
#include "hoststandin/UiProvider.h"
#include "loader/ModuleLoader.h"
#include "support/pdf/PdfFixtures.h"
#include "support/pdf/TestSigner.h"
#include "workflow/SigningWorkflow.h"
#include "workflow/VerifyWorkflow.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

struct Host {
    Host()
    {
        signer = testpdf::makeTestSigner(folder.path());
        ::setenv("APPDATA", folder.path().c_str(), 1);
        ::setenv("PDFHOST_TEST_KEY", signer.keyPath.c_str(), 1);
        ::setenv("PDFHOST_TEST_CERT", signer.certPath.c_str(), 1);
        hoststandin::HostOptions options;
        options.ui = std::make_shared<hoststandin::RecordingUi>();
        options.clock = [] { return std::int64_t{1790000000}; };
        host = std::make_unique<hoststandin::HostStandIn>(options);
        loader = std::make_unique<hoststandin::ModuleLoader>(*host);
        loader->load(PDF_TEST_HANDLER_PATH);
    }
    testpdf::TempFolder folder;
    testpdf::TestSigner signer;
    std::unique_ptr<hoststandin::HostStandIn> host;
    std::unique_ptr<hoststandin::ModuleLoader> loader;
};

Host& host()
{
    static Host* instance = new Host();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace hoststandin::pdf;
    const std::string in = host().folder.file("in.pdf");
    const std::string out = host().folder.file("out.pdf");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    testpdf::writeFile(in, bytes);
    try {
        (void)VerifyWorkflow::run(in);
    } catch (const std::exception&) {
        // A document that cannot be read is refused with a message.
    }
    try {
        SignRequest request;
        request.input = in;
        request.output = out;
        (void)SigningWorkflow::run(request);
        (void)VerifyWorkflow::run(out);
    } catch (const std::exception&) {
    }
    std::remove(out.c_str());
    if (testpdf::readFile(in) != bytes)
        std::abort(); // the input must never change
    return 0;
}
