#include "pdf/Revisions.h"

#include "pdf/SavedFileInput.h"

#include <qpdf/Buffer.hh>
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
// More entries than one section of a real file has.
constexpr std::uint64_t maxEntries = 10000000;
// How far from the end of the file its last "%%EOF" is looked for.
constexpr std::uint64_t tailWindow = std::uint64_t{1} << 20;
// Changes listed per signature; more are counted.
constexpr std::size_t shownChanges = 20;

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One entry of a cross-reference section: type 0 free, 1 at the offset
// `field`, 2 in the object stream numbered `field`.
struct XrefEntry {
    int number = 0;
    int generation = 0;
    int type = 0;
    std::uint64_t field = 0;
};

// One cross-reference section of the chain.
struct Section {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> prev;       // its /Prev
    std::optional<std::uint64_t> startxref;  // the offset named by the "startxref" right after it
    Revision revision;                       // where that "startxref ... %%EOF" ends
    std::vector<XrefEntry> entries;          // a hybrid table's /XRefStm entries included
    std::optional<int> streamNumber;         // a cross-reference stream's own object number
};

std::int64_t integerOf(const QPDFTokenizer::Token& token, std::int64_t max)
{
    if (token.getType() != QPDFTokenizer::tt_integer || token.getValue().empty() || token.getValue()[0] == '-' ||
        token.getValue().size() > 18)
        throw std::runtime_error("a bad number in a cross-reference section");
    const std::int64_t value = std::stoll(token.getValue());
    if (value > max)
        throw std::runtime_error("a number out of range in a cross-reference section");
    return value;
}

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
        Section section;
        section.offset = offset;
        auto dictionary = readAt(offset, section);
        auto prev = dictionary.getKey("/Prev");
        if (prev.isInteger()) {
            if (prev.getIntValue() < 0)
                throw std::runtime_error("a negative /Prev");
            section.prev = static_cast<std::uint64_t>(prev.getIntValue());
        } else if (!prev.isNull()) {
            throw std::runtime_error("/Prev is not a number");
        }
        readStartxref(section);
        // A hybrid file's table names a stream with the entries that only
        // readers of streams see; they belong to the same update.
        auto stream = dictionary.getKey("/XRefStm");
        if (stream.isInteger() && stream.getIntValue() >= 0 &&
            static_cast<std::uint64_t>(stream.getIntValue()) < file_->length()) {
            Section hybrid;
            readAt(static_cast<std::uint64_t>(stream.getIntValue()), hybrid);
            section.entries.insert(section.entries.end(), hybrid.entries.begin(), hybrid.entries.end());
        }
        return section;
    }

