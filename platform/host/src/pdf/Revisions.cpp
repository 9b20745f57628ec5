#include "pdf/Revisions.h"

#include "pdf/IncrementalWriter.h"
#include "pdf/SavedFileInput.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace hoststandin::pdf {
namespace {

// More sections than any real file has: a longer chain is taken as unreadable.
constexpr std::size_t maxSections = 10000;

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// One cross-reference section of the chain.
struct Section {
    std::optional<std::uint64_t> prev;       // its /Prev
    std::optional<std::uint64_t> startxref;  // the offset named by the "startxref" right after it
    Revision revision;                       // where that "startxref ... %%EOF" ends
};

// Reads the sections of a file one at a time with qpdf's tokenizer.
class SectionReader {
public:
    explicit SectionReader(const std::shared_ptr<const SavedFile>& file)
        : file_(file), input_(std::make_shared<SavedFileInput>(file, "the file"))
    {
        // References in a trailer are parsed, never followed.
        context_.emptyPDF();
    }

    // The section at `offset`; throws std::runtime_error when it does not read as one.
    Section read(std::uint64_t offset)
    {
        input_->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
        tokenizer_ = std::make_unique<QPDFTokenizer>();
        QPDFObjectHandle dictionary;
        auto first = next();
        if (first.getType() == QPDFTokenizer::tt_word && first.getValue() == "xref") {
            // Subsection headers and entries up to the trailer.
            for (;;) {
                auto token = next();
                if (token.getType() == QPDFTokenizer::tt_word && token.getValue() == "trailer")
                    break;
                if (token.getType() != QPDFTokenizer::tt_integer &&
                    !(token.getType() == QPDFTokenizer::tt_word && (token.getValue() == "n" || token.getValue() == "f")))
                    throw std::runtime_error("not a cross-reference table");
            }
            dictionary = dictionaryHere();
        } else if (first.getType() == QPDFTokenizer::tt_integer) {
            expect(QPDFTokenizer::tt_integer, "");
            expect(QPDFTokenizer::tt_word, "obj");
            dictionary = dictionaryHere();
            expect(QPDFTokenizer::tt_word, "stream");
            skipStreamData(dictionary);
            expect(QPDFTokenizer::tt_word, "endstream");
            expect(QPDFTokenizer::tt_word, "endobj");
        } else {
            throw std::runtime_error("not a cross-reference section");
        }
        Section section;
        auto prev = dictionary.getKey("/Prev");
        if (prev.isInteger()) {
            if (prev.getIntValue() < 0)
                throw std::runtime_error("a negative /Prev");
            section.prev = static_cast<std::uint64_t>(prev.getIntValue());
        } else if (!prev.isNull()) {
            throw std::runtime_error("/Prev is not a number");
        }
        readStartxref(section);
        return section;
    }

private:
    QPDFTokenizer::Token next() { return tokenizer_->readToken(input_, "the file", true); }

    void expect(QPDFTokenizer::token_type_e type, const char* value)
    {
        auto token = next();
        if (token.getType() != type || (*value != '\0' && token.getValue() != value))
            throw std::runtime_error("unexpected token in a cross-reference section");
    }

    QPDFObjectHandle dictionaryHere()
    {
        bool empty = false;
        auto object = QPDFObjectHandle::parse(input_, "the file", *tokenizer_, empty, nullptr, &context_);
        if (empty || !object.isDictionary())
            throw std::runtime_error("no dictionary");
        return object;
    }

    // After the "stream" keyword: its end of line, then /Length bytes (a
    // cross-reference stream's dictionary holds direct objects only).
    void skipStreamData(QPDFObjectHandle dictionary)
    {
        auto length = dictionary.getKey("/Length");
        if (!length.isInteger() || length.getIntValue() < 0)
            throw std::runtime_error("no direct /Length");
        std::uint64_t at = static_cast<std::uint64_t>(input_->tell());
        char c = byteAt(at);
        if (c == '\r' && byteAt(at + 1) == '\n')
            at += 2;
        else if (c == '\n' || c == '\r')
            at += 1;
        input_->seek(static_cast<qpdf_offset_t>(at + static_cast<std::uint64_t>(length.getIntValue())), SEEK_SET);
        tokenizer_ = std::make_unique<QPDFTokenizer>();
    }

