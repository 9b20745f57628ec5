// asn1::TimeStampRequest (the request as sent) and asn1::TimeStampResponse
// (status, failure texts, the token, and refusals as FailTSPException).
#include "ModelFixtures.h"

#include "Messages.h"
#include "asn1/TimeStampRequest.h"
#include "asn1/TimeStampResponse.h"
#include "support/common/LogCapture.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ts.h>

#include <ostream>

namespace {

using modeltest::bytes;

// Returns the raw binary SHA-256 digest of data, 32 octets long. EXPECT is used because ASSERT
// needs a void function.
std::string sha256(const std::string& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr), 1);
    return std::string(reinterpret_cast<char*>(md), len);
}

// ---------------------------------------------------------------------------
// Request.

TEST(TimeStampRequest, CarriesTheDigestPolicyNonceAndCertReq)
{
    // Empty data still has a 32-octet digest, so the request must be built and read back for it as
    // well.
    for (const std::string& data : {std::string(), std::string("document bytes")}) {
        const asn1::TimeStampRequest request(bytes(data));
        EXPECT_EQ(request.getHashedMessage(), sha256(data));
        EXPECT_EQ(request.getHashAlgorithm(), "2.16.840.1.101.3.4.2.1");
        const std::string der = request.getEncoded();

        // OpenSSL reads the same request.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        // d2i_TS_REQ advances p past what it read. The unique_ptr frees the parsed request with
        // TS_REQ_free on every exit, including an ASSERT that returns early.
        std::unique_ptr<TS_REQ, decltype(&TS_REQ_free)> parsed(d2i_TS_REQ(nullptr, &p, static_cast<long>(der.size())),
                                                             TS_REQ_free);
        ASSERT_NE(parsed, nullptr);
        // OpenSSL must see version 1, certReq set, no extensions, the same nonce as getNonce and
        // the policy "2.16.76.1.6.2".
        EXPECT_EQ(TS_REQ_get_version(parsed.get()), 1);
        EXPECT_EQ(TS_REQ_get_cert_req(parsed.get()), 1);
        EXPECT_EQ(TS_REQ_get_ext_count(parsed.get()), 0);
        EXPECT_EQ(ASN1_INTEGER_get(TS_REQ_get_nonce(parsed.get())), request.getNonce());
        // With no_name set to 1, OBJ_obj2txt writes the numeric dotted form rather than a short
        // name. A positive return means the text was written.
        char policy[64];
        ASSERT_GT(OBJ_obj2txt(policy, sizeof policy, TS_REQ_get_policy_id(parsed.get()), 1), 0);
        EXPECT_STREQ(policy, "2.16.76.1.6.2");
        const TS_MSG_IMPRINT* imprint = TS_REQ_get_msg_imprint(parsed.get());
        const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(const_cast<TS_MSG_IMPRINT*>(imprint));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(message)),
                              static_cast<std::size_t>(ASN1_STRING_length(message))),
                  sha256(data));
        // The algorithm identifier has no parameters field, not even NULL.
        EXPECT_NE(der.find(testpki::derTlv(0x30, testpki::derOid("2.16.840.1.101.3.4.2.1")) +
                           testpki::derTlv(0x04, sha256(data))),
                  std::string::npos);
        // certReq is written out as BOOLEAN TRUE.
        EXPECT_EQ(der.substr(der.size() - 3), std::string("\x01\x01\xFF", 3));
    }
}

TEST(TimeStampRequest, NonceIsTheSameForEveryRequest)
{
    const asn1::TimeStampRequest a(bytes("one"));
    const asn1::TimeStampRequest b(bytes("two"));
    // Two different documents give different digests but the same nonce, so the nonce does not
    // depend on the data.
    EXPECT_EQ(a.getNonce(), b.getNonce());
    EXPECT_NE(a.getHashedMessage(), b.getHashedMessage());
}

// ---------------------------------------------------------------------------
// Response.

