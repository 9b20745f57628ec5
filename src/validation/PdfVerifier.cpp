#include "validation/PdfVerifier.h"

#include "Logger.h"
#include "Messages.h"
#include "Oid.h"
#include "PadesException.h"
#include "validation/CmsVerifier.h"
#include "validation/DssDict.h"
#include "validation/VriDict.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <memory>
#include <stdexcept>

namespace {

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};
using MdPtr = std::unique_ptr<EVP_MD, FreeWith<EVP_MD_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, FreeWith<ASN1_OBJECT_free>>;

// The digest of data under the algorithm named by the dotted OID; empty when
// the library does not know the algorithm or the computation fails.
BinaryData digestByOid(const std::string& dotted, const BinaryData& data)
{
    BinaryData result;
    const ObjPtr object(dotted.empty() ? nullptr : OBJ_txt2obj(dotted.c_str(), 1));
    const int nid = object ? OBJ_obj2nid(object.get()) : NID_undef;
    const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    const MdPtr md(shortName == nullptr ? nullptr : EVP_MD_fetch(nullptr, shortName, nullptr));
    if (md) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_Digest(data.bytes.data(), data.bytes.size(), out, &length, md.get(), nullptr) == 1)
            result = BinaryData(out, length);
    }
    ERR_clear_error();
    return result;
}

// Configures a CMS verification the same way for the signature and its token.
void configure(CmsVerifier& verifier, HostCosDoc document, bool crlValidation, bool ltv)
{
    verifier.setValidationTime(document);
    verifier.setCrlValidation(crlValidation);
    if (!crlValidation)
        LOG_WARNING("Verificação de CRL foi desabilitada");
    verifier.setLtvValidation(ltv);
    if (ltv)
        LOG_INFO("Validação de LTV está habilitada");
}

}  // namespace

PdfVerifier::PdfVerifier(const HostValidationParams& request, DssDict* dss)
    : Verifier(request, dss), documentBytes(request.data)
{
}

PdfVerifier::~PdfVerifier() = default;

void PdfVerifier::verifyCms()
{
    LOG_INFO("Verificação de CMS da assinatura contida no documento");
    CmsVerifier verifier(signatureCms, documentBytes, vri, SignatureType::Cms);
    configure(verifier, document, crlValidation, dss != nullptr);
    verifier.verify();
    LOG_INFO("Verificação de CMS OK");
}

void PdfVerifier::verifyTst()
{
    LOG_INFO("Verificação de carimbo do tempo contida no documento");
    if (timeStampToken.isEmpty()) {
        if (policyType == POLICY_AD_RT)
            throw Exception(getMessage("pdf.tst.not_found"));
        return;
    }

    const TstInfo tst = getTstInfo(timeStampToken);

    VriDict* tokenVri = nullptr;
    if (dss != nullptr) {
        const std::string tokenDer = timeStampToken.getContentInfo().encodeDer();
        tokenVri = dss->getVRI(sha1Of(std::vector<unsigned char>(tokenDer.begin(), tokenDer.end())));
    }
    if (tokenVri == nullptr)
        tokenVri = vri;

    CmsVerifier verifier(timeStampToken, tst.content, tokenVri, SignatureType::Tst);
    configure(verifier, document, crlValidation, dss != nullptr);
    verifier.verify();

    if (!timeStampToken.signedData().empty()
        && Oid(&timeStampToken.signedData()->encapContentInfo.eContentType).str() != OID_CT_TST_INFO.str())
        throw Exception(getMessage("pdf.tst.invalid_oid"));

    if (tst.info.empty())
        throw std::runtime_error("Cannot dereference null pointer");

    // The token must name the signature value of the first SignerInfo (RFC
    // 3161 2.4.1 applied as in CAdES signature time-stamps, RFC 5126 6.1.1).
    const SignedData_t* signedData = signatureCms.signedData().get();
    if (signedData == nullptr || signedData->signerInfos.list.count < 1)
        throw Exception(getMessage("pdf.tst.verification_failure"));
    const BinaryData signature(signedData->signerInfos.list.array[0]->signature);
    const MessageImprint_t& imprint = tst.info->messageImprint;
    const BinaryData digest = digestByOid(Oid(&imprint.hashAlgorithm.algorithm).str(), signature);
    const BinaryData hashed(imprint.hashedMessage);
    if (digest.empty() || hashed.size() != digest.size() || hashed.bytes != digest.bytes)
        throw Exception(getMessage("pdf.tst.verification_failure"));
    LOG_INFO("Verificação de TST OK");
}

bool PdfVerifier::isIdInvalid(HostCosDoc) const
{
    return false;
}
