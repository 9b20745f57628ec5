/*
 * Tests CryptSigner, which signs data as CMS with a certificate selected from the host fixture's
 * MY store. Signed attributes are added before sign is called. Some cases check the finished
 * message with expectPlatformSignature. Others install RecordingSignHook, which copies each
 * request the signer passes to the platform's message-signing hook into a RecordedCall and can
 * answer with error codes, so the request fields, the size call followed by the signing call, and
 * the failure paths can be checked. A certificate with no store context raises WinException with
 * the last error text. A platform refusal raises the generic signature failure after two ERROR
 * lines. WinException and errorText are also checked directly.
 */
#include "win/CryptSigner.h"

#include "Messages.h"
#include "Oid.h"
#include "win/CertificateManager.h"
#include "win/CertificateSelector.h"
#include "win/LastError.h"
#include "win/MessageSigner.h"
#include "win/WinException.h"

#include "WinTestPki.h"
#include "support/common/LogCapture.h"
#include "support/host/HostFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace wintest;
using Bytes = std::vector<unsigned char>;


Bytes bytesOf(const BinaryData& data) { return data.bytes; }
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Which signed attributes addAttributes adds, and in which order; None adds nothing.
enum class Attrs { PolicyThenCertificate, CertificateThenPolicy, SigningTime, None };

// Signers from the personal store of the host fixture's "APPDATA": Ana (RSA)
// and Bruno (EC) with keys, Carla as a certificate file without key.
class CryptSignerTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        const auto& pki = TestPki::get();
        const auto my = env().appData() / "certstore" / "MY";
        // The PKCS #12 files use an empty password, and this fixture installs no password
        // provider. The prefixes make pick(0) the RSA signer, pick(1) the EC signer and pick(2)
        // the keyless certificate.
        writePkcs12(my / "1-ana.p12", pki.rsaSigner.get(), pki.rsaKey.get(), "");
        writePkcs12(my / "2-bruno.p12", pki.ecSigner.get(), pki.ecKey.get(), "");
        writePem(my / "3-carla.pem", pki.other.get());
    }
    void TearDown() override {
        win::setCertificateSelector(nullptr);
        HostFixture::TearDown();
    }
    static asn1::X509Certificate pick(std::size_t index) {
        // The selector stays installed until the next pick or TearDown; each pick replaces it with
        // a one-answer script.
        win::setCertificateSelector(std::make_shared<win::ScriptedSelector>(
            std::deque<std::optional<std::size_t>>{index}));
        return CertificateManager::selectCertificate();
    }
    static asn1::SignaturePolicyId policy() {
        // The 32 bytes are a fixed filler, so every call encodes the same policy.
        const std::string hash(32, '\x5A');
        return asn1::SignaturePolicyId(Oid("2.16.76.1.7.1.11.1.1"),
                                       asn1::SigPolicyHash(Oid(kSha256), hash));
    }
    // Adds the attributes of `attrs` in that order; returns the DER value of
    // each, in the same order.
    static std::vector<Bytes> addAttributes(CryptSigner& cryptSigner, Attrs attrs,
                                            const asn1::X509Certificate& signer) {
        // The expected values come from wrapping each attribute in its own SignedAttribute. That
        // gives the encoding the signer is expected to carry, produced without going through the
        // signer.
        const asn1::SignaturePolicyId policyId = policy();
        const asn1::SigningCertificateV2 certV2(signer);
        const asn1::SigningTime time("261214100000Z");
        switch (attrs) {
        case Attrs::PolicyThenCertificate:
            cryptSigner.addSignaturePolicyId(policyId);
            cryptSigner.addSigningCertificateV2(certV2);
            return {bytesOf(SignedAttribute(policyId).getValue()),
                    bytesOf(SignedAttribute(certV2).getValue())};
        case Attrs::CertificateThenPolicy:
            cryptSigner.addSigningCertificateV2(certV2);
            cryptSigner.addSignaturePolicyId(policyId);
            return {bytesOf(SignedAttribute(certV2).getValue()),
                    bytesOf(SignedAttribute(policyId).getValue())};
        case Attrs::SigningTime:
            cryptSigner.addSigningTime(time);
            return {bytesOf(SignedAttribute(time).getValue())};
        case Attrs::None:
            break;
        }
        return {};
    }

    LogCapture log_;
};

