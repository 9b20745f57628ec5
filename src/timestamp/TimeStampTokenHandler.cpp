#include "timestamp/TimeStampTokenHandler.h"

#include "Host.h"
#include "Logger.h"
#include "Messages.h"
#include "Oid.h"
#include "OpenSslHandle.h"
#include "asn1/Asn1Codec.h"
#include "asn1/X509Certificate.h"
#include "timestamp/AdobePreferences.h"
#include "timestamp/TSPSocket.h"
#include "validation/SignatureHandler.h"

#include <win/LastError.h>
#include <win/TimeStampRetrieval.h>

#include <CMSAttribute.h>
#include <ExtKeyUsageSyntax.h>
#include <SignedData.h>
#include <SignerInfo.h>
#include <UnsignedAttributes.h>
#include <asn_SET_OF.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <memory>
#include <stdexcept>
#include <string>

TimeStampDidiviException::TimeStampDidiviException(std::string message) : Exception(std::move(message)) {}

namespace {

[[noreturn]] void failToken()
{
    throw TimeStampDidiviException(getMessage("tst.failed"));
}

// The bytes of any buffer-and-size member (OCTET STRING, INTEGER, ANY, times).
template <class S>
std::string bytesOf(const S& octets)
{
    if (octets.buf == nullptr || octets.size <= 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(octets.buf), static_cast<std::size_t>(octets.size));
}

Seq<SignedData_t> signedDataOf(const Seq<ContentInfo_t>& contentInfo)
{
    const ANY_t& content = contentInfo->content;
    return Seq<SignedData_t>::decodeDer(&asn_DEF_SignedData, bytesOf(content));
}

SignerInfo_t& firstSignerInfo(const Seq<SignedData_t>& signedData)
{
    const SignerInfos_t& infos = signedData->signerInfos;
    if (infos.list.count <= 0 || infos.list.array == nullptr || infos.list.array[0] == nullptr)
        throw std::runtime_error("Cannot dereference null pointer");
    return *infos.list.array[0];
}

// True when bytes are exactly one BER/DER value (tag, definite length, content).
bool isOneValue(const BinaryData& bytes)
{
    const std::string der = bytes.toString();
    std::size_t offset = 0;
    std::size_t length = 0;
    return asn1codec::readTagAndLength(der, offset, length) && offset + length == der.size();
}

// The content octets of an INTEGER without leading zero octets: the value as
// an unsigned big-endian number of any length.
std::string magnitude(const INTEGER_t& value)
{
    std::string bytes = bytesOf(value);
    const std::size_t first = bytes.find_first_not_of('\0');
    return first == std::string::npos ? std::string() : bytes.substr(first);
}

// The id-aa-timeStampToken attribute (RFC 3161 appendix A) holding the token.
Seq<CMSAttribute_t> timeStampAttribute(const BinaryData& token)
{
    Seq<CMSAttribute_t> attribute(&asn_DEF_CMSAttribute);
    if (!copyOidArcs(&attribute->attrType, asn1codec::oidValue(OID_AA_TIME_STAMP_TOKEN)))
        throw std::runtime_error("Cannot dereference null pointer");
    ANY_t* value = asn1codec::allocate<ANY_t>();
    try {
        asn1codec::setBytes(*value, token.toString());
    } catch (...) {
        ASN_STRUCT_FREE(asn_DEF_ANY, value);
        throw;
    }
    if (ASN_SET_ADD(&attribute->attrValues.list, value) != 0) {
        ASN_STRUCT_FREE(asn_DEF_ANY, value);
        throw std::runtime_error("Allocation for Seq failed!");
    }
    return attribute;
}

// Host dates of the certificate's notAfter and of now; the comparison of the
// two (1 later, 0 equal), or -1 when a date cannot be made.
int compareNotAfterWithNow(const Time_t& notAfter)
{
    std::string text;
    std::int32_t form = HOST_DATE_FORM_UTCTIME;
    if (notAfter.present == Time_PR_utcTime) {
        text = bytesOf(notAfter.choice.utcTime);
    } else if (notAfter.present == Time_PR_generalTime) {
        // RFC 5280 4.1.2.5: dates in 2050 or later are GeneralizedTime.
        text = bytesOf(notAfter.choice.generalTime);
        form = HOST_DATE_FORM_GENTIME;
    } else {
        return -1;
    }
    host::UniqueDate now(host::newDate());
    host::UniqueDate expiry(host::newDate());
    // Without the host's dates the certificate is not taken as valid.
    if (!now || !expiry || !host::setDateNow(now.get()) || !host::dateFromText(expiry.get(), text, form))
        return -1;
    return host::compareDates(expiry.get(), now.get());
}

}  // namespace

