/*
 * Finds where the file's non-blank bytes end and reports what lies past the last revision. The
 * constructor scans backwards from the end once. `changes` compares that point with the end of the
 * last revision and names object headers found there. It also records a strict qpdf opening that
 * fails. `changes` and `strictOpening` compute on their first call and return the kept result
 * afterwards.
 */
#include "pdf/TailScan.h"

#include "pdf/PdfSyntax.h"
#include "pdf/RepairedReading.h"
#include "pdf/SavedFileInput.h"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <stdexcept>

namespace hoststandin::pdf {
namespace {

std::unique_ptr<QPDF> readStrictly(const std::shared_ptr<const SavedFile>& file, std::uint64_t length)
{
    // Recovery is off, so a damaged file throws instead of being repaired; warnings are still
    // collected for `strictOpening` to read.
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->setAttemptRecovery(false);
    pdf->processInputSource(std::make_shared<SavedFileInput>(file, "the file", length));
    return pdf;
}

// The "N G obj" headers in some bytes, as "N G R" (a few, then a count).
std::vector<std::string> objectsIn(const std::string& bytes)
{
    constexpr std::size_t shown = 5;
    const auto definitions = definitionsIn(bytes);
    std::vector<std::string> objects;
    for (std::size_t i = 0; i < definitions.size() && i < shown; ++i)
        objects.push_back(reference(definitions[i].number, definitions[i].generation));
    // With more than five headers, the fifth text carries the rest as a count: eight headers give
    // five references, the last ending " and 3 more objects".
    if (definitions.size() > shown)
        objects.back() += " and " + std::to_string(definitions.size() - shown) +
                          (definitions.size() - shown == 1 ? " more object" : " more objects");
    return objects;
}

} // namespace

TailScan::TailScan(std::shared_ptr<const SavedFile> file) : file_(std::move(file))
{
    std::uint64_t end = file_->length();
    char block[4096];
    // The scan goes on only while a whole block was blank. For a 5000-byte file ending in ten
    // spaces, the first block (4096 bytes) stops at 4086 and `end` becomes 4990.
    for (bool blank = true; blank && end > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end, sizeof block));
        // A failed read stops the scan, keeping only what was trimmed so far.
        if (!file_->readAt(end - n, block, n))
            break;
        std::size_t i = n;
        while (i > 0 && isSpace(block[i - 1]))
            --i;
        blank = i == 0;
        end -= n - i;
    }
    lastNonBlank_ = end;
}

const std::vector<std::string>& TailScan::changes(const std::vector<Revision>& revisions)
{
    // Later calls return the first result, whatever `revisions` they pass.
    if (changes_)
        return *changes_;
    changes_.emplace();
    const std::uint64_t end = revisions.empty() ? 0 : revisions.back().end;
    if (!revisions.empty() && lastNonBlank_ > end) {
        const std::uint64_t count = lastNonBlank_ - end;
        changes_->push_back(std::to_string(count) + (count == 1 ? " byte" : " bytes") +
                            " after the end of the last revision");
        // Only a bounded prefix of the trailing bytes is searched for headers.
        std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, 16 * tailWindow)), '\0');
        if (file_->readAt(end, bytes.data(), bytes.size())) {
            for (const auto& object : objectsIn(bytes)) {
                // "object 9 0 R and 3 more objects were appended"
                const bool several = object.find(" more object") != std::string::npos;
                changes_->push_back("object " + object + (several ? " were" : " was") +
                                    " appended without a cross-reference section");
            }
        }
    }
    if (strictOpening().fails)
        changes_->push_back("the file opens only after repair");
    return *changes_;
}

const TailScan::StrictOpening& TailScan::strictOpening()
{
    if (strictOpening_)
        return *strictOpening_;
    // Set before trying, so a throw still leaves a kept result.
    strictOpening_ = StrictOpening{false, std::string()};
    try {
        auto pdf = readStrictly(file_, file_->length());
        if (pdf->anyWarnings())
            strictOpening_->complaint = pdf->getWarnings().front().getMessageDetail();
    } catch (const std::exception& e) {
        strictOpening_->fails = true;
        strictOpening_->complaint = e.what();
    }
    return *strictOpening_;
}

bool TailScan::endsWithEof() const
{
    char end[5] = {};
    // The length check keeps the subtraction from underflowing for files shorter than five bytes.
    return lastNonBlank_ >= sizeof end && file_->readAt(lastNonBlank_ - sizeof end, end, sizeof end) &&
           std::string(end, sizeof end) == "%%EOF";
}

} // namespace hoststandin::pdf
