// Hot paths of the host stand-in's document layer: the incremental-update
// appender behind every signature save (it reads the original file again and
// compares every object with the changed document), the data buffer that
// hands a signature's /ByteRange bytes to the handler 1024 bytes a call, and
// a verification of a signed document followed by many security-store
// updates (what follows the signature is classified update by update).
//
// Documents are made at run time: the test fixture's pages, optionally with an
// uncompressible image on the first page to reach a few MiB, as a scanned
// document brings.
#include "BinaryData.h"
#include "pdf/ByteRangeReader.h"
#include "pdf/IncrementalWriter.h"
#include "pdf/PdfDocument.h"
#include "pdf/PdfHostState.h"
#include "support/host/HostFixture.h"
#include "support/pdf/PdfFixtures.h"
#include "workflow/SignatureWriter.h"
#include "workflow/VerifyWorkflow.h"

#include <benchmark/benchmark.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

using namespace hoststandin::pdf;

namespace {

constexpr std::size_t MiB = 1024 * 1024;
// Room reserved for the signature value: a CAdES signature with its chain and
// revocation data.
constexpr std::size_t kReserved = 16 * 1024;
constexpr std::int64_t kSigningTime = 1790000000;

// A document of `pages` pages with an unsigned signature field on the first,
// plus an image of `padding` random bytes (rounded down to whole 1024-pixel
// rows) on that page when padding is not zero.
std::string makeDocument(int pages, std::size_t padding)
{
    testpdf::FixtureOptions options;
    options.pages = pages;
    options.signatureField = true;
    std::string base = testpdf::makePdf(options);
    const std::size_t rows = padding / 1024;
    if (rows == 0)
        return base;

    QPDF pdf;
    pdf.processMemoryFile("bench", base.data(), base.size());
    std::string pixels(rows * 1024, '\0');
    std::mt19937 random(1);
    for (char& c : pixels)
        c = static_cast<char>(random());
    auto image = QPDFObjectHandle::newStream(&pdf, pixels);
    auto dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(1024));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(static_cast<long long>(rows)));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im1", image);
    page.getKey("/Resources").replaceKey("/XObject", xobjects);

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setDeterministicID(true);
    writer.setCompressStreams(false); // random pixels do not compress anyway
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Resident memory of this process from /proc/self/status, in bytes.
std::uint64_t statusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// Starts a new peak of resident memory (Linux 4.0 and later); false when the
// kernel refuses, and the peak is then that of the whole process.
bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// A prepared signature written as an update into a new file; the document's
// saved file is that file afterwards.
WrittenSignature saveSignature(PdfDocument& doc, const std::string& out)
{
    auto prepared = SignatureWriter::prepare(doc, SignatureType::Signature, "Bench Handler", FieldPlacement{},
                                             SignatureWriter::pdfDate(kSigningTime));
    int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + out);
    try {
        auto written = SignatureWriter::write(doc, prepared, kReserved, fd, out);
        ::close(fd);
        return written;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// The appender alone: one build of the update of a document whose signature
// field got a new signature dictionary. The document is left unchanged by a
// build, so every iteration does the same work.
void BM_AppenderBuild(benchmark::State& state)
{
    const std::string original = makeDocument(static_cast<int>(state.range(0)), state.range(1) * MiB);
    QPDF changed;
    changed.processMemoryFile("bench", original.data(), original.size());
    auto fields = changed.getRoot().getKey("/AcroForm").getKey("/Fields");
    auto signature = changed.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Sig /Filter /Bench.Handler /Contents <00> >>"));
    fields.getArrayItem(0).replaceKey("/V", signature);

    std::size_t updateSize = 0;
    for (auto _ : state) {
        auto update = IncrementalWriter::build(changed, original);
        updateSize = update.bytes.size();
        benchmark::DoNotOptimize(update.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original.size()));
    state.counters["file"] = benchmark::Counter(static_cast<double>(original.size()), {}, benchmark::Counter::kIs1024);
    state.counters["update"] = benchmark::Counter(static_cast<double>(updateSize), {}, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_AppenderBuild)
    ->ArgNames({"pages", "MiB"})
    ->Args({100, 0})
    ->Args({300, 0})
    ->Args({1000, 0})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond);

// A whole signature save as the signing workflow makes it: field and
// dictionary prepared, update built, file written with its /ByteRange, value
// embedded. Opening the input is not timed. Counters: the peak of resident
// memory during the run and how far it rose above the resident memory at the
// start (taken once the allocator has handed its free memory back, so that
// reused free blocks do not hide the rise).
void BM_SignatureSave(benchmark::State& state)
{
    testpdf::TempFolder folder;
    const std::string in = folder.file("in.pdf"), out = folder.file("out.pdf");
    const std::string original = makeDocument(static_cast<int>(state.range(0)), state.range(1) * MiB);
    testpdf::writeFile(in, original);
    const std::string value(4096, '\x5A');

    ::malloc_trim(0);
    const std::uint64_t startResident = statusBytes("VmRSS");
    const bool peakReset = resetPeakResident();
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = PdfDocument::open(in);
        state.ResumeTiming();

        auto written = saveSignature(*doc, out);
        SignatureWriter::embed(*doc->savedFile(), written, reinterpret_cast<const unsigned char*>(value.data()),
                               value.size());

        state.PauseTiming();
        doc.reset();
        ::unlink(out.c_str());
        state.ResumeTiming();
    }
    const std::uint64_t peak = statusBytes("VmHWM");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original.size()));
    state.counters["file"] = benchmark::Counter(static_cast<double>(original.size()), {}, benchmark::Counter::kIs1024);
    state.counters["peak_rss"] = benchmark::Counter(static_cast<double>(peak), {}, benchmark::Counter::kIs1024);
    state.counters["rss_rise"] = benchmark::Counter(peak > startResident ? static_cast<double>(peak - startResident) : 0.0,
                                                    {}, benchmark::Counter::kIs1024);
    if (!peakReset)
        state.SetLabel("peak of the whole process");
}
BENCHMARK(BM_SignatureSave)
    ->ArgNames({"pages", "MiB"})
    ->Args({300, 0})
    ->Args({1000, 0})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond);

