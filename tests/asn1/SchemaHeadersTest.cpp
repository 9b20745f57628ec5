// The generated headers are all included together (AllSchemaHeaders.cpp); this
// checks that the descriptors the module names are linked and carry the names
// of the schema's types.
#include <gtest/gtest.h>

#include <CMSAttribute.h>
#include <Certificate.h>
#include <CertificateList.h>
#include <CertificatePolicies.h>
#include <ContentInfo.h>
#include <DssDictionary.h>
#include <ESSCertIDv2.h>
#include <ExtKeyUsageSyntax.h>
#include <LPA.h>
#include <MandatedPdfSigDicEntries.h>
#include <OCSPResponse.h>
#include <SignaturePolicy.h>
#include <SignaturePolicyId.h>
#include <SigningCertificateV2.h>
#include <SigningTime.h>
#include <TSTInfo.h>
#include <TimeStampReq.h>
#include <TimeStampResp.h>

#include <string>

namespace {

struct NamedDescriptor {
    const char* name;
    const asn_TYPE_descriptor_t* descriptor;
};

TEST(SchemaHeaders, DescriptorsCarryTheSchemaNames)
{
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.descriptor->name), c.name);
}

}  // namespace