BinaryData TimeStampTokenHandler::buildTimeStampSignature(const BinaryData& cms, SignatureHandler* signer,
                                                          bool useSocket, const std::string& tsa)
{
    Seq<ContentInfo_t> contentInfo = Seq<ContentInfo_t>::decodeDer(&asn_DEF_ContentInfo, cms.toString());
    Seq<SignedData_t> signedData = signedDataOf(contentInfo);
    SignerInfo_t& signerInfo = firstSignerInfo(signedData);
    const BinaryData stamped(bytesOf(signerInfo.signature));

    BinaryData token;
    if (useSocket) {
        LOG_INFO("Utilizando socket para geração do carimbo do tempo");
        const asn1::TimeStampRequest request(stamped);
        token = checkedSocketToken(signer, request, tsa);
    } else {
        LOG_INFO("Utilizando requisição HTTP para geração do carimbo do tempo");
        token = httpGetTimeStamp(stamped, tsa);
    }
    if (token.empty() || !isOneValue(token))
        failToken();

    Seq<CMSAttribute_t> attribute = timeStampAttribute(token);
    Seq<UnsignedAttributes_t> attributes(&asn_DEF_UnsignedAttributes);
    Seq<CMSAttribute_t> copy(attribute);
    if (ASN_SET_ADD(&attributes->list, copy.get()) != 0)
        throw std::runtime_error("Allocation for Seq failed!");
    copy.release();

    // The time-stamp attribute becomes the only unsigned attribute of the first
    // SignerInfo; everything else keeps its DER, so the signature stays valid.
    UnsignedAttributes_t* previous = signerInfo.unsignedAttrs;
    signerInfo.unsignedAttrs = attributes.release();
    if (previous != nullptr)
        ASN_STRUCT_FREE(asn_DEF_UnsignedAttributes, previous);

    const std::string signedDataDer = signedData.encodeDer();
    if (signedDataDer.empty())
        failToken();
    asn1codec::setBytes(contentInfo->content, signedDataDer);
    const std::string result = contentInfo.encodeDer();
    if (result.empty())
        failToken();
    return BinaryData(result);
}

BinaryData TimeStampTokenHandler::docTimeStampSocket(SignatureHandler* signer, const BinaryData& data,
                                                     const std::string& host)
{
    const asn1::TimeStampRequest request(data);
    return checkedSocketToken(signer, request, host);
}

BinaryData TimeStampTokenHandler::checkedSocketToken(SignatureHandler* signer, const asn1::TimeStampRequest& request,
                                                     const std::string& host)
{
    if (signer == nullptr)
        throw std::runtime_error("Cannot dereference null pointer");
    const BinaryData signedRequest = signer->signTimeStampRequest(request);
    BinaryData token;
    {
        // The connection is closed before the token is looked at.
        TSPSocket socket(host);
        token = socket.getTimeStampToken(signedRequest);
    }
    const Seq<ContentInfo_t> decoded = Seq<ContentInfo_t>::decodeDer(&asn_DEF_ContentInfo, token.toString());
    if (!checkTimeStampToken(request, decoded, asn1::CmsContentInfo(token)))
        failToken();
    return token;
}

BinaryData TimeStampTokenHandler::httpGetTimeStamp(const BinaryData& data, const std::string& url)
{
    const std::u16string wide(url.begin(), url.end());
    win::PCTimestampContext context = nullptr;
    win::HCertStore store = nullptr;
    if (data.size() > UINT32_MAX)
        failToken();
    const bool ok = win::retrieveTimeStamp(wide.c_str(), win::kTimestampNoAuthRetrieval, 0, OID_SHA256.str().c_str(),
                                           nullptr, data.bytes.data(), static_cast<std::uint32_t>(data.size()),
                                           &context, nullptr, &store);
    if (!ok) {
        const std::uint32_t code = win::getLastError();
        std::string text = win::errorMessageText(code);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        LOG_ERROR("Falha ao obter carimbo do tempo de %s: 0x%08X %s", urlWithoutCredentials(url),
                  static_cast<unsigned>(code), latin1ToUtf8(text));
        failToken();
    }
    std::unique_ptr<const win::TimestampContext, void (*)(win::PCTimestampContext)> owned(
        context, [](win::PCTimestampContext c) { win::freeTimestampContext(c); });
    win::closeStore(store);
    return BinaryData(owned->encoded, owned->encodedSize);
}

bool TimeStampTokenHandler::checkTimeStampToken(const asn1::TimeStampRequest& request, Seq<ContentInfo_t> contentInfo,
                                                asn1::CmsContentInfo token)
{
    if (contentInfo.empty())
        return false;
    const Seq<SignedData_t> signedData = signedDataOf(contentInfo);
    const OCTET_STRING_t* content = signedData->encapContentInfo.eContent;
    Seq<TSTInfo_t> tstInfo =
        content == nullptr ? Seq<TSTInfo_t>() : Seq<TSTInfo_t>::decodeDer(&asn_DEF_TSTInfo, bytesOf(*content));
    return checkTimeStampTokenDidivi(request, std::move(tstInfo), token);
}

