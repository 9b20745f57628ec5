// Signing (kind 4) under the four policies and document time-stamps (kind 5)
// through the host stand-in's workflows, against the test policy repository,
// the test time-stamp authority and a PKI whose CRLs are served on loopback;
// the results are read back with qpdf and OpenSSL.
#include "SigningFixture.h"

#include "support/pdf/OpenSslHandles.h"
#include "support/pki/PkiScenario.h"
#include "support/policy/CmsCheck.h"
#include "support/policy/PolicyRepository.h"
#include "support/tsa/TestTsa.h"
#include "pdf/PdfDocument.h"
#include "pdf/PdfHostState.h"
#include "utils/DownloadBudget.h"
#include "utils/Net.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <chrono>
#include <map>
#include <ostream>
#include <set>

namespace signing {
namespace {

using testpolicy::PolicyKind;

const char* const kTimeStampTokenOid = "1.2.840.113549.1.9.16.2.14";
const char* const kPolicyIdOid = "1.2.840.113549.1.9.16.2.15";
const char* const kSigningCertificateV2Oid = "1.2.840.113549.1.9.16.2.47";

using testpdf::CmsPtr;
using testpdf::FreeWith;
using Pkcs7Ptr = std::unique_ptr<PKCS7, FreeWith<PKCS7_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, FreeWith<TS_TST_INFO_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, FreeWith<ASN1_OBJECT_free>>;

// What a signature value carries, read with OpenSSL's CMS code.
struct CmsFacts {
    std::string policyOid;       // the signature-policy identifier's OID
    std::string tokenDer;        // the signature time-stamp token (DER), empty when none
    bool tokenOverSignature = false;  // the token's imprint is SHA-256 of the signature value
    std::size_t unsignedAttributes = 0;
};

std::string firstOidOf(const std::string& der)
{
    // SignaturePolicyId ::= SEQUENCE { sigPolicyId OBJECT IDENTIFIER, ... }
    if (der.size() < 4 || static_cast<unsigned char>(der[0]) != 0x30)
        return {};
    std::size_t at = 2;
    if (static_cast<unsigned char>(der[1]) & 0x80)
        at += static_cast<unsigned char>(der[1]) & 0x7F;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data()) + at;
    ObjPtr oid(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size() - at)));
    if (!oid)
        return {};
    char text[128] = {};
    OBJ_obj2txt(text, sizeof text, oid.get(), 1);
    return text;
}

void readFacts(const std::string& value, CmsFacts& facts);

CmsFacts inspect(const std::string& value)
{
    CmsFacts facts;
    readFacts(value, facts);
    ERR_clear_error();
    return facts;
}

void readFacts(const std::string& value, CmsFacts& facts)
{
    facts.policyOid = firstOidOf(testpolicy::signedAttributeValue(value, kPolicyIdOid));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(value.size())));
    if (!cms)
        return;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    if (si == nullptr)
        return;
    const int unsignedCount = CMS_unsigned_get_attr_count(si);
    facts.unsignedAttributes = unsignedCount > 0 ? static_cast<std::size_t>(unsignedCount) : 0;
    ObjPtr tokenType(OBJ_txt2obj(kTimeStampTokenOid, 1));
    const int index = CMS_unsigned_get_attr_by_OBJ(si, tokenType.get(), -1);
    if (index < 0)
        return;
    ASN1_TYPE* type = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, index), 0);
    if (type == nullptr || type->type != V_ASN1_SEQUENCE)
        return;
    facts.tokenDer.assign(reinterpret_cast<const char*>(type->value.sequence->data),
                          static_cast<std::size_t>(type->value.sequence->length));
    const unsigned char* t = reinterpret_cast<const unsigned char*>(facts.tokenDer.data());
    Pkcs7Ptr token(d2i_PKCS7(nullptr, &t, static_cast<long>(facts.tokenDer.size())));
    TstInfoPtr info(token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
    if (info) {
        ASN1_OCTET_STRING* imprint = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(info.get()));
        ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(signature->data, static_cast<std::size_t>(signature->length), digest, &length, EVP_sha256(),
                   nullptr);
        facts.tokenOverSignature = imprint != nullptr && imprint->length == static_cast<int>(length) &&
                                   std::memcmp(imprint->data, digest, length) == 0;
    }
}

// One VRI entry as written.
struct VriEntry {
    std::vector<std::string> certificates;
    std::size_t crls = 0;
    bool artefacts = false;
    std::string policyArtefact, lpaArtefact, lpaSignature;  // element 0 of the shared arrays
};

struct StoreFacts {
    bool present = false;
    std::map<std::string, VriEntry> entries;
    std::size_t certs = 0, crls = 0;
    bool dssArtefacts = false;
};

