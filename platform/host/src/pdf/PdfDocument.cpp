#include "pdf/PdfDocument.h"

#include "pdf/IncrementalWriter.h"
#include "pdf/InputRefusal.h"
#include "pdf/PdfError.h"
#include "pdf/RevisionChain.h"
#include "pdf/SavedFileInput.h"

#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace hoststandin::pdf {
namespace {

// Documents alive in this process; handles are checked against it so that a
// stale or forged handle reads as null instead of crashing the host.
std::set<PdfDocument*>& liveDocuments()
{
    static std::set<PdfDocument*> documents;
    return documents;
}

// Object values name their document by a serial number that is never used
// twice, so a value of a closed document stays dead even when a new document
// lands at the same address.
std::map<uintptr_t, PdfDocument*>& documentsBySerial()
{
    static std::map<uintptr_t, PdfDocument*> documents;
    return documents;
}

uintptr_t nextSerial()
{
    static uintptr_t serial = 0;
    return ++serial;
}

// PDF readers take a file whose %PDF- header begins within its first 1024 bytes.
constexpr std::size_t headerWindow = 1024;

// The input opened read-only, from its %PDF- header on; it must be a PDF file,
// not a folder.
std::shared_ptr<SavedFile> openInput(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw PdfError(path + " is a folder, not a PDF file");
    std::shared_ptr<SavedFile> file;
    try {
        file = std::make_shared<SavedFile>(path, false);
    } catch (const PdfError&) {
        throw PdfError("cannot read " + path);
    }
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(file->length(), headerWindow)), '\0');
    const std::size_t header = file->readAt(0, head.data(), head.size()) ? head.find("%PDF-") : std::string::npos;
    if (header == std::string::npos)
        throw PdfError(path + " is not a PDF file: it has no %PDF- header in its first " +
                       std::to_string(headerWindow) + " bytes");
    // Bytes before the header (a mail or download wrapper's) are no part of
    // the document: its offsets count from the header, as readers take them.
    return header == 0 ? file : std::make_shared<SavedFile>(path, false, header);
}

// How many earlier revisions of a file whose sections declare more entries
// than its bytes can hold are tried, from the end, for one that does not.
constexpr std::size_t boundedPrefixTries = 8;

// How many bytes of `file` qpdf is handed. qpdf builds a table of every entry
// that a file's cross-reference sections declare, and resolving objects walks
// it: a section that declares millions of entries in a few bytes costs
// seconds and gigabytes. Such a file is refused as damaged, except that to be
// read only (verified), the longest earlier revision that stays within its
// bytes is handed over; the file's later revisions are judged by its own
// reader (LaterChanges). A chain with any other problem goes to qpdf whole,
// which repairs what it can.
std::uint64_t readableLength(const std::shared_ptr<SavedFile>& file, const std::string& path, InputUse use)
{
    const RevisionChain chain(file);
    if (!chain.overDeclared())
        return file->length();
    if (use == InputUse::ToSign)
        throw PdfError(damagedInput(path, chain.problem(), use, Mending::None));
    const BoundedPrefix prefix = longestPrefixWithinBounds(file, boundedPrefixTries);
    if (prefix.length)
        return *prefix.length;
    const std::string earlier = prefix.tried == 0 ? ", and the file has no earlier revision to read instead"
                                                  : ", and none of the " + std::to_string(prefix.tried) +
                                                        " earlier revisions tried stays within the file's bytes";
    throw PdfError(damagedInput(path, chain.problem() + earlier, use, Mending::None));
}

} // namespace