bool TimeStampTokenHandler::checkTimeStampTokenDidivi(const asn1::TimeStampRequest& request, Seq<TSTInfo_t> tstInfo,
                                                      const asn1::CmsContentInfo& token)
{
    if (!verifyTimeHashTimeStampTokenAndTsq(request, tstInfo) || !verifyNonce(request, tstInfo) ||
        !checkCertificateIdKptimeStamping(token) || !checkValidityCertificate(token) || !verifyTokenSignature(token))
        return false;
    LOG_INFO("O carimbo do tempo foi aceito");
    return true;
}

bool TimeStampTokenHandler::verifyTimeHashTimeStampTokenAndTsq(const asn1::TimeStampRequest& request,
                                                               Seq<TSTInfo_t> tstInfo)
{
    const MessageImprint_t& imprint = tstInfo->messageImprint;
    // RFC 3161 2.4.2: the imprint must be the one of the request; the
    // algorithm's parameters are not compared.
    if (bytesOf(imprint.hashedMessage) != request.getHashedMessage() ||
        oidToText(&imprint.hashAlgorithm.algorithm) != request.getHashAlgorithm()) {
        LOG_ERROR("Falha ao verificar o hash to timeStamptoken com o enviado no TSQ");
        return false;
    }
    return true;
}

bool TimeStampTokenHandler::verifyNonce(const asn1::TimeStampRequest& request, Seq<TSTInfo_t> tstInfo)
{
    // RFC 3161 2.4.2: the nonce of the request comes back unchanged. Both are
    // compared as unsigned big-endian numbers of any length, byte for byte.
    const INTEGER_t* echoed = tstInfo->nonce;
    const INTEGER_t* sent = request.getRequest()->nonce;
    const bool equal = echoed != nullptr && sent != nullptr && echoed->buf != nullptr && echoed->size > 0 &&
                       magnitude(*echoed) == magnitude(*sent);
    if (!equal) {
        LOG_ERROR("Falha ao verificar o nonce do timeStamptoken com o enviado no TSQ");
        return false;
    }
    return true;
}

bool TimeStampTokenHandler::checkCertificateIdKptimeStamping(const asn1::CmsContentInfo& token)
{
    asn1::CmsContentInfo copy(token);
    const asn1::X509Certificate certificate = copy.getSignerCertificate();
    const Extension_t* extension = certificate.getExtension(OID_EXT_KEY_USAGE);
    bool first = false;
    if (extension != nullptr) {
        const Seq<ExtKeyUsageSyntax_t> purposes =
            Seq<ExtKeyUsageSyntax_t>::decodeDer(&asn_DEF_ExtKeyUsageSyntax, bytesOf(extension->extnValue));
        // RFC 3161 2.3: the authority's certificate is for time-stamping.
        first = purposes->list.count > 0 && purposes->list.array[0] != nullptr &&
                oidToText(purposes->list.array[0]) == OID_KP_TIME_STAMPING.str();
    }
    if (!first) {
        LOG_ERROR("O valor do id-kp-TimeStamp não corresponde com o esperado");
        return false;
    }
    return true;
}

bool TimeStampTokenHandler::checkValidityCertificate(const asn1::CmsContentInfo& token)
{
    asn1::CmsContentInfo copy(token);
    const asn1::X509Certificate certificate = copy.getSignerCertificate();
    const int comparison = compareNotAfterWithNow(certificate.getCertificate()->tbsCertificate.validity.notAfter);
    if (comparison != 0 && comparison != 1) {
        LOG_ERROR("O Certificado da TSA encontra-se fora do perido de validade");
        return false;
    }
    return true;
}

bool TimeStampTokenHandler::verifyTokenSignature(const asn1::CmsContentInfo& token)
{
    asn1::CmsContentInfo copy(token);
    const asn1::CmsContentInfo::CmsHandle& cms = copy.getAsOpenssl();
    const std::unique_ptr<BIO, FreeWith<BIO_free>> content(BIO_new(BIO_s_null()));
    // RFC 5652 5.6: the message digest of the TSTInfo and the signature over
    // the signed attributes, with the certificate of the signer among those
    // the token carries; no chain is built here.
    const bool verified = cms && content &&
                          CMS_verify(cms.get(), nullptr, nullptr, nullptr, content.get(),
                                     CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    ERR_clear_error();
    if (!verified) {
        LOG_ERROR("A assinatura do carimbo do tempo não confere");
        return false;
    }
    return true;
}
