#include "engine/DSEngineVerifier.h"

#include "BinaryData.h"
#include "Logger.h"
#include "Messages.h"
#include "utils/DownloadBudget.h"
#include "validation/DssDict.h"
#include "validation/PDFBox.h"
#include "validation/PadesVerifier.h"
#include "validation/PdfVerifier.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <memory>

std::string validationMessage;

namespace {

const char* const PADES_SUB_FILTER = "DAVA.PAdES";

// The host's signature types accepted for verification.
const std::int32_t KIND_UNSPECIFIED = 0;

struct Results {
    std::int32_t digest = 0;
    std::int32_t id = 1;
    std::int32_t trustFlags = 1;
};

// The "id" result that leaves the validity unknown: nothing was found wrong,
// but the signature could not be proved either.
const std::int32_t ID_UNKNOWN = 1;

std::string lastPathComponent(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

BinaryData signatureValueOf(const HostValidationParams& request)
{
    return BinaryData(request.sigValue, request.sigValue == nullptr ? 0 : request.sigValueLength);
}

}  // namespace

SigMethodException::SigMethodException() : Exception(getMessage("signature.method_not_supported")) {}

void CabHolder::setDigest(std::int32_t value) { host::cabinetPutInt(cabinet, "digest", value); }
void CabHolder::setId(std::int32_t value) { host::cabinetPutInt(cabinet, "id", value); }
void CabHolder::setTrustFlags(std::int32_t value) { host::cabinetPutInt(cabinet, "trustFlags", value); }

DSEngineVerifier::DSEngineVerifier()
{
    if (OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) != 1)
        ERR_clear_error();
}

bool DSEngineVerifier::isPades(const HostValidationParams& request)
{
    const auto signature = PDFBox::getSignature(signatureValueOf(request), request.cosDoc);
    std::string subFilter = signature ? signature->getSubFilter() : std::string();
    subFilter.erase(std::remove(subFilter.begin(), subFilter.end(), '\0'), subFilter.end());
    if (signature && subFilter == PADES_SUB_FILTER) {
        LOG_INFO("SubFilter válido");
        return true;
    }
    LOG_ERROR("Subfilter não correspondente : " + subFilter);
    return false;
}

