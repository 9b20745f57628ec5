/*
 * Tests the certificate manager's search and selection over the stores MY, CA and ROOT, which are
 * folders of certificate files under the host fixture's APPDATA. findCertificates opens all three
 * stores on every search, logging one trace line per store. It returns every match, duplicates
 * included, each with its store context. It throws not-found (also logged as an error) when
 * nothing matches, invalid-name for a null name, and a store exception that raises one host alert
 * when a store cannot be opened. selectCertificate goes through the installed selector. Teardown
 * checks log lines, diagnostics and alert texts for the password before resetting the globals.
 */
#include "win/CertificateManager.h"

#include "Messages.h"
#include "win/CertificateSelector.h"
#include "win/Diagnostics.h"
#include "win/PasswordProvider.h"

#include "WinTestPki.h"
#include "support/common/LogCapture.h"
#include "support/host/HostFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace wintest;
namespace fs = std::filesystem;

constexpr const char* kPassword = "manager-test-pw";

// The host stand-in (for the store alert) with the certificate stores in its
// "APPDATA" folder; every log line and stand-in diagnostic is recorded and
// checked for the password at the end.
class CertificateManagerTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        win::setDiagnosticSink([this](const std::string& line) { diagnostics_.push_back(line); });
        win::setPasswordProvider(std::make_shared<win::CallbackPasswordProvider>(
            [](const std::string&, win::Secret& out) {
                out = win::Secret(kPassword);
                return true;
            }));
    }
    void TearDown() override {
        // These scans run before the globals are reset and before the host fixture tears down,
        // while the log, the diagnostics and the alerts are all still held.
        for (const auto& line : log_.lines()) EXPECT_EQ(line.text.find(kPassword), std::string::npos);
        for (const auto& line : diagnostics_) EXPECT_EQ(line.find(kPassword), std::string::npos);
        for (const auto& shown : ui().alerts()) {
            EXPECT_EQ(shown.request.message.find(kPassword), std::string::npos);
        }
        win::setCertificateSelector(nullptr);
        win::setPasswordProvider(nullptr);
        win::setDiagnosticSink(nullptr);
        HostFixture::TearDown();
    }
    // Each store is a folder, so putting a plain file at this path is enough to make opening that
    // store fail.
    fs::path store(const char* name) { return env().appData() / "certstore" / name; }

    // The layout the searches rely on: the RSA signer with its key in MY and again as a plain copy
    // in CA, the intermediate in both CA and ROOT, and the root only in ROOT. The keyless
    // certificate is in no store.
    void fillStores() {
        const auto& pki = TestPki::get();
        writePkcs12(store("MY") / "ana.p12", pki.rsaSigner.get(), pki.rsaKey.get(), kPassword);
        writePem(store("CA") / "ana.pem", pki.rsaSigner.get());
        writeFile(store("CA") / "intermediate.cer", der(pki.ca.get()));
        writeFile(store("ROOT") / "intermediate.cer", der(pki.ca.get()));
        writeFile(store("ROOT") / "root.cer", der(pki.root.get()));
    }

    LogCapture log_;
    std::vector<std::string> diagnostics_;
};

