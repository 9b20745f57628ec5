// Writes the seed corpus of every fuzz program from the test fixtures:
//   make_fuzz_seeds DIR   ->   DIR/<program>/<seed>
// Seeds are made afresh on each run (keys and times differ from run to run),
// so none is committed; inputs worth keeping go to regressions/<program>/.
#include "asn1/TimeStampResponse.h"
#include "support/common/TempFolder.h"
#include "support/pdf/PdfFixtures.h"
#include "support/pki/PkiScenario.h"
#include "support/pki/TestPki.h"
#include "support/policy/PolicyBuilder.h"
#include "support/policy/PolicyRepository.h"
#include "support/signedpdf/SignedPdfBuilder.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void put(const std::filesystem::path& dir, const std::string& program, const std::string& name,
         const std::string& bytes)
{
    std::filesystem::create_directories(dir / program);
    std::ofstream(dir / program / name, std::ios::binary) << bytes;
}

// The file a builder wrote.
std::string bytesOf(const signedpdf::SignedPdfBuilder& pdf)
{
    return testpdf::readFile(pdf.path());
}

// One RFC 3161 TCP frame: length (flag and body), flag 0, body.
std::string frame(const std::string& body)
{
    const std::size_t length = body.size() + 1;
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((length >> shift) & 0xFF));
    out.push_back('\0');
    return out + body;
}

// A PdfEntry whose value holds one TLV.
std::string pdfEntry(const std::string& id, unsigned char tag, const std::string& value)
{
    using testpki::derTlv;
    return derTlv(0x30, derTlv(0x0C, id) + derTlv(0x04, derTlv(tag, value)));
}

void securityStores(const std::filesystem::path& dir)
{
    using testpki::der;
    const auto& pki = testpki::TestPki::instance();
    TempFolder folder;
    const std::string intermediate = der(pki.intermediate.cert.get());
    const std::string crl = der(pki.intermediateCrl.get());
    const std::string ocsp = testpki::derTlv(0x30, testpki::derTlv(0x0A, std::string(1, '\6')));

    // Room in /Contents for what the test PKI writes and little more: the
    // documents stay below the programs' input bound.
    signedpdf::SignatureSpec signature;
    signature.reserved = 3000;
    signedpdf::SignatureSpec docTimeStamp;
    docTimeStamp.kind = signedpdf::SignatureSpec::Kind::DocTimeStamp;
    docTimeStamp.reserved = 4000;
    for (const bool compress : {false, true}) {
        signedpdf::SignedPdfBuilder pdf(folder.file(compress ? "flate.pdf" : "plain.pdf"));
        pdf.sign(signature);
        signedpdf::DssSpec dss;
        signedpdf::VriSpec entry(signedpdf::vriKey(pdf.contents().at(0)), {intermediate}, {crl});
        entry.ocsps = {ocsp};
        dss.entries.push_back(entry);
        dss.certs = {intermediate};
        dss.crls = {crl};
        dss.compress = compress;
        pdf.addDss(dss);
        pdf.sign(docTimeStamp);
        put(dir, "dss", compress ? "flate" : "plain", bytesOf(pdf));
    }
    signedpdf::SignedPdfBuilder raw(folder.file("raw.pdf"));
    raw.sign(signature);
    raw.addRawDss({"<< /Type /DSS /VRI {1} /Certs [{2}] >>", "<< /ABCD << /Cert [{2}] /CRL [{2}] >> >>",
                   "<< /Length 3 /Filter /FlateDecode >>\nstream\nabc\nendstream"});
    put(dir, "dss", "raw", bytesOf(raw));
}

