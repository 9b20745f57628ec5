// The security store as written: the objects, keys, orders and sharing that
// other validators read, checked through a fresh qpdf reading of the saved file;
// an earlier store is merged, not replaced.
#include "DssTestData.h"

#include "support/pdf/PdfFixtures.h"
#include "validation/DssDict.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <gtest/gtest.h>

using namespace dsstest;

namespace {

// Converts an OpenSSL certificate to the module's certificate type through its DER, so that
// written streams can be compared byte for byte.
asn1::X509Certificate certificate(const X509* cert)
{
    return asn1::X509Certificate(BinaryData(certDer(cert)));
}

// The same for a CRL, wrapped in a shared pointer because VriDict takes its CRLs that way.
SharedCrl crlObject(const X509_CRL* crl)
{
    return std::make_shared<asn1::X509CRL>(BinaryData(crlDer(crl)));
}

// Returns the stream's raw data, without decoding any filter, so a stray /Filter would show up as
// changed bytes.
std::string bytesOf(QPDFObjectHandle stream)
{
    auto data = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Returns the object and generation numbers of the array's items. Tests use them to prove that two
// arrays refer to the same indirect streams, not to equal copies.
std::vector<QPDFObjGen> elementsOf(QPDFObjectHandle array)
{
    std::vector<QPDFObjGen> out;
    for (int i = 0; i < array.getArrayNItems(); ++i)
        out.push_back(array.getArrayItem(i).getObjGen());
    return out;
}

// Every stream of the array is indirect, holds DER without /Filter and has no
// key beyond /Length.
void expectPlainStreams(QPDFObjectHandle array)
{
    for (int i = 0; i < array.getArrayNItems(); ++i) {
        auto stream = array.getArrayItem(i);
        ASSERT_TRUE(stream.isStream());
        EXPECT_TRUE(stream.isIndirect());
        EXPECT_EQ(stream.getDict().getKeys(), std::set<std::string>{"/Length"});
        EXPECT_FALSE(bytesOf(stream).empty());
    }
}

// Writes a store and keeps the output path and the qpdf reader as members, so a test can reread
// the file afterwards and the handles it was given stay valid.
class DssDictWrite : public DssFixture {
protected:
    // Writes the store into a signed document (`prepare` may add to it first),
    // saves it as an incremental update and reads the result with qpdf.
    QPDFObjectHandle write(const std::vector<VriDict>& entries, bool withArtifacts,
                           const std::function<void(signedpdf::SignedPdfBuilder&)>& prepare = {})
    {
        signedpdf::SignedPdfBuilder pdf(folder.file("in.pdf"));
        pdf.sign();
        if (prepare)
            prepare(pdf);
        signedpdf::HostDocument doc(pdf.path());
        // withArtifacts decides whether the DAVA keys are written. The entries go in the order
        // given.
        DssDict store(doc.pdDoc(), entries, withArtifacts);
        store.write();
        out = folder.file("out.pdf");
        doc.saveAs(out);
        const std::string before = testpdf::readFile(pdf.path());
        // The save must be an incremental update: the output has to start with every byte of the
        // input, unchanged.
        EXPECT_EQ(testpdf::readFile(out).compare(0, before.size(), before), 0) << "earlier bytes changed";
        std::string check;
        // qpdf's check runs first, so a structural fault is reported with its own text and not as
        // a later parse failure.
        EXPECT_TRUE(testpdf::qpdfCheck(out, &check)) << check;
        // reader is replaced on every write. The handle that write returns belongs to this QPDF
        // and would dangle if the reader were a local.
        reader = std::make_unique<QPDF>();
        reader->processFile(out.c_str());
        QPDFObjectHandle dss = reader->getRoot().getKey("/DSS");
        EXPECT_TRUE(dss.isIndirect());
        EXPECT_TRUE(dss.isDictionary());
        return dss;
    }

    std::string out;
    // Owns the QPDF behind the returned handles and must outlive them.
    std::unique_ptr<QPDF> reader;
};

TEST_F(DssDictWrite, FirstWriteHasTheTabledStructure)
{
    const auto& p = pki();
    // Two entries, each with three certificates and one CRL, under two 40-character keys.
    VriDict first({certificate(p.root.cert.get()), certificate(p.intermediate.cert.get()), certificate(p.tsa.cert.get())},
                  {crlObject(p.rootCrl.get())}, std::string(40, 'A'));
    VriDict second({certificate(p.signer.cert.get()), certificate(p.v1.cert.get()), certificate(p.longSerial.cert.get())},
                   {crlObject(p.intermediateCrl.get())}, std::string(40, 'B'));
    auto dss = write({first, second}, false);

    // Without artefacts and without OCSPs the store has exactly these four keys.
    EXPECT_EQ(dss.getKeys(), (std::set<std::string>{"/Type", "/VRI", "/Certs", "/CRLs"}));
    EXPECT_TRUE(dss.getKey("/Type").isNameAndEquals("/DSS"));
    EXPECT_FALSE(dss.getKey("/Type").isIndirect());
    auto vri = dss.getKey("/VRI");
    EXPECT_TRUE(vri.isIndirect());
    EXPECT_EQ(vri.getKeys(), (std::set<std::string>{"/" + std::string(40, 'A'), "/" + std::string(40, 'B')}));

    std::vector<QPDFObjGen> certs, crls;
    for (const VriDict* entry : {&first, &second}) {
        auto e = vri.getKey("/" + entry->getKey());
        EXPECT_TRUE(e.isIndirect());
        EXPECT_EQ(e.getKeys(), (std::set<std::string>{"/Cert", "/CRL", "/Type"}));
        EXPECT_TRUE(e.getKey("/Type").isNameAndEquals("/VRI"));
        auto cert = e.getKey("/Cert");
        auto crl = e.getKey("/CRL");
        EXPECT_TRUE(cert.isIndirect());
        EXPECT_TRUE(crl.isIndirect());
        ASSERT_EQ(cert.getArrayNItems(), 3);
        ASSERT_EQ(crl.getArrayNItems(), 1);
        expectPlainStreams(cert);
        expectPlainStreams(crl);
        // Byte for byte the DER of each certificate of the entry, in serial order.
        const auto expected = entry->getCertificates();
        // i walks the /Cert array in step with the entry's ordered certificates, so the i-th
        // stream must hold the i-th DER.
        int i = 0;
        for (const auto& c : expected)
            EXPECT_EQ(bytesOf(cert.getArrayItem(i++)), c.getEncoded());
        EXPECT_EQ(bytesOf(crl.getArrayItem(0)), (*entry->getCrls().begin())->getCrl().encodeDer());
        // Gathers the stream ids of each entry in entry order, to compare later with the store's
        // own arrays.
        for (auto og : elementsOf(cert))
            certs.push_back(og);
        for (auto og : elementsOf(crl))
            crls.push_back(og);
    }
    // The store lists the very streams of the entries, entry after entry.
    EXPECT_EQ(elementsOf(dss.getKey("/Certs")), certs);
    EXPECT_EQ(elementsOf(dss.getKey("/CRLs")), crls);
    EXPECT_TRUE(dss.getKey("/Certs").isIndirect());
    EXPECT_TRUE(dss.getKey("/CRLs").isIndirect());
}

TEST_F(DssDictWrite, EmptyCrlsAndCertificatesAreLeftOut)
{
    // Bytes that do not decode give a CRL that reports isEmpty. The writer must skip it instead of
    // writing an empty stream.
    auto empty = std::make_shared<asn1::X509CRL>(BinaryData(std::string("not a CRL")));
    ASSERT_TRUE(empty->isEmpty());
    // K1 has no CRLs at all, yet it still gets a /CRL array, which is empty.
    VriDict noCrl({certificate(pki().root.cert.get())}, {}, "K1");
    // K2 mixes a valid certificate with a default one, and an empty CRL with a valid one. Only the
    // valid ones reach its arrays.
    VriDict emptyCrl({certificate(pki().root.cert.get()), asn1::X509Certificate()}, {empty, crlObject(pki().rootCrl.get())},
                     "K2");
    auto dss = write({noCrl, emptyCrl}, false);
    auto vri = dss.getKey("/VRI");
    EXPECT_TRUE(vri.getKey("/K1").getKey("/CRL").isArray());
    EXPECT_EQ(vri.getKey("/K1").getKey("/CRL").getArrayNItems(), 0);
    EXPECT_EQ(vri.getKey("/K2").getKey("/CRL").getArrayNItems(), 1);
    EXPECT_EQ(vri.getKey("/K2").getKey("/Cert").getArrayNItems(), 1);
    // The store totals: one CRL, from K2, and two certificates, because the root is written once
    // for K1 and once again for K2.
    EXPECT_EQ(dss.getKey("/CRLs").getArrayNItems(), 1);
    EXPECT_EQ(dss.getKey("/Certs").getArrayNItems(), 2);
    expectPlainStreams(dss.getKey("/CRLs"));
    expectPlainStreams(dss.getKey("/Certs"));
}

TEST_F(DssDictWrite, TheLaterEntryOfAKeyStaysBothAreListed)
{
    // Both entries use the key SAME. The VRI keeps only the later one, while the store arrays
    // still carry the material of both.
    VriDict first({certificate(pki().root.cert.get())}, {crlObject(pki().rootCrl.get())}, "SAME");
    VriDict second({certificate(pki().tsa.cert.get())}, {crlObject(pki().intermediateCrl.get())}, "SAME");
    auto dss = write({first, second}, false);
    auto entry = dss.getKey("/VRI").getKey("/SAME");
    EXPECT_EQ(bytesOf(entry.getKey("/Cert").getArrayItem(0)), certDer(pki().tsa.cert.get()));
    EXPECT_EQ(dss.getKey("/Certs").getArrayNItems(), 2);
    EXPECT_EQ(dss.getKey("/CRLs").getArrayNItems(), 2);
    // The store's second certificate is the very stream the kept entry refers to, not a copy.
    EXPECT_EQ(dss.getKey("/Certs").getArrayItem(1).getObjGen(), entry.getKey("/Cert").getArrayItem(0).getObjGen());
}

// Builds an entry that also carries an LPA and a signature policy, each decoded from the given
// DER, and an LPA signature made by the scenario signer over the key.
VriDict artifactEntry(const std::string& key, const std::string& lpa, const std::string& policy)
{
    return VriDict({certificate(pki().root.cert.get())}, {crlObject(pki().rootCrl.get())}, key,
                   Seq<LPA_t>::decodeDer(&asn_DEF_LPA, lpa),
                   asn1::CmsContentInfo(BinaryData(testpki::cmsSign(pki().signer, key))),
                   Seq<SignaturePolicy_t>::decodeDer(&asn_DEF_SignaturePolicy, policy));
}

TEST_F(DssDictWrite, ArtifactKeysOnlyWithArtifactsAndAPolicyList)
{
    VriDict plain({certificate(pki().root.cert.get())}, {}, "PLAIN");
    {
        SCOPED_TRACE("with artefacts, no entry with a policy list");
        // Artefacts are asked for but no entry holds any: the three store arrays are still
        // written, indirect and empty, and the entry gets no DAVA keys.
        auto dss = write({plain}, true);
        for (const char* key : {"/DAVA_PolicyArtifacts", "/DAVA_LpaArtifacts", "/DAVA_LpaSignatures"}) {
            EXPECT_TRUE(dss.getKey(key).isArray()) << key;
            EXPECT_TRUE(dss.getKey(key).isIndirect()) << key;
            EXPECT_EQ(dss.getKey(key).getArrayNItems(), 0) << key;
        }
        EXPECT_EQ(dss.getKey("/VRI").getKey("/PLAIN").getKeys(), (std::set<std::string>{"/Cert", "/CRL", "/Type"}));
    }
    {
        SCOPED_TRACE("without artefacts, an entry that holds them");
        // The opposite case: the entry holds artefacts but the write does not ask for them, so
        // they appear neither in the store nor in the entry.
        auto dss = write({artifactEntry("ART", lpaDer(), policyDer())}, false);
        EXPECT_EQ(dss.getKeys(), (std::set<std::string>{"/Type", "/VRI", "/Certs", "/CRLs"}));
        EXPECT_EQ(dss.getKey("/VRI").getKey("/ART").getKeys(), (std::set<std::string>{"/Cert", "/CRL", "/Type"}));
    }
}

TEST_F(DssDictWrite, OneArtifactEntryHasTheStoresArrays)
{
    VriDict entry = artifactEntry("ART", lpaDer(), policyDer());
    auto dss = write({entry}, true);
    auto e = dss.getKey("/VRI").getKey("/ART");
    EXPECT_EQ(e.getKeys(), (std::set<std::string>{"/Cert", "/CRL", "/Type", "/DAVA_PolicyArtifact",
                                                  "/DAVA_LpaArtifact", "/DAVA_LpaSignature"}));
    struct Pair {
        const char* entryKey;
        const char* storeKey;
        std::string der;
    };
    // For each artefact, the entry's one-element array holds its DER, and the store's array lists
    // the very same stream.
    for (const Pair& p : {Pair{"/DAVA_PolicyArtifact", "/DAVA_PolicyArtifacts", policyDer()},
                          Pair{"/DAVA_LpaArtifact", "/DAVA_LpaArtifacts", lpaDer()},
                          Pair{"/DAVA_LpaSignature", "/DAVA_LpaSignatures",
                               entry.getLpaSignature().getContentInfo().encodeDer()}}) {
        SCOPED_TRACE(p.entryKey);
        auto array = e.getKey(p.entryKey);
        ASSERT_EQ(array.getArrayNItems(), 1);
        expectPlainStreams(array);
        EXPECT_EQ(bytesOf(array.getArrayItem(0)), p.der);
        EXPECT_EQ(elementsOf(dss.getKey(p.storeKey)), elementsOf(array));
    }
}

// Each entry refers to its own artefacts only; the store lists them in entry order.
TEST_F(DssDictWrite, EveryArtifactEntryGetsArraysOfItsOwn)
{
    // Different dates and policy identifiers make each entry's artefacts different bytes.
    VriDict first = artifactEntry("FIRST", lpaDer("20301231000000Z"), policyDer("2.16.76.1.7.1.14.1"));
    VriDict second = artifactEntry("SECOND", lpaDer("20311231000000Z"), policyDer("2.16.76.1.7.1.14.1.2"));
    auto dss = write({first, second}, true);
    auto vri = dss.getKey("/VRI");
    auto firstPolicy = vri.getKey("/FIRST").getKey("/DAVA_PolicyArtifact");
    auto secondPolicy = vri.getKey("/SECOND").getKey("/DAVA_PolicyArtifact");
    // Each entry gets an array object of its own; the two entries do not share one.
    EXPECT_NE(firstPolicy.getObjGen(), secondPolicy.getObjGen());
    ASSERT_EQ(firstPolicy.getArrayNItems(), 1);
    ASSERT_EQ(secondPolicy.getArrayNItems(), 1);
    EXPECT_EQ(bytesOf(firstPolicy.getArrayItem(0)), policyDer("2.16.76.1.7.1.14.1"));
    EXPECT_EQ(bytesOf(secondPolicy.getArrayItem(0)), policyDer("2.16.76.1.7.1.14.1.2"));
    EXPECT_EQ(bytesOf(vri.getKey("/FIRST").getKey("/DAVA_LpaArtifact").getArrayItem(0)), lpaDer("20301231000000Z"));
    EXPECT_EQ(bytesOf(vri.getKey("/SECOND").getKey("/DAVA_LpaArtifact").getArrayItem(0)), lpaDer("20311231000000Z"));
    // The store lists the policy streams in entry order, first entry first.
    EXPECT_EQ(elementsOf(dss.getKey("/DAVA_PolicyArtifacts")),
              (std::vector<QPDFObjGen>{firstPolicy.getArrayItem(0).getObjGen(), secondPolicy.getArrayItem(0).getObjGen()}));
    EXPECT_EQ(dss.getKey("/DAVA_LpaArtifacts").getArrayNItems(), 2);
    EXPECT_EQ(dss.getKey("/DAVA_LpaSignatures").getArrayNItems(), 2);
}

TEST_F(DssDictWrite, AnEmptyPolicyIsNotWrittenAsAnEmptyStream)
{
    // An empty policy DER decodes to an empty policy, so no stream is written for it. The LPA and
    // its signature are still written.
    auto dss = write({artifactEntry("ART", lpaDer(), "")}, true);
    auto e = dss.getKey("/VRI").getKey("/ART");
    EXPECT_EQ(e.getKey("/DAVA_PolicyArtifact").getArrayNItems(), 0);
    EXPECT_EQ(e.getKey("/DAVA_LpaArtifact").getArrayNItems(), 1);
    EXPECT_EQ(e.getKey("/DAVA_LpaSignature").getArrayNItems(), 1);
    EXPECT_EQ(dss.getKey("/DAVA_PolicyArtifacts").getArrayNItems(), 0);
    EXPECT_EQ(dss.getKey("/DAVA_LpaArtifacts").getArrayNItems(), 1);
}

// An earlier store keeps its material: its arrays' elements come first, its
// entries stay unless a new one has the same key, its other keys stay.
TEST_F(DssDictWrite, AnExistingStoreIsMerged)
{
    std::map<std::string, QPDFObjGen> before;
    // Builds an earlier store, including OCSPs and an LPA array, and records the object ids of its
    // parts before the new write.
    auto prepare = [&](signedpdf::SignedPdfBuilder& pdf) {
        signedpdf::DssSpec old;
        old.certs = {certDer(pki().v1.cert.get())};
        old.crls = {crlDer(pki().rootCrl.get())};
        old.ocsps = {ocspDer()};
        old.lpaArtifacts = {lpaDer("20291231000000Z")};
        // OLD has no counterpart among the new entries and must stay. SAME is also the key of a
        // new entry and is replaced.
        old.entries.push_back({"OLD", {certDer(pki().v1.cert.get())}});
        old.entries.push_back({"SAME", {certDer(pki().longSerial.cert.get())}});
        pdf.addDss(old);
        QPDF q;
        q.processFile(pdf.path().c_str());
        auto dss = q.getRoot().getKey("/DSS");
        before["Certs0"] = dss.getKey("/Certs").getArrayItem(0).getObjGen();
        before["CRLs0"] = dss.getKey("/CRLs").getArrayItem(0).getObjGen();
        before["OCSPs"] = dss.getKey("/OCSPs").getObjGen();
        before["Lpa0"] = dss.getKey("/DAVA_LpaArtifacts").getArrayItem(0).getObjGen();
        before["OLD"] = dss.getKey("/VRI").getKey("/OLD").getObjGen();
        before["SAME"] = dss.getKey("/VRI").getKey("/SAME").getObjGen();
    };
    VriDict same({certificate(pki().tsa.cert.get())}, {crlObject(pki().intermediateCrl.get())}, "SAME");
    VriDict fresh = artifactEntry("NEW", lpaDer(), policyDer());
    auto dss = write({same, fresh}, true, prepare);

    auto certs = dss.getKey("/Certs");
    // Three certificates: the earlier v1 first, then tsa for SAME and root for NEW.
    ASSERT_EQ(certs.getArrayNItems(), 3);
    EXPECT_EQ(certs.getArrayItem(0).getObjGen(), before["Certs0"]);
    EXPECT_EQ(bytesOf(certs.getArrayItem(1)), certDer(pki().tsa.cert.get()));
    auto crls = dss.getKey("/CRLs");
    // The earlier root CRL comes first, then the intermediate CRL for SAME and the root CRL for
    // NEW.
    ASSERT_EQ(crls.getArrayNItems(), 3);
    EXPECT_EQ(crls.getArrayItem(0).getObjGen(), before["CRLs0"]);
    // Nothing new goes into /OCSPs, so it keeps its earlier object.
    EXPECT_EQ(dss.getKey("/OCSPs").getObjGen(), before["OCSPs"]);
    auto lpas = dss.getKey("/DAVA_LpaArtifacts");
    ASSERT_EQ(lpas.getArrayNItems(), 2);
    EXPECT_EQ(lpas.getArrayItem(0).getObjGen(), before["Lpa0"]);
    EXPECT_EQ(bytesOf(lpas.getArrayItem(1)), lpaDer());

    auto vri = dss.getKey("/VRI");
    EXPECT_EQ(vri.getKeys(), (std::set<std::string>{"/OLD", "/SAME", "/NEW"}));
    EXPECT_EQ(vri.getKey("/OLD").getObjGen(), before["OLD"]);
    // SAME is a new object, and it holds the new entry's certificate.
    EXPECT_NE(vri.getKey("/SAME").getObjGen(), before["SAME"]);
    EXPECT_EQ(bytesOf(vri.getKey("/SAME").getKey("/Cert").getArrayItem(0)), certDer(pki().tsa.cert.get()));

    // The module reads the merged store back whole.
    auto store = storeOf(out);
    ASSERT_TRUE(store);
    // Reading back gives three entries, three certificates, the earlier OCSP, and two LPAs, one
    // earlier and one new.
    EXPECT_EQ(store->getVriDicts().size(), 3u);
    EXPECT_EQ(store->getCertificates().size(), 3u);
    EXPECT_EQ(store->getOcsps().size(), 1u);
    EXPECT_EQ(store->getLpaArtifacts().size(), 2u);
}

TEST_F(DssDictWrite, AStoreThatIsNotADictionaryIsReplaced)
{
    VriDict entry({certificate(pki().root.cert.get())}, {}, "K");
    // A store written as an array is not merged. The write replaces it with a fresh dictionary
    // that holds only the new entry.
    auto dss = write({entry}, false, [](signedpdf::SignedPdfBuilder& pdf) { pdf.addRawDss({"[1 2 3]"}); });
    EXPECT_EQ(dss.getKeys(), (std::set<std::string>{"/Type", "/VRI", "/Certs", "/CRLs"}));
    EXPECT_EQ(dss.getKey("/VRI").getKeys(), std::set<std::string>{"/K"});
}

TEST_F(DssDictWrite, WhatIsWrittenReadsBackThroughTheHost)
{
    VriDict entry = artifactEntry(std::string(40, 'C'), lpaDer(), policyDer());
    write({entry, VriDict({certificate(pki().tsa.cert.get())}, {crlObject(pki().intermediateCrl.get())},
                          std::string(40, 'D'))},
          true);
    auto store = storeOf(out);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->getName(), "DSS");
    EXPECT_EQ(store->getVriDicts().size(), 2u);
    // The key was written in upper case and is looked up in lower case, so getVRI matches keys
    // without regard to case.
    VriDict* c = store->getVRI(std::string(40, 'c'));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getCertificates().size(), 1u);
    EXPECT_EQ(c->getCrls().size(), 1u);
    EXPECT_EQ(c->getLpaArtifact().encodeDer(), lpaDer());
    EXPECT_EQ(c->getPolicyArtifact().encodeDer(), policyDer());
    EXPECT_EQ(c->getLpaSignature().getContentInfo().encodeDer(), entry.getLpaSignature().getContentInfo().encodeDer());
    // Two certificates and two CRLs: the root and its CRL for C, and tsa with the intermediate CRL
    // for D.
    EXPECT_EQ(store->getCertificates().size(), 2u);
    EXPECT_EQ(store->getCrls().size(), 2u);
    EXPECT_EQ(store->getLpaArtifacts().size(), 1u);
    EXPECT_EQ(store->getPolicyArtifacts().size(), 1u);
    EXPECT_EQ(store->getLpaSignatures().size(), 1u);
    EXPECT_TRUE(store->getOcsps().empty());
}

