// The signing side of the engine driven through the host stand-in's real
// workflows: a handler registered in-process under the module's name that
// forwards the host's calls to DSEngineSigner, the way the engine does, a
// personal store holding the test signer, and helpers that read the results
// back with qpdf and OpenSSL.
#pragma once

#include "Config.h"
#include "Messages.h"
#include "PadesException.h"
#include "engine/DSEngineSigner.h"
#include "support/common/LogCapture.h"
#include "support/host/HostFixture.h"
#include "support/pdf/PdfFixtures.h"
#include "support/pdf/TestSigner.h"
#include "support/pki/TestPki.h"
#include "support/policy/StoreSigner.h"
#include "support/workflow/InProcessHandler.h"
#include "win/CertificateManager.h"
#include "win/CertificateSelector.h"
#include "workflow/SigningWorkflow.h"
#include "workflow/WorkflowError.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <deque>
#include <filesystem>
#include <optional>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace signing {

namespace fs = std::filesystem;
using hoststandin::pdf::SignatureType;
using hoststandin::pdf::SigningWorkflow;
using hoststandin::pdf::SignRequest;
using hoststandin::pdf::WorkflowError;

// The handler name the module registers; /Filter of its signatures.
inline const char* const kHandlerName = "DAVA_PAdES   ";

// The catalogue text of a key as UTF-8, as the handler's "exception" text reads.
inline std::string messageText(const std::string& key)
{
    return latin1ToUtf8(getMessage(key));
}

// Forwards the host's requests to DSEngineSigner as the engine does: the
// properties request of a signature makes the current signer from the
// certificate chosen in the personal store; the size call of a document
// time-stamp writes the security store first. Failures of the system's
// Exception family become lastError (UTF-8) and no value.
class EngineHandler : public InProcessHandler {
public:
    explicit EngineHandler(const std::string& name = kHandlerName) : InProcessHandler(name) {}

    SignatureOptions options;
    std::shared_ptr<DSEngineSigner> signer;
    // A signature asks the user for a certificate; a document time-stamp
    // only when set (a "socket://" server).
    bool certificateForSignature = true;
    bool certificateForTimestamp = false;
    // When set, answers the value requests instead of the engine.
    std::function<void(HostSigValueParams&)> valueHook;
    // Number of size calls answered, for the tests of the refusals.
    int sizeCalls = 0;

    int32_t sigGetSigProperties(HostSigPropParams& params) override
    {
        params.result = 2;
        params.hasCertificate = 0;
        if (!(params.sigKind == HOST_SIG_KIND_ETSI_CADES && certificateForSignature) &&
            !(params.sigKind == HOST_SIG_KIND_DOC_TIMESTAMP && certificateForTimestamp))
            return 1;
        try {
            const asn1::X509Certificate certificate = CertificateManager::selectCertificate();
            signer = std::make_shared<DSEngineSigner>(certificate);
            const std::string der = certificate.getEncoded();
            host::cabinetPutBytes(params.properties, "0", der.data(), der.size());
            params.hasCertificate = 1;
        } catch (const Exception& e) {
            lastError = latin1ToUtf8(e.what());
            params.result = 0;
        }
        return 1;
    }

    int32_t sigGetSigValue(HostSigValueParams& params) override
    {
        if (params.sizeOnly == 0)
            ++sizeCalls;
        try {
            if (valueHook) {
                valueHook(params);
                return 1;
            }
            if (params.sigKind == HOST_SIG_KIND_ETSI_CADES) {
                DSEngineSigner::sigGetSigValueEtsiCades(params, options, signer.get());
            } else if (params.sigKind == HOST_SIG_KIND_DOC_TIMESTAMP) {
                if (params.sizeOnly == 0)
                    DSEngineSigner::writeSecurityStore(host::docViewPdfDoc(host::activeDocView()));
                DSEngineSigner::sigGetSigValueDocTimestamp(params, signer.get());
            } else {
                throw Exception(getMessage("signature.method_not_supported"));
            }
        } catch (const Exception& e) {
            lastError = latin1ToUtf8(e.what());
            params.value = nullptr;
            params.valueLength = 0;
        }
        return 1;
    }
};