TEST_F(CryptSignerTest, SignaturesVerifyWithExactlyTheAddedAttributes) {
    struct Case {
        const char* name;
        std::size_t signer;
        bool detached;
        Attrs attrs;
        std::vector<std::string> expected;
        std::string data;
    };
    const std::string doc = "%PDF-1.7\n% bytes to sign\n";
    // Every expected list starts with content type and message digest, followed by the added
    // attributes in the order they were added. NoAttributes expects an empty list, so then not
    // even those two are present. Empty data is covered both detached and encapsulated.
    const Case cases[] = {
        {"RsaDetachedPolicyAndCertificate", 0, true, Attrs::PolicyThenCertificate,
         {kContentType, kMessageDigest, kPolicyId, kSigningCertV2}, doc},
        {"EcDetachedPolicyAndCertificate", 1, true, Attrs::PolicyThenCertificate,
         {kContentType, kMessageDigest, kPolicyId, kSigningCertV2}, doc},
        {"AddedInTheOtherOrder", 1, true, Attrs::CertificateThenPolicy,
         {kContentType, kMessageDigest, kSigningCertV2, kPolicyId}, doc},
        {"RsaEncapsulatedSigningTime", 0, false, Attrs::SigningTime,
         {kContentType, kMessageDigest, kSigningTime}, "time-stamp request bytes"},
        {"EcEncapsulatedSigningTime", 1, false, Attrs::SigningTime,
         {kContentType, kMessageDigest, kSigningTime}, "time-stamp request bytes"},
        {"NoAttributes", 0, true, Attrs::None, {}, doc},
        {"EmptyDataDetached", 1, true, Attrs::PolicyThenCertificate,
         {kContentType, kMessageDigest, kPolicyId, kSigningCertV2}, ""},
        {"EmptyDataEncapsulated", 0, false, Attrs::SigningTime,
         {kContentType, kMessageDigest, kSigningTime}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const asn1::X509Certificate signer = pick(c.signer);
        CryptSigner cryptSigner(signer, kSha256);
        const std::vector<Bytes> addedValues = addAttributes(cryptSigner, c.attrs, signer);
        const BinaryData cms = cryptSigner.sign(BinaryData(c.data), c.detached);
        // The signer's DER is passed so the check can match the certificate the signature names.
        expectPlatformSignature(cms.bytes, c.detached, bytesOf(c.data), bytesOf(signer.getEncoded()),
                                c.expected, addedValues);
        EXPECT_TRUE(log_.contains("INFO", "Assinando..."));
        EXPECT_TRUE(log_.contains("INFO", "O documento foi assinado com sucesso!"));
        // Clearing the log keeps each case's two INFO checks about its own signing.
        log_.clear();
    }
}

TEST_F(CryptSignerTest, EachAddedAttributeIsTraced) {
    const asn1::X509Certificate signer = pick(0);
    CryptSigner cryptSigner(signer, kSha256);
    // Cleared after the pick and the constructor, so only the three add calls can produce the
    // trace lines collected below.
    log_.clear();
    cryptSigner.addSignaturePolicyId(policy());
    cryptSigner.addSigningCertificateV2(asn1::SigningCertificateV2(signer));
    cryptSigner.addSigningTime(asn1::SigningTime("261214100000Z"));
    std::vector<std::string> traced;
    for (const auto& line : log_.lines()) {
        if (line.level == "TRACE") {
            traced.push_back(line.text);
            EXPECT_NE(line.source.find("src/win/CryptSigner"), std::string::npos) << line.source;
        }
    }
    EXPECT_EQ(traced, (std::vector<std::string>{
                          "Adicionando attributo assinado: SignaturePolicyId",
                          "Adicionando attributo assinado: SignatureCertificateV2",
                          "Adicionando attributo assinado: SigningTime"}));
}

TEST_F(CryptSignerTest, CertificateOutsideTheStoreRaisesWinException) {
    const auto& pki = TestPki::get();
    const auto bytes = der(pki.rsaSigner.get());
    // A certificate built from DER alone has no store context, so the signer has no key to use.
    const asn1::X509Certificate plain(BinaryData(std::string(bytes.begin(), bytes.end())));
    CryptSigner cryptSigner(plain, kSha256);
    try {
        cryptSigner.sign(BinaryData(std::string("data")), true);
        FAIL() << "no exception";
    } catch (const WinException& e) {
        EXPECT_EQ(std::string(e.what()), CryptSigner::errorText(win::kNteNoKey));
    }
    // The single line is the one the exception logs when built; the failure comes before
    // "Assinando..." is logged.
    const auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "ERROR");
    // The logged text is the message for a missing signer certificate, then ": ", then the system
    // text with its trailing CRLF.
    EXPECT_EQ(lines[0].text, getMessage("win.error.no_signer_cert") + ": Key does not exist.\r\n");
    EXPECT_NE(lines[0].source.find("include/PadesException"), std::string::npos) << lines[0].source;
    EXPECT_FALSE(log_.contains("INFO", "Assinando..."));
}

