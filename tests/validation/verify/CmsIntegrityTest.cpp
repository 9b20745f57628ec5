// Whether a CMS signature or a time-stamp token is intact (lib/cmsintegrity),
// the rule the module's entry points and the host share: each way a
// signature or a token it carries can be broken or unreadable, with the
// answer and what broke, and the module's CmsVerifier::isIntact giving the
// same answer (not intact whenever the library does not say intact).
#include "validation/CmsVerifier.h"

#include "support/pki/TestPki.h"
#include "support/signedpdf/SignedPdfBuilder.h"

#include <cmsintegrity/CmsIntegrity.h>

#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using cmsintegrity::Fault;
using cmsintegrity::Part;
using cmsintegrity::State;

const std::string kContent = "the bytes of the document's /ByteRange";

// Flips the lowest bit of the last byte, so der must be non-empty. The cases that use it on a CMS
// or a token expect a SignatureValue fault.
std::string flippedLastByte(std::string der)
{
    der.back() = static_cast<char>(der.back() ^ 0x01);
    return der;
}

// The token without the certificates it carries.
std::string withoutCertificates(const std::string& token)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(token.data());
    // d2i_PKCS7 advances p past what it read; a null result or a type that is not signed throws.
    std::unique_ptr<PKCS7, testpki::FreeWith<PKCS7_free>> pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
    if (!pkcs7 || !PKCS7_type_is_signed(pkcs7.get()))
        throw std::runtime_error("not a token");
    // Freeing the certificate stack and nulling the field makes i2d_PKCS7 encode the token with no
    // certificates at all, while the rest of the token is unchanged.
    sk_X509_pop_free(pkcs7->d.sign->cert, X509_free);
    pkcs7->d.sign->cert = nullptr;
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(pkcs7.get(), &der);
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    // The buffer that i2d_PKCS7 allocated is released with OPENSSL_free once it is copied into
    // out.
    OPENSSL_free(der);
    return out;
}

// Default options give a detached CMS that includes the signer's certificate, as the Intact row
// expects; the options switch either of these off.
std::string signedByTheTestSigner(const testpki::CmsOptions& options = {})
{
    return testpki::cmsSign(testpki::TestPki::instance().signer, kContent, options);
}

// The test signer's CMS carrying the tokens made over its signature value.
std::string withTokens(const std::vector<signedpdf::TokenMaker>& tokens)
{
    return signedpdf::withTimeStampTokens(signedByTheTestSigner(), tokens);
}

std::string genuineToken(const std::string& stamped)
{
    return signedpdf::timeStampToken(stamped);
}

// One row of the table. cms builds the bytes when the test runs, content is what the signature is
// checked over, and state, fault and part are the expected answer of ofSignatureAndItsTokens.
struct Case {
    const char* name;
    std::function<std::string()> cms;
    std::string content;
    State state;
    Fault fault;
    Part part;
};

// Lets googletest print a case by its name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<Case>& cases()
{
    // The table is built once, on the first call, which INSTANTIATE_TEST_SUITE_P makes. The
    // signing inside each lambda runs only when its test calls cms.
    static const std::vector<Case> table = {
        {"Intact", [] { return signedByTheTestSigner(); }, kContent, State::Intact, Fault::None, Part::Signature},
        {"IntactWithPadding", [] { return signedByTheTestSigner() + std::string(64, '\0'); }, kContent,
         State::Intact, Fault::None, Part::Signature},
        {"ChangedSignedByte", [] { return signedByTheTestSigner(); }, kContent + "!", State::Broken, Fault::Digest,
         Part::Signature},
        {"EditedSignatureValue", [] { return flippedLastByte(signedByTheTestSigner()); }, kContent, State::Broken,
         Fault::SignatureValue, Part::Signature},
        {"Undecodable", [] { return std::string("\x30\x03\x02\x01", 4); }, kContent, State::Unreadable,
         Fault::NotDer, Part::Signature},
        {"NotSignedData",
         [] {
             // Wraps the content in a structure of some other content type, so the library reports
             // NotSignedData rather than NotDer.
             return testpki::derTlv(0x30, testpki::derOid("1.2.840.113549.1.7.1") +
                                              testpki::derTlv(0xA0, testpki::derTlv(0x04, kContent)));
         },
         kContent, State::Unreadable, Fault::NotSignedData, Part::Signature},
        {"EncapsulatesItsContent",
         [] {
             testpki::CmsOptions options;
             // The content passed beside the CMS is the same, yet encapsulating it makes the CMS
             // Unreadable with a NotDetached fault.
             options.detached = false;
             return signedByTheTestSigner(options);
         },
         kContent, State::Unreadable, Fault::NotDetached, Part::Signature},
        {"WithoutItsSignersCertificate",
         [] {
             testpki::CmsOptions options;
             // Leaving out the signer's certificate gives NoSignerCertificate, not Unreadable or
             // Broken.
             options.includeSignerCert = false;
             return signedByTheTestSigner(options);
         },
         kContent, State::NoSignerCertificate, Fault::SignerCertificateMissing, Part::Signature},
        // The signature time-stamp tokens it carries.
        {"WithAnIntactToken", [] { return withTokens({genuineToken}); }, kContent, State::Intact, Fault::None,
         Part::Signature},
        {"TokenImprintOfAnotherValue",
         [] { return withTokens({[](const std::string&) { return genuineToken("another value"); }}); }, kContent,
         State::Broken, Fault::Imprint, Part::TimeStampToken},
        {"TokenGenTimeRewritten",
         [] { return withTokens({[](const std::string& v) { return signedpdf::withGenTimeRewritten(genuineToken(v)); }}); },
         kContent, State::Broken, Fault::Digest, Part::TimeStampToken},
        {"TokenSignatureValueEdited",
         [] { return withTokens({[](const std::string& v) { return flippedLastByte(genuineToken(v)); }}); },
         kContent, State::Broken, Fault::SignatureValue, Part::TimeStampToken},
        {"TokenTstInfoTagEdited",
         [] {
             // Editing the TSTInfo content tag makes the token Unreadable rather than Broken.
             return withTokens({[](const std::string& v) { return testpki::withTstInfoTagEdited(genuineToken(v)); }});
         },
         kContent, State::Unreadable, Fault::NotATstInfo, Part::TimeStampToken},
        {"TokenWithoutItsAuthoritysCertificate",
         [] { return withTokens({[](const std::string& v) { return withoutCertificates(genuineToken(v)); }}); },
         kContent, State::NoSignerCertificate, Fault::SignerCertificateMissing, Part::TimeStampToken},
        {"SecondTokenOfAnotherValue",
         [] {
             // The first token is genuine and the second is not, so every carried token is
             // checked, not only the first.
             return withTokens(
                 {genuineToken, [](const std::string&) { return genuineToken("another value"); }});
         },
         kContent, State::Broken, Fault::Imprint, Part::TimeStampToken},
        {"TokenAttributeThatIsNoToken",
         [] { return withTokens({[](const std::string&) { return testpki::derInteger(7); }}); }, kContent,
         State::Unreadable, Fault::NotDer, Part::TimeStampToken},
        // The signature is asked first: a changed byte is the signature's fault
        // whatever its token.
        {"ChangedSignedByteAndTokenTstInfoTagEdited",
         [] {
             return withTokens({[](const std::string& v) { return testpki::withTstInfoTagEdited(genuineToken(v)); }});
         },
         kContent + "!", State::Broken, Fault::Digest, Part::Signature},
    };
    return table;
}

