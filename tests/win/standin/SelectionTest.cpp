/*
 * Runs certificate selection from the "MY" store, built in a temporary folder, with each selector
 * kind: by subject, by file, by terminal menu, by a scripted list of answers, cancel, and no
 * selector at all. The fixture installs a password provider that always answers kPassword and a
 * sink that collects diagnostic lines. Teardown resets the selector, provider and sink globals,
 * then checks that no collected line contains the password. choose installs the selector, runs the
 * selection and returns the chosen DER. An empty vector means nothing was chosen, and tests then
 * read the last error.
 */
#include "win/CertificateSelector.h"
#include "win/Diagnostics.h"
#include "win/LastError.h"
#include "win/PasswordProvider.h"

#include "WinTestPki.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace wintest;
using Bytes = std::vector<unsigned char>;

// A personal store with two certificates with keys (Ana, RSA; Bruno, EC) and
// one without (Carla), all with the password below.
class SelectionTest : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "pick-me-pw";

    void SetUp() override {
        const auto& pki = TestPki::get();
        // The numeric prefixes fix the store order that the menu and the scripted indices depend
        // on. The menu lists the RSA, EC and keyless certificates as 1, 2 and 3, and the scripted
        // zero-based index 2 picks the keyless one.
        writePkcs12(folder_.my() / "1-ana.p12", pki.rsaSigner.get(), pki.rsaKey.get(), kPassword);
        writePkcs12(folder_.my() / "2-bruno.p12", pki.ecSigner.get(), pki.ecKey.get(), kPassword);
        writePem(folder_.my() / "3-carla.pem", pki.other.get());
        win::setPasswordProvider(std::make_shared<win::CallbackPasswordProvider>(
            [](const std::string&, win::Secret& out) {
                out = win::Secret(kPassword);
                return true;
            }));
        win::setDiagnosticSink([this](const std::string& line) { lines_.push_back(line); });
    }
    void TearDown() override {
        win::setCertificateSelector(nullptr);
        win::setPasswordProvider(nullptr);
        win::setDiagnosticSink(nullptr);
        // By now the sink is removed, so the scan runs over a list that can no longer grow.
        for (const auto& line : lines_) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }

    // Runs the dialog with `selector`; the DER of the choice, empty for none.
    static Bytes choose(std::shared_ptr<win::CertificateSelector> selector, bool* hasKey = nullptr) {
        win::setCertificateSelector(std::move(selector));
        win::HCertStore store = win::openSystemStore("MY");
        EXPECT_NE(store, nullptr);
        win::PCCertContext chosen =
            win::selectCertificateFromStore(store, nullptr, nullptr, nullptr, 0, 0, nullptr);
        win::closeStore(store);
        // No choice returns an empty vector without touching hasKey, so callers must initialise
        // hasKey themselves.
        if (chosen == nullptr) return {};
        if (hasKey) *hasKey = win::certificateHasPrivateKey(chosen);
        // The bytes are copied before the context is freed, so the returned vector does not depend
        // on the context staying alive.
        Bytes bytes(chosen->encoded, chosen->encoded + chosen->encodedSize);
        win::freeCertificateContext(chosen);
        return bytes;
    }

    StoreFolder folder_;
    std::vector<std::string> lines_;
};

