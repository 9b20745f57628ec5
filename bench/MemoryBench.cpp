// Peak memory of pdfhost by the number of objects of a document: generated
// documents of 10,000, 50,000 and 100,000 small objects (pages with a small
// content stream each, their fonts, link annotations, actions and page tree
// in object streams, a cross-reference stream) are signed under AD-RA with a
// signature time-stamp, then given a document time-stamp, then verified, each
// by pdfhost as a program with the signature module on the road of its own
// tests (test PKI, policy repository and time-stamp authority on loopback,
// served by this program). It prints the wall-clock time and the peak
// resident memory of every run, and the goals: signing and time-stamping at
// most the document plus 64 MiB, verifying at most 64 MiB. It never fails on
// them.
//
// Then the cost of verifying files anyone can make or append to (CostFiles.h):
// a small document signed under AD-RB, followed by a cross-reference stream of
// 16 MiB of one-byte entries, one that declares 9 million entries in the
// file, a security store naming one certificate 200,000 times, or 10,000
// security-store updates; and a document with 2,000 signature fields, one
// update each. Each is verified once; the goal, printed and never failed on,
// is 5 s and 256 MiB each.
//
// Settings: --objects 10000,50000,100000 (BENCH_MEMORY_OBJECTS), --pdfhost
// PATH (BENCH_PDFHOST; e.g. an older build, to compare: pdfhost loads the
// module beside it), --module PATH (the module pdfhost loads instead), --keep
// FOLDER (each cost file is also written there, as cost-N.pdf, to be verified
// or profiled by hand).
// --benchmark_filter (matched against "Memory" and "Cost/" and the name of each
// file, e.g. --benchmark_filter=Cost/xref) and --benchmark_out
// (the figures as JSON) are understood as scripts/bench hands them to every
// program.
#include "BenchPrograms.h"
#include "CostFiles.h"
#include "support/common/TempFolder.h"
#include "support/road/RoadServices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::mib;
using bench::MiB;
using bench::Run;

struct Settings {
    std::string pdfhost = PDFHOST_PATH;
    std::string module;  // empty: the one beside pdfhost
    std::vector<unsigned> objects{10000, 50000, 100000};
    std::string filter;
    std::string jsonOut;
    std::string keep;  // empty: the cost files are not kept
};

Settings parseSettings(int argc, char** argv)
{
    Settings s;
    auto apply = [&s](const std::string& name, const std::string& value) {
        if (name == "objects")
            s.objects = bench::splitNumbers(value, 10000000, "object counts are at most 10000000");
        else if (name == "pdfhost")
            s.pdfhost = value;
        else if (name == "module")
            s.module = value;
        else if (name == "keep")
            s.keep = value;
        else
            throw std::invalid_argument("unknown option --" + name);
    };
    for (const auto& [variable, name] : {std::pair<const char*, const char*>{"BENCH_MEMORY_OBJECTS", "objects"},
                                         {"BENCH_PDFHOST", "pdfhost"}}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            apply(name, value);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_filter=", 0) == 0) {
            s.filter = arg.substr(19);
        } else if (arg.rfind("--benchmark_out=", 0) == 0) {
            s.jsonOut = arg.substr(16);
        } else if (arg.rfind("--benchmark_", 0) == 0) {
            // other Google Benchmark options do not apply here
        } else if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
            apply(arg.substr(2), argv[++i]);
        } else {
            throw std::invalid_argument("unexpected argument " + arg);
        }
    }
    return s;
}