std::string streamBytes(QPDFObjectHandle stream)
{
    if (!stream.isStream())
        return {};
    auto data = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

StoreFacts readStore(const std::string& path)
{
    StoreFacts facts;
    QPDF pdf;
    pdf.processFile(path.c_str());
    auto dss = pdf.getRoot().getKey("/DSS");
    if (!dss.isDictionary())
        return facts;
    facts.present = true;
    facts.certs = dss.getKey("/Certs").isArray() ? static_cast<std::size_t>(dss.getKey("/Certs").getArrayNItems()) : 0;
    facts.crls = dss.getKey("/CRLs").isArray() ? static_cast<std::size_t>(dss.getKey("/CRLs").getArrayNItems()) : 0;
    facts.dssArtefacts = dss.hasKey("/DAVA_PolicyArtifacts") && dss.hasKey("/DAVA_LpaArtifacts") &&
                         dss.hasKey("/DAVA_LpaSignatures");
    auto vri = dss.getKey("/VRI");
    for (const auto& key : vri.isDictionary() ? vri.getKeys() : std::set<std::string>{}) {
        auto entry = vri.getKey(key);
        VriEntry e;
        for (auto& cert : entry.getKey("/Cert").isArray() ? entry.getKey("/Cert").getArrayAsVector()
                                                           : std::vector<QPDFObjectHandle>{})
            e.certificates.push_back(streamBytes(cert));
        e.crls = entry.getKey("/CRL").isArray() ? static_cast<std::size_t>(entry.getKey("/CRL").getArrayNItems()) : 0;
        e.artefacts = entry.hasKey("/DAVA_PolicyArtifact");
        if (e.artefacts) {
            e.policyArtefact = streamBytes(entry.getKey("/DAVA_PolicyArtifact").getArrayItem(0));
            e.lpaArtefact = streamBytes(entry.getKey("/DAVA_LpaArtifact").getArrayItem(0));
            e.lpaSignature = streamBytes(entry.getKey("/DAVA_LpaSignature").getArrayItem(0));
        }
        facts.entries[key.substr(1)] = e;
    }
    return facts;
}

// The catalogue text of a download failure naming `what`, as UTF-8.
std::string downloadText(const std::string& what)
{
    std::string text = messageText("pades.general.file_download_error");
    const auto at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, what);
    return text;
}

// A route that answers 404.
HttpTestServer::Route notFound()
{
    HttpTestServer::Route route;
    route.status = 404;
    route.reason = "Not Found";
    return route;
}

struct RoadCase {
    const char* name;
    SignatureOptions options;
    PolicyKind kind;
    bool stampAllowed;
};

void PrintTo(const RoadCase& c, std::ostream* os)
{
    *os << c.name;
}

// The road's fixtures: the scenario PKI (CRLs on loopback), the policy
// repository and the time-stamp authority, with the signer in the personal
// store and both roots trusted.
class SigningRoads : public SigningFixture {
protected:
    void SetUp() override
    {
        SigningFixture::SetUp();
        installSigner(pki.signer);
        installCertificate("CA", pki.intermediate, "scenario-intermediate.pem");
        installCertificate("ROOT", pki.root, "scenario-root.pem");
        // Tokens from the scenario's authority, whose CRLs are served too.
        tsa.setSigner(&pki.tsa);
        writeConfig(repository.configProperties("TSP_PROVIDER=" + tsa.httpUrl() + "\n"));
        setServerPreference();
    }

    // The host's default time-stamp server.
    virtual void setServerPreference()
    {
        host().overridePreference("Security.ASPKI.Adobe_TSPProvider.URL", tsa.httpUrl());
    }

    // Signs, checks what every signature must satisfy, answers the output's path.
    std::string signChecked(const std::string& in, const std::string& name, const RoadCase& c)
    {
        handler->options = c.options;
        const std::string out = folder.file(name);
        const std::string failure = run(in, out);
        EXPECT_EQ(failure, "");
        if (!failure.empty())
            return out;
        const std::string before = testpdf::readFile(in), after = testpdf::readFile(out);
        EXPECT_EQ(after.compare(0, before.size(), before), 0) << "an earlier revision changed";
        std::string report;
        EXPECT_TRUE(testpdf::qpdfCheck(out, &report)) << report;
        auto parts = testpdf::signatureParts(out);
        EXPECT_FALSE(parts.empty());
        if (parts.empty())
            return out;
        const auto& last = parts.back();
        EXPECT_NE(last.signedBytes.find("/SubFilter /DAVA.PAdES         "), std::string::npos)
            << "the rewritten SubFilter is inside the signed bytes";
        EXPECT_EQ(after.substr(before.size()).find("ETSI.CAdES.detached"), std::string::npos);
        EXPECT_TRUE(opensslVerifies(last, folder, &report, pki.root.pem() + pki.intermediate.pem())) << report;

        const auto types = testpolicy::signedAttributeTypes(last.value);
        EXPECT_NE(std::find(types.begin(), types.end(), kPolicyIdOid), types.end());
        EXPECT_NE(std::find(types.begin(), types.end(), kSigningCertificateV2Oid), types.end());
        const CmsFacts facts = inspect(last.value);
        EXPECT_EQ(facts.policyOid, testpolicy::policyOid(c.kind));
        if (c.options.withTimeStamp) {
            EXPECT_EQ(facts.unsignedAttributes, 1u);
            EXPECT_FALSE(facts.tokenDer.empty());
            EXPECT_TRUE(facts.tokenOverSignature) << "the token stamps the signature value";
        } else {
            EXPECT_EQ(facts.unsignedAttributes, 0u);
        }
        return out;
    }

