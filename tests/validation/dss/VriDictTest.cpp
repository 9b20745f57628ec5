// VRI entries as read from a document's /DSS: every stream under each key,
// inflated when it carries one filter name, decoded by the key; an element
// that cannot be read is set aside with a WARNING line, and the others are
// read (anyone may add such an element after signing).
#include "DssTestData.h"

#include "Messages.h"
#include "support/common/LogCapture.h"
#include "validation/VriDict.h"

#include <gtest/gtest.h>

using namespace dsstest;

namespace {

class VriDictRead : public DssFixture {
protected:
    // A signed file whose store has one entry, under `key`, with the given
    // /Cert, /CRL and extra stream objects written from raw bodies: body k of
    // `streams` becomes object k + 3 of the update, referred to as "{k+3}".
    std::shared_ptr<DssDict> readEntry(const std::string& entryBody, const std::vector<std::string>& streams,
                                       const std::string& key = sampleKey())
    {
        // The file is signed before the store is added, so the store arrives in a later update of
        // a signed file, where anyone may append objects.
        signedpdf::SignedPdfBuilder pdf(folder.file("vri.pdf"));
        pdf.sign();
        // Placeholders name positions in this vector: body 0 is the /DSS dictionary, {1} the /VRI
        // dictionary, {2} the entry, and streams start at {3}. With two streams, they are {3} and
        // {4}.
        std::vector<std::string> bodies{"<< /Type /DSS /VRI {1} >>", "<< /" + key + " {2} >>", entryBody};
        bodies.insert(bodies.end(), streams.begin(), streams.end());
        // Bodies are written in vector order, so moving or inserting one shifts every {n} the
        // tests write into their entry bodies.
        pdf.addRawDss(bodies);
        return storeOf(pdf.path());
    }

