// The signed attributes the module builds: signature-policy identifier with
// hash and qualifiers, signing-certificate-v2, signing time, the
// SignedAttribute pairs, and the policy kind of an identifier.
#include "ModelFixtures.h"

#include "asn1/CmsContentInfo.h"
#include "asn1/SignaturePolicyId.h"
#include "asn1/X509Certificate.h"
#include "support/common/LogCapture.h"

#include <gtest/gtest.h>

#include <IssuerSerial.h>

#include <openssl/evp.h>

#include <ostream>

namespace {

using modeltest::bytes;
using modeltest::pki;
using testpki::derOid;
using testpki::derTlv;

// A fixed 32-octet digest of 0x5A under OID_SHA256. Thirty-two octets is the SHA-256 output size,
// and the encoding test below expects exactly these octets inside the OCTET STRING.
asn1::SigPolicyHash sampleHash() { return asn1::SigPolicyHash(OID_SHA256, std::string(32, '\x5A')); }

// ---------------------------------------------------------------------------
// Policy kind.

struct KindCase {
    const char* name;
    const char* oid;
    PolicyType kind;
    const char* infoLine;  // null: ERROR line expected instead
};

// gtest prints a parameter through PrintTo when a case fails or is listed. Printing only the name
// gives readable messages instead of a raw dump of the struct.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

class PolicyKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(PolicyKind, ClassifiesByContainedText)
{
    // Capture starts before the identifier is built, so a line logged either while constructing or
    // inside getPolicyType is seen by the checks below.
    LogCapture log;
    const asn1::SignaturePolicyId policy(Oid(GetParam().oid), sampleHash());
    EXPECT_EQ(policy.getPolicyType(), GetParam().kind);
    if (GetParam().infoLine != nullptr) {
        EXPECT_TRUE(log.contains("INFO", GetParam().infoLine));
        // A recognised kind must log its own INFO line and no ERROR at all.
        EXPECT_EQ(log.count("ERROR"), 0u);
    } else {
        EXPECT_TRUE(log.contains("ERROR", "Política de Assinatura: NÃO ENCONTRADO!"));
    }
}

// The ".110" identifier is not the Basic one, which ends in ".11.1", yet it is expected as
// POLICY_AD_RB. This shows that the kind is not found by exact equality with a known identifier.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, PolicyKind,
    ::testing::Values(KindCase{"ArchivalVersioned", "2.16.76.1.7.1.14.1.2", POLICY_AD_RA, "Política de Assinatura: RA"},
                      KindCase{"TimeUnder99", "2.16.76.1.7.99.12", POLICY_AD_RT, "Política de Assinatura: RT"},
                      KindCase{"Basic", "2.16.76.1.7.1.11.1", POLICY_AD_RB, "Política de Assinatura: RB"},
                      KindCase{"CompleteVersioned", "2.16.76.1.7.1.13.1.2", POLICY_AD_RC, "Política de Assinatura: RC"},
                      KindCase{"ContainsBasicText", "2.16.76.1.7.1.110", POLICY_AD_RB, "Política de Assinatura: RB"},
                      KindCase{"Unknown", "1.2.3.4", POLICY_NONE, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PolicyKind, EmptyValueIsSilent)
{
    LogCapture log;
    const asn1::SignaturePolicyId empty{Seq<SignaturePolicyId_t>()};
    EXPECT_EQ(empty.getPolicyType(), POLICY_NONE);
    EXPECT_TRUE(log.lines().empty());
}

// ---------------------------------------------------------------------------
// Signature-policy identifier.

TEST(SignaturePolicyIdValue, EncodesIdentifierHashAndQualifiersInOrder)
{
    asn1::SignaturePolicyId policy(Oid("2.16.76.1.7.1.13.1.2"), sampleHash());
    policy.addQualifier(asn1::SigPolicyQualifierInfo(OID_SPQ_URI, "http://127.0.0.1/first.der"));
    policy.addQualifier(asn1::SigPolicyQualifierInfo(OID_SPQ_URI, "http://127.0.0.1/second.der"));
    // Expected layout is SEQUENCE { policy OID, SEQUENCE { AlgorithmIdentifier holding only the
    // hash OID, OCTET STRING of the 32 hash octets }, SEQUENCE of qualifiers }. Each qualifier is
    // a SEQUENCE of OID_SPQ_URI and an IA5String (tag 0x16), in the order addQualifier was called.
    const std::string expected = derTlv(
        0x30, derOid("2.16.76.1.7.1.13.1.2") +
                  derTlv(0x30, derTlv(0x30, derOid("2.16.840.1.101.3.4.2.1")) + derTlv(0x04, std::string(32, '\x5A'))) +
                  derTlv(0x30, derTlv(0x30, derOid("1.2.840.113549.1.9.16.5.1") +
                                                derTlv(0x16, "http://127.0.0.1/first.der")) +
                                   derTlv(0x30, derOid("1.2.840.113549.1.9.16.5.1") +
                                                    derTlv(0x16, "http://127.0.0.1/second.der"))));
    const SignedAttribute attribute(policy);
    // SignedAttribute reports the signature-policy-identifier attribute OID because of the kind of
    // value it wraps.
    EXPECT_EQ(attribute.getOid(), "1.2.840.113549.1.9.16.2.15");
    EXPECT_EQ(attribute.getValue().toString(), expected);

    // Read back from a signature that carries it.
    testpki::CmsOptions options;
    // The attribute's own DER goes into the signed attributes of a real CMS signature. The reader
    // must decode it back to the very same bytes and classify it as RC from the policy OID.
    options.signedAttributes = {{attribute.getOid(), attribute.getValue().toString()}};
    asn1::CmsContentInfo cms(bytes(testpki::cmsSign(pki().signer, "x", options)));
    EXPECT_EQ(cms.getSignaturePolicyId().getValue().encodeDer(), expected);
    EXPECT_EQ(cms.getSignaturePolicyId().getPolicyType(), POLICY_AD_RC);
}

struct UriCase {
    const char* name;
    std::size_t length;
    std::string lengthOctets;
};

void PrintTo(const UriCase& c, std::ostream* os)
{
    *os << c.name;
}

class QualifierUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(QualifierUri, IsAProperlyEncodedIa5String)
{
    const std::string uri = "http://127.0.0.1/" + std::string(GetParam().length - 17, 'p');
    const asn1::SigPolicyQualifierInfo qualifier(OID_SPQ_URI, uri);
    // sigQualifier holds the complete TLV, tag and length octets included, not just the string
    // content.
    const ANY_t& value = qualifier.getValue()->sigQualifier;
    const std::string encoded(reinterpret_cast<const char*>(value.buf), static_cast<std::size_t>(value.size));
    EXPECT_EQ(encoded, "\x16" + GetParam().lengthOctets + uri);
}

// Lengths 40 (0x28) and 127 (0x7F) fit the one-octet short form. Length 200 needs long form 0x81
// then 0xC8 = 200. Length 300 needs 0x82 then 0x01 0x2C, i.e. 1 × 256 + 44 = 300.
INSTANTIATE_TEST_SUITE_P(Lengths, QualifierUri,
                         ::testing::Values(UriCase{"Short", 40, std::string(1, '\x28')},
                                           UriCase{"Longest127", 127, std::string(1, '\x7F')},
                                           UriCase{"OneLengthOctet", 200, std::string("\x81\xC8", 2)},
                                           UriCase{"TwoLengthOctets", 300, std::string("\x82\x01\x2C", 3)}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SignaturePolicyIdValue, IdentifiersWithoutParsedValueRaise)
{
    // "abc" is not a dotted identifier, so this Oid holds no parsed value. Each constructor below
    // is expected to throw rather than build from it.
    const Oid unparsed("abc");
    auto expectNullDereference = [](const std::function<void()>& build) {
        try {
            build();
            // FAIL() returns only from the void lambda, so a build that does not throw is still
            // recorded as a test failure.
            FAIL() << "built from an identifier without value";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot dereference null pointer");
        }
    };
    expectNullDereference([&] { asn1::SigPolicyHash(unparsed, "x"); });
    expectNullDereference([&] { asn1::SigPolicyQualifierInfo(unparsed, "http://x"); });
    expectNullDereference([&] { asn1::SignaturePolicyId(unparsed, sampleHash()); });
}

// ---------------------------------------------------------------------------
// Signing certificate v2.

std::string sha256(const std::string& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros may only be used in functions
    // returning void. For SHA-256, len comes back as 32.
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr), 1);
    return std::string(reinterpret_cast<char*>(md), len);
}

struct SerialCase {
    const char* name;
    // A function pointer that is called inside the test body, so each case names its identity
    // without holding a copy of it.
    const testpki::Identity* (*identity)();
    std::string serialContent;
};

void PrintTo(const SerialCase& c, std::ostream* os)
{
    *os << c.name;
}

class SigningCertificate : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SigningCertificate, HoldsOneIdWithHashIssuerAndSerial)
{
    const testpki::Identity& id = *GetParam().identity();
    const asn1::X509Certificate cert(bytes(id.der()));
    const asn1::SigningCertificateV2 value(cert);
    // ASSERT, because the single element is read through array[0] right after.
    ASSERT_EQ(value.getValue()->certs.list.count, 1);
    EXPECT_EQ(value.getValue()->policies, nullptr);
    const ESSCertIDv2_t* essId = value.getValue()->certs.list.array[0];
    // A null hashAlgorithm means the DEFAULT algorithm was left out. The last check of the test
    // confirms this on the encoded bytes.
    EXPECT_EQ(essId->hashAlgorithm, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(essId->certHash.buf), essId->certHash.size), sha256(id.der()));
    ASSERT_NE(essId->issuerSerial, nullptr);
    // serial holds the INTEGER's content octets. A leading 0x00 appears where the first octet has
    // its high bit set, so the value is not read as negative. For example, 0xFF becomes 00 FF, and
    // the twenty-octet serial starting 0xC3 also gets a 00 in front, while 10 01 stays as is.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(essId->issuerSerial->serial.buf),
                          static_cast<std::size_t>(essId->issuerSerial->serial.size)),
              GetParam().serialContent);
    EXPECT_EQ(essId->issuerSerial->issuerUID, nullptr);

    // The issuer is the certificate's issuer name byte for byte under [4].
    const std::string issuerDer =
        modeltest::encodeStruct(&asn_DEF_Name, &cert.getCertificate()->tbsCertificate.issuer);
    // GeneralNames is a SEQUENCE holding one directoryName, tag [4] (0xA4), which wraps the issuer
    // Name explicitly.
    EXPECT_EQ(modeltest::encodeStruct(&asn_DEF_GeneralNames, &essId->issuerSerial->issuer),
              derTlv(0x30, derTlv(0xA4, issuerDer)));

    const SignedAttribute attribute(value);
    // The attribute OID for signing-certificate-v2.
    EXPECT_EQ(attribute.getOid(), "1.2.840.113549.1.9.16.2.47");
    const std::string der = attribute.getValue().toString();
    // No AlgorithmIdentifier anywhere before the hash: the DEFAULT is left out.
    EXPECT_EQ(der.find(derOid("2.16.840.1.101.3.4.2.1")), std::string::npos);
}

