/*
 * Verifies one PDF signature: its CMS over the document's signed bytes, and its time-stamp token
 * over the signature value. The token is checked lazily, at most once, through tokenVerified,
 * which caches either the failure (tokenFailure) or the verified token (verifiedToken). verifyCms
 * asks for the token first so that a verified token can serve as proof of existence, and verifyTst
 * later rethrows any stored token failure. isIntact and isTokenIntact answer integrity alone and
 * do not raise.
 */
#include "validation/PdfVerifier.h"

#include "Host.h"
#include "Logger.h"
#include "Messages.h"
#include "PadesException.h"
#include "validation/CmsVerifier.h"
#include "validation/DssDict.h"
#include "validation/VriDict.h"

#include <cmsintegrity/CmsIntegrity.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Configures a CMS verification the same way for the signature and its token.
void configure(CmsVerifier& verifier, HostCosDoc document, const BinaryData& signature, bool crlValidation, bool ltv)
{
    verifier.setValidationTime(document, signature);
    verifier.setCrlValidation(crlValidation);
    if (!crlValidation)
        LOG_WARNING("Verificação de CRL foi desabilitada");
    verifier.setLtvValidation(ltv);
    if (ltv)
        LOG_INFO("Validação de LTV está habilitada");
}

}  // namespace

PdfVerifier::PdfVerifier(const HostValidationParams& request, DssDict* dss)
    : Verifier(request, dss), documentBytes(BinaryData::fromDataBuffer(request.data, host::fileLengthOf(host::pdDocOf(request.cosDoc))))
{
}

PdfVerifier::~PdfVerifier() = default;

bool PdfVerifier::isIntact() const
{
    return CmsVerifier::isIntact(signatureCms, documentBytes);
}

bool PdfVerifier::isTokenIntact() const
{
    if (timeStampToken.isEmpty())
        return true;
    try {
        const std::optional<BinaryData> stamped = stampedValue();
        // A missing SignerInfo gives false, and any exception while decoding or checking also
        // gives false instead of propagating.
        return stamped && cmsintegrity::ofTimeStampToken(timeStampToken.getContentInfo().encodeDer(), stamped->view())
                              .intact();
    } catch (const std::exception&) {
        return false;
    }
}

void PdfVerifier::verifyCms()
{
    LOG_INFO("Verificação de CMS da assinatura contida no documento");
    // Structural consistency and a single SignerInfo are required before the costlier chain and
    // revocation verification runs.
    if (!Verifier::consistentSignedData(signatureCms))
        throw Exception(getMessage("pdf.cms.general_error"));
    if (signerInfoCount(signatureCms) > 1)
        throw Exception(getMessage("pdf.cms.several_signers"));
    CmsVerifier verifier(signatureCms, documentBytes, vri, SignatureType::Cms);
    // LTV validation is enabled exactly when the document has a DSS dictionary (dss non-null).
    configure(verifier, document, signatureValue, crlValidation, dss != nullptr);
    // Token failure does not stop the signature's verification here; it surfaces only from
    // verifyTst.
    if (tokenVerified())
        verifier.setProofOfExistence(*verifiedToken);
    verifier.verify();
    LOG_INFO("Verificação de CMS OK");
}

void PdfVerifier::verifyTst()
{
    LOG_INFO("Verificação de carimbo do tempo contida no documento");
    if (timeStampToken.isEmpty()) {
        // A missing token is an error only under the POLICY_AD_RT policy; otherwise there is
        // nothing to check.
        if (policyType == POLICY_AD_RT)
            throw Exception(getMessage("pdf.tst.not_found"));
        return;
    }
    // Rethrows the exception captured on the first check, keeping its original type and
    // FailureCause.
    if (!tokenVerified())
        std::rethrow_exception(tokenFailure);
    LOG_INFO("Verificação de TST OK");
}

bool PdfVerifier::tokenVerified()
{
    if (timeStampToken.isEmpty())
        return false;
    if (!tokenChecked) {
        // Marked before checking, so a check that throws is not rerun; later calls read the cached
        // result.
        tokenChecked = true;
        try {
            checkToken();
        } catch (...) {
            tokenFailure = std::current_exception();
        }
    }
    return !tokenFailure;
}

void PdfVerifier::checkToken()
{
    TstInfo tst;
    try {
        // Any decoding failure of the token counts as a broken token.
        tst = getTstInfo(timeStampToken);
    } catch (const std::exception&) {
        throw Exception(getMessage("pdf.tst.verification_failure"), FailureCause::TokenBroken);
    }

    verifyTimeStampSignature(timeStampToken, tst, timeStampTokenVri(), [this](CmsVerifier& verifier) {
        configure(verifier, document, signatureValue, crlValidation, dss != nullptr);
    });
    if (tst.info.empty())
        throw std::runtime_error("Cannot dereference null pointer");

    // The token's imprint must equal the digest of the first SignerInfo's signature value.
    if (!stampsTheSignature(tst))
        throw Exception(getMessage("pdf.tst.verification_failure"), FailureCause::TokenBroken);
    // Set only after every check passed, so a non-empty verifiedToken means the token verified.
    verifiedToken = VerifiedToken(timeStampToken);
}

std::optional<BinaryData> PdfVerifier::stampedValue() const
{
    // The token must name the signature value of the first SignerInfo (RFC
    // 3161 2.4.1 applied as in CAdES signature time-stamps, RFC 5126 6.1.1).
    const SignedData_t* signedData = signatureCms.signedData().get();
    if (signedData == nullptr || signedData->signerInfos.list.count < 1)
        return std::nullopt;
    return BinaryData(signedData->signerInfos.list.array[0]->signature);
}

bool PdfVerifier::stampsTheSignature(const TstInfo& tst) const
{
    const std::optional<BinaryData> stamped = stampedValue();
    return stamped && imprintMatches(tst, *stamped);
}

bool PdfVerifier::isIdInvalid(HostCosDoc) const
{
    return false;
}