TEST_F(CertificateManagerTest, FindsEveryStoreInOrderAndKeepsDuplicates) {
    fillStores();
    const auto& pki = TestPki::get();
    struct Case {
        const char* name;
        X509* subject;
        std::size_t count;
        bool firstHasKey;
    };
    // count includes every store holding the subject. firstHasKey is true only when MY, the first
    // store searched, holds the keyed copy.
    const Case cases[] = {
        {"OnlyInRoot", pki.root.get(), 1, false},
        {"InMyThenCa", pki.rsaSigner.get(), 2, true},
        {"SameCertificateInCaAndRoot", pki.ca.get(), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = CertificateManager::findCertificates(X509_get_subject_name(c.subject));
        ASSERT_EQ(found.size(), c.count);
        const auto expected = der(c.subject);
        for (const auto& cert : found) {
            EXPECT_EQ(cert.getEncoded(), std::string(expected.begin(), expected.end()));
            ASSERT_NE(cert.getCertContext(), nullptr);
            // Matches from different stores compare equal even when one has a key and the other
            // does not. Equality therefore follows the certificate bytes, not the context.
            EXPECT_TRUE(cert == found.front());
        }
        EXPECT_EQ(win::certificateHasPrivateKey(found.front().getCertContext()), c.firstHasKey);
    }
    // Three stores opened per search, each announced.
    std::size_t opened = 0;
    for (const auto& line : log_.lines()) {
        if (line.text == "Opening the Certificate Store") {
            ++opened;
            EXPECT_EQ(line.level, "TRACE");
            EXPECT_NE(line.source.find("src/win/CertificateManager"), std::string::npos) << line.source;
        }
    }
    // Three searches of three stores each give 9. Every search opens all stores even after an
    // early match.
    EXPECT_EQ(opened, 9u);
    EXPECT_TRUE(ui().alerts().empty());
}

// Within a store the certificates come in the store's order (file names): a
// renewed intermediate under the same subject is found next to the old one,
// and both are kept although they are different certificates.
TEST_F(CertificateManagerTest, SeveralCertificatesOfOneSubjectKeepTheStoreOrder) {
    const auto& pki = TestPki::get();
    // The renewed certificate has the intermediate's subject and key but its own serial, so its
    // DER differs from the intermediate's.
    const Cert renewed = makeCert("CN=Test Intermediate,O=Quorvel Test", 0x77, pki.caKey.get(),
                                  pki.root.get(), pki.rootKey.get(), true);
    writeFile(store("CA") / "b-intermediate.cer", der(pki.ca.get()));
    writePem(store("CA") / "a-renewed.pem", renewed.get());
    writeFile(store("ROOT") / "intermediate.cer", der(pki.ca.get()));
    const auto found = CertificateManager::findCertificates(X509_get_subject_name(pki.ca.get()));
    // File names set the order within CA ("a-renewed" before "b-intermediate"), and ROOT's copy
    // comes after all of CA.
    const std::vector<std::vector<unsigned char>> expected = {der(renewed.get()), der(pki.ca.get()),
                                                              der(pki.ca.get())};
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].getEncoded(), std::string(expected[i].begin(), expected[i].end())) << i;
    }
    // Different certificates under one subject compare unequal, while the same bytes from CA and
    // ROOT compare equal.
    EXPECT_FALSE(found[0] == found[1]);
    EXPECT_TRUE(found[1] == found[2]);
}

TEST_F(CertificateManagerTest, SubjectInNoStoreIsNotFound) {
    fillStores();
    const auto& pki = TestPki::get();
    try {
        CertificateManager::findCertificates(X509_get_subject_name(pki.other.get()));
        FAIL() << "no exception";
    } catch (const NotFoundCertificateException& e) {
        // The message gives the searched subject in slash form, and the same text is logged at
        // ERROR.
        const std::string expected =
            "Não foi encontrado nenhum certificado na windows store com o nome: "
            "/CN=Carla Other/O=Quorvel Test";
        EXPECT_EQ(std::string(e.what()), expected);
        EXPECT_TRUE(log_.contains("ERROR", expected));
    }
    // Empty stores: the same.
    fs::remove_all(env().appData() / "certstore");
    EXPECT_THROW(CertificateManager::findCertificates(X509_get_subject_name(pki.root.get())),
                 NotFoundCertificateException);
}

// A name that cannot be encoded ends the search before any store is opened.
TEST_F(CertificateManagerTest, NameThatCannotBeEncodedOpensNoStore) {
    fillStores();
    // A null name stands for one that cannot be encoded.
    EXPECT_THROW(CertificateManager::findCertificates(nullptr), InvalidX509NameException);
    EXPECT_FALSE(log_.contains("TRACE", "Opening the Certificate Store"));
    EXPECT_TRUE(ui().alerts().empty());
}

