/*
 * Writes and reads whole files as raw bytes for test fixtures. writeWhole builds on write: it
 * fills a sibling file named with the suffix ".partial", then renames it over the target. read
 * throws when the file cannot be opened.
 */
#include "support/common/Files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testfiles {

void write(const std::string& path, const std::string& bytes)
{
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty())
        fs::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream failed, so the flush check raises instead of
    // leaving a short file unreported.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

void writeWhole(const std::string& path, const std::string& bytes)
{
    const std::string partial = path + ".partial";
    write(partial, bytes);
    // Within one file system the rename replaces the target in one step.
    fs::rename(partial, path);
}

std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testfiles
