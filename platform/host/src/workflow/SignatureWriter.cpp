/*
 * Adds a signature or a document time-stamp to a PDF as an incremental update, in three calls made
 * in order. prepare picks or creates a signature field and builds the /Sig or /DocTimeStamp
 * dictionary with placeholder /ByteRange and /Contents. write sets the field's /V and renders the
 * update with that dictionary's text replaced by fixed-width placeholders. It then finds the hex
 * room, patches the real /ByteRange in place without moving a byte, and writes the original
 * followed by the update. embed finally puts the handler's value as hex into the reserved room of
 * the saved file, at the offset write recorded.
 */
#include "workflow/SignatureWriter.h"

#include "pdf/IncrementalWriter.h"
#include "pdf/PageTree.h"
#include "pdf/PdfError.h"
#include "pdf/SignatureFields.h"


#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <fcntl.h>
#include <unistd.h>

namespace hoststandin::pdf {
namespace {

// Fixed-width placeholder so that the real offsets can be put in later
// without moving any byte: four numbers of up to ten digits each.
const char* const byteRangePlaceholder = "[0 0000000000 0000000000 0000000000]";

QPDFObjectHandle widgetOf(QPDFObjectHandle field)
{
    // A field merged with its widget is returned as is; otherwise the first of its kids, else the
    // field itself.
    if (field.getKey("/Subtype").isName() && field.getKey("/Subtype").getName() == "/Widget")
        return field;
    auto kids = field.getKey("/Kids");
    if (kids.isArray() && kids.getArrayNItems() > 0)
        return kids.getArrayItem(0);
    return field;
}

QPDFObjectHandle ensureForm(QPDF& pdf)
{
    auto root = pdf.getRoot();
    auto form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
        form = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        root.replaceKey("/AcroForm", form);
    }
    if (!form.getKey("/Fields").isArray())
        form.replaceKey("/Fields", QPDFObjectHandle::newArray());
    // 3 sets both SigFlags bits of the PDF standard, SignaturesExist (1) and AppendOnly (2).
    form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
    return form;
}

std::string uniqueFieldName(QPDF& pdf)
{
    auto fields = allSignatureFields(pdf);
    std::set<std::string> taken;
    for (auto& field : fields)
        taken.insert(fieldName(field));
    // Starts at one past the field count and counts up: with Signature1 and Signature2 present it
    // tries Signature3 first, and Signature4 if that is taken.
    for (std::size_t n = fields.size() + 1;; ++n) {
        std::string candidate = "Signature" + std::to_string(n);
        if (taken.count(candidate) == 0)
            return candidate;
    }
}

QPDFObjectHandle newField(QPDF& pdf, const std::string& name, const FieldPlacement& placement)
{
    // Only the pages up to the one asked for are read (all of them to say
    // that it does not exist).
    const int pageNumber = placement.page.value_or(1);
    std::size_t pages = 0;
    auto page = QPDFObjectHandle::newNull();
    // pageAt also reports the number of pages read; for a page number below 1 they are all
    // counted, so the message can say how many there are, as in "page 5 does not exist (the
    // document has 3)".
    if (pageNumber >= 1)
        page = pageAt(pdf, static_cast<std::size_t>(pageNumber - 1), &pages);
    else
        pages = pageCount(pdf);
    if (page.isNull() && pages == 0)
        throw PdfError("the document has no page to put a signature field on");
    if (page.isNull())
        throw PdfError("page " + std::to_string(pageNumber) + " does not exist (the document has " +
                       std::to_string(pages) + ")");

    auto field = QPDFObjectHandle::newDictionary();
    field.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
    field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
    field.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    field.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
    auto rect = QPDFObjectHandle::newArray();
    // An invisible field gets the rectangle [0 0 0 0].
    for (double v : placement.page ? placement.rect : std::array<double, 4>{})
        rect.appendItem(QPDFObjectHandle::newReal(v, 2, true));
    field.replaceKey("/Rect", rect);
    // Printed and locked; an invisible field is also hidden.
    field.replaceKey("/F", QPDFObjectHandle::newInteger(placement.page ? 132 : 134));
    field.replaceKey("/P", page);
    field = pdf.makeIndirectObject(field);

    auto annots = page.getKey("/Annots");
    if (!annots.isArray()) {
        annots = QPDFObjectHandle::newArray();
        page.replaceKey("/Annots", annots);
    }
    annots.appendItem(field);
    // The field is both the page's annotation and an entry of the form's /Fields.
    ensureForm(pdf).getKey("/Fields").appendItem(field);
    return field;
}

// The dictionary's text without /ByteRange and /Contents, which follow as
// placeholders of fixed width.
std::string signatureBody(QPDFObjectHandle signature, std::size_t reserved)
{
    // A shallow copy, so removing the keys leaves the dictionary in the document unchanged.
    auto copy = signature.shallowCopy();
    copy.removeKey("/ByteRange");
    copy.removeKey("/Contents");
    std::string text = copy.unparse();
    // The last ">>" closes the outer dictionary itself; nested ones close earlier. The text is cut
    // there, the placeholders appended, and the dictionary closed again.
    auto close = text.rfind(">>");
    if (close == std::string::npos)
        throw PdfError("cannot write the signature dictionary");
    text.erase(close);
    // Each reserved byte takes two hex digits: 8192 reserved bytes become 16384 zeros.
    text += " /ByteRange " + std::string(byteRangePlaceholder) + " /Contents <" + std::string(2 * reserved, '0') +
            "> >>";
    return text;
}

void writeAll(int fd, const std::string& bytes, const std::string& path)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // An interrupted write is retried; any other failure, or a write of zero bytes, throws,
        // and a partial write resumes after the bytes written.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw PdfError("cannot write " + path + ": " + std::strerror(errno));
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The file is made durable once, when the finished output is committed
    // (fsync before the rename). Here the write-out of the bulk only starts,
    // so the disk works while the handler signs instead of after it.
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

} // namespace