private:
    QPDFTokenizer::Token next() { return tokenizer_->readToken(input_, "the file", true); }

    // The section's entries into `section`; answers its dictionary.
    QPDFObjectHandle readAt(std::uint64_t offset, Section& section)
    {
        input_->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
        tokenizer_ = std::make_unique<QPDFTokenizer>();
        auto first = next();
        if (first.getType() == QPDFTokenizer::tt_word && first.getValue() == "xref") {
            readTable(section);
            return dictionaryHere();
        }
        if (first.getType() != QPDFTokenizer::tt_integer)
            throw std::runtime_error("not a cross-reference section");
        section.streamNumber = static_cast<int>(integerOf(first, INT32_MAX));
        expect(QPDFTokenizer::tt_integer, "");
        expect(QPDFTokenizer::tt_word, "obj");
        auto dictionary = dictionaryHere();
        expect(QPDFTokenizer::tt_word, "stream");
        readStream(dictionary, section);
        expect(QPDFTokenizer::tt_word, "endstream");
        expect(QPDFTokenizer::tt_word, "endobj");
        return dictionary;
    }

    // Subsection headers and entries up to the trailer.
    void readTable(Section& section)
    {
        for (;;) {
            auto token = next();
            if (token.getType() == QPDFTokenizer::tt_word && token.getValue() == "trailer")
                return;
            const auto start = integerOf(token, INT32_MAX);
            const auto count = integerOf(next(), static_cast<std::int64_t>(maxEntries));
            if (start + count > INT32_MAX)
                throw std::runtime_error("not a cross-reference table");
            for (std::int64_t i = 0; i < count; ++i) {
                XrefEntry entry;
                entry.number = static_cast<int>(start + i);
                entry.field = static_cast<std::uint64_t>(integerOf(next(), INT64_MAX));
                entry.generation = static_cast<int>(integerOf(next(), 65535));
                auto kind = next();
                if (kind.getType() != QPDFTokenizer::tt_word || (kind.getValue() != "n" && kind.getValue() != "f"))
                    throw std::runtime_error("not a cross-reference table");
                entry.type = kind.getValue() == "n" ? 1 : 0;
                section.entries.push_back(entry);
            }
        }
    }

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
    // cross-reference stream's dictionary holds direct objects only), decoded
    // into entries by /W and /Index.
    void readStream(QPDFObjectHandle dictionary, Section& section)
    {
        auto length = dictionary.getKey("/Length");
        if (!length.isInteger() || length.getIntValue() < 0 ||
            static_cast<std::uint64_t>(length.getIntValue()) > file_->length())
            throw std::runtime_error("no direct /Length");
        std::uint64_t at = static_cast<std::uint64_t>(input_->tell());
        char c = byteAt(at);
        if (c == '\r' && byteAt(at + 1) == '\n')
            at += 2;
        else if (c == '\n' || c == '\r')
            at += 1;
        std::string raw(static_cast<std::size_t>(length.getIntValue()), '\0');
        if (!file_->readAt(at, raw.data(), raw.size()))
            throw std::runtime_error("a cross-reference stream runs past the end of the file");
        input_->seek(static_cast<qpdf_offset_t>(at + raw.size()), SEEK_SET);
        tokenizer_ = std::make_unique<QPDFTokenizer>();

        auto stream = QPDFObjectHandle::newStream(&context_, raw);
        stream.replaceStreamData(raw, dictionary.getKey("/Filter"), dictionary.getKey("/DecodeParms"));
        auto buffer = stream.getStreamData(qpdf_dl_generalized);
        const auto* data = buffer->getBuffer();
        const std::size_t size = buffer->getSize();

        auto w = dictionary.getKey("/W");
        if (!w.isArray() || w.getArrayNItems() != 3)
            throw std::runtime_error("a cross-reference stream without /W");
        std::size_t widths[3];
        for (int i = 0; i < 3; ++i) {
            auto item = w.getArrayItem(i);
            if (!item.isInteger() || item.getIntValue() < 0 || item.getIntValue() > 8)
                throw std::runtime_error("a bad /W");
            widths[i] = static_cast<std::size_t>(item.getIntValue());
        }
        const std::size_t width = widths[0] + widths[1] + widths[2];
        if (width == 0)
            throw std::runtime_error("a bad /W");
        std::vector<std::pair<std::int64_t, std::int64_t>> index;
        auto indexArray = dictionary.getKey("/Index");
        if (indexArray.isArray()) {
            for (int i = 0; i + 1 < indexArray.getArrayNItems(); i += 2) {
                auto first = indexArray.getArrayItem(i), count = indexArray.getArrayItem(i + 1);
                if (!first.isInteger() || !count.isInteger() || first.getIntValue() < 0 || count.getIntValue() < 0 ||
                    first.getIntValue() > INT32_MAX || count.getIntValue() > INT32_MAX - first.getIntValue())
                    throw std::runtime_error("a bad /Index");
                index.emplace_back(first.getIntValue(), count.getIntValue());
            }
        } else {
            auto size = dictionary.getKey("/Size");
            if (!size.isInteger() || size.getIntValue() < 0 || size.getIntValue() > INT32_MAX)
                throw std::runtime_error("a cross-reference stream without /Size");
            index.emplace_back(0, size.getIntValue());
        }
        std::size_t at2 = 0;
        for (const auto& [first, count] : index) {
            for (std::int64_t i = 0; i < count && at2 + width <= size; ++i) {
                std::uint64_t fields[3] = {widths[0] == 0 ? 1u : 0u, 0, 0};
                for (int f = 0; f < 3; ++f) {
                    if (widths[f] == 0)
                        continue;
                    std::uint64_t value = 0;
                    for (std::size_t b = 0; b < widths[f]; ++b)
                        value = (value << 8) | data[at2++];
                    fields[f] = value;
                }
                XrefEntry entry;
                entry.number = static_cast<int>(first + i);
                entry.type = fields[0] > 2 ? 0 : static_cast<int>(fields[0]);
                entry.field = fields[1];
                entry.generation = entry.type == 1 ? static_cast<int>(std::min<std::uint64_t>(fields[2], 65535)) : 0;
                section.entries.push_back(entry);
            }
        }
    }

    // "startxref", an offset and "%%EOF" right after the section; a section not
    // followed by them (e.g. one of a hybrid file) ends no revision.
    void readStartxref(Section& section)
    {
        auto keyword = next();
        if (keyword.getType() != QPDFTokenizer::tt_word || keyword.getValue() != "startxref")
            return;
        auto offset = next();
        if (offset.getType() != QPDFTokenizer::tt_integer || offset.getValue().size() > 18 ||
            offset.getValue()[0] == '-')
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

// The offset named by the file's last "startxref N %%EOF"; bytes after that
// "%%EOF" are not part of any revision but do not hide it.
std::uint64_t lastStartxref(const SavedFile& file)
{
    const std::uint64_t size = file.length();
    const std::uint64_t length = std::min(size, tailWindow);
    std::string tail(static_cast<std::size_t>(length), '\0');
    if (!file.readAt(size - length, tail.data(), tail.size()))
        throw std::runtime_error("the file cannot be read");
    for (std::size_t eof = tail.rfind("%%EOF"); eof != std::string::npos && eof > 0;
         eof = tail.rfind("%%EOF", eof - 1)) {
        std::size_t p = eof;
        while (p > 0 && isSpace(tail[p - 1]))
            --p;
        const std::size_t digitsEnd = p;
        while (p > 0 && isDigit(tail[p - 1]))
            --p;
        const std::size_t digits = p;
        while (p > 0 && isSpace(tail[p - 1]))
            --p;
        if (digits == digitsEnd || digitsEnd - digits > 18 || p == digits || p < 9 ||
            tail.compare(p - 9, 9, "startxref") != 0)
            continue;
        const std::uint64_t offset = std::stoull(tail.substr(digits, digitsEnd - digits));
        if (offset >= size)
            throw std::runtime_error("startxref " + std::to_string(offset) + " points past the end of the file");
        return offset;
    }
    throw std::runtime_error("no \"startxref\" and \"%%EOF\" near the end of the file");
}

// The chain of sections from the file's last "startxref", and the revisions
// it makes; `problem` says why the revisions are unknown when they are.
struct Chain {
    std::vector<Section> sections;
    std::vector<Revision> revisions;
    std::string problem;
};

Chain readChain(const std::shared_ptr<const SavedFile>& file)
{
    Chain chain;
    std::set<std::uint64_t> offsets;
    try {
        std::optional<std::uint64_t> at = lastStartxref(*file);
        const std::uint64_t size = file->length();
        SectionReader reader(file);
        while (at) {
            if (*at >= size)
                throw std::runtime_error("/Prev " + std::to_string(*at) + " points past the end of the file");
            if (!offsets.insert(*at).second)
                throw std::runtime_error("/Prev " + std::to_string(*at) + " names a section of the chain again");
            if (chain.sections.size() >= maxSections)
                throw std::runtime_error("more than " + std::to_string(maxSections) + " sections");
            chain.sections.push_back(reader.read(*at));
            at = chain.sections.back().prev;
        }
    } catch (const std::exception& e) {
        chain.sections.clear();
        chain.problem = std::string("the chain of cross-reference sections cannot be followed: ") + e.what();
        return chain;
    }
    for (const auto& section : chain.sections) {
        if (section.startxref && offsets.count(*section.startxref) != 0)
            chain.revisions.push_back(section.revision);
    }
    auto& revisions = chain.revisions;
    std::sort(revisions.begin(), revisions.end(),
              [](const Revision& a, const Revision& b) { return a.eofEnd < b.eofEnd; });
    revisions.erase(std::unique(revisions.begin(), revisions.end(),
                                [](const Revision& a, const Revision& b) { return a.eofEnd == b.eofEnd; }),
                    revisions.end());
    if (revisions.empty())
        chain.problem = "no section of the chain ends a revision";
    return chain;
}

// ---- What an update changed ----------------------------------------------------

std::unique_ptr<QPDF> readStrictly(const std::shared_ptr<const SavedFile>& file, std::uint64_t length)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->setAttemptRecovery(false);
    pdf->processInputSource(std::make_shared<SavedFileInput>(file, "the file", length));
    return pdf;
}

