// A signature policy (RFC 3125, explicitly tagged) made by hand with the parts
// the verifiers read: common rules with signer rules whose DEFAULT members are
// absent, a trust point holding a real certificate, and the two PDF policy
// extensions. It decodes, re-encodes to the same bytes, and its trust point
// becomes a certificate equal to the one put in.
#include "ModelFixtures.h"

#include "asn1/X509Certificate.h"

#include <gtest/gtest.h>

#include <CertificateTrustPoint.h>
#include <CommonRules.h>
#include <DssDictionary.h>
#include <MandatedPdfSigDicEntries.h>
#include <SignaturePolicy.h>
#include <SignerAndVerifierRules.h>
#include <SigningCertTrustCondition.h>

namespace {

using modeltest::bytes;
using modeltest::pki;
using testpki::derOid;
using testpki::derTlv;

// Wraps content as a DER SEQUENCE (tag 0x30).
std::string seq(const std::string& content) { return derTlv(0x30, content); }
// An explicit context tag [number], constructed; the single-octet form holds only for numbers 0 to
// 30.
std::string tagged(int number, const std::string& content) { return derTlv(static_cast<unsigned char>(0xA0 | number), content); }

// An entry is a UTF8String name plus an OCTET STRING value; an empty value leaves that optional
// member out, which the test checks as a null pdfEntryValue.
std::string pdfEntry(const std::string& id, const std::string& value)
{
    return seq(derTlv(0x0C, id) + (value.empty() ? std::string() : derTlv(0x04, value)));
}

// Built from the inside out. The encoding holds only the hash algorithm and the policy info, so
// signPolicyHash decodes as null.
std::string signaturePolicy()
{
    const std::string sha256 = seq(derOid("2.16.840.1.101.3.4.2.1"));
    const std::string oids = seq(derOid("1.2.840.113549.1.9.3") + derOid("1.2.840.113549.1.9.4"));
    // DEFAULT members are left out, as DER requires, so a decode and re-encode can give back the
    // same bytes.
    const std::string signerRules = seq(oids + seq(std::string()));  // mandatedCertificateRef/Info absent
    const std::string verifierRules = seq(seq(std::string()));
    const std::string revReq = seq(derTlv(0x0A, std::string(1, '\0')));
    // The root certificate's DER followed by a [0]-tagged INTEGER.
    const std::string trustPoint = seq(pki().root.der() + tagged(0, testpki::derInteger(2)));
    const std::string trustCondition = seq(seq(trustPoint) + seq(revReq + tagged(0, revReq)));
    const std::string commonRules = seq(tagged(0, seq(signerRules + verifierRules)) + tagged(1, trustCondition));
    // Filter carries a value; SubFilter carries none, so its value member is omitted.
    const std::string mandated = seq(pdfEntry("Filter", "Adobe.PPKLite") + pdfEntry("SubFilter", ""));
    const std::string dss = seq(seq(pdfEntry("Certs", "")));
    const std::string extensions = seq(seq(derOid("2.16.76.1.8.1") + derTlv(0x04, mandated)) +
                                       seq(derOid("2.16.76.1.8.2") + derTlv(0x04, dss)));
    const std::string validation = seq(seq(derTlv(0x18, "20230101000000Z")) + commonRules + seq(std::string()) + extensions);
    const std::string issuer = seq(derTlv(0x86, "http://127.0.0.1/issuer"));
    const std::string info = seq(derOid("2.16.76.1.7.1.1.2.3") + derTlv(0x18, "20230101000000Z") + issuer +
                                 derTlv(0x0C, "Assinaturas digitais") + validation);
    return seq(sha256 + info);
}

TEST(PolicyArtefacts, SignaturePolicyDecodesAndReencodes)
{
    const std::string der = signaturePolicy();
    const Seq<SignaturePolicy_t> policy = Seq<SignaturePolicy_t>::decodeDer(&asn_DEF_SignaturePolicy, der);
    ASSERT_FALSE(policy.empty());
    // Byte equality proves the decoder adds no DEFAULT members and keeps every explicit tag as
    // written.
    EXPECT_EQ(policy.encodeDer(), der);
    EXPECT_EQ(oidToText(&policy->signPolicyInfo.signPolicyIdentifier), "2.16.76.1.7.1.1.2.3");
    EXPECT_EQ(policy->signPolicyHash, nullptr);

    const CommonRules_t& rules = policy->signPolicyInfo.signatureValidationPolicy.commonRules;
    ASSERT_NE(rules.signerAndVeriferRules, nullptr);
    EXPECT_EQ(rules.signerAndVeriferRules->signerRules.mandatedCertificateRef, nullptr);
    EXPECT_EQ(rules.signerAndVeriferRules->signerRules.mandatedCertificateInfo, nullptr);
    EXPECT_EQ(rules.signerAndVeriferRules->signerRules.mandatedSignedAttr.list.count, 2);
    ASSERT_NE(rules.signingCertTrustCondition, nullptr);
    EXPECT_EQ(rules.timeStampTrustCondition, nullptr);

    // The trust point is a certificate inside another value.
    const auto& trees = rules.signingCertTrustCondition->signerTrustTrees;
    ASSERT_EQ(trees.list.count, 1);
    // The certificate is built from the decoded trust point structure, not from bytes, yet must
    // equal the one loaded from the root's DER.
    const asn1::X509Certificate anchor(trees.list.array[0]->trustpoint);
    EXPECT_EQ(anchor.getEncoded(), pki().root.der());
    EXPECT_TRUE(anchor == asn1::X509Certificate(bytes(pki().root.der())));
    EXPECT_TRUE(anchor.isSelfIssued());

    // The PDF policy extensions travel as the extnValue of a SignPolExtn.
    const auto* extensions = policy->signPolicyInfo.signatureValidationPolicy.signPolExtensions;
    ASSERT_NE(extensions, nullptr);
    ASSERT_EQ(extensions->list.count, 2);
    const OCTET_STRING_t& mandatedValue = extensions->list.array[0]->extnValue;
    // Each extension's extnValue holds a separate DER value, so it is decoded on its own with its
    // own descriptor.
    const auto mandated = Seq<MandatedPdfSigDicEntries_t>::decodeDer(
        &asn_DEF_MandatedPdfSigDicEntries,
        std::string(reinterpret_cast<const char*>(mandatedValue.buf), static_cast<std::size_t>(mandatedValue.size)));
    ASSERT_FALSE(mandated.empty());
    ASSERT_EQ(mandated->list.count, 2);
    EXPECT_NE(mandated->list.array[0]->pdfEntryValue, nullptr);
    EXPECT_EQ(mandated->list.array[1]->pdfEntryValue, nullptr);
    const OCTET_STRING_t& dssValue = extensions->list.array[1]->extnValue;
    const auto dss = Seq<DssDictionary_t>::decodeDer(
        &asn_DEF_DssDictionary,
        std::string(reinterpret_cast<const char*>(dssValue.buf), static_cast<std::size_t>(dssValue.size)));
    ASSERT_FALSE(dss.empty());
    EXPECT_EQ(dss->vriMandatedEntries, nullptr);

    // A copy of the holder is deep and encodes alike.
    auto original = std::make_unique<Seq<SignaturePolicy_t>>(policy);
    const Seq<SignaturePolicy_t> copy(*original);
    original.reset();
    EXPECT_EQ(copy.encodeDer(), der);
}

TEST(PolicyArtefacts, EmptyPolicyHolderCopiesEmpty)
{
    // A holder with no value but a descriptor; its copy stays empty and keeps the descriptor.
    const Seq<SignaturePolicy_t> empty(nullptr, &asn_DEF_SignaturePolicy);
    const Seq<SignaturePolicy_t> copy(empty);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.getDescriptor(), &asn_DEF_SignaturePolicy);
}

}  // namespace
