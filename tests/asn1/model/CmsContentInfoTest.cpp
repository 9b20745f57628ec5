// asn1::CmsContentInfo: decoding, copies and assignment, the OpenSSL object
// and its caches, the signer, the attribute lookup and the CAdES queries, and
// what happens with input that is not a CMS or a CMS without signers.
#include "ModelFixtures.h"

#include "asn1/CmsContentInfo.h"
#include "support/common/LogCapture.h"

#include <gtest/gtest.h>

#include <CMSAttribute.h>
#include <CMSAttributeValue.h>
#include <SignedAttributes.h>
#include <SignerInfo.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <ostream>

namespace {

using asn1::CmsContentInfo;
using modeltest::bytes;
using modeltest::pki;

// The text the log must hold whenever a CmsContentInfo comes out empty: after decoding bytes that
// are not a ContentInfo, after copying an empty value, and after extracting a time-stamp token
// that does not decode.
const char* const kEmptyWarning = "Foi atribuído um CmsContentInfo vazio";

// The signer's certificate plus intermediate and root give the three certificates, and the two
// CRLs give the two CRLs, that later tests count.
std::string fullSignature()
{
    testpki::CmsOptions options;
    options.extraCerts = {pki().intermediate.cert.get(), pki().root.cert.get()};
    options.crls = {pki().intermediateCrl.get(), pki().rootCrl.get()};
    return testpki::cmsSign(pki().signer, "document bytes", options);
}

TEST(Cms, DecodesAndKeepsTheBytes)
{
    const std::string der = fullSignature();
    CmsContentInfo cms(bytes(der));
    ASSERT_FALSE(cms.isEmpty());
    ASSERT_FALSE(cms.signedData().empty());
    // Byte equality holds only because the generated CMS is already DER, so decoding and
    // re-encoding the ContentInfo changes nothing.
    EXPECT_EQ(cms.getContentInfo().encodeDer(), der);
    EXPECT_EQ(cms.signedData()->signerInfos.list.count, 1);
}

// Verifies a detached CMS over data with OpenSSL, the signer's certificate
// taken from the CMS and not chained (only the signature counts here).
bool verifiesOver(CmsContentInfo& cms, const std::string& data)
{
    // BIO_new_mem_buf reads data in place without copying, so data must outlive the BIO, which it
    // does within this call.
    std::unique_ptr<BIO, decltype(&BIO_free)> content(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())),
                                                     BIO_free);
    // No extra certificates and no store are passed: OpenSSL finds the signer in the CMS.
    // CMS_BINARY keeps the content from MIME text translation, which would change the digested
    // bytes.
    const int ok = CMS_verify(cms.getAsOpenssl().get(), nullptr, nullptr, content.get(), nullptr,
                              CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
    // Clears what a failed verification leaves on the thread's OpenSSL error queue, so later
    // ERR_peek_error checks in other tests start clean.
    ERR_clear_error();
    return ok == 1;
}

