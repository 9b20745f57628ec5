#include "win/CertStore.h"
#include "win/Diagnostics.h"
#include "win/LastError.h"
#include "win/PasswordProvider.h"

#include "WinTestPki.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace wintest;
namespace fs = std::filesystem;

// Records the stand-in's diagnostic lines and the passwords handed out, so
// that a test can check that no line ever shows a password.
class StoreTest : public ::testing::Test {
protected:
    // Each test starts with diagnostics captured and no password provider, so no provider from an
    // earlier test can answer in this one.
    void SetUp() override {
        win::setDiagnosticSink([this](const std::string& line) { lines_.push_back(line); });
        win::setPasswordProvider(nullptr);
    }
    // The sink and the provider both capture this, so they are removed before the fixture goes
    // away. After that, each captured line is scanned for each recorded password.
    void TearDown() override {
        win::setDiagnosticSink(nullptr);
        win::setPasswordProvider(nullptr);
        for (const auto& line : lines_) {
            for (const auto& secret : secrets_) {
                EXPECT_EQ(line.find(secret), std::string::npos) << "password in: " << line;
            }
        }
    }
    // The password is recorded as a secret before the provider is installed. The provider logs
    // every item it is asked about into asked_, which tests count, and it always answers with this
    // password and success.
    void usePassword(const std::string& password) {
        secrets_.push_back(password);
        win::setPasswordProvider(std::make_shared<win::CallbackPasswordProvider>(
            [this, password](const std::string& item, win::Secret& out) {
                asked_.push_back(item);
                out = win::Secret(password);
                return true;
            }));
    }

    // Every certificate (DER) of the store, in enumeration order, with its key flag.
    static std::vector<std::pair<std::vector<unsigned char>, bool>> contents(const char* name) {
        std::vector<std::pair<std::vector<unsigned char>, bool>> all;
        win::HCertStore store = win::openSystemStore(name);
        EXPECT_NE(store, nullptr) << name;
        // When the store cannot be opened, the failure is already reported, and the empty result
        // makes the caller's size checks fail.
        if (store == nullptr) return all;
        // A null previous context starts at the first certificate, and passing the last one
        // returned moves on to the next.
        for (win::PCCertContext c = win::enumCertificatesInStore(store, nullptr); c != nullptr;
             c = win::enumCertificatesInStore(store, c)) {
            all.emplace_back(std::vector<unsigned char>(c->encoded, c->encoded + c->encodedSize),
                             win::certificateHasPrivateKey(c));
        }
        // The loop ends on a null return. The kCryptENotFound error shows that the end of the
        // store was reached, not a failure.
        EXPECT_EQ(win::getLastError(), win::kCryptENotFound);
        win::closeStore(store);
        return all;
    }

    // Each test gets its own APPDATA folder for its whole life.
    StoreFolder folder_;
    std::vector<std::string> lines_;
    std::vector<std::string> secrets_;
    std::vector<std::string> asked_;
};

// Certificates whose subject has exactly `subject`'s DER, as (store, DER) in order found.
std::vector<std::pair<std::string, std::vector<unsigned char>>> findBySubject(X509* subject) {
    // The blob points into nameBytes without copying, so nameBytes must outlive every search
    // below.
    const auto nameBytes = nameDer(X509_get_subject_name(subject));
    const win::CryptBlob blob{static_cast<std::uint32_t>(nameBytes.size()), nameBytes.data()};
    std::vector<std::pair<std::string, std::vector<unsigned char>>> found;
    // Stores are searched in the fixed order MY, CA, ROOT, and every match is kept, so a
    // certificate held in two stores appears twice.
    for (const char* name : {"MY", "CA", "ROOT"}) {
        win::HCertStore store = win::openSystemStore(name);
        EXPECT_NE(store, nullptr);
        win::PCCertContext c = nullptr;
        // Each call resumes after c, the previous match, and returns null when no further
        // certificate has this subject.
        while ((c = win::findCertificateInStore(store, win::kX509AsnEncoding, 0,
                                                win::kCertFindSubjectName, &blob, c)) != nullptr) {
            found.emplace_back(name, std::vector<unsigned char>(c->encoded, c->encoded + c->encodedSize));
        }
        win::closeStore(store);
    }
    return found;
}