bool isName(QPDFObjectHandle object, const char* name)
{
    return object.isName() && object.getName() == name;
}

// The dictionary of a stream, or the object itself.
QPDFObjectHandle dictionaryOf(QPDFObjectHandle object)
{
    return object.isStream() ? object.getDict() : object;
}

// Visits what `start` reaches; `enter` is asked once for each indirect object
// met and the walk goes through it only when it answers true.
void walk(const std::vector<QPDFObjectHandle>& start, const std::function<bool(QPDFObjectHandle)>& enter)
{
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> pending(start.rbegin(), start.rend());
    while (!pending.empty()) {
        QPDFObjectHandle object = pending.back();
        pending.pop_back();
        if (object.isIndirect() && (!seen.insert(object.getObjGen()).second || !enter(object)))
            continue;
        object = dictionaryOf(object);
        if (object.isArray()) {
            for (int i = object.getArrayNItems() - 1; i >= 0; --i)
                pending.push_back(object.getArrayItem(i));
        } else if (object.isDictionary()) {
            for (const auto& key : object.getKeys())
                pending.push_back(object.getKey(key));
        }
    }
}

// The numbers of the indirect objects that an object's own body refers to.
void referencesOf(QPDFObjectHandle object, std::set<int>& numbers)
{
    std::vector<QPDFObjectHandle> pending{dictionaryOf(object)};
    while (!pending.empty()) {
        QPDFObjectHandle item = pending.back();
        pending.pop_back();
        if (item.isArray()) {
            for (int i = 0; i < item.getArrayNItems(); ++i) {
                auto element = item.getArrayItem(i);
                if (element.isIndirect())
                    numbers.insert(element.getObjectID());
                else
                    pending.push_back(element);
            }
        } else if (item.isDictionary()) {
            for (const auto& key : item.getKeys()) {
                auto value = item.getKey(key);
                if (value.isIndirect())
                    numbers.insert(value.getObjectID());
                else
                    pending.push_back(value);
            }
        }
    }
}

