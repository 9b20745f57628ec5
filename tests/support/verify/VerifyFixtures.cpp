#include "support/verify/VerifyFixtures.h"

#include "BinaryData.h"
#include "asn1/SignaturePolicyId.h"
#include "asn1/X509Certificate.h"
#include "support/pdf/PdfFixtures.h"
#include "support/policy/DerWriter.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "validation/PolicyHandler.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include <memory>
#include <stdexcept>

namespace testverify {

namespace {

using CmsPtr = std::unique_ptr<CMS_ContentInfo, testpki::FreeWith<CMS_ContentInfo_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, testpki::FreeWith<ASN1_OBJECT_free>>;

void check(bool ok, const char* what)
{
    if (ok)
        return;
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error(std::string(what) + ": " + text);
}

CmsPtr parseCms(const std::string& der)
{
    return testpki::parseCms(der);
}

CMS_SignerInfo* firstSigner(CMS_ContentInfo* cms)
{
    return testpki::firstSignerOf(cms);
}

std::string encodeCms(CMS_ContentInfo* cms)
{
    unsigned char* out = nullptr;
    const int length = i2d_CMS_ContentInfo(cms, &out);
    check(length > 0, "i2d_CMS_ContentInfo");
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return der;
}

}  // namespace

void changeASignedByte(const std::string& path)
{
    std::string bytes = testpdf::readFile(path);
    const std::size_t at = bytes.find("endstream");
    if (at == std::string::npos || at < 2)
        throw std::runtime_error("no page content in " + path);
    bytes[at - 2] = bytes[at - 2] == ' ' ? '!' : ' ';
    testpdf::writeFile(path, bytes);
}

std::string withByteChangedIn(const std::string& der, const std::string& part)
{
    const std::size_t at = part.empty() ? std::string::npos : der.find(part);
    if (at == std::string::npos)
        throw std::runtime_error("the part to change is not in the DER");
    std::string changed = der;
    changed[at + part.size() / 2] = static_cast<char>(changed[at + part.size() / 2] ^ 0x01);
    return changed;
}

std::string withTstInfoTagEdited(const std::string& tokenDer)
{
    // id-ct-TSTInfo as the encapsulated content type (the first occurrence:
    // the signed attributes come later), then [0] EXPLICIT { OCTET STRING {
    // TSTInfo } }.
    const std::string contentType("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01\x04", 13);
    std::size_t at = tokenDer.find(contentType);
    if (at == std::string::npos)
        throw std::runtime_error("no TSTInfo in the token");
    at += contentType.size();
    // Past one tag and its length octets.
    const auto enter = [&](char tag) {
        if (at + 2 > tokenDer.size() || tokenDer[at] != tag)
            throw std::runtime_error("no TSTInfo in the token");
        const auto first = static_cast<unsigned char>(tokenDer[at + 1]);
        at += 2 + ((first & 0x80) != 0 ? (first & 0x7F) : 0);
    };
    enter('\xA0');
    enter('\x04');
    if (at >= tokenDer.size() || tokenDer[at] != '\x30')
        throw std::runtime_error("no TSTInfo in the token");
    std::string edited = tokenDer;
    edited[at] = '\x31';
    return edited;
}

testpki::CmsAttribute policyIdAttribute(const std::string& policyDer, const std::string& url)
{
    const asn1::SignaturePolicyId id = PolicyHandler::decodePolicy(BinaryData(policyDer), url);
    const SignedAttribute attribute(id);
    return {attribute.getOid(), attribute.getValue().toString()};
}

testpki::CmsAttribute signingCertificateAttribute(const X509* certificate)
{
    const asn1::X509Certificate decoded(certificate);
    const SignedAttribute attribute{asn1::SigningCertificateV2(decoded)};
    return {attribute.getOid(), attribute.getValue().toString()};
}

std::string signUnderPolicy(const testpki::Identity& signer, const std::string& data, const std::string& policyDer,
                            const std::string& policyUrl, testpki::CmsOptions options)
{
    std::vector<testpki::CmsAttribute> attributes{policyIdAttribute(policyDer, policyUrl),
                                                  signingCertificateAttribute(signer.cert.get())};
    attributes.insert(attributes.end(), options.signedAttributes.begin(), options.signedAttributes.end());
    options.signedAttributes = attributes;
    return testpki::cmsSign(signer, data, options);
}

std::string signatureValueOf(const std::string& cmsDer)
{
    return testpki::signatureValueOf(cmsDer);
}

std::string addUnsignedAttribute(const std::string& cmsDer, const std::string& oid, const std::string& valueDer)
{
    const CmsPtr cms = parseCms(cmsDer);
    const ObjPtr type(OBJ_txt2obj(oid.c_str(), 1));
    check(type != nullptr, "OBJ_txt2obj");
    // A SEQUENCE-typed value is written out as the complete encoding it holds.
    check(CMS_unsigned_add1_attr_by_OBJ(firstSigner(cms.get()), type.get(), V_ASN1_SEQUENCE, valueDer.data(),
                                        static_cast<int>(valueDer.size()))
              == 1,
          "CMS_unsigned_add1_attr_by_OBJ");
    return encodeCms(cms.get());
}

std::string addSignerInfos(const std::string& cmsDer, const std::string& otherDer)
{
    const CmsPtr other = parseCms(otherDer);
    const CmsPtr cms = parseCms(cmsDer);
    STACK_OF(X509)* certificates = CMS_get1_certs(other.get());
    for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i)
        CMS_add1_cert(cms.get(), sk_X509_value(certificates, i));  // one already there is kept once
    sk_X509_pop_free(certificates, X509_free);
    ERR_clear_error();
    // SignerInfos is the SignedData's last field.
    return testpki::appendToLast(encodeCms(cms.get()), 3, testpki::contentOfLast(otherDer, 3));
}

