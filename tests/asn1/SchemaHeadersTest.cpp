// The generated headers are all included together (AllSchemaHeaders.cpp); this
// checks that the descriptors the module names are linked and carry the names
// of the schema's types.
#include <gtest/gtest.h>

#include <ANY.h>
#include <Attribute.h>
#include <AttributeTypeAndValue.h>
#include <AuthorityInfoAccessSyntax.h>
#include <CMSAttribute.h>
#include <Certificate.h>
#include <CertificateList.h>
#include <CertificatePolicies.h>
#include <ContentInfo.h>
#include <ContentType.h>
#include <DssDictionary.h>
#include <ESSCertIDv2.h>
#include <ExtKeyUsageSyntax.h>
#include <Extension.h>
#include <Extensions.h>
#include <GeneralName.h>
#include <IA5String.h>
#include <IssuerSerial.h>
#include <LPA.h>
#include <MandatedPdfSigDicEntries.h>
#include <OBJECT_IDENTIFIER.h>
#include <OCSPResponse.h>
#include <PrintableString.h>
#include <RelativeDistinguishedName.h>
#include <SigPolicyHash.h>
#include <SigPolicyQualifierInfo.h>
#include <SignedData.h>
#include <SignerInfo.h>
#include <SignaturePolicy.h>
#include <SignaturePolicyId.h>
#include <SigningCertificateV2.h>
#include <SigningTime.h>
#include <TSTInfo.h>
#include <TimeStampReq.h>
#include <TimeStampResp.h>
#include <UTF8String.h>
#include <UniversalString.h>
#include <UnsignedAttributes.h>

#include <string>

namespace {

// Pairs a schema type name with the address of its generated descriptor; taking the address means
// the descriptor must be linked for the test to build.
struct NamedDescriptor {
    const char* name;
    const asn_TYPE_descriptor_t* descriptor;
};

// Each name is compared with the descriptor's own name field. A descriptor linked under the wrong
// symbol, or generated from a renamed type, fails here with both names printed.
TEST(SchemaHeaders, DescriptorsCarryTheSchemaNames)
{
    // Names are written as the schema writes them, which can differ from the C symbol: "OBJECT
    // IDENTIFIER" has a space where asn_DEF_OBJECT_IDENTIFIER has an underscore.
    const NamedDescriptor cases[] = {
        {"LPA", &asn_DEF_LPA},
        {"SignaturePolicy", &asn_DEF_SignaturePolicy},
        {"TSTInfo", &asn_DEF_TSTInfo},
        {"CertificatePolicies", &asn_DEF_CertificatePolicies},
        {"DssDictionary", &asn_DEF_DssDictionary},
        {"MandatedPdfSigDicEntries", &asn_DEF_MandatedPdfSigDicEntries},
        {"CMSAttribute", &asn_DEF_CMSAttribute},
        {"ContentInfo", &asn_DEF_ContentInfo},
        {"ExtKeyUsageSyntax", &asn_DEF_ExtKeyUsageSyntax},
        {"SignaturePolicyId", &asn_DEF_SignaturePolicyId},
        {"Certificate", &asn_DEF_Certificate},
        {"CertificateList", &asn_DEF_CertificateList},
        {"OCSPResponse", &asn_DEF_OCSPResponse},
        {"SigningCertificateV2", &asn_DEF_SigningCertificateV2},
        {"SigningTime", &asn_DEF_SigningTime},
        {"TimeStampResp", &asn_DEF_TimeStampResp},
        {"TimeStampReq", &asn_DEF_TimeStampReq},
        {"ESSCertIDv2", &asn_DEF_ESSCertIDv2},
        {"UnsignedAttributes", &asn_DEF_UnsignedAttributes},
        {"SignedData", &asn_DEF_SignedData},
        {"ContentType", &asn_DEF_ContentType},
        {"SignerInfo", &asn_DEF_SignerInfo},
        {"Attribute", &asn_DEF_Attribute},
        {"RelativeDistinguishedName", &asn_DEF_RelativeDistinguishedName},
        {"AttributeTypeAndValue", &asn_DEF_AttributeTypeAndValue},
        {"Extensions", &asn_DEF_Extensions},
        {"Extension", &asn_DEF_Extension},
        {"SigPolicyHash", &asn_DEF_SigPolicyHash},
        {"SigPolicyQualifierInfo", &asn_DEF_SigPolicyQualifierInfo},
        {"GeneralName", &asn_DEF_GeneralName},
        {"IssuerSerial", &asn_DEF_IssuerSerial},
        {"AuthorityInfoAccessSyntax", &asn_DEF_AuthorityInfoAccessSyntax},
        {"OBJECT IDENTIFIER", &asn_DEF_OBJECT_IDENTIFIER},
        {"ANY", &asn_DEF_ANY},
        {"IA5String", &asn_DEF_IA5String},
        {"PrintableString", &asn_DEF_PrintableString},
        {"UTF8String", &asn_DEF_UTF8String},
        {"UniversalString", &asn_DEF_UniversalString},
    };
    // EXPECT rather than ASSERT, so every mismatch in the table is reported in one run. Copying
    // into std::string makes the comparison by content, not by pointer.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.descriptor->name), c.name);
}

}  // namespace