// The pages in order (the page tree walked with a bound on its size).
std::vector<QPDFObjectHandle> pagesOf(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> pages;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> pending{pdf.getRoot().getKey("/Pages")};
    while (!pending.empty() && seen.size() < 1000000) {
        auto node = pending.back();
        pending.pop_back();
        if (!node.isDictionary() || (node.isIndirect() && !seen.insert(node.getObjGen()).second))
            continue;
        auto kids = node.getKey("/Kids");
        if (kids.isArray()) {
            for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
                pending.push_back(kids.getArrayItem(i));
        } else {
            pages.push_back(node);
        }
    }
    return pages;
}

// An object's text with stream data: equal texts are equal objects.
std::string bodyOf(QPDFObjectHandle object)
{
    if (!object.isStream())
        return object.unparseResolved();
    auto data = object.getRawStreamData();
    return object.getDict().unparse() + "stream" +
           std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// The keys whose values differ between two dictionaries (either may be null).
std::vector<std::string> differingKeys(QPDFObjectHandle before, QPDFObjectHandle after)
{
    std::set<std::string> keys;
    for (auto* d : {&before, &after}) {
        if (d->isDictionary()) {
            for (const auto& key : d->getKeys())
                keys.insert(key);
        }
    }
    std::vector<std::string> differing;
    for (const auto& key : keys) {
        auto a = before.isDictionary() ? before.getKey(key) : QPDFObjectHandle::newNull();
        auto b = after.isDictionary() ? after.getKey(key) : QPDFObjectHandle::newNull();
        if (a.unparse() != b.unparse())
            differing.push_back(key);
    }
    return differing;
}

// Whether `after` holds every item of `before` and otherwise only objects numbered in `added`.
bool onlyGained(QPDFObjectHandle before, QPDFObjectHandle after, const std::set<int>& added)
{
    if (!after.isArray() || (!before.isArray() && !before.isNull()))
        return false;
    std::multiset<std::string> items;
    for (int i = 0; before.isArray() && i < before.getArrayNItems(); ++i)
        items.insert(before.getArrayItem(i).unparse());
    for (int i = 0; i < after.getArrayNItems(); ++i) {
        auto item = after.getArrayItem(i);
        auto found = items.find(item.unparse());
        if (found != items.end())
            items.erase(found);
        else if (!item.isIndirect() || added.count(item.getObjectID()) == 0)
            return false;
    }
    return items.empty();
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// What the signed revision is made of, by object number.
struct SignedRevision {
    std::map<int, std::set<int>> defined;  // number -> generations
    std::set<int> referenced;
    std::int64_t size = 0;
    std::map<int, std::string> roles;      // what an object is, for a reader
    std::set<int> storeOnly;               // held by /DSS or /Extensions alone

    bool claims(int number) const
    {
        return number < size || defined.count(number) != 0 || referenced.count(number) != 0;
    }
};

void addRole(SignedRevision& s, QPDFObjectHandle object, const std::string& role)
{
    if (object.isIndirect())
        s.roles.emplace(object.getObjectID(), role);
}

SignedRevision signedRevisionOf(QPDF& pdf)
{
    SignedRevision s;
    for (const auto& [og, entry] : pdf.getXRefTable()) {
        s.defined[og.getObj()].insert(og.getGen());
        referencesOf(pdf.getObject(og), s.referenced);
    }
    auto trailer = pdf.getTrailer();
    referencesOf(trailer, s.referenced);
    if (trailer.getKey("/Size").isInteger())
        s.size = trailer.getKey("/Size").getIntValue();

    auto root = trailer.getKey("/Root");
    addRole(s, root, "document catalog");
    addRole(s, trailer.getKey("/Info"), "document information");
    auto form = root.getKey("/AcroForm");
    addRole(s, form, "form");
    addRole(s, form.getKey("/Fields"), "form fields");
    addRole(s, root.getKey("/DSS"), "security store");
    auto pages = pagesOf(pdf);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string page = "page " + std::to_string(i + 1);
        addRole(s, pages[i], page);
        auto contents = pages[i].getKey("/Contents");
        addRole(s, contents, page + " content");
        for (int c = 0; contents.isArray() && c < contents.getArrayNItems(); ++c)
            addRole(s, contents.getArrayItem(c), page + " content");
        addRole(s, pages[i].getKey("/Resources"), page + " resources");
        auto annots = pages[i].getKey("/Annots");
        addRole(s, annots, page + " annotations");
        for (int a = 0; annots.isArray() && a < annots.getArrayNItems(); ++a)
            addRole(s, annots.getArrayItem(a), page + " annotation");
    }
    walk({root.getKey("/Pages")}, [&](QPDFObjectHandle node) {
        if (!node.isDictionary() || !node.getKey("/Kids").isArray())
            return false;
        addRole(s, node, "page tree");
        return true;
    });

    // Objects of the store that nothing else in the document reaches.
    std::set<int> store, document;
    walk({root.getKey("/DSS"), root.getKey("/Extensions")}, [&](QPDFObjectHandle object) {
        store.insert(object.getObjectID());
        return true;
    });
    std::vector<QPDFObjectHandle> rest{trailer.getKey("/Info")};
    for (const auto& key : root.getKeys()) {
        if (key != "/DSS" && key != "/Extensions")
            rest.push_back(root.getKey(key));
    }
    walk(rest, [&](QPDFObjectHandle object) {
        document.insert(object.getObjectID());
        return true;
    });
    for (int number : store) {
        if (document.count(number) == 0)
            s.storeOnly.insert(number);
    }
    return s;
}

// The fields of a form, kids included.
std::vector<QPDFObjectHandle> fieldsOf(QPDFObjectHandle form)
{
    std::vector<QPDFObjectHandle> fields;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> pending{form.getKey("/Fields")};
    while (!pending.empty()) {
        auto item = pending.back();
        pending.pop_back();
        if (item.isIndirect() && !seen.insert(item.getObjGen()).second)
            continue;
        if (item.isDictionary()) {
            fields.push_back(item);
            item = item.getKey("/Kids");
        }
        for (int i = 0; item.isArray() && i < item.getArrayNItems(); ++i)
            pending.push_back(item.getArrayItem(i));
    }
    return fields;
}

// A field that holds a signature or a document time-stamp.
bool isSignatureField(QPDFObjectHandle field)
{
    auto value = field.getKey("/V");
    auto type = value.getKey("/Type");
    return isName(field.getKey("/FT"), "/Sig") && value.isDictionary() && value.getKey("/ByteRange").isArray() &&
           value.getKey("/Contents").isString() &&
           (type.isNull() || isName(type, "/Sig") || isName(type, "/DocTimeStamp"));
}

// The document as it stood at one revision.
struct View {
    std::unique_ptr<QPDF> pdf;
    std::string problem;
    std::set<int> numbers;  // the numbers it defines
};

std::string reference(int number, int generation)
{
    return std::to_string(number) + " " + std::to_string(generation) + " R";
}

// The change texts of one signature, each once, in order.
class ChangeList {
public:
    void add(const std::string& change)
    {
        if (seen_.insert(change).second)
            changes_.push_back(change);
    }
    std::vector<std::string> take()
    {
        if (changes_.size() > shownChanges) {
            const std::size_t more = changes_.size() - shownChanges;
            changes_.resize(shownChanges);
            changes_.push_back("and " + std::to_string(more) + " more change" + (more == 1 ? "" : "s"));
        }
        return std::move(changes_);
    }

private:
    std::vector<std::string> changes_;
    std::set<std::string> seen_;
};

} // namespace