// A signed file of `padding` MiB and the ranges of its signature.
struct SignedFile {
    testpdf::TempFolder folder;
    std::shared_ptr<PdfDocument> doc;
    WrittenSignature written;

    explicit SignedFile(std::size_t padding)
    {
        const std::string in = folder.file("in.pdf");
        testpdf::writeFile(in, makeDocument(1, padding));
        doc = PdfDocument::open(in);
        written = saveSignature(*doc, folder.file("signed.pdf"));
    }
};

// The reader the data buffer wraps, asked for 1024 bytes a call.
void BM_ByteRangeReader(benchmark::State& state)
{
    SignedFile file(static_cast<std::size_t>(state.range(0)) * MiB);
    std::uint64_t total = 0;
    for (auto _ : state) {
        ByteRangeReader reader(file.doc->savedFile(), file.written.byteRange);
        const unsigned char* chunk = nullptr;
        std::size_t length = 0;
        std::uint64_t read = 0;
        while (reader.next(ByteRangeReader::maxChunk, &chunk, &length)) {
            benchmark::DoNotOptimize(chunk);
            read += length;
        }
        total = reader.total();
        if (read != total)
            state.SkipWithError("the reader stopped before the end of the ranges");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_ByteRangeReader)->ArgName("MiB")->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// What a handler does with the data buffer of a signature: every byte of the
// /ByteRange gathered into the module's byte buffer through the host
// interface, 1024 bytes a call.
void BM_DataBufferRead(benchmark::State& state)
{
    HostEnvironment environment;
    SignedFile file(static_cast<std::size_t>(state.range(0)) * MiB);
    auto& hostState = PdfHostState::get();
    std::uint64_t total = 0;
    for (auto _ : state) {
        auto reader = std::make_unique<ByteRangeReader>(file.doc->savedFile(), file.written.byteRange);
        total = reader->total();
        HostDataBuffer buffer = hostState.newDataBuffer(std::move(reader));
        BinaryData data(buffer);
        hostState.releaseDataBuffer(buffer);
        if (data.size() != total)
            state.SkipWithError("the data buffer did not hand over every byte of the ranges");
        benchmark::DoNotOptimize(data.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_DataBufferRead)->ArgName("MiB")->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// A signed document of `pages` pages followed by `updates` updates that each
// add a certificate to the security store: the catalog names a new /DSS that
// holds it, as a store grown once per validation does.
std::string withStoreUpdates(const std::string& path, int updates)
{
    std::string bytes;
    int root = 0, size = 0;
    std::string catalog;
    {
        QPDF pdf;
        pdf.processFile(path.c_str());
        root = pdf.getRoot().getObjectID();
        size = static_cast<int>(pdf.getTrailer().getKey("/Size").getIntValue());
        catalog = pdf.getRoot().unparseResolved();
    }
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string certificate(1500, '\x42');
    for (int i = 0; i < updates; ++i) {
        const int store = size + 2 * i, cert = store + 1;
        std::map<int, std::string> bodies;
        bodies[cert] = "<< /Length " + std::to_string(certificate.size()) + " >>\nstream\n" + certificate +
                       "\nendstream";
        bodies[store] = "<< /Certs [" + std::to_string(cert) + " 0 R] >>";
        bodies[root] = std::string(catalog).insert(2, " /DSS " + std::to_string(store) + " 0 R");
        bytes = testpdf::appendRawUpdate(bytes, bodies,
                                         "/Size " + std::to_string(cert + 1) + " /Root " + std::to_string(root) +
                                             " 0 R");
    }
    return bytes;
}

// A whole verification (without a handler: the signature is listed, not
// checked) of a signed document of 20 pages followed by 1, 100 or 1000
// store updates. Counters: the cost per update (the time over the updates;
// the goal is 1000 updates within 3 times the cost of one) and the peak of
// resident memory.
void BM_VerifyAfterStoreUpdates(benchmark::State& state)
{
    HostEnvironment environment;
    testpdf::TempFolder folder;
    const std::string signedPath = folder.file("signed.pdf"), path = folder.file("updated.pdf");
    {
        testpdf::writeFile(folder.file("in.pdf"), makeDocument(20, 0));
        auto doc = PdfDocument::open(folder.file("in.pdf"));
        saveSignature(*doc, signedPath);
    }
    const int updates = static_cast<int>(state.range(0));
    testpdf::writeFile(path, withStoreUpdates(signedPath, updates));

    ::malloc_trim(0);
    const bool peakReset = resetPeakResident();
    for (auto _ : state) {
        auto outcome = VerifyWorkflow::run(path);
        if (outcome.signatures.size() != 1 || !outcome.signatures[0].changesAfter.empty() ||
            outcome.revisions.size() != static_cast<std::size_t>(updates) + 2)
            state.SkipWithError("the store updates were not read as what may follow a signature");
    }
    state.counters["per_update"] =
        benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
    state.counters["peak_rss"] =
        benchmark::Counter(static_cast<double>(statusBytes("VmHWM")), {}, benchmark::Counter::kIs1024);
    if (!peakReset)
        state.SetLabel("peak of the whole process");
}
BENCHMARK(BM_VerifyAfterStoreUpdates)->ArgName("updates")->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
