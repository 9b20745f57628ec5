// Writes the seed corpus of every fuzz program from the test fixtures:
//   make_fuzz_seeds DIR   ->   DIR/<program>/<seed>
// Seeds are made afresh on each run (keys and times differ from run to run),
// so none is committed; inputs worth keeping go to regressions/<program>/.
#include "support/pdf/PdfFixtures.h"
#include "support/pki/TestPki.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Creates DIR/program when it is missing, then writes the bytes as a binary file named name; an
// existing file of that name is truncated and rewritten.
void put(const std::filesystem::path& dir, const std::string& program, const std::string& name,
         const std::string& bytes)
{
    std::filesystem::create_directories(dir / program);
    std::ofstream(dir / program / name, std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char** argv)
{
    // Exactly one argument, the output folder, is accepted; anything else prints the usage and
    // exits with 2.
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

    // The with-chain seed carries the intermediate and root certificates and the intermediate CRL
    // besides the signer, while the detached seed is signed with default options.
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

    // table keeps the default options; stream switches the cross-reference to a stream and adds a
    // signature field, so the two seeds differ in both.
    testpdf::FixtureOptions table;
    testpdf::FixtureOptions stream;
    stream.xref = testpdf::XrefKind::Stream;
    stream.signatureField = true;
    put(dir, "pdf", "xref-table", testpdf::makePdf(table));
    put(dir, "pdf", "xref-stream-with-field", testpdf::makePdf(stream));
    // Three object bodies forming a catalog, a page tree and one page, which refer to each other
    // by the object numbers 2 and 3.
    put(dir, "pdf", "raw", testpdf::makeRawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}));

    // Raw HTTP answers: a 5-byte body "hello" sized by Content-Length, the same body sent as one
    // 5-byte chunk plus the terminating zero-length chunk, and a 404 with an empty body.
    put(dir, "httpdownload", "ok", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    put(dir, "httpdownload", "chunked",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    put(dir, "httpdownload", "not-found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    return 0;
}
