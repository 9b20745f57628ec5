/*
 * Exercises PolicyHandler's services one at a time: choosing the policy and checksum addresses
 * from SignatureOptions and config.properties, checking a checksum file, downloading a policy
 * against its checksum from a local HTTP repository, turning policy bytes into a
 * SignaturePolicyId, and reading the policy type out of an existing CMS signature. Tests built on
 * PolicyHandlerTest get a temporary data folder and a captured log. The download caches are
 * cleared before and after each of those tests because the same URLs recur across tests. Failures
 * are told apart by exception type and message, and by whether the checksum error line was logged.
 */
#include "validation/PolicyHandler.h"

#include "Messages.h"
#include "Oid.h"
#include "asn1/CmsContentInfo.h"
#include "utils/Net.h"

#include "support/common/LogCapture.h"
#include "support/common/TempAppData.h"
#include "support/http/HttpTestServer.h"
#include "support/pki/TestPki.h"
#include "support/policy/DerWriter.h"
#include "support/policy/PolicyBuilder.h"
#include "support/policy/PolicyRepository.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

using namespace testpolicy;
using testpki::TestPki;
using D = DerWriter;

// This is the error line logged on a checksum mismatch. Its presence or absence separates
// integrity failures from download failures in the tests below.
const std::string kErrorChecksum = "O checksum da Política baixado não confere com o checksum calculado";

// Each test gets a fresh data folder and empty download caches; the download
// limits are given back afterwards.
class PolicyHandlerTest : public ::testing::Test {
protected:
    // Without this clearing, a download cached by an earlier test would answer in place of the
    // server.
    void SetUp() override { Net::clearCaches(); }
    void TearDown() override
    {
        // Restores the default limits, which DownloadFailures narrows, and then clears the caches
        // again.
        Net::setLimits(Net::Limits());
        Net::clearCaches();
    }

    // Temporary data folder from which the handler reads config.properties.
    TempAppData appData_;
    // Collects log lines so tests can count errors and look for specific messages.
    LogCapture log_;
};

// ---- Policy addresses ---------------------------------------------------------

struct UrlCase {
    const char* name;
    // The three flags; the cases below show which combination selects which policy.
    SignatureOptions options;
    // The expected policy path and checksum path, each appended to kPolicyRepository.
    const char* policy;
    const char* checksum;
};

// gtest prints a parameter through PrintTo, so a failing case shows its name instead of a byte
// dump of the struct.
void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.name;
}

class PolicyUrls : public PolicyHandlerTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(PolicyUrls, DefaultsFollowTheChoices)
{
    const UrlCase& c = GetParam();
    const auto urls = PolicyHandler::getPolicyUrls(c.options);
    EXPECT_EQ(urls.first, std::string(PolicyHandler::kPolicyRepository) + c.policy);
    EXPECT_EQ(urls.second, std::string(PolicyHandler::kPolicyRepository) + c.checksum);
}

// With the first flag off, the result is AD-RB whatever the other flags say. With it on, the
// second flag moves the choice to AD-RC. The third flag counts only when both others are on, so
// {true,false,true} still gives AD-RT. Only AD-RA is v1_2, and each checksum path is the policy
// path with ".der" turned into "der-sha256.txt".
INSTANTIATE_TEST_SUITE_P(
    Choices, PolicyUrls,
    ::testing::Values(
        UrlCase{"Basic", {false, false, false}, "/PA_PAdES_AD_RB_v1_1.der", "/PA_PAdES_AD_RB_v1_1der-sha256.txt"},
        UrlCase{"BasicWhateverElse", {false, true, true}, "/PA_PAdES_AD_RB_v1_1.der",
                "/PA_PAdES_AD_RB_v1_1der-sha256.txt"},
        UrlCase{"Time", {true, false, false}, "/PA_PAdES_AD_RT_v1_1.der", "/PA_PAdES_AD_RT_v1_1der-sha256.txt"},
        UrlCase{"ArchivalWithoutComplete", {true, false, true}, "/PA_PAdES_AD_RT_v1_1.der",
                "/PA_PAdES_AD_RT_v1_1der-sha256.txt"},
        UrlCase{"Complete", {true, true, false}, "/PA_PAdES_AD_RC_v1_1.der", "/PA_PAdES_AD_RC_v1_1der-sha256.txt"},
        UrlCase{"Archival", {true, true, true}, "/PA_PAdES_AD_RA_v1_2.der", "/PA_PAdES_AD_RA_v1_2der-sha256.txt"}),
    [](const auto& p) { return std::string(p.param.name); });