TEST_F(SelectionTest, BySubject) {
    const auto& pki = TestPki::get();
    struct Case {
        const char* subject;
        X509* expected;  // null: nothing chosen
        std::uint32_t error;
    };
    // A subject matches as the bare common name, or as the whole name in slash or comma form, with
    // the parts in either order. The keyless certificate can also be chosen this way. A bare
    // prefix of a common name finds nothing, like an unknown name, and sets the not-found error.
    const Case cases[] = {
        {"Ana Signer", pki.rsaSigner.get(), 0},
        {"/CN=Bruno Signer/O=Quorvel Test", pki.ecSigner.get(), 0},
        {"CN=Bruno Signer,O=Quorvel Test", pki.ecSigner.get(), 0},
        {"O=Quorvel Test,CN=Bruno Signer", pki.ecSigner.get(), 0},
        {"Carla Other", pki.other.get(), 0},
        {"Nobody", nullptr, win::kCryptENotFound},
        {"Ana", nullptr, win::kCryptENotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        const Bytes chosen = choose(std::make_shared<win::SubjectSelector>(c.subject));
        EXPECT_EQ(chosen, c.expected ? der(c.expected) : Bytes());
        if (!c.expected) {
            // The last error is checked only when nothing was chosen.
            EXPECT_EQ(win::getLastError(), c.error);
        }
    }
}

TEST_F(SelectionTest, SubjectPrefersTheCertificateWithAKeyAndRefusesAmbiguity) {
    const auto& pki = TestPki::get();
    // Ana also as a plain certificate file: the PKCS #12 one (with key) wins.
    writePem(folder_.my() / "4-ana.pem", pki.rsaSigner.get());
    // With a keyed and an unkeyed copy of the same certificate, the keyed one is chosen, shown by
    // hasKey turning true.
    bool hasKey = false;
    EXPECT_EQ(choose(std::make_shared<win::SubjectSelector>("Ana Signer"), &hasKey),
              der(pki.rsaSigner.get()));
    EXPECT_TRUE(hasKey);
    // Two keyed certificates with the same subject: ambiguous.
    Cert twin = makeCert("CN=Ana Signer,O=Quorvel Test", 0x2002, pki.otherKey.get(), pki.ca.get(),
                         pki.caKey.get());
    // The twin has the same subject but its own serial and key. That gives two different keyed
    // candidates, so the selector chooses none and sets invalid parameter rather than picking one.
    writePkcs12(folder_.my() / "5-ana-twin.p12", twin.get(), pki.otherKey.get(), kPassword);
    EXPECT_TRUE(choose(std::make_shared<win::SubjectSelector>("Ana Signer")).empty());
    EXPECT_EQ(win::getLastError(), win::kErrorInvalidParameter);
}

TEST_F(SelectionTest, ByFile) {
    const auto& pki = TestPki::get();
    // These files sit in the base folder, outside the personal store, so they show how a file
    // selector treats certificates from elsewhere.
    writePkcs12(folder_.base() / "outside.p12", pki.other.get(), pki.otherKey.get(), kPassword);
    writePkcs12(folder_.base() / "wrong.p12", pki.other.get(), pki.otherKey.get(), "another-pw");
    writeFile(folder_.base() / "broken.p12", std::string("no pkcs12"));
    writePem(folder_.base() / "bruno.pem", pki.ecSigner.get());
    writePem(folder_.base() / "root.pem", pki.root.get());
    struct Case {
        const char* file;
        X509* expected;
        bool hasKey;
        std::uint32_t error;
    };
    // A PKCS #12 file outside the store is taken with its own key. A plain certificate file yields
    // the store's keyed copy when the certificate is in the store, which is why the EC signer's
    // PEM has a key. The root, held in no store file, gives not found. A wrong password, bytes
    // that are not PKCS #12, and a missing file each set a different error.
    const Case cases[] = {
        {"outside.p12", pki.other.get(), true, 0},
        {"bruno.pem", pki.ecSigner.get(), true, 0},
        {"wrong.p12", nullptr, false, win::kErrorInvalidPassword},
        {"broken.p12", nullptr, false, win::kNteBadData},
        {"missing.p12", nullptr, false, win::kErrorFileNotFound},
        {"root.pem", nullptr, false, win::kCryptENotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        bool hasKey = false;
        const Bytes chosen =
            choose(std::make_shared<win::FileSelector>((folder_.base() / c.file).string()), &hasKey);
        EXPECT_EQ(chosen, c.expected ? der(c.expected) : Bytes());
        if (c.expected) {
            EXPECT_EQ(hasKey, c.hasKey);
        } else {
            EXPECT_EQ(win::getLastError(), c.error);
        }
    }
}

TEST_F(SelectionTest, TerminalMenu) {
    const auto& pki = TestPki::get();
    struct Case {
        const char* name;
        const char* input;
        X509* expected;
    };
    // The menu numbers from 1. A word, 9 (past the last entry), 0 and "1x" (trailing text) are
    // each rejected and asked again, so the next line decides. An empty line, or running out of
    // input, cancels even when a valid line would follow.
    const Case cases[] = {
        {"Second", "2\n", pki.ecSigner.get()},
        {"RetriesAfterNonsense", "zero\n9\n0\n1\n", pki.rsaSigner.get()},
        {"EmptyLineCancels", "\n1\n", nullptr},
        {"EndOfInputCancels", "", nullptr},
        {"TrailingText", "1x\n3\n", pki.other.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.input);
        std::ostringstream out;
        const Bytes chosen = choose(std::make_shared<win::MenuSelector>(in, out));
        EXPECT_EQ(chosen, c.expected ? der(c.expected) : Bytes());
        // The menu is printed whatever the outcome: subjects in slash form, with a note on entries
        // that have no private key.
        EXPECT_NE(out.str().find("1) /CN=Ana Signer/O=Quorvel Test\n"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("3) /CN=Carla Other/O=Quorvel Test  (no private key)"),
                  std::string::npos);
        if (!c.expected) {
            EXPECT_EQ(win::getLastError(), win::kErrorCancelled);
        }
    }
}

TEST_F(SelectionTest, ScriptedCancelledAndUnconfigured) {
    const auto& pki = TestPki::get();
    // One selector is reused over four selections, and each selection takes the next answer from
    // the front: index 2, a cancel, an index past the three entries, then nothing left.
    auto scripted = std::make_shared<win::ScriptedSelector>(
        std::deque<std::optional<std::size_t>>{std::size_t{2}, std::nullopt, std::size_t{7}});
    EXPECT_EQ(choose(scripted), der(pki.other.get()));
    EXPECT_TRUE(choose(scripted).empty());  // scripted cancel
    EXPECT_TRUE(choose(scripted).empty());  // out of range
    EXPECT_TRUE(choose(scripted).empty());  // no answer left
    // Only the last of the four selections, with no answers left, has its error checked here.
    EXPECT_EQ(win::getLastError(), win::kErrorCancelled);
    EXPECT_TRUE(choose(std::make_shared<win::CancelSelector>()).empty());
    EXPECT_EQ(win::getLastError(), win::kErrorCancelled);
    // With no selector installed, the selection behaves as a cancel.
    EXPECT_TRUE(choose(nullptr).empty());
    EXPECT_EQ(win::getLastError(), win::kErrorCancelled);
    // A null store gives no certificate at all, before any selector would be asked.
    EXPECT_EQ(win::selectCertificateFromStore(nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr),
              nullptr);
}

TEST_F(SelectionTest, EmptyStoreMenu) {
    // The test expects "MY" to open this newer, empty folder rather than the fixture's filled one.
    // The menu then reports the empty store and chooses nothing, even for input 1.
    StoreFolder empty;
    std::istringstream in("1\n");
    std::ostringstream out;
    EXPECT_TRUE(choose(std::make_shared<win::MenuSelector>(in, out)).empty());
    EXPECT_NE(out.str().find("holds no certificate"), std::string::npos);
}

}  // namespace