    // The returned reference points into `store`, so the caller must keep the shared pointer alive
    // while using it. If the store or entry is missing, the throw ends the test with a failure
    // instead of dereferencing null.
    VriDict& entryOf(const std::shared_ptr<DssDict>& store, const std::string& key = sampleKey())
    {
        EXPECT_TRUE(store);
        VriDict* entry = store ? store->getVRI(key) : nullptr;
        if (entry == nullptr)
            throw std::runtime_error("no entry " + key);
        return *entry;
    }
};

TEST_F(VriDictRead, ThreeCertificateStreamsGiveThreeCertificates)
{
    signedpdf::SignedPdfBuilder pdf(folder.file("three.pdf"));
    pdf.sign();
    signedpdf::DssSpec dss;
    // The key is derived from the first signature's contents, so the entry belongs to the
    // signature that was actually made.
    const std::string key = signedpdf::vriKey(pdf.contents().at(0));
    dss.entries.push_back({key,
                           {certDer(pki().root.cert.get()), certDer(pki().intermediate.cert.get()),
                            certDer(pki().tsa.cert.get())},
                           {crlDer(pki().intermediateCrl.get())}});
    pdf.addDss(dss);

    auto store = storeOf(pdf.path());
    VriDict& entry = entryOf(store, key);
    // An entry read from a file is named "VRI". One built in memory has an empty name, as the last
    // test shows.
    EXPECT_EQ(entry.getName(), "VRI");
    EXPECT_EQ(entry.getKey(), key);
    EXPECT_EQ(entry.getCertificateObjects().size(), 3u);
    const auto copies = entry.getCertificates();
    ASSERT_EQ(copies.size(), 3u);
    // Only membership of the TSA subject is checked, so the order in which the copies come back
    // does not matter.
    std::set<std::string> subjects;
    for (const auto& c : copies)
        subjects.insert(c.getSubjectName());
    EXPECT_EQ(subjects.count(asn1::X509Certificate(BinaryData(certDer(pki().tsa.cert.get()))).getSubjectName()), 1u);
    ASSERT_EQ(entry.getCrls().size(), 1u);
    EXPECT_EQ((*entry.getCrls().begin())->getEncoded(), crlDer(pki().intermediateCrl.get()));
    // Keys the store does not write leave their lists and artifacts empty.
    EXPECT_TRUE(entry.getOcsps().empty());
    EXPECT_TRUE(entry.getLpaArtifact().empty());
    EXPECT_TRUE(entry.getPolicyArtifact().empty());
    EXPECT_TRUE(entry.getLpaSignature().isEmpty());
}

// Position 1 holds an integer, not a reference. Elements 0 and 2 are still read, and the warning
// names the key and the zero-based position.
TEST_F(VriDictRead, AnIntegerInTheArrayIsSetAside)
{
    LogCapture log;
    auto store = readEntry("<< /Cert [{3} 5 {4}] >>",
                           {streamBody(certDer(pki().root.cert.get())), streamBody(certDer(pki().tsa.cert.get()))});
    EXPECT_EQ(entryOf(store).getCertificateObjects().size(), 2u);
    // The text must match the message exactly, so rewording it in the message table breaks this
    // check.
    EXPECT_TRUE(log.contains("WARNING", "Item ilegível do VRI deixado de lado: /Cert, elemento 1"));
}

// A single /Filter name is inflated whatever that name is, so /LZWDecode over deflated bytes still
// decodes and /DecodeParms is not applied. A filter array leaves the bytes deflated, so the CRL
// fails to decode and is dropped. With no filter, the raw DER is read.
TEST_F(VriDictRead, OneFilterNameInflatesAFilterArrayDoesNot)
{
    const std::string crl = crlDer(pki().rootCrl.get());
    const std::string packed = signedpdf::deflateBytes(crl);
    struct Case {
        const char* dict;
        std::string bytes;
        bool decodes;
    };
    for (const Case& c : {Case{"/Filter /FlateDecode", packed, true}, Case{"/Filter /LZWDecode", packed, true},
                          Case{"/Filter [/FlateDecode]", packed, false}, Case{"", crl, true},
                          Case{"/Filter /FlateDecode /DecodeParms << /Predictor 12 >>", packed, true}}) {
        SCOPED_TRACE(c.dict);
        auto store = readEntry("<< /CRL [{3}] >>", {streamBody(c.bytes, c.dict)});
        const auto& crls = entryOf(store).getCrls();
        // A CRL that does not decode is set aside.
        ASSERT_EQ(crls.size(), c.decodes ? 1u : 0u);
        if (c.decodes) {
            EXPECT_EQ((*crls.begin())->getEncoded(), crl);
        }
    }
}

// Streams that cannot be read are set aside: the elements before and after
// them are read.
TEST_F(VriDictRead, UnreadableStreamsAreSetAside)
{
    const std::string crl = crlDer(pki().rootCrl.get());
    const std::string packed = signedpdf::deflateBytes(crl);
    // Zeros that inflate to one byte more than the limit, and many times it.
    const std::string bomb = signedpdf::deflateBytes(std::string(ExtDict::kMaxInflatedSize + 1, '\0'));
    struct Case {
        const char* name;
        std::string body;
    };
    // Each bad body sits at {4}, the middle of three CRLs. The warning therefore always names
    // element 1, and the CRLs at {3} and {5} remain. In ArrayHoldsItself, {4} is an array that
    // refers back to itself.
    for (const Case& c : {Case{"Truncated", streamBody(packed.substr(0, packed.size() / 2), "/Filter /FlateDecode")},
                          Case{"Corrupt", streamBody("not zlib data at all", "/Filter /FlateDecode")},
                          Case{"BeyondTheLimit", streamBody(bomb, "/Filter /FlateDecode")},
                          Case{"Empty", streamBody("")},
                          Case{"NotAStream", "<< /Length 3 >>"},
                          Case{"ArrayHoldsItself", "[{4} {3}]"}}) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case makes each warning count only for its own case.
        LogCapture log;
        auto store = readEntry("<< /CRL [{3} {4} {5}] >>",
                               {streamBody(crl), c.body, streamBody(crlDer(pki().intermediateCrl.get()))});
        EXPECT_EQ(entryOf(store).getCrls().size(), 2u);
        EXPECT_TRUE(log.contains("WARNING", "Item ilegível do VRI deixado de lado: /CRL, elemento 1"));
    }
}