    // Time-stamps `in`; answers the failure text (empty on success) and checks
    // that a refusal leaves nothing and a success keeps every earlier byte.
    std::string stamp(const std::string& in, const std::string& out)
    {
        const std::string failure = run(in, out, SignatureType::DocTimeStamp);
        if (!failure.empty()) {
            EXPECT_FALSE(fs::exists(out));
            return failure;
        }
        const std::string before = testpdf::readFile(in), after = testpdf::readFile(out);
        EXPECT_EQ(after.compare(0, before.size(), before), 0) << "an earlier revision changed";
        std::string report;
        EXPECT_TRUE(testpdf::qpdfCheck(out, &report)) << report;
        const std::string last = after.substr(before.size());
        EXPECT_NE(last.find("/Filter /Adobe.PPKLite#20#20"), std::string::npos) << "the time-stamp's handler";
        EXPECT_EQ(last.find("DAVA_PAdES#20"), std::string::npos) << "both handler names were rewritten";
        // The token verifies over the bytes its /ByteRange covers.
        auto parts = testpdf::signatureParts(out);
        EXPECT_EQ(parts.back().type, "/DocTimeStamp");
        testpdf::writeFile(folder.file("token.der"), parts.back().value);
        testpdf::writeFile(folder.file("covered.bin"), parts.back().signedBytes);
        testpdf::writeFile(folder.file("tsa-root.pem"), pki.root.pem());
        testpdf::writeFile(folder.file("tsa-chain.pem"), pki.tsa.pem() + pki.intermediate.pem());
        EXPECT_EQ(testpdf::runCommand("openssl ts -verify -data '" + folder.file("covered.bin") + "' -in '" +
                                          folder.file("token.der") + "' -token_in -CAfile '" +
                                          folder.file("tsa-root.pem") + "' -untrusted '" +
                                          folder.file("tsa-chain.pem") + "'",
                                      &report),
                  0)
            << report;
        return std::string();
    }

    // The expected key of a stored value: upper-case SHA-1 of all its bytes.
    std::string keyOf(const std::string& bytes) { return opensslSha1(bytes, folder); }

    testpki::PkiScenario pki;
    testpolicy::PolicyRepository repository;
    testtsa::TestTsa tsa;
};

class SigningRoadsByPolicy : public SigningRoads, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(SigningRoadsByPolicy, SignsThenTimeStampsWhereThePolicyAllowsIt)
{
    const RoadCase& c = GetParam();
    const std::string in = input(testpdf::makePdf());
    const std::string signedFile = signChecked(in, "signed.pdf", c);
    ASSERT_TRUE(fs::exists(signedFile));
    ASSERT_FALSE(HasFailure());

    EXPECT_EQ(tsa.requests().size(), c.options.withTimeStamp ? 1u : 0u);

    const std::string stamped = folder.file("stamped.pdf");
    const std::string failure = stamp(signedFile, stamped);
    if (!c.stampAllowed) {
        EXPECT_NE(failure.find("Politica vigente no documento nao permite DoctimeStamp"), std::string::npos)
            << failure;
        EXPECT_EQ(handler->sizeCalls, 2) << "refused in the size call";
        return;
    }
    ASSERT_EQ(failure, "");

    const auto values = storedValues(stamped);
    ASSERT_EQ(values.size(), 2u);
    const std::string& contents = values[0].contents;  // padding included
    const CmsFacts facts = inspect(testpdf::signatureParts(signedFile).at(0).value);
    const std::string signatureKey = keyOf(contents), tokenKey = keyOf(facts.tokenDer);
    EXPECT_EQ(signatureKey.size(), 40u);

