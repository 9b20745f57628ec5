#include "win/CertStore.h"
#include "win/LastError.h"
#include "win/MessageSigner.h"
#include "win/PasswordProvider.h"

#include "WinTestPki.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace wintest;
using Bytes = std::vector<unsigned char>;


// Personal-store contexts with their keys, loaded from PKCS #12 files.
class MessageSignerTest : public ::testing::Test {
protected:
    // The shared folder also holds files from earlier calls, so the wanted context is picked by
    // comparing its DER. It is duplicated because enumeration releases each context as it moves
    // on, and because the store is then closed. The result is null if nothing matches. An empty
    // password needs no provider.
    static win::PCCertContext personal(X509* cert, EVP_PKEY* key, const char* file) {
        writePkcs12(folder().my() / file, cert, key, "");
        win::HCertStore store = win::openSystemStore("MY");
        win::PCCertContext found = nullptr;
        for (win::PCCertContext c = win::enumCertificatesInStore(store, nullptr); c != nullptr;
             c = win::enumCertificatesInStore(store, c)) {
            const Bytes bytes(c->encoded, c->encoded + c->encodedSize);
            if (bytes == der(cert)) found = win::duplicateCertificateContext(c);
        }
        win::closeStore(store);
        return found;
    }
    // A function-local static is built on first use and lasts until the program exits, so the
    // files behind the suite's contexts stay in place for all tests.
    static StoreFolder& folder() {
        static StoreFolder f;
        return f;
    }
    static void SetUpTestSuite() {
        const auto& pki = TestPki::get();
        rsa_ = personal(pki.rsaSigner.get(), pki.rsaKey.get(), "rsa.p12");
        ec_ = personal(pki.ecSigner.get(), pki.ecKey.get(), "ec.p12");
        noKey_ = personal(pki.other.get(), nullptr, "other.p12");
    }
    static void TearDownTestSuite() {
        // A context left null because it was not found is accepted by freeCertificateContext.
        for (auto c : {rsa_, ec_, noKey_}) win::freeCertificateContext(c);
    }

    static win::SignMessagePara para(win::PCCertContext signer, const win::PCCertContext* certs,
                                     const std::vector<win::CryptAttribute>& attrs,
                                     const char* digest = kSha256) {
        // Value-initialisation leaves the CRL count, the inner content type and the other unset
        // fields at zero, which RefusedRequests changes one at a time.
        win::SignMessagePara p{};
        p.size = sizeof p;
        p.msgEncodingType = win::kX509AsnEncoding | win::kPkcs7AsnEncoding;
        p.signingCert = signer;
        p.hashAlgorithm.objectId = digest;
        // One certificate is embedded, so certs must point to at least one context.
        p.msgCertCount = 1;
        p.msgCerts = certs;
        p.authAttrCount = static_cast<std::uint32_t>(attrs.size());
        // With no attributes the pointer is null rather than pointing into an empty vector.
        p.authAttrs = attrs.empty() ? nullptr : attrs.data();
        return p;
    }

    // The two-call protocol: size first, then the signature.
    static Bytes sign(const win::SignMessagePara& p, bool detached, const Bytes& data) {
        const unsigned char* parts[] = {data.data()};
        const std::uint32_t sizes[] = {static_cast<std::uint32_t>(data.size())};
        std::uint32_t size = 0;
        // The first call, with a null buffer, only reports the needed size. Either failure returns
        // empty output, which the tests treat as refusal, with the last error left by signMessage.
        if (!win::signMessage(&p, detached, 1, parts, sizes, nullptr, &size)) return {};
        Bytes out(size);
        const std::uint32_t estimated = size;
        if (!win::signMessage(&p, detached, 1, parts, sizes, out.data(), &size)) return {};
        EXPECT_LE(size, estimated);
        // The second call may write fewer bytes than it estimated, so out is cut to the size
        // written.
        out.resize(size);
        return out;
    }