std::vector<Revision> findRevisions(const std::shared_ptr<const SavedFile>& file)
{
    return readChain(file).revisions;
}

struct LaterChanges::Impl {
    std::shared_ptr<const SavedFile> file;
    Chain chain;
    std::map<std::size_t, View> views;  // by revision, from 0
    std::optional<std::vector<std::string>> tail;
    std::uint64_t lastNonBlank = 0;     // just after the file's last byte that is not blank

    View& view(std::size_t revision)
    {
        auto found = views.find(revision);
        if (found != views.end())
            return found->second;
        View& v = views[revision];
        try {
            v.pdf = readStrictly(file, chain.revisions.at(revision).end);
            for (const auto& [og, entry] : v.pdf->getXRefTable())
                v.numbers.insert(og.getObj());
        } catch (const std::exception& e) {
            v.pdf.reset();
            v.problem = e.what();
        }
        return v;
    }

    // The entries of the update that makes revision `revision`, by number.
    std::map<int, XrefEntry> entriesOf(std::size_t revision) const
    {
        const std::uint64_t from = revision == 0 ? 0 : chain.revisions[revision - 1].end;
        const std::uint64_t to = chain.revisions[revision].end;
        std::map<int, XrefEntry> entries;
        for (const auto& section : chain.sections) {
            if (section.offset < from || section.offset >= to)
                continue;
            for (const auto& entry : section.entries) {
                auto& kept = entries[entry.number];
                if (kept.type == 0)
                    kept = entry;
            }
        }
        return entries;
    }

