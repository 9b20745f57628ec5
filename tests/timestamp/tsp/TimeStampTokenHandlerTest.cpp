#include "timestamp/TimeStampTokenHandler.h"

#include "Messages.h"
#include "Oid.h"
#include "asn1/Asn1Codec.h"
#include "asn1/CmsContentInfo.h"
#include "asn1/TimeStampResponse.h"
#include "timestamp/TSPSocket.h"
#include "validation/SignatureHandler.h"

#include "support/common/LogCapture.h"
#include "support/common/TempFolder.h"
#include "support/host/HostFixture.h"
#include "support/pki/TestPki.h"
#include "support/policy/CmsCheck.h"
#include "support/policy/StoreSigner.h"
#include "support/tsa/TestTsa.h"

#include <win/TimeStampRetrieval.h>

#include <SignedAttributes.h>
#include <SignedData.h>
#include <SignerInfo.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ts.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testpki::TestPki;
using testtsa::Mode;
using testtsa::TestTsa;

const std::string kTstFailed = "Erro ao adicionar carimbo do tempo";
const std::string kDocument = "bytes assinados do documento";

std::string sha256(const std::string& data)
{
    unsigned char out[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string bytesOf(const OCTET_STRING_t& octets)
{
    return std::string(reinterpret_cast<const char*>(octets.buf), static_cast<std::size_t>(octets.size));
}

// The SignerInfos of a DER ContentInfo, decoded by the schema.
struct Decoded {
    explicit Decoded(const std::string& der) : cms(BinaryData(der)) {}
    const SignerInfo_t& signer(int i) const { return *cms.signedData()->signerInfos.list.array[i]; }
    int signerCount() const { return cms.signedData()->signerInfos.list.count; }
    std::string signature(int i = 0) const { return bytesOf(signer(i).signature); }
    std::string signedAttributes(int i = 0) const
    {
        return signer(i).signedAttrs == nullptr ? std::string()
                                                : asn1codec::encode(&asn_DEF_SignedAttributes, signer(i).signedAttrs);
    }
    int unsignedCount(int i = 0) const
    {
        return signer(i).unsignedAttrs == nullptr ? 0 : signer(i).unsignedAttrs->list.count;
    }
    asn1::CmsContentInfo cms;
};

// The imprint of a TimeStampReq as OpenSSL reads it, and whether it has a
// nonce and a policy.
struct RequestFields {
    std::string imprint;
    bool nonce = false;
    std::string policy;
    bool certReq = false;
};

RequestFields fieldsOf(const std::string& requestDer)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(requestDer.data());
    std::unique_ptr<TS_REQ, testpki::FreeWith<TS_REQ_free>> request(
        d2i_TS_REQ(nullptr, &p, static_cast<long>(requestDer.size())));
    RequestFields fields;
    if (!request) {
        ERR_clear_error();
        return fields;
    }
    const ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(request.get()));
    fields.imprint.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(hashed)),
                          static_cast<std::size_t>(ASN1_STRING_length(hashed)));
    fields.nonce = TS_REQ_get_nonce(request.get()) != nullptr;
    if (const ASN1_OBJECT* policy = TS_REQ_get_policy_id(request.get())) {
        char text[64];
        OBJ_obj2txt(text, sizeof text, policy, 1);
        fields.policy = text;
    }
    fields.certReq = TS_REQ_get_cert_req(request.get()) != 0;
    return fields;
}

