// Signatures made under each of the four policies of the test repository,
// checked with openssl: they verify over the signed bytes and carry the
// policy identifier built from the downloaded policy and the
// signing-certificate-v2 attribute of the signer.
#include "validation/PolicyHandler.h"

#include "Messages.h"
#include "utils/Net.h"
#include "win/MessageSigner.h"
#include "win/WinException.h"

#include "support/common/LogCapture.h"
#include "support/common/TempAppData.h"
#include "support/pki/TestPki.h"
#include "support/policy/CmsCheck.h"
#include "support/policy/DerWriter.h"
#include "support/policy/PolicyBuilder.h"
#include "support/policy/PolicyRepository.h"
#include "support/policy/StoreSigner.h"

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace testpolicy;
using testpki::TestPki;
using D = DerWriter;

// The content that gets signed. The signature is detached, so verification below is given this
// text separately.
const std::string kDocument = "%PDF-1.7\n...the byte ranges of the document...\n";

// Flag sets for the four kinds, matching the address choices made by PolicyHandler::getPolicyUrls.
// The final return is reached only for a value outside the enum.
SignatureOptions optionsFor(PolicyKind kind)
{
    switch (kind) {
    case PolicyKind::AdRb: return {false, false, false};
    case PolicyKind::AdRt: return {true, false, false};
    case PolicyKind::AdRc: return {true, true, false};
    case PolicyKind::AdRa: return {true, true, true};
    }
    return {};
}

// Encodes an OpenSSL object with its i2d function. Passing a null output pointer makes the
// function allocate the buffer, which is copied and then released with OPENSSL_free. A length of
// zero or less throws.
template <class T, int (*Encode)(const T*, unsigned char**)>
std::string derOf(const T* value)
{
    unsigned char* out = nullptr;
    const int length = Encode(value, &out);
    if (length <= 0)
        throw std::runtime_error("encoding failed");
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return der;
}

// SigningCertificateV2 of a certificate (RFC 5035 3): one ESSCertIDv2 with the
// default hash algorithm left out, SHA-256 of the certificate, and its issuer
// (directoryName) and serial number.
std::string expectedSigningCertificate(const testpki::Identity& signer)
{
    // The issuer Name and serial INTEGER are taken from the certificate's own DER, so the
    // expectation matches the certificate byte for byte.
    const std::string issuer = derOf<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(signer.cert.get()));
    const std::string serial = derOf<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(signer.cert.get()));
    // IssuerSerial is built as a GeneralNames holding the issuer as the [4] directoryName choice,
    // followed by the serial.
    const std::string issuerSerial = D::sequence({D::sequence({D::explicitTag(4, issuer)}), serial});
    // From the outside in: SigningCertificateV2, its certs list of one entry, then the ESSCertIDv2
    // holding the hash and the IssuerSerial, with no policies field.
    return D::sequence({D::sequence({D::sequence({D::octetString(sha256(signer.der())), issuerSerial})})});
}

// SignaturePolicyId (RFC 5126 5.8.1) with one URI qualifier.
std::string expectedPolicyId(const PolicySpec& spec, const std::string& url)
{
    // Uses the stored hash when the spec gives one, otherwise the builder's SHA-256 of
    // SignPolicyInfo; this is the same value the handler copies from the policy.
    const std::string hash = spec.signPolicyHash ? *spec.signPolicyHash : sha256(buildSignPolicyInfo(spec));
    return D::sequence({D::oid(spec.policyOid),
                        D::sequence({D::sequence({D::oid(spec.hashAlgorithm)}), D::octetString(hash)}),
                        D::sequence({D::sequence({D::oid("1.2.840.113549.1.9.16.5.1"), D::ia5String(url)})})});
}

// Each test signs through a PolicyHandler bound to a store signer for the test PKI's signer,
// against a local repository of the four policies.
class PolicySigning : public ::testing::Test {
protected:
    void SetUp() override
    {
        Net::clearCaches();
        // Writes config.properties so the handler downloads from this repository rather than from
        // the default addresses.
        repository_.writeConfig(appData_);
    }
    void TearDown() override { Net::clearCaches(); }

    // Signs kDocument with the options for the kind, and those options decide which policy gets
    // downloaded.
    BinaryData sign(PolicyKind kind) const { return handler_.sign(BinaryData(kDocument), optionsFor(kind)); }

    // The signer's INFO line shows whether signing got as far as the signer.
    bool signerWasCalled() const { return log_.contains("INFO", "Assinando..."); }

    TempAppData appData_;
    PolicyRepository repository_;
    PolicyHandler handler_{installStoreSigner(TestPki::instance().signer)};
    LogCapture log_;
};

class EachPolicy : public PolicySigning, public ::testing::WithParamInterface<PolicyKind> {};