TEST(Cms, SignedDataKeepsTheSignerEncoding)
{
    // A signer that wrote its signed attributes out of DER order and signed
    // them in that order (the order OpenSSL verifies, RFC 5652 5.4). A DER
    // re-encoding of the SignedData would sort them and break the signature;
    // the ContentInfo holds its content as the bytes read, so neither the
    // OpenSSL object, nor copies, nor the ContentInfo's own re-encoding
    // touch them.
    const std::string data = "document bytes";
    testpki::CmsOptions options;
    // One extra attribute beside the ones OpenSSL adds, so the set has several members and a
    // different order is possible.
    options.signedAttributes = {{"1.2.3.4.5.6", testpki::derTlv(0x0C, "a")}};
    std::string der = testpki::cmsSign(pki().signer, data, options);
    const CmsContentInfo original(bytes(der));
    const SignerInfo_t& info = *original.signedData()->signerInfos.list.array[0];
    ASSERT_NE(info.signedAttrs, nullptr);
    std::string sorted;
    std::string reversed;
    // Each attribute is encoded on its own: appending gives the decoded (DER) order, and inserting
    // at the front gives the reverse, both with the same total length.
    for (int i = 0; i < info.signedAttrs->list.count; ++i) {
        const std::string attribute = modeltest::encodeStruct(&asn_DEF_CMSAttribute, info.signedAttrs->list.array[i]);
        sorted += attribute;
        reversed.insert(0, attribute);
    }
    // Stops the test if reversing left the bytes unchanged, since then nothing would be proven.
    ASSERT_NE(sorted, reversed);
    const std::string oldSignature(reinterpret_cast<const char*>(info.signature.buf),
                                   static_cast<std::size_t>(info.signature.size));
    // An ECDSA signature of the same length, so that no length octet changes.
    const std::string signedBytes = testpki::derTlv(0x31, reversed);
    std::string newSignature;
    // ECDSA is randomised and its DER length varies with the sizes of r and s, so signing is
    // repeated, up to 64 times, until a signature of the old length comes out.
    for (int attempt = 0; attempt < 64 && newSignature.size() != oldSignature.size(); ++attempt) {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pki().signer.key.get()), 1);
        std::size_t length = 0;
        const auto* in = reinterpret_cast<const unsigned char*>(signedBytes.data());
        // The first call with a null buffer gives the maximum length; the second writes the
        // signature, and the resize keeps the real length.
        ASSERT_EQ(EVP_DigestSign(ctx.get(), nullptr, &length, in, signedBytes.size()), 1);
        newSignature.assign(length, '\0');
        ASSERT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&newSignature[0]), &length, in,
                                 signedBytes.size()),
                  1);
        newSignature.resize(length);
    }
    ASSERT_EQ(newSignature.size(), oldSignature.size());
    // find takes the first match, so the test assumes each block appears once in der.
    const std::size_t attributesAt = der.find(sorted);
    const std::size_t signatureAt = der.find(oldSignature);
    ASSERT_NE(attributesAt, std::string::npos);
    ASSERT_NE(signatureAt, std::string::npos);
    // The replacement has the same size, so signatureAt, found before this edit, still points at
    // the old signature.
    der.replace(attributesAt, sorted.size(), reversed);
    der.replace(signatureAt, oldSignature.size(), newSignature);

    CmsContentInfo cms(bytes(der + std::string(16, '\0')));  // a signature value's zero padding
    // Each holder, whether decoded, copied, assigned or rebuilt from the ContentInfo's own
    // encoding, must pass OpenSSL verification over the reversed order.
    EXPECT_TRUE(verifiesOver(cms, data));
    CmsContentInfo copy(cms);
    EXPECT_TRUE(verifiesOver(copy, data));
    CmsContentInfo assigned;
    assigned = cms;
    EXPECT_TRUE(verifiesOver(assigned, data));
    CmsContentInfo reencoded(bytes(cms.getContentInfo().encodeDer()));
    EXPECT_TRUE(verifiesOver(reencoded, data));
    // What a re-encoded SignedData would hold instead.
    const std::string sortedAgain = cms.signedData().encodeDer();
    EXPECT_EQ(sortedAgain.find(reversed), std::string::npos);
    EXPECT_NE(sortedAgain.find(sorted), std::string::npos);
}

TEST(Cms, CertificatesCrlsAndSigner)
{
    CmsContentInfo cms(bytes(fullSignature()));
    ASSERT_TRUE(cms.getAsOpenssl());
    const auto certificates = cms.getCertificates();
    EXPECT_EQ(certificates.size(), 3u);
    const auto crls = cms.getCrls();
    ASSERT_EQ(crls.size(), 2u);
    // Every CRL in the list must carry its OpenSSL form.
    for (const asn1::X509CRL* crl : crls)
        EXPECT_TRUE(crl->getAsOpenssl());
    const asn1::X509Certificate signer = cms.getSignerCertificate();
    EXPECT_EQ(signer.getEncoded(), pki().signer.der());
}

