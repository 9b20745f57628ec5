#include "validation/PdfVerifier.h"

#include "Host.h"
#include "Logger.h"
#include "Messages.h"
#include "Oid.h"
#include "OpenSslHandle.h"
#include "PadesException.h"
#include "validation/CmsVerifier.h"
#include "validation/DssDict.h"
#include "validation/VriDict.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace {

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

// The signer's signature algorithm is a public-key algorithm, or a signature
// algorithm whose digest is the signer's digest algorithm (RFC 5652 5.3,
// RFC 5754 3): the library verifies an EC signature whatever it is named.
bool consistentSignatureAlgorithm(const SignerInfo_t& signer)
{
    const int digest = OBJ_txt2nid(Oid(&signer.digestAlgorithm.algorithm).str().c_str());
    const int algorithm = OBJ_txt2nid(Oid(&signer.signatureAlgorithm.algorithm).str().c_str());
    ERR_clear_error();
    if (algorithm == NID_undef || digest == NID_undef)
        return false;
    int signatureDigest = NID_undef;
    int publicKey = NID_undef;
    if (OBJ_find_sigid_algs(algorithm, &signatureDigest, &publicKey) == 1)
        return signatureDigest == NID_undef || signatureDigest == digest;
    return algorithm == NID_rsaEncryption || algorithm == NID_X9_62_id_ecPublicKey || algorithm == NID_rsassaPss
           || algorithm == NID_ED25519 || algorithm == NID_ED448;
}

// RFC 5652 5.1 and 5.3: the SignedData names the digest algorithm of each of
// its signers, and its versions are those the standard defines. The CMS
// verification of the library passes over these fields, so without this test
// a value changed there would still verify.
bool consistentSignedData(const asn1::CmsContentInfo& cms)
{
    if (cms.signedData().empty())
        return true;  // the CMS verification refuses what does not decode
    const SignedData_t& signedData = *cms.signedData();
    long version = 0;
    if (asn_INTEGER2long(&signedData.version, &version) != 0
        || !(version == 1 || version == 3 || version == 4 || version == 5))
        return false;
    std::set<std::string> listed;
    for (int i = 0; i < signedData.digestAlgorithms.list.count; ++i)
        listed.insert(Oid(&signedData.digestAlgorithms.list.array[i]->algorithm).str());
    // RFC 5652 11.1: the content-type attribute names the eContentType.
    const std::string contentType = Oid(&signedData.encapContentInfo.eContentType).str();
    for (int i = 0; i < signedData.signerInfos.list.count; ++i) {
        const SignerInfo_t& signer = *signedData.signerInfos.list.array[i];
        if (asn_INTEGER2long(&signer.version, &version) != 0 || !(version == 1 || version == 3))
            return false;
        if (listed.count(Oid(&signer.digestAlgorithm.algorithm).str()) == 0 || !consistentSignatureAlgorithm(signer))
            return false;
        for (int j = 0; signer.signedAttrs != nullptr && j < signer.signedAttrs->list.count; ++j) {
            const CMSAttribute_t& attribute = *signer.signedAttrs->list.array[j];
            if (Oid(&attribute.attrType).str() != OID_CONTENT_TYPE.str())
                continue;
            if (attribute.attrValues.list.count != 1)
                return false;
            const auto* value = attribute.attrValues.list.array[0];
            const auto decoded = Seq<OBJECT_IDENTIFIER_t>::decodeDer(
                &asn_DEF_OBJECT_IDENTIFIER,
                std::string(reinterpret_cast<const char*>(value->buf), static_cast<std::size_t>(value->size)));
            if (decoded.empty() || Oid(decoded.get()).str() != contentType)
                return false;
        }
    }
    return true;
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
    : Verifier(request, dss), documentBytes(BinaryData::fromDataBuffer(request.data, host::fileLengthOf(host::pdDocOf(request.cosDoc))))
{
}

PdfVerifier::~PdfVerifier() = default;

void PdfVerifier::verifyCms()
{
    LOG_INFO("Verificação de CMS da assinatura contida no documento");
    if (!consistentSignedData(signatureCms))
        throw Exception(getMessage("pdf.cms.general_error"));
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

    if (!consistentSignedData(timeStampToken))
        throw Exception(getMessage("pdf.tst.general_error"));
    CmsVerifier verifier(timeStampToken, tst.content, timeStampTokenVri(), SignatureType::Tst);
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