    // The update's own cross-reference streams and the object streams its entries use.
    std::set<int> structureOf(std::size_t revision, const std::map<int, XrefEntry>& entries) const
    {
        const std::uint64_t from = chain.revisions[revision - 1].end;
        const std::uint64_t to = chain.revisions[revision].end;
        std::set<int> numbers;
        for (const auto& section : chain.sections) {
            if (section.offset >= from && section.offset < to && section.streamNumber)
                numbers.insert(*section.streamNumber);
        }
        for (const auto& [number, entry] : entries) {
            if (entry.type == 2 && entry.field <= INT32_MAX)
                numbers.insert(static_cast<int>(entry.field));
        }
        return numbers;
    }

    std::string described(const SignedRevision& s, int number, int generation, QPDF* pdf) const
    {
        std::string text = "object " + reference(number, generation);
        auto role = s.roles.find(number);
        if (role != s.roles.end())
            return text + " (" + role->second + ")";
        try {
            auto type = dictionaryOf(pdf->getObject(number, generation)).getKey("/Type");
            if (type.isName())
                text += " (" + type.getName() + ")";
        } catch (const std::exception&) {
        }
        return text;
    }

    void classify(const SignedRevision& s, std::size_t revision, ChangeList& changes)
    {
        View& before = view(revision - 1);
        View& now = view(revision);
        if (!before.pdf || !now.pdf) {
            changes.add("revision " + std::to_string(revision + 1) + " cannot be read without repair: " +
                        (now.pdf ? before.problem : now.problem));
            return;
        }
        try {
            classifyUpdate(s, revision, *before.pdf, before.numbers, *now.pdf, changes);
        } catch (const std::exception& e) {
            changes.add("revision " + std::to_string(revision + 1) + " cannot be read: " + e.what());
        }
    }