// Missing folders open as empty stores, and names in other letter cases ("my", "Root") open too.
TEST_F(StoreTest, MissingFoldersAreEmptyStores) {
    for (const char* name : {"MY", "CA", "ROOT", "my", "Root"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(contents(name).empty());
    }
}

// Each case makes its own StoreFolder, so a file written in place of a folder, or an unset
// APPDATA, affects only that case.
TEST_F(StoreTest, StoresThatCannotBeOpened) {
    struct Case {
        const char* name;
        const char* store;
        bool folderIsFile;
        bool unsetAppData;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"FolderIsAFile", "CA", true, false, win::kErrorAccessDenied},
        {"PersonalFolderIsAFile", "MY", true, false, win::kErrorAccessDenied},
        {"UnknownStore", "TRUST", false, false, win::kErrorInvalidParameter},
        {"NoAppData", "ROOT", false, true, win::kErrorFileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFolder folder;
        // A plain file where a store folder should be gives kErrorAccessDenied, for the personal
        // store as for CA.
        if (c.folderIsFile) writeFile(folder.base() / "certstore" / c.store, std::string("not a folder"));
        // Without APPDATA there is no base folder, which is reported as kErrorFileNotFound. A name
        // outside MY, CA and ROOT gives kErrorInvalidParameter instead.
        if (c.unsetAppData) ::unsetenv("APPDATA");
        EXPECT_EQ(win::openSystemStore(c.store), nullptr);
        EXPECT_EQ(win::getLastError(), c.error);
    }
    // A null store name is refused; its last error is not checked.
    EXPECT_EQ(win::openSystemStore(nullptr), nullptr);
}

TEST_F(StoreTest, FolderWithoutReadPermissionFailsToOpen) {
    // The superuser ignores permission bits, so the open would succeed and the check would prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    fs::create_directories(folder_.ca());
    fs::permissions(folder_.ca(), fs::perms::none);
    EXPECT_EQ(win::openSystemStore("CA"), nullptr);
    EXPECT_EQ(win::getLastError(), win::kErrorAccessDenied);
    // Restoring the owner's permissions lets the folder be removed afterwards.
    fs::permissions(folder_.ca(), fs::perms::owner_all);
}

// Files are read in name order: a-two.pem, then b-chain.pem, then c-one.cer, and the certificates
// in a PEM file come in their file order. The hidden file and the file in the subfolder yield no
// certificate and no diagnostic line. The garbage file and the empty file each yield one line.
TEST_F(StoreTest, ReadsPemAndDerFilesInNameOrderAndSkipsTheRest) {
    const auto& pki = TestPki::get();
    // Two certificates in one PEM file, one DER file, and files that yield nothing.
    writePem(folder_.ca() / "b-chain.pem", pki.ca.get());
    {
        std::vector<unsigned char> first, second;
        // x.pem and y.pem sit at the base, outside any store folder; they exist only to be joined
        // into one PEM file that holds two certificates.
        writePem(folder_.base() / "x.pem", pki.rsaSigner.get());
        writePem(folder_.base() / "y.pem", pki.ecSigner.get());
        std::vector<unsigned char> both;
        for (const char* f : {"x.pem", "y.pem"}) {
            std::ifstream in(folder_.base() / f, std::ios::binary);
            both.insert(both.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        writeFile(folder_.ca() / "a-two.pem", both);
    }
    writeFile(folder_.ca() / "c-one.cer", der(pki.other.get()));
    writeFile(folder_.ca() / "d-garbage.crt", std::string("hello"));
    writeFile(folder_.ca() / "e-empty.cer", std::vector<unsigned char>{});
    writeFile(folder_.ca() / ".hidden.cer", der(pki.root.get()));
    fs::create_directories(folder_.ca() / "sub");
    writeFile(folder_.ca() / "sub" / "inner.cer", der(pki.root.get()));

    const auto all = contents("CA");
    const std::vector<std::vector<unsigned char>> expected = {
        der(pki.rsaSigner.get()), der(pki.ecSigner.get()), der(pki.ca.get()), der(pki.other.get())};
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].first, expected[i]) << i;
        EXPECT_FALSE(all[i].second) << "certificate files carry no key";
    }
    EXPECT_EQ(lines_.size(), 2u);  // the garbage file and the empty one
}