// A detached CMS with two SignerInfos (the signer and the time-stamp
// authority's key, which is as good as any other).
std::string twoSignerCms(const std::string& data)
{
    const TestPki& pki = TestPki::instance();
    std::unique_ptr<BIO, testpki::FreeWith<BIO_free>> in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    const unsigned int flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    std::unique_ptr<CMS_ContentInfo, testpki::FreeWith<CMS_ContentInfo_free>> cms(
        CMS_sign(pki.signer.cert.get(), pki.signer.key.get(), nullptr, nullptr, flags));
    EXPECT_TRUE(cms != nullptr);
    EXPECT_NE(CMS_add1_signer(cms.get(), pki.tsa.cert.get(), pki.tsa.key.get(), EVP_sha256(), flags), nullptr);
    EXPECT_EQ(CMS_final(cms.get(), in.get(), nullptr, flags), 1);
    const int length = i2d_CMS_ContentInfo(cms.get(), nullptr);
    std::string der(static_cast<std::size_t>(length), '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_CMS_ContentInfo(cms.get(), &p);
    return der;
}

// ---- HTTP ----------------------------------------------------------------------------

class TimeStampSignatureOverHttp : public ::testing::Test {
protected:
    // The test PKI is made before any time bound runs.
    void SetUp() override { TestPki::instance(); }
    void TearDown() override { win::setTimeStampRetrievalLimits(win::TimeStampRetrievalLimits{}); }

    BinaryData stamp(const std::string& cms)
    {
        return TimeStampTokenHandler::buildTimeStampSignature(BinaryData(cms), nullptr, false, tsa_.httpUrl());
    }

    TestTsa tsa_;
    LogCapture log_;
};

TEST_F(TimeStampSignatureOverHttp, AddsTheTokenOverTheSignatureValueAsTheOnlyUnsignedAttribute)
{
    const std::string cms = testpki::cmsSign(TestPki::instance().signer, kDocument);
    const Decoded before(cms);
    ASSERT_EQ(before.unsignedCount(), 0);

    const std::string stamped = stamp(cms).toString();
    const Decoded after(stamped);
    EXPECT_EQ(after.unsignedCount(), 1);
    EXPECT_EQ(after.signature(), before.signature());
    EXPECT_EQ(after.signedAttributes(), before.signedAttributes());
    const std::string token = after.cms.getUnsignedAttribute(OID_AA_TIME_STAMP_TOKEN).toString();
    EXPECT_EQ(token, tsa_.lastToken());

    // The request stamped the signature value; the token verifies over it and
    // the signature still verifies over the document.
    ASSERT_EQ(tsa_.requests().size(), 1u);
    EXPECT_EQ(fieldsOf(tsa_.requests()[0]).imprint, sha256(before.signature()));
    const auto tsVerification = testtsa::opensslTsVerify(token, before.signature());
    EXPECT_TRUE(tsVerification.verified) << tsVerification.output;
    const auto cmsVerification = testpolicy::opensslCmsVerify(stamped, kDocument);
    EXPECT_TRUE(cmsVerification.verified) << cmsVerification.output;
    EXPECT_TRUE(log_.contains("INFO", "Utilizando requisição HTTP para geração do carimbo do tempo"));
}

TEST_F(TimeStampSignatureOverHttp, ExistingUnsignedAttributesGiveWayToTheTimeStamp)
{
    testpki::CmsOptions options;
    options.unsignedAttributes = {{"1.2.3.4.5", testpki::derInteger(7)}, {"1.2.3.4.6", testpki::derInteger(8)}};
    const std::string cms = testpki::cmsSign(TestPki::instance().signer, kDocument, options);
    ASSERT_EQ(Decoded(cms).unsignedCount(), 2);

    const Decoded after(stamp(cms).toString());
    ASSERT_EQ(after.unsignedCount(), 1);
    EXPECT_EQ(oidToText(&after.signer(0).unsignedAttrs->list.array[0]->attrType), OID_AA_TIME_STAMP_TOKEN.str());
}

TEST_F(TimeStampSignatureOverHttp, OnlyTheFirstSignerInfoIsStamped)
{
    const std::string cms = twoSignerCms(kDocument);
    const Decoded before(cms);
    ASSERT_EQ(before.signerCount(), 2);

    const Decoded after(stamp(cms).toString());
    ASSERT_EQ(after.signerCount(), 2);
    // The SignerInfos are a DER SET: the stamped one may now sort second.
    const int stamped = after.signature(0) == before.signature(0) ? 0 : 1;
    const int other = 1 - stamped;
    EXPECT_EQ(after.signature(stamped), before.signature(0));
    EXPECT_EQ(after.unsignedCount(stamped), 1);
    EXPECT_EQ(after.signature(other), before.signature(1));
    EXPECT_EQ(after.unsignedCount(other), before.unsignedCount(1));
    EXPECT_EQ(after.signedAttributes(other), before.signedAttributes(1));
    EXPECT_EQ(fieldsOf(tsa_.requests().at(0)).imprint, sha256(before.signature(0)));
    const auto verification = testpolicy::opensslCmsVerify(after.cms.getContentInfo().encodeDer(), kDocument);
    EXPECT_TRUE(verification.verified) << verification.output;
}

TEST_F(TimeStampSignatureOverHttp, CmsOfAnotherShapeRaisesTheHolderError)
{
    for (const std::string& bytes : {std::string("not a CMS at all"), std::string()}) {
        try {
            stamp(bytes);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot dereference null pointer");
        }
    }
    EXPECT_EQ(tsa_.http().totalHits(), 0u);
}

struct HttpFailure {
    const char* name;
    Mode mode;
};

void PrintTo(const HttpFailure& c, std::ostream* os)
{
    *os << c.name;
}

class TimeStampSignatureOverHttpFailures : public TimeStampSignatureOverHttp,
                                           public ::testing::WithParamInterface<HttpFailure> {};

TEST_P(TimeStampSignatureOverHttpFailures, EndsWithTstFailedAndNoSignature)
{
    const Mode held[] = {Mode::Silence,         Mode::Trickle,           Mode::EndlessContinue,
                         Mode::TrickleHeaders, Mode::TrickleStatusLine};
    if (std::find(std::begin(held), std::end(held), GetParam().mode) != std::end(held)) {
        win::TimeStampRetrievalLimits limits;
        limits.timeout = std::chrono::milliseconds(400);
        win::setTimeStampRetrievalLimits(limits);
    }
    tsa_.setMode(GetParam().mode);
    const std::string cms = testpki::cmsSign(TestPki::instance().signer, kDocument);
    try {
        stamp(cms);
        FAIL() << "a signature was produced";
    } catch (const TimeStampDidiviException& e) {
        EXPECT_EQ(std::string(e.what()), kTstFailed);
    }
    EXPECT_TRUE(log_.contains("ERROR", "Falha ao obter carimbo do tempo de http://127.0.0.1:"));
}

INSTANTIATE_TEST_SUITE_P(Modes, TimeStampSignatureOverHttpFailures,
                         ::testing::Values(HttpFailure{"Rejection", Mode::Rejection},
                                           HttpFailure{"GrantedWithoutToken", Mode::GrantedWithoutToken},
                                           HttpFailure{"AnotherRequestsToken", Mode::WrongImprint},
                                           HttpFailure{"TokenOfAnUnknownSigner", Mode::WithoutCertificates},
                                           HttpFailure{"TamperedToken", Mode::TamperedToken},
                                           HttpFailure{"Garbage", Mode::Garbage}, HttpFailure{"Html", Mode::Html},
                                           HttpFailure{"Truncated", Mode::TruncatedFrame},
                                           HttpFailure{"OversizedLength", Mode::OversizedLength},
                                           HttpFailure{"EndlessBody", Mode::Endless},
                                           HttpFailure{"Silence", Mode::Silence},
                                           HttpFailure{"SlowBody", Mode::Trickle},
                                           HttpFailure{"EndlessContinue", Mode::EndlessContinue},
                                           HttpFailure{"TrickledStatusLine", Mode::TrickleStatusLine},
                                           HttpFailure{"TrickledHeaders", Mode::TrickleHeaders},
                                           HttpFailure{"OversizedHeaders", Mode::OversizedHeaders},
                                           HttpFailure{"ManyInterimAnswers", Mode::ManyInterimAnswers}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeStampSignatureOverHttp, RetrievalThatFailsRaisesInsteadOfAnsweringAnEmptyToken)
{
    // A path the server does not know, a scheme the retrieval does not speak,
    // and a port where nothing listens.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    ::close(fd);
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/tsa";
    for (const std::string& url : {tsa_.http().url("/other"), std::string("https://127.0.0.1/tsa"), closedPort,
                                   std::string("not a url")}) {
        try {
            TimeStampTokenHandler::httpGetTimeStamp(BinaryData(kDocument), url);
            FAIL() << url;
        } catch (const TimeStampDidiviException& e) {
            EXPECT_EQ(std::string(e.what()), kTstFailed) << url;
        }
    }
}

TEST_F(TimeStampSignatureOverHttp, DocumentTokenOverHttpIsTheAuthoritysToken)
{
    const BinaryData token = TimeStampTokenHandler::httpGetTimeStamp(BinaryData(kDocument), tsa_.httpUrl());
    EXPECT_EQ(token.toString(), tsa_.lastToken());
    const auto verification = testtsa::opensslTsVerify(token.toString(), kDocument);
    EXPECT_TRUE(verification.verified) << verification.output;
}

TEST_F(TimeStampSignatureOverHttp, CredentialsInTheUrlNeverReachTheLog)
{
    tsa_.setMode(Mode::Rejection);
    const std::string url = "http://ana:segredo@127.0.0.1:" + std::to_string(tsa_.http().port()) + "/tsa";
    EXPECT_THROW(TimeStampTokenHandler::httpGetTimeStamp(BinaryData(kDocument), url), TimeStampDidiviException);
    ASSERT_GT(log_.count("ERROR"), 0u);
    for (const auto& line : log_.lines())
        EXPECT_EQ(line.text.find("segredo"), std::string::npos) << line.text;
}

// ---- HTTPS ---------------------------------------------------------------------------

// The authority over HTTPS as "localhost"; the retrieval trusts TestPki's root
// through a CA file.
class TimeStampSignatureOverHttps : public TimeStampSignatureOverHttp {
protected:
    void SetUp() override
    {
        TimeStampSignatureOverHttp::SetUp();
        win::setTimeStampRetrievalCaFile(TestTsa::trustFile(folder_));
        tsa_.startHttps();
    }
    void TearDown() override
    {
        win::setTimeStampRetrievalCaFile("");
        TimeStampSignatureOverHttp::TearDown();
    }

    TempFolder folder_;
};

TEST_F(TimeStampSignatureOverHttps, TrustedAuthorityStampsTheSignature)
{
    const std::string cms = testpki::cmsSign(TestPki::instance().signer, kDocument);
    const std::string stamped =
        TimeStampTokenHandler::buildTimeStampSignature(BinaryData(cms), nullptr, false, tsa_.httpsUrl("localhost"))
            .toString();
    EXPECT_EQ(Decoded(stamped).cms.getUnsignedAttribute(OID_AA_TIME_STAMP_TOKEN).toString(), tsa_.lastToken());
}

TEST_F(TimeStampSignatureOverHttps, CertificateForAnotherNameEndsWithTstFailedAndTheReasonInTheLog)
{
    const std::string cms = testpki::cmsSign(TestPki::instance().signer, kDocument);
    try {
        TimeStampTokenHandler::buildTimeStampSignature(BinaryData(cms), nullptr, false, tsa_.httpsUrl("127.0.0.1"));
        FAIL() << "a signature was produced";
    } catch (const TimeStampDidiviException& e) {
        EXPECT_EQ(std::string(e.what()), kTstFailed);
    }
    EXPECT_TRUE(tsa_.requests().empty());
    EXPECT_TRUE(log_.contains("ERROR", "The host name in the certificate of the server does not match the server"));
}

// ---- TCP -----------------------------------------------------------------------------

class TimeStampSignaturePort318 : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        if (!tsa_.startTcp())
            GTEST_SKIP() << tsa_.tcpSkipReason();
        TSPSocket::setTransferTimeout(Poco::Timespan(10, 0));
        signer_ = std::make_unique<SignatureHandler>(testpolicy::installStoreSigner(TestPki::instance().signer));
    }
    void TearDown() override
    {
        TSPSocket::setTransferTimeout(TSPSocket::DEFAULT_TRANSFER_TIMEOUT);
        signer_.reset();
        HostFixture::TearDown();
    }

    BinaryData stamp(const std::string& cms)
    {
        return TimeStampTokenHandler::buildTimeStampSignature(BinaryData(cms), signer_.get(), true, "127.0.0.1");
    }

    TestTsa tsa_;
    LogCapture log_;
    std::unique_ptr<SignatureHandler> signer_;
};

