// pdfhost against `openssl cms` over the same bytes: each run signs and
// verifies generated documents (10, 50 and 100 MiB of uncompressible images on
// 50 pages, and one of thousands of small objects) with pdfhost as programs,
// then signs and verifies exactly the bytes that the signature's /ByteRange
// covers with `openssl cms -sign` / `-verify`. It prints the wall-clock time of
// each, the ratio pdfhost / openssl, the cost per MiB (which should stay flat
// as documents grow), and the peak resident memory of every program (from the
// child's resource usage).
//
// The signature module is a parameter. By default each document is signed
// and verified twice: with the host's test handler module (a plain detached
// CMS with a key made at start-up), and, when the build has it, with the
// signature module of this project under the AD-RB policy against the test
// policy repository and test PKI of the road tests (served on loopback by
// this program; openssl then signs with the same RSA signer key). --configs
// handler,module (BENCH_CONFIGS) picks among the two. Another module is
// plugged in instead with:
//   --module PATH           (or BENCH_MODULE) the module pdfhost loads
//   --sign-args "ARGS"      (or BENCH_SIGN_ARGS) extra arguments of `pdfhost sign`
//   --verify-args "ARGS"    (or BENCH_VERIFY_ARGS) extra arguments of `pdfhost verify`
//   --env "VAR=VALUE ..."   (or BENCH_ENV) environment of both pdfhost runs
//   --key PEM --cert PEM    (or BENCH_KEY, BENCH_CERT) what openssl signs with
// Other settings: --pdfhost PATH (BENCH_PDFHOST), --sizes 10,50,100
// (BENCH_SIZES, MiB; 0 leaves the large documents out), --objects N
// (BENCH_OBJECTS, pages of the small-object document, three objects each; 0
// leaves it out), --repeat N (BENCH_REPEAT, the best of N runs is shown).
// Google Benchmark options that scripts/bench hands to every program are
// understood as far as they apply: --benchmark_filter (a regular expression
// matched against "SignVerify") and --benchmark_out (the figures as JSON).
//
// Every signature pdfhost makes is also checked with `openssl cms -verify`
// (untimed), so a fast but wrong signature does not pass unnoticed.
#include "BenchPrograms.h"
#include "support/common/TempFolder.h"
#include "support/pdf/TestSigner.h"
#ifdef PADES_MODULE_PATH
#include "support/road/RoadServices.h"

#include <openssl/pem.h>
#endif

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::fileSize;
using bench::mib;
using bench::MiB;
using bench::PdfMaker;
using bench::Run;
using bench::runProgram;

struct Settings {
    std::string pdfhost = PDFHOST_PATH;
    std::string module;  // empty: the built-in configurations
    std::vector<std::string> configs{"handler", "module"};
    std::vector<std::string> signArgs;
    std::vector<std::string> verifyArgs;
    std::vector<std::string> environment;
    std::string key, cert;
    std::vector<unsigned> sizes{10, 50, 100};
    unsigned objectPages = 3000;
    unsigned repeat = 3;
    std::string filter;
    std::string jsonOut;
};

std::vector<std::string> splitWords(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            items.push_back(item);
    return items;
}

std::string fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

Settings parseSettings(int argc, char** argv)
{
    Settings s;
    auto apply = [&](const std::string& name, const std::string& value) {
        if (name == "pdfhost")
            s.pdfhost = value;
        else if (name == "module")
            s.module = value;
        else if (name == "sign-args")
            s.signArgs = splitWords(value);
        else if (name == "verify-args")
            s.verifyArgs = splitWords(value);
        else if (name == "env")
            s.environment = splitWords(value);
        else if (name == "key")
            s.key = value;
        else if (name == "cert")
            s.cert = value;
        else if (name == "configs")
            s.configs = splitList(value);
        else if (name == "sizes")
            s.sizes = bench::splitNumbers(value, 4096, "sizes are given in MiB, at most 4096");
        else if (name == "objects")
            s.objectPages = static_cast<unsigned>(std::stoul(value));
        else if (name == "repeat")
            s.repeat = std::max(1u, static_cast<unsigned>(std::stoul(value)));
        else
            throw std::invalid_argument("unknown option --" + name);
    };
    const char* names[] = {"pdfhost", "module", "sign-args", "verify-args", "env", "key",
                           "cert",    "configs", "sizes",  "objects",   "repeat"};
    for (const char* name : names) {
        std::string variable = "BENCH_" + std::string(name);
        std::transform(variable.begin(), variable.end(), variable.begin(),
                       [](char c) { return c == '-' ? '_' : static_cast<char>(std::toupper(c)); });
        std::string value = fromEnvironment(variable.c_str());
        if (!value.empty())
            apply(name, value);
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--benchmark_filter=", 0) == 0) {
            s.filter = arg.substr(19);
        } else if (arg.rfind("--benchmark_out=", 0) == 0) {
            s.jsonOut = arg.substr(16);
        } else if (arg.rfind("--benchmark_", 0) == 0) {
            // other Google Benchmark options do not apply here
        } else if (arg.rfind("--", 0) == 0) {
            std::string name = arg.substr(2), value;
            auto equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.erase(equals);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                throw std::invalid_argument(arg + " expects a value");
            }
            apply(name, value);
        } else {
            throw std::invalid_argument("unexpected argument " + arg);
        }
    }
    return s;
}

