#include "pdf/TailScan.h"

#include "pdf/PdfSyntax.h"
#include "pdf/SavedFileInput.h"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <stdexcept>

namespace hoststandin::pdf {
namespace {

std::unique_ptr<QPDF> readStrictly(const std::shared_ptr<const SavedFile>& file, std::uint64_t length)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->setAttemptRecovery(false);
    pdf->processInputSource(std::make_shared<SavedFileInput>(file, "the file", length));
    return pdf;
}

// The "N G obj" headers in some bytes, as "N G R" (a few, then a count).
std::vector<std::string> objectsIn(const std::string& bytes)
{
    std::vector<std::string> objects;
    std::size_t more = 0;
    for (std::size_t at = bytes.find("obj"); at != std::string::npos; at = bytes.find("obj", at + 3)) {
        if (at + 3 < bytes.size() && !isSpace(bytes[at + 3]) && bytes[at + 3] != '<' && bytes[at + 3] != '[' &&
            bytes[at + 3] != '(' && bytes[at + 3] != '/')
            continue;
        std::size_t p = at;
        auto digitsBefore = [&](std::size_t& q) {
            const std::size_t end = q;
            while (q > 0 && isDigit(bytes[q - 1]))
                --q;
            return end > q && end - q <= 10 ? bytes.substr(q, end - q) : std::string();
        };
        auto spacesBefore = [&](std::size_t& q) {
            const std::size_t end = q;
            while (q > 0 && isSpace(bytes[q - 1]))
                --q;
            return end > q;
        };
        if (!spacesBefore(p))
            continue;
        const std::string generation = digitsBefore(p);
        if (generation.empty() || !spacesBefore(p))
            continue;
        const std::string number = digitsBefore(p);
        if (number.empty() || (p > 0 && !isSpace(bytes[p - 1])))
            continue;
        if (objects.size() < 5)
            objects.push_back(number + " " + generation + " R");
        else
            ++more;
    }
    if (more > 0)
        objects.back() += " and " + std::to_string(more) + " more objects";
    return objects;
}

} // namespace

TailScan::TailScan(std::shared_ptr<const SavedFile> file) : file_(std::move(file))
{
    std::uint64_t end = file_->length();
    char block[4096];
    for (bool blank = true; blank && end > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end, sizeof block));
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
    if (changes_)
        return *changes_;
    changes_.emplace();
    const std::uint64_t end = revisions.empty() ? 0 : revisions.back().end;
    if (!revisions.empty() && lastNonBlank_ > end) {
        const std::uint64_t count = lastNonBlank_ - end;
        changes_->push_back(std::to_string(count) + (count == 1 ? " byte" : " bytes") +
                            " after the end of the last revision");
        std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, 16 * tailWindow)), '\0');
        if (file_->readAt(end, bytes.data(), bytes.size())) {
            for (const auto& object : objectsIn(bytes))
                changes_->push_back("object " + object + " was appended without a cross-reference section");
        }
    }
    try {
        readStrictly(file_, file_->length());
    } catch (const std::exception&) {
        changes_->push_back("the file opens only after repair");
    }
    return *changes_;
}

} // namespace hoststandin::pdf
