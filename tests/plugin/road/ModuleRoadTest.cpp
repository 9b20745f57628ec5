// The whole road through the real module, as a user takes it: pdfhost loads the module,
// signs a document under each signature policy, adds a document time-stamp, and
// verifies; the repository, the certificate addresses and the time-stamp authority
// are the test services on loopback.
#include "BinaryData.h"
#include "Messages.h"
#include "support/common/TempAppData.h"
#include "support/common/TempFolder.h"
#include "support/http/HttpTestServer.h"
#include "support/pdf/PdfFixtures.h"
#include "support/pki/PkiScenario.h"
#include "support/pki/TestPki.h"
#include "support/policy/PolicyBuilder.h"
#include "support/policy/StoreSigner.h"
#include "support/road/RoadServices.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/verify/VerifyFixtures.h"
#include "workflow/SignerDetails.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testpdf::shellWord;

class ModuleRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        road = std::make_unique<testroad::RoadServices>(appData.root());
        testpdf::writeFile(folder.file("in.pdf"), testpdf::makePdf());
        // No preferences: the time-stamp server comes from the options alone.
        testpdf::writeFile(folder.file("pdfhost.properties"), "");
    }

    // pdfhost with the module, scripted; {in}, {out}, {signer}, {http} are filled in.
    // `output` gets what it wrote to both streams, or what `redirections` leave.
    int pdfhost(std::string arguments, std::string* output, const std::string& redirections = "2>&1")
    {
        auto fill = [&](const std::string& key, const std::string& value) {
            for (auto at = arguments.find(key); at != std::string::npos; at = arguments.find(key))
                arguments.replace(at, key.size(), value);
        };
        fill("{in}", shellWord(folder.file("in.pdf")));
        fill("{out}", shellWord(folder.file("out.pdf")));
        fill("{signer}", shellWord(road->signerFile()));
        fill("{http}", shellWord(road->tsa().httpUrl()));
        // In braces, so that the redirections hold against the runner's own.
        const std::string command = "{ " + std::string(PDFHOST_PATH) + " --module " + shellWord(PADES_MODULE_PATH) +
                                    " --scripted --preferences " + shellWord(folder.file("pdfhost.properties")) + " " +
                                    arguments + " </dev/null " + redirections + "; }";
        return testpdf::runCommand(command, output);
    }

    std::string file(const std::string& name) const { return folder.file(name); }
    std::string my() const { return appData.root() + "/certstore/MY"; }

    // A signer issued by the road's intermediate, "CN=<commonName>,OU=Road,...",
    // naming these certificate policies (none: no extension) and the CRL
    // address or not, into MY as `fileName` (no password); its path.
    std::string installSigner(const std::string& fileName, const std::string& commonName, bool crlAddress,
                              const std::vector<std::string>& policies) const
    {
        testpki::CertSpec spec = testpki::leafSpec("CN=" + commonName + ",OU=Road,O=Pades Test,C=BR", {0x31, 0x07});
        if (crlAddress)
            spec.crlUrls = {road->pki().url(testpki::PkiScenario::kIntermediateCrl)};
        spec.policies = policies;
        testpolicy::installStoreSigner(testpki::issueWith(spec, &road->pki().intermediate, {}), fileName);
        return my() + "/" + fileName;
    }

    // The road's AD-RB policy with its one trust point accepting only these
    // certificate policies; its document as published.
    std::string acceptOnly(const std::vector<std::string>& policies) const
    {
        testpolicy::PolicySpec spec = road->repository().spec(testpolicy::PolicyKind::AdRb);
        spec.signerTrustPoints->at(0).acceptablePolicies = policies;
        road->repository().setPolicy(testpolicy::PolicyKind::AdRb, spec);
        return road->repository().policyDer(testpolicy::PolicyKind::AdRb);
    }

    // The data folder as a recipient's: the root in ROOT and config.properties
    // (the repository, the list signer's pin), no intermediate in CA and no key.
    void becomeRecipient() const
    {
        std::filesystem::remove_all(appData.root() + "/certstore/CA");
        std::filesystem::remove_all(appData.root() + "/certstore/MY");
    }

    // in.pdf signed under the policy into `name`; with a document time-stamp
    // after it for AD-RC and AD-RA.
    void signInto(const std::string& policy, const std::string& name, bool documentTimeStamp)
    {
        std::string output;
        const std::string signedFile = documentTimeStamp ? file("steps-" + name) : file(name);
        ASSERT_EQ(pdfhost("sign {in} -o " + shellWord(signedFile) + " --certificate-file {signer} --tsa {http} "
                          "--policy " + policy,
                          &output),
                  0)
            << output;
        if (documentTimeStamp) {
            ASSERT_EQ(pdfhost("timestamp " + shellWord(signedFile) + " -o " + shellWord(file(name)) + " --tsa {http}",
                              &output),
                      0)
                << output;
        }
    }

    TempAppData appData;
    TempFolder folder;
    std::unique_ptr<testroad::RoadServices> road;
};

// `openssl cms -verify` of every signature over its /ByteRange (the chain is the
// module's business; this checks the bytes and the CMS), and `qpdf --check`.
void expectSoundSignatures(const std::string& path, const TempFolder& scratch)
{
    std::string check;
    EXPECT_TRUE(testpdf::qpdfCheck(path, &check)) << check;
    QPDF pdf;
    pdf.processFile(path.c_str());
    const std::string bytes = testpdf::readFile(path);
    int n = 0;
    for (auto& field : QPDFAcroFormDocumentHelper(pdf).getFormFields()) {
        auto signature = field.getObjectHandle().getKey("/V");
        if (!signature.isDictionary() || !signature.getKey("/Contents").isString())
            continue;
        auto range = signature.getKey("/ByteRange");
        ASSERT_TRUE(range.isArray());
        std::string data;
        for (int i = 0; i < 4; i += 2)
            data += bytes.substr(static_cast<std::size_t>(range.getArrayItem(i).getIntValue()),
                                 static_cast<std::size_t>(range.getArrayItem(i + 1).getIntValue()));
        std::string contents = signature.getKey("/Contents").getStringValue();
        const std::string sig = scratch.file("sig" + std::to_string(n) + ".der");
        const std::string content = scratch.file("data" + std::to_string(n) + ".bin");
        testpdf::writeFile(sig, contents);
        testpdf::writeFile(content, data);
        std::string output;
        const bool timeStamp = signature.getKey("/Type").isName() &&
                               signature.getKey("/Type").getName() == "/DocTimeStamp";
        if (timeStamp) {
            // A document time-stamp: the token's signature, chain and imprint over the range.
            EXPECT_EQ(testpdf::runCommand("openssl ts -verify -token_in -in " + shellWord(sig) + " -data " +
                                              shellWord(content) + " -CAfile " + shellWord(scratch.file("root.pem")) +
                                              " -untrusted " + shellWord(scratch.file("intermediate.pem")) + " 2>&1",
                                          &output),
                      0)
                << output;
        } else {
            EXPECT_EQ(testpdf::runCommand("openssl cms -verify -binary -inform DER -noverify -in " + shellWord(sig) +
                                              " -content " + shellWord(content) + " -out /dev/null 2>&1",
                                          &output),
                      0)
                << output;
        }
        ++n;
    }
    EXPECT_GT(n, 0);
}

struct PolicyCase {
    const char* policy;
    bool timeStampServer;  // --tsa with the HTTP authority
    bool documentTimeStamp;
    const char* dss;       // what verify says of the security store
};

void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.policy;
}