// ---- documents --------------------------------------------------------------

// 50 pages, each showing an image of random (uncompressible) gray pixels; the
// images together make `size` bytes, as a scanned document brings.
void makeImageDocument(const std::string& path, std::uint64_t size)
{
    constexpr int pages = 50;
    constexpr std::uint64_t width = 1024;
    const std::uint64_t rows = std::max<std::uint64_t>(1, size / pages / width);
    PdfMaker pdf(path);
    int catalog = pdf.reserve(), tree = pdf.reserve();
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto random = [&state](std::string& piece) {
        for (std::size_t i = 0; i + 8 <= piece.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(&piece[i], &state, 8);
        }
    };
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        int page = pdf.reserve(), content = pdf.reserve(), image = pdf.reserve();
        kids += std::to_string(page) + " 0 R ";
        pdf.object(page, "<< /Type /Page /Parent " + std::to_string(tree) +
                             " 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 " + std::to_string(image) +
                             " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
        std::string draw = "q 612 0 0 792 0 0 cm /Im1 Do Q";
        pdf.stream(content, "", draw.size(), [&](std::string& piece) { piece = draw; });
        pdf.stream(image,
                   "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                       std::to_string(rows) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                   width * rows, random);
    }
    pdf.object(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    pdf.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
    pdf.finish(catalog);
}

// `pages` pages under a two-level page tree, each with its own small content
// stream, font dictionary and link annotation: three small objects a page.
void makeSmallObjectDocument(const std::string& path, unsigned pages)
{
    PdfMaker pdf(path);
    int catalog = pdf.reserve(), root = pdf.reserve();
    constexpr unsigned perNode = 100;
    std::string nodes;
    unsigned nodeCount = 0;
    for (unsigned first = 0; first < pages; first += perNode) {
        int node = pdf.reserve();
        nodes += std::to_string(node) + " 0 R ";
        ++nodeCount;
        unsigned count = std::min(perNode, pages - first);
        std::string kids;
        for (unsigned i = 0; i < count; ++i) {
            int page = pdf.reserve(), content = pdf.reserve(), font = pdf.reserve(), link = pdf.reserve();
            kids += std::to_string(page) + " 0 R ";
            pdf.object(page, "<< /Type /Page /Parent " + std::to_string(node) +
                                 " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::to_string(font) +
                                 " 0 R >> >> /Contents " + std::to_string(content) + " 0 R /Annots [" +
                                 std::to_string(link) + " 0 R] >>");
            std::string text = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(first + i + 1) + ") Tj ET";
            pdf.stream(content, "", text.size(), [&](std::string& piece) { piece = text; });
            pdf.object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
            pdf.object(link, "<< /Type /Annot /Subtype /Link /Rect [72 700 200 730] /Border [0 0 0] "
                             "/A << /S /URI /URI (http://127.0.0.1/" +
                                 std::to_string(first + i) + ") >> >>");
        }
        pdf.object(node, "<< /Type /Pages /Parent " + std::to_string(root) + " 0 R /Kids [" + kids + "] /Count " +
                             std::to_string(count) + " >>");
    }
    pdf.object(root, "<< /Type /Pages /Kids [" + nodes + "] /Count " + std::to_string(pages) + " >>");
    pdf.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>");
    pdf.finish(catalog);
    (void)nodeCount;
}

// The fastest of `repeat` runs (a shared machine only ever adds time); the
// peak is the largest seen.
Run best(unsigned repeat, const std::vector<std::string>& command, const std::vector<std::string>& environment,
         const std::string& log)
{
    Run fastest;
    for (unsigned i = 0; i < repeat; ++i) {
        Run r = runProgram(command, environment, log);
        std::uint64_t peak = std::max(fastest.peak, r.peak);
        if (i == 0 || r.seconds < fastest.seconds)
            fastest = r;
        fastest.peak = peak;
    }
    return fastest;
}

// Copies the bytes that the last signature's /ByteRange names into `content`
// and its value (without the zero padding) into `value`.
void extractSigned(const std::string& signedPath, const std::string& content, const std::string& value)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(signedPath.c_str());
    QPDFObjectHandle last;
    auto fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    for (int i = 0; fields.isArray() && i < fields.getArrayNItems(); ++i) {
        auto v = fields.getArrayItem(i).getKey("/V");
        if (v.isDictionary())
            last = v;
    }
    if (!last.isInitialized())
        throw std::runtime_error(signedPath + " has no signature");
    auto range = last.getKey("/ByteRange");
    std::ifstream in(signedPath, std::ios::binary);
    std::ofstream out(content, std::ios::binary);
    std::vector<char> buffer(MiB);
    for (int i = 0; i + 1 < range.getArrayNItems(); i += 2) {
        auto offset = static_cast<std::uint64_t>(range.getArrayItem(i).getIntValue());
        auto length = static_cast<std::uint64_t>(range.getArrayItem(i + 1).getIntValue());
        in.seekg(static_cast<std::streamoff>(offset));
        while (length > 0) {
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
            if (!in.read(buffer.data(), static_cast<std::streamsize>(n)))
                throw std::runtime_error("cannot read the signed ranges of " + signedPath);
            out.write(buffer.data(), static_cast<std::streamsize>(n));
            length -= n;
        }
    }
    std::string der = last.getKey("/Contents").getStringValue();
    // The DER value is followed by the zero padding of the reserved space.
    std::size_t end = der.size();
    if (der.size() >= 4 && static_cast<unsigned char>(der[0]) == 0x30 && (der[1] & 0x80) != 0) {
        std::size_t count = der[1] & 0x7F, length = 0;
        for (std::size_t i = 0; i < count && 2 + i < der.size(); ++i)
            length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
        end = std::min(der.size(), 2 + count + length);
    }
    std::ofstream(value, std::ios::binary).write(der.data(), static_cast<std::streamsize>(end));
    if (!out)
        throw std::runtime_error("cannot write " + content);
}

// ---- report -----------------------------------------------------------------

struct Row {
    std::string name;
    std::uint64_t bytes = 0;
    Run pdfhostSign, opensslSign, pdfhostVerify, opensslVerify;
};

std::string fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string pad(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

void printTable(const std::vector<Row>& rows)
{
    std::cout << "\n"
              << pad("document", 14) << pad("MiB", 7) << " | " << pad("sign s", 8) << pad("openssl", 8)
              << pad("ratio", 7) << pad("peak MiB", 9) << pad("openssl", 8) << " | " << pad("verify s", 9)
              << pad("openssl", 8) << pad("ratio", 7) << pad("peak MiB", 9) << pad("openssl", 8) << " | "
              << pad("sign ms/MiB", 12) << pad("verify ms/MiB", 14) << "\n";
    for (const auto& r : rows) {
        double size = static_cast<double>(r.bytes) / MiB;
        std::cout << pad(r.name, 14) << pad(mib(r.bytes), 7) << " | " << pad(fixed(r.pdfhostSign.seconds, 3), 8)
                  << pad(fixed(r.opensslSign.seconds, 3), 8)
                  << pad(fixed(r.pdfhostSign.seconds / r.opensslSign.seconds, 2), 7)
                  << pad(mib(r.pdfhostSign.peak), 9) << pad(mib(r.opensslSign.peak), 8) << " | "
                  << pad(fixed(r.pdfhostVerify.seconds, 3), 9) << pad(fixed(r.opensslVerify.seconds, 3), 8)
                  << pad(fixed(r.pdfhostVerify.seconds / r.opensslVerify.seconds, 2), 7)
                  << pad(mib(r.pdfhostVerify.peak), 9) << pad(mib(r.opensslVerify.peak), 8) << " | "
                  << pad(fixed(1000 * r.pdfhostSign.seconds / size, 1), 12)
                  << pad(fixed(1000 * r.pdfhostVerify.seconds / size, 1), 14) << "\n";
    }
}

// The goals: within 1.5 times openssl at the largest size, signing peak at
// most the document plus 64 MiB, verifying peak at most 64 MiB. Printed, never
// turned into a failure: a shared machine makes timings noisy.
void printGoals(const std::vector<Row>& rows)
{
    const Row* largest = nullptr;
    for (const auto& r : rows) {
        if (r.name.rfind("images", 0) == 0 && (largest == nullptr || r.bytes > largest->bytes))
            largest = &r;
    }
    std::cout << "\ngoals:\n";
    if (largest != nullptr) {
        double signRatio = largest->pdfhostSign.seconds / largest->opensslSign.seconds;
        double verifyRatio = largest->pdfhostVerify.seconds / largest->opensslVerify.seconds;
        std::cout << "  sign within 1.5x of openssl at " << mib(largest->bytes) << " MiB: " << fixed(signRatio, 2)
                  << (signRatio <= 1.5 ? "  met" : "  missed") << "\n";
        std::cout << "  verify within 1.5x of openssl at " << mib(largest->bytes) << " MiB: " << fixed(verifyRatio, 2)
                  << (verifyRatio <= 1.5 ? "  met" : "  missed") << "\n";
    }
    for (const auto& r : rows) {
        bool signOk = r.pdfhostSign.peak <= r.bytes + 64 * MiB;
        bool verifyOk = r.pdfhostVerify.peak <= 64 * MiB;
        std::cout << "  " << r.name << ": sign peak " << mib(r.pdfhostSign.peak) << " MiB (limit "
                  << mib(r.bytes + 64 * MiB) << ")" << (signOk ? " met" : " missed") << "; verify peak "
                  << mib(r.pdfhostVerify.peak) << " MiB (limit 64.0)" << (verifyOk ? " met" : " missed") << "\n";
    }
}

void writeJson(const std::vector<Row>& rows, const std::string& path)
{
    std::ofstream out(path);
    auto run = [](const Run& r) {
        return "{\"seconds\": " + fixed(r.seconds, 4) + ", \"cpu_seconds\": " + fixed(r.cpuSeconds, 4) +
               ", \"peak_bytes\": " + std::to_string(r.peak) + "}";
    };
    out << "{\"benchmarks\": [\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        out << "  {\"name\": \"SignVerify/" << r.name << "\", \"bytes\": " << r.bytes
            << ", \"pdfhost_sign\": " << run(r.pdfhostSign) << ", \"openssl_sign\": " << run(r.opensslSign)
            << ", \"pdfhost_verify\": " << run(r.pdfhostVerify) << ", \"openssl_verify\": " << run(r.opensslVerify)
            << "}" << (i + 1 < rows.size() ? "," : "") << "\n";
    }
    out << "]}\n";
}

// One way of signing: the module pdfhost loads, its arguments and
// environment, and the key and certificate openssl signs with.
struct Configuration {
    std::string name;
    std::string module;
    std::vector<std::string> signArgs, verifyArgs, environment;
    std::string key, cert;
};

#ifdef PADES_MODULE_PATH
// Writes the private key as PEM for openssl.
void writeKey(EVP_PKEY* key, const std::string& path)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(path.c_str(), "w"), BIO_free);
    if (!out || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write " + path);
}
#endif

} // namespace