TEST_F(CryptSignerTest, PlatformRefusalRaisesSignatureFailed) {
    struct Case {
        const char* name;
        std::size_t signer;
        const char* digest;
        std::string errorText;
    };
    // Both signers here come from the store, so the failure happens at the platform: no key for
    // the keyless certificate, or an unrecognised digest OID.
    const Case cases[] = {
        {"CertificateWithoutKey", 2, kSha256, "Key does not exist.\r\n"},
        {"UnknownDigest", 0, "1.2.3.4", "Invalid algorithm specified.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        CryptSigner cryptSigner(pick(c.signer), c.digest);
        try {
            cryptSigner.sign(BinaryData(std::string("data")), true);
            FAIL() << "no exception";
        } catch (const WinException&) {
            FAIL() << "WinException";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), getMessage("signature.failed"));
        }
        std::vector<std::string> errors;
        for (const auto& line : log_.lines()) {
            if (line.level == "ERROR") errors.push_back(line.text);
        }
        EXPECT_EQ(errors, (std::vector<std::string>{"Falha ao realizar assinatura", c.errorText}));
        EXPECT_FALSE(log_.contains("INFO", "O documento foi assinado com sucesso!"));
    }
}

// One signing call as the signer made it, copied out of the platform's hook.
struct RecordedCall {
    // sizeQuery and detached come from the call itself; the remaining fields are copied from its
    // request record.
    bool sizeQuery = false;
    bool detached = false;
    std::uint32_t recordSize = 0;
    std::uint32_t encodingType = 0;
    Bytes signingCert;
    std::string hashAlgorithm;
    std::uint32_t hashParameters = 0;
    bool hashAuxInfo = false;
    std::vector<Bytes> certificates;
    std::uint32_t crlCount = 0;
    std::uint32_t authAttrCount = 0;
    bool authAttrArray = false;
    std::vector<std::string> attributeTypes;
    std::vector<std::vector<Bytes>> attributeValues;
    std::uint32_t unauthAttrCount = 0;
    std::uint32_t flags = 0;
    std::uint32_t innerContentType = 0;
    std::vector<Bytes> parts;

    // Every pointer field is copied into owned vectors, so the record can be inspected after sign
    // has returned.
    explicit RecordedCall(const win::SignMessageCall& call) {
        const win::SignMessagePara& p = *call.para;
        auto bytes = [](const unsigned char* data, std::uint32_t size) {
            // A zero size gives an empty vector without reading data, so a null pointer paired
            // with size 0 is accepted.
            return size == 0 ? Bytes() : Bytes(data, data + size);
        };
        sizeQuery = call.sizeQuery;
        detached = call.detached;
        recordSize = p.size;
        encodingType = p.msgEncodingType;
        signingCert = bytes(p.signingCert->encoded, p.signingCert->encodedSize);
        hashAlgorithm = p.hashAlgorithm.objectId;
        // Only the size of the hash parameters is kept, and only whether the auxiliary info
        // pointer is set.
        hashParameters = p.hashAlgorithm.parameters.size;
        hashAuxInfo = p.hashAuxInfo != nullptr;
        for (std::uint32_t i = 0; i < p.msgCertCount; ++i) {
            certificates.push_back(bytes(p.msgCerts[i]->encoded, p.msgCerts[i]->encodedSize));
        }
        crlCount = p.msgCrlCount;
        authAttrCount = p.authAttrCount;
        // Kept apart from the count so the test can tell "no attributes" (count 0, no array) from
        // an empty array.
        authAttrArray = p.authAttrs != nullptr;
        for (std::uint32_t i = 0; i < p.authAttrCount; ++i) {
            attributeTypes.push_back(p.authAttrs[i].objectId);
            std::vector<Bytes> values;
            for (std::uint32_t v = 0; v < p.authAttrs[i].valueCount; ++v) {
                values.push_back(bytes(p.authAttrs[i].values[v].data, p.authAttrs[i].values[v].size));
            }
            attributeValues.push_back(values);
        }
        unauthAttrCount = p.unauthAttrCount;
        flags = p.flags;
        innerContentType = p.innerContentType;
        for (std::uint32_t i = 0; i < call.partCount; ++i) {
            parts.push_back(bytes(call.parts[i], call.partSizes[i]));
        }
    }
};