class PolicyRoad : public ModuleRoad, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyRoad, SignsTimeStampsAndVerifies)
{
    const auto& c = GetParam();
    std::string output;
    const std::string tsa = c.timeStampServer ? " --tsa {http}" : "";
    ASSERT_EQ(pdfhost(std::string("sign {in} -o {out} --certificate-file {signer} --policy ") + c.policy + tsa,
                      &output),
              0)
        << output;
    // The security store of AD-RC and AD-RA signatures comes with a document time-stamp.
    EXPECT_EQ(output.find("of an " + std::string(c.policy) +
                          " signature is completed by a document time-stamp (pdfhost timestamp ") != std::string::npos,
              c.documentTimeStamp)
        << output;
    std::string verified = file("out.pdf");
    if (c.documentTimeStamp) {
        ASSERT_EQ(pdfhost("timestamp {out} -o " + shellWord(file("stamped.pdf")) + tsa, &output), 0) << output;
        verified = file("stamped.pdf");
    }
    // Who signed, when and under which policy; the handler's internals only with --verbose.
    ASSERT_EQ(pdfhost("verify " + shellWord(verified), &output), 0) << output;
    EXPECT_NE(output.find("Signature1: Sig, filter DAVA_PAdES, subfilter DAVA.PAdES\n"
                          "  signer: CN=Road Signer, OU=Road, O=Pades Test, C=BR\n  signing time: "),
              std::string::npos)
        << output;
    // One time format, in UTC, naming the time-stamp authority when there is one.
    EXPECT_NE(output.find(c.timeStampServer
                              ? " UTC (signature time-stamp by CN=Road TSA, OU=Road, O=Pades Test, C=BR)\n"
                              : " UTC (/M, as the signer's computer claims)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("  policy: " + std::string(c.policy) + " (2.16.76.1.7.1.1"), std::string::npos) << output;
    EXPECT_NE(output.find("  valid\n"), std::string::npos) << output;
    for (const char* internal :
         {"digest", "trustFlags", "LTVStatus", "RevocationGoOnline", "ErrorText", "module:", "logo:"})
        EXPECT_EQ(output.find(internal), std::string::npos) << internal << "\n" << output;
    ASSERT_EQ(pdfhost("verify --verbose " + shellWord(verified), &output), 0) << output;
    EXPECT_NE(output.find("valid (digest 7, id 4, trustFlags 1)"), std::string::npos) << output;
    EXPECT_NE(output.find("DAVA: " + latin1ToUtf8(getMessage("validation.ok"))), std::string::npos) << output;
    EXPECT_NE(output.find("logo: DocSign Signature Valid"), std::string::npos) << output;
    EXPECT_NE(output.find(c.dss), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: valid\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
    if (c.documentTimeStamp) {
        EXPECT_NE(output.find("filter Adobe.PPKLite"), std::string::npos) << output;
        EXPECT_NE(output.find("  valid (document time-stamp checked by the host, "), std::string::npos) << output;
        EXPECT_NE(output.find(" UTC, by CN=Road TSA, OU=Road, O=Pades Test, C=BR)\n"), std::string::npos) << output;
        EXPECT_NE(output.find("LTVStatus: 1"), std::string::npos) << output;
    } else {
        EXPECT_NE(output.find("LTVStatus: 0"), std::string::npos) << output;
        EXPECT_NE(output.find("RevocationGoOnline: true"), std::string::npos) << output;
    }
    testpdf::writeFile(file("root.pem"), road->pki().root.pem());
    testpdf::writeFile(file("intermediate.pem"), road->pki().intermediate.pem());
    expectSoundSignatures(verified, folder);

    // A byte of the signed range changed: the signature no longer verifies.
    std::string bytes = testpdf::readFile(verified);
    const auto at = bytes.find("/Producer");
    const std::size_t where = at != std::string::npos ? at + 1 : 20;
    bytes[where] = static_cast<char>(bytes[where] ^ 0x20);
    testpdf::writeFile(file("tampered.pdf"), bytes);
    EXPECT_EQ(pdfhost("verify " + shellWord(file("tampered.pdf")), &output), 1) << output;
    EXPECT_NE(output.find("NOT VALID"), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: NOT VALID (Signature1: "), std::string::npos) << output;
    // The module answers its valid logo for intact-looking results whatever the
    // identity; it must not stand beside a signature that is not valid.
    EXPECT_EQ(output.find("logo: DocSign Signature Valid"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Policies, PolicyRoad,
                         // The VRI entries of the signature and of its time-stamp token both
                         // hold the intermediate and the root with their CRLs: each is counted once.
                         ::testing::Values(PolicyCase{"AD-RB", false, false, "document security store: none"},
                                           PolicyCase{"AD-RT", true, false, "document security store: none"},
                                           PolicyCase{"AD-RC", true, true,
                                                      "document security store: 2 VRI entries, 2 certificates, 2 CRLs\n"},
                                           PolicyCase{"AD-RA", true, true,
                                                      "document security store: 2 VRI entries, 2 certificates, 2 CRLs\n"}),
                         [](const auto& i) {
                             std::string name = i.param.policy;
                             name.erase(name.find('-'), 1);
                             return name;
                         });

struct RefusalCase {
    const char* name;
    std::string arguments;
    int status;
    const char* said;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoadRefusals : public ModuleRoad, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RoadRefusals, EndWithAClearMessageAndNoOutput)
{
    const auto& c = GetParam();
    const std::string before = testpdf::readFile(file("in.pdf"));
    std::string output;
    EXPECT_EQ(pdfhost(c.arguments, &output), c.status) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(file("out.pdf")));
    EXPECT_EQ(testpdf::readFile(file("in.pdf")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoadRefusals,
    ::testing::Values(
        RefusalCase{"NoCertificateChosen", "sign {in} -o {out} --policy AD-RB", 2,
                    "no certificate was chosen: give --certificate-file FILE (a PKCS #12 file) or "
                    "--certificate-subject SUBJECT"},
        RefusalCase{"TimeStampWithoutServer", "timestamp {in} -o {out}", 2,
                    "pdfhost: timestamp needs a time-stamp server: --tsa URL\n"},
        RefusalCase{"TimeStampOverTcpWithoutCertificate", "timestamp {in} -o {out} --tsa socket://127.0.0.1", 2,
                    "a certificate is needed to sign the time-stamp request"},
        RefusalCase{"QuestionUnanswered", "sign {in} -o {out} --certificate-file {signer}", 2,
                    "pdfhost: the question \"Tipo de assinatura\" was not answered: give --policy "
                    "AD-RB|AD-RT|AD-RC|AD-RA (or --timestamp-answer yes|no and --signature-type 1|2|3)\n"
                    "pdfhost: see pdfhost --help\n"},
        RefusalCase{"TimeStampOfAnUnsignedDocument", "timestamp {in} -o {out} --tsa {http}", 1,
                    "pdfhost: the document has no signature: a document time-stamp completes the security store of "
                    "an AD-RC or AD-RA signature\n"},
        // The cause first, then the refusal.
        RefusalCase{"UnreachableTimeStampAuthority",
                    "sign {in} -o {out} --certificate-file {signer} --policy AD-RT --tsa http://127.0.0.1:9/tsa", 1,
                    "pdfhost: could not get a time-stamp from http://127.0.0.1:9/tsa: 0x00002EFD A connection with the "
                    "server could not be established\npdfhost: the security handler could not produce the signature"},
        RefusalCase{"MissingInput", "sign /nonexistent.pdf -o {out} --certificate-file {signer} --policy AD-RB", 2,
                    "pdfhost: /nonexistent.pdf: no such file\npdfhost: see pdfhost --help\n"},
        RefusalCase{"MissingInputToVerify", "verify /nonexistent.pdf", 2,
                    "pdfhost: /nonexistent.pdf: no such file\npdfhost: see pdfhost --help\n"}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- A newcomer's mistakes --------------------------------------------------------

// What a case changes in the road's data folder before pdfhost runs.
enum class Arrange {
    Nothing,
    NoConfiguration,          // config.properties removed
    EmptyConfiguration,       // config.properties with comments only
    DataFolderIsAFile,        // $APPDATA/Adobe/Quorvel is a file
    LockedFileBesideTheSigner, // MY also holds a PKCS #12 file with a password
    BareSigner,               // MY/bare.p12: a signer naming no certificate policy, no CRL address
    SignerWithoutCrlAddress,  // MY/no-crl.p12: names the certificate policy, no CRL address
};

struct MistakeCase {
    const char* name;
    Arrange arrange;
    std::string arguments;  // {in}, {out}, {signer}, {my} (the MY folder) filled in
    int status;
    // The first line of the error stream, which a user reads first; {appdata},
    // {config} filled in. Matched as its beginning where the system's words
    // (a resolver's reason) follow. Empty: nothing is written there.
    std::string firstLine;
};

void PrintTo(const MistakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class NewcomerMistakes : public ModuleRoad, public ::testing::WithParamInterface<MistakeCase> {
protected:
    void arrange(Arrange what) const
    {
        const std::string dataFolder = appData.root() + "/Adobe/Quorvel";
        switch (what) {
        case Arrange::Nothing:
            break;
        case Arrange::NoConfiguration:
            std::filesystem::remove(dataFolder + "/config.properties");
            break;
        case Arrange::EmptyConfiguration:
            testpdf::writeFile(dataFolder + "/config.properties", "# set nothing yet\n");
            break;
        case Arrange::DataFolderIsAFile:
            std::filesystem::remove_all(dataFolder);
            testpdf::writeFile(dataFolder, "not a folder");
            break;
        case Arrange::LockedFileBesideTheSigner: {
            // Another key of the user's, with a password that this run does not know.
            const std::string stem = file("other");
            testpki::saveIdentity(road->timeStampAuthority(), stem);
            std::string output;
            ASSERT_EQ(testpdf::runCommand("openssl pkcs12 -export -inkey " + shellWord(stem + ".key") + " -in " +
                                              shellWord(stem + ".pem") + " -passout pass:outro -out " +
                                              shellWord(my() + "/other.p12") + " 2>&1",
                                          &output),
                      0)
                << output;
            break;
        }
        case Arrange::BareSigner:
            installSigner("bare.p12", "Bare Signer", false, {});
            break;
        case Arrange::SignerWithoutCrlAddress:
            installSigner("no-crl.p12", "Bare Signer", false, {testpki::kTestCertificatePolicy});
            break;
        }
    }
};

// Each mistake is told first, in English, with its cause and what to do: the
// module's own lines (in Portuguese) come after, if at all.
TEST_P(NewcomerMistakes, AreToldFirstWithTheirCause)
{
    const auto& c = GetParam();
    arrange(c.arrange);
    auto fill = [](std::string text, const std::string& key, const std::string& value) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
        return text;
    };
    const std::string arguments = fill(c.arguments, "{my}", shellWord(my()));
    const std::string expected =
        fill(fill(c.firstLine, "{appdata}", appData.root()), "{config}", appData.dataDir() + "config.properties");
    std::string errors;
    const int status = pdfhost(arguments, &errors, "2>&1 >/dev/null");
    EXPECT_EQ(status, c.status) << errors;
    const std::string first = errors.substr(0, errors.find('\n'));
    if (expected.empty()) {
        EXPECT_EQ(errors, "");
    } else {
        EXPECT_EQ(first.substr(0, expected.size()), expected) << errors;
    }
    EXPECT_EQ(std::filesystem::exists(file("out.pdf")), c.status == 0) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewcomerMistakes,
    ::testing::Values(
        MistakeCase{"TimeStampWithoutAServer", Arrange::Nothing,
                    "sign {in} -o {out} --certificate-file {signer} --policy AD-RT", 2,
                    "pdfhost: no time-stamp server is configured: give --tsa URL, or set the preference "
                    "Security.ASPKI.Adobe_TSPProvider.URL (pdfhost.properties, or --pref) or TSP_PROVIDER in "
                    "{config}"},
        MistakeCase{"ArchivalTimeStampAskedByAnswer", Arrange::Nothing,
                    "sign {in} -o {out} --certificate-file {signer} --timestamp-answer yes --signature-type 3", 2,
                    "pdfhost: no time-stamp server is configured: give --tsa URL"},
        MistakeCase{"EmptyTimeStampServer", Arrange::Nothing,
                    "sign {in} -o {out} --certificate-file {signer} --policy AD-RT --tsa ''", 2,
                    "pdfhost: --tsa expects a time-stamp server address (http://, https:// or socket://HOST), not "
                    "an empty one"},
        MistakeCase{"EmptyPolicy", Arrange::Nothing, "sign {in} -o {out} --certificate-file {signer} --policy ''", 2,
                    "pdfhost: --policy expects AD-RB, AD-RT, AD-RC or AD-RA, not an empty value"},
        MistakeCase{"SubjectNotInTheStore", Arrange::Nothing,
                    "sign {in} -o {out} --certificate-subject 'Nobody Here' --policy AD-RB", 2,
                    "pdfhost: --certificate-subject \"Nobody Here\": no certificate of that subject in MY "
                    "({appdata}/certstore/MY), which holds: /CN=Road Signer/OU=Road/O=Pades Test/C=BR"},
        MistakeCase{"PasswordDescriptorNotOpen", Arrange::Nothing,
                    "sign {in} -o {out} --certificate-file {signer} --password-fd 9 9<&- --policy AD-RB", 2,
                    "pdfhost: --password-fd 9: descriptor 9 is not open: open it for the run (e.g. 9<password.txt) "
                    "or give --password-file FILE"},
        MistakeCase{"OnlyTheChosenFileIsAskedFor", Arrange::LockedFileBesideTheSigner,
                    "sign {in} -o {out} --certificate-file {signer} --policy AD-RB", 0, ""},
        MistakeCase{"TheLockedFileChosenIsTheOneNamed", Arrange::LockedFileBesideTheSigner,
                    "sign {in} -o {out} --certificate-file {my}/other.p12 --policy AD-RB", 2,
                    "pdfhost: no password was given (Password of {appdata}/certstore/MY/other.p12): give "
                    "--password-file FILE or --password-fd N, or run on a terminal"},
        MistakeCase{"DataFolderCannotBeWritten", Arrange::DataFolderIsAFile,
                    "sign {in} -o {out} --certificate-file {signer} --policy AD-RB", 2,
                    "pdfhost: the data folder {appdata}/Adobe/Quorvel cannot be written ("},
        MistakeCase{"NoConfigurationFile", Arrange::NoConfiguration,
                    "sign {in} -o {out} --certificate-file {signer} --policy AD-RB", 1,
                    "pdfhost: could not download http://politicas.tarvena.example/PA_PAdES_AD_RB_v1_1.der (the "
                    "built-in default of PA_URL_ADRB: {config} does not exist): "},
        MistakeCase{"ConfigurationWithoutTheKey", Arrange::EmptyConfiguration,
                    "sign {in} -o {out} --certificate-file {signer} --policy AD-RB", 1,
                    "pdfhost: could not download http://politicas.tarvena.example/PA_PAdES_AD_RB_v1_1.der (the "
                    "built-in default of PA_URL_ADRB, which {config} does not set): "},
        MistakeCase{"SignerNamingNoPolicyNorCrlAddress", Arrange::BareSigner,
                    "sign {in} -o {out} --certificate-file {my}/bare.p12 --policy AD-RB", 0,
                    "pdfhost: warning: the signer's certificate (CN=Bare Signer, OU=Road, O=Pades Test, C=BR) names "
                    "no certificate policy (certificatePolicies), which the signature policy asks for, and no CRL "
                    "address (CRL distribution points), where its revocation is checked: verifying this signature "
                    "will fail; sign with a certificate that names both"},
        MistakeCase{"SignerNamingNoCrlAddress", Arrange::SignerWithoutCrlAddress,
                    "sign {in} -o {out} --certificate-file {my}/no-crl.p12 --policy AD-RB", 0,
                    "pdfhost: warning: the signer's certificate (CN=Bare Signer, OU=Road, O=Pades Test, C=BR) names "
                    "no CRL address (CRL distribution points), where its revocation is checked: verifying this "
                    "signature will fail; sign with a certificate that names it"}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- The signer's certificate against the signature policy's trust point ------------------

// The certificate policies that the AD-RB policy accepts below, the road
// signer's among them, and one that it does not.
const std::vector<std::string>& acceptedPolicies()
{
    static const std::vector<std::string> policies{"1.3.6.1.4.1.99999.1.5", testpki::kTestCertificatePolicy,
                                                   "1.3.6.1.4.1.99999.1.6", "1.3.6.1.4.1.99999.1.7"};
    return policies;
}
const char* const strayPolicy = "1.3.6.1.4.1.99999.2.1";

struct SignerRow {
    const char* name;
    const char* commonName;  // null: the road's own signer
    std::vector<std::string> policies;
    bool crlAddress;
    // The warning, after "pdfhost: warning: ", when the host can read the
    // policy that the signature names, and when it cannot; empty: none.
    std::string whenRead;
    std::string whenUnread;
};

// How the policy's address answers the host after the module has signed with it.
enum class Served { Genuine, NotFound, AnotherHash, Garbled, Truncated };

struct ServedRow {
    const char* name;
    Served served;
    bool readable;
};

void PrintTo(const SignerRow& row, std::ostream* os)
{
    *os << row.name;
}

void PrintTo(const ServedRow& row, std::ostream* os)
{
    *os << row.name;
}

const std::vector<SignerRow>& signerRows()
{
    static const std::vector<SignerRow> rows = [] {
        const auto certificate = [](const std::string& name) {
            return "the signer's certificate (CN=" + name + ", OU=Road, O=Pades Test, C=BR) names ";
        };
        const std::string fails = ": verifying this signature will fail; sign with a certificate that names ";
        const std::string noPolicy = "no certificate policy (certificatePolicies), which the signature policy asks for";
        const std::string notAccepted = "no certificate policy that the AD-RB signature policy accepts";
        const std::string noCrl = "no CRL address (CRL distribution points), where its revocation is checked";
        const std::string oneOf = "one of the policies that AD-RB accepts: 1.3.6.1.4.1.99999.1.5, "
                                  "1.3.6.1.4.1.99999.1.1, 1.3.6.1.4.1.99999.1.6 and 1 more";
        const std::string named = testpki::kTestCertificatePolicy;
        return std::vector<SignerRow>{
            {"Accepted", nullptr, {named}, true, "", ""},
            {"NotAccepted", "Stray Signer", {strayPolicy}, true,
             certificate("Stray Signer") + notAccepted + fails + oneOf, ""},
            {"NoPolicy", "Bare Signer", {}, true, certificate("Bare Signer") + noPolicy + fails + "it",
             certificate("Bare Signer") + noPolicy + fails + "it"},
            {"NoCrlAddress", "Bare Signer", {named}, false, certificate("Bare Signer") + noCrl + fails + "it",
             certificate("Bare Signer") + noCrl + fails + "it"},
            {"BothMissing", "Bare Signer", {}, false,
             certificate("Bare Signer") + noPolicy + ", and " + noCrl + fails + "both",
             certificate("Bare Signer") + noPolicy + ", and " + noCrl + fails + "both"},
            {"NotAcceptedNoCrlAddress", "Stray Signer", {strayPolicy}, false,
             certificate("Stray Signer") + notAccepted + ", and " + noCrl + fails + "a CRL address and " + oneOf,
             certificate("Stray Signer") + noCrl + fails + "it"},
        };
    }();
    return rows;
}

const std::vector<ServedRow>& servedRows()
{
    static const std::vector<ServedRow> rows{{"Genuine", Served::Genuine, true},
                                             {"NotFound", Served::NotFound, false},
                                             {"AnotherHash", Served::AnotherHash, false},
                                             {"Garbled", Served::Garbled, false},
                                             {"Truncated", Served::Truncated, false}};
    return rows;
}

class SignerCertificateWarnings
    : public ModuleRoad,
      public ::testing::WithParamInterface<std::tuple<SignerRow, ServedRow>> {
protected:
    // What the policy's address answers after the module's own download.
    HttpTestServer::Route later(Served served, const std::string& genuine) const
    {
        HttpTestServer::Route route;
        switch (served) {
        case Served::Genuine:
            route.body = genuine;
            break;
        case Served::NotFound:
            route.status = 404;
            route.reason = "Not Found";
            break;
        case Served::AnotherHash: {
            // The same trust point and sets, but not the document signed under.
            testpolicy::PolicySpec spec = road->repository().spec(testpolicy::PolicyKind::AdRb);
            spec.signPolicyHash = std::string(32, '\x11');
            route.body = testpolicy::buildPolicy(spec);
            break;
        }
        case Served::Garbled:
            route.body = "<html><body>Servi\xc3\xa7o indispon\xc3\xadvel</body></html>";
            break;
        case Served::Truncated:
            route.body = genuine.substr(0, genuine.size() * 2 / 3);
            break;
        }
        return route;
    }
};

// One line after the signature, which is made and exits 0 whatever the
// warning: what a verifier will refuse in the signer's certificate, with the
// signature policy's accepted certificate policies when the host could read
// the very policy that the signature names, and only today's checks when not.
TEST_P(SignerCertificateWarnings, SayWhatAVerifierWillRefuse)
{
    const auto& [signer, served] = GetParam();
    const std::string genuine = acceptOnly(acceptedPolicies());
    // The module downloads the policy once to sign; the host's download after
    // it gets the case's answer.
    const HttpTestServer::Route afterSigning = later(served.served, genuine);
    auto downloads = std::make_shared<std::atomic<int>>(0);
    HttpTestServer::Route policy;
    policy.handler = [downloads, genuine, afterSigning](const std::string&) {
        HttpTestServer::Route first;
        first.body = genuine;
        return downloads->fetch_add(1) == 0 ? first : afterSigning;
    };
    const std::string path = testpolicy::policyPath(testpolicy::PolicyKind::AdRb);
    road->repository().server().setRoute(path, policy);
    const std::string certificate = signer.commonName == nullptr
                                        ? road->signerFile()
                                        : installSigner("chosen.p12", signer.commonName, signer.crlAddress,
                                                        signer.policies);

    std::string errors;
    EXPECT_EQ(pdfhost("sign {in} -o {out} --certificate-file " + shellWord(certificate) + " --policy AD-RB", &errors,
                      "2>&1 >/dev/null"),
              0)
        << errors;
    const std::string& warning = served.readable ? signer.whenRead : signer.whenUnread;
    EXPECT_EQ(errors, warning.empty() ? "" : "pdfhost: warning: " + warning + "\n");
    EXPECT_TRUE(std::filesystem::exists(file("out.pdf")));
    // The host asks for the policy only when the certificate names some.
    EXPECT_EQ(road->repository().server().hits(path), signer.policies.empty() ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Crossed, SignerCertificateWarnings,
                         ::testing::Combine(::testing::ValuesIn(signerRows()), ::testing::ValuesIn(servedRows())),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// The warning foretells the verdict: the signer whose certificate names a
// policy that the trust point accepts signs silently and verifies valid; one
// whose certificate names another is warned, and the signature is not valid.
TEST_F(ModuleRoad, CertificatePolicyWarningForetellsTheVerdict)
{
    acceptOnly(acceptedPolicies());
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --policy AD-RB", &output, "2>&1 >/dev/null"),
              0)
        << output;
    EXPECT_EQ(output, "");
    EXPECT_EQ(pdfhost("verify {out}", &output), 0) << output;
    EXPECT_NE(output.find("verdict: valid\n"), std::string::npos) << output;

    const std::string stray = installSigner("stray.p12", "Stray Signer", true, {strayPolicy});
    const std::string strayOut = file("stray.pdf");
    ASSERT_EQ(pdfhost("sign {in} -o " + shellWord(strayOut) + " --certificate-file " + shellWord(stray) +
                          " --policy AD-RB",
                      &output, "2>&1 >/dev/null"),
              0)
        << output;
    EXPECT_EQ(output.rfind("pdfhost: warning: the signer's certificate (CN=Stray Signer, OU=Road, O=Pades Test, "
                           "C=BR) names no certificate policy that the AD-RB signature policy accepts",
                           0),
              0u)
        << output;
    EXPECT_EQ(pdfhost("verify " + shellWord(strayOut), &output), 1) << output;
    EXPECT_NE(output.find("verdict: NOT VALID (Signature1: "), std::string::npos) << output;
}

TEST_F(ModuleRoad, DocumentTimeStampNeedsAPolicyThatAllowsIt)
{
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --policy AD-RT --tsa {http}", &output), 0)
        << output;
    EXPECT_EQ(pdfhost("timestamp {out} -o " + shellWord(file("stamped.pdf")) + " --tsa {http}", &output), 1) << output;
    EXPECT_FALSE(std::filesystem::exists(file("stamped.pdf")));
    const std::string log = testpdf::readFile(appData.dataDir() + "logs/plugin.log");
    EXPECT_NE(log.find("Politica não admite DocTimeStamp"), std::string::npos);
    // Said first, then the module's own line of this run.
    const auto cause = output.find("pdfhost: the policy of the document's last signature does not allow a document "
                                   "time-stamp: only AD-RC and AD-RA signatures take one");
    EXPECT_NE(cause, std::string::npos) << output;
    EXPECT_LT(cause, output.find("the security handler did not tell the size")) << output;
    EXPECT_NE(output.find("the module's log of this run says:\n"), std::string::npos) << output;
    EXPECT_NE(output.find("] [Error] Politica não admite DocTimeStamp\n"), std::string::npos) << output;
}

// ---- Co-signing up to an archival document ---------------------------------------------

// What stands before the AD-RA signature whose document time-stamp archives it.
enum class Earlier { ModuleAdRb, ModuleAdRt, OtherSigner };

struct CoSigningCase {
    const char* name;
    std::vector<Earlier> earlier;  // in signing order; OtherSigner only first
    int verifyStatus;              // 3 where a signature no handler checks stands
};

void PrintTo(const CoSigningCase& c, std::ostream* os)
{
    *os << c.name;
}

// The verdict line of one signature in verify's report ("  valid", "  NOT
// VALID: ...", "  VALIDITY UNKNOWN: ..."); empty when the field is not reported.
std::string verdictOf(const std::string& report, const std::string& field)
{
    const auto start = report.find(field + ": ");
    if (start == std::string::npos)
        return {};
    const auto end = std::min(report.find("\nSignature", start), report.find("\ndocument security store", start));
    for (auto at = report.find("\n  ", start); at < end; at = report.find("\n  ", at + 1)) {
        const std::string line = report.substr(at + 1, report.find('\n', at + 1) - at - 1);
        if (line.rfind("  valid", 0) == 0 || line.rfind("  NOT VALID", 0) == 0 ||
            line.rfind("  VALIDITY UNKNOWN", 0) == 0)
            return line;
    }
    return {};
}

class CoSigning : public ModuleRoad, public ::testing::WithParamInterface<CoSigningCase> {};

// Only the last signature and its token go into an AD-RA store: earlier
// signatures without a token (this module's AD-RB, another signer's) are passed
// over, and the document time-stamp completes the archival signature.
TEST_P(CoSigning, ArchivalDocumentTimeStampAfterEarlierSignatures)
{
    const auto& c = GetParam();
    std::string current = file("in.pdf");
    std::string output;
    for (std::size_t i = 0; i < c.earlier.size(); ++i) {
        const std::string next = file("earlier" + std::to_string(i) + ".pdf");
        if (c.earlier[i] == Earlier::OtherSigner) {
            // Another tool's signature: a plain CMS (no policy, no token) under its own handler.
            signedpdf::SignatureSpec other;
            other.filter = "Adobe.PPKLite";
            other.subFilter = "adbe.pkcs7.detached";
            other.value = [](const std::string& covered) {
                return testpki::cmsSign(testpki::TestPki::instance().signer, covered);
            };
            signedpdf::SignedPdfBuilder(next).sign(other);
        } else {
            const bool token = c.earlier[i] == Earlier::ModuleAdRt;
            ASSERT_EQ(pdfhost("sign " + shellWord(current) + " -o " + shellWord(next) +
                                  " --certificate-file {signer} --policy " + (token ? "AD-RT --tsa {http}" : "AD-RB"),
                              &output),
                      0)
                << output;
        }
        current = next;
    }
    ASSERT_EQ(pdfhost("sign " + shellWord(current) + " -o {out} --certificate-file {signer} --policy AD-RA --tsa {http}",
                      &output),
              0)
        << output;
    ASSERT_EQ(pdfhost("timestamp {out} -o " + shellWord(file("stamped.pdf")) + " --tsa {http}", &output), 0) << output;
    EXPECT_EQ(pdfhost("verify " + shellWord(file("stamped.pdf")), &output), c.verifyStatus) << output;
    const std::string archival = "Signature" + std::to_string(c.earlier.size() + 1);
    const std::string stamp = "Signature" + std::to_string(c.earlier.size() + 2);
    EXPECT_EQ(verdictOf(output, archival), "  valid") << output;
    EXPECT_EQ(verdictOf(output, stamp).rfind("  valid (document time-stamp checked by the host", 0), 0u) << output;
    EXPECT_NE(output.find("document security store: 2 VRI entries"), std::string::npos) << output;
    for (std::size_t i = 0; i < c.earlier.size(); ++i) {
        const std::string verdict = verdictOf(output, "Signature" + std::to_string(i + 1));
        if (c.earlier[i] == Earlier::OtherSigner)
            EXPECT_EQ(verdict, "  VALIDITY UNKNOWN: not checked: no security handler \"Adobe.PPKLite\" is registered")
                << output;
        else
            EXPECT_EQ(verdict, "  valid") << output;
    }
    const bool tokenless = std::any_of(c.earlier.begin(), c.earlier.end(),
                                       [](Earlier e) { return e != Earlier::ModuleAdRt; });
    const std::string log = testpdf::readFile(appData.dataDir() + "logs/plugin.log");
    EXPECT_EQ(log.find("] [Information] atributo não encontrado") != std::string::npos, tokenless) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Earlier, CoSigning,
    ::testing::Values(CoSigningCase{"ModuleAdRb", {Earlier::ModuleAdRb}, 0},
                      CoSigningCase{"OtherSignerWithoutToken", {Earlier::OtherSigner}, 3},
                      CoSigningCase{"ModuleAdRtWithToken", {Earlier::ModuleAdRt}, 0},
                      CoSigningCase{"OtherSignerThenModuleAdRb", {Earlier::OtherSigner, Earlier::ModuleAdRb}, 3}),
    [](const auto& i) { return std::string(i.param.name); });

// The last signature archival but without its signature time-stamp: the store
// cannot be made, and the refusal says why (the module's log line, told in
// English first) and what to do; nothing is written.
TEST_F(ModuleRoad, ArchivalDocumentTimeStampNeedsTheLastSignaturesToken)
{
    signedpdf::SignatureSpec archival;
    archival.value = [this](const std::string& covered) {
        return testverify::signUnderPolicy(road->signer(), covered,
                                           road->repository().policyDer(testpolicy::PolicyKind::AdRa),
                                           road->repository().policyUrl(testpolicy::PolicyKind::AdRa));
    };
    signedpdf::SignedPdfBuilder(file("in.pdf")).sign(archival);
    std::string output;
    EXPECT_EQ(pdfhost("timestamp {in} -o {out} --tsa {http}", &output), 1) << output;
    EXPECT_FALSE(std::filesystem::exists(file("out.pdf")));
    const auto cause = output.find("pdfhost: the document's last signature has no signature time-stamp: an AD-RA "
                                   "document time-stamp keeps the last signature's time-stamp with it; add a signature "
                                   "under AD-RA with a time-stamp (pdfhost sign --policy AD-RA --tsa URL), then "
                                   "time-stamp that document\n");
    EXPECT_NE(cause, std::string::npos) << output;
    EXPECT_LT(cause, output.find("the security handler did not tell the size")) << output;
    EXPECT_NE(output.find("] [Error] A última assinatura do documento não tem carimbo do tempo: o carimbo do tempo do "
                          "documento (AD-RA) arquiva a última assinatura com o seu carimbo do tempo\n"),
              std::string::npos)
        << output;
}

// A document behind a few bytes of preface (a mail gateway's, a download
// wrapper's) is read as readers read it, from its %PDF- header: it signs under
// AD-RA, takes its document time-stamp and verifies, and the files written
// begin at the header, so that every reader finds the signed bytes where
// /ByteRange says.
TEST_F(ModuleRoad, DocumentBehindAPrefaceSignsTimeStampsAndVerifies)
{
    const std::string document = testpdf::makePdf();
    testpdf::writeFile(file("in.pdf"), "Received: from mail.example\r\n\r\n" + document);
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --policy AD-RA --tsa {http}", &output), 0)
        << output;
    EXPECT_NE(output.find(" bytes before it are no part of the document and were left out\n"), std::string::npos)
        << output;
    EXPECT_EQ(testpdf::readFile(file("out.pdf")).compare(0, document.size(), document), 0);
    ASSERT_EQ(pdfhost("timestamp {out} -o " + shellWord(file("stamped.pdf")) + " --tsa {http}", &output), 0) << output;
    EXPECT_EQ(pdfhost("verify " + shellWord(file("stamped.pdf")), &output), 0) << output;
    EXPECT_NE(output.find("verdict: valid\n"), std::string::npos) << output;
    testpdf::writeFile(file("root.pem"), road->pki().root.pem());
    testpdf::writeFile(file("intermediate.pem"), road->pki().intermediate.pem());
    expectSoundSignatures(file("stamped.pdf"), folder);
}

// --interactive with --policy keeps the policy: the AD-RC signature takes a
// document time-stamp, which an AD-RB one would not.
TEST_F(ModuleRoad, InteractiveRunKeepsThePolicy)
{
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --interactive --policy AD-RC --tsa {http}",
                      &output),
              0)
        << output;
    EXPECT_EQ(pdfhost("timestamp {out} -o " + shellWord(file("stamped.pdf")) + " --tsa {http}", &output), 0) << output;
}

// A page changed after an AD-RC signature stays a change under the document
// time-stamp that follows: a time-stamp proves when the bytes existed and
// approves nothing, so the verdict is CHANGED AFTER SIGNING (exit status 4).
TEST_F(ModuleRoad, ChangeUnderALaterDocumentTimeStampIsReported)
{
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --policy AD-RC --tsa {http}", &output), 0)
        << output;
    int content = 0, size = 0, root = 0;
    {
        QPDF pdf;
        pdf.processFile(file("out.pdf").c_str());
        QPDFObjectHandle page = pdf.getAllPages().at(0);
        content = page.getKey("/Contents").getObjectID();
        size = static_cast<int>(pdf.getTrailer().getKey("/Size").getIntValue());
        root = pdf.getRoot().getObjectID();
    }
    ASSERT_NE(content, 0);
    const std::string text = "BT /F1 12 Tf 10 100 Td (added later) Tj ET";
    testpdf::writeFile(file("changed.pdf"),
                       testpdf::appendRawUpdate(testpdf::readFile(file("out.pdf")),
                                                {{content, "<< /Length " + std::to_string(text.size()) +
                                                               " >>\nstream\n" + text + "\nendstream"}},
                                                "/Size " + std::to_string(size) + " /Root " + std::to_string(root) +
                                                    " 0 R"));
    ASSERT_EQ(pdfhost("timestamp " + shellWord(file("changed.pdf")) + " -o " + shellWord(file("stamped.pdf")) +
                          " --tsa {http}",
                      &output),
              0)
        << output;
    EXPECT_EQ(pdfhost("verify " + shellWord(file("stamped.pdf")), &output), 4) << output;
    EXPECT_NE(output.find("valid (document time-stamp checked by the host"), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: CHANGED AFTER SIGNING: after signature 1, object " + std::to_string(content) +
                          " 0 R (page 1 content) was replaced\n"),
              std::string::npos)
        << output;
}

TEST_F(ModuleRoad, UnreachablePolicyRepositoryRefusesTheSigning)
{
    road->repository().server().setRoute(testpolicy::policyPath(testpolicy::PolicyKind::AdRb),
                                         {404, "Not Found", ""});
    std::string output;
    EXPECT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --policy AD-RB", &output), 1) << output;
    // The address that could not be downloaded comes first.
    EXPECT_EQ(output.find("pdfhost: could not download " + testpolicy::policyPath(testpolicy::PolicyKind::AdRb) +
                          ": the server answered 404 Not Found\n"),
              0u)
        << output;
    EXPECT_NE(output.find("could not produce the signature"), std::string::npos) << output;
    EXPECT_NE(output.find("the module's log of this run says:\n"), std::string::npos) << output;
    EXPECT_NE(output.find("] [Error] "), std::string::npos) << output;
    EXPECT_NE(output.find("the module's log is"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(file("out.pdf")));
}

TEST_F(ModuleRoad, VerifyWithoutRevocationChecks)
{
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --policy AD-RB", &output), 0) << output;
    // The CRLs cannot be fetched any more: with revocation checks the validity is
    // unknown (a failed download is no forgery), without them it is valid.
    road->pki().server.setRoute(testpki::PkiScenario::kIntermediateCrl, {404, "Not Found", ""});
    EXPECT_EQ(pdfhost("verify {out}", &output), 3) << output;
    EXPECT_NE(output.find("  VALIDITY UNKNOWN: "), std::string::npos) << output;
    EXPECT_EQ(output.find("NOT VALID"), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: VALIDITY UNKNOWN (Signature1: "), std::string::npos) << output;
    EXPECT_EQ(output.find("logo: DocSign Signature Valid"), std::string::npos) << output;
    EXPECT_EQ(pdfhost("verify {out} --no-revocation-check", &output), 0) << output;
}

// The configuration without the policy list's signer pin: the list cannot be
// proved, which leaves the validity unknown and says what to set; a pin of
// another signer is a list that does not verify.
TEST_F(ModuleRoad, UnpinnedListSignerLeavesTheValidityUnknown)
{
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --policy AD-RB", &output), 0) << output;
    const std::string pinned = "LPA_SIGNER_SHA256=" + road->repository().lpaSignerFingerprint() + "\n";
    std::string config = appData.readFile("config.properties");
    const auto at = config.find(pinned);
    ASSERT_NE(at, std::string::npos) << config;
    appData.writeFile("config.properties", config.substr(0, at) + config.substr(at + pinned.size()));
    EXPECT_EQ(pdfhost("verify {out}", &output), 3) << output;
    EXPECT_NE(output.find("  VALIDITY UNKNOWN: the policy list's signer is not pinned: set LPA_SIGNER_SHA256 in " +
                          appData.dataDir() + "config.properties to the fingerprint your PKI publishes for its list "
                                              "signer\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("NOT VALID"), std::string::npos) << output;
    // The log names the fingerprint it saw without asking to pin that one.
    const std::string log = testpdf::readFile(appData.dataDir() + "logs/plugin.log");
    EXPECT_NE(log.find(road->repository().lpaSignerFingerprint()), std::string::npos) << log;
    EXPECT_NE(log.find("que a ICP publica"), std::string::npos) << log;

    appData.writeFile("config.properties",
                      config.substr(0, at) + "LPA_SIGNER_SHA256=" + std::string(64, '0') + "\n" +
                          config.substr(at + pinned.size()));
    EXPECT_EQ(pdfhost("verify {out}", &output), 1) << output;
    EXPECT_NE(output.find("  NOT VALID: "), std::string::npos) << output;
}

// The signer's issuer neither in the CA store nor at the address the
// signer's certificate names (which answers with another certificate): the
// chain cannot be completed, and nothing was found wrong with the signature.
// With one signed byte changed, the signature does not verify with its own
// certificate's key, which no missing issuer excuses.
TEST_F(ModuleRoad, SignerIssuerNotFoundLeavesOnlyAnIntactSignatureUnknown)
{
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --policy AD-RB", &output), 0) << output;
    std::filesystem::remove(appData.root() + "/certstore/CA/intermediate.pem");
    const auto rootOnly = road->pki().server.body(testpki::PkiScenario::kRootIssuers);
    ASSERT_TRUE(rootOnly.has_value());
    road->pki().server.setRoute(testpki::PkiScenario::kIntermediateIssuers, *rootOnly);
    EXPECT_EQ(pdfhost("verify {out}", &output), 3) << output;
    const std::string reason = "a certificate chain (the signer's, its time-stamp authority's or the policy list "
                               "signer's) could not be completed: an issuer certificate is neither in the document, "
                               "the CA store nor at the issuer address its certificate names: add it to the CA store";
    EXPECT_NE(output.find("  VALIDITY UNKNOWN: " + reason + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: VALIDITY UNKNOWN (Signature1: " + reason + ")\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("NOT VALID"), std::string::npos) << output;
    EXPECT_NE(output.find("  signer (not proved): CN=Road Signer, OU=Road, O=Pades Test, C=BR\n"), std::string::npos)
        << output;
    // A byte of the page's content.
    testpdf::writeFile(file("changed.pdf"), testpdf::withASignedByteChanged(testpdf::readFile(file("out.pdf"))));
    EXPECT_EQ(pdfhost("verify " + shellWord(file("changed.pdf")), &output), 1) << output;
    const std::string changedReason = "the signature does not verify over the signed bytes";
    EXPECT_NE(output.find("  NOT VALID: " + changedReason), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: NOT VALID (Signature1: " + changedReason), std::string::npos) << output;
    // Put back, the chain completes and verifies.
    testpki::installInStore(appData.root(), "CA", road->pki().intermediate.cert.get(), "intermediate.pem");
    EXPECT_EQ(pdfhost("verify {out}", &output), 0) << output;
}

// The /Contents of the document's first signature, decoded, changed by `edit`
// and written back in place as hexadecimal digits of the same case.
void editContents(const std::string& path, const std::function<std::string(std::string)>& edit)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::int64_t from = 0, to = 0;
    for (auto& field : QPDFAcroFormDocumentHelper(pdf).getFormFields()) {
        auto range = field.getObjectHandle().getKey("/V").getKey("/ByteRange");
        if (range.isArray()) {
            from = range.getArrayItem(1).getIntValue() + 1;
            to = range.getArrayItem(2).getIntValue() - 1;
            break;
        }
    }
    ASSERT_LT(from, to);
    std::string bytes = testpdf::readFile(path);
    const std::string hex = bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    std::string value;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        value += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    value = edit(value);
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        bytes[static_cast<std::size_t>(from) + 2 * i] = digits[byte >> 4];
        bytes[static_cast<std::size_t>(from) + 2 * i + 1] = digits[byte & 0x0F];
    }
    testpdf::writeFile(path, bytes);
}

// The token of an AD-RT signature edited in place (its TSTInfo's tag; an
// unsigned attribute: no update needed), with and without a changed signed
// byte: whatever the module answers (it may fail to validate at all), the
// host finds the signature or its token broken, and says which.
TEST_F(ModuleRoad, TokenEditedInPlaceIsNotValidWhateverTheModuleAnswers)
{
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --policy AD-RT --tsa {http}", &output), 0)
        << output;
    editContents(file("out.pdf"), [](std::string value) { return testpki::withTstInfoTagEdited(std::move(value)); });
    EXPECT_EQ(pdfhost("verify " + shellWord(file("out.pdf")), &output), 1) << output;
    const std::string tokenReason =
        "the signature time-stamp does not verify: the token or the signature it covers was changed";
    EXPECT_NE(output.find("  NOT VALID: " + tokenReason + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: NOT VALID (Signature1: " + tokenReason + ")\n"), std::string::npos) << output;

    testpdf::writeFile(file("changed.pdf"), testpdf::withASignedByteChanged(testpdf::readFile(file("out.pdf"))));
    EXPECT_EQ(pdfhost("verify " + shellWord(file("changed.pdf")), &output), 1) << output;
    const std::string changedReason = "the signature does not verify over the signed bytes: they were changed after "
                                      "signing, or the signature value is not the signer's";
    EXPECT_NE(output.find("  NOT VALID: " + changedReason + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: NOT VALID (Signature1: " + changedReason + ")\n"), std::string::npos) << output;
}

// A recipient with the root and the policy list signer's pin alone: the
// certificates name their issuer's address, which answers with the path from
// the issuer up to the root; the chains complete through it, and trust still
// comes from ROOT.
TEST_F(ModuleRoad, RecipientWithTheRootAndThePinVerifiesThroughTheIssuerAddress)
{
    signInto("AD-RT", "ad_rt.pdf", false);
    signInto("AD-RA", "ad_ra.pdf", true);
    becomeRecipient();
    const std::size_t before = road->pki().server.hits(testpki::PkiScenario::kIntermediateIssuers);
    for (const char* name : {"ad_rt.pdf", "ad_ra.pdf"}) {
        SCOPED_TRACE(name);
        std::string output;
        EXPECT_EQ(pdfhost("verify " + shellWord(file(name)), &output), 0) << output;
        EXPECT_NE(output.find("verdict: valid\n"), std::string::npos) << output;
    }
    EXPECT_GT(road->pki().server.hits(testpki::PkiScenario::kIntermediateIssuers), before);
    // Another root of the same name in ROOT trusts nothing of it.
    std::filesystem::remove_all(appData.root() + "/certstore/ROOT");
    testpki::installInStore(appData.root(), "ROOT", road->pki().forgedRoot.cert.get(), "forged-root.pem");
    std::string output;
    EXPECT_NE(pdfhost("verify " + shellWord(file("ad_rt.pdf")), &output), 0) << output;
    EXPECT_EQ(output.find("verdict: valid"), std::string::npos) << output;
}

// The same recipient offline. An archival document carries what it needs in
// its security store: the chains of its signature, of its time-stamp and,
// through the store's certificates, of the policy list's signer, so it
// verifies; the host's check of the document time-stamp completes its
// authority's chain from the store too. A time-reference document needs the
// policy list from the repository: what the module cannot fetch leaves its
// validity unknown, never NOT VALID.
TEST_F(ModuleRoad, RecipientOfflineVerifiesWhatTheStoreCarries)
{
    signInto("AD-RA", "ad_ra.pdf", true);
    signInto("AD-RT", "ad_rt.pdf", false);
    becomeRecipient();
    road->takeDown();
    std::string output;
    EXPECT_EQ(pdfhost("verify " + shellWord(file("ad_ra.pdf")), &output), 0) << output;
    EXPECT_NE(output.find("  valid (document time-stamp checked by the host, "), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: valid\n"), std::string::npos) << output;
    EXPECT_EQ(pdfhost("verify " + shellWord(file("ad_rt.pdf")), &output), 3) << output;
    EXPECT_EQ(output.find("NOT VALID"), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: VALIDITY UNKNOWN (Signature1: "), std::string::npos) << output;
    EXPECT_EQ(output.find("error:"), std::string::npos) << output;
}

// The signature's /Contents bytes, padding included, of a file's first signature.
std::string firstContents(const std::string& path)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    for (auto& field : QPDFAcroFormDocumentHelper(pdf).getFormFields()) {
        auto value = field.getObjectHandle().getKey("/V");
        if (value.isDictionary() && value.getKey("/Contents").isString())
            return value.getKey("/Contents").getStringValue();
    }
    return std::string();
}

// A /DSS-only update after a valid time-reference signature, as anyone may
// append one: an empty VRI entry under the signature's key, a /Certs and a
// /CRLs item that cannot be read and a VRI entry that is no dictionary. The
// chain still completes from the CA store and the issuer address, and the
// report names what was set aside.
TEST_F(ModuleRoad, AStoreAddedAfterSigningDecidesNothing)
{
    signInto("AD-RT", "ad_rt.pdf", false);
    signedpdf::DssSpec store;
    store.entries = {signedpdf::VriSpec(signedpdf::vriKey(firstContents(file("ad_rt.pdf"))))};
    store.certs = {"not a certificate"};
    store.crls = {"not a CRL"};
    store.streamEntries = {{"0A1B", "not a dictionary"}};
    signedpdf::SignedPdfBuilder::continuing(file("ad_rt.pdf")).addDss(store);
    std::string output;
    EXPECT_EQ(pdfhost("verify " + shellWord(file("ad_rt.pdf")), &output), 0) << output;
    EXPECT_NE(output.find("  signer: CN=Road Signer, OU=Road, O=Pades Test, C=BR\n"), std::string::npos) << output;
    for (const char* item : {"/Certs item 1 (not a certificate)", "/CRLs item 1 (not a CRL)",
                             "/VRI entry 0A1B (not a dictionary)"})
        EXPECT_NE(output.find(std::string("document security store: set aside, as it cannot be read: ") + item +
                              "\n"),
                  std::string::npos)
            << item << "\n" << output;
    EXPECT_NE(output.find("verdict: valid\n"), std::string::npos) << output;
    const std::string log = testpdf::readFile(appData.dataDir() + "logs/plugin.log");
    EXPECT_NE(log.find("Item ilegível do DSS deixado de lado: /Certs, elemento 0"), std::string::npos) << log;
    EXPECT_NE(log.find("Entrada do VRI deixada de lado por não ser um dicionário: 0A1B"), std::string::npos) << log;
}

const char* const kTimeStampTokenOid = "1.2.840.113549.1.9.16.2.14";

struct TokenOrderCase {
    const char* name;
    // The attributes in the order written (not sorted as DER would): G genuine,
    // E genuine an hour earlier, R G's genTime rewritten, M a made-up authority's.
    std::vector<char> tokens;
    char checked;              // the one the module checks, whose time is shown
    bool valid;
};

void PrintTo(const TokenOrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class TokenOrders : public ModuleRoad, public ::testing::WithParamInterface<TokenOrderCase> {};

// A time-reference signature whose unsigned attributes hold several signature
// time-stamps: the time and authority shown are those of the token the module
// checks, with which one it is; not proved unless the signature is valid.
TEST_P(TokenOrders, TheSigningTimeShownIsTheOneChecked)
{
    const auto& c = GetParam();
    testpki::CertSpec spec = testpki::leafSpec("CN=Made Up TSA,O=Elsewhere,C=BR", {0x7B});
    spec.timeStamping = true;
    spec.policies = {testpki::kTestCertificatePolicy};
    const testpki::Identity madeUp = testpki::TestPki::issue(spec, nullptr);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::map<char, std::string> tokens;
    std::string signature;
    signedpdf::SignatureSpec signing;
    signing.filter = "DAVA_PAdES   ";  // the module's handler, as the host registers it
    signing.value = [&](const std::string& covered) {
        auto& repository = road->repository();
        signature = testverify::signUnderPolicy(road->signer(), covered,
                                                repository.policyDer(testpolicy::PolicyKind::AdRt),
                                                repository.policyUrl(testpolicy::PolicyKind::AdRt));
        const std::string value = testverify::signatureValueOf(signature);
        tokens['G'] = signedpdf::timeStampToken(value, road->timeStampAuthority());
        tokens['E'] = signedpdf::timeStampToken(value, road->timeStampAuthority(), now - 3600);
        tokens['R'] = signedpdf::withRewrittenGenTime(tokens['G']);
        tokens['M'] = signedpdf::timeStampToken(value, madeUp, now - 30 * 86400);
        std::vector<std::vector<std::string>> written;
        for (const char token : c.tokens)
            written.push_back({tokens.at(token)});
        return testpki::withUnsignedAttributes(signature, kTimeStampTokenOid, written);
    };
    signedpdf::SignedPdfBuilder(file("tokens.pdf")).sign(signing);

    // The line of the token checked, as it reads alone.
    const auto alone = hoststandin::pdf::readSignerDetails(
        testpki::withUnsignedAttributes(signature, kTimeStampTokenOid, {{tokens.at(c.checked)}}));
    ASSERT_FALSE(alone.timeStampTime.empty());
    const std::string which = c.tokens.size() > 1 ? " " + std::to_string(c.tokens.size()) + " of " +
                                                         std::to_string(c.tokens.size()) + ", the one checked,"
                                                   : std::string();
    const std::string line = std::string(c.valid ? "  signing time: " : "  signing time (not proved): ") +
                             alone.timeStampTime + " (signature time-stamp" + which + " by " +
                             alone.timeStampAuthority + ")\n";
    std::string output;
    EXPECT_EQ(pdfhost("verify " + shellWord(file("tokens.pdf")), &output), c.valid ? 0 : 1) << output;
    EXPECT_NE(output.find(line), std::string::npos) << line << output;
    EXPECT_EQ(output.find("  signing time: ", output.find("  signing time") + 1), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TokenOrders,
    ::testing::Values(TokenOrderCase{"Genuine", {'G'}, 'G', true},
                      TokenOrderCase{"RewrittenBeforeTheGenuine", {'R', 'G'}, 'G', true},
                      TokenOrderCase{"MadeUpBeforeTheGenuine", {'M', 'G'}, 'G', true},
                      TokenOrderCase{"GenuineBeforeTheRewritten", {'G', 'R'}, 'R', false},
                      TokenOrderCase{"GenuineBeforeTheMadeUp", {'G', 'M'}, 'M', false},
                      TokenOrderCase{"TwoGenuineAnHourApart", {'E', 'G'}, 'G', true}),
    [](const auto& i) { return std::string(i.param.name); });

// Three causes of a signature that is not valid, three reasons: each on the
// signature's line and on the closing verdict line, in English, with the fix
// where there is one.
TEST_F(ModuleRoad, EachCauseOfNotValidHasItsOwnReason)
{
    signInto("AD-RB", "ad_rb.pdf", false);
    signInto("AD-RC", "ad_rc.pdf", true);
    const std::string config = appData.readFile("config.properties");
    const std::string pinned = "LPA_SIGNER_SHA256=" + road->repository().lpaSignerFingerprint() + "\n";
    ASSERT_NE(config.find(pinned), std::string::npos) << config;
    // A byte of the first revision, which the signature covers, changed in place.
    std::string changed = testpdf::readFile(file("ad_rb.pdf"));
    changed[20] = static_cast<char>(changed[20] ^ 0x20);
    testpdf::writeFile(file("changed.pdf"), changed);

    struct Cause {
        const char* name;
        std::string file;
        std::string config;
        std::string reason;  // the whole reason
    };
    const Cause causes[] = {
        {"AnotherListSignerPinned", file("ad_rb.pdf"),
         std::string(config).replace(config.find(pinned), pinned.size(),
                                     "LPA_SIGNER_SHA256=" + std::string(64, '0') + "\n"),
         "the policy list is not signed by the signer the configuration pins: check LPA_SIGNER_SHA256 in " +
             appData.dataDir() + "config.properties against the fingerprint your PKI publishes for its list "
                                 "signer"},
        {"SignedByteChangedInPlace", file("changed.pdf"), config,
         "the signature does not verify over the signed bytes: they were changed after signing, or the signature "
         "value is not the signer's"},
        {"StepWithoutItsSecurityStore", file("steps-ad_rc.pdf"), config,
         "the document lacks the security store (/DSS) that its signature policy requires: complete it with "
         "`pdfhost timestamp FILE -o OUT --tsa URL`"},
    };
    std::set<std::string> reasons;
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.name);
        appData.writeFile("config.properties", cause.config);
        std::string output;
        EXPECT_EQ(pdfhost("verify " + shellWord(cause.file), &output), 1) << output;
        EXPECT_NE(output.find("\n  NOT VALID: " + cause.reason + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("\nverdict: NOT VALID (Signature1: " + cause.reason + ")\n"), std::string::npos)
            << output;
        reasons.insert(cause.reason);
    }
    EXPECT_EQ(reasons.size(), 3u);
}

// A certificate with the road signer's name, issued by a CA of someone's own
// making that gives no issuer address, signs under AD-RB: its chain cannot be
// completed, so its validity is unknown, and verify does not show that name
// as the proved signer's.
TEST_F(ModuleRoad, TheSignersNameUnderAMadeUpCaIsNotProved)
{
    testpki::CertSpec caSpec = testpki::leafSpec("CN=Made Up CA,O=Elsewhere,C=BR", {0x7A});
    caSpec.ca = true;
    const testpki::Identity madeUp = testpki::TestPki::issue(caSpec, nullptr);
    testpki::CertSpec spec = testpki::leafSpec("CN=Road Signer,OU=Road,O=Pades Test,C=BR", {0x30, 0x01});
    spec.policies = {testpki::kTestCertificatePolicy};
    testpolicy::installStoreSigner(testpki::TestPki::issue(spec, &madeUp), "made-up.p12");
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --policy AD-RB --certificate-file " +
                          shellWord(appData.root() + "/certstore/MY/made-up.p12"),
                      &output),
              0)
        << output;
    EXPECT_EQ(pdfhost("verify {out}", &output), 3) << output;
    EXPECT_NE(output.find("  signer (not proved): CN=Road Signer, OU=Road, O=Pades Test, C=BR\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("  signer: "), std::string::npos) << output;
    EXPECT_NE(output.find("  VALIDITY UNKNOWN"), std::string::npos) << output;
}

// Services kept over a folder start again with the same PKI, repository and
// addresses, so that a document signed under one start verifies under the next;
// services made afresh are another PKI, under which it does not.
TEST_F(ModuleRoad, KeptServicesVerifyTheirDocumentsAfterARestart)
{
    TempFolder keep;
    road.reset();
    road = std::make_unique<testroad::RoadServices>(appData.root(), keep.path());
    EXPECT_FALSE(road->reused());
    const std::string root = road->pki().root.der();
    const std::string signer = road->signer().der();
    const std::string tsa = road->tsa().httpUrl();
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --policy AD-RT --tsa {http}", &output), 0)
        << output;

    road.reset();
    road = std::make_unique<testroad::RoadServices>(appData.root());
    EXPECT_NE(pdfhost("verify {out}", &output), 0) << output;

    road.reset();
    road = std::make_unique<testroad::RoadServices>(appData.root(), keep.path());
    EXPECT_TRUE(road->reused());
    EXPECT_EQ(road->pki().root.der(), root);
    EXPECT_EQ(road->signer().der(), signer);
    EXPECT_EQ(road->tsa().httpUrl(), tsa);
    EXPECT_EQ(pdfhost("verify {out}", &output), 0) << output;
    // The list's signer is pinned in the configuration written again.
    EXPECT_NE(appData.readFile("config.properties")
                  .find("\nLPA_SIGNER_SHA256=" + road->repository().lpaSignerFingerprint() + "\n"),
              std::string::npos);
    // And the kept services sign again.
    ASSERT_EQ(pdfhost("sign {in} -o " + shellWord(file("twice.pdf")) +
                          " --certificate-file {signer} --policy AD-RT --tsa {http}",
                      &output),
              0)
        << output;
    EXPECT_EQ(pdfhost("verify " + shellWord(file("twice.pdf")), &output), 0) << output;
}

struct OfflineCase {
    const char* policy;
    int status;        // pdfhost's exit status: 0 valid, 3 validity unknown
    const char* said;  // in the verification's output
};

void PrintTo(const OfflineCase& c, std::ostream* os)
{
    *os << c.policy;
}

class OfflineRoad : public ModuleRoad, public ::testing::WithParamInterface<OfflineCase> {};

// Signed, its security store written and time-stamped while the services are
// up; then verified with revocation checks while the policy repository, the
// time-stamp authority and every CRL and issuer address are down. The archival
// document carries everything it needs; the complete references still fetch
// the policy list and the policy.
TEST_P(OfflineRoad, VerifiedWithTheServicesDown)
{
    const auto& c = GetParam();
    std::string output;
    ASSERT_EQ(pdfhost(std::string("sign {in} -o {out} --certificate-file {signer} --policy ") + c.policy +
                          " --tsa {http}",
                      &output),
              0)
        << output;
    ASSERT_EQ(pdfhost("timestamp {out} -o " + shellWord(file("stamped.pdf")) + " --tsa {http}", &output), 0)
        << output;
    road->takeDown();
    EXPECT_EQ(pdfhost("verify --verbose " + shellWord(file("stamped.pdf")), &output), c.status) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_NE(output.find("LTVStatus: 1"), std::string::npos) << output;
    if (c.status != 0) {
        // The log names the address that could not be reached.
        const std::string log = testpdf::readFile(appData.dataDir() + "logs/plugin.log");
        const std::string list = road->repository().server().url(testpolicy::kLpaPath);
        EXPECT_NE(log.find("Falha no download de " + list + ": "), std::string::npos) << log;
        // The report names it first, and the module's own text follows.
        EXPECT_NE(output.find("VALIDITY UNKNOWN: a download failed: " + list + ": "), std::string::npos) << output;
        EXPECT_NE(output.find("ErrorText: Falha ao baixar o(a) LPA."), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Policies, OfflineRoad,
    ::testing::Values(OfflineCase{"AD-RA", 0, "valid (digest 7, id 4, trustFlags 1)"},
                      // validity unknown: the list could not be fetched
                      OfflineCase{"AD-RC", 3, "VALIDITY UNKNOWN: a download failed: http://127.0.0.1:"}),
    [](const auto& i) {
        std::string name = i.param.policy;
        name.erase(name.find('-'), 1);
        return name;
    });

// Over TCP on port 318, where it can be bound (root, or a capability); the suite
// name puts it under the build's lock of that port.
class ModuleRoadPort318 : public ModuleRoad {};

TEST_F(ModuleRoadPort318, SignsAndTimeStampsOverTcp)
{
    if (!road->startTcp())
        GTEST_SKIP() << road->tcpSkipReason();
    std::string output;
    ASSERT_EQ(pdfhost("sign {in} -o {out} --certificate-file {signer} --policy AD-RA --tsa socket://127.0.0.1",
                      &output),
              0)
        << output;
    EXPECT_TRUE(road->tsa().lastRequestSignatureValid());
    ASSERT_EQ(pdfhost("timestamp {out} -o " + shellWord(file("stamped.pdf")) +
                          " --certificate-file {signer} --tsa socket://127.0.0.1",
                      &output),
              0)
        << output;
    EXPECT_EQ(pdfhost("verify " + shellWord(file("stamped.pdf")), &output), 0) << output;
}

}  // namespace
