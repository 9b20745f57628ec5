/*
 * Keeps the records the host hands out between calls and turns their handles back into records.
 * Views sit in a vector in the order shown, and the last one is the active view. Pages and data
 * buffers sit in maps keyed by their own address, so a handle is the record's pointer, and a
 * lookup returns it only if the map holds it. Handlers are a list of extension and record pairs
 * with no record twice. clear() drops everything at once.
 */
#include "pdf/PdfHostState.h"

#include <algorithm>

namespace hoststandin::pdf {
namespace {

// Keeps a record in its set; its address is the handle.
template <class Rec>
Rec* adopt(std::map<Rec*, std::unique_ptr<Rec>>& set, std::unique_ptr<Rec> rec)
{
    // The pointer is taken before the move, which leaves `rec` empty; the key and the owned
    // pointer are then the same address.
    Rec* p = rec.get();
    set.emplace(p, std::move(rec));
    return p;
}

template <class Rec>
Rec* findIn(const std::map<Rec*, std::unique_ptr<Rec>>& set, const void* handle)
{
    // The cast only builds a key to search with; a pointer the set does not hold is never
    // dereferenced and yields null.
    auto found = set.find(static_cast<Rec*>(const_cast<void*>(handle)));
    return found == set.end() ? nullptr : found->first;
}

} // namespace

PdfHostState& PdfHostState::get()
{
    // One state for the whole process, built on the first call.
    static PdfHostState state;
    return state;
}

HostDocView PdfHostState::show(std::shared_ptr<PdfDocument> document, int pageNumber)
{
    auto view = std::make_unique<HostDocViewRec>();
    view->document = std::move(document);
    view->pageNumber = pageNumber;
    // The new view goes to the back, which is what active() reads, so showing a document also
    // makes it active.
    views_.push_back(std::move(view));
    return views_.back().get();
}

void PdfHostState::close(HostDocView view)
{
    // Only the matching view goes; an unknown handle changes nothing. Dropping the view's shared
    // pointer frees the document unless something else still holds it.
    views_.erase(std::remove_if(views_.begin(), views_.end(), [&](const auto& v) { return v.get() == view; }),
                 views_.end());
}

HostDocView PdfHostState::active() const
{
    return views_.empty() ? nullptr : views_.back().get();
}

HostDocViewRec* PdfHostState::view(HostDocView view) const
{
    for (const auto& v : views_) {
        if (v.get() == view)
            return v.get();
    }
    return nullptr;
}

HostPage PdfHostState::newPage(PdfDocument* document, QPDFObjectHandle page)
{
    auto rec = std::make_unique<HostPageRec>();
    rec->document = document;
    rec->page = page;
    // The returned handle is the map's key, which page() and releasePage() look up.
    return adopt(pages_, std::move(rec));
}

HostPageRec* PdfHostState::page(HostPage page) const
{
    return findIn(pages_, page);
}

void PdfHostState::releasePage(HostPage page)
{
    // Erasing by key: a handle that is not in the set erases nothing.
    pages_.erase(page);
}

HostDataBuffer PdfHostState::newDataBuffer(std::unique_ptr<ByteRangeReader> reader)
{
    auto rec = std::make_unique<HostDataBufferRec>();
    rec->reader = std::move(reader);
    return adopt(buffers_, std::move(rec));
}

HostDataBufferRec* PdfHostState::dataBuffer(HostDataBuffer buffer) const
{
    return findIn(buffers_, buffer);
}

void PdfHostState::releaseDataBuffer(HostDataBuffer buffer)
{
    buffers_.erase(buffer);
}

bool PdfHostState::addHandler(HostExtensionId extension, HostPubSecHandlerRecord* record)
{
    // A null record, or a record already registered, is refused with false, even when the
    // extension differs.
    if (record == nullptr)
        return false;
    for (const auto& h : handlers_) {
        if (h.record == record)
            return false;
    }
    handlers_.push_back({extension, record});
    return true;
}

void PdfHostState::removeHandler(HostPubSecHandlerRecord* record)
{
    // Removes every entry with this record; an unknown record is a no-op.
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                   [&](const RegisteredHandler& h) { return h.record == record; }),
                    handlers_.end());
}

void PdfHostState::clear()
{
    // Pages and buffers go before the views, whose shared pointers may be the last owners of
    // documents that page records name by raw pointer.
    buffers_.clear();
    pages_.clear();
    views_.clear();
    handlers_.clear();
}

} // namespace hoststandin::pdf
