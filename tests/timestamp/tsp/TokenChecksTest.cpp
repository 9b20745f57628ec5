#include "timestamp/TimeStampTokenHandler.h"

#include "Oid.h"
#include "asn1/Asn1Codec.h"
#include "asn1/CmsContentInfo.h"
#include "asn1/TimeStampRequest.h"

#include "support/common/LogCapture.h"
#include "support/host/HostFixture.h"
#include "support/pki/TestPki.h"
#include "support/tsa/TestTsa.h"

#include <INTEGER.h>
#include <TSTInfo.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using testpki::TestPki;

const char* const kHashLine = "Falha ao verificar o hash to timeStamptoken com o enviado no TSQ";
const char* const kNonceLine = "Falha ao verificar o nonce do timeStamptoken com o enviado no TSQ";
const char* const kUsageLine = "O valor do id-kp-TimeStamp não corresponde com o esperado";
const char* const kValidityLine = "O Certificado da TSA encontra-se fora do perido de validade";
const char* const kAccepted = "O carimbo do tempo foi aceito";

const std::string kData = "valor da assinatura";

// 2023-11-14T22:13:20Z, the host's clock in these tests.
const char* const kNowText = "20231114221320Z";

testpki::Identity authority(const testpki::CertExtras& extras, bool timeStamping = true)
{
    static unsigned char serial = 0x40;
    return TestPki::issue(testpki::CertSpec{"CN=Check TSA,O=Pades Test,C=BR", {0x20, ++serial}, false, 3,
                                            timeStamping, {}, nullptr},
                          &TestPki::instance().intermediate, extras);
}

class TokenChecks : public HostFixture {
protected:
    // A genuine token for the request, then its TSTInfo changed by edit and
    // signed again by signer (the test authority when null).
    std::string token(const std::function<void(TSTInfo_t&)>& edit = nullptr,
                      const testpki::Identity* signer = nullptr)
    {
        const std::string genuine = testtsa::tokenOf(tsa_.respond(request_.getEncoded()));
        if (!edit && signer == nullptr)
            return genuine;
        Seq<TSTInfo_t> info = Seq<TSTInfo_t>::decodeDer(&asn_DEF_TSTInfo, testtsa::tstInfoOf(genuine));
        if (edit)
            edit(*info);
        return testtsa::signTstInfo(info.encodeDer(), signer != nullptr ? *signer : TestPki::instance().tsa);
    }

    bool check(const std::string& tokenDer)
    {
        return TimeStampTokenHandler::checkTimeStampToken(
            request_, Seq<ContentInfo_t>::decodeDer(&asn_DEF_ContentInfo, tokenDer),
            asn1::CmsContentInfo(BinaryData(tokenDer)));
    }

    asn1::TimeStampRequest request_{BinaryData(kData)};
    testtsa::TestTsa tsa_;
    LogCapture log_;
};

TEST_F(TokenChecks, GenuineTokenPassesAllFour)
{
    EXPECT_TRUE(check(token()));
    EXPECT_TRUE(log_.contains("INFO", kAccepted));
    EXPECT_EQ(log_.count("ERROR"), 0u);
}

TEST_F(TokenChecks, ReSignedGenuineTokenStillPasses)
{
    EXPECT_TRUE(check(token([](TSTInfo_t&) {})));
}

struct Edit {
    const char* name;
    std::function<void(TSTInfo_t&)> edit;
    bool passes;
    const char* errorLine;  // the one ERROR line when it fails
};

void PrintTo(const Edit& c, std::ostream* os)
{
    *os << c.name;
}

class TokenChecksOfTstInfo : public TokenChecks, public ::testing::WithParamInterface<Edit> {};

TEST_P(TokenChecksOfTstInfo, FirstFailingCheckEndsThemWithItsOwnLine)
{
    EXPECT_EQ(check(token(GetParam().edit)), GetParam().passes);
    if (GetParam().passes) {
        EXPECT_EQ(log_.count("ERROR"), 0u);
        EXPECT_TRUE(log_.contains("INFO", kAccepted));
    } else {
        EXPECT_EQ(log_.count("ERROR"), 1u);
        EXPECT_TRUE(log_.contains("ERROR", GetParam().errorLine));
        EXPECT_FALSE(log_.contains("INFO", kAccepted));
    }
}