// The SignerInfo names its signer by subject key identifier rather than issuer and serial, so the
// lookup must also match by key identifier.
TEST(Cms, SignerFoundBySubjectKeyIdentifier)
{
    testpki::CmsOptions options;
    options.useKeyIdentifier = true;
    CmsContentInfo cms(bytes(testpki::cmsSign(pki().signer, "x", options)));
    EXPECT_EQ(cms.getSignerCertificate().getEncoded(), pki().signer.der());
}

// The certificate set is present but lacks the signer, which raises NotFoundCertificateException
// and not InvalidCmsException.
TEST(Cms, SignerNotAmongTheCertificates)
{
    testpki::CmsOptions options;
    options.includeSignerCert = false;
    options.extraCerts = {pki().root.cert.get()};
    CmsContentInfo cms(bytes(testpki::cmsSign(pki().signer, "x", options)));
    EXPECT_THROW(cms.getSignerCertificate(), NotFoundCertificateException);
}

// With no certificate set, the warning is logged on each call and not once, so two calls give
// exactly two warnings.
TEST(Cms, WithoutCertificatesWarnsAtEveryCall)
{
    testpki::CmsOptions options;
    options.includeSignerCert = false;
    CmsContentInfo cms(bytes(testpki::cmsSign(pki().signer, "x", options)));
    LogCapture log;
    EXPECT_TRUE(cms.getCertificates().empty());
    EXPECT_TRUE(cms.getCertificates().empty());
    EXPECT_EQ(log.count("WARNING"), 2u);
    EXPECT_TRUE(log.contains("WARNING", "Houve a tentativa de extrair certificados de um CMS mas não havia nenhum."));
}

// The copy must find a signer equal to the source's and keep the same ContentInfo bytes.
TEST(Cms, CopyFindsTheSignerAgain)
{
    CmsContentInfo cms(bytes(fullSignature()));
    const asn1::X509Certificate signer = cms.getSignerCertificate();
    CmsContentInfo copy(cms);
    EXPECT_TRUE(copy.getSignerCertificate() == signer);
    EXPECT_EQ(copy.getContentInfo().encodeDer(), cms.getContentInfo().encodeDer());
}

// The CRL cache is filled before the assignment, and the source is destroyed before the target is
// used, so nothing the target holds may point into the source.
TEST(Cms, AssignmentCopiesTheCachesAndSurvivesTheSource)
{
    CmsContentInfo target;
    {
        CmsContentInfo source(bytes(fullSignature()));
        ASSERT_EQ(source.getCrls().size(), 2u);
        target = source;
    }
    EXPECT_EQ(target.getCertificates().size(), 3u);
    EXPECT_EQ(target.getCrls().size(), 2u);
    EXPECT_EQ(target.getSignerCertificate().getEncoded(), pki().signer.der());
}

// Self-assignment with a filled cache must not release what it copies from.
TEST(Cms, SelfAssignmentKeepsTheCms)
{
    CmsContentInfo cms(bytes(fullSignature()));
    cms.getCrls();
    const CmsContentInfo& alias = cms;
    cms = alias;
    ASSERT_FALSE(cms.isEmpty());
    EXPECT_EQ(cms.getCrls().size(), 2u);
    EXPECT_EQ(cms.getSignerCertificate().getEncoded(), pki().signer.der());
}

// A default-constructed holder: the OpenSSL form is null with a warning, the lists are empty, and
// the signer and attribute queries throw InvalidCmsException.
TEST(Cms, EmptyCmsAnswersEmptyAndRaisesForTheSigner)
{
    LogCapture log;
    CmsContentInfo cms;
    EXPECT_FALSE(cms.getAsOpenssl());
    EXPECT_TRUE(log.contains("WARNING", "Houve a tentativa de converter para Openssl um CMS vazio"));
    EXPECT_TRUE(cms.getCertificates().empty());
    EXPECT_TRUE(cms.getCrls().empty());
    EXPECT_TRUE(log.contains("WARNING", "Houve a tentativa de extrair CRLS de um CMS mas não havia nenhuma"));
    EXPECT_THROW(cms.getSignerCertificate(), InvalidCmsException);
    EXPECT_THROW(cms.getSignedAttribute(OID_CONTENT_TYPE), InvalidCmsException);

    // Clearing the log makes the empty warning checked below come from the copy alone.
    log.clear();
    CmsContentInfo copy(cms);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_TRUE(log.contains("WARNING", kEmptyWarning));
}