TEST_F(TimeStampSignaturePort318, SignedRequestGivesACheckedTokenOverTheSignatureValue)
{
    const std::string cms = testpki::cmsSign(TestPki::instance().signer, kDocument);
    const Decoded before(cms);
    const std::string stamped = stamp(cms).toString();

    // The authority received a request signed by the user, with the policy,
    // the nonce and the imprint of the signature value.
    EXPECT_TRUE(tsa_.lastRequestSigned());
    EXPECT_TRUE(tsa_.lastRequestSignatureValid());
    EXPECT_EQ(tsa_.lastRequestSigner(), TestPki::instance().signer.der());
    const RequestFields fields = fieldsOf(tsa_.requests().at(0));
    EXPECT_EQ(fields.imprint, sha256(before.signature()));
    EXPECT_EQ(fields.policy, testtsa::kRequestPolicy);
    EXPECT_TRUE(fields.nonce);
    EXPECT_TRUE(fields.certReq);

    const Decoded after(stamped);
    EXPECT_EQ(after.unsignedCount(), 1);
    EXPECT_EQ(after.signature(), before.signature());
    const std::string token = after.cms.getUnsignedAttribute(OID_AA_TIME_STAMP_TOKEN).toString();
    EXPECT_EQ(token, tsa_.lastToken());
    const auto tsVerification = testtsa::opensslTsVerify(token, before.signature());
    EXPECT_TRUE(tsVerification.verified) << tsVerification.output;
    const auto cmsVerification = testpolicy::opensslCmsVerify(stamped, kDocument);
    EXPECT_TRUE(cmsVerification.verified) << cmsVerification.output;
    EXPECT_TRUE(log_.contains("INFO", "Utilizando socket para geração do carimbo do tempo"));
    EXPECT_TRUE(log_.contains("INFO", "O carimbo do tempo foi aceito"));
}