PreparedSignature SignatureWriter::prepare(PdfDocument& doc, SignatureType type, const std::string& handlerName,
                                           const FieldPlacement& placement, const std::string& pdfDateText)
{
    QPDF& pdf = doc.qpdf();
    PreparedSignature prepared;

    for (auto& field : allSignatureFields(pdf)) {
        bool named = !placement.fieldName.empty() && fieldName(field) == placement.fieldName;
        // A visible placement without a name asks for a new field where it says.
        bool firstFree = placement.fieldName.empty() && !placement.page && !field.getKey("/V").isDictionary();
        if (!named && !firstFree)
            continue;
        // Only a named field can reach this while signed, since the first-free test excludes
        // signed fields.
        if (field.getKey("/V").isDictionary())
            throw PdfError("the field " + placement.fieldName + " is already signed");
        prepared.field = field;
        break;
    }
    if (!prepared.field.isInitialized()) {
        std::string name = placement.fieldName.empty() ? uniqueFieldName(pdf) : placement.fieldName;
        prepared.field = newField(pdf, name, placement);
    } else {
        ensureForm(pdf);
    }
    prepared.widget = widgetOf(prepared.field);
    prepared.name = fieldName(prepared.field);
    auto rect = prepared.widget.getKey("/Rect");
    // Visible only when the rectangle has positive width and height.
    if (rect.isRectangle()) {
        auto r = rect.getArrayAsRectangle();
        prepared.visible = r.urx - r.llx > 0 && r.ury - r.lly > 0;
    }

    std::string handlerAtom = "/" + handlerName;
    auto signature = QPDFObjectHandle::newDictionary();
    bool isSignature = type == SignatureType::Signature;
    signature.replaceKey("/Type", QPDFObjectHandle::newName(isSignature ? "/Sig" : "/DocTimeStamp"));
    signature.replaceKey("/Filter", QPDFObjectHandle::newName(handlerAtom));
    signature.replaceKey("/SubFilter",
                         QPDFObjectHandle::newName(isSignature ? "/ETSI.CAdES.detached" : "/ETSI.RFC3161"));
    // Only a signature carries /M; a document time-stamp's time is the token's own.
    if (isSignature)
        signature.replaceKey("/M", QPDFObjectHandle::newString(pdfDateText));
    // The name is unparsed through newName so that it is written as a valid PDF name inside the
    // parsed text.
    signature.replaceKey("/Prop_Build", QPDFObjectHandle::parse("<< /Filter << /Name " +
                                                                QPDFObjectHandle::newName(handlerAtom).unparse() +
                                                                " >> /App << /Name /pdfhost >> >>"));
    // Placeholders only: write replaces the dictionary's whole text through signatureBody.
    signature.replaceKey("/ByteRange", QPDFObjectHandle::parse(byteRangePlaceholder));
    signature.replaceKey("/Contents", QPDFObjectHandle::newString(""));
    // The field gets its /V only when the update is written: while the
    // handler answers the size request it must see the document's earlier
    // signatures only.
    prepared.signature = pdf.makeIndirectObject(signature);
    return prepared;
}