// The declared length runs far past the data. The reader takes what lies before endstream, so the
// CRL comes back byte for byte.
TEST_F(VriDictRead, ALengthPastTheDataReadsWhatTheStreamHolds)
{
    const std::string crl = crlDer(pki().rootCrl.get());
    auto store = readEntry("<< /CRL [{3}] >>",
                           {"<< /Length 99999999 >>\nstream\n" + crl + "\nendstream"});
    const auto& crls = entryOf(store).getCrls();
    ASSERT_EQ(crls.size(), 1u);
    EXPECT_EQ((*crls.begin())->getEncoded(), crl);
}

// Only arrays are read. A direct stream reference, an integer and a string all leave their lists
// empty.
TEST_F(VriDictRead, ValuesThatAreNotArraysHoldNothing)
{
    auto store = readEntry("<< /Cert {3} /CRL 7 /OCSP (text) >>", {streamBody(certDer(pki().root.cert.get()))});
    VriDict& entry = entryOf(store);
    EXPECT_TRUE(entry.getCertificateObjects().empty());
    EXPECT_TRUE(entry.getCrls().empty());
    EXPECT_TRUE(entry.getOcsps().empty());
}

// /OCSP keeps array order, so index 0 is {3}. /OCSPs is not read, which is why {3} does not appear
// a third time.
TEST_F(VriDictRead, OcspResponsesFillTheListOcspsIsNotRead)
{
    auto store = readEntry("<< /OCSP [{3} {4}] /OCSPs [{3}] >>", {streamBody(ocspDer(6)), streamBody(ocspDer(1))});
    const auto& ocsps = entryOf(store).getOcsps();
    ASSERT_EQ(ocsps.size(), 2u);
    EXPECT_EQ(ocsps[0].encodeDer(), ocspDer(6));
    EXPECT_EQ(ocsps[1].encodeDer(), ocspDer(1));
}

// /Cert and /Certs both feed the object list, 1 + 2 = 3. The root appears under both keys, so the
// copies count it once and give 2.
TEST_F(VriDictRead, CertAndCertsAccumulateTheSameCertificateCountsOnceInTheCopies)
{
    const std::string root = certDer(pki().root.cert.get());
    auto store = readEntry("<< /Cert [{3}] /Certs [{3} {4}] >>", {streamBody(root), streamBody(certDer(pki().v1.cert.get()))});
    VriDict& entry = entryOf(store);
    EXPECT_EQ(entry.getCertificateObjects().size(), 3u);
    EXPECT_EQ(entry.getCertificates().size(), 2u);
}

// A stream that an array names again and again (a store anyone may append to
// can name one certificate thousands of times) is read once.
TEST_F(VriDictRead, AStreamNamedAgainByAnArrayIsReadOnce)
{
    // Six references to two certificate streams give two objects, and three references to one CRL
    // give one. Repeats inside an array are collapsed, unlike the same stream under two keys in
    // the test above.
    const std::string root = certDer(pki().root.cert.get());
    auto store = readEntry("<< /Cert [{3} {3} {4} {3} {4} {3}] /CRL [{5} {5} {5}] >>",
                           {streamBody(root), streamBody(certDer(pki().v1.cert.get())),
                            streamBody(crlDer(pki().intermediateCrl.get()))});
    VriDict& entry = entryOf(store);
    EXPECT_EQ(entry.getCertificateObjects().size(), 2u);
    EXPECT_EQ(entry.getCertificates().size(), 2u);
    EXPECT_EQ(entry.getCrls().size(), 1u);
}