// About `objects` objects: pages under a page tree of 100 pages a node, each
// page with its own content stream (in the file, as streams must be) and a
// font, a link annotation and its action (in object streams with the page
// tree and the catalog). Answers the number of objects written.
int makeObjectDocument(const std::string& path, unsigned objects)
{
    bench::PdfMaker pdf(path);
    const unsigned pages = std::max(1u, objects / 5);
    constexpr unsigned perNode = 100;
    const int catalog = pdf.reserve(), root = pdf.reserve();
    std::string nodes;
    for (unsigned first = 0; first < pages; first += perNode) {
        const int node = pdf.reserve();
        nodes += std::to_string(node) + " 0 R ";
        const unsigned count = std::min(perNode, pages - first);
        std::string kids;
        for (unsigned i = 0; i < count; ++i) {
            const int page = pdf.reserve(), content = pdf.reserve(), font = pdf.reserve(), link = pdf.reserve(),
                      action = pdf.reserve();
            kids += std::to_string(page) + " 0 R ";
            pdf.object(page, "<< /Type /Page /Parent " + std::to_string(node) +
                                 " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::to_string(font) +
                                 " 0 R >> >> /Contents " + std::to_string(content) + " 0 R /Annots [" +
                                 std::to_string(link) + " 0 R] >>");
            const std::string text = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(first + i + 1) + ") Tj ET";
            pdf.stream(content, "", text.size(), [&text](std::string& piece) { piece = text; });
            pdf.compressed(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
            pdf.compressed(link, "<< /Type /Annot /Subtype /Link /Rect [72 700 200 730] /Border [0 0 0] /A " +
                                     std::to_string(action) + " 0 R >>");
            pdf.compressed(action, "<< /S /URI /URI (http://127.0.0.1/" + std::to_string(first + i) + ") >>");
        }
        pdf.compressed(node, "<< /Type /Pages /Parent " + std::to_string(root) + " 0 R /Kids [" + kids +
                                 "] /Count " + std::to_string(count) + " >>");
    }
    pdf.compressed(root, "<< /Type /Pages /Kids [" + nodes + "] /Count " + std::to_string(pages) + " >>");
    pdf.compressed(catalog, "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>");
    pdf.finish(catalog);
    return pdf.count();
}

struct Row {
    int objects = 0;
    std::uint64_t bytes = 0;
    Run sign, timestamp, verify;
};

std::string pad(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

void printTable(const std::vector<Row>& rows)
{
    std::cout << "\n" << pad("objects", 9) << pad("MiB", 7);
    for (const char* step : {"sign", "timestamp", "verify"})
        std::cout << " | " << pad(std::string(step) + " s", 12) << pad("peak MiB", 9);
    std::cout << "\n";
    for (const auto& r : rows) {
        std::cout << pad(std::to_string(r.objects), 9) << pad(mib(r.bytes), 7);
        for (const Run* run : {&r.sign, &r.timestamp, &r.verify})
            std::cout << " | " << pad(seconds(run->seconds), 12) << pad(mib(run->peak), 9);
        std::cout << "\n";
    }
}

// Printed, never turned into a failure.
void printGoals(const std::vector<Row>& rows)
{
    std::cout << "\ngoals (signing and time-stamping at most the document plus 64 MiB, verifying at most 64 MiB):\n";
    auto goal = [](const char* step, std::uint64_t peak, std::uint64_t limit) {
        return std::string(step) + " " + mib(peak) + " MiB (limit " + mib(limit) + ")" +
               (peak <= limit ? " met" : " missed");
    };
    for (const auto& r : rows) {
        std::cout << "  " << r.objects << " objects: " << goal("sign", r.sign.peak, r.bytes + 64 * MiB) << "; "
                  << goal("timestamp", r.timestamp.peak, r.bytes + 64 * MiB) << "; "
                  << goal("verify", r.verify.peak, 64 * MiB) << "\n";
    }
}

// ---- Cost bounded by the file -------------------------------------------------

// A document of one page in a cross-reference table: catalog 1, page tree 2,
// page 3, content 4.
std::string smallDocument()
{
    const std::string text = "BT /F1 12 Tf 10 10 Td (signed) Tj ET";
    const std::vector<std::string> bodies{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"};
    std::string bytes = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(bytes.size());
        bytes += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const std::size_t xref = bytes.size();
    bytes += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f\r\n";
    char line[32];
    for (std::size_t offset : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", offset);
        bytes += line;
    }
    return bytes + "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

struct CostRow {
    std::string file;
    std::uint64_t bytes = 0;
    Run verify;
};

// Printed, never turned into a failure.
void printCost(const std::vector<CostRow>& rows)
{
    std::cout << "\ncost of verifying (goal: within 5 s and 256 MiB each)\n"
              << pad("file", 44) << pad("MiB", 8) << pad("exit", 6) << pad("verify s", 10) << pad("peak MiB", 10)
              << "  goal\n";
    for (const auto& r : rows) {
        const bool met = r.verify.seconds <= 5 && r.verify.peak <= 256 * MiB;
        std::cout << pad(r.file, 44) << pad(mib(r.bytes), 8) << pad(std::to_string(r.verify.status), 6)
                  << pad(seconds(r.verify.seconds), 10) << pad(mib(r.verify.peak), 10)
                  << (met ? "  met" : "  missed") << "\n";
    }
}

void writeJson(const std::vector<Row>& rows, const std::vector<CostRow>& costRows, const std::string& path)
{
    std::ofstream out(path);
    auto run = [](const Run& r) {
        return "{\"seconds\": " + seconds(r.seconds) + ", \"peak_bytes\": " + std::to_string(r.peak) + "}";
    };
    std::vector<std::string> items;
    for (const Row& r : rows)
        items.push_back("  {\"name\": \"Memory/" + std::to_string(r.objects) + "\", \"bytes\": " +
                        std::to_string(r.bytes) + ", \"sign\": " + run(r.sign) + ", \"timestamp\": " +
                        run(r.timestamp) + ", \"verify\": " + run(r.verify) + "}");
    for (const CostRow& r : costRows)
        items.push_back("  {\"name\": \"Cost/" + r.file + "\", \"bytes\": " + std::to_string(r.bytes) +
                        ", \"exit\": " + std::to_string(r.verify.status) + ", \"verify\": " + run(r.verify) + "}");
    out << "{\"benchmarks\": [\n";
    for (std::size_t i = 0; i < items.size(); ++i)
        out << items[i] << (i + 1 < items.size() ? "," : "") << "\n";
    out << "]}\n";
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Settings s = parseSettings(argc, argv);
        const bool memory = s.filter.empty() || std::regex_search("Memory", std::regex(s.filter));
        // Each file is named "Cost/<name>" for the filter.
        auto costWanted = [&s](const std::string& name) {
            return s.filter.empty() || std::regex_search("Cost/" + name, std::regex(s.filter));
        };
        const std::vector<std::string> costNames{"xref stream of 16 MiB one-byte entries",
                                                 "xref stream of 9,000,000 entries in the file",
                                                 "store naming a certificate 200,000 times", "10,000 store updates",
                                                 "2,000 signatures, one update each"};
        const bool cost = std::any_of(costNames.begin(), costNames.end(), costWanted);
        if (!memory && !cost) {
            std::cout << "memory_bench: left out by --benchmark_filter\n";
            return 0;
        }
        TempFolder folder("pades-memory-bench-");
        const std::string appData = folder.file("road");
        ::mkdir(appData.c_str(), 0700);
        ::setenv("APPDATA", appData.c_str(), 1);
        testroad::RoadServices road(appData);
        const std::string preferences = folder.file("pdfhost.properties");
        std::ofstream{preferences}; // no time-stamp server of the user's
        const std::vector<std::string> environment{"APPDATA=" + appData};
        auto pdfhost = [&](std::vector<std::string> words) {
            words.insert(words.begin(), s.pdfhost);
            for (const char* word : {"--scripted", "--preferences", preferences.c_str()})
                words.emplace_back(word);
            if (!s.module.empty())
                words.insert(words.end(), {"--module", s.module});
            return bench::runProgram(words, environment, folder.file("log.txt"));
        };
        std::cout << "pdfhost " << s.pdfhost << " with "
                  << (s.module.empty() ? std::string("the module beside it") : "module " + s.module)
                  << "\npeak = peak resident memory of the program\n";

        std::vector<Row> rows;
        const std::string in = folder.file("in.pdf"), signedFile = folder.file("signed.pdf"),
                          stamped = folder.file("stamped.pdf");
        for (unsigned count : memory ? s.objects : std::vector<unsigned>{}) {
            Row row;
            row.objects = makeObjectDocument(in, count);
            row.bytes = bench::fileSize(in);
            std::cerr << "memory_bench: " << row.objects << " objects (" << mib(row.bytes) << " MiB)\n";
            const std::string tsa = road.tsa().httpUrl();
            row.sign = pdfhost({"sign", in, "-o", signedFile, "--policy", "AD-RA", "--certificate-file",
                                road.signerFile(), "--tsa", tsa});
            row.timestamp = pdfhost({"timestamp", signedFile, "-o", stamped, "--tsa", tsa});
            row.verify = pdfhost({"verify", stamped});
            rows.push_back(row);
            for (const auto& file : {in, signedFile, stamped})
                ::unlink(file.c_str());
        }
        if (memory) {
            printTable(rows);
            printGoals(rows);
        }
        std::vector<CostRow> costRows;
        if (cost) {
            writeBytes(in, smallDocument());
            pdfhost({"sign", in, "-o", signedFile, "--policy", "AD-RB", "--certificate-file", road.signerFile()});
            const std::string signedBytes = readBytes(signedFile);
            const std::string certificate = road.signer().der();
            const std::vector<std::function<std::string()>> makers{
                [&] { return bench::withOneByteEntries(signedBytes, 16 * MiB); },
                [&] { return bench::withEntriesInTheFile(signedBytes, 9000000); },
                [&] { return bench::withStoreNamingOneCertificate(signedBytes, certificate, 200000); },
                [&] { return bench::withStoreUpdates(signedBytes, certificate, 10000); },
                [&] { return bench::withSignatureUpdates(smallDocument(), 2000); }};
            for (std::size_t f = 0; f < makers.size(); ++f) {
                const std::string& name = costNames[f];
                const auto& make = makers[f];
                if (!costWanted(name))
                    continue;
                std::cerr << "memory_bench: " << name << "\n";
                writeBytes(stamped, make());
                if (!s.keep.empty())
                    writeBytes(s.keep + "/cost-" + std::to_string(f + 1) + ".pdf", readBytes(stamped));
                CostRow row{name, bench::fileSize(stamped), {}};
                std::vector<std::string> words{s.pdfhost, "verify", stamped, "--scripted", "--preferences",
                                               preferences};
                if (!s.module.empty())
                    words.insert(words.end(), {"--module", s.module});
                row.verify = bench::runProgram(words, environment, folder.file("log.txt"), true);
                std::cerr << "memory_bench:   exit " << row.verify.status << ", " << seconds(row.verify.seconds)
                          << " s, peak " << mib(row.verify.peak) << " MiB\n";
                const std::string log = readBytes(folder.file("log.txt"));
                const auto verdict = log.rfind("verdict: ");
                if (verdict != std::string::npos)
                    std::cerr << "memory_bench:   " << log.substr(verdict, log.find('\n', verdict) - verdict).substr(0, 300)
                              << "\n";
                costRows.push_back(row);
            }
            printCost(costRows);
        }
        if (!s.jsonOut.empty())
            writeJson(rows, costRows, s.jsonOut);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "memory_bench: " << e.what() << "\n";
        return 1;
    }
}