    static inline win::PCCertContext rsa_ = nullptr;
    static inline win::PCCertContext ec_ = nullptr;
    static inline win::PCCertContext noKey_ = nullptr;
};

// Attribute values (complete DER) in the shape the signer's callers hand over.
const Bytes kPolicyValue = {0x30, 0x06, 0x06, 0x04, 0x2A, 0x03, 0x04, 0x05};
const Bytes kCertValue = {0x30, 0x03, 0x30, 0x01, 0x00};
const Bytes kTimeValue = {0x17, 0x0D, '2', '6', '1', '2', '1', '4', '1', '0', '0', '0', '0', '0', 'Z'};

// The blob points into b without copying, so b must outlive it; the constants above are globals.
win::CryptBlob blobOf(const Bytes& b) { return {static_cast<std::uint32_t>(b.size()), b.data()}; }

TEST_F(MessageSignerTest, SignaturesVerifyAndCarryExactlyTheGivenAttributes) {
    const win::CryptBlob policy = blobOf(kPolicyValue), cert = blobOf(kCertValue),
                         time = blobOf(kTimeValue);
    struct Case {
        const char* name;
        win::PCCertContext* signer;
        bool detached;
        std::vector<win::CryptAttribute> attrs;
        std::vector<std::string> expected;
        Bytes data;
    };
    const Bytes doc = {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n', 0x00, 0xFF};
    // expected lists content type and message digest first, then the added types in the order
    // given, which matches how addedValues are paired. DER order is checked inside
    // expectPlatformSignature. No attributes means no signed attributes at all, not just the two
    // automatic ones.
    const Case cases[] = {
        {"RsaDetachedPolicyThenCertificate", &rsa_, true,
         {{kPolicyId, 1, &policy}, {kSigningCertV2, 1, &cert}},
         {kContentType, kMessageDigest, kPolicyId, kSigningCertV2}, doc},
        {"EcDetachedCertificateThenPolicy", &ec_, true,
         {{kSigningCertV2, 1, &cert}, {kPolicyId, 1, &policy}},
         {kContentType, kMessageDigest, kSigningCertV2, kPolicyId}, doc},
        {"RsaEncapsulatedSigningTime", &rsa_, false, {{kSigningTime, 1, &time}},
         {kContentType, kMessageDigest, kSigningTime}, doc},
        {"EcEncapsulatedSigningTime", &ec_, false, {{kSigningTime, 1, &time}},
         {kContentType, kMessageDigest, kSigningTime}, doc},
        {"NoAttributesSignsTheContent", &rsa_, true, {}, {}, doc},
        {"EmptyDataDetached", &ec_, true, {{kPolicyId, 1, &policy}},
         {kContentType, kMessageDigest, kPolicyId}, {}},
        {"EmptyDataEncapsulated", &rsa_, false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The signer itself is the only embedded certificate.
        const win::PCCertContext certs[] = {*c.signer};
        const Bytes cms = sign(para(*c.signer, certs, c.attrs), c.detached, c.data);
        ASSERT_FALSE(cms.empty()) << win::getLastError();
        std::vector<Bytes> added;
        for (const auto& attr : c.attrs) {
            // Only the first value of each attribute is taken; every attribute here has exactly
            // one.
            added.emplace_back(attr.values[0].data, attr.values[0].data + attr.values[0].size);
        }
        expectPlatformSignature(cms, c.detached, c.data,
                                Bytes((*c.signer)->encoded, (*c.signer)->encoded + (*c.signer)->encodedSize),
                                c.expected, added);
        // Detached signatures do not verify over other data.
        if (c.detached) {
            Bytes changed = c.data;
            // One extra byte is enough to break a detached signature.
            changed.push_back('x');
            EXPECT_FALSE(inspectCms(cms, changed).verified);
        }
    }
}

TEST_F(MessageSignerTest, AttributesAreEncodedInDerOrderWhateverTheOrderGiven) {
    const win::CryptBlob policy = blobOf(kPolicyValue), cert = blobOf(kCertValue),
                         time = blobOf(kTimeValue);
    const std::vector<win::CryptAttribute> forward = {
        {kPolicyId, 1, &policy}, {kSigningCertV2, 1, &cert}, {kSigningTime, 1, &time}};
    const std::vector<win::CryptAttribute> backward(forward.rbegin(), forward.rend());
    const win::PCCertContext certs[] = {rsa_};
    const Bytes data = {'d', 'o', 'c'};
    // PKCS #1 v1.5 signatures are deterministic: the same signed set gives the same bytes.
    const Bytes one = sign(para(rsa_, certs, forward), true, data);
    const Bytes two = sign(para(rsa_, certs, backward), true, data);
    ASSERT_FALSE(one.empty());
    // Equal bytes show that the attribute set is sorted before signing, whatever order it was
    // given in.
    EXPECT_EQ(one, two);
    const CmsSummary s = inspectCms(one, data);
    EXPECT_TRUE(s.verified);
    // Lengths decide here: 0x14 (certificate), 0x17 (policy), 0x18 (content type),
    // 0x1C (signing time), 0x2F (message digest).
    EXPECT_EQ(s.signedAttributes, (std::vector<std::string>{kSigningCertV2, kPolicyId, kContentType,
                                                            kSigningTime, kMessageDigest}));
}

// The legacy-encrypted file is opened through the provider. The provider is removed before
// signing, so the key must already be held by the context.
TEST_F(MessageSignerTest, KeyFromALegacyEncryptedFileSigns) {
    const auto& pki = TestPki::get();
    StoreFolder folder;
    win::setPasswordProvider(std::make_shared<win::CallbackPasswordProvider>(
        [](const std::string&, win::Secret& out) {
            out = win::Secret("legacy-pw");
            return true;
        }));
    writeLegacyPkcs12(folder.my() / "legacy.pfx", pki.rsaSigner.get(), pki.rsaKey.get(), "legacy-pw");
    win::HCertStore store = win::openSystemStore("MY");
    ASSERT_NE(store, nullptr);
    win::PCCertContext ctx = win::enumCertificatesInStore(store, nullptr);
    // The context outlives its store and is freed at the end of the test.
    win::closeStore(store);
    win::setPasswordProvider(nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(win::certificateHasPrivateKey(ctx));
    const win::PCCertContext certs[] = {ctx};
    const Bytes data = {'x'};
    const Bytes cms = sign(para(ctx, certs, {}), true, data);
    EXPECT_TRUE(inspectCms(cms, data).verified);
    win::freeCertificateContext(ctx);
}

// Accepted OIDs include the one in kSha256, and the signer's digest algorithm echoes the OID
// given. An unaccepted OID or a string that is not an OID fails with kNteBadAlgId and gives no
// output.
TEST_F(MessageSignerTest, DigestAlgorithms) {
    struct Case {
        const char* oid;
        bool ok;
    };
    const Case cases[] = {{"1.3.14.3.2.26", true},        {"2.16.840.1.101.3.4.2.1", true},
                          {"2.16.840.1.101.3.4.2.2", true}, {"2.16.840.1.101.3.4.2.3", true},
                          {"1.2.840.113549.2.5", false},    {"not an oid", false}};
    const Bytes data = {1, 2, 3};
    for (const auto& c : cases) {
        for (win::PCCertContext signer : {rsa_, ec_}) {
            SCOPED_TRACE(c.oid);
            const win::PCCertContext certs[] = {signer};
            const Bytes cms = sign(para(signer, certs, {}, c.oid), true, data);
            if (c.ok) {
                const CmsSummary s = inspectCms(cms, data);
                EXPECT_TRUE(s.verified);
                EXPECT_EQ(s.digestOid, c.oid);
            } else {
                EXPECT_TRUE(cms.empty());
                EXPECT_EQ(win::getLastError(), win::kNteBadAlgId);
            }
        }
    }
}

TEST_F(MessageSignerTest, RefusedRequests) {
    const Bytes empty;
    const Bytes notOne = {0x04, 0x05, 0x01};
    const win::CryptBlob policy = blobOf(kPolicyValue), emptyValue = blobOf(empty),
                         brokenValue = blobOf(notOne), digestValue = blobOf(kPolicyValue);
    struct Case {
        const char* name;
        win::PCCertContext signer;
        std::vector<win::CryptAttribute> attrs;
        void (*tweak)(win::SignMessagePara&);
        std::uint32_t error;
    };
    const Case cases[] = {
        {"CertificateWithoutKey", noKey_, {}, nullptr, win::kNteNoKey},
        {"NoSigner", nullptr, {}, nullptr, win::kErrorInvalidParameter},
        {"EmptyAttributeValue", rsa_, {{kPolicyId, 1, &emptyValue}}, nullptr,
         win::kErrorInvalidParameter},
        {"TruncatedAttributeValue", rsa_, {{kPolicyId, 1, &brokenValue}}, nullptr,
         win::kErrorInvalidParameter},
        {"AttributeWithoutValue", rsa_, {{kPolicyId, 0, &policy}}, nullptr,
         win::kErrorInvalidParameter},
        {"SecondMessageDigest", rsa_, {{kMessageDigest, 1, &digestValue}}, nullptr,
         win::kErrorInvalidParameter},
        {"CrlRequested", rsa_, {}, [](win::SignMessagePara& p) { p.msgCrlCount = 1; },
         win::kErrorInvalidParameter},
        {"WrongRecordSize", rsa_, {}, [](win::SignMessagePara& p) { p.size = 68; },
         win::kErrorInvalidParameter},
        {"OtherInnerContent", rsa_, {}, [](win::SignMessagePara& p) { p.innerContentType = 2; },
         win::kErrorInvalidParameter},
    };
    const Bytes data = {1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Falling back to rsa_ keeps the certificate array valid, so NoSigner fails only because
        // the signing certificate is missing.
        const win::PCCertContext certs[] = {c.signer ? c.signer : rsa_};
        win::SignMessagePara p = para(c.signer, certs, c.attrs);
        // The tweak runs after para, so it overrides one field of an otherwise valid request.
        if (c.tweak) c.tweak(p);
        win::setLastError(0);
        // The size call is the one that should fail, and sign then returns empty output without a
        // second call.
        EXPECT_TRUE(sign(p, true, data).empty());
        EXPECT_EQ(win::getLastError(), c.error);
    }
}

// The hook sees each call as made, before any work; its non-zero answer
// (or a throw) fails the call with that last error, and removing it lets
// signing proceed.
TEST_F(MessageSignerTest, SigningHookSeesAndMayRefuseEachCall) {
    struct Case {
        const char* name;
        bool throws;
        std::uint32_t answer;
        bool signs;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"Proceeds", false, 0, true, win::kErrorSuccess},
        {"Refuses", false, win::kNteBadData, false, win::kNteBadData},
        {"Throws", true, 0, false, win::kErrorNotEnoughMemory},
    };
    const win::PCCertContext certs[] = {rsa_};
    const win::SignMessagePara p = para(rsa_, certs, {});
    const Bytes data = {'a', 'b'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> sizeQueries;
        // The hook checks that it receives the caller's own request pointer and parts, and it
        // records whether each call is a size query.
        win::setSignMessageHook([&](const win::SignMessageCall& call) -> std::uint32_t {
            EXPECT_EQ(call.para, &p);
            EXPECT_TRUE(call.detached);
            EXPECT_EQ(call.partCount, 1u);
            EXPECT_EQ(Bytes(call.parts[0], call.parts[0] + call.partSizes[0]), data);
            sizeQueries.push_back(call.sizeQuery);
            // A throw from the hook becomes kErrorNotEnoughMemory for the caller.
            if (c.throws) throw std::runtime_error("hook failed");
            return c.answer;
        });
        win::setLastError(0);
        const Bytes signature = sign(p, true, data);
        EXPECT_EQ(!signature.empty(), c.signs);
        EXPECT_EQ(win::getLastError(), c.error);
        // A refused size call ends the two-call protocol.
        const std::vector<bool> expectedCalls =
            c.signs ? std::vector<bool>{true, false} : std::vector<bool>{true};
        EXPECT_EQ(sizeQueries, expectedCalls);
    }
    win::setSignMessageHook(nullptr);
    // With the hook removed, the same request signs again.
    EXPECT_FALSE(sign(p, true, data).empty());
}

TEST_F(MessageSignerTest, DetachedPartsAreSignedAsTheirConcatenation) {
    const win::CryptBlob policy = blobOf(kPolicyValue);
    const Bytes whole = {'%', 'P', 'D', 'F', 0x00, 0xFF, 'x', 'y', 'z'};
    // The parts are 4 + 0 + 2 + 3 = 9 bytes, which cover whole exactly and in order.
    const unsigned char* parts[] = {whole.data(), nullptr, whole.data() + 4, whole.data() + 6};
    const std::uint32_t sizes[] = {4, 0, 2, 3};  // an empty part may be null
    const std::vector<win::CryptAttribute> withPolicy = {{kPolicyId, 1, &policy}}, without;
    for (win::PCCertContext signer : {rsa_, ec_}) {
        for (const auto* attrs : {&withPolicy, &without}) {
            SCOPED_TRACE(std::string(signer == rsa_ ? "rsa" : "ec") + (attrs->empty() ? " without" : " with attributes"));
            const win::PCCertContext certs[] = {signer};
            const win::SignMessagePara p = para(signer, certs, *attrs);
            std::uint32_t size = 0;
            ASSERT_TRUE(win::signMessage(&p, true, 4, parts, sizes, nullptr, &size));
            const std::uint32_t estimated = size;
            Bytes out(size);
            ASSERT_TRUE(win::signMessage(&p, true, 4, parts, sizes, out.data(), &size));
            EXPECT_LE(size, estimated);
            out.resize(size);
            EXPECT_TRUE(inspectCms(out, whole).verified);
            Bytes other = whole;
            // The changed byte lies in the last part, so every part counts.
            other.back() = 'Z';
            EXPECT_FALSE(inspectCms(out, other).verified);
        }
    }
}

TEST_F(MessageSignerTest, OutputBufferSizes) {
    const win::PCCertContext certs[] = {ec_};
    const win::SignMessagePara p = para(ec_, certs, {});
    const Bytes data(1000, 'a');
    // The two parts hold 10 + 990 = 1000 bytes.
    const unsigned char* parts[] = {data.data(), data.data() + 10};
    const std::uint32_t sizes[] = {10, 990};
    std::uint32_t size = 0;
    ASSERT_TRUE(win::signMessage(&p, false, 2, parts, sizes, nullptr, &size));
    Bytes small(10);
    std::uint32_t smallSize = 10;
    // A 10-byte buffer is too small, so the call fails with kErrorMoreData and writes the needed
    // size into smallSize.
    EXPECT_FALSE(win::signMessage(&p, false, 2, parts, sizes, small.data(), &smallSize));
    EXPECT_EQ(win::getLastError(), win::kErrorMoreData);
    EXPECT_GT(smallSize, 10u);
    Bytes out(size);
    ASSERT_TRUE(win::signMessage(&p, false, 2, parts, sizes, out.data(), &size));
    out.resize(size);
    // With no detached content given, the check uses the encapsulated content, which must be the
    // two parts joined.
    const CmsSummary s = inspectCms(out);
    EXPECT_TRUE(s.verified);
    EXPECT_EQ(s.content, data) << "the parts are signed as one message";
    // A null request and a null size pointer are both refused; their errors are not checked.
    EXPECT_FALSE(win::signMessage(nullptr, false, 0, nullptr, nullptr, nullptr, &size));
    EXPECT_FALSE(win::signMessage(&p, false, 0, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
