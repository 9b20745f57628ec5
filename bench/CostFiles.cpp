/*
 * Builds files from a signed PDF's bytes in memory by appending incremental updates after it.
 * lastSection reads the newest startxref and /Size by searching the text backwards, and
 * lastDefinition finds an object's newest body the same way. appendUpdate or withEntryStream then
 * append new objects, followed by a cross-reference table or a compressed cross-reference stream
 * whose /Prev points at the previous section. New objects take numbers starting from the previous
 * /Size, and every update names /Root 1 0 R.
 */
#include "CostFiles.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <stdexcept>

namespace bench {
namespace {

// What the file's last section says: where it lies and the numbers in use.
struct LastSection {
    // The offset that startxref gives, which a new section's /Prev points at.
    std::uint64_t offset = 0;
    // The previous /Size: the first object number a new update may take.
    int size = 0;
};

LastSection lastSection(const std::string& bytes)
{
    // Both are the last occurrences anywhere in the bytes, so they belong to the newest section as
    // long as no later data holds either word.
    const auto startxref = bytes.rfind("startxref");
    const auto size = bytes.rfind("/Size ");
    if (startxref == std::string::npos || size == std::string::npos)
        throw std::runtime_error("the signed file has no trailer with /Size and startxref");
    // The 9 and the 6 skip the keyword and "/Size "; std::stoull and std::stoi skip the newline
    // and stop at the first non-digit.
    return {std::stoull(bytes.substr(startxref + 9, 24)), std::stoi(bytes.substr(size + 6, 12))};
}

// Where the last definition of object `number` starts, and its body.
std::pair<std::size_t, std::string> lastDefinition(const std::string& bytes, int number)
{
    // The leading newline keeps "11 0 obj" from matching a search for object 1.
    const std::string header = "\n" + std::to_string(number) + " 0 obj";
    const auto at = bytes.rfind(header);
    const auto end = at == std::string::npos ? at : bytes.find("endobj", at);
    if (end == std::string::npos)
        throw std::runtime_error("object " + std::to_string(number) + " is not in the file");
    // The body runs from just after "obj" to just before "endobj", surrounding newlines included;
    // the first value is the offset of the object number.
    return {at + 1, bytes.substr(at + header.size(), end - at - header.size())};
}

// A dictionary's body with `entry` added right after its "<<" and any
// earlier value of that key (a reference) left out.
std::string withEntry(std::string body, const std::string& key, const std::string& value)
{
    // Drops every "key n g R" in the body, such as /DSS 5 0 R, so the new entry is the only
    // reference under that key; a value that is not a reference does not match.
    body = std::regex_replace(body, std::regex(key + "\\s+\\d+\\s+\\d+\\s+R"), "");
    const auto open = body.find("<<");
    if (open == std::string::npos)
        throw std::runtime_error("not a dictionary: " + body);
    // For example, "<< /Type /Catalog >>" with /DSS and 9 0 R becomes "<< /DSS 9 0 R  /Type
    // /Catalog >>".
    return body.insert(open + 2, " " + key + " " + value + " ");
}

std::string ref(int number)
{
    return std::to_string(number) + " 0 R";
}

std::string streamOf(const std::string& data)
{
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string deflated(const std::string& data)
{
    // compressBound gives the largest size deflate can produce, so one call at level 9 suffices,
    // and the string is then cut to the real length.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string out(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 9) != Z_OK)
        throw std::runtime_error("cannot compress");
    out.resize(length);
    return out;
}

// Appends an update of `bodies` with a cross-reference table; `size` at least.
void appendUpdate(std::string& bytes, const std::map<int, std::string>& bodies, int size)
{
    const LastSection last = lastSection(bytes);
    std::map<int, std::size_t> offsets;
    // std::map walks the objects in number order, and each offset is taken before its object is
    // appended; these are file offsets because `bytes` holds the whole file from byte 0.
    for (const auto& [number, body] : bodies) {
        offsets[number] = bytes.size();
        bytes += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xref = bytes.size();
    bytes += "xref\n";
    char line[32];
    for (const auto& [number, offset] : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", offset);
        // Each object gets its own one-row subsection, since the numbers in an update need not be
        // consecutive.
        bytes += std::to_string(number) + " 1\n" + line;
    }
    // /Size is the larger of `size` and the previous /Size, so it never drops below what earlier
    // sections declare.
    bytes += "trailer\n<< /Size " + std::to_string(std::max(size, last.size)) + " /Root 1 0 R /Prev " +
             std::to_string(last.offset) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Appends an update made of a cross-reference stream of `entries` rows of
// widths `w`, for the numbers from 0.
std::string withEntryStream(std::string bytes, const std::string& w, const std::string& rows, std::size_t entries)
{
    const LastSection last = lastSection(bytes);
    const std::string data = deflated(rows);
    const std::size_t xref = bytes.size();
    // The stream object takes the number the previous /Size gives, while its own /Size is
    // `entries`; it lies at `xref`, which startxref names.
    bytes += std::to_string(last.size) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(entries) + " /W " + w +
             " /Root 1 0 R /Prev " + std::to_string(last.offset) + " /Filter /FlateDecode /Length " +
             std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
             std::to_string(xref) + "\n%%EOF\n";
    return bytes;
}

} // namespace

std::string withOneByteEntries(std::string bytes, std::size_t entries)
{
    // Each row is one zero byte: with no type field the type defaults to 1 and every offset is 0,
    // and a run of zero bytes compresses to very little.
    return withEntryStream(std::move(bytes), "[0 1 0]", std::string(entries, '\0'), entries);
}

std::string withEntriesInTheFile(std::string bytes, std::size_t entries)
{
    const std::size_t catalog = lastDefinition(bytes, 1).first;
    // The offset must fit the 3-byte field of /W [1 3 0], that is, stay below 16 MiB.
    if (catalog >= (std::size_t{1} << 24))
        throw std::runtime_error("the signed file is too large");
    // Type 1, then the offset with the most significant byte first; a catalog at 0x012345 gives 01
    // 01 23 45.
    std::string row{'\1', static_cast<char>(catalog >> 16), static_cast<char>(catalog >> 8),
                    static_cast<char>(catalog)};
    std::string rows;
    rows.reserve(entries * row.size());
    for (std::size_t i = 0; i < entries; ++i)
        rows += row;
    return withEntryStream(std::move(bytes), "[1 3 0]", rows, entries);
}

std::string withStoreNamingOneCertificate(std::string bytes, const std::string& certificate, std::size_t mentions)
{
    // New numbers follow the previous /Size: with /Size 10, the store is 10, the certificate 11
    // and the new /Size 12.
    const int store = lastSection(bytes).size, cert = store + 1;
    std::string certs;
    // Reserves about 8 bytes per mention, the length of a reference such as "11 0 R "; this sets
    // only capacity.
    certs.reserve(mentions * 8);
    for (std::size_t i = 0; i < mentions; ++i)
        certs += ref(cert) + " ";
    appendUpdate(bytes,
                 {{store, "<< /Certs [" + certs + "] >>"},
                  {cert, streamOf(certificate)},
                  {1, withEntry(lastDefinition(bytes, 1).second, "/DSS", ref(store))}},
                 cert + 1);
    return bytes;
}

std::string withStoreUpdates(std::string bytes, const std::string& certificate, std::size_t updates)
{
    // Read once from the signed file, so each update's catalog carries only its own /DSS rather
    // than growing.
    std::string catalog = lastDefinition(bytes, 1).second;
    for (std::size_t i = 0; i < updates; ++i) {
        // Read again each round, so the numbers climb by two per update: 10 and 11, then 12 and
        // 13.
        const int store = lastSection(bytes).size, cert = store + 1;
        appendUpdate(bytes,
                     {{store, "<< /Certs [" + ref(cert) + "] >>"},
                      {cert, streamOf(certificate)},
                      {1, withEntry(catalog, "/DSS", ref(store))}},
                     cert + 1);
    }
    return bytes;
}

std::string withSignatureUpdates(std::string bytes, std::size_t signatures)
{
    // Fields in groups of 50 kids, so that each update rewrites little.
    constexpr std::size_t perGroup = 50;
    const std::string catalog = lastDefinition(bytes, 1).second;
    std::string groups, kids;
    int group = 0;
    for (std::size_t i = 0; i < signatures; ++i) {
        const int next = lastSection(bytes).size;
        std::map<int, std::string> bodies;
        // Every signature takes a field number and a value number; every 50th one also takes the
        // next number for a new group and rewrites the catalog's /AcroForm to list all groups so
        // far.
        int field = next, value = next + 1, size = next + 2;
        if (i % perGroup == 0) {
            group = size++;
            kids.clear();
            groups += ref(group) + " ";
            bodies[1] = withEntry(catalog, "/AcroForm", "<< /Fields [" + groups + "] /SigFlags 3 >>");
        }
        kids += ref(field) + " ";
        // The current group is rewritten with all of its kids so far, at most 50, which keeps the
        // size of each update bounded.
        bodies[group] = "<< /T (G" + std::to_string(i / perGroup) + ") /Kids [" + kids + "] >>";
        bodies[field] = "<< /FT /Sig /T (S" + std::to_string(i) + ") /Parent " + ref(group) +
                        " /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 3 0 R /V " + ref(value) + " >>";
        // Its fixed width of 36 characters matches the text that replaces it, so the offsets
        // appendUpdate has just written stay valid.
        const std::string placeholder = "[0 0000000000 0000000000 0000000000]";
        bodies[value] = "<< /Type /Sig /Filter /Bench.None /SubFilter /adbe.pkcs7.detached /ByteRange " +
                        placeholder + " /Contents <" + std::string(128, '0') + "> >>";
        const std::size_t from = bytes.size();
        appendUpdate(bytes, bodies, size);
        const std::size_t range = bytes.find(placeholder, from);
        // open lands on the "<" of /Contents, 10 characters after "/Contents" begins, and close on
        // the matching ">".
        const std::size_t open = bytes.find("/Contents <", range) + 10, close = bytes.find('>', open);
        char text[64];
        // The range covers bytes 0 up to open, then from after ">" to the end of this update,
        // leaving out the hex string and its delimiters.
        std::snprintf(text, sizeof text, "[0 %010zu %010zu %010zu]", open, close + 1, bytes.size() - close - 1);
        bytes.replace(range, placeholder.size(), text);
    }
    return bytes;
}

} // namespace bench
