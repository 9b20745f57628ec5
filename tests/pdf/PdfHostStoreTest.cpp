// pdfhost choosing the signing certificate from the Windows stand-in's
// personal store ($APPDATA/certstore/MY, PKCS #12 files) for the test handler
// module, with the store's password from a file, a descriptor or the host's
// user interface.
#include "HandlerFixture.h"

#ifdef PDFHOST_PATH

#include "support/common/TerminalRun.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

namespace {

// One row of the table below: the options and shell redirections given to a sign run, the exit
// status it must end with, a piece of text its output must contain, and whether out.pdf must exist
// and carry the store signer's name.
struct StoreCase {
    const char* name;
    std::string options;      // {p12}, {pw}, {badpw} and {typed} are filled in
    std::string redirections; // after the command
    int status;
    const char* said;         // part of the program's output
    bool signedByStore;       // the output is signed with the store's "Store Signer"
};

// Lets GoogleTest show a failing case by its name alone rather than as a dump of the struct's
// bytes.
void PrintTo(const StoreCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adds to the handler fixture a personal store under certstore/MY holding two PKCS #12 files with
// the same password, plus the password and input files that the cases point to through fill().
class PdfHostStore : public HandlerFixture, public ::testing::WithParamInterface<StoreCase> {
protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        // folder.file gives the path under the fixture's folder; the folder is the store's MY so
        // the host finds these files under the certstore/MY path of its personal store.
        std::string my = folder.file("certstore/MY");
        std::filesystem::create_directories(my);
        // Each password file ends in a newline; the WrongPassword cases use badpw.txt, whose text
        // opens neither store file.
        testpdf::writeFile(folder.file("pw.txt"), "s3cret\n");
        testpdf::writeFile(folder.file("badpw.txt"), "wrong\n");
        // A terminal user: the password of each store file, then the second
        // certificate of the menu.
        testpdf::writeFile(folder.file("typed.txt"), "s3cret\ns3cret\n2\n");
        // store.p12 holds a fresh "Store Signer" certificate, outside.p12 is a copy of it kept out
        // of the store, notp12.p12 is plain text, and other.p12 wraps the fixture's own signer, so
        // a run that picks the wrong entry still signs but under another name.
        std::string output;
        // Two signers in the store, so that the choice matters.
        ASSERT_EQ(testpdf::runCommand("cd '" + folder.path() +
                                          "' && openssl req -x509 -newkey rsa:2048 -nodes -subj '/CN=Store Signer' "
                                          "-keyout store-key.pem -out store-cert.pem -days 2 && "
                                          "openssl pkcs12 -export -in store-cert.pem -inkey store-key.pem "
                                          "-out certstore/MY/store.p12 -passout pass:s3cret && "
                                          "cp certstore/MY/store.p12 outside.p12 && echo 'not PKCS 12' >notp12.p12 && "
                                          "openssl pkcs12 -export -in '" + signer.certPath + "' -inkey '" +
                                          signer.keyPath + "' -out certstore/MY/other.p12 -passout pass:s3cret",
                                      &output),
                  0)
            << output;
    }

    // Replaces the placeholders of a case's text with fixture paths; {in}, {out} and {module} are
    // left untouched for runPdfhost.
    std::string fill(std::string text) const
    {
        for (auto [key, value] : {std::pair<std::string, std::string>{"{p12}", folder.file("certstore/MY/store.p12")},
                                  {"{pw}", folder.file("pw.txt")},
                                  {"{badpw}", folder.file("badpw.txt")},
                                  {"{typed}", folder.file("typed.txt")},
                                  {"{outside}", folder.file("outside.p12")},
                                  {"{notp12}", folder.file("notp12.p12")}}) {
            // Searches from the start after each replacement, so every occurrence of the key is
            // replaced; each path is wrapped in single quotes so the shell takes it as one word.
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), "'" + value + "'");
        }
        return text;
    }
};