// Each override is read under its own key. The time policy and its checksum take PA_URL_ADRR and
// PA_URL_ADRR_CHECKSUM, so the PA_URL_ADRT line has no effect. AD-RA gets only a policy override
// and keeps its default checksum, and AD-RB, with no key here, keeps both defaults.
TEST_F(PolicyHandlerTest, ConfigurationChangesTheAddressesUnderTheirOwnKeys)
{
    appData_.writeFile("config.properties",
                       "PA_URL_ADRR=http://mirror.test/rt.der\n"
                       "PA_URL_ADRR_CHECKSUM=http://mirror.test/rt.txt\n"
                       "PA_URL_ADRT=http://wrong.test/rt.der\n"
                       "PA_URL_ADRA=http://mirror.test/ra.der\n");
    EXPECT_EQ(PolicyHandler::getPolicyUrls({true, false, false}),
              std::make_pair(std::string("http://mirror.test/rt.der"), std::string("http://mirror.test/rt.txt")));
    EXPECT_EQ(PolicyHandler::getPolicyUrls({true, true, true}),
              std::make_pair(std::string("http://mirror.test/ra.der"),
                             std::string(PolicyHandler::kPolicyRepository) + "/PA_PAdES_AD_RA_v1_2der-sha256.txt"));
    EXPECT_EQ(PolicyHandler::getPolicyUrls({false, false, false}).first,
              std::string(PolicyHandler::kPolicyRepository) + "/PA_PAdES_AD_RB_v1_1.der");
}

// ---- Checksums -----------------------------------------------------------------

struct ChecksumCase {
    const char* name;
    // The checksum file contents to be tried against kPolicyBytes.
    std::string file;
    bool matches;
};