// One input that must not decode as a ContentInfo; name labels the case.
struct NotACmsCase {
    const char* name;
    std::string bytes;
};

// Lets gtest print the case by name instead of dumping its bytes.
void PrintTo(const NotACmsCase& c, std::ostream* os)
{
    *os << c.name;
}

class CmsNotACms : public ::testing::TestWithParam<NotACmsCase> {};

// Each input gives an empty holder, the empty warning, and InvalidCmsException for any attribute
// query.
TEST_P(CmsNotACms, GivesAnEmptyCmsAndTheWarning)
{
    LogCapture log;
    CmsContentInfo cms(bytes(GetParam().bytes));
    EXPECT_TRUE(cms.isEmpty());
    EXPECT_TRUE(log.contains("WARNING", kEmptyWarning));
    EXPECT_THROW(cms.getUnsignedAttribute(OID_AA_TIME_STAMP_TOKEN), InvalidCmsException);
}

// The inputs are nothing, PEM text, HTML, the first 100 bytes of a good signature, and an
// indefinite-length SEQUENCE header with no end-of-contents octets; the lambda names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CmsNotACms,
    ::testing::Values(NotACmsCase{"Empty", ""}, NotACmsCase{"Pem", pki().signer.pem()},
                      NotACmsCase{"Html", "<html><body>Moved</body></html>"},
                      NotACmsCase{"Truncated", fullSignature().substr(0, 100)},
                      NotACmsCase{"UnterminatedIndefinite", std::string("\x30\x80", 2)}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Cms, ContentThatIsNotSignedData)
{
    // A ContentInfo whose [0] content is an OCTET STRING: the CMS is full but
    // has no SignedData, and every attribute query says so.
    const std::string der = testpki::derTlv(
        0x30, testpki::derOid("1.2.840.113549.1.7.2") + testpki::derTlv(0xA0, testpki::derTlv(0x04, "data")));
    CmsContentInfo cms(bytes(der));
    EXPECT_FALSE(cms.isEmpty());
    // The [0] content is not a SignedData, so the SignedData view is empty while the ContentInfo
    // is not.
    EXPECT_TRUE(cms.signedData().empty());
    EXPECT_THROW(cms.getSignedAttribute(OID_CONTENT_TYPE), InvalidCmsException);
}