// The signer is in MY as a password-protected PKCS #12 file and in CA as PEM. The intermediate is
// in both CA and ROOT, and the root is only in ROOT.
TEST_F(StoreTest, SearchGoesThroughMyCaRootInOrderAndKeepsDuplicates) {
    const auto& pki = TestPki::get();
    // The provider answers with the file's password, and registering it makes teardown check that
    // no diagnostic line shows it.
    usePassword("s3cret-pass");
    writePkcs12(folder_.my() / "ana.p12", pki.rsaSigner.get(), pki.rsaKey.get(), "s3cret-pass");
    writePem(folder_.ca() / "ana.pem", pki.rsaSigner.get());
    writeFile(folder_.ca() / "intermediate.cer", der(pki.ca.get()));
    writeFile(folder_.root() / "intermediate.cer", der(pki.ca.get()));
    writeFile(folder_.root() / "root.cer", der(pki.root.get()));

    struct Case {
        const char* name;
        X509* subject;
        std::vector<std::string> stores;
    };
    const Case cases[] = {
        {"OnlyInRoot", pki.root.get(), {"ROOT"}},
        {"InMyAndCa", pki.rsaSigner.get(), {"MY", "CA"}},
        {"SameCertificateInCaAndRoot", pki.ca.get(), {"CA", "ROOT"}},
        {"Nowhere", pki.other.get(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = findBySubject(c.subject);
        ASSERT_EQ(found.size(), c.stores.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].first, c.stores[i]);
            EXPECT_EQ(found[i].second, der(c.subject));
        }
    }
    // findBySubject opens MY once per case, four times in all, yet the provider was asked only
    // once.
    EXPECT_EQ(asked_.size(), 1u) << "the personal file is decoded once per run";
}