void PrintTo(const ChecksumCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kPolicyBytes = "policy bytes";

// Casting to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class Checksums : public ::testing::TestWithParam<ChecksumCase> {};

// checkChecksum takes the policy bytes first and the checksum file second, and answers whether the
// two agree.
TEST_P(Checksums, OnlyTheLeadingLowerCaseDigestCounts)
{
    const ChecksumCase& c = GetParam();
    EXPECT_EQ(PolicyHandler::checkChecksum(BinaryData(kPolicyBytes), BinaryData(c.file)), c.matches);
}

// A match needs the file to start with the 64 lowercase hex digits of the SHA-256 of the policy
// bytes; anything after them, such as a file name or CRLF, is ignored. Uppercase digits, a leading
// blank, 63 digits, an empty file, another file's digest, 40 hex digits or the raw 32-byte digest
// all fail.
INSTANTIATE_TEST_SUITE_P(
    Files, Checksums,
    ::testing::Values(ChecksumCase{"DigestAlone", sha256Hex(kPolicyBytes), true},
                      ChecksumCase{"DigestAndFileName", sha256Hex(kPolicyBytes) + "  PA_PAdES_AD_RB_v1_1.der\n", true},
                      ChecksumCase{"DigestAndLineEnd", sha256Hex(kPolicyBytes) + "\r\n", true},
                      ChecksumCase{"UpperCase", upper(sha256Hex(kPolicyBytes)), false},
                      ChecksumCase{"Empty", "", false},
                      ChecksumCase{"OneDigitShort", sha256Hex(kPolicyBytes).substr(0, 63), false},
                      ChecksumCase{"LeadingBlank", " " + sha256Hex(kPolicyBytes), false},
                      ChecksumCase{"OtherBytes", sha256Hex("other bytes"), false},
                      ChecksumCase{"Sha1", "b2b9c5e33ff9b6fd2b7ff1a3ae3dfe3fa3c2dd50", false},
                      ChecksumCase{"Binary", sha256(kPolicyBytes), false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Downloads -------------------------------------------------------------------

TEST_F(PolicyHandlerTest, DownloadAnswersThePolicyProvedByItsChecksum)
{
    // A local repository serving all four policies and their checksum files.
    PolicyRepository repository;
    for (const PolicyKind kind : kAllPolicyKinds) {
        SCOPED_TRACE(kindName(kind));
        // The answer must be the served policy bytes, unchanged, for every kind.
        const BinaryData pa = PolicyHandler::downloadPolicy(repository.policyUrl(kind), repository.checksumUrl(kind));
        EXPECT_EQ(pa.toString(), repository.policyDer(kind));
    }
    EXPECT_EQ(log_.count("ERROR"), 0u);
}

struct DownloadFailure {
    const char* name;
    bool brokenPolicy;  // else the checksum file is broken
    HttpTestServer::Route route;
    const char* what;   // the word the DownloadException names; null: IntegrityException
};

void PrintTo(const DownloadFailure& c, std::ostream* os)
{
    *os << c.name;
}

// Builds a route for the test server. The trickle interval matters only in Trickle mode, where it
// spaces out the body; the Slow cases expect that spacing to outlast the deadline the test sets.
HttpTestServer::Route route(const std::string& body, HttpTestServer::Mode mode = HttpTestServer::Mode::Normal,
                            int status = 200, const std::string& reason = "OK")
{
    HttpTestServer::Route r;
    r.status = status;
    r.reason = reason;
    r.body = body;
    r.mode = mode;
    r.trickleInterval = std::chrono::milliseconds(200);
    return r;
}

class DownloadFailures : public PolicyHandlerTest, public ::testing::WithParamInterface<DownloadFailure> {};

TEST_P(DownloadFailures, RaiseTheirExceptionAndAnswerNothing)
{
    const DownloadFailure& c = GetParam();
    // maxBody bounds how much an Endless body may deliver, and deadline bounds a Trickle body.
    // TearDown puts the defaults back.
    Net::Limits limits;
    limits.maxBody = 64 * 1024;
    limits.deadline = std::chrono::milliseconds(1500);
    Net::setLimits(limits);
    PolicyRepository repository;
    const PolicyKind kind = PolicyKind::AdRc;
    // Only one of the two routes is broken, and the other keeps serving the correct file, so the
    // exception shows which download was blamed.
    repository.server().setRoute(c.brokenPolicy ? policyPath(kind) : checksumPath(kind), c.route);
    try {
        PolicyHandler::downloadPolicy(repository.policyUrl(kind), repository.checksumUrl(kind));
        FAIL() << "no exception";
    } catch (const IntegrityException& e) {
        // An IntegrityException means both files arrived but disagreed. The case must therefore
        // name no download word, and the checksum error must have been logged.
        EXPECT_EQ(c.what, nullptr);
        EXPECT_EQ(std::string(e.what()), getMessage("pades.pa.invalid_hash"));
        EXPECT_TRUE(log_.contains("ERROR", kErrorChecksum));
    } catch (const DownloadException& e) {
        ASSERT_NE(c.what, nullptr);
        // The expected text is built by DownloadException itself from the case's word. Only that
        // word, PA or PA checksum, is pinned, not the layout of the message.
        EXPECT_EQ(std::string(e.what()), DownloadException(c.what).what());
        EXPECT_FALSE(log_.contains("ERROR", kErrorChecksum));
    }
}

// HTTP errors, endless bodies, trickled bodies and cut-short bodies fail the download. Bodies that
// arrive whole but are wrong fail the checksum instead: an HTML page served as the policy, or an
// empty or HTML checksum file.
INSTANTIATE_TEST_SUITE_P(
    Repository, DownloadFailures,
    ::testing::Values(
        DownloadFailure{"PolicyNotFound", true, route("nada", HttpTestServer::Mode::Normal, 404, "Not Found"), "PA"},
        DownloadFailure{"PolicyServerError", true, route("", HttpTestServer::Mode::Normal, 500, "Internal Server Error"),
                        "PA"},
        DownloadFailure{"PolicyEndless", true, route("0123456789", HttpTestServer::Mode::Endless), "PA"},
        DownloadFailure{"PolicySlow", true, route(std::string(100, 'x'), HttpTestServer::Mode::Trickle), "PA"},
        DownloadFailure{"PolicyCutShort", true, route("truncated", HttpTestServer::Mode::CutShort), "PA"},
        DownloadFailure{"PolicyReplaced", true, route("<html>outro arquivo</html>"), nullptr},
        DownloadFailure{"ChecksumNotFound", false, route("nada", HttpTestServer::Mode::Normal, 404, "Not Found"),
                        "PA checksum"},
        DownloadFailure{"ChecksumEndless", false, route("0123456789abcdef", HttpTestServer::Mode::Endless),
                        "PA checksum"},
        DownloadFailure{"ChecksumSlow", false, route(std::string(100, '0'), HttpTestServer::Mode::Trickle),
                        "PA checksum"},
        DownloadFailure{"ChecksumEmpty", false, route(""), nullptr},
        DownloadFailure{"ChecksumHtml", false, route("<html><body>Manutenção</body></html>"), nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// Each variant is served under the same URL, so the caches and the log are cleared on every round.
// Each variant must log the checksum error exactly once.
TEST_F(PolicyHandlerTest, ChecksumInUpperCaseOrShortRaisesIntegrityException)
{
    PolicyRepository repository;
    const PolicyKind kind = PolicyKind::AdRb;
    const std::string digest = sha256Hex(repository.policyDer(kind));
    // Two variants: a correct digest in uppercase followed by a file name, and the first 40 of the
    // digest's 64 hex digits.
    for (const std::string& file : {upper(digest) + "  PA_PAdES_AD_RB_v1_1.der\n", digest.substr(0, 40)}) {
        repository.server().setRoute(checksumPath(kind), file);
        Net::clearCaches();
        log_.clear();
        EXPECT_THROW(PolicyHandler::downloadPolicy(repository.policyUrl(kind), repository.checksumUrl(kind)),
                     IntegrityException);
        EXPECT_EQ(log_.count("ERROR"), 1u);
        EXPECT_TRUE(log_.contains("ERROR", kErrorChecksum));
    }
}

// The inner catch checks that the message names the policy, PA. It then rethrows so that
// EXPECT_THROW can also check the exception type.
TEST_F(PolicyHandlerTest, UnreachableRepositoryNamesThePolicy)
{
    EXPECT_THROW(
        try {
            PolicyHandler::downloadPolicy("http://127.0.0.1:1/PA.der", "http://127.0.0.1:1/PA.txt");
        } catch (const DownloadException& e) {
            EXPECT_EQ(std::string(e.what()), DownloadException("PA").what());
            throw;
        },
        DownloadException);
}

// ---- Decoding and the policy identifier ---------------------------------------------

std::string qualifierDer(const std::string& url)
{
    // The qualifier sequence: a single qualifier made of an identifier and the URL as an
    // IA5String.
    return D::sequence({D::sequence({D::oid("1.2.840.113549.1.9.16.5.1"), D::ia5String(url)})});
}

// The SignaturePolicyId that a policy of that OID, hash algorithm and hash
// fetched from url must give (RFC 5126 5.8.1).
std::string expectedPolicyId(const std::string& oid, const std::string& hashAlgorithm, const std::string& hash,
                             const std::string& url)
{
    // The identifier comes first. Then comes the hash algorithm as an AlgorithmIdentifier without
    // parameters, followed by the hash as an OCTET STRING. The qualifiers come last.
    return D::sequence({D::oid(oid), D::sequence({D::sequence({D::oid(hashAlgorithm)}), D::octetString(hash)}),
                        qualifierDer(url)});
}

// decodePolicy copies the policy's own identifier, hash algorithm and stored hash, plus the URL it
// is given, into the SignaturePolicyId. It neither checks nor recomputes the hash.
TEST_F(PolicyHandlerTest, IdentifierCopiesThePolicysOwnIdentifierAndHash)
{
    struct Case {
        const char* name;
        PolicySpec spec;
        std::string url;
    };
    PolicySpec wrongHash = defaultPolicy(PolicyKind::AdRc);
    wrongHash.signPolicyHash = std::string(32, '\x42');  // not the digest of anything
    // A SHA-1 identifier with a 20-byte hash shows that the algorithm is copied too, not fixed to
    // SHA-256.
    PolicySpec sha1 = defaultPolicy(PolicyKind::AdRt);
    sha1.hashAlgorithm = oids::kSha1;
    sha1.signPolicyHash = std::string(20, '\x01');
    const Case cases[] = {
        {"Archival", defaultPolicy(PolicyKind::AdRa), "http://127.0.0.1:8080/PA_PAdES_AD_RA_v1_2.der"},
        {"HashDiffersFromTheDigest", wrongHash, "http://127.0.0.1:8080/PA_PAdES_AD_RC_v1_1.der"},
        {"OtherHashAlgorithm", sha1, "http://mirror.test/politicas/rt.der"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string der = buildPolicy(c.spec);
        // The expected hash is the spec's own when one is given; otherwise it is the builder's
        // SHA-256 over SignPolicyInfo.
        const std::string hash = c.spec.signPolicyHash ? *c.spec.signPolicyHash : sha256(buildSignPolicyInfo(c.spec));
        const asn1::SignaturePolicyId id = PolicyHandler::decodePolicy(BinaryData(der), c.url);
        // The result is encoded again and compared byte for byte with the hand-built DER, so field
        // order and optional parts both matter.
        EXPECT_EQ(id.getValue().encodeDer(), expectedPolicyId(c.spec.policyOid, c.spec.hashAlgorithm, hash, c.url));
    }
    // Successful decodes must log no error at all.
    EXPECT_EQ(log_.count("ERROR"), 0u);
}

// Each input fails to decode as a SignaturePolicy. The inputs are an empty input, an HTML page, a
// policy cut in half, a valid list of another type, and a bare SEQUENCE holding one INTEGER.
TEST_F(PolicyHandlerTest, PolicyThatDoesNotDecodeLogsAndRaises)
{
    const std::string valid = buildPolicy(defaultPolicy(PolicyKind::AdRb));
    const std::string inputs[] = {
        "",
        "<html><body>404</body></html>",
        valid.substr(0, valid.size() / 2),
        buildLpa(LpaSpec{}),                    // a DER structure of another type
        D::sequence({D::integer(1)}),
    };
    for (const std::string& input : inputs) {
        // The log is cleared for each input, so every input must log its own decoding error.
        log_.clear();
        try {
            PolicyHandler::decodePolicy(BinaryData(input), "http://127.0.0.1/PA.der");
            ADD_FAILURE() << "no exception for " << input.size() << " bytes";
        } catch (const std::runtime_error& e) {
            // The decoding failure reaches the caller as std::runtime_error with this text, not as
            // an exception type of its own.
            EXPECT_STREQ(e.what(), "Cannot dereference null pointer");
        }
        EXPECT_TRUE(log_.contains("ERROR", "Erro ao decodificar Política de assinatura"));
    }
}

// A policy that decodes but has no signPolicyHash fails while the identifier is being built. It
// raises the same runtime_error text as a decoding failure.
TEST_F(PolicyHandlerTest, PolicyWithoutHashIsRefused)
{
    PolicySpec spec = defaultPolicy(PolicyKind::AdRt);
    spec.omitHash = true;
    try {
        PolicyHandler::decodePolicy(BinaryData(buildPolicy(spec)), "http://127.0.0.1/PA.der");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot dereference null pointer");
    }
    // The policy decodes: only the missing hash is reported, not a decoding error.
    EXPECT_EQ(log_.count("ERROR"), 0u);
    // An empty holder passed straight to buildSignaturePolicyId also throws.
    EXPECT_THROW(PolicyHandler::buildSignaturePolicyId(Seq<SignaturePolicy_t>(), "http://127.0.0.1/PA.der"),
                 std::runtime_error);
}

// ---- Policy of an existing signature -----------------------------------------------------

std::string signatureUnder(const std::string& policyIdValueDer)
{
    // Signs "document" as the test signer, with the given DER as the value of the
    // signature-policy-identifier signed attribute.
    testpki::CmsOptions options;
    options.signedAttributes.push_back({oids::kSignaturePolicyId, policyIdValueDer});
    return testpki::cmsSign(TestPki::instance().signer, "document", options);
}

std::string policyIdOf(const std::string& oid)
{
    // A SignaturePolicyId without qualifiers and with a hash of 32 'h' bytes; only its OID matters
    // for the type.
    return D::sequence({D::oid(oid), D::sequence({D::sequence({D::oid(oids::kSha256)}), D::octetString(std::string(32, 'h'))})});
}

struct TypeCase {
    const char* name;
    const char* oid;
    const char* type;  // null: InvalidPolicyToSignException
};

void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PolicyTypes : public ::testing::TestWithParam<TypeCase> {};

// getPolicyType reads the policy OID from the signature's signed attributes. It answers ADRA or
// ADRC and throws for anything else.
TEST_P(PolicyTypes, OnlyCompleteAndArchivalVersionsAllowADocumentTimeStamp)
{
    const TypeCase& c = GetParam();
    const BinaryData cms(signatureUnder(policyIdOf(c.oid)));
    if (c.type != nullptr)
        EXPECT_EQ(PolicyHandler::getPolicyType(cms), c.type);
    else
        EXPECT_THROW(PolicyHandler::getPolicyType(cms), InvalidPolicyToSignException);
}

// Only the OIDs listed with a type are accepted: two arcs, each either bare or followed by
// versions 1 and 2. These are refused: a missing version, version 3, the longer 1.21 whose text
// starts like 1.2, sibling arcs under the same parent, a different parent arc, and an unrelated
// OID.
INSTANTIATE_TEST_SUITE_P(
    Oids, PolicyTypes,
    ::testing::Values(TypeCase{"Archival1", "2.16.76.1.7.1.14.1", "ADRA"},
                      TypeCase{"Archival11", "2.16.76.1.7.1.14.1.1", "ADRA"},
                      TypeCase{"Archival12", "2.16.76.1.7.1.14.1.2", "ADRA"},
                      TypeCase{"Complete1", "2.16.76.1.7.1.13.1", "ADRC"},
                      TypeCase{"Complete11", "2.16.76.1.7.1.13.1.1", "ADRC"},
                      TypeCase{"Complete12", "2.16.76.1.7.1.13.1.2", "ADRC"},
                      TypeCase{"CompleteWithoutVersion", "2.16.76.1.7.1.13", nullptr},
                      TypeCase{"CompleteLaterVersion", "2.16.76.1.7.1.13.1.3", nullptr},
                      TypeCase{"CompleteLongerText", "2.16.76.1.7.1.13.1.21", nullptr},
                      TypeCase{"Basic", "2.16.76.1.7.1.11.1.1", nullptr},
                      TypeCase{"Time", "2.16.76.1.7.1.12.1.1", nullptr},
                      TypeCase{"TestArcComplete", "2.16.76.1.7.99.13.1.1", nullptr},
                      TypeCase{"Unrelated", "1.2.3.4", nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PolicyTypeOfBrokenSignatures, RaiseTheirExceptions)
{
    // No signature-policy identifier among the signed attributes.
    EXPECT_THROW(PolicyHandler::getPolicyType(BinaryData(testpki::cmsSign(TestPki::instance().signer, "document"))),
                 InvalidCmsException);
    // Not a CMS at all.
    EXPECT_THROW(PolicyHandler::getPolicyType(BinaryData(std::string("not a signature"))), InvalidCmsException);
    // An empty input counts as not being a CMS.
    EXPECT_THROW(PolicyHandler::getPolicyType(BinaryData()), InvalidCmsException);
    // An identifier that does not decode.
    try {
        // The attribute is present, but its value, a SEQUENCE holding one INTEGER, does not decode
        // as a SignaturePolicyId. That surfaces as the runtime_error rather than as
        // InvalidCmsException.
        PolicyHandler::getPolicyType(BinaryData(signatureUnder(D::sequence({D::integer(7)}))));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot dereference null pointer");
    }
}

}  // namespace
