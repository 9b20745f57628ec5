#include "engine/DSEngineVerifier.h"

#include "BinaryData.h"
#include "Logger.h"
#include "Messages.h"
#include "asn1/CmsContentInfo.h"
#include "utils/DownloadBudget.h"
#include "validation/CmsVerifier.h"
#include "validation/DssDict.h"
#include "validation/PDFBox.h"
#include "validation/PadesVerifier.h"
#include "validation/PdfVerifier.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>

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

// The one table from the cause of a failure to what the host receives. An
// "id" of 1 leaves the validity unknown: nothing was found wrong, but the
// signature could not be proved either; 2 is not valid.
Results resultsOf(FailureCause cause)
{
    switch (cause) {
    // Not a signature this handler verifies.
    case FailureCause::MethodNotSupported:
        return {0, 2, 0};
    // Integrity broken: not valid, whatever else is missing.
    case FailureCause::SignatureBroken:
    case FailureCause::TokenBroken:
    case FailureCause::Unreadable:
        return {7, 2, 1};
    // Evidence missing: unknown (once the signature is known to be intact).
    case FailureCause::IssuerNotFound:
    case FailureCause::CrlNotFound:
    case FailureCause::CrlAddressMissing:
    case FailureCause::CrlNotACrl:
    case FailureCause::CrlUnusable:
    case FailureCause::CrlExpired:
    case FailureCause::CrlNotYetValid:
    case FailureCause::DownloadFailed:
    case FailureCause::ConfigurationMissing:
    case FailureCause::Internal:
        return {2, 1, 1};
    // A certificate not valid at the check time any more: unknown, with the
    // signature's bytes not vouched for either.
    case FailureCause::CertificateExpired:
        return {0, 1, 1};
    // Evidence proving it bad.
    case FailureCause::Revoked:
    case FailureCause::RootUntrusted:
    case FailureCause::SignerUnfit:
    case FailureCause::CertificateNotYetValid:
    case FailureCause::CertificateSignatureBroken:
    case FailureCause::RuleBroken:
        return {7, 2, 1};
    }
    return {7, 2, 1};
}

// The failure of a verification: its cause and the status text.
struct Failure {
    FailureCause cause;
    std::string message;
};

// The failure that the exception in flight stands for, whatever its type: the
// module's own carry their cause; anything else is unexpected.
Failure currentFailure()
{
    try {
        throw;
    } catch (const Exception& e) {
        return {e.cause(), e.what()};
    } catch (const std::exception& e) {
        LOG_ERROR("Falha inesperada na verificação: %s", std::string(e.what()));
    } catch (...) {
        LOG_ERROR("Falha inesperada na verificação");
    }
    return {FailureCause::Internal, getMessage("internal_error")};
}

std::string lastPathComponent(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

BinaryData signatureValueOf(const HostValidationParams& request)
{
    return BinaryData(request.sigValue, request.sigValue == nullptr ? 0 : request.sigValueLength);
}

// Whether a signature whose document checks could not even be set up is
// intact: its value read as a CMS, verified over the signed bytes with its own
// certificate's key. Nothing when that cannot be told.
std::optional<bool> intactFromRequest(const HostValidationParams& request)
{
    try {
        const asn1::CmsContentInfo cms(signatureValueOf(request));
        if (cms.isEmpty())
            return false;
        const BinaryData signedBytes =
            BinaryData::fromDataBuffer(request.data, host::fileLengthOf(host::pdDocOf(request.cosDoc)));
        return CmsVerifier::isIntact(cms, signedBytes);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

SigMethodException::SigMethodException()
    : Exception(getMessage("signature.method_not_supported"), FailureCause::MethodNotSupported)
{
}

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
    // signature verified over the signed bytes, and whether both it and its
    // time-stamp token have.
    std::unique_ptr<PdfVerifier> documentChecks;
    bool intact = false;
    bool documentChecked = false;
    std::optional<Failure> failure;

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
        documentChecked = true;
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
    } catch (...) {
        failure = currentFailure();
    }

    if (failure) {
        // The first question is whether the signature is intact: one whose
        // value does not verify over the signed bytes with its own
        // certificate's key is not valid with the changed-bytes text, and one
        // whose time-stamp token does not verify with its own, cannot be read
        // or stamps something else, with the token's, whatever else failed.
        // Only an intact signature can be of unknown validity.
        if (failure->cause != FailureCause::MethodNotSupported && !documentChecked) {
            try {
                const std::optional<bool> signatureIntact =
                    intact ? std::optional<bool>(true)
                           : documentChecks ? std::optional<bool>(documentChecks->isIntact()) : intactFromRequest(request);
                if (signatureIntact == false)
                    failure = Failure{FailureCause::SignatureBroken, getMessage("pdf.cms.verification_failure")};
                else if (documentChecks && !documentChecks->isTokenIntact())
                    failure = Failure{FailureCause::TokenBroken, getMessage("pdf.tst.verification_failure")};
            } catch (...) {
                // Integrity that cannot be told leaves the failure as it was.
            }
        }
        validationMessage = failure->message;
        results = resultsOf(failure->cause);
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