    void classifyUpdate(const SignedRevision& s, std::size_t revision, QPDF& prev, const std::set<int>& prevNumbers,
                        QPDF& cur, ChangeList& changes)
    {
        const auto entries = entriesOf(revision);
        const auto structure = structureOf(revision, entries);
        auto prevTrailer = prev.getTrailer(), curTrailer = cur.getTrailer();
        auto prevRoot = prevTrailer.getKey("/Root"), root = curTrailer.getKey("/Root");
        if (prevRoot.getObjGen() != root.getObjGen())
            changes.add("the document catalog was replaced by object " +
                        reference(root.getObjectID(), root.getGeneration()));
        if (prevTrailer.getKey("/Info").unparse() != curTrailer.getKey("/Info").unparse())
            changes.add("the document information (/Info) was replaced");

        // The signatures and document time-stamps this update adds: their
        // fields, widgets and values.
        auto form = root.getKey("/AcroForm"), prevForm = prevRoot.getKey("/AcroForm");
        std::set<int> added;
        std::vector<QPDFObjectHandle> addedParts;
        for (auto& field : fieldsOf(form)) {
            if (!field.isIndirect() || prevNumbers.count(field.getObjectID()) != 0 || !isSignatureField(field))
                continue;
            std::vector<QPDFObjectHandle> parts{field, field.getKey("/V")};
            auto kids = field.getKey("/Kids");
            for (int i = 0; kids.isArray() && i < kids.getArrayNItems(); ++i)
                parts.push_back(kids.getArrayItem(i));
            for (auto& part : parts) {
                if (part.isIndirect() && prevNumbers.count(part.getObjectID()) == 0) {
                    added.insert(part.getObjectID());
                    addedParts.push_back(part);
                }
            }
        }

        // What may come with them: the store, the catalog's /Extensions and
        // what the new signatures hold, through objects the signed revision
        // does not claim or held by its own store alone.
        std::set<int> allowed;
        std::vector<QPDFObjectHandle> allowedStart{root.getKey("/DSS"), root.getKey("/Extensions")};
        allowedStart.insert(allowedStart.end(), addedParts.begin(), addedParts.end());
        walk(allowedStart, [&](QPDFObjectHandle object) {
            if (s.claims(object.getObjectID()) && s.storeOnly.count(object.getObjectID()) == 0)
                return false;
            allowed.insert(object.getObjectID());
            return true;
        });
        // What the document itself reaches, leaving out the store and the new signatures.
        std::set<int> reached;
        std::vector<QPDFObjectHandle> documentStart{curTrailer.getKey("/Info")};
        for (const auto& key : root.getKeys()) {
            if (key != "/DSS" && key != "/Extensions")
                documentStart.push_back(root.getKey(key));
        }
        walk(documentStart, [&](QPDFObjectHandle object) {
            if (added.count(object.getObjectID()) != 0)
                return false;
            reached.insert(object.getObjectID());
            return true;
        });

        // The containers that gain a new signature: the form, its /Fields and the pages' /Annots.
        std::map<int, std::pair<QPDFObjectHandle, QPDFObjectHandle>> arrays;  // number -> (before, after)
        auto prevPages = pagesOf(prev), pages = pagesOf(cur);
        std::map<QPDFObjGen, QPDFObjectHandle> prevPageOf;
        for (auto& page : prevPages)
            prevPageOf.emplace(page.getObjGen(), page);
        for (auto& page : pages) {
            auto annots = page.getKey("/Annots");
            auto old = prevPageOf.count(page.getObjGen()) != 0 ? prevPageOf[page.getObjGen()].getKey("/Annots")
                                                               : QPDFObjectHandle::newNull();
            if (annots.isIndirect())
                arrays.emplace(annots.getObjectID(), std::make_pair(old, annots));
        }
        if (form.getKey("/Fields").isIndirect())
            arrays.emplace(form.getKey("/Fields").getObjectID(),
                           std::make_pair(prevForm.getKey("/Fields"), form.getKey("/Fields")));

        for (const auto& [number, entry] : entries) {
            if (number == 0)
                continue;
            const auto signedGenerations = s.defined.find(number);
            const bool claimed = s.claims(number);
            if (entry.type == 0) {
                if (signedGenerations != s.defined.end())
                    changes.add(described(s, number, *signedGenerations->second.rbegin(), &prev) + " was deleted");
                continue;
            }
            const int generation = entry.type == 1 ? entry.generation : 0;
            if (claimed && signedGenerations == s.defined.end()) {
                changes.add("object " + reference(number, generation) +
                            (s.referenced.count(number) != 0 ? " (defined at a number the signed revision refers to)"
                                                             : " (at a number below the signed revision's /Size)") +
                            " was added");
                continue;
            }
            if (claimed && signedGenerations->second.count(generation) == 0) {
                changes.add(described(s, number, *signedGenerations->second.rbegin(), &prev) +
                            " was redefined with generation " + std::to_string(generation));
                continue;
            }
            auto object = cur.getObject(number, generation);
            auto old =
                prevNumbers.count(number) != 0 ? prev.getObject(number, generation) : QPDFObjectHandle::newNull();
            if (!old.isNull() && bodyOf(old) == bodyOf(object))
                continue;
            const std::string what = described(s, number, generation, &cur);

            if (number == root.getObjectID() && number == prevRoot.getObjectID()) {
                std::vector<std::string> keys;
                for (const auto& key : differingKeys(prevRoot, root)) {
                    if (key == "/DSS" || key == "/Extensions")
                        continue;
                    if (key == "/AcroForm" && (form.isIndirect() || formKeys(prevForm, form, added).empty()))
                        continue;
                    keys.push_back(key);
                }
                if (!keys.empty())
                    changes.add(what + " was changed: " + joined(keys));
                continue;
            }
            if (prevPageOf.count(object.getObjGen()) != 0) {
                std::vector<std::string> keys;
                for (const auto& key : differingKeys(prevPageOf[object.getObjGen()], object)) {
                    if (key == "/Annots" &&
                        onlyGained(prevPageOf[object.getObjGen()].getKey("/Annots"), object.getKey("/Annots"), added))
                        continue;
                    keys.push_back(key);
                }
                if (!keys.empty())
                    changes.add(what + " was changed: " + joined(keys));
                continue;
            }
            if (form.isIndirect() && number == form.getObjectID()) {
                auto keys = formKeys(prevForm, form, added);
                if (!keys.empty())
                    changes.add(what + " was changed: " + joined(keys));
                continue;
            }
            if (arrays.count(number) != 0) {
                if (!onlyGained(arrays[number].first, arrays[number].second, added))
                    changes.add(what + " was replaced");
                continue;
            }
            if (allowed.count(number) != 0 && reached.count(number) == 0)
                continue;
            if (!claimed && structure.count(number) != 0 && allowed.count(number) == 0 && reached.count(number) == 0 &&
                !referredToIn(cur, entries, number))
                continue;
            changes.add(what + (claimed ? " was replaced" : " was added"));
        }
    }

    // The keys of a form that differ other than /Fields gaining new signatures and /SigFlags.
    static std::vector<std::string> formKeys(QPDFObjectHandle before, QPDFObjectHandle after,
                                             const std::set<int>& added)
    {
        std::vector<std::string> keys;
        for (const auto& key : differingKeys(before, after)) {
            if (key == "/SigFlags")
                continue;
            if (key == "/Fields" && onlyGained(before.isDictionary() ? before.getKey("/Fields") : before,
                                               after.getKey("/Fields"), added))
                continue;
            keys.push_back(key);
        }
        return keys;
    }

    // Whether an object of the update (or its trailer) refers to `number`.
    static bool referredToIn(QPDF& pdf, const std::map<int, XrefEntry>& entries, int number)
    {
        std::set<int> numbers;
        referencesOf(pdf.getTrailer(), numbers);
        for (const auto& [n, entry] : entries) {
            if (n != number && entry.type != 0)
                referencesOf(pdf.getObject(n, entry.type == 1 ? entry.generation : 0), numbers);
        }
        return numbers.count(number) != 0;
    }