TEST_F(DssDictWrite, SameReferenceAppendsTheObjectsThemselves)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("in.pdf"));
    signedpdf::HostDocument doc(pdf.path());
    DssDict store(doc.pdDoc(), {}, false);
    // A list holding only a null pointer gives an empty array.
    HostPdfObj source = store.newCertArray({nullptr});
    EXPECT_EQ(host::arrayLength(source), 0);
    const asn1::X509Certificate root = certificate(pki().root.cert.get());
    const asn1::X509Certificate tsa = certificate(pki().tsa.cert.get());
    source = store.newCertArray({&root, &tsa});
    HostPdfObj destination = host::newArray(doc.cosDoc(), true, 1);
    // destination starts with the integer 7 at position 0, so the object placed at position 1 can
    // be checked apart from it.
    host::arrayInsert(destination, 0, host::newInteger(doc.cosDoc(), false, 7));
    // With the third argument 1, destination grows from one element to two, and the new element
    // compares equal to source's first through host::objectsEqual.
    DssDict::setSameReference(source, destination, 1);
    ASSERT_EQ(host::arrayLength(destination), 2);
    EXPECT_TRUE(host::objectsEqual(host::arrayGet(destination, 1), host::arrayGet(source, 0)));
    // Asking a dictionary that has no /Certs for its streams yields none.
    EXPECT_EQ(ExtDict::getStreams(doc.cosDoc(), host::newDictionary(doc.cosDoc(), false, 1), "Certs", 0).size(), 0u);
}

}  // namespace