// Records every signing call of the test and answers with the next of the
// given codes (0: proceed), then 0.
class RecordingSignHook {
public:
    explicit RecordingSignHook(std::vector<std::uint32_t> answers = {}) : answers_(std::move(answers)) {
        // The hook keeps this, which is why copying is deleted and the destructor uninstalls it. A
        // later sign call would otherwise reach a destroyed recorder.
        win::setSignMessageHook([this](const win::SignMessageCall& call) {
            calls.emplace_back(call);
            // Answers are used front first, and once they run out every call proceeds. With {0,
            // code}, for example, the first call proceeds and the second fails with code.
            if (answers_.empty()) return std::uint32_t{0};
            const std::uint32_t answer = answers_.front();
            answers_.erase(answers_.begin());
            return answer;
        });
    }
    ~RecordingSignHook() { win::setSignMessageHook(nullptr); }
    RecordingSignHook(const RecordingSignHook&) = delete;
    RecordingSignHook& operator=(const RecordingSignHook&) = delete;

    std::vector<RecordedCall> calls;

private:
    std::vector<std::uint32_t> answers_;
};

// The request that reaches the platform: the attributes in the order added
// (none: count 0 and no array), each with its one DER value; the digest; the
// signer as the one certificate; no CRL; the data as one part (an empty buffer
// as one part of length 0); the size call first, then the same request with
// the output buffer.
TEST_F(CryptSignerTest, RequestCarriesTheAttributesInTheOrderAdded) {
    struct Case {
        const char* name;
        std::size_t signer;
        bool detached;
        Attrs attrs;
        std::vector<std::string> types;
        std::string data;
    };
    const std::string doc = "%PDF-1.7\n% bytes to sign\n";
    const Case cases[] = {
        {"PolicyThenCertificate", 0, true, Attrs::PolicyThenCertificate, {kPolicyId, kSigningCertV2}, doc},
        {"CertificateThenPolicy", 1, true, Attrs::CertificateThenPolicy, {kSigningCertV2, kPolicyId}, doc},
        {"SigningTimeEncapsulated", 0, false, Attrs::SigningTime, {kSigningTime}, "request"},
        {"NoAttributes", 1, true, Attrs::None, {}, doc},
        {"EmptyData", 0, true, Attrs::PolicyThenCertificate, {kPolicyId, kSigningCertV2}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const asn1::X509Certificate signer = pick(c.signer);
        CryptSigner cryptSigner(signer, kSha256);
        const std::vector<Bytes> values = addAttributes(cryptSigner, c.attrs, signer);
        // Installed after the attributes are added and just before sign. The hook is destroyed at
        // the end of each iteration, so calls never leak into the next case.
        RecordingSignHook hook;
        const BinaryData cms = cryptSigner.sign(BinaryData(c.data), c.detached);
        EXPECT_FALSE(cms.bytes.empty());
        // The first call asks for the output size, and the second sends the same request with the
        // output buffer.
        ASSERT_EQ(hook.calls.size(), 2u);
        EXPECT_TRUE(hook.calls[0].sizeQuery);
        EXPECT_FALSE(hook.calls[1].sizeQuery);
        const Bytes signerDer = bytesOf(signer.getEncoded());
        for (const RecordedCall& call : hook.calls) {
            EXPECT_EQ(call.detached, c.detached);
            // The record's size field equals the size of the structure itself.
            EXPECT_EQ(call.recordSize, sizeof(win::SignMessagePara));
            EXPECT_EQ(call.encodingType, 0x00010001u);
            EXPECT_EQ(call.signingCert, signerDer);
            EXPECT_EQ(call.hashAlgorithm, kSha256);
            EXPECT_EQ(call.hashParameters, 0u);
            EXPECT_FALSE(call.hashAuxInfo);
            EXPECT_EQ(call.certificates, std::vector<Bytes>{signerDer});
            EXPECT_EQ(call.crlCount, 0u);
            EXPECT_EQ(call.authAttrCount, c.types.size());
            // No attributes must mean both a zero count and a null array.
            EXPECT_EQ(call.authAttrArray, !c.types.empty());
            EXPECT_EQ(call.attributeTypes, c.types);
            ASSERT_EQ(call.attributeValues.size(), values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                EXPECT_EQ(call.attributeValues[i], std::vector<Bytes>{values[i]}) << i;
            }
            EXPECT_EQ(call.unauthAttrCount, 0u);
            EXPECT_EQ(call.flags, 0u);
            EXPECT_EQ(call.innerContentType, 0u);
            // The data always goes as exactly one part; empty data is one part of length 0, not
            // zero parts.
            EXPECT_EQ(call.parts, std::vector<Bytes>{bytesOf(c.data)});
        }
    }
}

// Either call refused: "Falha ao realizar assinatura" once, then the system
// text of the code as it comes (empty for a code without text), and the
// "signature.failed" text; no second call after a failed size call.
TEST_F(CryptSignerTest, RefusedCallLogsItsErrorTextOnce) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> answers;
        std::size_t calls;
        std::string errorText;
    };
    // A failed size call ends signing after one call. A failure on the second call comes after
    // both calls. 0xDEADBEEF stands for a code the system has no text for, and it still logs a
    // second ERROR line, an empty one.
    const Case cases[] = {
        {"SizeCallFails", {win::kNteBadData}, 1, "Bad Data.\r\n"},
        {"SecondCallFails", {0, win::kErrorNotEnoughMemory}, 2,
         "Not enough memory resources are available to process this command.\r\n"},
        {"CodeWithoutText", {0xDEADBEEF}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CryptSigner cryptSigner(pick(0), kSha256);
        cryptSigner.addSignaturePolicyId(policy());
        // Cleared after the policy is added, so the INFO count below sees only what sign logs.
        log_.clear();
        RecordingSignHook hook(c.answers);
        try {
            cryptSigner.sign(BinaryData(std::string("data")), true);
            FAIL() << "no exception";
        } catch (const WinException&) {
            FAIL() << "WinException";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), getMessage("signature.failed"));
        }
        EXPECT_EQ(hook.calls.size(), c.calls);
        std::vector<std::string> errors;
        for (const auto& line : log_.lines()) {
            if (line.level == "ERROR") errors.push_back(line.text);
        }
        EXPECT_EQ(errors, (std::vector<std::string>{"Falha ao realizar assinatura", c.errorText}));
        // The success line never appears, so the only INFO line is the start message.
        EXPECT_EQ(log_.count("INFO"), 1u);  // "Assinando..." only
        EXPECT_TRUE(log_.contains("INFO", "Assinando..."));
    }
}