// Runs one table row with PDFHOST_TEST_STORE=1 set; PDFHOST_MODULE is unset first so the module
// comes only from --module.
TEST_P(PdfHostStore, ChoosesTheCertificateAndReadsThePassword)
{
    const auto& c = GetParam();
    ::unsetenv("PDFHOST_MODULE");
    // The input is written fresh, and out.pdf must not exist beforehand, since its presence
    // decides the signedByStore check.
    testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
    std::string output;
    EXPECT_EQ(runPdfhost("sign {in} -o {out} --module {module} " + fill(c.options), &output,
                         "PDFHOST_TEST_STORE=1", fill(c.redirections)),
              c.status)
        << output;
    // The said text is matched as a substring, so a row may give only the start or end of a
    // message, as the rows ending in "(" do.
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    // Holds for every row, failures included: neither error messages nor prompts may repeat the
    // password.
    EXPECT_EQ(output.find("s3cret"), std::string::npos) << "the password was shown: " << output;
    // A usage error is its one line, then where the options are told.
    if (c.status == 2) {
        // A usage error is checked to be exactly two lines long, so extra diagnostics would fail
        // these rows.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
    }
    // A failing run must leave no out.pdf, and each successful row expects a file.
    bool written = std::filesystem::exists(folder.file("out.pdf"));
    EXPECT_EQ(written, c.signedByStore);
    if (!written)
        return;
    // The name shows the store's own certificate was used, not the fixture signer that other.p12
    // also holds.
    EXPECT_NE(testpdf::readFile(folder.file("out.pdf")).find("/Name (Store Signer)"), std::string::npos);
    // Verifying with the same module checks that the signature made from the store key is valid,
    // not only present.
    EXPECT_EQ(runPdfhost("verify {out} --module {module}", &output), 0) << output;
    EXPECT_NE(output.find("TEST: signature valid"), std::string::npos) << output;
}

// Each case's name becomes the test's suffix, so a row is reported as, for example,
// Cases/PdfHostStore.WrongPassword/….
INSTANTIATE_TEST_SUITE_P(
    Cases, PdfHostStore,
    ::testing::Values(
        StoreCase{"BySubjectWithPasswordFile",
                  "--scripted --certificate-subject 'CN=Store Signer' --password-file {pw}", "", 0,
                  "signed in field Signature1", true},
        StoreCase{"ByCommonNameWithPasswordDescriptor",
                  "--scripted --certificate-subject 'Store Signer' --password-fd 3", "3<{pw}", 0,
                  "signed in field Signature1", true},
        StoreCase{"ByPkcs12File", "--scripted --certificate-file {p12} --password-file {pw}", "", 0,
                  "signed in field Signature1", true},
        // The files it could not open are named with the reason.
        StoreCase{"WrongPassword", "--scripted --certificate-subject 'Store Signer' --password-file {badpw}", "", 2,
                  "pdfhost: --certificate-subject \"Store Signer\": no certificate of that subject in MY (", false},
        StoreCase{"NoCertificateOptionInAScriptedRun", "--scripted --password-file {pw}", "", 2,
                  "no certificate was chosen: give --certificate-file FILE (a PKCS #12 file) or "
                  "--certificate-subject SUBJECT", false},
        StoreCase{"PasswordFileMissing",
                  "--scripted --certificate-subject 'Store Signer' --password-file /nonexistent/pw.txt", "", 2,
                  "pdfhost: --password-file /nonexistent/pw.txt: no such file\n", false},
        StoreCase{"PasswordFileIsAFolder", "--scripted --certificate-subject 'Store Signer' --password-file /", "", 2,
                  "pdfhost: --password-file /: a folder, not a file\n", false},
        StoreCase{"PasswordAskedThroughTheHostsUi", "--scripted --certificate-subject 'Store Signer'", "", 2,
                  "pdfhost: no password was given (Password of ", false},
        StoreCase{"CertificateFileMissing", "--scripted --certificate-file /nonexistent/signer.p12 --password-file {pw}",
                  "", 2, "pdfhost: --certificate-file /nonexistent/signer.p12: no such file\n", false},
        StoreCase{"CertificateFileNotPkcs12", "--scripted --certificate-file {notp12} --password-file {pw}", "", 2,
                  "notp12.p12: not a PKCS #12 file\n", false},
        StoreCase{"CertificateFileWrongPassword", "--scripted --certificate-file {outside} --password-file {badpw}",
                  "", 2, "outside.p12: wrong password (from --password-file or --password-fd)\n", false},
        StoreCase{"CertificateFileWithoutPassword", "--scripted --certificate-file {outside}", "", 2,
                  "pdfhost: no password was given (Password of ", false},
        StoreCase{"CertificateFileOutsideTheStore", "--scripted --certificate-file {outside} --password-file {pw}",
                  "", 0, "signed in field Signature1", true},
        StoreCase{"InteractiveMenuAndPasswordPrompt", "--interactive", "<{typed}", 0, "signed in field Signature1",
                  true},
        StoreCase{"SubjectAndFile", "--certificate-subject 'Store Signer' --certificate-file {p12}", "", 2,
                  "not both", false},
        StoreCase{"PasswordFileAndDescriptor", "--certificate-subject 'Store Signer' --password-file {pw} "
                  "--password-fd 3", "3<{pw}", 2, "not both", false},
        StoreCase{"DescriptorNotANumber", "--certificate-subject 'Store Signer' --password-fd three", "", 2,
                  "expects a descriptor number", false}),
    [](const auto& i) { return std::string(i.param.name); });

