/*
 * Builds PDF byte strings for tests. Whole documents come from qpdf: numbered text pages, optional
 * rotation, an optional signature field, a table or stream cross-reference, and optional R6
 * encryption. Broken inputs are cut short, not PDF at all, or have a stream byte changed. Raw
 * documents and incremental updates are assembled as text, with each object's offset taken from
 * the output length just before the object is appended. appendRawUpdate links its new section to
 * the earlier one through /Prev. Shell helpers run commands and qpdf --check.
 */
#include "support/pdf/PdfFixtures.h"

#include "support/common/Files.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <filesystem>
#include <stdexcept>

namespace testpdf {
namespace {

// Gives each page its own indirect Helvetica font and a content stream drawing "Test page N" on a
// letter-size MediaBox; a rotate of 0 leaves /Rotate out.
QPDFObjectHandle makePage(QPDF& pdf, int number, int rotate)
{
    auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    auto resources = QPDFObjectHandle::newDictionary();
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", pdf.makeIndirectObject(font));
    resources.replaceKey("/Font", fonts);
    std::string text = "BT /F1 24 Tf 72 720 Td (Test page " + std::to_string(number) + ") Tj ET\n";
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, text));
    if (rotate != 0)
        page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
    return pdf.makeIndirectObject(page);
}

void addSignatureField(QPDF& pdf, bool visible)
{
    // Needs at least one page: at(0) throws std::out_of_range on an empty document.
    auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
    auto field = QPDFObjectHandle::parse(
        visible ? "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /F 4 /Rect [100 100 300 160] >>"
                : "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /F 132 /Rect [0 0 0 0] >>");
    // The visible widget gets a 200 by 60 Rect and the hidden one a zero-size Rect; both become
    // the first page's only annotation and the form's only field.
    field.replaceKey("/P", page);
    field = pdf.makeIndirectObject(field);
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
    auto form = QPDFObjectHandle::newDictionary();
    form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
    // SigFlags 3 sets SignaturesExist and AppendOnly.
    form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
    pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
}

