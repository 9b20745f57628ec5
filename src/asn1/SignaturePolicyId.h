// The CAdES signed attributes the module builds itself, as decoded structures
// of the schema: the signature-policy identifier (RFC 5126 5.8.1) with its hash
// and qualifiers, the signing-certificate-v2 attribute (RFC 5035 3) and the
// signing time (RFC 5652 11.3); the SignedAttribute pair (type, DER value) in
// which they reach the signer; and the classification of a policy identifier
// into the policy kind PolicyType.
//
// Builders raise std::runtime_error "Cannot dereference null pointer" for an
// identifier without a parsed value or an empty hash, "Allocation for Seq
// failed!" when memory runs out.
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"
#include "Oid.h"

#include <ESSCertIDv2.h>
#include <SigPolicyHash.h>
#include <SigPolicyQualifierInfo.h>
#include <SignaturePolicyId.h>
#include <SigningCertificateV2.h>
#include <SigningTime.h>

#include <string>
#include <utility>

// The kind of a signature policy.
enum PolicyType : int {
    POLICY_NONE = 0,  // none found
    POLICY_AD_RB = 1,  // basic references
    POLICY_AD_RT = 2,  // time reference
    POLICY_AD_RC = 3,  // complete references
    POLICY_AD_RA = 4,  // archival references
};

namespace asn1 {

class X509Certificate;

// The one owned structure of an attribute value class; copies are deep.
template <class T>
class HeldValue {
public:
    const Seq<T>& getValue() const { return value; }
    bool isEmpty() const { return value.empty(); }

protected:
    explicit HeldValue(Seq<T> held) : value(std::move(held)) {}
    Seq<T> value;
};

// The hash of a signature policy: algorithm (parameters absent) and value.
class SigPolicyHash : public HeldValue<SigPolicyHash_t> {
public:
    SigPolicyHash(const Oid& hashAlgorithm, const std::string& hashValue);
};

// A policy qualifier whose value is an IA5String (the policy's URI, RFC 5126 5.8.1).
class SigPolicyQualifierInfo : public HeldValue<SigPolicyQualifierInfo_t> {
public:
    SigPolicyQualifierInfo(const Oid& qualifierId, const std::string& uri);
};

class SignaturePolicyId : public HeldValue<SignaturePolicyId_t> {
public:
    // A deep copy of a decoded value; an empty holder gives an empty value.
    explicit SignaturePolicyId(const Seq<SignaturePolicyId_t>& decoded);
    // The identifier of the policy and its hash; no qualifiers.
    SignaturePolicyId(const Oid& policyId, const SigPolicyHash& hash);

    // Appends a copy of the qualifier (the list is created on the first call).
    void addQualifier(const SigPolicyQualifierInfo& qualifier);

    // The kind of the policy: the first of RB, RT, RC, RA whose identifier (or
    // its counterpart under the 99 arc) the policy identifier's text contains.
    // Logs the kind found (INFO) or "Política de Assinatura: NÃO ENCONTRADO!"
    // (ERROR); an empty value answers POLICY_NONE silently.
    PolicyType getPolicyType() const;

};

// One ESSCertIDv2 of a certificate: certHash the SHA-256 of the certificate's
// bytes, hashAlgorithm absent (SHA-256 by RFC 5035), issuerSerial the issuer
// as a directoryName and the serial number's content octets. Raises
// std::runtime_error "Error decoding serial from signer certificate" when
// OpenSSL cannot encode the serial number.
Seq<ESSCertIDv2_t> buildEssCertIdV2(const X509Certificate& certificate);

// SigningCertificateV2 with exactly one ESSCertIDv2 and no policies.
class SigningCertificateV2 : public HeldValue<SigningCertificateV2_t> {
public:
    explicit SigningCertificateV2(const X509Certificate& certificate);
};

// The signing time as UTCTime whose content is the text (not checked).
class SigningTime : public HeldValue<SigningTime_t> {
public:
    explicit SigningTime(const std::string& utcTime);
};

}  // namespace asn1

// An attribute type with the DER of its one value, as handed to the signer.
// A value the encoder refuses leaves the value empty.
class SignedAttribute {
public:
    explicit SignedAttribute(const asn1::SignaturePolicyId& policyId);
    explicit SignedAttribute(const asn1::SigningCertificateV2& signingCertificate);
    explicit SignedAttribute(const asn1::SigningTime& signingTime);

    std::string getOid() const { return type.str(); }
    BinaryData getValue() const { return value; }

private:
    Oid type;
    BinaryData value;
};
