#include "validation/Verifier.h"

#include "Logger.h"
#include "Messages.h"
#include "PadesException.h"
#include "validation/DssDict.h"
#include "validation/VriDict.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include <stdexcept>

namespace {

const char* const NULL_DEREFERENCE = "Cannot dereference null pointer";

}  // namespace

Verifier::Verifier(const HostValidationParams& request, DssDict* dss)
    : document(request.cosDoc),
      signatureValue(request.sigValue, request.sigValue == nullptr ? 0 : request.sigValueLength),
      signatureCms(signatureValue),
      signaturePolicyId(Seq<SignaturePolicyId_t>()),
      policyType(POLICY_NONE),
      crlValidation(request.checkRevocation != 0),
      dss(dss),
      vri(nullptr)
{
    signaturePolicyId = signatureCms.getSignaturePolicyId();
    policyType = signaturePolicyId.getPolicyType();
    signingTime.reset(host::newDate());
    if (policyType == POLICY_NONE)
        throw Exception(getMessage("pades.signature_policy.not_found"));
    host::setDateNow(signingTime.get());

    if (dss != nullptr)
        vri = dss->getVRI(sha1Of(signatureValue.bytes));

    try {
        timeStampToken = signatureCms.getTimeStampToken();
        if (!timeStampToken.isEmpty()) {
            const TstInfo tst = getTstInfo(timeStampToken);
            const std::string genTime = generalizedTimeText(tst.info->genTime);
            if (!host::dateFromText(signingTime.get(), genTime, HOST_DATE_FORM_GENTIME))
                LOG_WARNING("Data do carimbo do tempo ilegível: %s", genTime);
        }
    } catch (const InvalidCmsException&) {
        timeStampToken.reset();
        LOG_INFO("carimbo do tempo não encontrado na assinatura");
        host::setDateNow(signingTime.get());
    }
}

Verifier::~Verifier() = default;

VriDict* Verifier::timeStampTokenVri() const
{
    VriDict* tokenVri = nullptr;
    if (dss != nullptr && !timeStampToken.isEmpty()) {
        const std::string tokenDer = timeStampToken.getContentInfo().encodeDer();
        tokenVri = dss->getVRI(sha1Of(std::vector<unsigned char>(tokenDer.begin(), tokenDer.end())));
    }
    return tokenVri != nullptr ? tokenVri : vri;
}

Verifier::TstInfo Verifier::getTstInfo(asn1::CmsContentInfo& token)
{
    TstInfo result;
    if (!token.signedData().empty()) {
        const OCTET_STRING_t* content = token.signedData()->encapContentInfo.eContent;
        if (content == nullptr || content->buf == nullptr)
            throw std::runtime_error(NULL_DEREFERENCE);
        result.content = BinaryData(*content);
        result.info = Seq<TSTInfo_t>::decodeDer(&asn_DEF_TSTInfo, result.content.toString());
    } else {
        CMS_ContentInfo* parsed = token.getAsOpenssl().get();
        ASN1_OCTET_STRING** content = parsed == nullptr ? nullptr : CMS_get0_content(parsed);
        ERR_clear_error();
        if (content == nullptr || *content == nullptr)
            throw std::runtime_error(NULL_DEREFERENCE);
        const std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                                static_cast<std::size_t>(ASN1_STRING_length(*content)));
        result.info = Seq<TSTInfo_t>::decodeDer(&asn_DEF_TSTInfo, bytes);
        if (!result.info.empty())
            result.content = BinaryData(result.info.encodeDer());
    }
    if (result.info.empty())
        throw std::runtime_error(NULL_DEREFERENCE);
    return result;
}

std::string Verifier::generalizedTimeText(const GeneralizedTime_t& time)
{
    if (time.buf == nullptr || time.size <= 0)
        return {};
    const std::string text(reinterpret_cast<const char*>(time.buf), static_cast<std::size_t>(time.size));
    return text.substr(0, text.find('\0'));
}