void DSEngineVerifier::verify(const HostValidationParams& request)
{
    LOG_INFO("---------- INÍCIO VERIFICAÇÃO ----------");
    // Every download of this verification (issuers, CRLs, the policy list,
    // its signature and the policy) shares one total time.
    const Net::DownloadBudget budget;
    // The document time-stamp's time is worked out once for all the checks.
    const PDFBox::DocTimeStampScope docTimeStampTimes;
    CabHolder cabinet(request.results);
    Results results;
    validationMessage.clear();
    std::shared_ptr<DssDict> store;
    // The document-level checks, kept until they have passed; whether the
    // signature verified over the signed bytes.
    std::unique_ptr<PdfVerifier> documentChecks;
    bool intact = false;

    try {
        if (request.sigKind == HOST_SIG_KIND_ETSI_CADES) {
            // accepted without a SubFilter test
        } else if (request.sigKind == KIND_UNSPECIFIED) {
            if (!isPades(request)) {
                LOG_ERROR("Valor encontrado no subfilter não correspondente DAVA.PAdES");
                throw SigMethodException();
            }
        } else {
            throw SigMethodException();
        }

        LOG_INFO("Nome do arquivo: %s", lastPathComponent(PDFBox::getFileName(request.cosDoc)));
        const auto signature = PDFBox::getSignature(signatureValueOf(request), request.cosDoc);
        if (signature)
            LOG_INFO("Nome do assinante: %s", signature->getName());

        store = PDFBox::getDss(request.cosDoc);

        LOG_INFO("------ Verificação do Documento ------");
        documentChecks = std::make_unique<PdfVerifier>(request, store.get());
        documentChecks->verifyCms();
        intact = true;
        documentChecks->verifyTst();
        const bool idInvalid = documentChecks->isIdInvalid(request.cosDoc);
        documentChecks.reset();
        results.digest = 7;

        LOG_INFO("------ Verificação DAVA ------");
        {
            PadesVerifier verifier(request, store.get());
            verifier.getAndCheckLpa();
            verifier.getPa();
            verifier.checkPa();
            verifier.verifyCommonRules();
        }
        results.id = idInvalid ? 3 : 4;
    } catch (const SigMethodException& e) {
        validationMessage = e.what();
        results = {0, 2, 0};
    } catch (const DownloadException& e) {
        validationMessage = e.what();
        results = {2, 1, 1};
    } catch (const IncompleteChainException& e) {
        // An issuer that is neither at hand nor reachable leaves the
        // signature unproved, as a failed download does: nothing was found
        // wrong with it.
        validationMessage = e.what();
        results = {2, 1, 1};
    } catch (const ConfigurationMissingException& e) {
        validationMessage = e.what();
        results = {2, 1, 1};
    } catch (const CmsException& e) {
        validationMessage = e.what();
        results = {7, 2, 1};
    } catch (const CertificateValidException& e) {
        validationMessage = e.what();
        results = {0, 1, 1};
    } catch (const Exception& e) {
        validationMessage = e.what();
        results = {7, 2, 1};
    }

    // Only an intact signature can be of unknown validity: one whose value
    // does not verify over the signed bytes with its own certificate's key,
    // or whose time-stamp token does not verify with its own or stamps
    // something else, is not valid, whatever else could not be found out.
    // (Once the document checks have passed, both are known to be intact.)
    if (results.id == ID_UNKNOWN && documentChecks) {
        const char* broken = nullptr;
        if (!intact && !documentChecks->isIntact())
            broken = "pdf.cms.verification_failure";
        else if (!documentChecks->isTokenIntact())
            broken = "pdf.tst.verification_failure";
        if (broken != nullptr) {
            validationMessage = getMessage(broken);
            results = {7, 2, 1};
        }
    }

    if (validationMessage.empty()) {
        LOG_INFO(latin1ToUtf8(getMessage("validation.ok")));
    } else {
        LOG_ERROR("***** Erro encontrado *****");
        LOG_ERROR(latin1ToUtf8(validationMessage));
    }
    cabinet.setDigest(results.digest);
    cabinet.setId(results.id);
    cabinet.setTrustFlags(results.trustFlags);
    fillSigProperties(request, store.get());
    LOG_INFO("---------- FIM VERIFICAÇÃO ----------");
}

void DSEngineVerifier::fillSigProperties(const HostValidationParams& request, const DssDict* store)
{
    const HostCabinet properties = request.properties;
    host::cabinetPutInt(properties, "LTVStatus", store != nullptr ? 1 : 0);
    host::cabinetPutString(properties, "LTVStatusText", getMessage("signature.ltv_enabled"),
                           HOST_TEXT_ENCODING_WINDOWS1252);
    host::cabinetPutString(properties, "ErrorText", validationMessage, HOST_TEXT_ENCODING_WINDOWS1252);
    host::cabinetPutBool(properties, "Trusted_M", false);
    host::cabinetPutBool(properties, "RevocationGoOnline", store == nullptr || store->getCrls().empty());
    host::cabinetPutString(properties, "NumberOfChains", "1");
    host::cabinetPutString(properties, "NumberOfTrustedChains", "1");
    host::cabinetPutText(properties, "sigValue",
                         host::newTextFromBytes(request.sigValue, request.sigValue == nullptr ? 0 : request.sigValueLength));
    if (request.digestMethod == HOST_DIGEST_SHA1)
        host::cabinetPutString(properties, "digestMethod", "SHA1");
    else if (request.digestMethod == HOST_DIGEST_SHA256)
        host::cabinetPutString(properties, "digestMethod", "SHA256");
}
