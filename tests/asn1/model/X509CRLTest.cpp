// asn1::X509CRL and the policy-artefact holders: CRLs from bytes and from
// OpenSSL, empty CRLs for what is not a CRL, independent copies.
#include "ModelFixtures.h"

#include "asn1/CmsContentInfo.h"
#include "asn1/X509CRL.h"
#include "support/common/LogCapture.h"

#include <gtest/gtest.h>

#include <LPA.h>
#include <SignaturePolicy.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <ostream>

namespace {

using asn1::X509CRL;
using modeltest::bytes;
using modeltest::pki;

TEST(Crl, FromBytesAndFromLibraryObjectKeepTheBytes)
{
    // Uses both CRLs of the test PKI, building each once from its DER and once from the OpenSSL
    // object.
    for (X509_CRL* source : {pki().rootCrl.get(), pki().intermediateCrl.get()}) {
        const std::string der = testpki::der(source);
        X509CRL fromBytes(bytes(der));
        X509CRL fromLibrary(source);
        for (const X509CRL* crl : {&fromBytes, &fromLibrary}) {
            ASSERT_FALSE(crl->isEmpty());
            // In both cases getCrl must re-encode to exactly the source DER.
            EXPECT_EQ(crl->getCrl().encodeDer(), der);
            ASSERT_TRUE(crl->getAsOpenssl());
            // getAsOpenssl must give an object other than the source, yet X509_CRL_cmp must still
            // report it equal to the source.
            EXPECT_NE(crl->getAsOpenssl().get(), source);
            EXPECT_EQ(X509_CRL_cmp(crl->getAsOpenssl().get(), source), 0);
        }
    }
}

struct NotACrlCase {
    const char* name;
    std::string bytes;
    std::size_t warnings;
};

void PrintTo(const NotACrlCase& c, std::ostream* os)
{
    *os << c.name;
}

class CrlNotACrl : public ::testing::TestWithParam<NotACrlCase> {};

TEST_P(CrlNotACrl, GivesAnEmptyCrlWithoutRaising)
{
    LogCapture log;
    X509CRL crl(bytes(GetParam().bytes));
    EXPECT_TRUE(crl.isEmpty());
    EXPECT_FALSE(crl.getAsOpenssl());
    // Empty input logs nothing. Every other non-CRL logs exactly one WARNING and no other line.
    EXPECT_EQ(log.count("WARNING"), GetParam().warnings);
    EXPECT_EQ(log.lines().size(), GetParam().warnings);
    if (GetParam().warnings > 0) {
        EXPECT_TRUE(log.contains("WARNING", "Houve a tentativa de converter para Openssl um CMS vazio"));
    }
}

// The certificate is well-formed DER but not a CRL. The truncated case is the first 40 octets of a
// real CRL.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CrlNotACrl,
    ::testing::Values(NotACrlCase{"Empty", "", 0},
                      NotACrlCase{"TextPage", "<html><body>Service unavailable</body></html>", 1},
                      NotACrlCase{"Certificate", pki().root.der(), 1},
                      NotACrlCase{"Truncated", testpki::der(pki().intermediateCrl.get()).substr(0, 40), 1}),
    [](const auto& p) { return std::string(p.param.name); });

// A CRL made by hand, so that single fields can be given forms that the
// schema's decoder reads but OpenSSL refuses.
std::string handMadeCrl(const std::string& version, const std::string& extensions, const std::string& signature)
{
    using testpki::derOid;
    using testpki::derTlv;
    const std::string algorithm = derTlv(0x30, derOid("1.2.840.10045.4.3.2"));
    const std::string issuer =
        derTlv(0x30, derTlv(0x31, derTlv(0x30, derOid("2.5.4.3") + derTlv(0x0C, "Test CA"))));
    // The TBSCertList holds the caller's version bytes (empty when left out), the signature
    // algorithm, issuer CN "Test CA", thisUpdate and nextUpdate as UTCTime, and then the caller's
    // extensions.
    const std::string tbs = derTlv(0x30, version + algorithm + issuer + derTlv(0x17, "240101000000Z") +
                                             derTlv(0x17, "250101000000Z") + extensions);
    // The outer structure repeats the algorithm and adds the signature BIT STRING from raw
    // content, whose first octet is the unused-bit count.
    return derTlv(0x30, tbs + algorithm + derTlv(0x03, signature));
}