const testpki::Identity* signerIdentity() { return &pki().signer; }
const testpki::Identity* longSerialIdentity() { return &pki().longSerial; }
const testpki::Identity* signOctetIdentity()
{
    // Static, so the certificate with the single serial octet 0xFF is issued once, under the
    // intermediate CA, and reused on later calls.
    static const testpki::Identity id = testpki::TestPki::issue(testpki::leafSpec("CN=Serial FF,O=Pades Test,C=BR", {0xFF}), &pki().intermediate);
    return &id;
}

INSTANTIATE_TEST_SUITE_P(
    Serials, SigningCertificate,
    ::testing::Values(SerialCase{"TwoOctets", signerIdentity, std::string("\x10\x01", 2)},
                      SerialCase{"SignOctetKept", signOctetIdentity, std::string("\x00\xFF", 2)},
                      SerialCase{"TwentyOctets", longSerialIdentity,
                                 std::string(1, '\0') + std::string(1, '\xC3') + std::string(18, '\x5A')}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SigningCertificate, HashesTheWindowsContextBytes)
{
    const std::string der = pki().signer.der();
    // The same certificate, this time loaded through the Windows context API from the signer's
    // DER.
    win::PCCertContext context =
        win::createCertificateContext(reinterpret_cast<const unsigned char*>(der.data()), der.size());
    ASSERT_NE(context, nullptr);
    const asn1::X509Certificate cert(context);
    // The context is freed before SigningCertificateV2 is built. The expected hash can therefore
    // only match if the certificate still yields the context's bytes after the free.
    win::freeCertificateContext(context);
    const asn1::SigningCertificateV2 value(cert);
    const OCTET_STRING_t& hash = value.getValue()->certs.list.array[0]->certHash;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hash.buf), hash.size), sha256(der));
}

// ---------------------------------------------------------------------------
// Signing time.

TEST(SigningTimeValue, IsAUtcTimeWithTheTextBytes)
{
    // The text is stored as given. The value is a UTCTime (tag 0x17) whose content is exactly
    // these 13 characters.
    const asn1::SigningTime time("241231235959Z");
    const SignedAttribute attribute(time);
    EXPECT_EQ(attribute.getOid(), "1.2.840.113549.1.9.5");
    EXPECT_EQ(attribute.getValue().toString(), derTlv(0x17, "241231235959Z"));
    // A copied SignedAttribute must give the same encoded value as its source.
    const SignedAttribute copy(attribute);
    EXPECT_EQ(copy.getValue().toString(), attribute.getValue().toString());
}

}  // namespace
