// What the PDF half of the host stand-in keeps between calls: the documents
// shown in the viewer (the active one is what a handler works on), pages
// handed out, data buffers of the current request, and the registered
// security handlers. Handles are checked against these sets, so a stale or
// foreign pointer is refused instead of followed. reset() empties everything.
#pragma once

#include "hostapi/HostApi.h"
#include "pdf/ByteRangeReader.h"
#include "pdf/PdfDocument.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>
#include <vector>

struct HostDocViewRec {
    std::shared_ptr<hoststandin::pdf::PdfDocument> document;
    int pageNumber = 0; // 0 based
};

struct HostPageRec {
    hoststandin::pdf::PdfDocument* document = nullptr;
    QPDFObjectHandle page;
};

struct HostDataBufferRec {
    std::unique_ptr<hoststandin::pdf::ByteRangeReader> reader;
};

namespace hoststandin::pdf {

struct RegisteredHandler {
    HostExtensionId extension = nullptr;
    HostPubSecHandlerRecord* record = nullptr;
};

class PdfHostState {
public:
    static PdfHostState& get();

    // Shows a document in the viewer and makes it the active one.
    HostDocView show(std::shared_ptr<PdfDocument> document, int pageNumber = 0);
    // Closes a view; the active view becomes the one shown before it.
    void close(HostDocView view);
    HostDocView active() const;
    HostDocViewRec* view(HostDocView view) const;

    HostPage newPage(PdfDocument* document, QPDFObjectHandle page);
    HostPageRec* page(HostPage page) const;
    void releasePage(HostPage page);

    HostDataBuffer newDataBuffer(std::unique_ptr<ByteRangeReader> reader);
    HostDataBufferRec* dataBuffer(HostDataBuffer buffer) const;
    void releaseDataBuffer(HostDataBuffer buffer);

    bool addHandler(HostExtensionId extension, HostPubSecHandlerRecord* record);
    void removeHandler(HostPubSecHandlerRecord* record);
    const std::vector<RegisteredHandler>& handlers() const { return handlers_; }

    void clear();

private:
    std::vector<std::unique_ptr<HostDocViewRec>> views_; // in order shown; the last is active
    std::map<HostPageRec*, std::unique_ptr<HostPageRec>> pages_;
    std::map<HostDataBufferRec*, std::unique_ptr<HostDataBufferRec>> buffers_;
    std::vector<RegisteredHandler> handlers_;
};

} // namespace hoststandin::pdf
