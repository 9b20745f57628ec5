// CMS signatures and time-stamp tokens from documents: decoding, the library
// object, and every attribute and certificate the verifiers read.
#include "FuzzInput.h"
#include "Oid.h"
#include "asn1/CmsContentInfo.h"
#include "asn1/SignaturePolicyId.h"
#include "asn1/X509CRL.h"

#include <exception>

namespace {

void inspect(asn1::CmsContentInfo& cms)
{
    (void)cms.getContentType();
    (void)cms.getCertificates();
    (void)cms.getCrls();
    try {
        (void)cms.getSignerCertificate();
    } catch (const std::exception&) {
    }
    try {
        (void)cms.getSignedAttribute(OID_AA_SIGNING_CERTIFICATE_V2);
    } catch (const std::exception&) {
    }
    try {
        (void)cms.getSignaturePolicyId().getPolicyType();
    } catch (const std::exception&) {
    }
    (void)cms.getAsOpenssl();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::scratchDataFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        asn1::CmsContentInfo cms(fuzz::bytes(data, size));
        inspect(cms);
        asn1::CmsContentInfo copy(cms);
        asn1::CmsContentInfo token = copy.getTimeStampToken();
        inspect(token);
    } catch (const std::exception&) {
        // Refusing hostile input with an exception is the expected outcome.
    }
    return 0;
}