TEST(TimeStampResponse, GrantedGivesTheTokenAndOneInfoLine)
{
    // Status 0 (granted) and status 1 (grantedWithMods) must both count as success.
    for (int status : {0, 1}) {
        const std::string der = testpki::tsGranted(testpki::tsRequest("data"), status);
        // Capture starts after the response DER is built, so only lines from parsing and from
        // getTimeStampToken are counted.
        LogCapture log;
        const asn1::TimeStampResponse response(bytes(der));
        EXPECT_TRUE(response.isStatusOk());
        EXPECT_EQ(response.getFailInfoMsg(), "");
        const BinaryData token = response.getTimeStampToken();
        // The token is the response's last element, byte for byte.
        const std::string tokenBytes = token.toString();
        ASSERT_FALSE(tokenBytes.empty());
        // The token must equal the tail of the response octet for octet, so it is handed back
        // without changes.
        EXPECT_EQ(der.substr(der.size() - tokenBytes.size()), tokenBytes);
        EXPECT_EQ(log.count("INFO"), 1u);
        EXPECT_TRUE(log.contains("INFO", "TimeStampToken recebido com sucesso!"));
    }
}

TEST(TimeStampResponse, TokenInAnotherBerFormComesBackAsDer)
{
    const std::string granted = testpki::tsGranted(testpki::tsRequest("data"));
    const std::string token = asn1::TimeStampResponse(bytes(granted)).getTimeStampToken().toString();
    // The token's outer SEQUENCE with an indefinite length (X.690 8.1.3.6).
    std::size_t offset = 1;
    const auto first = static_cast<unsigned char>(token[offset]);
    // Skips the tag, the first length octet and, in long form, the length octets after it. For
    // example, a length of 0x82 0x04 0xD2 gives offset 1 + 1 + 2 = 4, which is the first content
    // octet.
    offset += 1 + (first < 0x80 ? 0 : (first & 0x7F));
    // Rebuilt as tag 0x30 with indefinite length 0x80, the same content, and the two zero octets
    // of end-of-contents. The response must still return the original definite-length DER.
    const std::string berToken = std::string("\x30\x80", 2) + token.substr(offset) + std::string(2, '\0');
    const asn1::TimeStampResponse response(bytes(testpki::tsResponseRaw(0, "", berToken)));
    EXPECT_EQ(response.getTimeStampToken().toString(), token);
}

// One refusal case: the PKIStatus, the failInfo bits to set, and the keys of the fail text and of
// the detail.
struct RefusalCase {
    const char* name;
    int status;
    std::vector<int> bits;
    const char* failKey;    // null: no failure text
    const char* detailKey;  // the detail after the general text
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimeStampRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TimeStampRefusal, LogsAndRaisesWithTheCatalogueTexts)
{
    const RefusalCase& c = GetParam();
    const asn1::TimeStampResponse response(bytes(testpki::tsRejected(c.status, c.bits, "no")));
    EXPECT_FALSE(response.isStatusOk());
    // Status 2 maps to the rejection text and 3 to waiting. Any other status, which here is only
    // 4, maps to revocationWarning.
    const std::string statusText = getMessage(std::string("pades.tsp.pki_status.") +
                                              (c.status == 2 ? "rejection" : c.status == 3 ? "waiting" : "revocationWarning"));
    const std::string failText = c.failKey ? getMessage(c.failKey) : std::string();
    EXPECT_EQ(response.getStatusMsg(), statusText);
    EXPECT_EQ(response.getFailInfoMsg(), failText);
    LogCapture log;
    try {
        response.getTimeStampToken();
        FAIL() << "no exception";
    } catch (const FailTSPException& e) {
        // The exception text is the general text followed by the detail. The detail is
        // refused_by_server for rejections and the status's own message otherwise.
        EXPECT_EQ(std::string(e.what()), getMessage("pades.tsp.fail_info.general") + getMessage(c.detailKey));
    }
    // There must be exactly one ERROR line. It is the first captured line, with the status text in
    // parentheses and then the fail text, which is empty when no bit is set.
    ASSERT_EQ(log.count("ERROR"), 1u);
    EXPECT_EQ(log.lines()[0].text, "Não foi possível receber o TimeStampToken: (" + statusText + ") " + failText);
}