void setNonce(TSTInfo_t& info, const std::string& contents)
{
    if (info.nonce == nullptr)
        info.nonce = asn1codec::allocate<INTEGER_t>();
    asn1codec::setBytes(*info.nonce, contents);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenChecksOfTstInfo,
    ::testing::Values(
        Edit{"ImprintOfOtherData",
             [](TSTInfo_t& i) { asn1codec::setBytes(i.messageImprint.hashedMessage, std::string(32, '\x11')); },
             false, kHashLine},
        Edit{"ShorterImprint",
             [](TSTInfo_t& i) { asn1codec::setBytes(i.messageImprint.hashedMessage, std::string("\x01", 1)); },
             false, kHashLine},
        Edit{"SameBytesOtherAlgorithm",
             [](TSTInfo_t& i) {
                 copyOidArcs(&i.messageImprint.hashAlgorithm.algorithm,
                             asn1codec::oidValue(Oid("2.16.840.1.101.3.4.2.3")));
             },
             false, kHashLine},
        Edit{"NonceWithLeadingZero", [](TSTInfo_t& i) { setNonce(i, std::string("\x00\x2B\x1C\x3D\x4E", 5)); }, true,
             nullptr},
        Edit{"NonceOfAnotherRequest", [](TSTInfo_t& i) { setNonce(i, std::string("\x2B\x1C\x3D\x4F", 4)); }, false,
             kNonceLine},
        Edit{"NonceOfTwentyBytes",
             [](TSTInfo_t& i) { setNonce(i, std::string(16, '\x7F') + std::string("\x2B\x1C\x3D\x4E", 4)); }, false,
             kNonceLine},
        Edit{"NonceOfNineBytesEndingLikeTheRequest",
             [](TSTInfo_t& i) { setNonce(i, std::string("\x01\x00\x00\x00\x00\x2B\x1C\x3D\x4E", 9)); }, false,
             kNonceLine},
        Edit{"WithoutNonce",
             [](TSTInfo_t& i) {
                 ASN_STRUCT_FREE(asn_DEF_INTEGER, i.nonce);
                 i.nonce = nullptr;
             },
             false, kNonceLine},
        Edit{"ImprintAndNonceWrongReportsOnlyTheImprint",
             [](TSTInfo_t& i) {
                 asn1codec::setBytes(i.messageImprint.hashedMessage, std::string(32, '\x22'));
                 setNonce(i, std::string("\x05", 1));
             },
             false, kHashLine}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenChecks, TimeStampingListedSecondFailsTheUsageCheck)
{
    testpki::CertExtras extras;
    extras.extendedKeyUsage = {"serverAuth", "timeStamping"};
    const testpki::Identity signer = authority(extras);
    EXPECT_FALSE(check(token(nullptr, &signer)));
    EXPECT_EQ(log_.count("ERROR"), 1u);
    EXPECT_TRUE(log_.contains("ERROR", kUsageLine));
}

TEST_F(TokenChecks, CertificateWithoutExtendedKeyUsageFailsTheUsageCheck)
{
    const testpki::Identity signer = authority({}, false);
    EXPECT_FALSE(check(token(nullptr, &signer)));
    EXPECT_TRUE(log_.contains("ERROR", kUsageLine));
}

struct Expiry {
    const char* name;
    std::string notBefore;
    std::string notAfter;
    std::int64_t now;
    bool passes;
};

void PrintTo(const Expiry& c, std::ostream* os)
{
    *os << c.name;
}

class TokenChecksOfExpiry : public TokenChecks, public ::testing::WithParamInterface<Expiry> {};

TEST_P(TokenChecksOfExpiry, NotAfterIsComparedWithTheHostsNow)
{
    testpki::CertExtras extras;
    extras.notBefore = GetParam().notBefore;
    extras.notAfter = GetParam().notAfter;
    const testpki::Identity signer = authority(extras);
    setNow(GetParam().now);
    EXPECT_EQ(check(token(nullptr, &signer)), GetParam().passes);
    EXPECT_EQ(log_.contains("ERROR", kValidityLine), !GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenChecksOfExpiry,
    ::testing::Values(Expiry{"NotAfterExactlyNow", "20200101000000Z", kNowText, 1700000000, true},
                      Expiry{"NotAfterOneSecondAgo", "20200101000000Z", kNowText, 1700000001, false},
                      Expiry{"NotYetValidButNotExpired", "20300101000000Z", "20310101000000Z", 1700000000, true},
                      Expiry{"GeneralizedTimeNotAfter", "20200101000000Z", "20510101000000Z", 1700000000, true},
                      Expiry{"GeneralizedTimeNotAfterPassed", "20200101000000Z", "20510101000000Z",
                             2556144000 /* 2051-01-01T00:00:00Z */ + 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenChecks, EmptyHolderAnswersFalseSilently)
{
    EXPECT_FALSE(check("not a token"));
    EXPECT_EQ(log_.count("ERROR"), 0u);
}

TEST_F(TokenChecks, TokenWithoutTstInfoRaisesTheHolderError)
{
    // A CMS signed over some other content: no TSTInfo to compare.
    const std::string other = testpki::cmsSign(TestPki::instance().tsa, "outro", testpki::CmsOptions{false});
    try {
        check(other);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot dereference null pointer");
    }
}

TEST(TokenChecksWithoutHost, WithoutTheHostsDatesTheCertificateIsNotTakenAsValid)
{
    testtsa::TestTsa tsa;
    const asn1::TimeStampRequest request{BinaryData(kData)};
    const std::string tokenDer = testtsa::tokenOf(tsa.respond(request.getEncoded()));
    LogCapture log;
    EXPECT_FALSE(TimeStampTokenHandler::checkTimeStampToken(
        request, Seq<ContentInfo_t>::decodeDer(&asn_DEF_ContentInfo, tokenDer), asn1::CmsContentInfo(BinaryData(tokenDer))));
    EXPECT_TRUE(log.contains("ERROR", kValidityLine));
}

}  // namespace
