// The engine's signing, document time-stamp and validation callbacks.
#include "plugin/DSEngine.h"

#include "BinaryData.h"
#include "Config.h"
#include "Host.h"
#include "HostAlerts.h"
#include "Logger.h"
#include "Messages.h"
#include "PadesException.h"
#include "engine/DSEngineSigner.h"
#include "timestamp/AdobePreferences.h"
#include "validation/SignatureOptions.h"
#include "win/CertificateManager.h"

#include <memory>

namespace {

void protectedModeProbe()
{
    if (isProtectedMode())
        throw ProtectedModeException();
}

// The time-stamp server of the host's preferences; empty when the host has none,
// after a note naming the configured fallback when a signature will use it.
std::string defaultServerOrNote(bool fallbackUsed)
{
    try {
        return AdobePreferences::getDefaultTSP();
    } catch (const NotFoundTSPProvider&) {
        if (fallbackUsed)
            host::noteAlert(latin1ToUtf8(getMessage("pades.tsp.no_tsp_provider_warning")) + " " +
                            urlWithoutCredentials(getConfig(TSP_PROVIDER, DSEngineSigner::kDefaultTspProvider)));
        return std::string();
    }
}

}  // namespace

void DSEngine::sigGetSigProperties(HostSigPropParams& params)
{
    protectedModeProbe();
    try {
        const std::int32_t kind = params.sigKind;
        if (kind != HOST_SIG_KIND_ETSI_CADES && kind != HOST_SIG_KIND_DOC_TIMESTAMP)
            return;
        if (kind == HOST_SIG_KIND_ETSI_CADES) {
            withTimeStamp = AdobePreferences::askIncludeTimeStamp();
            if (withTimeStamp) {
                switch (AdobePreferences::askSignatureType()) {
                case 1:
                    completeRefs = false;
                    archiveRefs = false;
                    break;
                case 2:
                    completeRefs = true;
                    archiveRefs = false;
                    break;
                case 3:
                    completeRefs = true;
                    archiveRefs = true;
                    break;
                default:
                    LOG_ERROR("Invalid signature type choosen");
                    break;
                }
            }
        }
        // A document time-stamp always reads the server: whether the user signs the
        // request depends on it, whatever this engine's earlier choices were. It
        // has no fallback server (its value call reads the preference only), so
        // no note names one.
        std::string server;
        if (withTimeStamp || kind == HOST_SIG_KIND_DOC_TIMESTAMP)
            server = defaultServerOrNote(kind == HOST_SIG_KIND_ETSI_CADES);

        if (kind == HOST_SIG_KIND_ETSI_CADES || AdobePreferences::isTSPSocket(server)) {
            params.result = 2;
            params.hasCertificate = 1;
            asn1::X509Certificate certificate = CertificateManager::selectCertificate();
            signer = std::make_shared<DSEngineSigner>(certificate);
            const std::string der = certificate.getEncoded();
            host::cabinetPutBytes(params.properties, "0", der.data(), der.size());
        } else {
            params.result = 2;
            params.hasCertificate = 0;
        }
    } catch (const Exception& e) {
        LOG_ERROR(latin1ToUtf8(e.what()));
        setLastError(e.what());
        params.result = 0;
    }
}

void DSEngine::sigGetSigValue(HostSigValueParams& params)
{
    try {
        HostPdfDoc document = host::docViewPdfDoc(host::activeDocView());
        const std::int32_t kind = params.sigKind;
        if (kind == HOST_SIG_KIND_ETSI_CADES) {
            // Without a current signer (no properties request, or released) the value
            // call is refused with "certificate.not_selected".
            DSEngineSigner::sigGetSigValueEtsiCades(params, SignatureOptions{withTimeStamp, completeRefs, archiveRefs},
                                                    signer.get());
        } else if (kind == HOST_SIG_KIND_DOC_TIMESTAMP) {
            // The size call writes the security store that the document's policy asks
            // for; a policy without document time-stamps is refused before anything
            // is written.
            if (params.sizeOnly == 0)
                DSEngineSigner::writeSecurityStore(document);
            // An HTTP server needs no signer; a "socket://" one signs with the current one.
            DSEngineSigner::sigGetSigValueDocTimestamp(params, signer.get());
        } else {
            const std::string text = getMessage("signature.method_not_supported");
            LOG_ERROR(latin1ToUtf8(text) + " Valor: %d", kind);
            throw Exception(text);
        }
    } catch (const InvalidPolicyToSignException& e) {
        LOG_ERROR("Politica não admite DocTimeStamp");
        setLastError(e.what());
    } catch (const MessageNotFoundException&) {
        showSignatureFailure(getMessage("internal_error"));
    } catch (const Exception& e) {
        setLastError(e.what());
    }
}

bool DSEngine::sigAuthenticate(void*& word, void*, bool userInterfaceFlag)
{
    if (userInterfaceFlag)
        return aquireUserWithUI(word);
    return false;
}

void DSEngine::sigValidate(HostValidationParams& params)
{
    protectedModeProbe();
    verifier.verify(params);
}
