// What anyone may add to a signed document's security store after signing: a
// VRI entry of their own making, items that cannot be read. It adds to the
// evidence or is set aside; it never turns a valid signature NOT VALID or
// unknown. Every shape is crossed with a signature of each policy that
// carries a time-stamp and with each place the signer's intermediate can be
// found apart from the store: the CA store, the signature and its tokens, the
// issuer address alone.
#include "engine/DSEngineVerifier.h"

#include "BinaryData.h"
#include "utils/Net.h"
#include "support/common/LogCapture.h"
#include "support/common/TempFolder.h"
#include "support/pki/PkiScenario.h"
#include "support/road/RoadServices.h"
#include "support/signedpdf/SignedPdfBuilder.h"
#include "support/verify/SignedDocumentRequest.h"
#include "support/verify/VerifyFixture.h"
#include "support/verify/VerifyFixtures.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testpolicy::PolicyKind;

const char* const kTimeStampTokenOid = "1.2.840.113549.1.9.16.2.14";
// The issuer address of this test's signer and authority.
const char* const kIssuers = "/added-after-signing.p7c";

enum class Placement { CaStore, InTheSignature, IssuerAddressOnly };

const Placement kPlacements[] = {Placement::CaStore, Placement::InTheSignature, Placement::IssuerAddressOnly};

const char* nameOf(Placement placement)
{
    switch (placement) {
    case Placement::CaStore:
        return "CaStore";
    case Placement::InTheSignature:
        return "InTheSignature";
    case Placement::IssuerAddressOnly:
        return "IssuerAddressOnly";
    }
    return "?";
}

enum class Shape {
    EmptyEntry,
    UnrelatedCertificate,
    WrongCrl,
    UnreadableCertificate,
    UnreadableCrl,
    UnreadableEntry,
    SameNameOtherIssuer,
    // The look-alike also copies the intermediate's serial number and key
    // identifier: only its signature tells it apart.
    SameSerialOtherIssuer,
};

