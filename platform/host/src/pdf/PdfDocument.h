// An open PDF document of the host: the qpdf object store read from a file,
// the file it was read from (qpdf reads it lazily: objects and stream data
// are read only when asked for; a document opened for update knows which
// were, see ObjectsRead), its saved file (the input itself, read-only,
// until an update has been written; the written file afterwards), and the
// table that turns qpdf objects into the two-word object values of the host
// interface and back.
//
// Object values: word0 is the document's serial number, word1 a slot of its object table
// (0 is the null object). An indirect object always gets the same slot. A
// value whose document is closed or unknown reads as the null object.
//
// open() throws PdfError with a message for the user that names the file, the
// cause and, for a document to update, the way out (InputRefusal.h): not a PDF,
// damaged or truncated, encrypted, unreadable. A document opened to be read
// only is taken as every reader takes it: bytes after its last "%%EOF" are no
// reason to refuse it, and qpdf may repair its cross-reference table. Bytes
// before a %PDF- header within the first 1024 are a preface, as readers take
// them: the document is read from its header on (SavedFile). qpdf is never
// handed cross-reference sections that declare more entries than the file's
// bytes can hold (RevisionChain::overDeclared): such a file is damaged to
// update, and to read, qpdf reads only its longest earlier revision that
// stays within its bytes (qpdfLength()).
#pragma once

#include "hostapi/HostTypes.h"
#include "pdf/ObjectsRead.h"
#include "pdf/SavedFile.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hoststandin::pdf {

class PdfDocument {
public:
    // ForUpdate: the file must end with a cross-reference section that an
    // incremental update can follow.
    enum class Opening { ForUpdate, ToRead };

    // Reads `path`; the document's saved file is then that file, read-only.
    static std::shared_ptr<PdfDocument> open(const std::string& path, Opening opening = Opening::ForUpdate);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    QPDF& qpdf() { return *qpdf_; }
    const std::string& path() const { return path_; }
    // The file as read (the revision that an update appends to), read-only.
    // qpdf reads it lazily; the document's bytes are never held in memory.
    const std::shared_ptr<SavedFile>& original() const { return original_; }
    // How many bytes of the original qpdf reads: all of them, but for a file
    // opened to be read only whose sections declare more entries than its
    // bytes can hold, of which qpdf reads the longest earlier revision that
    // stays within them.
    std::uint64_t qpdfLength() const { return qpdfLength_; }
    // Which objects of the original qpdf has read (those an update may have
    // changed); null for a document opened to be read only.
    const ObjectsRead* objectsRead() const { return objectsRead_.get(); }

    const std::shared_ptr<SavedFile>& savedFile() const { return savedFile_; }
    void setSavedFile(std::shared_ptr<SavedFile> file) { savedFile_ = std::move(file); }

    // Host handles of this document (the PDF document and its object store).
    HostPdfDoc pdDoc() { return reinterpret_cast<HostPdfDoc>(this); }
    HostCosDoc cosDoc() { return reinterpret_cast<HostCosDoc>(&cosTag_); }

    // Handles back to live documents; null for anything else.
    static PdfDocument* fromPdDoc(HostPdfDoc doc);
    static PdfDocument* fromCosDoc(HostCosDoc doc);
    static PdfDocument* fromFile(HostFile file);

    HostFile fileHandle() { return reinterpret_cast<HostFile>(savedFile_.get()); }

    // The value of a qpdf object of this document (the null value for a null object).
    HostPdfObj wrap(QPDFObjectHandle object);
    // The document of a value; null for the null value or an unknown document.
    static PdfDocument* documentOf(HostPdfObj value);
    // The qpdf object of a value; a qpdf null object when it has none.
    static QPDFObjectHandle unwrap(HostPdfObj value);

    static HostPdfObj nullValue() { return HostPdfObj{0, 0}; }

    // Keeps the bytes of a string object for the caller of the host's string
    // operation; valid until the same object's bytes are asked for again or
    // the document closes.
    const char* keepString(HostPdfObj value, std::string bytes);

private:
    PdfDocument() = default;
    struct CosTag {
        PdfDocument* owner;
    };
    uintptr_t serial_ = 0;
    std::string path_;
    std::shared_ptr<SavedFile> original_;
    std::uint64_t qpdfLength_ = 0;
    std::unique_ptr<ObjectsRead> objectsRead_;  // outlives qpdf_, whose input reports to it
    std::unique_ptr<QPDF> qpdf_;
    std::shared_ptr<SavedFile> savedFile_;
    CosTag cosTag_{this};
    std::vector<QPDFObjectHandle> slots_;
    std::map<QPDFObjGen, std::size_t> indirectSlots_;
    std::map<uintptr_t, std::string> strings_;
};

} // namespace hoststandin::pdf