    // Bytes after the last revision, and a file that needs repair to open.
    const std::vector<std::string>& tailChanges()
    {
        if (tail)
            return *tail;
        tail.emplace();
        const std::uint64_t end = chain.revisions.empty() ? 0 : chain.revisions.back().end;
        if (!chain.revisions.empty() && lastNonBlank > end) {
            const std::uint64_t count = lastNonBlank - end;
            tail->push_back(std::to_string(count) + (count == 1 ? " byte" : " bytes") +
                            " after the end of the last revision");
            std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, 16 * tailWindow)), '\0');
            if (file->readAt(end, bytes.data(), bytes.size())) {
                for (const auto& object : objectsIn(bytes))
                    tail->push_back("object " + object + " was appended without a cross-reference section");
            }
        }
        try {
            readStrictly(file, file->length());
        } catch (const std::exception&) {
            tail->push_back("the file opens only after repair");
        }
        return *tail;
    }

    // The "N G obj" headers in some bytes, as "N G R" (a few, then a count).
    static std::vector<std::string> objectsIn(const std::string& bytes)
    {
        std::vector<std::string> objects;
        std::size_t more = 0;
        for (std::size_t at = bytes.find("obj"); at != std::string::npos; at = bytes.find("obj", at + 3)) {
            if (at + 3 < bytes.size() && !isSpace(bytes[at + 3]) && bytes[at + 3] != '<' && bytes[at + 3] != '[' &&
                bytes[at + 3] != '(' && bytes[at + 3] != '/')
                continue;
            std::size_t p = at;
            auto digitsBefore = [&](std::size_t& q) {
                const std::size_t end = q;
                while (q > 0 && isDigit(bytes[q - 1]))
                    --q;
                return end > q && end - q <= 10 ? bytes.substr(q, end - q) : std::string();
            };
            auto spacesBefore = [&](std::size_t& q) {
                const std::size_t end = q;
                while (q > 0 && isSpace(bytes[q - 1]))
                    --q;
                return end > q;
            };
            if (!spacesBefore(p))
                continue;
            const std::string generation = digitsBefore(p);
            if (generation.empty() || !spacesBefore(p))
                continue;
            const std::string number = digitsBefore(p);
            if (number.empty() || (p > 0 && !isSpace(bytes[p - 1])))
                continue;
            if (objects.size() < 5)
                objects.push_back(number + " " + generation + " R");
            else
                ++more;
        }
        if (more > 0)
            objects.back() += " and " + std::to_string(more) + " more objects";
        return objects;
    }

    std::vector<std::string> after(std::uint64_t signedEnd)
    {
        ChangeList changes;
        if (signedEnd >= lastNonBlank)
            return {};
        std::optional<std::size_t> signedRevision;
        for (std::size_t i = 0; i < chain.revisions.size(); ++i) {
            if (chain.revisions[i].endsAt(signedEnd))
                signedRevision = i;
        }
        if (chain.revisions.empty()) {
            changes.add("what follows it cannot be told apart: " + chain.problem);
        } else if (!signedRevision) {
            changes.add("its signed range ends inside a revision: what follows it cannot be told apart");
        } else {
            View& signedView = view(*signedRevision);
            if (!signedView.pdf) {
                changes.add("the document as it stood at the signature cannot be read: " + signedView.problem);
            } else {
                std::optional<SignedRevision> s;
                try {
                    s = signedRevisionOf(*signedView.pdf);
                } catch (const std::exception& e) {
                    changes.add(std::string("the document as it stood at the signature cannot be read: ") + e.what());
                }
                for (std::size_t r = *signedRevision + 1; s && r < chain.revisions.size(); ++r)
                    classify(*s, r, changes);
            }
        }
        for (const auto& change : tailChanges())
            changes.add(change);
        return changes.take();
    }
};

LaterChanges::LaterChanges(std::shared_ptr<const SavedFile> file) : impl_(std::make_unique<Impl>())
{
    impl_->file = std::move(file);
    impl_->chain = readChain(impl_->file);
    // Trailing white space and NULs after the last revision are tolerated.
    std::uint64_t end = impl_->file->length();
    char block[4096];
    for (bool blank = true; blank && end > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end, sizeof block));
        if (!impl_->file->readAt(end - n, block, n))
            break;
        std::size_t i = n;
        while (i > 0 && isSpace(block[i - 1]))
            --i;
        blank = i == 0;
        end -= n - i;
    }
    impl_->lastNonBlank = end;
}

LaterChanges::~LaterChanges() = default;

const std::vector<Revision>& LaterChanges::revisions() const
{
    return impl_->chain.revisions;
}

std::vector<std::string> LaterChanges::after(std::uint64_t signedEnd)
{
    return impl_->after(signedEnd);
}

} // namespace hoststandin::pdf
