#include "support/verify/VerifyFixtures.h"

#include "BinaryData.h"
#include "asn1/SignaturePolicyId.h"
#include "asn1/X509Certificate.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "validation/PolicyHandler.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include <filesystem>
#include <fstream>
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
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    check(cms != nullptr, "d2i_CMS_ContentInfo");
    return cms;
}

CMS_SignerInfo* firstSigner(CMS_ContentInfo* cms)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    check(signers != nullptr && sk_CMS_SignerInfo_num(signers) > 0, "CMS_get0_SignerInfos");
    return sk_CMS_SignerInfo_value(signers, 0);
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

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void installTestPkiStores(const std::string& appDataRoot)
{
    const testpki::TestPki& pki = testpki::TestPki::instance();
    const std::filesystem::path stores = std::filesystem::path(appDataRoot) / "certstore";
    writeFile(stores / "ROOT" / "test-root.pem", pki.root.pem());
    writeFile(stores / "CA" / "test-intermediate.pem", pki.intermediate.pem());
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
    const CmsPtr cms = parseCms(cmsDer);
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(firstSigner(cms.get()));
    check(signature != nullptr, "CMS_SignerInfo_get0_signature");
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)),
                       static_cast<std::size_t>(ASN1_STRING_length(signature)));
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

std::string withSignatureTimeStamp(const std::string& cmsDer)
{
    return addUnsignedAttribute(cmsDer, "1.2.840.113549.1.9.16.2.14",
                                signedpdf::timeStampToken(signatureValueOf(cmsDer)));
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