// On a terminal, --policy answers the signing questions and the store's
// password prompts and certificate menu are still asked there; the typed
// password is not echoed.
TEST_F(PdfHostStore, PolicyOnATerminalStillAsksForTheCertificate)
{
    ::unsetenv("PDFHOST_MODULE");
    // Unlike the table rows, this run goes through a terminal, so prompts are answered by typing.
    testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
    // exec replaces the shell with pdfhost; PDFHOST_TEST_QUESTION names a question that --policy
    // is expected to answer without showing it.
    TerminalRun run("exec env " + pdfhostCommand("sign {in} -o {out} --module {module} --policy AD-RB",
                                                 "PDFHOST_TEST_STORE=1 PDFHOST_TEST_QUESTION='Tipo de assinatura'"));
    // The store holds two files, store.p12 and other.p12, and each asks for its password before
    // the menu appears.
    for (int file = 0; file < 2; ++file) {
        ASSERT_TRUE(run.waitFor("Password of ")) << run.output();
        // Waiting for ": " after "Password of " ensures the prompt is complete before typing, so
        // input is not sent early.
        ASSERT_TRUE(run.waitFor(": ")) << run.output();
        run.type("s3cret\n");
    }
    ASSERT_TRUE(run.waitFor("Choose a certificate")) << run.output();
    // The menu's number of the store's own signer.
    const std::string& shown = run.output();
    // Finds the newline that starts the menu line of Store Signer; the entry's number sits between
    // that line's start and its ")".
    const auto line = shown.rfind("\n", shown.find(") /CN=Store Signer"));
    ASSERT_NE(line, std::string::npos) << shown;
    // For a menu line such as "\n  2) /CN=Store Signer", line points at the newline, the number
    // starts at line+3, and the ')' is at line+4, so the length is 1 and number is "2".
    const std::string number = shown.substr(line + 3, shown.find(')', line) - line - 3);
    run.type(number + "\n");
    EXPECT_EQ(run.wait(), 0) << run.output();
    EXPECT_NE(run.output().find("signed in field Signature1"), std::string::npos) << run.output();
    // With the terminal echoing input, the typed password would show in the output, so this checks
    // that echo was turned off for the prompt.
    EXPECT_EQ(run.output().find("s3cret"), std::string::npos) << "the password was echoed: " << run.output();
    EXPECT_EQ(run.output().find("== Tipo de assinatura =="), std::string::npos) << "--policy answers it";
    EXPECT_NE(testpdf::readFile(folder.file("out.pdf")).find("/Name (Store Signer)"), std::string::npos);
}

// Uses the plain fixture, since --help needs no store.
TEST_F(HandlerFixture, PdfHostHelpListsTheStoreOptions)
{
    std::string output;
    EXPECT_EQ(runPdfhost("--help", &output), 0) << output;
    // Each store option must appear somewhere in the help text; the check does not look at the
    // wording.
    for (const char* option : {"--certificate-subject", "--certificate-file", "--password-file", "--password-fd"})
        EXPECT_NE(output.find(option), std::string::npos) << option;
}

} // namespace

#endif
