// The PDF entries a signature policy makes mandatory (its signer and verifier
// rules' extensions: signature dictionary entries, /DSS and /VRI validation
// values), decoded from the fuzz input as a list of policy extensions and
// tested against a signed document with a security store, as the verifier's
// common rules test them.
#include "FuzzInput.h"
#include "Asn1Holders.h"
#include "FuzzHost.h"
#include "support/policy/PolicyBuilder.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/verify/SignedDocumentRequest.h"
#include "support/verify/VerifyScenario.h"
#include "validation/PDFBox.h"
#include "validation/PadesVerifier.h"

#include <SignPolExtensions.h>

#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

namespace {

struct Document {
    Document() : environment(fuzz::realTimeHost()), scenario(environment.appData().string())
    {
        const auto& pki = testpki::TestPki::instance();
        signedpdf::SignedPdfBuilder pdf((environment.appData() / "signed.pdf").string());
        signedpdf::SignatureSpec spec;
        spec.value = [this](const std::string& covered) {
            return scenario.sign(testpolicy::PolicyKind::AdRb, covered);
        };
        pdf.sign(spec);
        signedpdf::DssSpec dss;
        dss.entries.push_back({signedpdf::vriKey(pdf.contents().at(0)),
                               {testpki::der(pki.intermediate.cert.get())},
                               {testpki::der(pki.intermediateCrl.get())}});
        dss.crls = {testpki::der(pki.rootCrl.get())};
        pdf.addDss(dss);
        request = std::make_unique<testverify::SignedDocumentRequest>(pdf.path(), 0, false);
        store = PDFBox::getDss(request->cosDoc());
        verifier = std::make_unique<PadesVerifier>(request->params(), store.get());
    }

    HostEnvironment environment;
    testverify::VerifyScenario scenario;
    std::unique_ptr<testverify::SignedDocumentRequest> request;
    std::shared_ptr<DssDict> store;
    std::unique_ptr<PadesVerifier> verifier;
};

Document& document()
{
    static Document* instance = new Document();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)document();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Seq<SignPolExtensions_t> extensions = Seq<SignPolExtensions_t>::decodeDer(
        &asn_DEF_SignPolExtensions, std::string(reinterpret_cast<const char*>(data), size));
    if (extensions.empty())
        return 0;
    try {
        (void)document().verifier->verifyMandatedEntries(extensions.get());
    } catch (const std::exception&) {
        // Entries the document does not meet, or values that do not decode,
        // fail the rule with an exception.
    }
    return 0;
}
