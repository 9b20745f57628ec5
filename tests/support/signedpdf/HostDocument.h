// A PDF file opened by the host stand-in, for tests of module code that reads or
// changes a document through the host bridge: its host handles, and saving what
// the module changed as an incremental update (the stand-in's appender), the way
// the host saves a document.
//
//   HostDocument doc(path);
//   DssDict store(doc.pdDoc(), entries, false);
//   store.write();
//   doc.saveAs(folder.file("out.pdf"));
//
// Throws std::runtime_error with the stand-in's message when the file cannot be
// read or the update cannot be built.
#pragma once

#include "hostapi/HostApi.h"

#include <memory>
#include <string>

namespace signedpdf {

class HostDocument {
public:
    explicit HostDocument(const std::string& path);
    ~HostDocument();
    HostDocument(const HostDocument&) = delete;
    HostDocument& operator=(const HostDocument&) = delete;

    HostPdfDoc pdDoc() const;
    HostCosDoc cosDoc() const;

    // Writes the file as read followed by an update holding every object that is
    // new or changed since; answers the update's bytes (empty when nothing changed).
    std::string saveAs(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace signedpdf