WrittenSignature SignatureWriter::write(PdfDocument& doc, const PreparedSignature& prepared, std::size_t reserved,
                                        int fd, const std::string& path)
{
    // The handler's size must lie between 1 and maxReserved.
    if (reserved == 0 || reserved > maxReserved)
        throw PdfError("the security handler asked for " + std::to_string(reserved) +
                       " bytes of signature room; at most " + std::to_string(maxReserved) + " are allowed");
    QPDFObjectHandle field = prepared.field;
    field.replaceKey("/V", prepared.signature);
    QPDFObjGen og = prepared.signature.getObjGen();
    // The update writes this text instead of the serialised dictionary, so the placeholders'
    // widths are known exactly.
    IncrementalWriter::Overrides overrides{{og, signatureBody(prepared.signature, reserved)}};
    auto update = IncrementalWriter::build(doc.qpdf(), doc.original(), overrides, doc.objectsRead());
    // Offsets below are file offsets; the update follows the original's last byte.
    const std::size_t base = update.previousLength;
    std::string& bytes = update.bytes;
    const std::size_t fileSize = base + bytes.size();

    // offsets holds file offsets, so base is subtracted to index into bytes; at throws if the
    // object was not written.
    std::size_t objectStart = update.offsets.at(og) - base;
    // Both searches start at the signature object, so keys of earlier objects cannot match.
    std::size_t rangeAt = bytes.find("/ByteRange [", objectStart);
    std::size_t contentsAt = bytes.find("/Contents <", objectStart);
    if (rangeAt == std::string::npos || contentsAt == std::string::npos)
        throw PdfError("cannot place the signature dictionary");
    // "/Contents <" is 11 characters, so contentsAt + 10 is the '<'; with 4 bytes reserved the
    // digits run from lt + 1 to lt + 8 and gt is lt + 9.
    std::size_t lt = contentsAt + 10;
    std::size_t gt = lt + 1 + 2 * reserved;
    if (gt >= bytes.size() || bytes[lt] != '<' || bytes[gt] != '>')
        throw PdfError("cannot place the signature dictionary");

    WrittenSignature written;
    written.reserved = reserved;
    // The offset of the first hex digit, where embed writes the value.
    written.contentsOffset = base + lt + 1;
    // The two ranges cover every byte but the "<…>" run: with base 1000, lt 200 and 4 bytes
    // reserved they are [0, 1200) and from 1210 to the end.
    written.byteRange = {{0, base + lt}, {base + gt + 1, fileSize - (base + gt + 1)}};

    std::string range = "[0 " + std::to_string(base + lt) + " " + std::to_string(base + gt + 1) + " " +
                        std::to_string(fileSize - (base + gt + 1));
    std::size_t width = std::strlen(byteRangePlaceholder);
    // The placeholder is 36 characters wide; "[0 " and three numbers of up to ten digits take at
    // most 35, which leaves room for the "]". The remainder is padded with spaces before it.
    if (range.size() + 1 > width)
        throw PdfError("the document is too large to be signed");
    range += std::string(width - range.size() - 1, ' ') + "]";
    // "/ByteRange " is 11 characters, so the replacement starts at '['; being exactly as wide, it
    // moves no offset.
    bytes.replace(rangeAt + 11, width, range);

    // The original revision is copied as it is, never held in memory whole,
    // from its %PDF- header on: offsets and /ByteRange count from there, so
    // that every reader finds the same bytes at them.
    if (!doc.original()->copyTo(fd))
        throw PdfError("cannot write " + path + ": " + std::strerror(errno));
    writeAll(fd, bytes, path);
    doc.setSavedFile(std::make_shared<SavedFile>(path, true));
    return written;
}

void SignatureWriter::embed(SavedFile& file, const WrittenSignature& written, const unsigned char* value,
                            std::size_t length)
{
    // An empty or null value is refused before anything is written.
    if (value == nullptr || length == 0)
        throw PdfError("the security handler produced no signature value");
    // A shorter value leaves the rest of the room as zero digits, which pad it.
    if (length > written.reserved)
        throw PdfError("the signature value (" + std::to_string(length) + " bytes) is larger than the space reserved for it (" +
                       std::to_string(written.reserved) + " bytes)");
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        // Upper-case hex, high nibble first: 0xA7 becomes "A7".
        hex.push_back(digits[value[i] >> 4]);
        hex.push_back(digits[value[i] & 0x0F]);
    }
    // Overwrites the zeros in place, so every offset and the /ByteRange stay as written.
    if (!file.writeAt(written.contentsOffset, hex.data(), hex.size()))
        throw PdfError("cannot write the signature value into " + file.path());
}

std::string SignatureWriter::pdfDate(std::int64_t secondsSince1970)
{
    std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    // The time is written as UTC with a zero offset: 0 seconds gives "D:19700101000000+00'00'".
    std::strftime(text, sizeof text, "D:%Y%m%d%H%M%S+00'00'", &tm);
    return text;
}

} // namespace hoststandin::pdf
