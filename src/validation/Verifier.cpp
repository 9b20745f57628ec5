/*
 * Gathers one signature's verification state in the constructor and supplies static checks for
 * time-stamp tokens. The constructor reads the policy identifier, the security-store entry keyed
 * by the SHA-1 of the signature value, and the signature time-stamp token; when the token's
 * generation time reads, it becomes the signing time. verifyTimeStampSignature fixes the order of
 * the token checks: SignedData consistency, a single signer, the CMS verification, then the
 * content type. imprintMatches ties a token to the bytes it stamps. The helpers that call OpenSSL
 * clear its error queue, so their failures leave no entries for later library calls.
 */
#include "validation/Verifier.h"

#include "Logger.h"
#include "Messages.h"
#include "Oid.h"
#include "OpenSslHandle.h"
#include "PadesException.h"
#include "validation/CmsVerifier.h"
#include "validation/DssDict.h"
#include "validation/VriDict.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace {

const char* const NULL_DEREFERENCE = "Cannot dereference null pointer";

using MdPtr = std::unique_ptr<EVP_MD, FreeWith<EVP_MD_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, FreeWith<ASN1_OBJECT_free>>;

// The digest of data under the algorithm named by the dotted OID; empty when
// the library does not know the algorithm or the computation fails.
BinaryData digestByOid(const std::string& dotted, const BinaryData& data)
{
    BinaryData result;
    // The chain of OID text, object, NID, short name and fetched digest stops at the first step
    // that fails, leaving the result empty. The 1 makes OBJ_txt2obj accept only the dotted numeric
    // form.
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
    // Both algorithms go from dotted text to library NIDs. An OID the library does not know gives
    // NID_undef, and the signer is refused.
    const int digest = OBJ_txt2nid(Oid(&signer.digestAlgorithm.algorithm).str().c_str());
    const int algorithm = OBJ_txt2nid(Oid(&signer.signatureAlgorithm.algorithm).str().c_str());
    ERR_clear_error();
    if (algorithm == NID_undef || digest == NID_undef)
        return false;
    int signatureDigest = NID_undef;
    int publicKey = NID_undef;
    // For a combined signature OID the library reports its digest and key algorithms.
    // sha256WithRSAEncryption passes under a sha256 digest algorithm and fails under sha1, while
    // an OID with no digest of its own passes with any digest.
    if (OBJ_find_sigid_algs(algorithm, &signatureDigest, &publicKey) == 1)
        return signatureDigest == NID_undef || signatureDigest == digest;
    // When the OID is not a combined signature OID, only these key-algorithm OIDs are accepted.
    return algorithm == NID_rsaEncryption || algorithm == NID_X9_62_id_ecPublicKey || algorithm == NID_rsassaPss
           || algorithm == NID_ED25519 || algorithm == NID_ED448;
}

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
    // Reading the identifier raises InvalidCmsException when there is none, before its kind is
    // checked. The signing time starts at now, the value kept whenever the token gives no time.
    signaturePolicyId = signatureCms.getSignaturePolicyId();
    policyType = signaturePolicyId.getPolicyType();
    signingTime.reset(host::newDate());
    if (policyType == POLICY_NONE)
        throw Exception(getMessage("pades.signature_policy.not_found"));
    host::setDateNow(signingTime.get());

    // The signature's VRI entry is keyed by the SHA-1 of the raw signature value bytes; without a
    // store it stays null.
    if (dss != nullptr)
        vri = dss->getVRI(sha1Of(signatureValue.bytes));

    try {
        timeStampToken = signatureCms.getTimeStampToken();
        if (!timeStampToken.isEmpty()) {
            // A token whose content is not a TSTInfo gives no time: the token
            // check finds it broken.
            std::optional<TstInfo> tst;
            // An unreadable TSTInfo is only warned about: the token is kept for the token check to
            // refuse, and the signing time stays at now.
            try {
                tst = getTstInfo(timeStampToken);
            } catch (const std::runtime_error&) {
                LOG_WARNING("Carimbo do tempo da assinatura ilegível");
            }
            const std::string genTime = tst ? generalizedTimeText(tst->info->genTime) : std::string();
            // A genTime that the host's date parser refuses is only logged.
            if (tst && !host::dateFromText(signingTime.get(), genTime, HOST_DATE_FORM_GENTIME))
                LOG_WARNING("Data do carimbo do tempo ilegível: %s", genTime);
        }
    } catch (const InvalidCmsException&) {
        // A CMS from which no token can be read counts as unstamped: the token is emptied and the
        // signing time set to now again.
        timeStampToken.reset();
        LOG_INFO("carimbo do tempo não encontrado na assinatura");
        host::setDateNow(signingTime.get());
    }
}

Verifier::~Verifier() = default;