std::string crlNumberExtension(const std::string& critical)
{
    using testpki::derTlv;
    // Extensions are wrapped in [0] (0xA0) and hold one Extension with OID 2.5.29.20. The critical
    // field is used exactly as given, so an empty string leaves it out. The value is an OCTET
    // STRING wrapping INTEGER 1.
    return derTlv(0xA0, derTlv(0x30, derTlv(0x30, testpki::derOid("2.5.29.20") + critical +
                                                      derTlv(0x04, testpki::derInteger(1)))));
}

struct RefusedCase {
    const char* name;
    std::string der;
    bool refused;  // false: the control, which OpenSSL takes
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class CrlRefusedByLibrary : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CrlRefusedByLibrary, LogsTheErrorAndRaisesCmsException)
{
    const RefusedCase& c = GetParam();
    // The schema reads every case; only OpenSSL tells them apart.
    ASSERT_FALSE(Seq<CertificateList_t>::decodeDer(&asn_DEF_CertificateList, c.der).empty());
    LogCapture log;
    if (!c.refused) {
        const X509CRL crl(bytes(c.der));
        // The control must convert to an OpenSSL object with nothing logged.
        EXPECT_TRUE(crl.getAsOpenssl());
        EXPECT_EQ(log.lines().size(), 0u);
        return;
    }
    try {
        const X509CRL crl(bytes(c.der));
        FAIL() << "OpenSSL took the CRL";
    } catch (const CmsException& e) {
        // The refusal surfaces from the constructor as a CmsException.
        EXPECT_STREQ(e.what(), "Ocorreu um problema inesperado");
    }
    EXPECT_TRUE(log.contains("ERROR", "Não foi possível converter um CMS para Openssl"));
    // ERR_peek_error returning 0 means the OpenSSL error queue is empty after the refusal.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// "EmptyVersionInteger" uses 02 00, an INTEGER with no content octets. "TwoOctetBoolean" gives
// critical as 01 02 FF FF, a BOOLEAN with two content octets. The control differs from these only
// in having well-formed fields.
INSTANTIATE_TEST_SUITE_P(
    Fields, CrlRefusedByLibrary,
    ::testing::Values(
        RefusedCase{"Control", handMadeCrl(testpki::derInteger(1), crlNumberExtension(""), std::string("\x00\x01", 2)),
                    false},
        RefusedCase{"EmptyVersionInteger", handMadeCrl(std::string("\x02\x00", 2), "", std::string("\x00\x01", 2)),
                    true},
        RefusedCase{"TwoOctetBoolean",
                    handMadeCrl(testpki::derInteger(1), crlNumberExtension(std::string("\x01\x02\xFF\xFF", 4)),
                                std::string("\x00\x01", 2)),
                    true}),
    [](const auto& p) { return std::string(p.param.name); });

// X.690 8.6.2.2 allows 0 to 7 unused bits: a signature BIT STRING that
// claims 8 is refused by the schema already, which gives an empty CRL.
TEST(Crl, SignatureWithEightUnusedBitsIsEmpty)
{
    // The signature BIT STRING 08 01 claims eight unused bits over its one content octet.
    const std::string der = handMadeCrl(testpki::derInteger(1), "", std::string("\x08\x01", 2));
    EXPECT_TRUE(Seq<CertificateList_t>::decodeDer(&asn_DEF_CertificateList, der).empty());
    EXPECT_TRUE(X509CRL(bytes(der)).isEmpty());
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Crl, CopyOfEmptyRaises)
{
    X509CRL empty(bytes(""));
    try {
        // Copying an empty X509CRL must throw std::runtime_error rather than produce another empty
        // CRL.
        X509CRL copy(empty);
        FAIL() << "copied an empty CRL";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot swap null pointers!");
    }
}

TEST(Crl, CopyFromCmsOutlivesIt)
{
    testpki::CmsOptions options;
    options.crls = {pki().intermediateCrl.get()};
    auto cms = std::make_unique<asn1::CmsContentInfo>(bytes(testpki::cmsSign(pki().signer, "x", options)));
    const auto crls = cms->getCrls();
    ASSERT_EQ(crls.size(), 1u);
    // The copy of the CRL taken from the CMS must have its own OpenSSL object. After the CMS is
    // destroyed, the copy must still match the source CRL both as an OpenSSL object and as DER.
    X509CRL copy(**crls.begin());
    EXPECT_NE(copy.getAsOpenssl().get(), (*crls.begin())->getAsOpenssl().get());
    cms.reset();
    EXPECT_EQ(X509_CRL_cmp(copy.getAsOpenssl().get(), pki().intermediateCrl.get()), 0);
    EXPECT_EQ(copy.getCrl().encodeDer(), testpki::der(pki().intermediateCrl.get()));
}

TEST(Crl, ResetEmpties)
{
    X509CRL crl(pki().rootCrl.get());
    // After reset the CRL must be empty and have no OpenSSL object.
    crl.reset();
    EXPECT_TRUE(crl.isEmpty());
    EXPECT_FALSE(crl.getAsOpenssl());
}

TEST(PolicyArtefacts, OcspHolderOfGarbageIsEmpty)
{
    for (const std::string& input : {std::string(), std::string("<html/>"), pki().root.der()}) {
        // Empty input, an HTML page and a certificate must each give an empty Seq.
        Seq<OCSPResponse_t> response = decodeOcspResponse(bytes(input));
        EXPECT_TRUE(response.empty());
    }
    // A minimal OCSPResponse: a SEQUENCE holding only the ENUMERATED response status 3, with no
    // responseBytes. It must decode and re-encode to the same octets.
    const std::string ocsp = testpki::derTlv(0x30, testpki::derTlv(0x0A, std::string(1, '\x03')));
    Seq<OCSPResponse_t> tryLater = decodeOcspResponse(bytes(ocsp));
    ASSERT_FALSE(tryLater.empty());
    EXPECT_EQ(tryLater.encodeDer(), ocsp);
}

TEST(PolicyArtefacts, HolderCopiesAreDeep)
{
    Seq<SignaturePolicy_t> empty;
    // Copying an empty holder must give an empty one without throwing, unlike copying an empty
    // X509CRL.
    Seq<SignaturePolicy_t> emptyCopy(empty);
    EXPECT_TRUE(emptyCopy.empty());

    // The policy info, in order: a SEQUENCE with a GeneralizedTime, the policy OID, an IA5String
    // URI, and a digest SEQUENCE of AlgorithmIdentifier and 32 octets.
    const std::string info = testpki::derTlv(
        0x30, testpki::derTlv(0x30, testpki::derTlv(0x18, "20230101000000Z")) + testpki::derOid("2.16.76.1.7.1.1.2.3") +
                  testpki::derTlv(0x16, "http://127.0.0.1/pa.der") +
                  testpki::derTlv(0x30, testpki::derTlv(0x30, testpki::derOid("2.16.840.1.101.3.4.2.1")) +
                                            testpki::derTlv(0x04, std::string(32, '\x01'))));
    // The LPA is a SEQUENCE of one policy info followed by nextUpdate as a GeneralizedTime. No
    // version INTEGER is written.
    const std::string lpa = testpki::derTlv(0x30, testpki::derTlv(0x30, info) + testpki::derTlv(0x18, "20301231000000Z"));
    auto original = std::make_unique<Seq<LPA_t>>(Seq<LPA_t>::decodeDer(&asn_DEF_LPA, lpa));
    ASSERT_FALSE(original->empty());
    Seq<LPA_t> copy(*original);
    // The original is destroyed before the copy is used, so the copy must produce the same DER on
    // its own. Its version field must be null because the input left the version out.
    original.reset();
    EXPECT_EQ(copy.encodeDer(), lpa);
    EXPECT_EQ(copy->version, nullptr);
}

}  // namespace