void policyArtefacts(const std::filesystem::path& dir)
{
    using testpki::derOid;
    using testpki::derTlv;
    testpolicy::PolicyRepository repository;
    const auto kind = testpolicy::PolicyKind::AdRb;
    put(dir, "policy", "lpa", std::string(1, '\0') + repository.lpaDer());
    put(dir, "policy", "lpa-signature", std::string(1, '\1') + repository.lpaSignatureDer());
    put(dir, "policy", "policy", std::string(1, '\2') + repository.policyDer(kind));
    put(dir, "policy", "policy-ra", std::string(1, '\2') + repository.policyDer(testpolicy::PolicyKind::AdRa));

    const std::string signatureEntries =
        derTlv(0x30, pdfEntry("Type", 0x13, "Sig") + pdfEntry("Filter", 0x13, "DAVA_PAdES") +
                         pdfEntry("SubFilter", 0x13, "DAVA.PAdES"));
    const std::string dssEntries = derTlv(0x30, derTlv(0x30, pdfEntry("ValidationValues", 0x04, "\3")) +
                                                     derTlv(0x30, pdfEntry("ValidationValue", 0x04, "\1")));
    auto extension = [](const std::string& oid, const std::string& value) {
        return derTlv(0x30, derOid(oid) + derTlv(0x04, value));
    };
    put(dir, "pdfentry", "signature-dictionary", derTlv(0x30, extension("2.16.76.1.8.1", signatureEntries)));
    put(dir, "pdfentry", "dss-and-vri", derTlv(0x30, extension("2.16.76.1.8.2", dssEntries)));
    put(dir, "pdfentry", "both", derTlv(0x30, extension("2.16.76.1.8.1", signatureEntries) +
                                                  extension("2.16.76.1.8.2", dssEntries)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds DIR\n";
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    const auto& pki = testpki::TestPki::instance();
    using testpki::der;

    put(dir, "certificate", "signer", pki.signer.der());
    put(dir, "certificate", "tsa", pki.tsa.der());
    put(dir, "certificate", "v1", pki.v1.der());
    put(dir, "certificate", "long-serial", pki.longSerial.der());
    put(dir, "crl", "root", der(pki.rootCrl.get()));
    put(dir, "crl", "intermediate", der(pki.intermediateCrl.get()));

    testpki::CmsOptions withChain;
    withChain.extraCerts = {pki.intermediate.cert.get(), pki.root.cert.get()};
    withChain.crls = {pki.intermediateCrl.get()};
    const std::string request = testpki::tsRequest("signature value");
    const std::string granted = testpki::tsGranted(request);
    put(dir, "cms", "detached", testpki::cmsSign(pki.signer, "document bytes"));
    put(dir, "cms", "with-chain", testpki::cmsSign(pki.signer, "document bytes", withChain));
    put(dir, "timestampresponse", "granted", granted);
    put(dir, "timestampresponse", "rejected", testpki::tsRejected(2, {0, 2}, "bad request"));
    put(dir, "timestampresponse", "without-token", testpki::tsWithoutToken());

    testpdf::FixtureOptions table;
    testpdf::FixtureOptions stream;
    stream.xref = testpdf::XrefKind::Stream;
    stream.signatureField = true;
    put(dir, "pdf", "xref-table", testpdf::makePdf(table));
    put(dir, "pdf", "xref-stream-with-field", testpdf::makePdf(stream));
    put(dir, "pdf", "raw", testpdf::makeRawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}));

    put(dir, "httpdownload", "ok", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    put(dir, "httpdownload", "chunked",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    put(dir, "httpdownload", "not-found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");

    const std::string token =
        asn1::TimeStampResponse(BinaryData(granted)).getTimeStampToken().toString();
    put(dir, "timestamptoken", "granted", token);
    put(dir, "timestamptoken", "without-nonce", signedpdf::timeStampToken("signature value"));
    put(dir, "tspsocket", "granted", frame(granted));
    put(dir, "tspsocket", "rejected", frame(testpki::tsRejected(2, {0, 2}, "bad request")));
    put(dir, "tspsocket", "without-token", frame(testpki::tsWithoutToken()));

    {
        testpki::PkiScenario scenario;
        const X509* intermediate = scenario.intermediate.cert.get();
        put(dir, "aiadownload", "p7c", testpki::certsOnlyDer({intermediate}));
        put(dir, "aiadownload", "p7b", testpki::certsOnlyPem({intermediate, scenario.root.cert.get()}));
        put(dir, "aiadownload", "certificate", testpki::der(intermediate));
        put(dir, "crldownload", "intermediate", testpki::der(scenario.intermediateCrl.get()));
        put(dir, "crldownload", "expired", testpki::der(scenario.expiredIntermediateCrl.get()));
    }
    securityStores(dir);
    policyArtefacts(dir);
    return 0;
}
