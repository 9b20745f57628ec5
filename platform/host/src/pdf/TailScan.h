// What lies after the last revision of a PDF file, and whether the file
// opens without repair: bytes there that are not blank are a change (an
// object appended without a cross-reference section is named), and so is a
// file that a strict reader cannot open. Trailing white space and NULs are
// tolerated. A file whose signed revisions open strictly but whose updates
// break that is judged further by LaterChanges.
#pragma once

#include "pdf/RevisionChain.h"
#include "pdf/SavedFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hoststandin::pdf {

class TailScan {
public:
    // Finds the file's last byte that is not blank.
    explicit TailScan(std::shared_ptr<const SavedFile> file);

    // Just after the file's last byte that is not blank; 0 for a blank file.
    std::uint64_t lastNonBlank() const { return lastNonBlank_; }

    // The changes after the end of the last of `revisions` (none are looked
    // for when there is none), and a file that opens only after repair; read
    // on the first call, then kept.
    const std::vector<std::string>& changes(const std::vector<Revision>& revisions);

    // What qpdf says when it opens the file without repair: whether it
    // cannot, and its first complaint (why it cannot, or a warning); read on
    // the first call, then kept.
    struct StrictOpening {
        bool fails = false;
        std::string complaint;  // empty when none
    };
    const StrictOpening& strictOpening();

    // Whether the file ends with "%%EOF" (blanks after it aside).
    bool endsWithEof() const;

private:
    std::shared_ptr<const SavedFile> file_;
    std::uint64_t lastNonBlank_ = 0;
    std::optional<std::vector<std::string>> changes_;
    std::optional<StrictOpening> strictOpening_;
};

} // namespace hoststandin::pdf
