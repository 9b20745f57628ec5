// The generated schema codecs: real OpenSSL-made structures decode and
// re-encode byte for byte, members the standards give a DEFAULT stay absent
// when absent and are written when set, and bad input fails to decode without
// a crash or an unbounded allocation.
#include "support/pki/TestPki.h"

#include <gtest/gtest.h>

#include <BOOLEAN.h>
#include <Certificate.h>
#include <CertificateList.h>
#include <ContentInfo.h>
#include <DssDictionary.h>
#include <GeneralName.h>
#include <LPA.h>
#include <OCSPResponse.h>
#include <PdfEntry.h>
#include <SignedData.h>
#include <SignaturePolicy.h>
#include <TSTInfo.h>
#include <TimeStampReq.h>
#include <TimeStampResp.h>
#include <der_encoder.h>

#include <openssl/cms.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testpki::derInteger;
using testpki::derOid;
using testpki::derTlv;

// One decoded structure, freed through its descriptor.
struct Decoded {
    // The descriptor that decoding and freeing go through; set even when value is filled by hand.
    asn_TYPE_descriptor_t* td;
    // Owned by the holder; null when decoding failed or nothing was set.
    void* value = nullptr;
    // Empty holder: tests fill value themselves, and clear it again when the structure is not
    // theirs to free.
    explicit Decoded(asn_TYPE_descriptor_t* t) : td(t) {}
    Decoded(asn_TYPE_descriptor_t* t, const std::string& bytes) : td(t)
    {
        // No stack bound: the runtime measures it between addresses of locals,
        // which the address sanitizer's fake stack makes meaningless.
        asn_codec_ctx_t context{};
        asn_dec_rval_t rv = ber_decode(&context, td, &value, bytes.data(), bytes.size());
        // Only the return code is checked, not how much was consumed; any code but RC_OK counts as
        // failure.
        if (rv.code != RC_OK) {
            // A failed decode can leave a partial structure, so it is freed and value nulled;
            // value is null exactly when decoding failed.
            ASN_STRUCT_FREE(*td, value);
            value = nullptr;
        }
    }
    // Frees whatever value holds at the end, so a caller that lends a pointer must reset value
    // first.
    ~Decoded() { ASN_STRUCT_FREE(*td, value); }
    // Not copyable: two holders would free the same structure.
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    // Unchecked cast; the caller names the type that matches td.
    template <class T>
    T* as() const { return static_cast<T*>(value); }
};

int appendChunk(const void* buffer, size_t size, void* key)
{
    static_cast<std::string*>(key)->append(static_cast<const char*>(buffer), size);
    return 0;
}

// An encoder failure gives an empty string, which then shows as a mismatch against the non-empty
// expected bytes.
std::string encode(const Decoded& d)
{
    std::string out;
    asn_enc_rval_t rv = der_encode(d.td, d.value, appendChunk, &out);
    return rv.encoded < 0 ? std::string() : out;
}

std::string gtime(const std::string& text) { return derTlv(0x18, text); }

// SHA-256 AlgorithmIdentifier with its parameters absent.
std::string sha256AlgId() { return derTlv(0x30, derOid("2.16.840.1.101.3.4.2.1")); }

// One entry of the policy list: a SEQUENCE holding a period with one GeneralizedTime, a policy
// OID, an IA5String (0x16) URI, and a SEQUENCE of SHA-256 identifier and 32-octet value. It has no
// revocation date, which the defaults test checks stays absent.
std::string policyInfo()
{
    return derTlv(0x30, derTlv(0x30, gtime("20230101000000Z")) + derOid("2.16.76.1.7.1.1.2.3") +
                            derTlv(0x16, "http://127.0.0.1/pa.der") +
                            derTlv(0x30, sha256AlgId() + derTlv(0x04, std::string(32, '\x11'))));
}

// The policy list: an optional leading version INTEGER 0, the SEQUENCE of entries, then a closing
// GeneralizedTime. lpa(false) checks that the missing version is not filled in.
std::string lpa(bool withVersion)
{
    return derTlv(0x30, (withVersion ? derInteger(0) : std::string()) + derTlv(0x30, policyInfo()) +
                            gtime("20301231235959Z"));
}