std::string write(QPDF& pdf, XrefKind xref, bool encrypt, const std::string& userPassword = "")
{
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // Unencrypted output gets an ID derived from its content, so equal options give equal bytes.
    writer.setDeterministicID(!encrypt);
    if (encrypt)
        writer.setStaticID(true);
    // Generating object streams makes qpdf write a cross-reference stream; disabling them gives a
    // classic xref table.
    writer.setObjectStreamMode(xref == XrefKind::Stream ? qpdf_o_generate : qpdf_o_disable);
    if (encrypt)
        writer.setR6EncryptionParameters(userPassword.c_str(), "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

void fill(QPDF& pdf, const FixtureOptions& options)
{
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    for (int i = 0; i < options.pages; ++i)
        pages.addPage(makePage(pdf, i + 1, options.rotate), false);
    if (options.signatureField)
        addSignatureField(pdf, options.visibleField);
}

} // namespace

std::string makePdf(const FixtureOptions& options)
{
    QPDF pdf;
    fill(pdf, options);
    return write(pdf, options.xref, false);
}

std::string makeEncryptedPdf(const std::string& userPassword)
{
    QPDF pdf;
    fill(pdf, FixtureOptions{});
    return write(pdf, XrefKind::Table, true, userPassword);
}

// Keeps the first half, e.g. 1000 of 2000 bytes, which drops the trailing xref, trailer and %%EOF.
std::string makeTruncatedPdf()
{
    std::string whole = makePdf();
    return whole.substr(0, whole.size() / 2);
}

std::string makeNotPdf()
{
    return "This is a plain text file, not a document.\n";
}

std::string makeRawPdf(const std::vector<std::string>& bodies, const std::string& trailerExtra)
{
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    // Body i becomes object i+1, so bodies[0] must be the catalog that the trailer's /Root 1 0 R
    // names.
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f\r\n";
    for (std::size_t offset : offsets) {
        char line[32];
        // Each xref line is exactly 20 bytes: a 10-digit offset, a 5-digit generation, "n" and
        // CRLF.
        std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " + trailerExtra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string appendRawUpdate(const std::string& bytes, const std::map<int, std::string>& bodies,
                            const std::string& trailerEntries)
{
    RawUpdate update;
    update.bodies = bodies;
    update.trailerEntries = trailerEntries;
    return appendRawUpdate(bytes, update);
}

std::string appendRawUpdate(const std::string& bytes, const RawUpdate& update)
{
    // Uses the last startxref, i.e. the newest section; key + 9 skips the keyword, and stoull
    // skips the whitespace before the number.
    const std::size_t key = bytes.rfind("startxref");
    if (key == std::string::npos)
        throw std::runtime_error("no startxref to append an update to");
    // A non-empty update.prev replaces the parsed offset, so a wrong /Prev can be written on
    // purpose.
    const std::string previous =
        update.prev.empty() ? std::to_string(std::stoull(bytes.substr(key + 9))) : update.prev;
    std::string out = bytes;
    // Guarantees the first new object starts on a fresh line.
    if (out.empty() || (out.back() != '\n' && out.back() != '\r'))
        out += "\n";
    auto generation = [&](int number) {
        auto found = update.generations.find(number);
        return found == update.generations.end() ? 0 : found->second;
    };
    // Starts from the caller's offsets, for objects listed without being rewritten; rewritten
    // bodies overwrite those offsets.
    std::map<int, std::size_t> offsets = update.offsets;
    for (const auto& [number, body] : update.bodies) {
        offsets[number] = out.size();
        out += std::to_string(number) + " " + std::to_string(generation(number)) + " obj\n" + body + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    if (update.xrefStream != 0) {
        // Entries of 1 + 4 + 2 bytes, one subsection per object.
        offsets[update.xrefStream] = xref;
        // The stream object itself is listed as a type-1 entry with generation 0; inStreams
        // entries (object stream number, index) replace any type-1 entry for the same number as
        // type 2.
        std::map<int, std::array<std::uint64_t, 3>> entries;
        for (const auto& [number, offset] : offsets)
            entries[number] = {1, offset,
                               static_cast<std::uint64_t>(number == update.xrefStream ? 0 : generation(number))};
        for (const auto& [number, place] : update.inStreams)
            entries[number] = {2, static_cast<std::uint64_t>(place.first), static_cast<std::uint64_t>(place.second)};
        std::vector<std::array<std::uint64_t, 3>> fields;
        std::string index;
        for (const auto& [number, entry] : entries) {
            fields.push_back(entry);
            // One "number 1" subsection per object, in ascending number order, matching the order
            // of fields.
            index += std::to_string(number) + " 1 ";
        }
        const std::string data = xrefStreamEntries(fields);
        out += std::to_string(update.xrefStream) + " 0 obj\n<< /Type /XRef /W [1 4 2] /Index [" + index + "] " +
               update.trailerEntries + " /Prev " + previous + " /Length " + std::to_string(data.size()) +
               " >>\nstream\n" + data + "\nendstream\nendobj\n";
    } else {
        out += "xref\n";
        for (const auto& [number, offset] : offsets) {
            char line[32];
            // Every object gets its own one-entry subsection; no free entry for object 0 is
            // written.
            std::snprintf(line, sizeof line, "%010zu %05d n\r\n", offset, generation(number));
            out += std::to_string(number) + " 1\n" + line;
        }
        out += "trailer\n<< " + update.trailerEntries + " /Prev " + previous + " >>\n";
    }
    // A non-empty update.startxref replaces the real offset.
    out += "startxref\n" + (update.startxref.empty() ? std::to_string(xref) : update.startxref) + "\n%%EOF\n";
    return out;
}

std::string xrefStreamEntries(const std::vector<std::array<std::uint64_t, 3>>& entries)
{
    std::string data;
    for (const auto& e : entries) {
        // Big-endian fields of 1, 4 and 2 bytes; {1, 0x1234, 0} gives 01 00 00 12 34 00 00. Higher
        // bits of the offset and generation are dropped.
        const unsigned char bytes[7] = {static_cast<unsigned char>(e[0]),       static_cast<unsigned char>(e[1] >> 24),
                                        static_cast<unsigned char>(e[1] >> 16), static_cast<unsigned char>(e[1] >> 8),
                                        static_cast<unsigned char>(e[1]),       static_cast<unsigned char>(e[2] >> 8),
                                        static_cast<unsigned char>(e[2])};
        data.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    return data;
}

std::string objectStream(const std::vector<std::pair<int, std::string>>& objects)
{
    std::string header, data;
    for (const auto& [number, body] : objects) {
        // Offsets count from the first object, not the stream start. For {(5,"<<>>"), (6,"[1]")}
        // the header is "5 0 6 5 ", so /First is 8.
        header += std::to_string(number) + " " + std::to_string(data.size()) + " ";
        data += body + "\n";
    }
    return "<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " + std::to_string(header.size()) +
           " /Length " + std::to_string(header.size() + data.size()) + " >>\nstream\n" + header + data +
           "\nendstream";
}

void writeFile(const std::string& path, const std::string& bytes)
{
    testfiles::write(path, bytes);
}

std::string shellWord(const std::string& text)
{
    std::string word = "'";
    // Wraps the text in single quotes and turns each quote into '\'' : it's becomes 'it'\''s'.
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

int runCommand(const std::string& command, std::string* output)
{
    std::string text;
    // stderr is merged into the captured text.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    int status = ::pclose(pipe);
    if (output != nullptr)
        *output = text;
    // -1 when popen fails or the command did not exit normally, e.g. it was killed by a signal;
    // output is left untouched only when popen fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool qpdfCheck(const std::string& path, std::string* output)
{
    std::string text;
    int status = runCommand("qpdf --check '" + path + "'", &text);
    if (output != nullptr)
        *output = text;
    // Passes only on exit status 0 with no "WARNING" anywhere in the combined output.
    return status == 0 && text.find("WARNING") == std::string::npos;
}

std::string readFile(const std::string& path)
{
    return testfiles::read(path);
}

std::string withASignedByteChanged(std::string bytes)
{
    // Uses the first stream; the byte two before "endstream" is normally the last data byte before
    // its end-of-line.
    const auto at = bytes.find("endstream");
    if (at == std::string::npos || at < 2)
        throw std::runtime_error("no stream whose byte to change");
    // Toggles between space and '!', so the byte always differs from before.
    bytes[at - 2] = bytes[at - 2] == ' ' ? '!' : ' ';
    return bytes;
}

} // namespace testpdf