    // "startxref", an offset and "%%EOF" right after the section; a section not
    // followed by them (e.g. one of a hybrid file) ends no revision.
    void readStartxref(Section& section)
    {
        auto keyword = next();
        if (keyword.getType() != QPDFTokenizer::tt_word || keyword.getValue() != "startxref")
            return;
        auto offset = next();
        if (offset.getType() != QPDFTokenizer::tt_integer || offset.getValue().size() > 18)
            return;
        std::uint64_t at = static_cast<std::uint64_t>(input_->tell());
        const std::uint64_t size = file_->length();
        while (at < size && isSpace(byteAt(at)))
            ++at;
        char eof[5] = {};
        if (!file_->readAt(at, eof, sizeof eof) || std::string(eof, sizeof eof) != "%%EOF")
            return;
        section.startxref = std::stoull(offset.getValue());
        section.revision.eofEnd = at + 5;
        section.revision.end = section.revision.eofEnd;
        char c = byteAt(section.revision.end);
        if (c == '\r' && byteAt(section.revision.end + 1) == '\n')
            section.revision.end += 2;
        else if (c == '\n' || c == '\r')
            section.revision.end += 1;
    }

    // The byte at `offset`, 0 beyond the end.
    char byteAt(std::uint64_t offset) const
    {
        char c = 0;
        return file_->readAt(offset, &c, 1) ? c : '\0';
    }

    std::shared_ptr<const SavedFile> file_;
    std::shared_ptr<SavedFileInput> input_;
    std::unique_ptr<QPDFTokenizer> tokenizer_ = std::make_unique<QPDFTokenizer>();
    QPDF context_;
};

// ---- What an update changed ----------------------------------------------------

std::unique_ptr<QPDF> readStrictly(const std::shared_ptr<const SavedFile>& file, std::uint64_t length)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->setAttemptRecovery(false);
    pdf->processInputSource(std::make_shared<SavedFileInput>(file, "the file", length));
    return pdf;
}

bool sameEntry(const QPDFXRefEntry& a, const QPDFXRefEntry& b)
{
    if (a.getType() != b.getType())
        return false;
    if (a.getType() == 1)
        return a.getOffset() == b.getOffset();
    return a.getObjStreamNumber() == b.getObjStreamNumber() && a.getObjStreamIndex() == b.getObjStreamIndex();
}

std::string reference(QPDFObjGen og)
{
    return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
}

// "4 0 R (/Page)": a reference with the object's /Type when it has one.
std::string described(QPDF& pdf, QPDFObjGen og)
{
    std::string text = reference(og);
    try {
        auto object = pdf.getObject(og);
        auto dictionary = object.isStream() ? object.getDict() : object;
        if (dictionary.isDictionary() && dictionary.getKey("/Type").isName())
            text += " (" + dictionary.getKey("/Type").getName() + ")";
    } catch (const std::exception&) {
    }
    return text;
}

std::string listed(QPDF& pdf, const std::vector<QPDFObjGen>& objects)
{
    constexpr std::size_t shown = 5;
    std::string text;
    for (std::size_t i = 0; i < objects.size() && i < shown; ++i)
        text += (i == 0 ? "" : ", ") + described(pdf, objects[i]);
    if (objects.size() > shown)
        text += " and " + std::to_string(objects.size() - shown) + " more";
    return text;
}

// The indirect objects among `candidates` that `start` reaches through them.
std::set<QPDFObjGen> reachedAmong(QPDFObjectHandle start, const std::set<QPDFObjGen>& candidates)
{
    std::set<QPDFObjGen> reached;
    std::vector<QPDFObjectHandle> pending{start};
    while (!pending.empty()) {
        QPDFObjectHandle object = pending.back();
        pending.pop_back();
        if (object.isIndirect()) {
            // Objects of the earlier revision are unchanged: nothing new is reached through them.
            if (candidates.count(object.getObjGen()) == 0 || !reached.insert(object.getObjGen()).second)
                continue;
        }
        if (object.isStream())
            object = object.getDict();
        if (object.isArray()) {
            for (int i = 0; i < object.getArrayNItems(); ++i)
                pending.push_back(object.getArrayItem(i));
        } else if (object.isDictionary()) {
            for (const auto& key : object.getKeys())
                pending.push_back(object.getKey(key));
        }
    }
    return reached;
}

bool isStreamOfType(QPDFObjectHandle object, const char* type)
{
    return object.isStream() && object.getDict().getKey("/Type").isName() &&
           object.getDict().getKey("/Type").getName() == type;
}

void addPart(std::string& summary, const std::string& part)
{
    summary += (summary.empty() ? "" : "; ") + part;
}