class CmsIntegrityCases : public ::testing::TestWithParam<Case> {};

TEST_P(CmsIntegrityCases, SaysWhatBroke)
{
    const Case& c = GetParam();
    // Built once per test from the case's lambda; the same bytes go to every check below.
    const std::string cms = c.cms();
    const cmsintegrity::Integrity integrity = cmsintegrity::ofSignatureAndItsTokens(cms, c.content);
    EXPECT_EQ(integrity.state, c.state) << integrity.text();
    EXPECT_EQ(integrity.fault, c.fault) << integrity.text();
    EXPECT_EQ(integrity.part, c.part) << integrity.text();
    // text() is empty exactly when the state is Intact, so every other state comes with a reason.
    EXPECT_EQ(integrity.text().empty(), c.state == State::Intact) << integrity.text();
    // No error may be left on OpenSSL's error queue after the check, whatever its answer.
    EXPECT_EQ(ERR_peek_error(), 0ul);
    if (c.state == State::Intact)
        EXPECT_EQ(integrity.signerCertificate, testpki::TestPki::instance().signer.der());
    // The signature alone, without its tokens.
    const cmsintegrity::Integrity signature = cmsintegrity::ofSignature(cms, c.content);
    // For token faults the signature alone is still intact, so ofSignature must not look into the
    // tokens.
    EXPECT_EQ(signature.state, c.part == Part::Signature ? c.state : State::Intact) << signature.text();
    // The module's entry point: intact only when the library says so (a CMS
    // without its signer's certificate included, which its profile requires).
    const BinaryData content(c.content);
    // NotDer cases are left out of this comparison. For the token faults compared here,
    // signature.intact() is true, so isIntact must answer true: it judges the signature only.
    if (c.fault != Fault::NotDer)
        EXPECT_EQ(CmsVerifier::isIntact(asn1::CmsContentInfo(BinaryData(cms)), content), signature.intact());
    EXPECT_EQ(ERR_peek_error(), 0ul);
}

INSTANTIATE_TEST_SUITE_P(Cases, CmsIntegrityCases, ::testing::ValuesIn(cases()),
                         [](const auto& i) { return std::string(i.param.name); });

// A token checked alone, as the host checks a document time-stamp: its
// authority's certificate may come from elsewhere (the document's security
// store, the CA store); without it nothing can be told.
TEST(CmsIntegrity, TokenAuthorityCertificateFromTheCertificatesGiven)
{
    const auto& pki = testpki::TestPki::instance();
    const std::string token = withoutCertificates(genuineToken(kContent));
    auto integrity = cmsintegrity::ofTimeStampToken(token, kContent);
    EXPECT_EQ(integrity.state, State::NoSignerCertificate) << integrity.text();
    // The entry that is not a certificate is passed over. The TSA certificate later in the list is
    // the one found and reported as signerCertificate.
    integrity = cmsintegrity::ofTimeStampToken(token, kContent, {"not a certificate", pki.tsa.der()});
    EXPECT_EQ(integrity.state, State::Intact) << integrity.text();
    EXPECT_EQ(integrity.signerCertificate, pki.tsa.der());
    // With the authority found, changed content gives a Broken imprint, and text() gives this
    // exact sentence.
    integrity = cmsintegrity::ofTimeStampToken(token, kContent + "!", {pki.tsa.der()});
    EXPECT_EQ(integrity.state, State::Broken);
    EXPECT_EQ(integrity.fault, Fault::Imprint);
    EXPECT_EQ(integrity.text(), "the time-stamp token's imprint is not the digest of the value it stamps");
    EXPECT_EQ(ERR_peek_error(), 0ul);
}

}  // namespace