TEST_P(EachPolicy, SignatureVerifiesAndNamesTheDownloadedPolicy)
{
    const PolicyKind kind = GetParam();
    const std::string cms = sign(kind).toString();

    // openssl checks the detached signature over kDocument, and its output is shown if
    // verification fails.
    const CmsVerification verification = opensslCmsVerify(cms, kDocument);
    ASSERT_TRUE(verification.verified) << verification.output;
    EXPECT_EQ(verification.content, kDocument);

    const auto types = signedAttributeTypes(cms);
    // Compared as multisets, so order is free but a missing, extra or repeated attribute fails.
    EXPECT_EQ(std::multiset<std::string>(types.begin(), types.end()),
              (std::multiset<std::string>{oids::kContentType, oids::kMessageDigest, oids::kSignaturePolicyId,
                                          oids::kSigningCertificateV2}));
    EXPECT_EQ(signedAttributeValue(cms, oids::kSignaturePolicyId),
              expectedPolicyId(repository_.spec(kind), repository_.policyUrl(kind)));
    EXPECT_EQ(signedAttributeValue(cms, oids::kSigningCertificateV2),
              expectedSigningCertificate(TestPki::instance().signer));

    // The policy and its checksum were fetched once each, the list not at all.
    EXPECT_EQ(repository_.server().hits(policyPath(kind)), 1u);
    EXPECT_EQ(repository_.server().hits(checksumPath(kind)), 1u);
    EXPECT_EQ(repository_.server().totalHits(), 2u);

    // Only the signer logs; nothing comes from the policy handler itself.
    EXPECT_TRUE(log_.contains("INFO", "O documento foi assinado com sucesso!"));
    EXPECT_EQ(log_.count("ERROR"), 0u);
    for (const auto& line : log_.lines())
        EXPECT_EQ(line.source.find("PolicyHandler"), std::string::npos) << line.text;

    // The kind of the signature as a later document time-stamp sees it.
    if (kind == PolicyKind::AdRc)
        EXPECT_EQ(PolicyHandler::getPolicyType(BinaryData(cms)), "ADRC");
    else if (kind == PolicyKind::AdRa)
        EXPECT_EQ(PolicyHandler::getPolicyType(BinaryData(cms)), "ADRA");
    else
        EXPECT_THROW(PolicyHandler::getPolicyType(BinaryData(cms)), InvalidPolicyToSignException);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachPolicy, ::testing::ValuesIn(kAllPolicyKinds),
                         [](const auto& p) { return kindIdentifier(p.param); });

// The second signing fetches nothing, so the total stays at the two hits made by the first.
TEST_F(PolicySigning, RepeatedSigningsAreAnsweredFromTheCaches)
{
    sign(PolicyKind::AdRt);
    const std::string second = sign(PolicyKind::AdRt).toString();
    EXPECT_TRUE(opensslCmsVerify(second, kDocument).verified);
    EXPECT_EQ(repository_.server().totalHits(), 2u);
}

TEST_F(PolicySigning, QualifierNamesTheMirrorTheConfigurationPointsAt)
{
    const PolicyKind kind = PolicyKind::AdRc;
    // The mirror serves the same policy bytes, so the checksum from the default path still
    // matches.
    repository_.server().setRoute("/espelho/rc.der", repository_.policyDer(kind));
    // Only PA_URL_ADRC is overridden, so the checksum keeps its default address.
    repository_.writeConfig(appData_, "PA_URL_ADRC=" + repository_.url("/espelho/rc.der") + "\n");
    const std::string cms = sign(kind).toString();
    EXPECT_EQ(signedAttributeValue(cms, oids::kSignaturePolicyId),
              expectedPolicyId(repository_.spec(kind), repository_.url("/espelho/rc.der")));
    // The identifier's URL is the mirror, and the default policy path is never requested.
    EXPECT_EQ(repository_.server().hits(policyPath(kind)), 0u);
}

// The copied hash need not be the policy's digest. The signature still verifies and carries the
// given hash.
TEST_F(PolicySigning, PolicyHashIsCopiedEvenWhenItIsNotTheDigest)
{
    PolicySpec spec = defaultPolicy(PolicyKind::AdRb);
    spec.signPolicyHash = std::string(32, '\x07');
    repository_.setPolicy(PolicyKind::AdRb, spec);
    const std::string cms = sign(PolicyKind::AdRb).toString();
    EXPECT_TRUE(opensslCmsVerify(cms, kDocument).verified);
    EXPECT_EQ(signedAttributeValue(cms, oids::kSignaturePolicyId),
              expectedPolicyId(spec, repository_.policyUrl(PolicyKind::AdRb)));
}