LaterChanges compare(QPDF& before, QPDF& after)
{
    LaterChanges changes;
    bool onlyStore = true;
    auto oldTable = before.getXRefTable();
    auto newTable = after.getXRefTable();

    auto oldTrailer = before.getTrailer(), newTrailer = after.getTrailer();
    QPDFObjGen oldRoot = oldTrailer.getKey("/Root").getObjGen(), newRoot = newTrailer.getKey("/Root").getObjGen();
    if (oldRoot != newRoot) {
        addPart(changes.summary, "replaces the document catalog");
        onlyStore = false;
    }
    if (oldTrailer.getKey("/Info").unparse() != newTrailer.getKey("/Info").unparse()) {
        addPart(changes.summary, "changes the document information (/Info)");
        onlyStore = false;
    }

    std::vector<QPDFObjGen> changed, removed;
    bool catalogChanged = false;
    for (const auto& [og, entry] : oldTable) {
        auto now = newTable.find(og);
        if (now == newTable.end())
            removed.push_back(og);
        else if (!sameEntry(entry, now->second)) {
            if (og == oldRoot && og == newRoot)
                catalogChanged = true;
            else
                changed.push_back(og);
        }
    }
    std::set<QPDFObjGen> added;
    for (const auto& [og, entry] : newTable) {
        if (oldTable.count(og) == 0)
            added.insert(og);
    }

    // The catalog: which of its entries differ.
    QPDFObjectHandle storeEntries = QPDFObjectHandle::newArray();
    if (catalogChanged) {
        auto oldCatalog = before.getRoot(), newCatalog = after.getRoot();
        std::set<std::string> keys;
        for (const auto& k : oldCatalog.getKeys())
            keys.insert(k);
        for (const auto& k : newCatalog.getKeys())
            keys.insert(k);
        for (const auto& key : keys) {
            const bool had = oldCatalog.hasKey(key), has = newCatalog.hasKey(key);
            if (had && has && oldCatalog.getKey(key).unparse() == newCatalog.getKey(key).unparse())
                continue;
            const bool storeKey = key == "/DSS" || key == "/Extensions";
            if (storeKey && has)
                storeEntries.appendItem(newCatalog.getKey(key));
            if (!storeKey || !has)
                onlyStore = false;
            addPart(changes.summary, !had ? "adds " + key : !has ? "removes " + key : "replaces " + key);
        }
    }
    if (!changed.empty()) {
        addPart(changes.summary, "changes " + std::to_string(changed.size()) + " object" +
                                     (changed.size() == 1 ? "" : "s") + " of the signed revision: " +
                                     listed(after, changed));
        onlyStore = false;
    }
    if (!removed.empty()) {
        addPart(changes.summary, "removes " + std::to_string(removed.size()) + " object" +
                                     (removed.size() == 1 ? "" : "s") + ": " + listed(before, removed));
        onlyStore = false;
    }

    // New objects: those of the store, the update's own structure, and others.
    auto inStore = reachedAmong(storeEntries, added);
    std::vector<QPDFObjGen> others;
    for (const auto& og : added) {
        if (inStore.count(og) != 0)
            continue;
        auto object = after.getObject(og);
        if (isStreamOfType(object, "/XRef") || isStreamOfType(object, "/ObjStm"))
            continue;
        others.push_back(og);
    }
    if (!others.empty()) {
        addPart(changes.summary, "adds " + std::to_string(others.size()) + " object" +
                                     (others.size() == 1 ? "" : "s") + " outside the security store: " +
                                     listed(after, others));
        onlyStore = false;
    }
    if (changes.summary.empty())
        changes.summary = "changes no object";
    changes.onlySecurityStore = onlyStore;
    return changes;
}

} // namespace

std::vector<Revision> findRevisions(const std::shared_ptr<const SavedFile>& file)
{
    std::vector<Section> sections;
    std::set<std::uint64_t> offsets;
    try {
        std::optional<std::uint64_t> at = findLastSection(*file).offset;
        const std::uint64_t size = file->length();
        SectionReader reader(file);
        while (at) {
            if (*at >= size || !offsets.insert(*at).second || sections.size() >= maxSections)
                return {};
            sections.push_back(reader.read(*at));
            at = sections.back().prev;
        }
    } catch (const std::exception&) {
        return {};
    }
    std::vector<Revision> revisions;
    for (const auto& section : sections) {
        if (section.startxref && offsets.count(*section.startxref) != 0)
            revisions.push_back(section.revision);
    }
    std::sort(revisions.begin(), revisions.end(),
              [](const Revision& a, const Revision& b) { return a.eofEnd < b.eofEnd; });
    revisions.erase(std::unique(revisions.begin(), revisions.end(),
                                [](const Revision& a, const Revision& b) { return a.eofEnd == b.eofEnd; }),
                    revisions.end());
    return revisions;
}

LaterChanges describeChangesAfter(const std::shared_ptr<const SavedFile>& file, std::uint64_t signedEnd)
{
    LaterChanges changes;
    try {
        auto before = readStrictly(file, signedEnd);
        auto after = readStrictly(file, file->length());
        changes = compare(*before, *after);
        if (before->anyWarnings() || after->anyWarnings()) {
            changes.onlySecurityStore = false;
            changes.summary += "; qpdf warns about the file";
        }
    } catch (const std::exception& e) {
        changes.onlySecurityStore = false;
        changes.summary = std::string("the file cannot be read as it stood at the signature: ") + e.what();
    }
    return changes;
}

} // namespace hoststandin::pdf
