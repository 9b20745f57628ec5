/*
 * Two kinds of checks on a DER CMS. One writes the CMS, a CA file and any detached content to a
 * temporary folder and runs the `openssl cms -verify` command on them. The other decodes the CMS
 * in process and reads the signed attributes of its first SignerInfo. Both readers go through
 * firstSigner, which leaves the decoded CMS in a caller-held pointer so the SignerInfo it returns
 * stays valid while the caller reads it.
 */
#include "support/policy/CmsCheck.h"

#include "support/common/TempFolder.h"
#include "support/pdf/PdfFixtures.h"
#include "support/pki/TestPki.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <memory>
#include <stdexcept>

namespace testpolicy {

namespace {

using CmsPtr = std::unique_ptr<CMS_ContentInfo, testpki::FreeWith<CMS_ContentInfo_free>>;

// `cms` is an out-parameter because the returned SignerInfo belongs to the decoded ContentInfo and
// is freed with it. The OpenSSL error queue is cleared before throwing so a failed decode leaves
// no stale errors for later OpenSSL calls.
CMS_SignerInfo* firstSigner(const std::string& cmsDer, CmsPtr& cms)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cmsDer.data());
    cms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cmsDer.size())));
    STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) < 1) {
        ERR_clear_error();
        throw std::runtime_error("CmsCheck: not a CMS SignedData with a signer");
    }
    return sk_CMS_SignerInfo_value(signers, 0);
}

// Flag 1 of OBJ_obj2txt asks for numeric form only, never a short name. A return of 128 or more is
// the length the text would have needed, so the 128-byte buffer truncated it and this throws.
std::string dotted(const ASN1_OBJECT* object)
{
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
        throw std::runtime_error("CmsCheck: OBJ_obj2txt failed");
    return text;
}

}  // namespace

CmsVerification opensslCmsVerify(const std::string& cmsDer, const std::optional<std::string>& detachedContent)
{
    // The CA file holds the root then the intermediate, so a signer issued by the intermediate
    // chains without any untrusted certificates.
    const auto& pki = testpki::TestPki::instance();
    TempFolder folder("pades-cms-");
    testpdf::writeFile(folder.file("cms.der"), cmsDer);
    testpdf::writeFile(folder.file("ca.pem"), pki.root.pem() + pki.intermediate.pem());
    std::string command = "openssl cms -verify -binary -purpose any -inform DER -in '" + folder.file("cms.der") +
                          "' -CAfile '" + folder.file("ca.pem") + "' -out '" + folder.file("content.bin") + "'";
    // With no detached content, openssl verifies the encapsulated content and writes that to
    // content.bin.
    if (detachedContent) {
        testpdf::writeFile(folder.file("content.in"), *detachedContent);
        command += " -content '" + folder.file("content.in") + "'";
    }
    CmsVerification result;
    // `output` is filled whatever the exit status, but content.bin is read only on exit status 0.
    result.verified = testpdf::runCommand(command, &result.output) == 0;
    if (result.verified)
        result.content = testpdf::readFile(folder.file("content.bin"));
    return result;
}

std::vector<std::string> signedAttributeTypes(const std::string& cmsDer)
{
    CmsPtr cms(nullptr);
    CMS_SignerInfo* signer = firstSigner(cmsDer, cms);
    std::vector<std::string> types;
    const int count = CMS_signed_get_attr_count(signer);
    for (int i = 0; i < count; ++i)
        types.push_back(dotted(X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(signer, i))));
    return types;
}

std::string signedAttributeValue(const std::string& cmsDer, const std::string& oid)
{
    CmsPtr cms(nullptr);
    CMS_SignerInfo* signer = firstSigner(cmsDer, cms);
    const int count = CMS_signed_get_attr_count(signer);
    for (int i = 0; i < count; ++i) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, i);
        if (dotted(X509_ATTRIBUTE_get0_object(attribute)) != oid)
            continue;
        // Only value 0 of the attribute is encoded, as a complete TLV with its own tag. An
        // attribute with no values gives a null type, and that throws instead of returning empty.
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        unsigned char* out = nullptr;
        const int length = value ? i2d_ASN1_TYPE(value, &out) : -1;
        if (length <= 0) {
            ERR_clear_error();
            throw std::runtime_error("CmsCheck: i2d_ASN1_TYPE failed");
        }
        std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
        // i2d_ASN1_TYPE allocated `out` because it was passed in as null, so it is released here
        // once copied.
        OPENSSL_free(out);
        return der;
    }
    // An empty result means no signed attribute has that type; a DER value is never empty.
    return {};
}

}  // namespace testpolicy
