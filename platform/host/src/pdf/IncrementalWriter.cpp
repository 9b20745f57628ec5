#include "pdf/IncrementalWriter.h"

#include "pdf/PdfError.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <set>

namespace hoststandin::pdf {
namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "N G obj" at `pos`, with arbitrary white space between the tokens.
bool startsIndirectObject(const std::string& s, std::size_t pos)
{
    auto digits = [&](std::size_t& p) {
        std::size_t start = p;
        while (p < s.size() && isDigit(s[p]))
            ++p;
        return p > start;
    };
    auto spaces = [&](std::size_t& p) {
        std::size_t start = p;
        while (p < s.size() && isSpace(s[p]))
            ++p;
        return p > start;
    };
    std::size_t p = pos;
    return digits(p) && spaces(p) && digits(p) && spaces(p) && s.compare(p, 3, "obj") == 0;
}

std::string rawStreamData(QPDFObjectHandle& stream)
{
    auto buffer = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Serialisation of an indirect object's body: the object itself with nested
// indirect objects as references; a stream with its raw (still encoded) data
// and a direct /Length matching it.
std::string serialiseBody(QPDFObjectHandle object)
{
    if (!object.isStream())
        return object.unparseResolved();
    std::string data = rawStreamData(object);
    auto dict = object.getDict().shallowCopy();
    dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
    return dict.unparse() + "\nstream\n" + data + "\nendstream";
}

bool sameObject(QPDFObjectHandle changed, QPDFObjectHandle original)
{
    if (changed.getTypeCode() != original.getTypeCode())
        return false;
    if (changed.isStream()) {
        return changed.getDict().unparse() == original.getDict().unparse() &&
               rawStreamData(changed) == rawStreamData(original);
    }
    return changed.unparseResolved() == original.unparseResolved();
}

// Consecutive runs of object numbers: (first, count).
std::vector<std::pair<int, int>> subsections(const std::vector<int>& sortedIds)
{
    std::vector<std::pair<int, int>> runs;
    for (int id : sortedIds) {
        if (!runs.empty() && runs.back().first + runs.back().second == id)
            ++runs.back().second;
        else
            runs.emplace_back(id, 1);
    }
    return runs;
}

// Keys carried over from the previous trailer; everything describing the old
// section itself (/Prev, /Size, /XRefStm, stream keys) is written afresh.
QPDFObjectHandle newTrailer(QPDF& pdf)
{
    auto old = pdf.getTrailer();
    auto trailer = QPDFObjectHandle::newDictionary();
    for (const char* key : {"/Root", "/Info", "/ID"}) {
        if (old.hasKey(key))
            trailer.replaceKey(key, old.getKey(key));
    }
    return trailer;
}

void putBigEndian(std::string& out, unsigned long long value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

LastSection findLastSection(const std::string& s)
{
    // The file must end with "startxref", an offset and "%%EOF" (trailing
    // white space allowed); anything else is a damaged or truncated file.
    std::size_t end = s.size();
    while (end > 0 && isSpace(s[end - 1]))
        --end;
    if (end < 5 || s.compare(end - 5, 5, "%%EOF") != 0)
        throw PdfError("the file is damaged or truncated: it does not end with %%EOF");
    std::size_t key = s.rfind("startxref", end);
    if (key == std::string::npos)
        throw PdfError("the file is damaged: no startxref before the end of file");
    std::size_t p = key + 9;
    while (p < end && isSpace(s[p]))
        ++p;
    std::size_t digitsStart = p;
    unsigned long long offset = 0;
    while (p < end && isDigit(s[p])) {
        if (offset > (s.size() / 10) + 1)
            throw PdfError("the file is damaged: startxref points past the end of the file");
        offset = offset * 10 + static_cast<unsigned>(s[p] - '0');
        ++p;
    }
    if (p == digitsStart || offset >= s.size())
        throw PdfError("the file is damaged: startxref points past the end of the file");
    LastSection section;
    section.offset = static_cast<std::size_t>(offset);
    if (s.compare(section.offset, 4, "xref") == 0)
        section.kind = XrefKind::Table;
    else if (startsIndirectObject(s, section.offset))
        section.kind = XrefKind::Stream;
    else
        throw PdfError("the file is damaged: startxref does not point at a cross-reference section");
    return section;
}

IncrementalWriter::Update IncrementalWriter::build(QPDF& changed, const std::string& originalBytes,
                                                   const Overrides& overrides)
{
    if (changed.isEncrypted())
        throw PdfError("encrypted documents cannot be signed");
    LastSection last = findLastSection(originalBytes);

    QPDF original;
    original.setSuppressWarnings(true);
    original.processMemoryFile("original", originalBytes.data(), originalBytes.size());

    // New and changed objects, in object-number order.
    std::map<int, QPDFObjectHandle> toWrite;
    int maxId = 0;
    for (auto& object : changed.getAllObjects()) {
        QPDFObjGen og = object.getObjGen();
        maxId = std::max(maxId, og.getObj());
        bool write = overrides.count(og) > 0;
        if (!write) {
            auto before = original.getObject(og);
            write = before.isNull() ? !object.isNull() : !sameObject(object, before);
        }
        if (write)
            toWrite.emplace(og.getObj(), object);
    }
    for (const auto& entry : overrides)
        maxId = std::max(maxId, entry.first.getObj());

    Update update;
    update.previousLength = originalBytes.size();
    if (toWrite.empty())
        return update;

    std::string& out = update.bytes;
    if (!originalBytes.empty() && originalBytes.back() != '\n' && originalBytes.back() != '\r')
        out += "\n";

    std::map<int, std::pair<std::size_t, int>> entries; // id -> (offset, generation)
    for (auto& [id, object] : toWrite) {
        QPDFObjGen og = object.getObjGen();
        std::size_t offset = originalBytes.size() + out.size();
        update.offsets[og] = offset;
        entries[id] = {offset, og.getGen()};
        auto body = overrides.find(og);
        out += std::to_string(id) + " " + std::to_string(og.getGen()) + " obj\n";
        out += body != overrides.end() ? body->second : serialiseBody(object);
        out += "\nendobj\n";
    }

    long long oldSize = 0;
    auto oldTrailer = changed.getTrailer();
    if (oldTrailer.hasKey("/Size") && oldTrailer.getKey("/Size").isInteger())
        oldSize = oldTrailer.getKey("/Size").getIntValue();
    // Object numbers are ints; a /Size beyond them names no object and would
    // overflow the number of a new cross-reference stream.
    if (oldSize < 0 || oldSize > INT_MAX - 1)
        oldSize = 0;
    auto trailer = newTrailer(changed);
    trailer.replaceKey("/Prev", QPDFObjectHandle::newInteger(static_cast<long long>(last.offset)));

    if (last.kind == XrefKind::Table) {
        long long size = std::max<long long>(oldSize, maxId + 1);
        std::size_t xrefOffset = originalBytes.size() + out.size();
        std::vector<int> ids;
        for (auto& e : entries)
            ids.push_back(e.first);
        out += "xref\n";
        for (auto [first, count] : subsections(ids)) {
            out += std::to_string(first) + " " + std::to_string(count) + "\n";
            for (int id = first; id < first + count; ++id) {
                char line[32];
                std::snprintf(line, sizeof line, "%010zu %05d n\r\n", entries[id].first, entries[id].second);
                out += line;
            }
        }
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(size));
        out += "trailer\n" + trailer.unparse() + "\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
        return update;
    }

    // Cross-reference stream: it is an object of its own and lists itself.
    int streamId = static_cast<int>(std::max<long long>(oldSize, maxId + 1));
    std::size_t streamOffset = originalBytes.size() + out.size();
    entries[streamId] = {streamOffset, 0};
    int offsetWidth = 1;
    while (offsetWidth < 8 && (static_cast<unsigned long long>(streamOffset) >> (8 * offsetWidth)) != 0)
        ++offsetWidth;
    std::vector<int> ids;
    std::string rows;
    for (auto& [id, entry] : entries) {
        ids.push_back(id);
        rows.push_back('\x01');
        putBigEndian(rows, entry.first, offsetWidth);
        putBigEndian(rows, static_cast<unsigned long long>(entry.second), 2);
    }
    auto index = QPDFObjectHandle::newArray();
    for (auto [first, count] : subsections(ids)) {
        index.appendItem(QPDFObjectHandle::newInteger(first));
        index.appendItem(QPDFObjectHandle::newInteger(count));
    }
    trailer.replaceKey("/Type", QPDFObjectHandle::newName("/XRef"));
    trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(streamId + 1));
    trailer.replaceKey("/Index", index);
    trailer.replaceKey("/W", QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(1),
                                                         QPDFObjectHandle::newInteger(offsetWidth),
                                                         QPDFObjectHandle::newInteger(2)}));
    trailer.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(rows.size())));
    out += std::to_string(streamId) + " 0 obj\n" + trailer.unparse() + "\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(streamOffset) + "\n%%EOF\n";
    return update;
}

} // namespace hoststandin::pdf