struct TokenFault {
    const char* name;
    Mode mode;
    const char* errorLine;
};

void PrintTo(const TokenFault& c, std::ostream* os)
{
    *os << c.name;
}

class TimeStampSignaturePort318Tokens : public TimeStampSignaturePort318,
                                        public ::testing::WithParamInterface<TokenFault> {};

TEST_P(TimeStampSignaturePort318Tokens, TokenThatFailsTheChecksIsNotAdded)
{
    tsa_.setMode(GetParam().mode);
    const std::string cms = testpki::cmsSign(TestPki::instance().signer, kDocument);
    try {
        stamp(cms);
        FAIL() << "a signature was produced";
    } catch (const TimeStampDidiviException& e) {
        EXPECT_EQ(std::string(e.what()), kTstFailed);
    }
    EXPECT_TRUE(log_.contains("ERROR", GetParam().errorLine));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TimeStampSignaturePort318Tokens,
    ::testing::Values(
        TokenFault{"AnotherRequestsToken", Mode::WrongImprint,
                   "Falha ao verificar o hash to timeStamptoken com o enviado no TSQ"},
        TokenFault{"WrongNonce", Mode::WrongNonce, "Falha ao verificar o nonce do timeStamptoken com o enviado no TSQ"},
        TokenFault{"WithoutNonce", Mode::WithoutNonce,
                   "Falha ao verificar o nonce do timeStamptoken com o enviado no TSQ"},
        // genTime changed after the authority signed: the checks of the
        // request all pass, the token's own signature does not.
        TokenFault{"TamperedToken", Mode::TamperedToken, "A assinatura do carimbo do tempo não confere"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeStampSignaturePort318, TokenWithoutItsSignersCertificateRaisesNotFoundCertificate)
{
    tsa_.setMode(Mode::WithoutCertificates);
    EXPECT_THROW(stamp(testpki::cmsSign(TestPki::instance().signer, kDocument)), NotFoundCertificateException);
}

TEST_F(TimeStampSignaturePort318, ExpiredAuthorityCertificateIsRefused)
{
    testpki::CertExtras extras;
    extras.notBefore = "20200101000000Z";
    extras.notAfter = "20230101000000Z";  // before the host's clock
    const testpki::Identity expired = TestPki::issue(
        testpki::CertSpec{"CN=Expired TSA,O=Pades Test,C=BR", {0x20, 0x02}, false, 3, true, {}, nullptr},
        &TestPki::instance().intermediate, extras);
    tsa_.setSigner(&expired);
    EXPECT_THROW(stamp(testpki::cmsSign(TestPki::instance().signer, kDocument)), TimeStampDidiviException);
    EXPECT_TRUE(log_.contains("ERROR", "O Certificado da TSA encontra-se fora do perido de validade"));
}

TEST_F(TimeStampSignaturePort318, RejectionPassesThroughAsFailTSPException)
{
    tsa_.setMode(Mode::Rejection);
    EXPECT_THROW(stamp(testpki::cmsSign(TestPki::instance().signer, kDocument)), FailTSPException);
}

TEST_F(TimeStampSignaturePort318, TcpAndHttpStampTheSameBytes)
{
    const std::string cms = testpki::cmsSign(TestPki::instance().signer, kDocument);
    stamp(cms);
    TimeStampTokenHandler::buildTimeStampSignature(BinaryData(cms), nullptr, false, tsa_.httpUrl());
    const auto requests = tsa_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(fieldsOf(requests[0]).imprint, fieldsOf(requests[1]).imprint);
}

TEST_F(TimeStampSignaturePort318, DocumentTimeStampReturnsTheTokenAsReceived)
{
    const BinaryData token = TimeStampTokenHandler::docTimeStampSocket(signer_.get(), BinaryData(kDocument), "127.0.0.1");
    EXPECT_EQ(token.toString(), tsa_.lastToken());
    EXPECT_EQ(fieldsOf(tsa_.requests().at(0)).imprint, sha256(kDocument));
    const auto verification = testtsa::opensslTsVerify(token.toString(), kDocument);
    EXPECT_TRUE(verification.verified) << verification.output;
}

TEST_P(TimeStampSignaturePort318Tokens, DocumentTimeStampTokenIsCheckedLikeASignatureTimeStamp)
{
    tsa_.setMode(GetParam().mode);
    try {
        TimeStampTokenHandler::docTimeStampSocket(signer_.get(), BinaryData(kDocument), "127.0.0.1");
        FAIL() << "a token was handed back";
    } catch (const TimeStampDidiviException& e) {
        EXPECT_EQ(std::string(e.what()), kTstFailed);
    }
    EXPECT_TRUE(log_.contains("ERROR", GetParam().errorLine));
}

}  // namespace