struct Case {
    const char* name;
    Shape shape;
    PolicyKind kind;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Bytes that are no certificate, CRL or dictionary.
const std::string kGarbage = "\x30\x03\x02\x01\x07 not DER at all";

class AddedAfterSigning : public RealTimeHostFixture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        RealTimeHostFixture::SetUp();
        road = std::make_unique<testroad::RoadServices>(env().appData().string());
        auto& pki = road->pki();
        signer = issue("Added Signer", 0x61, "");
        authority = issue("Added TSA", 0x62, "critical,timeStamping");
        // A forger's issuer named like the intermediate, under a root named
        // like the test root.
        testpki::CertSpec spec = testpki::leafSpec("CN=lookalike", {0x63});
        spec.ca = true;
        spec.subjectName = X509_get_subject_name(pki.intermediate.cert.get());
        lookalike = testpki::TestPki::issue(spec, &pki.forgedRoot);
        sameSerial = copiedIdentity(lookalike);
    }

    void TearDown() override
    {
        Net::clearCaches();
        road.reset();
        RealTimeHostFixture::TearDown();
    }

    // An end entity of the road PKI with this test's issuer address.
    testpki::Identity issue(const std::string& name, unsigned char serial, const std::string& usage) const
    {
        const auto& pki = road->pki();
        testpki::CertSpec spec = testpki::leafSpec("CN=" + name + ",OU=Road,O=Pades Test,C=BR", {0x40, serial});
        spec.crlUrls = {pki.url(testpki::PkiScenario::kIntermediateCrl)};
        spec.policies = {testpki::kTestCertificatePolicy};
        testpki::ScenarioExtras extras;
        extras.aia = {"caIssuers;URI:" + pki.url(kIssuers)};
        extras.extendedKeyUsage = usage;
        return testpki::issueWith(spec, &pki.intermediate, extras);
    }

    // The look-alike with the intermediate's serial number and subject key
    // identifier, signed again by the forger.
    testpki::Identity copiedIdentity(const testpki::Identity& from) const
    {
        const X509* intermediate = road->pki().intermediate.cert.get();
        testpki::Identity copy;
        copy.cert.reset(X509_dup(from.cert.get()));
        EVP_PKEY_up_ref(from.key.get());
        copy.key.reset(from.key.get());
        X509_set_serialNumber(copy.cert.get(), const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(intermediate)));
        const int mine = X509_get_ext_by_NID(copy.cert.get(), NID_subject_key_identifier, -1);
        X509_EXTENSION_free(X509_delete_ext(copy.cert.get(), mine));
        X509_add_ext(copy.cert.get(),
                     X509_get_ext(intermediate, X509_get_ext_by_NID(intermediate, NID_subject_key_identifier, -1)),
                     -1);
        X509_sign(copy.cert.get(), road->pki().forgedRoot.key.get(), EVP_sha256());
        return copy;
    }

    // Where the intermediate can be found besides the document's store.
    void place(Placement placement)
    {
        auto& pki = road->pki();
        const std::string ca = env().appData().string() + "/certstore/CA/intermediate.pem";
        std::filesystem::remove(ca);
        if (placement == Placement::CaStore)
            testpki::installInStore(env().appData().string(), "CA", pki.intermediate.cert.get(), "intermediate.pem");
        HttpTestServer::Route route;
        route.status = 404;
        route.reason = "Not Found";
        if (placement == Placement::IssuerAddressOnly)
            pki.server.setRoute(kIssuers, testpki::certsOnlyDer({pki.intermediate.cert.get(), pki.root.cert.get()}));
        else
            pki.server.setRoute(kIssuers, route);
        Net::clearCaches();
        carried.clear();
        if (placement == Placement::InTheSignature)
            carried = {pki.intermediate.cert.get()};
    }

    // A signature under the policy with its time-stamp token, then for AD-RC
    // and AD-RA its genuine store and a document time-stamp, then an update
    // whose store is the genuine one with the shape applied.
    std::string document(const Case& c, Placement placement)
    {
        auto& pki = road->pki();
        const auto& repository = road->repository();
        const std::string path = folder.file(std::string(c.name) + nameOf(placement) + ".pdf");
        signedpdf::SignedPdfBuilder pdf(path);
        std::string token;
        signedpdf::SignatureSpec spec;
        spec.value = [&](const std::string& covered) {
            testpki::CmsOptions options;
            options.extraCerts = carried;
            const std::string cms = testverify::signUnderPolicy(signer, covered, repository.policyDer(c.kind),
                                                                repository.policyUrl(c.kind), options);
            token = signedpdf::timeStampToken(testverify::signatureValueOf(cms), authority, std::nullopt, carried);
            return testverify::addUnsignedAttribute(cms, kTimeStampTokenOid, token);
        };
        pdf.sign(spec);
        const std::string key = signedpdf::vriKey(pdf.contents().at(0));

        signedpdf::DssSpec store;
        if (c.kind != PolicyKind::AdRt) {
            const std::vector<std::string> chain{pki.root.der(), pki.intermediate.der()};
            const std::vector<std::string> crls{testpki::der(testpki::makeCrlAt(pki.intermediate, {}, 0, 86400).get()),
                                                testpki::der(testpki::makeCrlAt(pki.root, {}, 0, 86400).get())};
            signedpdf::VriSpec entry(key, chain, crls);
            if (c.kind == PolicyKind::AdRa) {
                entry.lpaArtifacts = {repository.lpaDer()};
                entry.lpaSignatures = {repository.lpaSignatureDer()};
                entry.policyArtifacts = {repository.policyDer(PolicyKind::AdRa)};
            }
            store.entries = {entry};
            store.certs = chain;
            store.crls = crls;
            pdf.addDss(store);
            pdf.timeStamp([&](const std::string& covered) {
                return signedpdf::timeStampToken(covered, authority, std::nullopt, carried);
            });
        }
        apply(c.shape, store, key, signedpdf::vriKey(token));
        pdf.addDss(store);
        return path;
    }

    // The shape applied to the signature's entry (made when there is none) and
    // to the store's arrays; an entry that cannot be read goes under the
    // token's key and one of nobody's.
    void apply(Shape shape, signedpdf::DssSpec& store, const std::string& key, const std::string& tokenKey)
    {
        auto& pki = road->pki();
        if (shape == Shape::UnreadableEntry) {
            store.streamEntries = {{tokenKey, kGarbage}, {signedpdf::vriKey("nobody's"), pki.intermediate.der()}};
            return;
        }
        if (store.entries.empty())
            store.entries.emplace_back(key);
        signedpdf::VriSpec& entry = store.entries.front();
        switch (shape) {
        case Shape::EmptyEntry:
            entry.certs.clear();
            entry.crls.clear();
            break;
        case Shape::UnrelatedCertificate:
            entry.certs = {testpki::TestPki::instance().root.der()};
            entry.crls.clear();
            break;
        case Shape::WrongCrl:
            // Named as the intermediate's, revoking the signer, signed by
            // the forger.
            entry.certs.clear();
            entry.crls = {testpki::der(testpki::makeCrlAt(lookalike, {0x4061}, 0, 86400).get())};
            break;
        case Shape::UnreadableCertificate:
            entry.certs = {kGarbage};
            store.certs.insert(store.certs.begin(), kGarbage);
            break;
        case Shape::UnreadableCrl:
            entry.certs.clear();
            entry.crls = {kGarbage};
            store.crls.insert(store.crls.begin(), kGarbage);
            break;
        case Shape::UnreadableEntry:
            break;
        case Shape::SameNameOtherIssuer:
            entry.certs = {lookalike.der(), pki.forgedRoot.der()};
            entry.crls.clear();
            break;
        case Shape::SameSerialOtherIssuer:
            entry.certs = {sameSerial.der(), pki.forgedRoot.der()};
            entry.crls.clear();
            break;
        }
    }

    TempFolder folder;
    std::unique_ptr<testroad::RoadServices> road;
    testpki::Identity signer, authority, lookalike, sameSerial;
    std::vector<const X509*> carried;
};