int main(int argc, char** argv)
{
    try {
        Settings s = parseSettings(argc, argv);
        if (!s.filter.empty() && !std::regex_search("SignVerify", std::regex(s.filter))) {
            std::cout << "sign_bench: left out by --benchmark_filter\n";
            return 0;
        }
        TempFolder folder("pades-bench-");
        if (s.key.empty() != s.cert.empty())
            throw std::invalid_argument("--key and --cert go together");
        auto wanted = [&s](const std::string& name) {
            return std::find(s.configs.begin(), s.configs.end(), name) != s.configs.end();
        };

        std::vector<Configuration> configurations;
        if (!s.module.empty() || wanted("handler")) {
            Configuration c;
            c.name = s.module.empty() ? "test handler" : "module " + s.module;
            c.module = s.module.empty() ? std::string(TEST_HANDLER_PATH) : s.module;
            c.key = s.key;
            c.cert = s.cert;
            if (c.key.empty()) {
                auto signer = testpdf::makeTestSigner(folder.path());
                c.key = signer.keyPath;
                c.cert = signer.certPath;
            }
            // The test handler signs with the key named here; another module
            // ignores these variables.
            c.environment = {"APPDATA=" + folder.path(), "PDFHOST_TEST_KEY=" + c.key, "PDFHOST_TEST_CERT=" + c.cert};
            c.environment.insert(c.environment.end(), s.environment.begin(), s.environment.end());
            if (!s.module.empty()) {
                c.signArgs = s.signArgs;
                c.verifyArgs = s.verifyArgs;
            }
            configurations.push_back(c);
        }
#ifdef PADES_MODULE_PATH
        // The road of the module's own tests: test PKI in the certificate
        // stores, the policy repository and config.properties in a data
        // folder of its own, served from this process while pdfhost runs.
        std::unique_ptr<testroad::RoadServices> road;
        if (s.module.empty() && wanted("module")) {
            const std::string appData = folder.file("road");
            ::mkdir(appData.c_str(), 0700);
            ::setenv("APPDATA", appData.c_str(), 1);
            road = std::make_unique<testroad::RoadServices>(appData);
            Configuration c;
            c.name = "module AD-RB";
            c.module = PADES_MODULE_PATH;
            // An empty preferences file: no time-stamp server of the user's.
            std::ofstream(folder.file("pdfhost.properties"));
            const std::vector<std::string> common{"--scripted", "--preferences", folder.file("pdfhost.properties")};
            c.signArgs = common;
            c.signArgs.insert(c.signArgs.end(), {"--policy", "AD-RB", "--certificate-file", road->signerFile()});
            c.verifyArgs = common;
            c.environment = {"APPDATA=" + appData};
            c.environment.insert(c.environment.end(), s.environment.begin(), s.environment.end());
            c.key = folder.file("road-key.pem");
            c.cert = folder.file("road-cert.pem");
            writeKey(road->signer().key.get(), c.key);
            std::ofstream(c.cert, std::ios::binary) << road->signer().pem();
            configurations.push_back(c);
        }
#endif
        if (configurations.empty())
            throw std::invalid_argument("--configs names neither handler nor module (or the module is not built)");

        std::cout << "pdfhost " << s.pdfhost << "\nbest of " << s.repeat
                  << " runs; peak = peak resident memory of the program\n";

        struct Document {
            std::string name;
            unsigned sizeMiB;
            unsigned pages;
        };
        std::vector<Document> documents;
        for (unsigned size : s.sizes)
            documents.push_back({"images-" + std::to_string(size), size, 0});
        if (s.objectPages > 0)
            documents.push_back({"objects-" + std::to_string(3 * s.objectPages), 0, s.objectPages});

        std::vector<std::vector<Row>> results(configurations.size());
        for (const auto& d : documents) {
            const std::string in = folder.file("in.pdf"), out = folder.file("signed.pdf"),
                              content = folder.file("content.bin"), value = folder.file("value.der"),
                              ours = folder.file("openssl.der"), log = folder.file("log.txt");
            if (d.pages > 0)
                makeSmallObjectDocument(in, d.pages);
            else
                makeImageDocument(in, d.sizeMiB * MiB);
            for (std::size_t k = 0; k < configurations.size(); ++k) {
                const Configuration& c = configurations[k];
                Row row;
                row.name = d.name;
                row.bytes = fileSize(in);
                std::cerr << "sign_bench: " << d.name << " (" << mib(row.bytes) << " MiB), " << c.name << "\n";

                std::vector<std::string> sign{s.pdfhost, "sign", in, "-o", out, "--module", c.module};
                sign.insert(sign.end(), c.signArgs.begin(), c.signArgs.end());
                row.pdfhostSign = best(s.repeat, sign, c.environment, log);

                extractSigned(out, content, value);
                // What pdfhost signed must verify with openssl too.
                runProgram({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", value, "-content",
                            content, "-noverify", "-out", "/dev/null"},
                           {}, log);

                row.opensslSign = best(s.repeat,
                                       {"openssl", "cms", "-sign", "-binary", "-in", content, "-signer", c.cert,
                                        "-inkey", c.key, "-outform", "DER", "-out", ours},
                                       {}, log);

                std::vector<std::string> verify{s.pdfhost, "verify", out, "--module", c.module};
                verify.insert(verify.end(), c.verifyArgs.begin(), c.verifyArgs.end());
                row.pdfhostVerify = best(s.repeat, verify, c.environment, log);
                row.opensslVerify = best(s.repeat,
                                         {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", ours,
                                          "-content", content, "-noverify", "-out", "/dev/null"},
                                         {}, log);
                results[k].push_back(row);
                for (const auto& file : {out, content, value, ours})
                    ::unlink(file.c_str());
            }
            ::unlink(in.c_str());
        }
        std::vector<Row> all;
        for (std::size_t k = 0; k < configurations.size(); ++k) {
            std::cout << "\n== " << configurations[k].name << " (module " << configurations[k].module << ")\n";
            printTable(results[k]);
            printGoals(results[k]);
            for (Row row : results[k]) {
                row.name = configurations[k].name + "/" + row.name;
                all.push_back(row);
            }
        }
        if (!s.jsonOut.empty())
            writeJson(all, s.jsonOut);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "sign_bench: " << e.what() << "\n";
        return 1;
    }
}