// Each artifact keeps its last element, so the LPA comes from {4}. /DAVA_LpaArtifacts is not read;
// if it were, its {3} would replace the LPA.
TEST_F(VriDictRead, TheLastOfSeveralArtifactsRemains)
{
    auto store = readEntry("<< /DAVA_LpaArtifact [{3} {4}] /DAVA_PolicyArtifact [{5}] /DAVA_LpaSignature [{6}] "
                           "/DAVA_LpaArtifacts [{3}] >>",
                           {streamBody(lpaDer("20301231000000Z")), streamBody(lpaDer("20311231000000Z")),
                            streamBody(policyDer()), streamBody(testpki::cmsSign(pki().signer, "lpa"))});
    VriDict& entry = entryOf(store);
    EXPECT_EQ(entry.getLpaArtifact().encodeDer(), lpaDer("20311231000000Z"));
    EXPECT_EQ(entry.getPolicyArtifact().encodeDer(), policyDer());
    EXPECT_FALSE(entry.getLpaSignature().isEmpty());
}

// One undecodable stream {3} is named by every key. Certificates and CRLs drop it with a warning
// at element 0, and the artifacts stay empty. /OCSP keeps an empty response in its list rather
// than dropping it.
TEST_F(VriDictRead, UndecodableArtefactsStayEmptyCertificatesAndCrlsAreSetAside)
{
    LogCapture log;
    auto store = readEntry("<< /Cert [{3} {4}] /CRL [{3}] /DAVA_LpaArtifact [{3}] /DAVA_PolicyArtifact [{3}] "
                           "/DAVA_LpaSignature [{3}] /OCSP [{3}] >>",
                           {streamBody("garbage"), streamBody(certDer(pki().root.cert.get()))});
    VriDict& entry = entryOf(store);
    EXPECT_EQ(entry.getCertificateObjects().size(), 1u);
    EXPECT_TRUE(entry.getCrls().empty());
    EXPECT_TRUE(log.contains("WARNING", "Item ilegível do VRI deixado de lado: /Cert, elemento 0"));
    EXPECT_TRUE(log.contains("WARNING", "Item ilegível do VRI deixado de lado: /CRL, elemento 0"));
    EXPECT_TRUE(entry.getLpaArtifact().empty());
    EXPECT_TRUE(entry.getPolicyArtifact().empty());
    EXPECT_TRUE(entry.getLpaSignature().isEmpty());
    ASSERT_EQ(entry.getOcsps().size(), 1u);
    EXPECT_TRUE(entry.getOcsps()[0].empty());
}

// getVRI finds the entry written with the lower-cased key when asked with sampleKey(), and getKey
// returns the spelling stored in the file. A key with no entry yields null.
TEST_F(VriDictRead, ALowerCaseKeyIsKeptAndFound)
{
    std::string lower = sampleKey();
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto store = readEntry("<< /Cert [{3}] >>", {streamBody(certDer(pki().root.cert.get()))}, lower);
    ASSERT_NE(store->getVRI(sampleKey()), nullptr);
    EXPECT_EQ(store->getVRI(sampleKey())->getKey(), lower);
    EXPECT_EQ(store->getVRI(std::string(40, 'A')), nullptr);
}

// The copy holds the same pointers as the store's entry, so the containers compare equal by
// pointer.
TEST_F(VriDictRead, ACopySharesTheCertificateObjects)
{
    std::unique_ptr<VriDict> copy;
    {
        auto store = readEntry("<< /Cert [{3}] /CRL [{4}] >>",
                               {streamBody(certDer(pki().root.cert.get())), streamBody(crlDer(pki().rootCrl.get()))});
        copy = std::make_unique<VriDict>(entryOf(store));
        EXPECT_EQ(copy->getCertificateObjects(), entryOf(store).getCertificateObjects());
        EXPECT_EQ(copy->getCrls(), entryOf(store).getCrls());
    }
    // The store is gone; the objects live on in the copy.
    ASSERT_EQ(copy->getCertificateObjects().size(), 1u);
    EXPECT_EQ((*copy->getCertificateObjects().begin())->getEncoded(), certDer(pki().root.cert.get()));
}