std::shared_ptr<PdfDocument> PdfDocument::open(const std::string& path, Opening opening)
{
    std::shared_ptr<PdfDocument> doc(new PdfDocument());
    doc->path_ = path;
    doc->original_ = openInput(path);
    const InputUse use = opening == Opening::ForUpdate ? InputUse::ToSign : InputUse::ToRead;
    doc->qpdfLength_ = readableLength(doc->original_, path, use);
    // Why the file cannot take an update (damaged or truncated); told once it
    // is known whether qpdf, which reads what it can mend, can repair it.
    std::string damage;
    if (opening == Opening::ForUpdate) {
        try {
            findLastSection(*doc->original_);
        } catch (const PdfError& e) {
            damage = e.what();
        }
    }
    doc->qpdf_ = std::make_unique<QPDF>();
    doc->qpdf_->setSuppressWarnings(true);
    auto input = std::make_shared<SavedFileInput>(doc->original_, path, doc->qpdfLength_);
    if (opening == Opening::ForUpdate) {
        // The first object qpdf makes would otherwise have it read every
        // object of the file first (to give references to missing objects
        // their null value before numbering a new one): done on the empty
        // document, that step is over and only the objects that the host
        // asks for are ever read. New objects are numbered above the highest
        // number qpdf holds, which is made the file's highest below.
        doc->qpdf_->fixDanglingReferences();
        doc->objectsRead_ = std::make_unique<ObjectsRead>();
        input->observeSeeks([read = doc->objectsRead_.get()](qpdf_offset_t offset) { read->sought(offset); });
    }
    try {
        doc->qpdf_->processInputSource(input);
    } catch (const QPDFExc &e) {
        // No password is given to qpdf: a document that its user's password
        // opens is refused as encrypted, not as one with a wrong password.
        if (e.getErrorCode() == qpdf_e_password)
            throw PdfError(encryptedInput(path, use, Encryption::ForUser));
        throw PdfError(damage.empty() ? unreadableInput(path, e.what())
                                      : damagedInput(path, damage, use, Mending::None));
    } catch (const std::exception &e) {
        throw PdfError(damage.empty() ? unreadableInput(path, e.what())
                                      : damagedInput(path, damage, use, Mending::None));
    }
    if (!damage.empty())
        throw PdfError(damagedInput(path, damage, use));
    if (doc->qpdf_->isEncrypted())
        throw PdfError(encryptedInput(path, use));
    try {
        if (!doc->qpdf_->getRoot().isDictionary())
            throw PdfError(path + " has no document catalog");
        if (doc->objectsRead_) {
            doc->objectsRead_->index(*doc->qpdf_);
            if (doc->objectsRead_->highest() > 0)
                doc->qpdf_->getObject(doc->objectsRead_->highestObject());
        }
    } catch (const QPDFExc& e) {
        throw PdfError(unreadableInput(path, e.what()));
    }
    doc->savedFile_ = doc->original_;
    doc->slots_.emplace_back(); // slot 0: the null object
    doc->serial_ = nextSerial();
    liveDocuments().insert(doc.get());
    documentsBySerial().emplace(doc->serial_, doc.get());
    return doc;
}

PdfDocument::~PdfDocument()
{
    liveDocuments().erase(this);
    documentsBySerial().erase(serial_);
}

PdfDocument* PdfDocument::fromPdDoc(HostPdfDoc doc)
{
    auto* candidate = reinterpret_cast<PdfDocument*>(doc);
    return liveDocuments().count(candidate) ? candidate : nullptr;
}

PdfDocument* PdfDocument::fromCosDoc(HostCosDoc doc)
{
    for (PdfDocument* candidate : liveDocuments()) {
        if (candidate->cosDoc() == doc)
            return candidate;
    }
    return nullptr;
}

PdfDocument* PdfDocument::fromFile(HostFile file)
{
    for (PdfDocument* candidate : liveDocuments()) {
        if (file != nullptr && candidate->fileHandle() == file)
            return candidate;
    }
    return nullptr;
}

HostPdfObj PdfDocument::wrap(QPDFObjectHandle object)
{
    if (!object.isInitialized() || object.isNull())
        return nullValue();
    std::size_t slot;
    if (object.isIndirect()) {
        auto found = indirectSlots_.find(object.getObjGen());
        if (found != indirectSlots_.end()) {
            slot = found->second;
        } else {
            slot = slots_.size();
            slots_.push_back(object);
            indirectSlots_.emplace(object.getObjGen(), slot);
        }
    } else {
        slot = slots_.size();
        slots_.push_back(object);
    }
    return HostPdfObj{serial_, static_cast<uintptr_t>(slot)};
}

PdfDocument* PdfDocument::documentOf(HostPdfObj value)
{
    if (value.word0 == 0 || value.word1 == 0)
        return nullptr;
    auto found = documentsBySerial().find(value.word0);
    if (found == documentsBySerial().end() || value.word1 >= found->second->slots_.size())
        return nullptr;
    return found->second;
}

QPDFObjectHandle PdfDocument::unwrap(HostPdfObj value)
{
    PdfDocument* doc = documentOf(value);
    if (doc == nullptr)
        return QPDFObjectHandle::newNull();
    return doc->slots_[value.word1];
}

const char* PdfDocument::keepString(HostPdfObj value, std::string bytes)
{
    auto& kept = strings_[value.word1];
    kept = std::move(bytes);
    return kept.c_str();
}

} // namespace hoststandin::pdf
