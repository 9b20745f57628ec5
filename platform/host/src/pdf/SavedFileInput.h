// A qpdf input source over a saved file: qpdf parses the document straight
// from the file, through a block cache of bounded size, so a document is
// never copied into memory whole and its stream data is read only when
// someone asks for it. Positioned reads only (no shared file offset, no
// system call to learn the position); it behaves as qpdf's in-memory source
// does (a seek before the start throws, reading at the end answers 0).
#pragma once

#include "pdf/SavedFile.h"

#include <qpdf/InputSource.hh>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hoststandin::pdf {

class SavedFileInput : public InputSource {
public:
    static constexpr std::size_t blockSize = 64 * 1024;

    // `name` is what qpdf's messages call the file. With `length` the source
    // ends there (an earlier revision of the file), or at the file's end when
    // that comes first.
    SavedFileInput(std::shared_ptr<const SavedFile> file, std::string name);
    SavedFileInput(std::shared_ptr<const SavedFile> file, std::string name, std::uint64_t length);
    // The same followed by the bytes `after`: e.g. blanks that hide the
    // file's "startxref", so that qpdf reads it by rebuilding its
    // cross-reference from the objects it finds, as readers that repair a
    // file do.
    SavedFileInput(std::shared_ptr<const SavedFile> file, std::string name, std::uint64_t length,
                   std::string after);

    // Told every offset the source is moved to with SEEK_SET (qpdf moves
    // there to read an object), so that its owner learns what qpdf has read.
    void observeSeeks(std::function<void(qpdf_offset_t)> observer) { observer_ = std::move(observer); }

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return position_; }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { position_ = 0; }
    size_t read(char* buffer, size_t length) override;
    void unreadCh(char ch) override;

private:
    // The byte at `offset` (below size_); throws when the file cannot be read.
    char byteAt(qpdf_offset_t offset);
    void load(qpdf_offset_t offset);

    std::shared_ptr<const SavedFile> file_;
    std::string name_;
    qpdf_offset_t size_ = 0;
    qpdf_offset_t fileEnd_ = 0;  // where the file's bytes end and those of after_ begin
    std::string after_;
    qpdf_offset_t position_ = 0;
    std::unique_ptr<char[]> block_;
    qpdf_offset_t blockStart_ = 0;
    std::size_t blockLength_ = 0;
    std::function<void(qpdf_offset_t)> observer_;
};

} // namespace hoststandin::pdf