TEST_F(VriDictRead, StreamsByIndexAndTheOutOfRangeText)
{
    const std::string root = certDer(pki().root.cert.get());
    // No signature is made here. The store is read straight from the host document through
    // PDFBox::getDss.
    signedpdf::SignedPdfBuilder pdf(folder.file("index.pdf"));
    pdf.addRawDss({"<< /VRI {1} >>", "<< /" + sampleKey() + " {2} >>", "<< /Cert [{3} 4] /CRL {3} >>",
                   streamBody(root)});
    signedpdf::HostDocument doc(pdf.path());
    auto store = PDFBox::getDss(doc.cosDoc());
    ASSERT_TRUE(store);
    HostPdfObj entry = entryOf(store).getCosObj();
    // An index picks one array element. A key absent from the entry gives empty data rather than
    // an error.
    EXPECT_EQ(ExtDict::getStreams(doc.cosDoc(), entry, "Cert", 0).toString(), root);
    EXPECT_TRUE(ExtDict::getStreams(doc.cosDoc(), entry, "Absent", 0).empty());
    // Index 1 names the integer 4, index 2 is past the end, and -1 is negative. Each throws the
    // same out-of-range message.
    for (int index : {1, 2, -1}) {
        try {
            ExtDict::getStreams(doc.cosDoc(), entry, "Cert", index);
            ADD_FAILURE() << index;
        } catch (const Exception& e) {
            // The message is compared through getMessage, so the check follows the message table
            // instead of a copied string.
            EXPECT_EQ(std::string(e.what()), getMessage("cosobj.error.out_of_range"));
        }
    }
    // /CRL holds a stream reference, not an array, and asking it for an element throws.
    EXPECT_THROW(ExtDict::getStreams(doc.cosDoc(), entry, "CRL", 0), Exception);
}

// An entry built in memory has no host document or object and no name. Its certificates are copies
// of the set given.
TEST(VriDictWrite, CopiesTheCertificatesAndKeepsTheCrlObjects)
{
    std::set<asn1::X509Certificate> chain{asn1::X509Certificate(BinaryData(certDer(pki().root.cert.get()))),
                                          asn1::X509Certificate(BinaryData(certDer(pki().intermediate.cert.get())))};
    auto crl = std::make_shared<asn1::X509CRL>(BinaryData(crlDer(pki().rootCrl.get())));
    VriDict entry(chain, {crl}, "KEY", Seq<LPA_t>::decodeDer(&asn_DEF_LPA, lpaDer()),
                  asn1::CmsContentInfo(BinaryData(testpki::cmsSign(pki().signer, "x"))),
                  Seq<SignaturePolicy_t>::decodeDer(&asn_DEF_SignaturePolicy, policyDer()));
    EXPECT_EQ(entry.getName(), "");
    EXPECT_EQ(entry.getCosDoc(), nullptr);
    EXPECT_TRUE(host::isNull(entry.getCosObj()));
    EXPECT_EQ(entry.getKey(), "KEY");
    EXPECT_EQ(entry.getCertificates().size(), 2u);
    ASSERT_EQ(entry.getCrls().size(), 1u);
    // The CRL list holds the very shared pointer passed in, not a re-decoded copy.
    EXPECT_EQ(entry.getCrls().begin()->get(), crl.get());
    EXPECT_EQ(entry.getLpaArtifact().encodeDer(), lpaDer());
    EXPECT_EQ(entry.getPolicyArtifact().encodeDer(), policyDer());
    EXPECT_FALSE(entry.getLpaSignature().isEmpty());
}

}  // namespace