// ---------------------------------------------------------------------------
// Byte-for-byte round trips of what OpenSSL makes.

struct RoundTripCase {
    const char* name;
    asn_TYPE_descriptor_t* td;
    // Builds the bytes inside the test, so a failure in the test PKI shows as that case failing.
    std::string (*make)();
};

// Prints the case name in test output instead of its members.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class SchemaRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Decoding and then DER re-encoding must reproduce the input. The non-empty assert catches helpers
// such as grantedToken, which return empty when a step fails.
TEST_P(SchemaRoundTrip, DecodesAndReencodesToTheSameBytes)
{
    const std::string bytes = GetParam().make();
    ASSERT_FALSE(bytes.empty());
    Decoded d(GetParam().td, bytes);
    ASSERT_NE(d.value, nullptr);
    EXPECT_EQ(encode(d), bytes);
}

const testpki::TestPki& pki() { return testpki::TestPki::instance(); }

// A CMS made by the signer carrying the intermediate and root certificates, both CRLs and one
// unsigned attribute whose value is a SEQUENCE holding an OID, so the optional certificate, CRL
// and unsigned-attribute sets all take part in the round trip.
std::string signedCms()
{
    testpki::CmsOptions options;
    options.extraCerts = {pki().intermediate.cert.get(), pki().root.cert.get()};
    options.crls = {pki().intermediateCrl.get(), pki().rootCrl.get()};
    options.unsignedAttributes = {{"1.2.840.113549.1.9.16.2.14", derTlv(0x30, derOid("1.2.3.4"))}};
    return testpki::cmsSign(pki().signer, "content to sign", options);
}

std::string grantedToken()
{
    // The token inside a granted response, as its own ContentInfo.
    std::string resp = testpki::tsGranted(testpki::tsRequest("data"));
    // Returns empty when the response does not decode or carries no token.
    Decoded d(&asn_DEF_TimeStampResp, resp);
    auto* r = d.as<TimeStampResp_t>();
    if (r == nullptr || r->timeStampToken == nullptr)
        return {};
    // The token is owned by d's structure. It is lent to an empty holder for encoding and taken
    // back before that holder is destroyed, so only d frees it.
    Decoded token(&asn_DEF_ContentInfo);
    token.value = r->timeStampToken;
    std::string out = encode(token);
    token.value = nullptr;
    return out;
}

// Follows token, then SignedData content, then encapsulated content to reach the DER of the
// TSTInfo.
std::string tstInfoOfToken()
{
    Decoded token(&asn_DEF_ContentInfo, grantedToken());
    auto* ci = token.as<ContentInfo_t>();
    if (ci == nullptr)
        return {};
    // The ContentInfo content holds the SignedData's whole encoding, which is decoded again with
    // its own descriptor.
    Decoded sd(&asn_DEF_SignedData, std::string(reinterpret_cast<const char*>(ci->content.buf),
                                                 static_cast<std::size_t>(ci->content.size)));
    auto* s = sd.as<SignedData_t>();
    if (s == nullptr || s->encapContentInfo.eContent == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(s->encapContentInfo.eContent->buf),
                       static_cast<std::size_t>(s->encapContentInfo.eContent->size));
}

