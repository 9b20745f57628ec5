// Documents, pages, the viewer's active document, the saved file, signature
// fields, data buffers and handler registration: the "PDModel", "AcroView",
// "DigSigHFT" and "PubSecHFT" entries of the host's tables.
#include "CoreServices.h"
#include "PdfOperations.h"
#include "pdf/Guard.h"
#include "pdf/PageTree.h"
#include "pdf/PdfDocument.h"
#include "pdf/PdfHostState.h"
#include "pdf/SignatureFields.h"

#include <algorithm>
#include <cstdint>

namespace hoststandin::pdf {
namespace {

const HostPdfObj nullValue{0, 0};

// Maps a file handle back to the document that owns it and returns that document's saved file as a
// raw pointer; an unknown handle gives null, and every caller below treats null as failure.
SavedFile* fileOf(HostFile file)
{
    PdfDocument* doc = PdfDocument::fromFile(file);
    return doc == nullptr ? nullptr : doc->savedFile().get();
}

// The window of a view: the host has one window per view; its handle is only
// ever compared, never followed.
struct WindowTag {
    char unused;
};
// One static object whose address serves as the window handle of every view, so all known views
// report the same window.
WindowTag viewerWindow;

} // namespace

// ---- "PDModel" -------------------------------------------------------------------

HostCosDoc pdDocCosDoc(HostPdfDoc doc)
{
    PdfDocument* d = PdfDocument::fromPdDoc(doc);
    return d == nullptr ? nullptr : d->cosDoc();
}

// The reverse of pdDocCosDoc: an unknown Cos document gives null rather than an error.
HostPdfDoc cosDocPdDoc(HostCosDoc cosDoc)
{
    PdfDocument* d = PdfDocument::fromCosDoc(cosDoc);
    return d == nullptr ? nullptr : d->pdDoc();
}

HostFile pdDocFile(HostPdfDoc doc)
{
    PdfDocument* d = PdfDocument::fromPdDoc(doc);
    return d == nullptr ? nullptr : d->fileHandle();
}

HostText filePathText(HostFile file)
{
    // The path is copied into new UTF-8 text; an unknown file or any exception thrown while
    // building it answers null.
    return guarded<HostText>(nullptr, [&]() -> HostText {
        SavedFile* f = fileOf(file);
        return f == nullptr ? nullptr : newUtf8Text(f->path());
    });
}

int32_t pdDocPageCount(HostPdfDoc doc)
{
    return guarded<int32_t>(0, [&] {
        PdfDocument* d = PdfDocument::fromPdDoc(doc);
        // The page count is clamped to INT32_MAX because the answer is 32-bit; an unknown document
        // answers 0, the same as a document with no pages.
        return d == nullptr ? 0 : static_cast<int32_t>(std::min<std::size_t>(pageCount(d->qpdf()), INT32_MAX));
    });
}

HostPage pdDocAcquirePage(HostPdfDoc doc, int32_t pageNum)
{
    return guarded<HostPage>(nullptr, [&]() -> HostPage {
        PdfDocument* d = PdfDocument::fromPdDoc(doc);
        // Negative numbers are refused before the cast to size_t, where -1 would turn into a huge
        // index.
        if (d == nullptr || pageNum < 0)
            return nullptr;
        auto page = pageAt(d->qpdf(), static_cast<std::size_t>(pageNum));
        // A number past the last page gives a null page object and therefore no record.
        if (page.isNull())
            return nullptr;
        // The page record is kept in the shared host state until pageRelease is called with its
        // handle.
        return PdfHostState::get().newPage(d, page);
    });
}

void pageRelease(HostPage page)
{
    guardedVoid([&] { PdfHostState::get().releasePage(page); });
}

int32_t pageRotation(HostPage page)
{
    return guarded<int32_t>(0, [&] {
        HostPageRec* p = PdfHostState::get().page(page);
        if (p == nullptr)
            return 0;
        // /Rotate is inheritable from the page tree.
        auto node = p->page;
        // /Rotate is looked up first on the page, then on each /Parent, for at most 64 levels so
        // that a cyclic parent chain cannot loop forever. A non-integer /Rotate is skipped and the
        // search goes on to the parent.
        for (int depth = 0; depth < 64 && node.isDictionary(); ++depth) {
            auto rotate = node.getKey("/Rotate");
            if (rotate.isInteger()) {
                // The value is normalised to 0..359, for example -90 % 360 = -90, plus 360 = 270.
                // The first integer found decides the answer: 45 answers 0 without looking further
                // up the tree.
                long long r = rotate.getIntValue() % 360;
                if (r < 0)
                    r += 360;
                return r % 90 == 0 ? static_cast<int32_t>(r) : 0;
            }
            node = node.getKey("/Parent");
        }
        return 0;
    });
}

// ---- "AcroView" ------------------------------------------------------------------

HostDocView activeDocView()
{
    return PdfHostState::get().active();
}

HostPdfDoc docViewPdfDoc(HostDocView view)
{
    HostDocViewRec* v = PdfHostState::get().view(view);
    // A view that is unknown, or that has no document, answers null.
    return v == nullptr || !v->document ? nullptr : v->document->pdDoc();
}

HostWindow docViewWindow(HostDocView view)
{
    // The address is only a token to compare: every known view answers the same handle, and an
    // unknown view answers null.
    return PdfHostState::get().view(view) == nullptr ? nullptr : reinterpret_cast<HostWindow>(&viewerWindow);
}

int32_t docViewPageNum(HostDocView view)
{
    HostDocViewRec* v = PdfHostState::get().view(view);
    // -1 marks an unknown view; any other value is passed through unchanged.
    return v == nullptr ? -1 : v->pageNumber;
}

// ---- "DigSigHFT": the saved file and the signature fields -------------------------

int64_t fileLength(HostFile file)
{
    return guarded<int64_t>(0, [&] {
        SavedFile* f = fileOf(file);
        // An unknown file answers 0, which cannot be told apart from an empty file.
        return f == nullptr ? int64_t{0} : static_cast<int64_t>(f->length());
    });
}

HostBool fileSeek(HostFile file, int64_t position)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        SavedFile* f = fileOf(file);
        // Negative positions are refused before the cast to uint64_t.
        return HostBool(f != nullptr && position >= 0 && f->seek(static_cast<uint64_t>(position)));
    });
}