    const StoreFacts store = readStore(stamped);
    ASSERT_TRUE(store.present);
    ASSERT_EQ(store.entries.size(), 2u);
    ASSERT_EQ(store.entries.count(signatureKey), 1u) << "key over the whole /Contents, padding included";
    ASSERT_EQ(store.entries.count(tokenKey), 1u);
    const VriEntry& signature = store.entries.at(signatureKey);
    const VriEntry& token = store.entries.at(tokenKey);
    // The chain without the signer: intermediate and root; CRLs of both points.
    EXPECT_EQ(signature.certificates.size(), 2u);
    EXPECT_EQ(std::count(signature.certificates.begin(), signature.certificates.end(), pki.signer.der()), 0);
    EXPECT_EQ(std::count(signature.certificates.begin(), signature.certificates.end(), pki.intermediate.der()), 1);
    EXPECT_EQ(signature.crls, 2u);
    EXPECT_EQ(std::count(token.certificates.begin(), token.certificates.end(), pki.tsa.der()), 0);
    EXPECT_EQ(token.certificates, signature.certificates) << "the authority has the signer's issuers";
    EXPECT_EQ(token.crls, 2u);
    EXPECT_EQ(store.certs, signature.certificates.size() + token.certificates.size());

    const bool archival = c.kind == PolicyKind::AdRa;
    EXPECT_EQ(store.dssArtefacts, archival);
    EXPECT_EQ(signature.artefacts, archival);
    EXPECT_FALSE(token.artefacts) << "the artefacts stand in the signature's entry only";
    if (archival) {
        EXPECT_EQ(signature.policyArtefact, repository.policyDer(PolicyKind::AdRa));
        EXPECT_EQ(signature.lpaArtefact, repository.lpaDer());
        EXPECT_EQ(signature.lpaSignature, repository.lpaSignatureDer());

        // A second archival time-stamp passes over the first one.
        const std::string again = folder.file("again.pdf");
        EXPECT_EQ(stamp(stamped, again), "");
        EXPECT_EQ(readStore(again).entries.count(signatureKey), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, SigningRoadsByPolicy,
                         ::testing::Values(RoadCase{"AdRb", {false, false, false}, PolicyKind::AdRb, false},
                                           RoadCase{"AdRt", {true, false, false}, PolicyKind::AdRt, false},
                                           RoadCase{"AdRc", {true, true, false}, PolicyKind::AdRc, true},
                                           RoadCase{"AdRa", {true, true, true}, PolicyKind::AdRa, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SigningRoads, CompleteReferencesGiveAnEntryPerSignatureAndToken)
{
    const RoadCase rc{"AdRc", {true, true, false}, PolicyKind::AdRc, true};
    const RoadCase rb{"AdRb", {false, false, false}, PolicyKind::AdRb, false};
    const std::string in = input(testpdf::makePdf());
    const std::string one = signChecked(in, "one.pdf", rb);   // no token: one entry only
    const std::string two = signChecked(one, "two.pdf", rc);
    const std::string three = signChecked(two, "three.pdf", rc);
    LogCapture log;
    ASSERT_EQ(stamp(three, folder.file("stamped.pdf")), "");
    EXPECT_TRUE(log.contains("INFO", "atributo não encontrado"));

    const StoreFacts store = readStore(folder.file("stamped.pdf"));
    const auto values = storedValues(three);
    ASSERT_EQ(values.size(), 3u);
    const auto parts = testpdf::signatureParts(three);
    ASSERT_EQ(parts.size(), 3u);
    std::set<std::string> expected;
    for (std::size_t i = 0; i < values.size(); ++i) {
        expected.insert(keyOf(values[i].contents));
        const CmsFacts facts = inspect(parts[i].value);
        EXPECT_EQ(facts.tokenDer.empty(), i == 0);
        if (!facts.tokenDer.empty())
            expected.insert(keyOf(facts.tokenDer));
    }
    EXPECT_EQ(expected.size(), 5u);
    std::set<std::string> written;
    for (const auto& [key, entry] : store.entries)
        written.insert(key);
    EXPECT_EQ(written, expected);
}

TEST_F(SigningRoads, ArchivalReferencesGiveTheLastSignatureAndItsTokenOnly)
{
    const std::string one = signChecked(input(testpdf::makePdf()), "one.pdf",
                                        RoadCase{"AdRc", {true, true, false}, PolicyKind::AdRc, true});
    const std::string two =
        signChecked(one, "two.pdf", RoadCase{"AdRa", {true, true, true}, PolicyKind::AdRa, true});
    ASSERT_FALSE(HasFailure());
    const std::string stamped = folder.file("stamped.pdf");
    ASSERT_EQ(stamp(two, stamped), "");

    const auto values = storedValues(two);
    const auto parts = testpdf::signatureParts(two);
    ASSERT_EQ(values.size(), 2u);
    const StoreFacts store = readStore(stamped);
    ASSERT_EQ(store.entries.size(), 2u);
    EXPECT_EQ(store.entries.count(keyOf(values[0].contents)), 0u) << "the earlier signature gets no entry";
    ASSERT_EQ(store.entries.count(keyOf(values[1].contents)), 1u);
    EXPECT_TRUE(store.entries.at(keyOf(values[1].contents)).artefacts);
    ASSERT_EQ(store.entries.count(keyOf(inspect(parts[1].value).tokenDer)), 1u);
    EXPECT_FALSE(store.entries.at(keyOf(inspect(parts[1].value).tokenDer)).artefacts);
}

TEST_F(SigningRoads, SignatureListsPassOverDocumentTimeStamps)
{
    const std::string signedFile = signChecked(input(testpdf::makePdf()), "signed.pdf",
                                               RoadCase{"AdRa", {true, true, true}, PolicyKind::AdRa, true});
    ASSERT_FALSE(HasFailure());
    const std::string stamped = folder.file("stamped.pdf");
    ASSERT_EQ(stamp(signedFile, stamped), "");
    const auto values = storedValues(stamped);
    ASSERT_EQ(values.size(), 2u);
    const std::string token = inspect(testpdf::signatureParts(stamped).at(0).value).tokenDer;

    using hoststandin::pdf::PdfDocument;
    using hoststandin::pdf::PdfHostState;
    // Shown in the viewer for the rest of the test.
    struct Shown {
        HostDocView view;
        ~Shown() { PdfHostState::get().close(view); }
    } shown{PdfHostState::get().show(PdfDocument::open(stamped))};
    const HostPdfDoc document = host::docViewPdfDoc(shown.view);
    const auto contents = DSEngineSigner::getDigSigContents(document);
    ASSERT_EQ(contents.size(), 2u) << "every field's /Contents";
    EXPECT_EQ(contents[1].toString(), values[1].contents);
    const auto signatures = DSEngineSigner::getSignatures(document, true);
    ASSERT_EQ(signatures.size(), 2u) << "the signature and its token, not the document time-stamp";
    EXPECT_EQ(signatures[0].toString(), values[0].contents);
    EXPECT_EQ(signatures[1].toString(), token);
    EXPECT_EQ(DSEngineSigner::getSignatures(document, false).size(), 1u);
    const auto map = DSEngineSigner::getSignaturesAsMap(document);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("cms").toString(), values[0].contents);
    EXPECT_EQ(map.at("tst").toString(), token);
    EXPECT_EQ(DSEngineSigner::getLastSignature(document).toString(), values[0].contents);
}

TEST_F(SigningRoads, TimeStampOfAnArchivalDocumentWithoutTokenIsRefused)
{
    // The last signature is archival but was made without its time-stamp.
    const std::string in = input(testpdf::makePdf());
    handler->options = {true, true, true};
    // Sign with the options of AD-RA but leave the token out: the engine adds
    // it only when withTimeStamp is set, so sign the policy file directly.
    handler->valueHook = [&](HostSigValueParams& params) {
        if (params.sizeOnly == 0) {
            params.valueLength = DSEngineSigner::SIGNATURE_SIZE;
            return;
        }
        DSEngineSigner::overwriteDocumentBytes("ETSI.CAdES.detached", "DAVA.PAdES");
        const BinaryData value = handler->signer->sign(BinaryData(params.data), SignatureOptions{true, true, true});
        params.value = host::copyToHostMemory(value.bytes.data(), value.size());
        params.valueLength = static_cast<std::uint32_t>(value.size());
    };
    ASSERT_EQ(run(in, folder.file("signed.pdf")), "");
    handler->valueHook = nullptr;
    LogCapture log;
    const std::string failure = stamp(folder.file("signed.pdf"), folder.file("stamped.pdf"));
    EXPECT_NE(failure.find(messageText("pdf.cms.general_error")), std::string::npos) << failure;
    // The refusal says its cause in the log, where the host finds it.
    EXPECT_TRUE(log.contains("ERROR", DSEngineSigner::kLastSignatureWithoutToken));
}

enum class Break { Lpa, LpaSignature, LpaGarbage, LpaSignatureGarbage, Policy, PolicyChecksum, PolicyGarbage, Crl };

struct BrokenRoute {
    const char* name;
    Break what;
    std::function<std::string()> expected;
};

void PrintTo(const BrokenRoute& c, std::ostream* os)
{
    *os << c.name;
}

class ArchivalStoreFailures : public SigningRoads, public ::testing::WithParamInterface<BrokenRoute> {
protected:
    void breakRoute(Break what)
    {
        auto& server = repository.server();
        switch (what) {
        case Break::Lpa:
            server.setRoute(testpolicy::kLpaPath, notFound());
            break;
        case Break::LpaSignature:
            server.setRoute(testpolicy::kLpaSignaturePath, notFound());
            break;
        case Break::LpaGarbage:
            server.setRoute(testpolicy::kLpaPath, std::string("not a policy list"));
            break;
        case Break::LpaSignatureGarbage:
            server.setRoute(testpolicy::kLpaSignaturePath, std::string("not a signature"));
            break;
        case Break::Policy:
            server.setRoute(testpolicy::policyPath(PolicyKind::AdRa), notFound());
            break;
        case Break::PolicyChecksum:
            server.setRoute(testpolicy::checksumPath(PolicyKind::AdRa), std::string(64, '0'));
            break;
        case Break::PolicyGarbage:
            repository.setPolicyBytes(PolicyKind::AdRa, "not a policy", testpolicy::policyOid(PolicyKind::AdRa));
            break;
        case Break::Crl:
            pki.server.setRoute(testpki::PkiScenario::kIntermediateCrl, notFound());
            break;
        }
        Net::clearCaches();
    }
};

TEST_P(ArchivalStoreFailures, StopTheTimeStampWithoutAValue)
{
    const std::string in = input(testpdf::makePdf());
    const std::string signedFile =
        signChecked(in, "signed.pdf", RoadCase{"AdRa", {true, true, true}, PolicyKind::AdRa, true});
    ASSERT_FALSE(HasFailure());
    breakRoute(GetParam().what);
    const std::string failure = stamp(signedFile, folder.file("stamped.pdf"));
    EXPECT_NE(failure.find(GetParam().expected()), std::string::npos) << failure;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ArchivalStoreFailures,
    ::testing::Values(
        BrokenRoute{"PolicyListMissing", Break::Lpa, [] { return downloadText("LPA"); }},
        BrokenRoute{"ListSignatureMissing", Break::LpaSignature, [] { return downloadText("LPA signature"); }},
        BrokenRoute{"PolicyListUndecodable", Break::LpaGarbage,
                    [] { return messageText("pades.lpa.decode_error"); }},
        BrokenRoute{"ListSignatureUndecodable", Break::LpaSignatureGarbage,
                    [] { return messageText("pades.lpa_signature.decode_error"); }},
        BrokenRoute{"PolicyMissing", Break::Policy, [] { return downloadText("PA"); }},
        BrokenRoute{"PolicyChecksumWrong", Break::PolicyChecksum, [] { return messageText("pades.pa.invalid_hash"); }},
        BrokenRoute{"PolicyUndecodable", Break::PolicyGarbage, [] { return messageText("pades.pa.decode_error"); }},
        BrokenRoute{"CrlMissing", Break::Crl, [] { return downloadText("CRL"); }}),
    [](const auto& i) { return std::string(i.param.name); });

// The downloads of a store share one total time: a CRL address that never
// answers ends the time-stamp at that total, well before the download's own
// deadline, with the CRL's download failure.
class StoreDownloadTotal : public SigningRoads, public ::testing::WithParamInterface<PolicyKind> {
protected:
    void TearDown() override
    {
        Net::DownloadBudget::setTotalDeadline(Net::TOTAL_DOWNLOAD_DEADLINE);
        Net::setLimits(Net::Limits{});
        SigningRoads::TearDown();
    }
};

TEST_P(StoreDownloadTotal, EndsASilentCrlAddress)
{
    const PolicyKind kind = GetParam();
    const std::string in = input(testpdf::makePdf());
    const std::string signedFile = signChecked(in, "signed.pdf", RoadCase{"Store", {true, true, kind == PolicyKind::AdRa},
                                                                          kind, true});
    ASSERT_FALSE(HasFailure());
    HttpTestServer::Route silent;
    silent.mode = HttpTestServer::Mode::Silent;
    pki.server.setRoute(testpki::PkiScenario::kIntermediateCrl, silent);
    Net::clearCaches();
    // The total leaves the downloads before the CRL's time to finish on a
    // loaded machine; the CRL's own deadline is far beyond it.
    const std::chrono::seconds ownDeadline(30);
    Net::setLimits(Net::Limits{Net::MAX_BODY_SIZE, ownDeadline});
    Net::DownloadBudget::setTotalDeadline(std::chrono::seconds(3));
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = stamp(signedFile, folder.file("stamped.pdf"));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_NE(failure.find(downloadText("CRL")), std::string::npos) << failure;
    EXPECT_LT(took.count(), std::chrono::milliseconds(ownDeadline / 2).count());
    EXPECT_EQ(pki.server.hits(testpki::PkiScenario::kIntermediateCrl), 1u);
}

INSTANTIATE_TEST_SUITE_P(Policies, StoreDownloadTotal, ::testing::Values(PolicyKind::AdRc, PolicyKind::AdRa),
                         [](const auto& i) { return testpolicy::kindIdentifier(i.param); });

// Without a server in the host's preferences, a signature time-stamp comes
// from the configured TSP_PROVIDER; a document time-stamp is refused.
class SigningRoadsWithoutServerPreference : public SigningRoads {
protected:
    void setServerPreference() override {}
};

TEST_F(SigningRoadsWithoutServerPreference, SignatureTimeStampFromTheConfiguration)
{
    LogCapture log;
    const std::string signedFile = signChecked(input(testpdf::makePdf()), "signed.pdf",
                                               RoadCase{"AdRc", {true, true, false}, PolicyKind::AdRc, true});
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(tsa.requests().size(), 1u);
    EXPECT_TRUE(log.contains("TRACE", "Não há TSP default configurado via interface"));
    EXPECT_TRUE(log.contains("TRACE", "TSP Protocol selecionado via HTTP"));
    EXPECT_TRUE(log.contains("INFO", "TSP selecionada: " + tsa.httpUrl()));

    const std::string failure = stamp(signedFile, folder.file("stamped.pdf"));
    EXPECT_NE(failure.find(messageText("pades.tsp.no_tsp_provider_error")), std::string::npos) << failure;
    EXPECT_EQ(tsa.requests().size(), 1u);
}

// A "socket://" server typed with user information: the host that the signing
// names in its log, and the text of the failure (no such host), carry none of it.
TEST_F(SigningRoads, SocketServerIsLoggedWithoutItsUserInformation)
{
    host().overridePreference("Security.ASPKI.Adobe_TSPProvider.URL", "socket://ana:segredo@127.0.0.1");
    LogCapture log;
    handler->options = {true, false, false};
    const std::string out = folder.file("out.pdf");
    const std::string failure = run(input(testpdf::makePdf()), out);
    EXPECT_NE(failure, "");
    EXPECT_EQ(failure.find("segredo"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(log.contains("INFO", "TSP selecionada: 127.0.0.1"));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("segredo"), std::string::npos) << line.text;
}

enum class Fault { TsaGarbage, TsaUnreachable, PolicyMissing };

struct SigningFault {
    const char* name;
    SignatureOptions options;
    Fault fault;
    std::function<std::string()> expected;
};

void PrintTo(const SigningFault& c, std::ostream* os)
{
    *os << c.name;
}

class SigningFailures : public SigningRoads, public ::testing::WithParamInterface<SigningFault> {};

TEST_P(SigningFailures, LeaveNoOutputAndNameTheCause)
{
    const SigningFault& c = GetParam();
    switch (c.fault) {
    case Fault::TsaGarbage:
        tsa.setMode(testtsa::Mode::Garbage);
        break;
    case Fault::TsaUnreachable:
        host().overridePreference("Security.ASPKI.Adobe_TSPProvider.URL", "http://127.0.0.1:1/tsa");
        break;
    case Fault::PolicyMissing:
        repository.server().setRoute(testpolicy::policyPath(PolicyKind::AdRb), notFound());
        Net::clearCaches();
        break;
    }
    handler->options = c.options;
    const std::string out = folder.file("out.pdf");
    const std::string failure = run(input(testpdf::makePdf()), out);
    EXPECT_NE(failure.find(c.expected()), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SigningFailures,
    ::testing::Values(SigningFault{"TimeStampAnswerIsGarbage", {true, false, false}, Fault::TsaGarbage,
                                   [] { return messageText("tst.failed"); }},
                      SigningFault{"TimeStampServerUnreachable", {true, true, false}, Fault::TsaUnreachable,
                                   [] { return messageText("tst.failed"); }},
                      SigningFault{"PolicyMissing", {false, false, false}, Fault::PolicyMissing,
                                   [] { return downloadText("PA"); }}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(SigningRoads, DocumentTimeStampRefusedByTheAuthorityGivesNoValue)
{
    const std::string signedFile = signChecked(input(testpdf::makePdf()), "signed.pdf",
                                               RoadCase{"AdRc", {true, true, false}, PolicyKind::AdRc, true});
    ASSERT_FALSE(HasFailure());
    tsa.setMode(testtsa::Mode::Rejection);
    const std::string failure = stamp(signedFile, folder.file("stamped.pdf"));
    EXPECT_NE(failure, "");
    EXPECT_NE(failure.find(messageText("tst.failed")), std::string::npos) << failure;
}

enum class Refusal { NoSignature, NotCms, NoPolicyIdentifier };

struct RefusalCase {
    const char* name;
    Refusal refusal;
    std::function<std::string()> expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class DocumentTimeStampRefusals : public SigningRoads, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DocumentTimeStampRefusals, AreMadeInTheSizeCallWithoutAStore)
{
    const RefusalCase& c = GetParam();
    std::string in = input(testpdf::makePdf());
    if (c.refusal != Refusal::NoSignature) {
        // A signature of another kind, made by the hook.
        handler->valueHook = [&](HostSigValueParams& params) {
            if (params.sizeOnly == 0) {
                params.valueLength = DSEngineSigner::SIGNATURE_SIZE;
                return;
            }
            const std::string data = BinaryData(params.data).toString();
            const std::string value = c.refusal == Refusal::NotCms
                                          ? std::string("these bytes are not a CMS signature")
                                          : testpki::cmsSign(pki.signer, data);
            params.value = host::copyToHostMemory(value.data(), value.size());
            params.valueLength = static_cast<std::uint32_t>(value.size());
        };
        ASSERT_EQ(run(in, folder.file("signed.pdf")), "");
        handler->valueHook = nullptr;
        in = folder.file("signed.pdf");
    }
    const int sizeCallsBefore = handler->sizeCalls;
    const std::string failure = stamp(in, folder.file("stamped.pdf"));
    EXPECT_NE(failure.find(c.expected()), std::string::npos) << failure;
    EXPECT_EQ(handler->sizeCalls, sizeCallsBefore + 1);
    EXPECT_EQ(tsa.requests().size(), 0u) << "no time-stamp is asked for";
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentTimeStampRefusals,
    ::testing::Values(RefusalCase{"WithoutSignatures", Refusal::NoSignature,
                                  [] { return latin1ToUtf8(InvalidPolicyToSignException().what()); }},
                      RefusalCase{"ContentsNotCms", Refusal::NotCms, [] { return messageText("pdf.cms.general_error"); }},
                      RefusalCase{"WithoutPolicyIdentifier", Refusal::NoPolicyIdentifier,
                                  [] { return messageText("pdf.cms.general_error"); }}),
    [](const auto& i) { return std::string(i.param.name); });

// The TCP transport: the time-stamp authority listens on port 318, and the
// module signs each request with the user's key.
class SigningRoadsPort318 : public SigningRoads {
protected:
    void SetUp() override
    {
        SigningRoads::SetUp();
        if (!tsa.startTcp())
            GTEST_SKIP() << tsa.tcpSkipReason();
        host().overridePreference("Security.ASPKI.Adobe_TSPProvider.URL", "socket://127.0.0.1");
    }
};

TEST_F(SigningRoadsPort318, TimeReferencesOverTcpCarryATokenForASignedRequest)
{
    const RoadCase rt{"AdRt", {true, false, false}, PolicyKind::AdRt, false};
    const std::string signedFile = signChecked(input(testpdf::makePdf()), "signed.pdf", rt);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(tsa.tcpBodies().size(), 1u);
    EXPECT_TRUE(tsa.lastRequestSigned());
    EXPECT_TRUE(tsa.lastRequestSignatureValid());
    EXPECT_EQ(tsa.lastRequestSigner(), pki.signer.der());
    const std::string failure = stamp(signedFile, folder.file("stamped.pdf"));
    EXPECT_NE(failure.find("Politica vigente no documento nao permite DoctimeStamp"), std::string::npos) << failure;
}

TEST_F(SigningRoadsPort318, CompleteReferencesTimeStampedOverTcp)
{
    handler->certificateForTimestamp = true;
    const RoadCase rc{"AdRc", {true, true, false}, PolicyKind::AdRc, true};
    const std::string signedFile = signChecked(input(testpdf::makePdf()), "signed.pdf", rc);
    ASSERT_FALSE(HasFailure());
    const std::string stamped = folder.file("stamped.pdf");
    ASSERT_EQ(stamp(signedFile, stamped), "");
    EXPECT_EQ(tsa.tcpBodies().size(), 2u);
    EXPECT_EQ(tsa.lastRequestSigner(), pki.signer.der());
    EXPECT_EQ(readStore(stamped).entries.size(), 2u);
}

// A token whose genTime was changed after the authority signed it passes the
// checks against the request but not its own signature: nothing is signed,
// and a document time-stamp gets no value.
TEST_F(SigningRoadsPort318, TamperedTokenSignsNothing)
{
    tsa.setMode(testtsa::Mode::TamperedToken);
    handler->options = {true, false, false};
    const std::string out = folder.file("out.pdf");
    const std::string failure = run(input(testpdf::makePdf()), out);
    EXPECT_NE(failure.find(messageText("tst.failed")), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(SigningRoadsPort318, TamperedDocumentTimeStampGivesNoValue)
{
    handler->certificateForTimestamp = true;
    const RoadCase rc{"AdRc", {true, true, false}, PolicyKind::AdRc, true};
    const std::string signedFile = signChecked(input(testpdf::makePdf()), "signed.pdf", rc);
    ASSERT_FALSE(HasFailure());
    tsa.setMode(testtsa::Mode::TamperedToken);
    const std::string failure = stamp(signedFile, folder.file("stamped.pdf"));
    EXPECT_NE(failure.find(messageText("tst.failed")), std::string::npos) << failure;
}

}  // namespace
}  // namespace signing