// The search matches the exact DER of the subject name, not its text.
TEST_F(StoreTest, SubjectSearchComparesTheNameEncoding) {
    const auto& pki = TestPki::get();
    writeFile(folder_.root() / "root.cer", der(pki.root.get()));
    // Same text, but a PrintableString where the certificate has a UTF8String.
    X509_NAME* name = X509_NAME_new();
    // Length -1 takes the length from strlen, location -1 appends, and set 0 starts a new RDN for
    // each entry.
    X509_NAME_add_entry_by_txt(name, "CN", V_ASN1_PRINTABLESTRING,
                               reinterpret_cast<const unsigned char*>("Test Root"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", V_ASN1_PRINTABLESTRING,
                               reinterpret_cast<const unsigned char*>("Quorvel Test"), -1, -1, 0);
    const auto other = nameDer(name);
    X509_NAME_free(name);
    // This checks the premise: if both encodings were equal, the failed search below would prove
    // nothing.
    ASSERT_NE(other, nameDer(X509_get_subject_name(pki.root.get())));
    const win::CryptBlob blob{static_cast<std::uint32_t>(other.size()), other.data()};
    win::HCertStore store = win::openSystemStore("ROOT");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(win::findCertificateInStore(store, win::kX509AsnEncoding, 0, win::kCertFindSubjectName,
                                          &blob, nullptr),
              nullptr);
    EXPECT_EQ(win::getLastError(), win::kCryptENotFound);
    // An empty blob finds nothing either; its last error is not checked.
    const win::CryptBlob empty{0, nullptr};
    EXPECT_EQ(win::findCertificateInStore(store, win::kX509AsnEncoding, 0, win::kCertFindSubjectName,
                                          &empty, nullptr),
              nullptr);
    win::closeStore(store);
}

TEST_F(StoreTest, ContextsOutliveTheirStoreAndForeignPreviousIsRefused) {
    const auto& pki = TestPki::get();
    writeFile(folder_.root() / "root.cer", der(pki.root.get()));
    writeFile(folder_.ca() / "ca.cer", der(pki.ca.get()));
    win::HCertStore root = win::openSystemStore("ROOT");
    win::HCertStore ca = win::openSystemStore("CA");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(ca, nullptr);
    win::PCCertContext fromRoot = win::enumCertificatesInStore(root, nullptr);
    ASSERT_NE(fromRoot, nullptr);
    win::PCCertContext kept = win::duplicateCertificateContext(fromRoot);
    // Closing the store leaves the duplicated context readable, so a context keeps its data alive
    // beyond its store.
    win::closeStore(root);
    EXPECT_EQ(std::vector<unsigned char>(kept->encoded, kept->encoded + kept->encodedSize),
              der(pki.root.get()));
    // A previous context from another store: refused (and released, as the enumeration does).
    EXPECT_EQ(win::enumCertificatesInStore(ca, fromRoot), nullptr);
    EXPECT_EQ(win::getLastError(), win::kErrorInvalidParameter);
    // fromRoot is not freed here, because the refused call already released it. Only the duplicate
    // is left to free.
    win::freeCertificateContext(kept);
    win::closeStore(ca);
    // Closing a null store reports success.
    EXPECT_TRUE(win::closeStore(nullptr));
}

TEST_F(StoreTest, PersonalStoreFiles) {
    const auto& pki = TestPki::get();
    struct Case {
        const char* name;
        const char* fileName;
        bool withKey;          // the PKCS #12 file holds the key
        bool corrupt;          // bytes that are no PKCS #12 structure
        const char* filePassword;
        const char* answer;    // what the provider answers; null: no provider
        std::size_t certificates;
        bool hasKey;
        std::size_t asked;
        const char* diagnostic;  // expected part of the line, or null for none
    };
    // An empty file password opens without a prompt even when a provider is set, and a capitalised
    // .PFX name is read too. A wrong password, a missing provider or corrupt bytes give no
    // certificate and one line naming the cause. A corrupt file causes no prompt.
    const Case cases[] = {
        {"RightPassword", "ana.p12", true, false, "right-pw", "right-pw", 1, true, 1, nullptr},
        {"PfxName", "ana.PFX", true, false, "right-pw", "right-pw", 1, true, 1, nullptr},
        {"EmptyPasswordNeedsNoPrompt", "ana.p12", true, false, "", "unused-pw", 1, true, 0, nullptr},
        {"WrongPassword", "ana.p12", true, false, "right-pw", "wrong-pw", 0, false, 1,
         "wrong password"},
        {"NoProvider", "ana.p12", true, false, "right-pw", nullptr, 0, false, 0, "no password given"},
        {"CertificateWithoutKey", "ana.p12", false, false, "right-pw", "right-pw", 1, false, 1, nullptr},
        {"Corrupt", "ana.p12", true, true, "right-pw", "right-pw", 0, false, 0,
         "not a usable PKCS #12 file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFolder folder;
        // lines_ and asked_ are cleared so that counts are per case. secrets_ keeps growing, so
        // teardown checks the passwords of all cases.
        lines_.clear();
        asked_.clear();
        // The file's password is always recorded, even when the provider answers with a different
        // one.
        secrets_.push_back(c.filePassword);
        if (c.answer) {
            usePassword(c.answer);
        } else {
            // With no answer, any provider left from an earlier case is removed.
            win::setPasswordProvider(nullptr);
        }
        if (c.corrupt) {
            writeFile(folder.my() / c.fileName, std::string("\x30\x82\x01\x00 broken"));
        } else {
            writePkcs12(folder.my() / c.fileName, pki.rsaSigner.get(),
                        c.withKey ? pki.rsaKey.get() : nullptr, c.filePassword);
        }
        const auto all = contents("MY");
        ASSERT_EQ(all.size(), c.certificates);
        if (!all.empty()) {
            EXPECT_EQ(all[0].first, der(pki.rsaSigner.get()));
            EXPECT_EQ(all[0].second, c.hasKey);
        }
        EXPECT_EQ(asked_.size(), c.asked);
        if (c.diagnostic) {
            ASSERT_EQ(lines_.size(), 1u);
            EXPECT_NE(lines_[0].find(c.diagnostic), std::string::npos) << lines_[0];
            // The line also names the file that failed.
            EXPECT_NE(lines_[0].find(c.fileName), std::string::npos) << lines_[0];
        } else {
            EXPECT_TRUE(lines_.empty());
        }
        // Opening again does not ask again, whatever the outcome was.
        contents("MY");
        // The same count as before shows that the second open asked nothing more.
        EXPECT_EQ(asked_.size(), c.asked);
    }
    // The empty password occurs in every string, so it is removed before teardown; otherwise the
    // scan would fail on every line.
    secrets_.erase(std::remove(secrets_.begin(), secrets_.end(), std::string()), secrets_.end());
}

}  // namespace