TEST(Cms, ContentInfoTheLibraryRefusesRaisesOnFirstUse)
{
    // The same shape as above: the schema keeps the ContentInfo, OpenSSL
    // refuses signed data that is an OCTET STRING.
    const std::string der = testpki::derTlv(
        0x30, testpki::derOid("1.2.840.113549.1.7.2") + testpki::derTlv(0xA0, testpki::derTlv(0x04, "data")));
    CmsContentInfo cms(bytes(der));
    ASSERT_FALSE(cms.isEmpty());
    LogCapture log;
    // The failure is not cached: each call tries OpenSSL again, logs an error and throws the same
    // generic CmsException.
    for (int call = 0; call < 2; ++call) {
        try {
            cms.getAsOpenssl();
            FAIL() << "OpenSSL took the ContentInfo";
        } catch (const CmsException& e) {
            EXPECT_STREQ(e.what(), "Ocorreu um problema inesperado");
        }
    }
    // getCertificates needs the OpenSSL form, so it fails the same way; with the two calls above
    // this gives three ERROR lines.
    EXPECT_THROW(cms.getCertificates(), CmsException);
    EXPECT_EQ(log.count("ERROR"), 3u);
    EXPECT_TRUE(log.contains("ERROR", "Não foi possível converter um CMS para Openssl"));
    // The failed conversion must leave the OpenSSL error queue empty.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Cms, DataContentHasNoSignerInfosAndNoSigner)
{
    // id-data: OpenSSL takes it, but it has no SignerInfos at all.
    const std::string der = testpki::derTlv(
        0x30, testpki::derOid("1.2.840.113549.1.7.1") + testpki::derTlv(0xA0, testpki::derTlv(0x04, "data")));
    CmsContentInfo cms(bytes(der));
    ASSERT_FALSE(cms.isEmpty());
    // OpenSSL accepts id-data; only the signer and attribute queries must fail, each with
    // InvalidCmsException.
    ASSERT_TRUE(cms.getAsOpenssl());
    EXPECT_THROW(cms.getSignerCertificate(), InvalidCmsException);
    EXPECT_THROW(cms.getSignedAttribute(OID_CONTENT_TYPE), InvalidCmsException);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Cms, NoSignerInfoIsNoSigner)
{
    // Frees every SignerInfo and re-encodes, giving a SignedData that decodes but has zero
    // signers.
    const std::string der = modeltest::editSignedData(fullSignature(), [](SignedData_t& sd) {
        modeltest::clearList(&asn_DEF_SignerInfo, sd.signerInfos.list);
    });
    CmsContentInfo cms(bytes(der));
    ASSERT_FALSE(cms.signedData().empty());
    EXPECT_THROW(cms.getSignedAttribute(OID_CONTENT_TYPE), InvalidCmsException);
    EXPECT_THROW(cms.getUnsignedAttribute(OID_AA_TIME_STAMP_TOKEN), InvalidCmsException);
    EXPECT_THROW(cms.getSignerCertificate(), InvalidCmsException);
}

// ---------------------------------------------------------------------------
// Attribute lookup.

const char* const kTestAttribute = "1.2.3.4.5.6";

// Two attributes share one OID; the lookup must return the one that comes last in the decoded
// order.
TEST(CmsAttributes, LaterOfTwoAttributesWins)
{
    testpki::CmsOptions options;
    options.signedAttributes = {{kTestAttribute, testpki::derTlv(0x30, testpki::derTlv(0x04, "A"))},
                                {kTestAttribute, testpki::derTlv(0x30, testpki::derTlv(0x04, "B"))}};
    CmsContentInfo cms(bytes(testpki::cmsSign(pki().signer, "x", options)));
    // The signed attributes are a DER SET: the "B" attribute sorts after "A".
    EXPECT_EQ(cms.getSignedAttribute(Oid(kTestAttribute)).toString(),
              testpki::derTlv(0x30, testpki::derTlv(0x04, "B")));
}

// An attribute whose value set has been emptied counts as absent: it fails like an OID that does
// not occur at all (1.2.3.4.5.7).
TEST(CmsAttributes, AttributeWithoutValueIsAbsent)
{
    testpki::CmsOptions options;
    options.signedAttributes = {{kTestAttribute, testpki::derTlv(0x30, testpki::derTlv(0x04, "A"))}};
    const std::string der = modeltest::editSignedData(testpki::cmsSign(pki().signer, "x", options), [](SignedData_t& sd) {
        SignedAttributes_t* attrs = sd.signerInfos.list.array[0]->signedAttrs;
        for (int i = 0; i < attrs->list.count; ++i)
            if (oidToText(&attrs->list.array[i]->attrType) == kTestAttribute)
                modeltest::clearList(&asn_DEF_CMSAttributeValue, attrs->list.array[i]->attrValues.list);
    });
    CmsContentInfo cms(bytes(der));
    EXPECT_THROW(cms.getSignedAttribute(Oid(kTestAttribute)), InvalidCmsException);
    EXPECT_THROW(cms.getSignedAttribute(Oid("1.2.3.4.5.7")), InvalidCmsException);
}

// The outer contentType is id-signedData, while getContentType reads the content-type signed
// attribute, which names id-data.
TEST(CmsAttributes, ContentTypeIsTheSignedAttribute)
{
    CmsContentInfo cms(bytes(fullSignature()));
    EXPECT_EQ(oidToText(&cms.getContentInfo()->contentType), "1.2.840.113549.1.7.2");
    EXPECT_EQ(cms.getContentType().str(), "1.2.840.113549.1.7.1");
}

// Overwrites the first value of the content-type attribute with the encoding of an OCTET STRING
// holding one byte, in place of an object identifier.
TEST(CmsAttributes, ContentTypeThatDoesNotDecodeRaises)
{
    const std::string der = modeltest::editSignedData(fullSignature(), [](SignedData_t& sd) {
        SignedAttributes_t* attrs = sd.signerInfos.list.array[0]->signedAttrs;
        for (int i = 0; i < attrs->list.count; ++i)
            if (oidToText(&attrs->list.array[i]->attrType) == "1.2.840.113549.1.9.3")
                OCTET_STRING_fromBuf(reinterpret_cast<OCTET_STRING_t*>(attrs->list.array[i]->attrValues.list.array[0]), "\x04\x01X", 3);
    });
    CmsContentInfo cms(bytes(der));
    try {
        cms.getContentType();
        FAIL() << "decoded an OCTET STRING as an object identifier";
    } catch (const std::runtime_error& e) {
        // The failure surfaces as a std::runtime_error with this message, not as a CmsException.
        EXPECT_STREQ(e.what(), "Cannot dereference null pointer");
    }
}

TEST(CmsAttributes, TimeStampTokenAttribute)
{
    // A CMS signed by the TSA key over fixed bytes, with default options, serves as the token to
    // embed.
    const std::string token = [] {
        CmsContentInfo ts(bytes(testpki::cmsSign(pki().tsa, "tst", {})));
        return ts.getContentInfo().encodeDer();
    }();
    testpki::CmsOptions options;
    options.unsignedAttributes = {{"1.2.840.113549.1.9.16.2.14", token}};
    CmsContentInfo cms(bytes(testpki::cmsSign(pki().signer, "x", options)));
    CmsContentInfo extracted = cms.getTimeStampToken();
    ASSERT_FALSE(extracted.isEmpty());
    // The extracted token re-encodes to the embedded bytes and names the TSA as its signer.
    EXPECT_EQ(extracted.getContentInfo().encodeDer(), token);
    EXPECT_EQ(extracted.getSignerCertificate().getEncoded(), pki().tsa.der());
}

// The token value is a SEQUENCE holding an OCTET STRING, which is not a ContentInfo:
// getTimeStampToken returns an empty holder and logs the warning instead of throwing.
TEST(CmsAttributes, TimeStampTokenThatIsNotAContentInfo)
{
    testpki::CmsOptions options;
    options.unsignedAttributes = {{"1.2.840.113549.1.9.16.2.14", testpki::derTlv(0x30, testpki::derTlv(0x04, "x"))}};
    CmsContentInfo cms(bytes(testpki::cmsSign(pki().signer, "x", options)));
    LogCapture log;
    CmsContentInfo token = cms.getTimeStampToken();
    EXPECT_TRUE(token.isEmpty());
    EXPECT_TRUE(log.contains("WARNING", kEmptyWarning));
}

// An undecodable signature policy identifier yields an empty policy of type POLICY_NONE rather
// than an exception.
TEST(CmsAttributes, SignaturePolicyIdThatDoesNotDecodeIsEmpty)
{
    testpki::CmsOptions options;
    options.signedAttributes = {{"1.2.840.113549.1.9.16.2.15", testpki::derTlv(0x30, testpki::derTlv(0x04, "x"))}};
    CmsContentInfo cms(bytes(testpki::cmsSign(pki().signer, "x", options)));
    const asn1::SignaturePolicyId policy = cms.getSignaturePolicyId();
    EXPECT_TRUE(policy.isEmpty());
    EXPECT_EQ(policy.getPolicyType(), POLICY_NONE);
}

}  // namespace
