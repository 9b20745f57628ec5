#include "HandlerFixture.h"

#include "pdf/PdfDocument.h"
#include "pdf/PdfError.h"
#include "support/signedpdf/SignedPdfBuilder.h"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <vector>

#ifdef PDFHOST_PATH

namespace {

// pdfhost run as a program, with the test handler module; its exit status
// and what it wrote to the terminal.
struct CliCase {
    const char* name;
    std::string arguments;   // after "pdfhost"; {in}, {out}, {module} are filled in
    std::string (*inputBytes)();  // the document {in}, made when the test runs; null: a good one-page document
    std::string failure;     // the handler's failure mode
    int status;
    const char* said;        // part of the program's output
    bool writesOutput;
    bool inputRefused = false;  // status 2 for the input document, not for how pdfhost was asked
};

void PrintTo(const CliCase& c, std::ostream* os)
{
    *os << c.name;
}

class PdfHostProgram : public HandlerFixture, public ::testing::WithParamInterface<CliCase> {
protected:
    int runProgram(std::string arguments, std::string* output, const std::string& environment = "")
    {
        return runPdfhost(std::move(arguments), output, environment);
    }
};

TEST_P(PdfHostProgram, AnswersWithItsExitStatus)
{
    const auto& c = GetParam();
    ::unsetenv("PDFHOST_MODULE");
    if (!c.failure.empty())
        ::setenv("PDFHOST_TEST_FAIL", c.failure.c_str(), 1);
    const std::string bytes = c.inputBytes ? c.inputBytes() : testpdf::makePdf();
    testpdf::writeFile(folder.file("in.pdf"), bytes);
    std::string output;
    EXPECT_EQ(runProgram(c.arguments, &output), c.status) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    // A usage error is one line, then where the options are told; not the help.
    // A refused input is one line that says what to do about the file.
    if (c.status == 2 && !c.inputRefused) {
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
        EXPECT_EQ(output.substr(output.find('\n') + 1), "pdfhost: see pdfhost --help\n") << output;
    }
    if (c.inputRefused) {
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_EQ(output.find("see pdfhost --help"), std::string::npos) << output;
    }
    EXPECT_EQ(std::filesystem::exists(folder.file("out.pdf")), c.writesOutput);
    EXPECT_EQ(testpdf::readFile(folder.file("in.pdf")), bytes);
    for (const auto& name : files())
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfHostProgram,
    ::testing::Values(
        CliCase{"Help", "--help", nullptr, "", 0, "usage: pdfhost sign IN.pdf -o OUT.pdf", false},
        CliCase{"NoCommand", "", nullptr, "", 2, "no command given", false},
        CliCase{"UnknownCommand", "frobnicate {in}", nullptr, "", 2, "unknown command frobnicate", false},
        CliCase{"SignWithoutOutput", "sign {in} --module {module}", nullptr, "", 2, "give the output file with -o",
                false},
        CliCase{"BadVisibleField", "sign {in} -o {out} --visible 1:10,10", nullptr, "", 2, "--visible expects", false},
        // nan and inf read as numbers: no rectangle is made of them.
        CliCase{"VisibleFieldOfNotANumber", "sign {in} -o {out} --module {module} --visible 1:nan,0,100,inf", nullptr,
                "", 2, "pdfhost: --visible expects finite numbers, not \"nan\"\n", false},
        CliCase{"VisibleFieldOfAnInfiniteCorner", "sign {in} -o {out} --module {module} --visible 1:0,0,100,inf",
                nullptr, "", 2, "pdfhost: --visible expects finite numbers, not \"inf\"\n", false},
        CliCase{"UnknownOption", "verify {in} --frobnicate", nullptr, "", 2, "unknown option --frobnicate", false},
        CliCase{"NoModule", "sign {in} -o {out} --module ''", nullptr, "", 2, "no signature module", false},
        CliCase{"UnknownPolicy", "sign {in} -o {out} --module {module} --policy AD-XX", nullptr, "", 2,
                "--policy expects AD-RB, AD-RT, AD-RC or AD-RA", false},
        CliCase{"PolicyAndAnswer", "sign {in} -o {out} --module {module} --policy AD-RT --signature-type 2", nullptr,
                "", 2, "give either --policy or", false},
        CliCase{"MissingModule", "sign {in} -o {out} --module /nonexistent.so", nullptr, "", 2,
                "cannot load the module", false},
        CliCase{"Sign", "sign {in} -o {out} --module {module}", nullptr, "", 0, "signed in field Signature1", true},
        CliCase{"SignVisible", "sign {in} -o {out} --module {module} --visible 1:100,100,300,160 --field Approval",
                nullptr, "", 0, "signed in field Approval", true},
        CliCase{"TimeStamp", "timestamp {in} -o {out} --module {module} --tsa http://127.0.0.1:9/tsa", nullptr, "", 0,
                "time-stamped", true},
        // Told before the module is asked: a module that would not even load is not reached.
        CliCase{"TimeStampWithoutServer", "timestamp {in} -o {out} --module {module}", nullptr, "init", 2,
                "pdfhost: timestamp needs a time-stamp server: --tsa URL\n", false},
        CliCase{"TimeStampWithAnEmptyServer", "timestamp {in} -o {out} --module {module} --tsa ''", nullptr, "", 2,
                "pdfhost: --tsa expects a time-stamp server address (http://, https:// or socket://HOST), not an "
                "empty one\n",
                false},
        CliCase{"Version", "--version --module {module}", nullptr, "", 0, "pdfhost 1.0.0\nmodule: ", false},
        CliCase{"SignNotPdf", "sign {in} -o {out} --module {module}", testpdf::makeNotPdf, "", 2, "not a PDF", false,
                true},
        CliCase{"SignTruncated", "sign {in} -o {out} --module {module}", testpdf::makeTruncatedPdf, "", 2, "truncated",
                false, true},
        CliCase{"SignEncrypted", "sign {in} -o {out} --module {module}", [] { return testpdf::makeEncryptedPdf(); }, "",
                2, "encrypted", false, true},
        // A document that only its user's password opens: no password was
        // asked for, so none is called wrong.
        CliCase{"SignEncryptedForItsUser", "sign {in} -o {out} --module {module}",
                [] { return testpdf::makeEncryptedPdf("secret"); }, "", 2,
                "is encrypted for its user: it opens only with a password, and encrypted documents are not "
                "supported; decrypt it first and use the decrypted copy: qpdf --decrypt --password=PASSWORD ",
                false, true},
        CliCase{"VerifyEncryptedForItsUser", "verify {in} --module {module}",
                [] { return testpdf::makeEncryptedPdf("secret"); }, "", 2,
                "is encrypted for its user: it opens only with a password, and encrypted documents are not "
                "supported\n",
                false, true},
        CliCase{"MissingOutputFolder", "sign {in} -o /nonexistent/out.pdf --module {module}", nullptr, "", 2,
                "does not exist", false},
        CliCase{"ValueTooLarge", "sign {in} -o {out} --module {module}", nullptr, "oversize", 1,
                "larger than the space reserved", false},
        CliCase{"HandlerFails", "sign {in} -o {out} --module {module}", nullptr, "value", 1,
                "the test handler refused to sign", false},
        CliCase{"VerifyUnsigned", "verify {in} --module {module}", nullptr, "", 1, "no signatures", false},
        CliCase{"VerifyAFolder", "verify / --module {module}", nullptr, "", 2, "pdfhost: /: a folder, not a file\n",
                false},
        // A missing input is named, with the cause, before the module is asked.
        CliCase{"VerifyMissingInput", "verify /nonexistent.pdf --module {module}", nullptr, "init", 2,
                "pdfhost: /nonexistent.pdf: no such file\n", false},
        CliCase{"SignMissingInput", "sign /nonexistent.pdf -o {out} --module {module}", nullptr, "init", 2,
                "pdfhost: /nonexistent.pdf: no such file\n", false},
        CliCase{"VerifyNotPdf", "verify {in} --module {module}", testpdf::makeNotPdf, "", 2, "not a PDF", false, true},
        CliCase{"TimeStampServerOfAnotherScheme", "sign {in} -o {out} --module {module} --tsa ftp://127.0.0.1/tsa",
                nullptr, "", 2,
                "--tsa expects an http://, https:// or socket://HOST address, not \"ftp://127.0.0.1/tsa\"", false},
        CliCase{"TimeStampServerWithoutHost", "sign {in} -o {out} --module {module} --tsa http://", nullptr, "", 2,
                "--tsa expects an http://", false},
        CliCase{"SocketServerWithAPort", "timestamp {in} -o {out} --module {module} --tsa socket://127.0.0.1:318",
                nullptr, "", 2,
                "--tsa socket://127.0.0.1:318: the TCP transport always uses port 318: give socket://127.0.0.1", false},
        CliCase{"SocketServerWithAPath", "timestamp {in} -o {out} --module {module} --tsa socket://127.0.0.1/tsa",
                nullptr, "", 2, "--tsa expects", false},
        CliCase{"HttpsServer", "timestamp {in} -o {out} --module {module} --tsa https://127.0.0.1:9/tsa", nullptr, "",
                0, "time-stamped", true},
        CliCase{"MissingPreferences", "sign {in} -o {out} --module {module} --preferences /nonexistent/p.properties",
                nullptr, "", 2, "pdfhost: --preferences /nonexistent/p.properties: no such file\n", false},
        CliCase{"TimeStampServerUnusedByAdRb",
                "sign {in} -o {out} --module {module} --policy AD-RB --tsa http://127.0.0.1:9/tsa", nullptr, "", 0,
                "pdfhost: note: --tsa was not used: an AD-RB signature has no time-stamp\n", true}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(PdfHostProgram, SignThenVerifyAndTamper)
{
    ::unsetenv("PDFHOST_MODULE");
    testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
    std::string output;
    ASSERT_EQ(runProgram("sign {in} -o {out} --module {module}", &output), 0) << output;
    ::setenv("PDFHOST_MODULE", PDF_TEST_HANDLER_PATH, 1);
    std::string verify = "verify --verbose " + std::string("'") + folder.file("out.pdf") + "'";
    EXPECT_EQ(runProgram(verify, &output), 0) << output;
    EXPECT_NE(output.find("Signature1: Sig, filter TEST_Handler, subfilter TEST.PAdES"), std::string::npos) << output;
    EXPECT_NE(output.find("valid (digest 7, id 4, trustFlags 1)"), std::string::npos) << output;
    EXPECT_NE(output.find("TEST: signature valid"), std::string::npos) << output;
    EXPECT_NE(output.find("covers the whole file"), std::string::npos) << output;

    std::string bytes = testpdf::readFile(folder.file("out.pdf"));
    auto at = bytes.find("(D:2026");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = '1';
    testpdf::writeFile(folder.file("out.pdf"), bytes);
    EXPECT_EQ(runProgram(verify, &output), 1) << output;
    EXPECT_NE(output.find("NOT VALID"), std::string::npos) << output;
    ::unsetenv("PDFHOST_MODULE");
}

// --help says what each exit status means and where the stores and the
// configuration are read from.
TEST_F(PdfHostProgram, HelpSaysTheExitStatusesAndWhereItReads)
{
    std::string output;
    EXPECT_EQ(runProgram("--help", &output), 0) << output;
    for (const char* said :
         {"pdfhost --help | --version", "  0    success; verify: every signature is valid",
          "  1    verify: a signature is NOT VALID", "  2    bad usage", "  3    verify: no signature is invalid, but the VALIDITY",
          "130, 143", "$APPDATA/Adobe/Quorvel", "config.properties", "logs/plugin.log", "$APPDATA/certstore",
          "MY                  your certificates with their keys: PKCS #12 files", "CA                  intermediate",
          "ROOT                trusted root certificates", "pdfhost.properties",
          "Security.ASPKI.Adobe_TSPProvider.URL is the default time-stamp server"})
        EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
    // The data folder of this run's environment.
    EXPECT_NE(output.find("here " + folder.path() + "/Adobe/Quorvel"), std::string::npos) << output;
}

// A refusal opens with its cause: without one that pdfhost can name, the
// module's last error of this run. After the refusal come the ERROR and
// WARNING lines that the module wrote to its log during this run (the last
// 10, Windows-1252 read as such), not those of earlier runs.
TEST_F(PdfHostProgram, RefusalShowsTheModulesLogLinesOfThisRun)
{
    ::unsetenv("PDFHOST_MODULE");
    testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
    std::filesystem::create_directories(folder.file("Adobe/Quorvel/logs"));
    testpdf::writeFile(folder.file("Adobe/Quorvel/logs/plugin.log"), "[11:00:00.000] [Error] an earlier run\n");
    std::string output;
    EXPECT_EQ(runProgram("sign {in} -o {out} --module {module}", &output, "PDFHOST_TEST_FAIL=value PDFHOST_TEST_LOG=12"),
              1)
        << output;
    std::string expected = "pdfhost: the module's last error: falha 12: a\xC3\xA7\xC3\xA3o recusada\n"
                           "pdfhost: the security handler could not produce the signature: the test handler refused "
                           "to sign\npdfhost: the module's log of this run says:\n";
    for (int i = 3; i <= 12; ++i)
        expected += "  [12:00:00.000] [Error] falha " + std::to_string(i) + ": a\xC3\xA7\xC3\xA3o recusada\n";
    expected += "pdfhost: the module's log is " + folder.file("Adobe/Quorvel/logs/plugin.log") + "\n";
    EXPECT_EQ(output.find(expected), 0u) << output;
    EXPECT_EQ(output.find("an earlier run"), std::string::npos) << output;
    EXPECT_EQ(output.find("falha 2:"), std::string::npos) << output;
    EXPECT_EQ(output.find("[Information]"), std::string::npos) << output;
}

TEST_F(PdfHostProgram, ScriptedRunShowsTheModulesNotes)
{
    ::unsetenv("PDFHOST_MODULE");
    ::setenv("PDFHOST_TEST_NOTE", "No time-stamp server is set; using the default one", 1);
    testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
    std::string output;
    EXPECT_EQ(runProgram("sign {in} -o {out} --module {module} --scripted", &output), 0) << output;
    ::unsetenv("PDFHOST_TEST_NOTE");
    EXPECT_NE(output.find("pdfhost: No time-stamp server is set; using the default one"), std::string::npos)
        << output;
}

// The module's note that no time-stamp server is configured (met when the
// signing questions are answered on the terminal) follows its cause in
// English and the way out.
TEST_F(PdfHostProgram, NoteOfNoTimeStampServerFollowsItsCause)
{
    ::unsetenv("PDFHOST_MODULE");
    const std::string note = "Nenhuma carimbadora de tempo foi configurada. Ser\xC3\xA1 usada a: socket://act.example";
    ::setenv("PDFHOST_TEST_NOTE", note.c_str(), 1);
    testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
    std::string output;
    EXPECT_EQ(runProgram("sign {in} -o {out} --module {module} --scripted", &output), 0) << output;
    ::unsetenv("PDFHOST_TEST_NOTE");
    EXPECT_EQ(output.find("pdfhost: no time-stamp server is configured: give --tsa URL, or set the preference "
                          "Security.ASPKI.Adobe_TSPProvider.URL (pdfhost.properties, or --pref) or TSP_PROVIDER in " +
                          folder.file("Adobe/Quorvel/config.properties") +
                          "; the module tries its built-in default\npdfhost: " + note + "\n"),
              0u)
        << output;
}

// A question that a scripted run has no answer for fails the signing; with an
// answer (by title, or through --policy for the module's two questions) it goes on.
TEST_F(PdfHostProgram, ScriptedRunRefusesToGuessAnAnswer)
{
    struct Case {
        const char* question;
        const char* options;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"Go on", "--scripted", 2,
         "pdfhost: the question \"Go on\" was not answered: give --answer 'Go on=BUTTON' (BUTTON from 1 to 2)\n"
         "pdfhost: see pdfhost --help\n"},
        {"Go on", "--scripted --answer 'Go on=2'", 0, "signed in field Signature1"},
        {"Tipo de assinatura", "--policy AD-RB", 0, "signed in field Signature1"},
        {"Tipo de assinatura", "--scripted", 2,
         "pdfhost: the question \"Tipo de assinatura\" was not answered: give --policy AD-RB|AD-RT|AD-RC|AD-RA"},
        {"Tipo de Assinatura", "--policy AD-RB", 2, "the question \"Tipo de Assinatura\" was not answered: give "
                                                    "--policy"},
        // A policy with a time-stamp asks for a time-stamp server.
        {"Tipo de Assinatura", "--policy AD-RC --tsa http://127.0.0.1:9/tsa", 0, "signed in field Signature1"},
    };
    ::unsetenv("PDFHOST_MODULE");
    testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
    for (const auto& c : cases) {
        std::filesystem::remove(folder.file("out.pdf"));
        ::setenv("PDFHOST_TEST_QUESTION", c.question, 1);
        std::string output;
        EXPECT_EQ(runProgram(std::string("sign {in} -o {out} --module {module} ") + c.options, &output), c.status)
            << c.options << "\n" << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        // Said once, with nothing of the refusal it led to.
        if (c.status == 2) {
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
        }
        EXPECT_EQ(std::filesystem::exists(folder.file("out.pdf")), c.status == 0) << c.options;
    }
    ::unsetenv("PDFHOST_TEST_QUESTION");
}

// ---- Damaged and refused inputs ------------------------------------------------------

// A sound one-page document written by hand, so that each generator below puts
// its damage exactly where it says.
std::string soundDocument(const std::string& pages = "2 0 R", const std::string& pageType = "/Type /Page",
                          const std::string& kids = "[3 0 R]")
{
    return testpdf::makeRawPdf({"<< /Type /Catalog /Pages " + pages + " >>",
                                "<< /Type /Pages /Kids " + kids + " /Count 1 >>",
                                "<< " + pageType + " /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
}

// The offset after the last "startxref" replaced.
std::string withStartxref(const std::string& bytes, long delta)
{
    const std::size_t at = bytes.rfind("startxref\n") + 10;
    const std::size_t end = bytes.find('\n', at);
    return bytes.substr(0, at) + std::to_string(std::stol(bytes.substr(at, end - at)) + delta) + bytes.substr(end);
}

// Every in-use entry of the cross-reference table moved `delta` bytes off its object.
std::string withShiftedEntries(std::string bytes, long delta)
{
    for (std::size_t at = bytes.find(" 00000 n"); at != std::string::npos; at = bytes.find(" 00000 n", at + 1)) {
        char entry[11];
        std::snprintf(entry, sizeof entry, "%010ld", std::stol(bytes.substr(at - 10, 10)) + delta);
        bytes.replace(at - 10, 10, entry);
    }
    return bytes;
}

// The cross-reference table cut out; trailer and startxref stay.
std::string withoutXref(const std::string& bytes)
{
    const std::size_t xref = bytes.rfind("xref\n0 ");
    return bytes.substr(0, xref) + bytes.substr(bytes.find("trailer", xref));
}

enum class Command { Sign, TimeStamp, Verify };

// An input shape met in the field, what each command answers for it, and how
// the refusal of a document to sign reads.
struct InputShape {
    const char* name;
    std::string (*make)();
    int signStatus;    // sign and timestamp
    int verifyStatus;  // verify of the (unsigned) document
    const char* cause; // in the refusal, after the file's name; "" when nothing is refused
    // The qpdf command that writes a copy to use: "repaired" (rewritten),
    // "pages" (rewritten with its page tree rebuilt), "decrypted"; "" none.
    const char* wayOut;
    const char* verifyCause;  // in verify's refusal; "" when verify reads the document
};

const InputShape kInputShapes[] = {
    {"StartxrefOff", [] { return withStartxref(soundDocument(), -7); }, 2, 1,
     ": the file is damaged: startxref does not point at a cross-reference section", "repaired", ""},
    {"XrefOffsetsWrong", [] { return withShiftedEntries(soundDocument(), 3); }, 2, 1,
     ": the file is damaged: expected n n obj (object 1 0, offset ", "repaired", ""},
    {"MissingXref", [] { return withoutXref(soundDocument()); }, 2, 1,
     ": the file is damaged: startxref does not point at a cross-reference section", "repaired", ""},
    {"Truncated", [] { const std::string d = soundDocument(); return d.substr(0, d.find("xref\n0 ") + 20); }, 2, 2,
     ": the file is damaged or truncated: it does not end with %%EOF\n", "",
     " cannot be read as a PDF, even by repair: "},
    {"TruncatedInItsLastLine", [] { const std::string d = soundDocument(); return d.substr(0, d.size() - 3); }, 2, 1,
     ": the file is damaged or truncated: it does not end with %%EOF", "repaired", ""},
    // A leaf that calls itself a node but has no kids is a page to readers.
    {"LeafTypedAsNode", [] { return soundDocument("2 0 R", "/Type /Pages"); }, 0, 1, "", "", ""},
    {"PageTreeWithoutPages", [] { return soundDocument("2 0 R", "/Type /Page", "[9 0 R]"); }, 2, 1,
     ": the file is damaged: its page tree holds no page", "", ""},
    {"PageTreeOfNumbers", [] { return soundDocument("2 0 R", "/Type /Page", "[3 4 5]"); }, 2, 1,
     ": the file is damaged: its page tree holds no page", "", ""},
    {"NoPageTree", [] { return soundDocument("9 0 R"); }, 2, 1,
     ": the file is damaged: its catalog has no page tree (/Pages)", "", ""},
    {"PrefaceBeforeTheHeader", [] { return "From: a mail gateway\r\n\r\n" + soundDocument(); }, 0, 1, "", "", ""},
    {"HeaderPastItsWindow", [] { return std::string(1024, ' ') + soundDocument(); }, 2, 2,
     " is not a PDF file: it has no %PDF- header in its first 1024 bytes", "",
     " is not a PDF file: it has no %PDF- header in its first 1024 bytes"},
    {"Encrypted", [] { return testpdf::makeEncryptedPdf(); }, 2, 2,
     " is encrypted; encrypted documents are not supported; decrypt it first", "decrypted",
     " is encrypted; encrypted documents are not supported\n"},
};

struct InputCase {
    const InputShape* shape;
    Command command;
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.shape->name << " " << static_cast<int>(c.command);
}

// Every shape crossed with the three commands.
const std::vector<InputCase>& inputCases()
{
    static const std::vector<InputCase> cases = [] {
        std::vector<InputCase> all;
        for (const auto& shape : kInputShapes)
            for (Command command : {Command::Sign, Command::TimeStamp, Command::Verify})
                all.push_back({&shape, command});
        return all;
    }();
    return cases;
}

class DamagedInputs : public HandlerFixture, public ::testing::WithParamInterface<InputCase> {};

// pdfhost's arguments for a command on {in}.
std::string commandArguments(Command command)
{
    return command == Command::Sign        ? "sign {in} -o {out} --module {module}"
           : command == Command::TimeStamp ? "timestamp {in} -o {out} --module {module} --tsa http://127.0.0.1:9/tsa"
                                           : "verify {in} --module {module}";
}

const char* commandName(Command command)
{
    return command == Command::Sign ? "Sign" : command == Command::TimeStamp ? "TimeStamp" : "Verify";
}

// A refusal names the file, the cause and, to sign, the way out (which then
// works); it is exit 2 whichever check found the damage, and never points at
// the help, which is for usage mistakes.
TEST_P(DamagedInputs, AreNamedWithTheirCauseAndTheWayOut)
{
    const InputShape& shape = *GetParam().shape;
    const Command command = GetParam().command;
    ::unsetenv("PDFHOST_MODULE");
    const std::string in = input(shape.make());
    const std::string arguments = commandArguments(command);
    std::string output;
    const int status = runPdfhost(arguments, &output);
    const bool verify = command == Command::Verify;
    EXPECT_EQ(status, verify ? shape.verifyStatus : shape.signStatus) << output;
    if (status != 0) {
        EXPECT_NE(output.find(in), std::string::npos) << "names the file\n" << output;
    }
    EXPECT_EQ(output.find("see pdfhost --help"), std::string::npos) << output;
    EXPECT_EQ(std::filesystem::exists(folder.file("out.pdf")), status == 0 && !verify);
    const std::string cause = verify ? shape.verifyCause : shape.cause;
    if (!cause.empty()) {
        EXPECT_NE(output.find("pdfhost: " + in + cause), std::string::npos) << output;
    }
    const std::string wayOut = verify ? "" : shape.wayOut;
    if (wayOut.empty()) {
        EXPECT_EQ(output.find("qpdf "), std::string::npos) << "no way out to tell\n" << output;
        return;
    }
    const std::string copy = folder.file(wayOut == "decrypted" ? "in-decrypted.pdf" : "in-repaired.pdf");
    const std::string advice = "qpdf " + (wayOut == "decrypted" ? "--decrypt " + in : in) +
                               (wayOut == "pages" ? " --pages . -- " : " ") + copy + " ";
    ASSERT_NE(output.find(advice), std::string::npos) << output;
    // The way out: qpdf's copy signs (qpdf exits 3 when it mended something).
    std::string qpdf;
    const int repaired = testpdf::runCommand(advice, &qpdf);
    ASSERT_TRUE(repaired == 0 || repaired == 3) << qpdf;
    std::filesystem::rename(copy, in);
    EXPECT_EQ(runPdfhost(arguments, &output), 0) << output;
}

std::string caseName(const ::testing::TestParamInfo<InputCase>& info)
{
    return std::string(info.param.shape->name) + commandName(info.param.command);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DamagedInputs, ::testing::ValuesIn(inputCases()), caseName);

// ---- Sections that declare more entries than the file's bytes hold ----------------------

// How a section declares them: a cross-reference stream of entries in the
// file or in an object stream, a table subsection whose count the bytes after
// it cannot hold, or a hybrid table's /XRefStm stream.
enum class Declaring { InTheFile, InObjectStreams, TableSubsection, HybridStream };
// Where that section is: the last update after a signed revision, an update
// followed by a plain one, or the file's only revision.
enum class Place { LastUpdate, EarlierUpdate, OnlyRevision };

struct DeclaredCase {
    Declaring declaring;
    Place place;
    Command command;
};

void PrintTo(const DeclaredCase& c, std::ostream* os)
{
    *os << static_cast<int>(c.declaring) << " " << static_cast<int>(c.place) << " " << static_cast<int>(c.command);
}

// The object that the declaring section's revision adds, and the first of the
// numbers it declares beyond the bytes.
constexpr int addedObject = 900;
constexpr int firstDeclared = 1000;
constexpr std::size_t declaredCount = 100000;

// `bytes` followed by `bodies` (number -> body) and a section of `declaring`
// that lists them and declares declaredCount entries more at the first one's
// offset, with /Root `root` and /Prev `prev` when given, then its "startxref".
std::string withDeclaringSection(std::string bytes, Declaring declaring, const std::map<int, std::string>& bodies,
                                 int root, std::optional<std::size_t> prev)
{
    std::map<int, std::size_t> offsets;
    for (const auto& [number, body] : bodies) {
        offsets[number] = bytes.size();
        bytes += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t declaredAt = offsets.begin()->second;
    const std::string trailer = "/Size " + std::to_string(firstDeclared + declaredCount) + " /Root " +
                                std::to_string(root) + " 0 R" + (prev ? " /Prev " + std::to_string(*prev) : "");
    // A compressed stream of object 901 that lists `listed` and the declared
    // entries, of type 1 (at declaredAt) or 2 (in object stream 902).
    auto stream = [&](const std::map<int, std::size_t>& listed, int type, const std::string& dictionary) {
        std::vector<std::array<std::uint64_t, 3>> rows;
        std::string index;
        for (const auto& [number, offset] : listed) {
            rows.push_back({1, offset, 0});
            index += std::to_string(number) + " 1 ";
        }
        rows.insert(rows.end(), declaredCount,
                    {static_cast<std::uint64_t>(type), type == 1 ? std::uint64_t{declaredAt} : 902, 0});
        const std::string data = signedpdf::deflateBytes(testpdf::xrefStreamEntries(rows));
        const std::size_t at = bytes.size();
        bytes += "901 0 obj\n<< /Type /XRef /W [1 4 2] /Index [" + index + std::to_string(firstDeclared) + " " +
                 std::to_string(declaredCount) + "] /Filter /FlateDecode " + dictionary + " /Length " +
                 std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        return at;
    };
    auto table = [&](const std::string& more, const std::string& entries) {
        char line[32];
        std::string text = "xref\n" + std::string(prev ? "" : "0 1\n0000000000 65535 f\r\n");
        for (const auto& [number, offset] : offsets) {
            std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", offset);
            text += std::to_string(number) + " 1\n" + line;
        }
        const std::size_t at = bytes.size();
        bytes += text + more + "trailer\n<< " + trailer + entries + " >>\n";
        return at;
    };
    std::size_t section = 0;
    if (declaring == Declaring::InTheFile || declaring == Declaring::InObjectStreams) {
        auto listed = offsets;
        listed[901] = bytes.size();
        section = stream(listed, declaring == Declaring::InTheFile ? 1 : 2, trailer);
    } else if (declaring == Declaring::TableSubsection) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", declaredAt);
        section = table(std::to_string(firstDeclared) + " " + std::to_string(declaredCount) + "\n" + line, "");
    } else {
        const std::size_t hybrid = stream({}, 1, "/Size " + std::to_string(firstDeclared + declaredCount));
        section = table("", " /XRefStm " + std::to_string(hybrid));
    }
    return bytes + "startxref\n" + std::to_string(section) + "\n%%EOF\n";
}

// The number of the object named by the last "/Root N 0 R" of the file.
int rootOf(const std::string& bytes)
{
    return std::stoi(bytes.substr(bytes.rfind("/Root ") + 6));
}

const std::vector<DeclaredCase>& declaredCases()
{
    static const std::vector<DeclaredCase> cases = [] {
        std::vector<DeclaredCase> all;
        for (Declaring declaring : {Declaring::InTheFile, Declaring::InObjectStreams, Declaring::TableSubsection,
                                    Declaring::HybridStream})
            for (Place place : {Place::LastUpdate, Place::EarlierUpdate, Place::OnlyRevision})
                for (Command command : {Command::Sign, Command::TimeStamp, Command::Verify})
                    all.push_back({declaring, place, command});
        return all;
    }();
    return cases;
}

class DeclaredBeyondTheBytes : public HandlerFixture, public ::testing::WithParamInterface<DeclaredCase> {};

// qpdf would build a table of every entry declared: it is never handed a
// section that declares more than the file's bytes hold. Such a file is
// damaged for signing and time-stamping; verify reads the longest earlier
// revision that stays within its bytes, judges what follows its signature as
// a change whose cause it names, and refuses the file when there is none.
TEST_P(DeclaredBeyondTheBytes, NeverReachQpdf)
{
    const auto& c = GetParam();
    ::unsetenv("PDFHOST_MODULE");
    std::string output;
    std::string bytes;
    const bool verify = c.command == Command::Verify;
    const bool signedRevision = c.place != Place::OnlyRevision;
    std::size_t signedLength = 0;
    if (signedRevision) {
        // Signed for verify to judge what follows the signature.
        std::string first = testpdf::makePdf();
        if (verify) {
            input(first);
            ASSERT_EQ(runPdfhost("sign {in} -o {out} --module {module}", &output), 0) << output;
            first = testpdf::readFile(folder.file("out.pdf"));
            std::filesystem::remove(folder.file("out.pdf"));
        }
        signedLength = first.size();
        const std::size_t last = std::stoull(first.substr(first.rfind("startxref") + 9));
        bytes = withDeclaringSection(first, c.declaring, {{addedObject, "(declared beyond the bytes)"}}, rootOf(first),
                                     last);
        if (c.place == Place::EarlierUpdate)
            bytes = testpdf::appendRawUpdate(bytes, {{addedObject + 1, "(after)"}},
                                             "/Size 3 /Root " + std::to_string(rootOf(first)) + " 0 R");
    } else {
        bytes = withDeclaringSection("%PDF-1.7\n", c.declaring,
                                     {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}},
                                     1, std::nullopt);
    }
    const std::string in = input(bytes);

    // What qpdf is handed: nothing to update; to read, the signed revision alone.
    namespace pdf = hoststandin::pdf;
    try {
        auto doc = pdf::PdfDocument::open(in, verify ? pdf::PdfDocument::Opening::ToRead
                                                     : pdf::PdfDocument::Opening::ForUpdate);
        EXPECT_TRUE(verify && signedRevision) << "opened";
        EXPECT_TRUE(doc->qpdf().getObjectByID(addedObject, 0).isNull());
        EXPECT_LT(doc->qpdf().getXRefTable().size(), 100u);
    } catch (const pdf::PdfError& e) {
        EXPECT_FALSE(verify && signedRevision) << e.what();
        EXPECT_NE(std::string(e.what()).find("can hold"), std::string::npos) << e.what();
    }

    const int status = runPdfhost(commandArguments(c.command), &output);
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.pdf")));
    EXPECT_EQ(output.find("see pdfhost --help"), std::string::npos) << output;
    const std::string cannotBeFollowed = "the chain of cross-reference sections cannot be followed: ";
    if (verify && signedRevision) {
        EXPECT_EQ(status, 4) << output;
        EXPECT_NE(output.find("verdict: CHANGED AFTER SIGNING: after signature 1, what follows it cannot be told "
                              "apart: " + cannotBeFollowed),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find(" can hold\n"), std::string::npos) << output;
        EXPECT_NE(output.find("; its signatures are read from its first " + std::to_string(signedLength) +
                              " bytes only: "),
                  std::string::npos)
            << output;
        return;
    }
    EXPECT_EQ(status, 2) << output;
    EXPECT_NE(output.find("pdfhost: " + in + ": the file is damaged: " + cannotBeFollowed), std::string::npos)
        << output;
    EXPECT_NE(output.find(verify ? " can hold, and the file has no earlier revision to read instead\n" : " can hold\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("qpdf "), std::string::npos) << "no way out to tell\n" << output;
}

std::string declaredCaseName(const ::testing::TestParamInfo<DeclaredCase>& info)
{
    const char* const declaring[] = {"InTheFile", "InObjectStreams", "TableSubsection", "HybridStream"};
    const char* const place[] = {"LastUpdate", "EarlierUpdate", "OnlyRevision"};
    return std::string(declaring[static_cast<int>(info.param.declaring)]) + place[static_cast<int>(info.param.place)] +
           commandName(info.param.command);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeclaredBeyondTheBytes, ::testing::ValuesIn(declaredCases()), declaredCaseName);

// A document behind a preface is read from its header on, as readers take it;
// the output begins at that header (the preface is no part of the document),
// so that its offsets and /ByteRange count from its first byte for every
// reader: the input's document is the output's prefix, qpdf reads it without a
// warning, and the signature covers the whole file but its /Contents.
TEST_F(PdfHostProgram, DocumentBehindAPrefaceSignsAndVerifies)
{
    ::unsetenv("PDFHOST_MODULE");
    const std::string preface = "Content-Type: application/pdf\r\n\r\n";
    const std::string document = testpdf::makePdf();
    const std::string in = input(preface + document);
    std::string output;
    ASSERT_EQ(runProgram("sign {in} -o {out} --module {module}", &output), 0) << output;
    EXPECT_NE(output.find("pdfhost: note: " + folder.file("out.pdf") + " begins at the %PDF- header of " + in +
                          ": the 33 bytes before it are no part of the document and were left out\n"),
              std::string::npos)
        << output;
    const std::string bytes = testpdf::readFile(folder.file("out.pdf"));
    ASSERT_EQ(bytes.compare(0, document.size(), document), 0) << "the input's document is kept";
    std::string check;
    EXPECT_TRUE(testpdf::qpdfCheck(folder.file("out.pdf"), &check)) << check;
    ::setenv("PDFHOST_MODULE", PDF_TEST_HANDLER_PATH, 1);
    EXPECT_EQ(runProgram("verify '" + folder.file("out.pdf") + "'", &output), 0) << output;
    EXPECT_NE(output.find("covers the whole file"), std::string::npos) << output;
    ::unsetenv("PDFHOST_MODULE");

    // /ByteRange [0 a b c]: the whole file but its /Contents.
    const std::size_t open = bytes.rfind("/ByteRange [");
    ASSERT_NE(open, std::string::npos);
    std::istringstream range(bytes.substr(open + 12));
    std::size_t start = 1, first = 0, second = 0, last = 0;
    range >> start >> first >> second >> last;
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(second + last, bytes.size());
    EXPECT_EQ(bytes[first], '<');
    EXPECT_EQ(bytes[second - 1], '>');
}

} // namespace

#endif
