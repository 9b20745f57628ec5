#include "win/CryptSigner.h"

#include "Messages.h"
#include "Oid.h"
#include "win/CertificateManager.h"
#include "win/CertificateSelector.h"
#include "win/LastError.h"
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

// Signers from the personal store of the host fixture's "APPDATA": Ana (RSA)
// and Bruno (EC) with keys, Carla as a certificate file without key.
class CryptSignerTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        const auto& pki = TestPki::get();
        const auto my = env().appData() / "certstore" / "MY";
        writePkcs12(my / "1-ana.p12", pki.rsaSigner.get(), pki.rsaKey.get(), "");
        writePkcs12(my / "2-bruno.p12", pki.ecSigner.get(), pki.ecKey.get(), "");
        writePem(my / "3-carla.pem", pki.other.get());
    }
    void TearDown() override {
        win::setCertificateSelector(nullptr);
        HostFixture::TearDown();
    }
    static asn1::X509Certificate pick(std::size_t index) {
        win::setCertificateSelector(std::make_shared<win::ScriptedSelector>(
            std::deque<std::optional<std::size_t>>{index}));
        return CertificateManager::selectCertificate();
    }
    static asn1::SignaturePolicyId policy() {
        const std::string hash(32, '\x5A');
        return asn1::SignaturePolicyId(Oid("2.16.76.1.7.1.11.1.1"),
                                       asn1::SigPolicyHash(Oid(kSha256), hash));
    }

    LogCapture log_;
};

enum class Attrs { PolicyThenCertificate, CertificateThenPolicy, SigningTime, None };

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
        std::vector<Bytes> addedValues;
        const asn1::SignaturePolicyId policyId = policy();
        const asn1::SigningCertificateV2 certV2(signer);
        const asn1::SigningTime time("261214100000Z");
        switch (c.attrs) {
        case Attrs::PolicyThenCertificate:
            cryptSigner.addSignaturePolicyId(policyId);
            cryptSigner.addSigningCertificateV2(certV2);
            addedValues = {bytesOf(SignedAttribute(policyId).getValue()),
                           bytesOf(SignedAttribute(certV2).getValue())};
            break;
        case Attrs::CertificateThenPolicy:
            cryptSigner.addSigningCertificateV2(certV2);
            cryptSigner.addSignaturePolicyId(policyId);
            addedValues = {bytesOf(SignedAttribute(certV2).getValue()),
                           bytesOf(SignedAttribute(policyId).getValue())};
            break;
        case Attrs::SigningTime:
            cryptSigner.addSigningTime(time);
            addedValues = {bytesOf(SignedAttribute(time).getValue())};
            break;
        case Attrs::None:
            break;
        }
        const BinaryData cms = cryptSigner.sign(BinaryData(c.data), c.detached);
        expectPlatformSignature(cms.bytes, c.detached, bytesOf(c.data), bytesOf(signer.getEncoded()),
                                c.expected, addedValues);
        EXPECT_TRUE(log_.contains("INFO", "Assinando..."));
        EXPECT_TRUE(log_.contains("INFO", "O documento foi assinado com sucesso!"));
        log_.clear();
    }
}

TEST_F(CryptSignerTest, EachAddedAttributeIsTraced) {
    const asn1::X509Certificate signer = pick(0);
    CryptSigner cryptSigner(signer, kSha256);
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
    const asn1::X509Certificate plain(BinaryData(std::string(bytes.begin(), bytes.end())));
    CryptSigner cryptSigner(plain, kSha256);
    try {
        cryptSigner.sign(BinaryData(std::string("data")), true);
        FAIL() << "no exception";
    } catch (const WinException& e) {
        EXPECT_EQ(std::string(e.what()), CryptSigner::errorText(win::kNteNoKey));
    }
    const auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "ERROR");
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

TEST(CryptSignerErrorText, SystemTextsAndUnknownCodes) {
    EXPECT_EQ(CryptSigner::errorText(win::kErrorCancelled), "The operation was canceled by the user.\r\n");
    EXPECT_EQ(CryptSigner::errorText(0xDEADBEEF), "");
    win::setLastError(win::kErrorAccessDenied);
    EXPECT_EQ(WinException::lastErrorText(), "Access is denied.\r\n");
}

}  // namespace