TEST_F(CertificateManagerTest, StoreThatCannotBeOpenedAlertsOncePerOpening) {
    fillStores();
    const auto& pki = TestPki::get();
    struct Case {
        const char* name;
        const char* brokenStore;
        bool select;
    };
    const Case cases[] = {
        {"SearchStopsAtCa", "CA", false},
        {"SearchStopsAtRoot", "ROOT", false},
        {"SelectionWithoutPersonalStore", "MY", true},
    };
    // Each case moves one store folder aside, puts a file in its place, and restores the folder at
    // the end, so the next case starts with all stores intact.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the alerts lets each case count only its own alert.
        ui().clear();
        const fs::path saved = env().appData() / "saved";
        fs::rename(store(c.brokenStore), saved);
        writeFile(store(c.brokenStore), std::string("a file where the folder should be"));
        try {
            if (c.select) {
                CertificateManager::selectCertificate();
            } else {
                CertificateManager::findCertificates(X509_get_subject_name(pki.root.get()));
            }
            FAIL() << "no exception";
        } catch (const CantOpenStoreException& e) {
            // The search throws at the broken store instead of going on to the remaining ones, and
            // a selection fails on a broken MY.
            EXPECT_EQ(std::string(e.what()), getMessage("win.error.open_cert_store"));
        }
        ASSERT_EQ(ui().alerts().size(), 1u);
        const auto& alert = ui().alerts()[0].request;
        EXPECT_EQ(alert.title, "Erro obtendo certificado");
        EXPECT_EQ(alert.message, "Falha ao abrir o repositório de certificados");
        EXPECT_EQ(alert.kind, 1);
        EXPECT_EQ(alert.buttonSet, 1);
        fs::remove(store(c.brokenStore));
        fs::rename(saved, store(c.brokenStore));
    }
    // An unknown store name is refused the same way.
    EXPECT_THROW(CertificateManager::openStore("NOT-A-STORE"), CantOpenStoreException);
}

// The alert belongs to the failed opening, not to the exception object:
// copies of the exception show none.
TEST_F(CertificateManagerTest, CopiedStoreExceptionShowsNoFurtherAlert) {
    // Building the exception raises the alert by itself, with no store involved, which is why one
    // alert is already present.
    const CantOpenStoreException original;
    ASSERT_EQ(ui().alerts().size(), 1u);
    const CantOpenStoreException copy(original);
    // what() read through a base reference gives the same message.
    const Exception& asFamily = copy;
    EXPECT_EQ(std::string(asFamily.what()), getMessage("win.error.open_cert_store"));
    EXPECT_EQ(ui().alerts().size(), 1u);
}

TEST_F(CertificateManagerTest, SelectionGivesTheChosenCertificateWithItsContext) {
    fillStores();
    const auto& pki = TestPki::get();
    // The "zz-" prefix puts the keyless certificate after ana.p12 in MY, so scripted index 0 still
    // picks the RSA signer.
    writePem(store("MY") / "zz-carla.pem", pki.other.get());
    struct Case {
        const char* name;
        std::shared_ptr<win::CertificateSelector> selector;
        X509* expected;  // null: cancelled
        bool hasKey;
    };
    // Both files sit directly under APPDATA, outside every store, and are reached only through the
    // file selector.
    writePkcs12(env().appData() / "wrong.p12", pki.ecSigner.get(), pki.ecKey.get(), "other-pw");
    writeFile(env().appData() / "corrupt.p12", std::string("\x30\x03\x02\x01\x03", 5));
    // Cancelling, a wrong password and the CorruptFile bytes all end in the same
    // invalid-certificate exception.
    const Case cases[] = {
        {"ScriptedFirst", std::make_shared<win::ScriptedSelector>(
                              std::deque<std::optional<std::size_t>>{std::size_t{0}}),
         pki.rsaSigner.get(), true},
        {"BySubjectWithoutKey", std::make_shared<win::SubjectSelector>("Carla Other"), pki.other.get(),
         false},
        {"Cancelled", std::make_shared<win::CancelSelector>(), nullptr, false},
        {"WrongPasswordFile",
         std::make_shared<win::FileSelector>((env().appData() / "wrong.p12").string()), nullptr, false},
        {"CorruptFile",
         std::make_shared<win::FileSelector>((env().appData() / "corrupt.p12").string()), nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        win::setCertificateSelector(c.selector);
        if (c.expected) {
            const asn1::X509Certificate cert = CertificateManager::selectCertificate();
            const auto expectedDer = der(c.expected);
            EXPECT_EQ(cert.getEncoded(), std::string(expectedDer.begin(), expectedDer.end()));
            ASSERT_NE(cert.getCertContext(), nullptr);
            EXPECT_EQ(win::certificateHasPrivateKey(cert.getCertContext()), c.hasKey);
        } else {
            EXPECT_THROW(CertificateManager::selectCertificate(), InvalidX509CertificateException);
        }
    }
    // Selection failures raise no alert, unlike a store that cannot be opened.
    EXPECT_TRUE(ui().alerts().empty());
}

}  // namespace
