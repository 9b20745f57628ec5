/*
 * Builds the CAdES signed-attribute structures as decoded ASN.1 values and reads back the kind of
 * a signature policy. Each attribute class owns one structure through HeldValue and fills it in
 * its constructor. Composite values take deep copies of their parts, so a hash or qualifier can be
 * reused after being added. SignedAttribute then DER-encodes a finished structure next to its
 * attribute type, so a builder must be complete before it is wrapped.
 */
#include "asn1/SignaturePolicyId.h"

#include "asn1/Asn1Codec.h"
#include "asn1/X509Certificate.h"
#include "Digest.h"
#include "Logger.h"

#include <GeneralName.h>
#include <GeneralNames.h>
#include <IssuerSerial.h>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <type_traits>
#include <vector>

namespace asn1 {
namespace {

// Sets destination to the parsed value of oid; an Oid whose text did not
// parse has no value to give.
void setOid(OBJECT_IDENTIFIER_t& destination, const Oid& oid)
{
    const OBJECT_IDENTIFIER_t* source = asn1codec::oidValue(oid);
    // oidValue gives the parsed arcs of the Oid, or null when its text did not parse; a
    // zero-length value is rejected as well, so no structure receives an empty OBJECT IDENTIFIER.
    if (source == nullptr || source->size <= 0 || !copyOidArcs(&destination, source))
        throw std::runtime_error("Cannot dereference null pointer");
}

// The content octets of a DER TLV (tag and length parsed, not assumed).
std::string tlvContent(const std::string& der)
{
    std::size_t offset = 0;
    std::size_t length = 0;
    // readTagAndLength moves offset past the tag and length octets and yields the content length.
    // The TLV must fill der exactly, so trailing bytes or a short buffer give an empty result.
    // Example: 02 02 00 FF gives offset 2, length 2 and content 00 FF.
    if (!asn1codec::readTagAndLength(der, offset, length) || offset + length != der.size())
        return {};
    return der.substr(offset, length);
}

}  // namespace

SigPolicyHash::SigPolicyHash(const Oid& hashAlgorithm, const std::string& hashValue)
    : HeldValue(Seq<SigPolicyHash_t>(&asn_DEF_SigPolicyHash))
{
    setOid(value->hashAlgorithm.algorithm, hashAlgorithm);
    asn1codec::setBytes(value->hashValue, hashValue);
}

SigPolicyQualifierInfo::SigPolicyQualifierInfo(const Oid& qualifierId, const std::string& uri)
    : HeldValue(Seq<SigPolicyQualifierInfo_t>(&asn_DEF_SigPolicyQualifierInfo))
{
    setOid(value->sigPolicyQualifierId, qualifierId);
    // The qualifier is the complete DER of an IA5String (RFC 5126 5.8.1 spuri).
    asn1codec::setBytes(value->sigQualifier, asn1codec::derTlv(0x16, uri));
}

SignaturePolicyId::SignaturePolicyId(const Seq<SignaturePolicyId_t>& decoded) : HeldValue(decoded) {}

SignaturePolicyId::SignaturePolicyId(const Oid& policyId, const SigPolicyHash& hash)
    : HeldValue(Seq<SignaturePolicyId_t>(&asn_DEF_SignaturePolicyId))
{
    const Seq<SigPolicyHash_t>& source = hash.getValue();
    // The hash is checked before any field is written, so a missing hash raises without touching
    // the policy identifier.
    if (source.empty())
        throw std::runtime_error("Cannot dereference null pointer");
    setOid(value->sigPolicyIdentifier, policyId);
    // The hash is deep-copied and swapped into the embedded field, so the caller's SigPolicyHash
    // is left as it was.
    Seq<SigPolicyHash_t> copy(source);
    copy.swap(value->sigPolicyHash);
}

void SignaturePolicyId::addQualifier(const SigPolicyQualifierInfo& qualifier)
{
    if (value.empty() || qualifier.getValue().empty())
        throw std::runtime_error("Cannot dereference null pointer");
    // The optional qualifier list stays absent until the first qualifier, so a policy without
    // qualifiers encodes without the field.
    if (value->sigPolicyQualifiers == nullptr)
        value->sigPolicyQualifiers = asn1codec::allocate<std::remove_pointer_t<decltype(value->sigPolicyQualifiers)>>();
    auto* element = asn1codec::allocate<SigPolicyQualifierInfo_t>();
    Seq<SigPolicyQualifierInfo_t> copy(qualifier.getValue());
    copy.swap(*element);
    // After a failed append the element is not in the list, so it is freed here before raising.
    if (ASN_SEQUENCE_ADD(&value->sigPolicyQualifiers->list, element) != 0) {
        ASN_STRUCT_FREE(asn_DEF_SigPolicyQualifierInfo, element);
        throw std::runtime_error("Allocation for Seq failed!");
    }
}

PolicyType SignaturePolicyId::getPolicyType() const
{
    if (value.empty())
        return POLICY_NONE;
    // Classification works on the identifier's dotted text: contains is a text match, and the
    // first kind in table order whose main or 99-arc identifier matches wins.
    const Oid policy(&value->sigPolicyIdentifier);
    struct Kind {
        const Oid& main;
        const Oid& arc99;
        const char* line;
        PolicyType type;
    };
    const Kind kinds[] = {
        {OID_POLICY_AD_RB, OID_POLICY_99_AD_RB, "Política de Assinatura: RB", POLICY_AD_RB},
        {OID_POLICY_AD_RT, OID_POLICY_99_AD_RT, "Política de Assinatura: RT", POLICY_AD_RT},
        {OID_POLICY_AD_RC, OID_POLICY_99_AD_RC, "Política de Assinatura: RC", POLICY_AD_RC},
        {OID_POLICY_AD_RA, OID_POLICY_99_AD_RA, "Política de Assinatura: RA", POLICY_AD_RA},
    };
    for (const Kind& kind : kinds) {
        if (policy.contains(kind.main) || policy.contains(kind.arc99)) {
            LOG_INFO(std::string(kind.line));
            return kind.type;
        }
    }
    LOG_ERROR(std::string("Política de Assinatura: NÃO ENCONTRADO!"));
    return POLICY_NONE;
}

Seq<ESSCertIDv2_t> buildEssCertIdV2(const X509Certificate& certificate)
{
    if (certificate.isEmpty())
        throw std::runtime_error("Cannot dereference null pointer");
    Seq<ESSCertIDv2_t> id(&asn_DEF_ESSCertIDv2);

    // certHash: SHA-256 over the certificate's bytes; hashAlgorithm stays
    // absent, which RFC 5035 5.4.1 reads as SHA-256.
    auto sha256 = digest::create(digest::SHA256_ALGORITHM);
    const std::string encoded = certificate.getEncoded();
    sha256->update(std::vector<unsigned char>(encoded.begin(), encoded.end()));
    asn1codec::setBytes(id->certHash, sha256->digest().toString());

    // issuer is a GeneralNames list holding one directoryName entry. The entry joins the list
    // before it is filled, so from then on it belongs to the id's structure.
    id->issuerSerial = asn1codec::allocate<IssuerSerial_t>();
    auto* name = asn1codec::allocate<GeneralName_t>();
    if (ASN_SEQUENCE_ADD(&id->issuerSerial->issuer.list, name) != 0) {
        ASN_STRUCT_FREE(asn_DEF_GeneralName, name);
        throw std::runtime_error("Allocation for Seq failed!");
    }
    name->present = GeneralName_PR_directoryName;
    copyName(name->choice.directoryName, certificate.getCertificate()->tbsCertificate.issuer);

    // serial: the INTEGER's content octets, sign octet included, as OpenSSL encodes them.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate.getAsOpenssl());
    unsigned char* out = nullptr;
    // i2d_ASN1_INTEGER yields the whole INTEGER TLV in a buffer it allocates. A missing serial is
    // handled like a failed encoding, and the OpenSSL error queue is cleared before raising.
    int len = serial == nullptr ? -1 : i2d_ASN1_INTEGER(serial, &out);
    if (len <= 0) {
        ERR_clear_error();
        throw std::runtime_error("Error decoding serial from signer certificate");
    }
    const std::string serialDer(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    // Only the content octets go into serial, with the sign octet kept: serial 255 encodes as 02
    // 02 00 FF and stores 00 FF.
    const std::string content = tlvContent(serialDer);
    if (content.empty())
        throw std::runtime_error("Error decoding serial from signer certificate");
    asn1codec::setBytes(id->issuerSerial->serial, content);
    return id;
}

SigningCertificateV2::SigningCertificateV2(const X509Certificate& certificate)
    : HeldValue(Seq<SigningCertificateV2_t>(&asn_DEF_SigningCertificateV2))
{
    Seq<ESSCertIDv2_t> id = buildEssCertIdV2(certificate);
    // The built id is swapped into a heap element so that the certs list can own it; a failed
    // append frees that element.
    auto* element = asn1codec::allocate<ESSCertIDv2_t>();
    id.swap(*element);
    if (ASN_SEQUENCE_ADD(&value->certs.list, element) != 0) {
        ASN_STRUCT_FREE(asn_DEF_ESSCertIDv2, element);
        throw std::runtime_error("Allocation for Seq failed!");
    }
}

SigningTime::SigningTime(const std::string& utcTime) : HeldValue(Seq<SigningTime_t>(&asn_DEF_SigningTime))
{
    // CMSTime is a CHOICE. utcTime is selected, and its octets are the given text unchanged.
    value->present = CMSTime_PR_utcTime;
    asn1codec::setBytes(value->choice.utcTime, utcTime);
}

}  // namespace asn1

// Each SignedAttribute pairs the attribute's type with the DER of the held structure, encoded once
// at construction.
SignedAttribute::SignedAttribute(const asn1::SignaturePolicyId& policyId)
    : type(OID_AA_SIG_POLICY_ID), value(policyId.getValue().encodeDer())
{
}

SignedAttribute::SignedAttribute(const asn1::SigningCertificateV2& signingCertificate)
    : type(OID_AA_SIGNING_CERTIFICATE_V2), value(signingCertificate.getValue().encodeDer())
{
}

SignedAttribute::SignedAttribute(const asn1::SigningTime& signingTime)
    : type(OID_SIGNING_TIME), value(signingTime.getValue().encodeDer())
{
}