// Covers the test PKI's certificate shapes (version-1 and 20-octet serial among them), an empty
// CRL and one with a revoked entry, a CMS, the time-stamp request, granted and rejected responses,
// the token, its TSTInfo, and the policy list with and without version.
INSTANTIATE_TEST_SUITE_P(
    OpenSslMade, SchemaRoundTrip,
    ::testing::Values(
        RoundTripCase{"RootCertificate", &asn_DEF_Certificate, [] { return pki().root.der(); }},
        RoundTripCase{"SignerWithDistributionPoints", &asn_DEF_Certificate, [] { return pki().signer.der(); }},
        RoundTripCase{"TsaCertificate", &asn_DEF_Certificate, [] { return pki().tsa.der(); }},
        RoundTripCase{"VersionOneCertificate", &asn_DEF_Certificate, [] { return pki().v1.der(); }},
        RoundTripCase{"TwentyOctetSerial", &asn_DEF_Certificate, [] { return pki().longSerial.der(); }},
        RoundTripCase{"EmptyCrl", &asn_DEF_CertificateList,
                      [] { return testpki::der(pki().rootCrl.get()); }},
        RoundTripCase{"CrlWithRevokedEntry", &asn_DEF_CertificateList,
                      [] { return testpki::der(pki().intermediateCrl.get()); }},
        RoundTripCase{"CmsWithCertsCrlsAndUnsignedAttribute", &asn_DEF_ContentInfo, signedCms},
        RoundTripCase{"TimeStampRequest", &asn_DEF_TimeStampReq, [] { return testpki::tsRequest("data"); }},
        RoundTripCase{"GrantedResponse", &asn_DEF_TimeStampResp,
                      [] { return testpki::tsGranted(testpki::tsRequest("data")); }},
        RoundTripCase{"RejectedResponse", &asn_DEF_TimeStampResp,
                      [] { return testpki::tsRejected(2, {2, 25}, "refused"); }},
        RoundTripCase{"TimeStampToken", &asn_DEF_ContentInfo, grantedToken},
        RoundTripCase{"TstInfo", &asn_DEF_TSTInfo, tstInfoOfToken},
        RoundTripCase{"PolicyListWithVersion", &asn_DEF_LPA, [] { return lpa(true); }},
        RoundTripCase{"PolicyListWithoutVersion", &asn_DEF_LPA, [] { return lpa(false); }}),
    [](const auto& p) { return std::string(p.param.name); });

// The serial's second octet, 0xC3, has its high bit set, so a leading 0x00 keeps the INTEGER
// positive; the decoder must keep that octet within the 20.
TEST(SchemaRoundTrip, TwentyOctetSerialKeepsItsSignOctet)
{
    Decoded d(&asn_DEF_Certificate, pki().longSerial.der());
    auto* cert = d.as<Certificate_t>();
    ASSERT_NE(cert, nullptr);
    const INTEGER_t& serial = cert->tbsCertificate.serialNumber;
    ASSERT_EQ(serial.size, 20);
    EXPECT_EQ(serial.buf[0], 0x00);
    EXPECT_EQ(serial.buf[1], 0xC3);
}

// The version has a DEFAULT, so it is absent from this certificate's DER and the optional pointer
// must stay null rather than be filled in.
TEST(SchemaRoundTrip, VersionOneCertificateHasNoVersionMember)
{
    Decoded d(&asn_DEF_Certificate, pki().v1.der());
    auto* cert = d.as<Certificate_t>();
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->tbsCertificate.version, nullptr);
}

// ---------------------------------------------------------------------------
// Members absent or present as encoded; defaults are never filled in.

TEST(SchemaDefaults, PolicyListWithoutVersionStaysWithoutIt)
{
    // Both the absent version and the absent revocation date must stay null, and re-encoding must
    // not add them.
    Decoded d(&asn_DEF_LPA, lpa(false));
    auto* list = d.as<LPA_t>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->version, nullptr);
    ASSERT_EQ(list->policyInfos.list.count, 1);
    EXPECT_EQ(list->policyInfos.list.array[0]->revocationDate, nullptr);
    EXPECT_EQ(encode(d), lpa(false));
}

TEST(SchemaDefaults, OptionalPdfEntryMembersDecodeAbsent)
{
    // A PdfEntry with only its name, a UTF8String; the optional value must decode as absent.
    const std::string entry = derTlv(0x30, derTlv(0x0C, "Filter"));
    Decoded e(&asn_DEF_PdfEntry, entry);
    ASSERT_NE(e.value, nullptr);
    EXPECT_EQ(e.as<PdfEntry_t>()->pdfEntryValue, nullptr);

    // A DssDictionary holding one mandated entry and no VRI member.
    const std::string dss = derTlv(0x30, derTlv(0x30, entry));
    Decoded d(&asn_DEF_DssDictionary, dss);
    ASSERT_NE(d.value, nullptr);
    EXPECT_EQ(d.as<DssDictionary_t>()->vriMandatedEntries, nullptr);
    EXPECT_EQ(d.as<DssDictionary_t>()->mandatedEntries.list.count, 1);
    EXPECT_EQ(encode(d), dss);
}