size_t fileRead(HostFile file, void* buffer, size_t count)
{
    return guarded<size_t>(0, [&] {
        SavedFile* f = fileOf(file);
        return f == nullptr || buffer == nullptr ? size_t{0} : f->read(buffer, count);
    });
}

HostBool fileWriteRange(HostFile file, const HostFileRange* range, const void* bytes)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        SavedFile* f = fileOf(file);
        // Lengths above SIZE_MAX are refused so that the narrowing cast to size_t cannot truncate
        // them.
        if (f == nullptr || range == nullptr || bytes == nullptr || range->length > SIZE_MAX)
            return HOST_FALSE;
        return HostBool(f->writeAt(range->offset, bytes, static_cast<size_t>(range->length)));
    });
}

HostBool enumSigFields(HostPdfDoc doc, HostSigFieldEnumProc proc, void* clientData)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        PdfDocument* d = PdfDocument::fromPdDoc(doc);
        if (d == nullptr || proc == nullptr)
            return HOST_FALSE;
        // Each signed field is passed with a null first argument. A false answer from proc stops
        // the walk and returns HOST_FALSE, exactly as a failure does.
        for (auto& field : signedFields(d->qpdf())) {
            if (!proc(nullptr, d->wrap(field), clientData))
                return HOST_FALSE;
        }
        return HOST_TRUE;
    });
}

// ---- "PubSecHFT" -----------------------------------------------------------------

HostBool registerHandler(HostExtensionId extension, HostPubSecHandlerRecord* record)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        // A record whose size is 0 is refused before it is stored in the host state.
        if (extension == nullptr || record == nullptr || record->size == 0)
            return HOST_FALSE;
        return HostBool(PdfHostState::get().addHandler(extension, record));
    });
}

void unregisterHandler(HostPubSecHandlerRecord* record)
{
    guardedVoid([&] { PdfHostState::get().removeHandler(record); });
}

HostBool dataBufferRead(HostDataBuffer buffer, size_t maxCount, const uint8_t** chunk, size_t* chunkLength)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        HostDataBufferRec* b = PdfHostState::get().dataBuffer(buffer);
        if (b == nullptr || chunk == nullptr || chunkLength == nullptr)
            return HOST_FALSE;
        // Each call gives the next chunk of at most maxCount bytes from the buffer's reader; the
        // result says whether a chunk was produced.
        return HostBool(b->reader->next(maxCount, chunk, chunkLength));
    });
}

// The user's list of signature appearances: this host keeps none of its own.
HostAppearanceList appearanceListOpen(int32_t, int32_t)
{
    // With no list ever opened, count answers 0, name answers null and close does nothing.
    return nullptr;
}

int32_t appearanceListCount(HostAppearanceList)
{
    return 0;
}

HostText appearanceListName(HostAppearanceList, int32_t)
{
    return nullptr;
}

void appearanceListClose(HostAppearanceList) {}

void reset() noexcept
{
    // Clears the whole shared host state; being noexcept, it swallows any exception the clearing
    // throws.
    guardedVoid([] { PdfHostState::get().clear(); });
}

} // namespace hoststandin::pdf