TEST_P(AddedAfterSigning, NeverDecidesAgainstTheSignature)
{
    const Case& c = GetParam();
    for (const Placement placement : kPlacements) {
        SCOPED_TRACE(nameOf(placement));
        place(placement);
        const std::string path = document(c, placement);
        testverify::SignedDocumentRequest request(path, 0, true);
        LogCapture log;
        DSEngineVerifier().verify(request.params());
        EXPECT_EQ(latin1ToUtf8(validationMessage), "");
        EXPECT_EQ(request.result("id"), 4);
        EXPECT_EQ(request.result("digest"), 7);
        // What cannot be read is said to be set aside.
        if (c.shape == Shape::UnreadableEntry) {
            EXPECT_TRUE(log.contains("WARNING", "Entrada do VRI deixada de lado por não ser um dicionário: "));
        } else if (c.shape == Shape::UnreadableCertificate || c.shape == Shape::UnreadableCrl) {
            EXPECT_TRUE(log.contains("WARNING", "Item ilegível do DSS deixado de lado: /"));
            EXPECT_TRUE(log.contains("WARNING", "Item ilegível do VRI deixado de lado: /"));
        }
    }
}

std::vector<Case> cases()
{
    struct Named {
        const char* name;
        Shape shape;
    };
    static const Named shapes[] = {
        {"EmptyEntry", Shape::EmptyEntry},
        {"UnrelatedCertificate", Shape::UnrelatedCertificate},
        {"WrongCrl", Shape::WrongCrl},
        {"UnreadableCertificate", Shape::UnreadableCertificate},
        {"UnreadableCrl", Shape::UnreadableCrl},
        {"UnreadableEntry", Shape::UnreadableEntry},
        {"SameNameOtherIssuer", Shape::SameNameOtherIssuer},
        {"SameSerialOtherIssuer", Shape::SameSerialOtherIssuer},
    };
    static const std::pair<PolicyKind, const char*> kinds[] = {
        {PolicyKind::AdRt, "AdRt"}, {PolicyKind::AdRc, "AdRc"}, {PolicyKind::AdRa, "AdRa"}};
    static std::vector<std::string> names;
    std::vector<Case> all;
    if (names.empty()) {
        for (const auto& shape : shapes) {
            for (const auto& kind : kinds)
                names.push_back(std::string(shape.name) + kind.second);
        }
    }
    std::size_t at = 0;
    for (const auto& shape : shapes) {
        for (const auto& kind : kinds)
            all.push_back({names[at++].c_str(), shape.shape, kind.first});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Shapes, AddedAfterSigning, ::testing::ValuesIn(cases()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