VriDict* Verifier::tokenVri(DssDict* store, const asn1::CmsContentInfo& token)
{
    if (store == nullptr || token.isEmpty())
        return nullptr;
    // The key is the SHA-1 of the token's ContentInfo re-encoded in DER, so the store entry must
    // be keyed by those same bytes.
    const std::string der = token.getContentInfo().encodeDer();
    return store->getVRI(sha1Of(std::vector<unsigned char>(der.begin(), der.end())));
}

VriDict* Verifier::timeStampTokenVri() const
{
    VriDict* entry = tokenVri(dss, timeStampToken);
    return entry != nullptr ? entry : vri;
}

Verifier::TstInfo Verifier::getTstInfo(asn1::CmsContentInfo& token)
{
    TstInfo result;
    // When the SignedData decoded, content holds the eContent bytes as they stand, so the imprint
    // and CMS checks run over exactly the encapsulated bytes.
    if (!token.signedData().empty()) {
        const OCTET_STRING_t* content = token.signedData()->encapContentInfo.eContent;
        if (content == nullptr || content->buf == nullptr)
            throw std::runtime_error(NULL_DEREFERENCE);
        result.content = BinaryData(*content);
        result.info = Seq<TSTInfo_t>::decodeDer(&asn_DEF_TSTInfo, result.content.toString());
    } else {
        // Otherwise the library's own parse supplies the content, and content becomes the DER
        // re-encoding of the decoded TSTInfo. That re-encoding can differ from the original bytes
        // when those were not DER.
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
    // A zero or negative size gives empty text; stopping at the first zero byte drops any NUL
    // padding in the buffer.
    if (time.buf == nullptr || time.size <= 0)
        return {};
    const std::string text(reinterpret_cast<const char*>(time.buf), static_cast<std::size_t>(time.size));
    return text.substr(0, text.find('\0'));
}

bool Verifier::consistentSignedData(const asn1::CmsContentInfo& cms)
{
    if (cms.signedData().empty())
        return true;  // the CMS verification refuses what does not decode
    const SignedData_t& signedData = *cms.signedData();
    // A version that does not fit a long fails the same way as a version the standard does not
    // define.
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
        // A signer is refused when its digest algorithm, compared by dotted OID, is missing from
        // the SignedData's digestAlgorithms.
        if (listed.count(Oid(&signer.digestAlgorithm.algorithm).str()) == 0 || !consistentSignatureAlgorithm(signer))
            return false;
        // A signer without signed attributes skips this loop. Only content-type attributes are
        // checked: each must hold exactly one value, and that value must decode as an OID equal to
        // the eContentType.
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

std::size_t Verifier::signerInfoCount(const asn1::CmsContentInfo& cms)
{
    // The count is clamped at zero before the cast, so a negative count cannot wrap to a huge
    // size.
    if (!cms.signedData().empty())
        return static_cast<std::size_t>(std::max(cms.signedData()->signerInfos.list.count, 0));
    asn1::CmsContentInfo parsed(cms);
    CMS_ContentInfo* library = parsed.isEmpty() ? nullptr : parsed.getAsOpenssl().get();
    STACK_OF(CMS_SignerInfo)* infos = library == nullptr ? nullptr : CMS_get0_SignerInfos(library);
    ERR_clear_error();
    return infos == nullptr ? 0 : static_cast<std::size_t>(std::max(sk_CMS_SignerInfo_num(infos), 0));
}

void Verifier::verifyTimeStampSignature(const asn1::CmsContentInfo& token, const TstInfo& tst, VriDict* vri,
                                        const std::function<void(CmsVerifier&)>& configure)
{
    // The structural checks come before the CMS verification, so a token with extra signers or
    // inconsistent fields is refused with its own message before any signature is checked.
    if (!consistentSignedData(token))
        throw Exception(getMessage("pdf.tst.general_error"));
    if (signerInfoCount(token) > 1)
        throw Exception(getMessage("pdf.tst.several_signers"));
    CmsVerifier verifier(token, tst.content, vri, SignatureType::Tst);
    configure(verifier);
    verifier.verify();
    // The content type can be read only from a decoded SignedData; a token that only the library
    // parsed skips this test.
    if (!token.signedData().empty()
        && Oid(&token.signedData()->encapContentInfo.eContentType).str() != OID_CT_TST_INFO.str())
        throw Exception(getMessage("pdf.tst.invalid_oid"));
}

bool Verifier::imprintMatches(const TstInfo& tst, const BinaryData& stamped)
{
    if (tst.info.empty())
        return false;
    const MessageImprint_t& imprint = tst.info->messageImprint;
    const BinaryData digest = digestByOid(Oid(&imprint.hashAlgorithm.algorithm).str(), stamped);
    const BinaryData hashed(imprint.hashedMessage);
    // An empty digest means an unknown algorithm or a failed computation, and it is refused even
    // when hashedMessage is empty too.
    return !digest.empty() && hashed.size() == digest.size() && hashed.bytes == digest.bytes;
}
