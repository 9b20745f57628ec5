// Tagging of the schema modules: each module's default (IMPLICIT or EXPLICIT)
// and each context or application tag as the standards' modules write them.
// Every case is a hand-made value in the tagging the standard prescribes,
// which must decode and re-encode byte for byte, and the same value in the
// other tagging, which must be refused; a wrong tag would otherwise go
// unnoticed until a file from another implementation fails to decode. For an
// implicitly tagged string the other tagging is also the constructed BER form
// of that string (X.690 8.7.3), so it must read as the same value and
// re-encode in the standard tagging.
#include "support/pki/TestPki.h"

#include <gtest/gtest.h>

#include <AttributeCertificateInfoV1.h>
#include <AttCertIssuer.h>
#include <CertificateChoices.h>
#include <EncapsulatedContentInfo.h>
#include <ExtensionAttribute.h>
#include <GeneralName.h>
#include <GeneralSubtree.h>
#include <Holder.h>
#include <ORAddress.h>
#include <OCSPResponse.h>
#include <RevocationInfoChoice.h>
#include <SignerIdentifier.h>
#include <SignerRules.h>
#include <TBSCertList.h>
#include <TSTInfo.h>
#include <TimeStampReq.h>
#include <TimestampTrustCondition.h>
#include <der_encoder.h>

#include <ostream>
#include <string>