TEST(SchemaDefaults, AccuracyWithZeroMillisDecodes)
{
    const std::string imprint = derTlv(0x30, sha256AlgId() + derTlv(0x04, std::string(32, '\x22')));
    // Accuracy with seconds 1 and millis as [0] IMPLICIT of one zero octet; millis must still be
    // present after decoding.
    const std::string accuracy = derTlv(0x30, derInteger(1) + derTlv(0x80, std::string(1, '\0')));
    const std::string tst = derTlv(0x30, derInteger(1) + derOid("1.2.3.4") + imprint + derInteger(7) +
                                             gtime("20240101120000Z") + accuracy);
    Decoded d(&asn_DEF_TSTInfo, tst);
    auto* info = d.as<TSTInfo_t>();
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->accuracy, nullptr);
    ASSERT_NE(info->accuracy->millis, nullptr);
    // ordering is absent from the input and must stay null rather than take its default.
    EXPECT_EQ(info->ordering, nullptr);
    EXPECT_EQ(encode(d), tst);
}

TEST(SchemaDefaults, CertReqIsWrittenOnlyWhenSet)
{
    // Builds the request by hand twice: once without certReq, once with it set to true.
    for (bool set : {false, true}) {
        Decoded d(&asn_DEF_TimeStampReq);
        // Zeroed with calloc so every optional member starts absent; the holder then owns it and
        // frees it through the descriptor.
        auto* req = static_cast<TimeStampReq_t*>(calloc(1, sizeof(TimeStampReq_t)));
        ASSERT_NE(req, nullptr);
        d.value = req;
        ASSERT_EQ(asn_long2INTEGER(&req->version, 1), 0);
        // SHA-256's arcs; sizeof arcs[0] tells the setter the width of each arc.
        const uint32_t arcs[] = {2, 16, 840, 1, 101, 3, 4, 2, 1};
        ASSERT_EQ(OBJECT_IDENTIFIER_set_arcs(&req->messageImprint.hashAlgorithm.algorithm, arcs,
                                             sizeof arcs[0], 9),
                  0);
        ASSERT_EQ(OCTET_STRING_fromBuf(&req->messageImprint.hashedMessage, std::string(32, 'x').data(), 32), 0);
        if (set) {
            req->certReq = static_cast<BOOLEAN_t*>(calloc(1, sizeof(BOOLEAN_t)));
            ASSERT_NE(req->certReq, nullptr);
            *req->certReq = 1;
        }
        const std::string der = encode(d);
        ASSERT_FALSE(der.empty());
        const std::string booleanTrue("\x01\x01\xFF", 3);
        // certReq is the last member written, so when set, the DER must end with BOOLEAN TRUE (01
        // 01 FF); when unset, nothing for it may appear.
        EXPECT_EQ(der.size() >= 3 && der.compare(der.size() - 3, 3, booleanTrue) == 0, set);
        // The algorithm identifier carries no parameters, not even NULL.
        EXPECT_EQ(der.find(std::string("\x05\x00", 2)), std::string::npos);
    }
}

TEST(SchemaTags, DirectoryNameIsExplicitlyTaggedName)
{
    // RFC 5280 A.2: [4] on the CHOICE Name is an explicit tag.
    const std::string name = derTlv(0x30, derTlv(0x31, derTlv(0x30, derOid("2.5.4.3") + derTlv(0x0C, "x"))));
    // 0xA4 is constructed context [4] around the whole Name SEQUENCE, so re-encoding must keep
    // both layers.
    const std::string general = derTlv(0xA4, name);
    Decoded d(&asn_DEF_GeneralName, general);
    ASSERT_NE(d.value, nullptr);
    EXPECT_EQ(d.as<GeneralName_t>()->present, GeneralName_PR_directoryName);
    EXPECT_EQ(encode(d), general);
}

// ---------------------------------------------------------------------------
// Bad input: every descriptor refuses it without crashing.

struct BadInputCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const BadInputCase& c, std::ostream* os)
{
    *os << c.name;
}

class SchemaBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(SchemaBadInput, FailsToDecodeForEveryTopLevelType)
{
    // The top-level types decoded from outside input; each must refuse every garbage case.
    asn_TYPE_descriptor_t* types[] = {&asn_DEF_Certificate, &asn_DEF_CertificateList, &asn_DEF_ContentInfo,
                                      &asn_DEF_SignedData,  &asn_DEF_TimeStampResp,   &asn_DEF_TimeStampReq,
                                      &asn_DEF_TSTInfo,     &asn_DEF_LPA,             &asn_DEF_SignaturePolicy,
                                      &asn_DEF_OCSPResponse};
    // Each decode gets its own holder, freed at the end of the iteration.
    for (auto* td : types) {
        Decoded d(td, GetParam().bytes);
        EXPECT_EQ(d.value, nullptr) << td->name;
    }
}

// X.690 8.6.2.2: the first content octet of a BIT STRING counts the unused
// bits of the last octet, 0 to 7. A time-stamp response whose failInfo says
// 8 or 255 does not decode; 7 does.
std::string statusWithFailInfo(unsigned char unusedBits)
{
    // A BIT STRING whose first content octet is the unused-bits count under test, followed by one
    // data octet.
    std::string failInfo = derTlv(0x03, std::string(1, static_cast<char>(unusedBits)) + "\x80");
    // A TimeStampResp holding only the status SEQUENCE (status INTEGER 2 and the failInfo), with
    // no token.
    return derTlv(0x30, derTlv(0x30, derInteger(2) + failInfo));
}

TEST(SchemaBitString, UnusedBitsBeyondSevenDoNotDecode)
{
    EXPECT_NE(Decoded(&asn_DEF_TimeStampResp, statusWithFailInfo(7)).value, nullptr);
    EXPECT_EQ(Decoded(&asn_DEF_TimeStampResp, statusWithFailInfo(8)).value, nullptr);
    EXPECT_EQ(Decoded(&asn_DEF_TimeStampResp, statusWithFailInfo(255)).value, nullptr);
}

// A signature policy of indefinite length whose CHOICE meets 00 45 where its
// end-of-contents belongs (X.690 8.1.5 asks for 00 00): decoding ends with a
// failure instead of reading the same octets forever.
TEST(SchemaBadInput, StrayZeroInsteadOfEndOfContentsEnds)
{
    const unsigned char policy[] = {
        0x30, 0x80, 0x30, 0x06, 0x06, 0x80, 0x1d, 0x02, 0x06, 0x80, 0x30, 0x16, 0x06, 0x00, 0x18, 0x80,
        0x30, 0x23, 0xa3, 0x30, 0x30, 0x36, 0x61, 0x80, 0x12, 0x00, 0x00, 0x45, 0x45, 0x45, 0x45, 0x45,
        0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45,
        0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45,
        0x45, 0x45, 0x45, 0x45, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x39};
    const std::string bytes(reinterpret_cast<const char*>(policy), sizeof policy);
    // Reaching this expectation at all shows that decoding terminated; the value must be null.
    EXPECT_EQ(Decoded(&asn_DEF_SignaturePolicy, bytes).value, nullptr);
}

// The first half of a valid certificate: the outer length promises more octets than there are, so
// the decoder cannot return RC_OK.
std::string truncatedCertificate()
{
    std::string der = pki().signer.der();
    return der.substr(0, der.size() / 2);
}

// Empty input, an indefinite SEQUENCE never closed, a four-octet length far beyond the data, a
// length-of-length of nine octets, text that is not DER, a truncated certificate, and a SEQUENCE
// of two OCTET STRINGs matching none of the listed types.
INSTANTIATE_TEST_SUITE_P(
    Garbage, SchemaBadInput,
    ::testing::Values(
        BadInputCase{"Empty", ""},
        BadInputCase{"UnterminatedIndefinite", std::string("\x30\x80", 2)},
        BadInputCase{"HugeLength", std::string("\x30\x84\x7F\xFF\xFF\xFF\x02\x01\x00", 9)},
        BadInputCase{"OverlongLengthOfLength", std::string("\x30\x89\x01\x02\x03\x04\x05\x06\x07\x08\x09", 11)},
        BadInputCase{"Html", "<html><body>404 Not Found</body></html>"},
        BadInputCase{"PemText", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"},
        BadInputCase{"TruncatedDer", truncatedCertificate()},
        BadInputCase{"WrongInnerType", derTlv(0x30, derTlv(0x04, "abc") + derTlv(0x04, "def"))}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