// The message is the thread's last error text; the log line names the
// context, with ": " only when there is one.
TEST_F(CryptSignerTest, WinExceptionTakesTheLastErrorText) {
    struct Case {
        const char* name;
        std::uint32_t lastError;
        std::string context;
        std::string logged;
    };
    const Case cases[] = {
        {"WithContext", win::kErrorAccessDenied, "Abrindo chave", "Abrindo chave: Access is denied.\r\n"},
        {"WithoutContext", win::kNteBadAlgId, "", "Invalid algorithm specified.\r\n"},
        {"CodeWithoutText", 0xDEADBEEF, "Contexto", "Contexto: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        // The exception reads the thread's last error when it is built, so the code must be set
        // first.
        win::setLastError(c.lastError);
        const WinException e(c.context);
        EXPECT_EQ(std::string(e.what()), CryptSigner::errorText(c.lastError));
        const auto lines = log_.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, "ERROR");
        // With an empty context only the system text is logged. With a context and an unknown
        // code, "Contexto: " is logged with nothing after it.
        EXPECT_EQ(lines[0].text, c.logged);
        EXPECT_NE(lines[0].source.find("include/PadesException"), std::string::npos) << lines[0].source;
        const WinException copy(e);
        EXPECT_EQ(std::string(copy.what()), std::string(e.what()));
        // Copying the exception logs nothing more; only construction logs.
        EXPECT_EQ(log_.lines().size(), 1u);
    }
}

TEST(CryptSignerErrorText, SystemTextsAndUnknownCodes) {
    EXPECT_EQ(CryptSigner::errorText(win::kErrorCancelled), "The operation was canceled by the user.\r\n");
    // A code without system text gives an empty string, not a placeholder.
    EXPECT_EQ(CryptSigner::errorText(0xDEADBEEF), "");
    // lastErrorText reads the thread's current last error, which is set just before.
    win::setLastError(win::kErrorAccessDenied);
    EXPECT_EQ(WinException::lastErrorText(), "Access is denied.\r\n");
}

}  // namespace