std::string addCrl(const std::string& cmsDer, const X509_CRL* crl)
{
    const CmsPtr cms = parseCms(cmsDer);
    check(CMS_add1_crl(cms.get(), const_cast<X509_CRL*>(crl)) == 1, "CMS_add1_crl");
    return encodeCms(cms.get());
}

std::string withSignatureTimeStamp(const std::string& cmsDer)
{
    return addUnsignedAttribute(cmsDer, "1.2.840.113549.1.9.16.2.14",
                                signedpdf::timeStampToken(signatureValueOf(cmsDer)));
}

std::string tstInfo(const std::string& hashAlgorithmOid, const std::string& hashedMessage, const std::string& genTime)
{
    using testpolicy::DerWriter;
    const std::string imprint = DerWriter::sequence(
        {DerWriter::sequence({DerWriter::oid(hashAlgorithmOid)}), DerWriter::octetString(hashedMessage)});
    return DerWriter::sequence({DerWriter::integer(1), DerWriter::oid("1.3.6.1.4.1.99999.1"), imprint,
                                DerWriter::integer(0x77), DerWriter::generalizedTime(genTime)});
}

std::string tokenOf(const std::string& content, const std::string& contentType, bool detached)
{
    const testpki::Identity& tsa = testpki::TestPki::instance().tsa;
    unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | (detached ? CMS_DETACHED : 0u);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    check(cms != nullptr, "CMS_sign");
    const ObjPtr type(OBJ_txt2obj(contentType.c_str(), 1));
    check(type != nullptr && CMS_set1_eContentType(cms.get(), type.get()) == 1, "CMS_set1_eContentType");
    check(CMS_add1_signer(cms.get(), tsa.cert.get(), tsa.key.get(), EVP_sha256(), flags) != nullptr,
          "CMS_add1_signer");
    using BioPtr = std::unique_ptr<BIO, testpki::FreeWith<BIO_free>>;
    BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    check(in != nullptr && CMS_final(cms.get(), in.get(), nullptr, flags) == 1, "CMS_final");
    return encodeCms(cms.get());
}

ValidationRequest::ValidationRequest(std::string value, bool checkRevocation, HostCosDoc document,
                                     HostDataBuffer data)
    : value_(std::move(value))
{
    params_.size = sizeof params_;
    params_.sigKind = HOST_SIG_KIND_ETSI_CADES;
    params_.digestMethod = HOST_DIGEST_SHA256;
    params_.sigValue = reinterpret_cast<const std::uint8_t*>(value_.data());
    params_.sigValueLength = static_cast<std::uint32_t>(value_.size());
    params_.checkRevocation = checkRevocation ? 1 : 0;
    params_.data = data;
    params_.cosDoc = document;
}

}  // namespace testverify