// Each way the policy can fail stops signing before the signer runs, and each raises its own
// message.
TEST_F(PolicySigning, NothingIsSignedWhenThePolicyCannotBeUsed)
{
    const PolicyKind kind = PolicyKind::AdRa;
    struct Case {
        const char* name;
        std::function<void(PolicyRepository&)> breakIt;
        std::string message;
    };
    HttpTestServer::Route notFound;
    notFound.status = 404;
    notFound.reason = "Not Found";
    PolicySpec withoutHash = defaultPolicy(kind);
    withoutHash.omitHash = true;
    // Sixty-four zeros have a checksum's form but do not match. For the HTML policy the expected
    // message is the decoding one, so the served checksum must agree with those bytes.
    const Case cases[] = {
        {"ChecksumMismatch", [&](PolicyRepository& r) { r.server().setRoute(checksumPath(kind), std::string(64, '0')); },
         getMessage("pades.pa.invalid_hash")},
        {"PolicyMissing", [&](PolicyRepository& r) { r.server().setRoute(policyPath(kind), notFound); },
         DownloadException("PA").what()},
        {"ChecksumMissing", [&](PolicyRepository& r) { r.server().setRoute(checksumPath(kind), notFound); },
         DownloadException("PA checksum").what()},
        {"PolicyDoesNotDecode",
         [&](PolicyRepository& r) { r.setPolicyBytes(kind, "<html>erro</html>", policyOid(kind)); },
         "Cannot dereference null pointer"},
        {"PolicyWithoutHash", [&](PolicyRepository& r) { r.setPolicy(kind, withoutHash); },
         "Cannot dereference null pointer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh repository, with the config rewritten to point at it, so one
        // case's break never reaches the next.
        PolicyRepository repository;
        repository.writeConfig(appData_);
        c.breakIt(repository);
        // Clearing the caches makes the handler download the broken files instead of reusing
        // earlier downloads.
        Net::clearCaches();
        log_.clear();
        try {
            sign(kind);
            ADD_FAILURE() << "signed";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The absence of the signer's log line shows that no signing was attempted.
        EXPECT_FALSE(signerWasCalled());
    }
}

// What the platform's message signing was asked for.
struct SignRequest {
    // Fields are copied out of each platform signing call so they outlive the call.
    std::string hashAlgorithm;
    bool detached = false;
    std::vector<std::string> attributes;
};

TEST_F(PolicySigning, PolicyIdentifierReachesTheSignerBeforeTheSigningCertificate)
{
    std::vector<SignRequest> requests;
    const testpolicy::SignHookGuard guard;
    // The hook takes the place of the platform's message signing. It records every request and
    // answers 0.
    win::setSignMessageHook([&](const win::SignMessageCall& call) -> std::uint32_t {
        SignRequest request;
        request.hashAlgorithm = call.para->hashAlgorithm.objectId;
        request.detached = call.detached;
        // Attribute identifiers are kept in the order the call passed them.
        for (std::uint32_t i = 0; i < call.para->authAttrCount; ++i)
            request.attributes.push_back(call.para->authAttrs[i].objectId);
        requests.push_back(request);
        return 0;
    });
    sign(PolicyKind::AdRc);
    ASSERT_FALSE(requests.empty());
    // Every call must ask for SHA-256 and a detached signature. It must pass exactly the policy
    // identifier followed by the signing certificate.
    for (const SignRequest& request : requests) {
        EXPECT_EQ(request.hashAlgorithm, oids::kSha256);
        EXPECT_TRUE(request.detached);
        EXPECT_EQ(request.attributes,
                  (std::vector<std::string>{oids::kSignaturePolicyId, oids::kSigningCertificateV2}));
    }
}

TEST_F(PolicySigning, RefusedSigningRaisesTheSignersException)
{
    const testpolicy::SignHookGuard guard;
    // A nonzero status from the hook makes the handler raise its general signing failure.
    win::setSignMessageHook([](const win::SignMessageCall&) -> std::uint32_t { return 0x80090016; });
    try {
        sign(PolicyKind::AdRb);
        ADD_FAILURE() << "signed";
    } catch (const Exception& e) {
        // The message comes from the signature.failed entry.
        EXPECT_EQ(std::string(e.what()), getMessage("signature.failed"));
    }
}

TEST_F(PolicySigning, CertificateWithoutStoreContextRaisesTheSignersException)
{
    // The certificate is built from DER alone rather than through the store signer, and signing
    // with it throws WinException.
    const PolicyHandler handler(asn1::X509Certificate(BinaryData(TestPki::instance().signer.der())));
    EXPECT_THROW(handler.sign(BinaryData(kDocument), optionsFor(PolicyKind::AdRb)), WinException);
}

}  // namespace