// In "LowestBitOfSeveral" bits 25, 5 and 14 are set, but only bit 5's text is expected, so the
// lowest-numbered set bit is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Statuses, TimeStampRefusal,
    ::testing::Values(
        RefusalCase{"RejectedBadRequest", 2, {2}, "pades.tsp.fail_info.bad_request", "pades.tsp.refused_by_server"},
        RefusalCase{"WaitingWithoutFailInfo", 3, {}, nullptr, "pades.tsp.pki_status.waiting"},
        RefusalCase{"SystemFailure", 2, {25}, "pades.tsp.fail_info.system_failure", "pades.tsp.refused_by_server"},
        RefusalCase{"LowestBitOfSeveral", 2, {25, 5, 14}, "pades.tsp.fail_info.bad_data_format",
                    "pades.tsp.refused_by_server"},
        RefusalCase{"RevocationWarning", 4, {0}, "pades.tsp.fail_info.bad_alg", "pades.tsp.pki_status.revocationWarning"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TimeStampResponse, CopyOutlivesTheOriginal)
{
    const std::string der = testpki::tsGranted(testpki::tsRequest("data"));
    // The original is held by a unique_ptr so that it can be destroyed while copy and assigned are
    // still in use.
    auto original = std::make_unique<asn1::TimeStampResponse>(bytes(der));
    const std::string token = original->getTimeStampToken().toString();
    asn1::TimeStampResponse copy(*original);
    // assigned starts out as a rejected response, so the assignment must replace it fully.
    // Afterwards it too must yield the token.
    asn1::TimeStampResponse assigned(bytes(testpki::tsRejected(2, {2})));
    assigned = *original;
    original.reset();
    EXPECT_EQ(copy.getTimeStampToken().toString(), token);
    EXPECT_EQ(assigned.getTimeStampToken().toString(), token);
}

TEST(TimeStampResponse, FailInfoOfAGrantedResponseIsEmpty)
{
    // Status 0 with a failInfo in which bit 2 (0x20) is set. Because the status is granted, the
    // fail text must still be empty.
    const asn1::TimeStampResponse response(bytes(testpki::tsResponseRaw(0, std::string("\x00\x20", 2), "")));
    EXPECT_EQ(response.getFailInfoMsg(), "");
}

TEST(TimeStampResponse, FailBitsAreReadOnlyWithinTheBitString)
{
    // One content octet with nothing set: no bit beyond it is read.
    const asn1::TimeStampResponse none(bytes(testpki::tsResponseRaw(2, std::string("\x00\x00", 2), "")));
    // The BIT STRING 00 00 has zero unused bits and one all-zero content octet.
    EXPECT_EQ(none.getFailInfoMsg(), "");
    // Unused trailing bits are not read either.
    const asn1::TimeStampResponse unused(bytes(testpki::tsResponseRaw(2, std::string("\x05\x04", 2), "")));
    // The BIT STRING 05 04 has 5 unused bits and content 0x04 = 00000100. Its set bit is bit 5
    // counting from the high end, but bits 3 to 7 are unused, so the bit must not count.
    EXPECT_EQ(unused.getFailInfoMsg(), "");
    // An empty bit string.
    const asn1::TimeStampResponse empty(bytes(testpki::tsResponseRaw(2, std::string("\x00", 1), "")));
    // This BIT STRING has only the unused-bits octet and no content octet at all.
    EXPECT_EQ(empty.getFailInfoMsg(), "");
}

TEST(TimeStampResponse, BitWithoutTextIsOutOfRange)
{
    // Bit 1 is not a failure RFC 3161 names.
    const asn1::TimeStampResponse response(bytes(testpki::tsRejected(2, {1})));
    // For a bit with no catalogue text, getFailInfoMsg throws std::out_of_range instead of
    // returning an empty string.
    EXPECT_THROW(response.getFailInfoMsg(), std::out_of_range);
}

TEST(TimeStampResponse, GrantedWithoutTokenRaises)
{
    // Status 0 without a token: isStatusOk holds, yet getTimeStampToken must still throw, with the
    // granted status text as the detail.
    const asn1::TimeStampResponse response(bytes(testpki::tsWithoutToken(0)));
    EXPECT_TRUE(response.isStatusOk());
    LogCapture log;
    try {
        response.getTimeStampToken();
        FAIL() << "an empty token was handed back";
    } catch (const FailTSPException& e) {
        EXPECT_EQ(std::string(e.what()),
                  getMessage("pades.tsp.fail_info.general") + getMessage("pades.tsp.pki_status.granted"));
    }
    // One ERROR and no INFO, so the success line may only be logged when a token is actually
    // present.
    EXPECT_EQ(log.count("ERROR"), 1u);
    EXPECT_EQ(log.count("INFO"), 0u);
}

TEST(TimeStampResponse, StatusOutsideTheRangeIsOutOfRange)
{
    // Status 9 is beyond the statuses that have texts. Both the status lookup and
    // getTimeStampToken must throw std::out_of_range.
    const asn1::TimeStampResponse response(bytes(testpki::tsWithoutToken(9)));
    EXPECT_FALSE(response.isStatusOk());
    EXPECT_THROW(response.getStatusMsg(), std::out_of_range);
    EXPECT_THROW(response.getTimeStampToken(), std::out_of_range);
}

TEST(TimeStampResponse, StatusBeyondAnIntIsOutOfRangeNotAnotherStatus)
{
    // 2^32 + 2 must not be taken for rejection (2), nor -1 for anything.
    for (const std::string& status : {testpki::derInteger(4294967298L), testpki::derInteger(-1),
                                      testpki::derTlv(0x02, std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x02", 9))}) {
        // The response is a bare SEQUENCE holding only a PKIStatusInfo with the status. 4294967298
        // = 2^32 + 2 has low 32 bits equal to 2, and the nine-octet INTEGER 01 00 … 00 02 is 2^64
        // + 2 with low 64 bits equal to 2. These two, and -1, must stay out of range instead of
        // wrapping to a valid status.
        const asn1::TimeStampResponse response(bytes(testpki::derTlv(0x30, testpki::derTlv(0x30, status))));
        EXPECT_FALSE(response.isStatusOk());
        EXPECT_THROW(response.getStatusMsg(), std::out_of_range);
        EXPECT_THROW(response.getTimeStampToken(), std::out_of_range);
    }
}

TEST(TimeStampResponse, BytesThatAreNotAResponseRaise)
{
    // 30 80 is a SEQUENCE tag with indefinite length but no content and no end-of-contents. The
    // constructor must throw for it, as well as for an HTML page and for empty input.
    for (const std::string& input : {std::string("<html>busy</html>"), std::string(), std::string("\x30\x80", 2)}) {
        try {
            asn1::TimeStampResponse response(bytes(input));
            FAIL() << "accepted " << input;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot swap null pointers!");
        }
    }
}

TEST(FailTsp, MessageIsTheGeneralTextAndTheDetail)
{
    // The detail is appended directly after the general catalogue text, with no separator.
    EXPECT_EQ(std::string(FailTSPException("detail").what()), getMessage("pades.tsp.fail_info.general") + "detail");
    const FailTSPException original("x");
    // A copy keeps the same what() text.
    const FailTSPException copy(original);
    EXPECT_STREQ(copy.what(), original.what());
}

}  // namespace