inline void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// One /Contents value as the document stores it (padding included) and the
// field's /V /Type.
struct StoredValue {
    std::string type;
    std::string contents;
};

inline std::vector<StoredValue> storedValues(const std::string& path)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<StoredValue> values;
    auto fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    for (int i = 0; fields.isArray() && i < fields.getArrayNItems(); ++i) {
        auto v = fields.getArrayItem(i).getKey("/V");
        if (v.isDictionary() && v.getKey("/Contents").isString())
            values.push_back({v.getKey("/Type").isName() ? v.getKey("/Type").getName() : "",
                              v.getKey("/Contents").getStringValue()});
    }
    return values;
}

// The upper-case hexadecimal SHA-1 of bytes, computed with OpenSSL's command.
inline std::string opensslSha1(const std::string& bytes, const TempFolder& folder)
{
    const std::string file = folder.file("sha1-input.bin");
    testpdf::writeFile(file, bytes);
    std::string out;
    testpdf::runCommand("openssl dgst -sha1 -r '" + file + "'", &out);
    std::string hex = out.substr(0, out.find(' '));
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// `openssl cms -verify` of a detached value over exactly the signed bytes;
// with `caPem` (the signer's issuers, root first), its chain too.
inline bool opensslVerifies(const testpdf::SignatureParts& parts, const TempFolder& folder, std::string* output,
                            const std::string& caPem = "")
{
    testpdf::writeFile(folder.file("value.der"), parts.value);
    testpdf::writeFile(folder.file("signed.bin"), parts.signedBytes);
    std::string trust = " -noverify";
    if (!caPem.empty()) {
        testpdf::writeFile(folder.file("trust.pem"), caPem);
        trust = " -purpose any -CAfile '" + folder.file("trust.pem") + "'";
    }
    return testpdf::runCommand("openssl cms -verify -binary -inform DER -in '" + folder.file("value.der") +
                                   "' -content '" + folder.file("signed.bin") + "'" + trust + " -out /dev/null",
                               output) == 0;
}

// Host stand-in, personal store with the test signer, the handler, a scratch
// folder. Tests add the policy repository and time-stamp authority they need.
class SigningFixture : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // The personal store's one certificate is chosen.
        win::setCertificateSelector(
            std::make_shared<win::ScriptedSelector>(std::deque<std::optional<std::size_t>>(16, 0)));
        handler = std::make_unique<EngineHandler>();
    }

    void TearDown() override
    {
        handler.reset();
        win::setCertificateSelector(nullptr);
        HostFixture::TearDown();
    }

    // The signer with its key into the personal store ("MY"), and certificates
    // into "CA" or "ROOT".
    void installSigner(const testpki::Identity& identity)
    {
        testpolicy::installStoreSigner(identity);
    }
    void installCertificate(const std::string& store, const testpki::Identity& identity, const std::string& file)
    {
        writeText(env().appData() / "certstore" / store / file, identity.pem());
    }

    // config.properties of the data folder.
    void writeConfig(const std::string& properties)
    {
        writeText(fs::path(getPluginDataDir()) / "config.properties", properties);
    }

    std::string input(const std::string& bytes, const std::string& name = "in.pdf")
    {
        const std::string path = folder.file(name);
        testpdf::writeFile(path, bytes);
        return path;
    }

    // Runs the workflow; answers the handler's failure text, empty on success.
    std::string run(const std::string& in, const std::string& out, SignatureType type = SignatureType::Signature)
    {
        SignRequest request;
        request.input = in;
        request.output = out;
        request.type = type;
        try {
            SigningWorkflow::run(request);
        } catch (const WorkflowError& e) {
            return std::string(e.what()) + (handler->lastError.empty() ? "" : " | " + handler->lastError);
        }
        return std::string();
    }

    TempFolder folder;
    std::unique_ptr<EngineHandler> handler;
};

}  // namespace signing