namespace {

using testpki::derInteger;
using testpki::derOid;
using testpki::derTlv;

// Universal SEQUENCE (0x30) around the content. ctx and prim set context class (0x80), optionally
// the constructed bit (0x20), and the tag number in the low bits, which fits the one-octet form
// for n up to 30.
std::string seq(const std::string& content) { return derTlv(0x30, content); }
// Constructed context tag [n].
std::string ctx(int n, const std::string& content) { return derTlv(static_cast<unsigned char>(0xA0 | n), content); }
// Primitive context tag [n].
std::string prim(int n, const std::string& content) { return derTlv(static_cast<unsigned char>(0x80 | n), content); }

// A Name with one RDN (SET, 0x31) holding a commonName attribute with a UTF8String (0x0C) value.
std::string name() { return seq(derTlv(0x31, seq(derOid("2.5.4.3") + derTlv(0x0C, "Test CA")))); }
// GeneralNames with one directoryName; its [4] is explicit, so the Name keeps its own SEQUENCE
// inside.
std::string generalNames() { return seq(ctx(4, name())); }
// AlgorithmIdentifier for SHA-256 with its parameters absent.
std::string algorithm() { return seq(derOid("2.16.840.1.101.3.4.2.1")); }
std::string gtime(const std::string& text) { return derTlv(0x18, text); }
std::string utcTime() { return derTlv(0x17, "240101000000Z"); }
// An Extension with an OID and a one-octet OCTET STRING value; critical is left absent.
std::string extension() { return seq(derOid("1.2.3.4") + derTlv(0x04, std::string(1, '\x05'))); }
// MessageImprint: SHA-256 and a 32-octet digest.
std::string imprint() { return seq(algorithm() + derTlv(0x04, std::string(32, '\x33'))); }
// TSTInfo members up to genTime (version 1, policy, imprint, serial 7, time); each case appends
// the member whose tag it tests.
std::string tstInfoHead()
{
    return derInteger(1) + derOid("1.2.3.4") + imprint() + derInteger(7) + gtime("20240101120000Z");
}
std::string issuerSerial() { return seq(generalNames() + derInteger(5)); }
// Four INTEGERs, the members a DeltaTime sequence needs.
std::string deltaTime() { return seq(derInteger(0) + derInteger(0) + derInteger(1) + derInteger(0)); }
// A RevReq with only its ENUMERATED (0x0A) member, value 0.
std::string revReq() { return seq(derTlv(0x0A, std::string(1, '\x00'))); }

// der_encode callback: appends each chunk to the std::string passed as key; returning 0 lets the
// encoder go on.
int appendChunk(const void* buffer, size_t size, void* key)
{
    static_cast<std::string*>(key)->append(static_cast<const char*>(buffer), size);
    return 0;
}

// What the other tagging must give: Refused, or, for an implicitly tagged string, SameString,
// meaning it decodes as the constructed form and re-encodes to the standard bytes.
enum class Other { Refused, SameString };

struct TagCase {
    const char* name;
    asn_TYPE_descriptor_t* td;
    std::string standard;  // tagged as the standard's module says
    std::string other;     // the same value in the other tagging
    // Refused unless a case says otherwise.
    Other expect = Other::Refused;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const TagCase& c, std::ostream* os)
{
    *os << c.name;
}

class SchemaTagging : public ::testing::TestWithParam<TagCase> {};

// Decodes bytes completely; null when the decoder refuses them.
void* decode(asn_TYPE_descriptor_t* td, const std::string& bytes)
{
    // The decoder allocates the structure when value starts null. A failed decode can leave part
    // of it built, so it is freed through the descriptor.
    void* value = nullptr;
    asn_codec_ctx_t context{};
    const asn_dec_rval_t rv = ber_decode(&context, td, &value, bytes.data(), bytes.size());
    // Leftover bytes count as a refusal, so a value followed by trailing octets does not pass as
    // decoded.
    if (rv.code != RC_OK || rv.consumed != bytes.size()) {
        ASN_STRUCT_FREE(*td, value);
        return nullptr;
    }
    return value;
}

TEST_P(SchemaTagging, StandardTaggingRoundTripsAndTheOtherIsRefused)
{
    const TagCase& c = GetParam();
    void* value = decode(c.td, c.standard);
    ASSERT_NE(value, nullptr) << "the standard's tagging does not decode";
    std::string out;
    // Re-encoding in DER must give back exactly the hand-made bytes, which shows the codec writes
    // the standard's tag.
    const asn_enc_rval_t rv = der_encode(c.td, value, appendChunk, &out);
    // Freed before the asserts, so a failed ASSERT does not leak the value.
    ASN_STRUCT_FREE(*c.td, value);
    ASSERT_GE(rv.encoded, 0);
    EXPECT_EQ(out, c.standard);

    // Same descriptor, same value, only the tagging changed.
    void* other = decode(c.td, c.other);
    if (c.expect == Other::Refused) {
        EXPECT_EQ(other, nullptr) << "the other tagging decodes too";
    } else {
        ASSERT_NE(other, nullptr) << "the constructed string form is refused";
        std::string again;
        EXPECT_GE(der_encode(c.td, other, appendChunk, &again).encoded, 0);
        EXPECT_EQ(again, c.standard);
    }
    // Frees the other value in both branches; a refused decode leaves it null.
    ASN_STRUCT_FREE(*c.td, other);
}

// Each case differs from its other form in one tag. For an explicit tag, the other form drops the
// inner TLV or the wrapper. For an implicit one, it adds the universal tag back. For example,
// UriImplicit writes primitive [6] (0x86) around the URI, while the other form writes constructed
// [6] (0xA6) around an IA5String (0x16), which is the constructed string form, hence SameString.
INSTANTIATE_TEST_SUITE_P(
    Modules, SchemaTagging,
    ::testing::Values(
        // RFC 5280, explicit module.
        TagCase{"CrlExtensionsExplicit", &asn_DEF_TBSCertList,
                seq(algorithm() + name() + utcTime() + ctx(0, seq(extension()))),
                seq(algorithm() + name() + utcTime() + ctx(0, extension()))},
        TagCase{"OrAddressApplicationAndContextTags", &asn_DEF_ORAddress,
                // country-name [APPLICATION 1] CHOICE, network-address [0] IMPLICIT,
                // private-domain-name [2] CHOICE (explicit), personal-name [5] IMPLICIT SET
                seq(seq(derTlv(0x61, derTlv(0x13, "BR")) + prim(0, "123") + ctx(2, derTlv(0x13, "p")) +
                        ctx(5, prim(0, "Silva")))),
                seq(seq(derTlv(0x13, "BR") + prim(0, "123") + ctx(2, derTlv(0x13, "p")) +
                        ctx(5, prim(0, "Silva"))))},
        TagCase{"ExtensionAttributeImplicitTypeExplicitValue", &asn_DEF_ExtensionAttribute,
                seq(prim(0, std::string(1, '\x01')) + ctx(1, derInteger(7))),
                seq(ctx(0, derInteger(1)) + ctx(1, derInteger(7)))},
        // RFC 5280, implicit module.
        TagCase{"OtherNameValueExplicit", &asn_DEF_GeneralName,
                ctx(0, derOid("1.2.3.4") + ctx(0, derTlv(0x0C, "x"))),
                ctx(0, derOid("1.2.3.4") + derTlv(0x0C, "x"))},
        TagCase{"EdiPartyNameDirectoryStringExplicit", &asn_DEF_GeneralName, ctx(5, ctx(1, derTlv(0x0C, "x"))),
                ctx(5, prim(1, "x"))},
        TagCase{"UriImplicit", &asn_DEF_GeneralName, prim(6, "http://127.0.0.1/"),
                ctx(6, derTlv(0x16, "http://127.0.0.1/")), Other::SameString},
        TagCase{"SubtreeMinimumImplicit", &asn_DEF_GeneralSubtree,
                seq(prim(2, "example.org") + prim(0, std::string(1, '\x00'))),
                seq(prim(2, "example.org") + ctx(0, derInteger(0)))},
        // RFC 5652, implicit module.
        TagCase{"SubjectKeyIdentifierImplicit", &asn_DEF_SignerIdentifier, prim(0, "\x01\x02\x03\x04"),
                ctx(0, derTlv(0x04, "\x01\x02\x03\x04")), Other::SameString},
        TagCase{"EncapsulatedContentExplicit", &asn_DEF_EncapsulatedContentInfo,
                seq(derOid("1.2.840.113549.1.7.1") + ctx(0, derTlv(0x04, "abc"))),
                seq(derOid("1.2.840.113549.1.7.1") + prim(0, "abc"))},
        TagCase{"OtherCertificateFormatImplicit", &asn_DEF_CertificateChoices,
                ctx(3, derOid("1.2.3.4") + derTlv(0x04, "c")), ctx(3, seq(derOid("1.2.3.4") + derTlv(0x04, "c")))},
        TagCase{"OtherRevocationInfoImplicit", &asn_DEF_RevocationInfoChoice,
                ctx(1, derOid("1.2.3.4") + derTlv(0x04, "r")), ctx(1, seq(derOid("1.2.3.4") + derTlv(0x04, "r")))},
        // Version-1 attribute certificate, explicit module.
        TagCase{"AttributeCertificateV1SubjectExplicit", &asn_DEF_AttributeCertificateInfoV1,
                seq(ctx(0, issuerSerial()) + generalNames() + algorithm() + derInteger(1) +
                    seq(gtime("20240101000000Z") + gtime("20250101000000Z")) + seq(std::string())),
                seq(ctx(0, generalNames() + derInteger(5)) + generalNames() + algorithm() + derInteger(1) +
                    seq(gtime("20240101000000Z") + gtime("20250101000000Z")) + seq(std::string()))},
        // RFC 5755, implicit module.
        TagCase{"HolderBaseCertificateIdImplicit", &asn_DEF_Holder, seq(ctx(0, generalNames() + derInteger(5))),
                seq(ctx(0, issuerSerial()))},
        TagCase{"V2FormImplicit", &asn_DEF_AttCertIssuer, ctx(0, generalNames()), ctx(0, seq(generalNames()))},
        // RFC 3161, implicit module.
        TagCase{"RequestExtensionsImplicit", &asn_DEF_TimeStampReq,
                seq(derInteger(1) + imprint() + ctx(0, extension())),
                seq(derInteger(1) + imprint() + ctx(0, seq(extension())))},
        TagCase{"TsaNameExplicitAroundTheChoice", &asn_DEF_TSTInfo,
                seq(tstInfoHead() + ctx(0, prim(6, "http://127.0.0.1/tsa"))),
                seq(tstInfoHead() + ctx(0, derTlv(0x16, "http://127.0.0.1/tsa")))},
        TagCase{"TstInfoExtensionsImplicit", &asn_DEF_TSTInfo, seq(tstInfoHead() + ctx(1, extension())),
                seq(tstInfoHead() + ctx(1, seq(extension())))},
        TagCase{"AccuracyMillisImplicit", &asn_DEF_TSTInfo,
                seq(tstInfoHead() + seq(derInteger(1) + prim(0, std::string(1, '\x05')))),
                seq(tstInfoHead() + seq(derInteger(1) + ctx(0, derInteger(5))))},
        // RFC 3125, explicit module.
        TagCase{"SignerRulesDefaultsExplicit", &asn_DEF_SignerRules,
                seq(seq(derOid("1.2.840.113549.1.9.3")) + seq(std::string()) + ctx(0, derTlv(0x0A, "\x02")) +
                    ctx(1, derTlv(0x0A, "\x01"))),
                seq(seq(derOid("1.2.840.113549.1.9.3")) + seq(std::string()) + prim(0, "\x02") + prim(1, "\x01"))},
        TagCase{"TimestampTrustConditionExplicit", &asn_DEF_TimestampTrustCondition,
                seq(ctx(1, seq(revReq() + ctx(0, revReq()))) + ctx(3, deltaTime())),
                seq(ctx(1, revReq() + ctx(0, revReq())) + ctx(3, derInteger(0) + derInteger(0) + derInteger(1) +
                                                                 derInteger(0)))},
        // RFC 6960, explicit module.
        TagCase{"OcspResponseBytesExplicit", &asn_DEF_OCSPResponse,
                seq(derTlv(0x0A, std::string(1, '\x00')) +
                    ctx(0, seq(derOid("1.3.6.1.5.5.7.48.1.1") + derTlv(0x04, "basic")))),
                seq(derTlv(0x0A, std::string(1, '\x00')) + ctx(0, derOid("1.3.6.1.5.5.7.48.1.1") + derTlv(0x04, "basic")))}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
